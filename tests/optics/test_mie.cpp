// The Mie series of one sphere: term counts, coefficients and the efficiencies they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "optics/absub.h"
#include "optics_support.h"

namespace {

using fourstream::mie_series;
using fourstream::mie_terms;
using optics_test::Cf;

struct Efficiencies {
    int terms;
    double ext, sca, abs, g, back;
};

// Efficiencies of a sphere (m, x) through the series and the cross-section routines.
// At 30 GHz the wavelength is 0.01 m, and pi r^2 = x^2 lambda^2 / (4 pi).
Efficiencies efficiencies(Cf m, double x) {
    optics_test::MieGroup g;
    g.nr = 1;
    g.an.assign(FS_NMIE, Cf(0.0f, 0.0f));
    g.bn.assign(FS_NMIE, Cf(0.0f, 0.0f));
    g.nterm = {mie_terms(x, FS_NMIE)};
    mie_series(m, x, g.nterm[0], g.an.data(), g.bn.data(), 1);
    const auto o = optics_test::cross_sections(g, 30.0f);
    const double area = x * x * 0.01 * 0.01 / (4.0 * M_PI);
    return {g.nterm[0],        (o.csbin[0] + o.csbin[1]) / area,
            o.csbin[1] / area, o.csbin[0] / area,
            o.gbin[0],         o.bsbin[0] / area};
}

TEST(MieTerms, WiscombeCountCappedBelowTheDimension) {
    struct Case {
        double x;
        int nmax, terms;
    };
    const Case cases[] = {
        {0.0011, 175, 1},  {1.0, 175, 6},     {3.0, 175, 9}, {7.99, 175, 16},
        {8.0, 175, 18},                        // the larger rule applies from x = 8 on
        {150.0, 175, 173}, {200.0, 175, 174},  // 225 terms, capped to nmax - 1
        {200.0, 10, 9},    {3.0, 2, 1},       {3.0, 1, 0},   {3.0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mie_terms(c.x, c.nmax), c.terms) << c.x << " " << c.nmax;
}

TEST(MieSeries, ReferenceSphere) {
    const Cf m(1.78f, -0.003f);
    std::vector<Cf> an(FS_NMIE), bn(FS_NMIE);
    ASSERT_EQ(mie_terms(3.0, FS_NMIE), 9);
    mie_series(m, 3.0, 9, an.data(), bn.data(), 1);
    EXPECT_NEAR(an[0].real(), 0.4392444, 1e-6);
    EXPECT_NEAR(an[0].imag(), -0.4883742, 1e-6);
    EXPECT_NEAR(bn[0].real(), 0.8964193, 1e-6);
    EXPECT_NEAR(bn[0].imag(), -0.2940535, 1e-6);

    const Efficiencies q = efficiencies(m, 3.0);
    EXPECT_NEAR(q.ext, 4.88554, 2e-5);
    EXPECT_NEAR(q.sca, 4.81007, 2e-5);
    EXPECT_NEAR(q.abs, 0.07548, 2e-5);
    EXPECT_NEAR(q.g, 0.57869, 2e-5);
    EXPECT_NEAR(q.back, 3.77339, 2e-5);
}

TEST(MieSeries, IndexWithPositiveImaginaryPartGivesNegativeAbsorption) {
    // The series expects m = n - ik; the other sign convention turns absorption negative.
    const Efficiencies q = efficiencies(Cf(1.78f, 0.003f), 3.0);
    EXPECT_LT(q.ext, q.sca);
}

TEST(MieSeries, AbsorbingSpheresAbsorb) {
    // Water near 19, 89 and 183 GHz, solid ice, and a weakly absorbing sphere, from the
    // Rayleigh range to large spheres.
    const Cf indices[] = {
        {5.5f, -2.9f}, {3.6f, -1.9f}, {2.9f, -1.4f}, {1.78f, -0.003f}, {1.33f, -0.01f}};
    for (Cf m : indices) {
        for (double x : {0.01, 0.3, 1.0, 4.0, 12.0, 30.0}) {
            const Efficiencies q = efficiencies(m, x);
            EXPECT_GT(q.abs, 0.0) << m << " x=" << x;
            EXPECT_GT(q.sca, 0.0) << m << " x=" << x;
            EXPECT_GT(q.g, -1.0);
            EXPECT_LT(q.g, 1.0);
        }
    }
}

// Small spheres: Rayleigh's limit, Q_abs = -4 x Im K and Q_sca = (8/3) x^4 |K|^2 with
// K = (m^2 - 1)/(m^2 + 2) (m = n - ik, so Im K <= 0), from the radius of a cloud droplet at
// 1 GHz (x = 1e-4) down to x = 1e-12. Liquid water at 0.1 and 1 GHz, water near 19 GHz,
// solid ice, a weak absorber and an ice-air mixture.
TEST(MieSeries, SmallSpheresFollowTheRayleighLimit) {
    const Cf indices[] = {{9.66f, -0.87f},  {9.54f, -0.85f},  {5.5f, -2.9f},
                          {1.78f, -0.003f}, {1.2f, -0.0005f}, {1.02f, -1e-5f}};
    for (Cf mf : indices) {
        const std::complex<double> m(mf.real(), mf.imag());
        const std::complex<double> k = (m * m - 1.0) / (m * m + 2.0);
        for (double x : {9.9e-5, 5e-5, 2e-5, 1e-5, 3e-6, 1e-6, 1e-7, 1e-8}) {
            const Efficiencies q = efficiencies(mf, x);
            const double abs_limit = -4.0 * x * k.imag();
            const double sca_limit = 8.0 / 3.0 * std::pow(x, 4) * std::norm(k);
            EXPECT_EQ(q.terms, 1) << mf << " x=" << x;
            EXPECT_NEAR(q.abs / abs_limit, 1.0, 1e-5) << mf << " x=" << x;
            // |a_1|^2 ~ (x^3 |K|)^2 must be a normal float for the scattering to be resolved.
            const double a1 = x * x * x * std::abs(k);
            if (a1 * a1 > 1e-36) {
                EXPECT_NEAR(q.sca / sca_limit, 1.0, 1e-4) << mf << " x=" << x;
            }
            EXPECT_GE(q.sca, 0.0) << mf << " x=" << x;
            EXPECT_GE(q.g, -1e-3) << mf << " x=" << x;  // dipole scattering: g ~ 0
            EXPECT_LE(q.g, 1e-3) << mf << " x=" << x;
        }
        // Down to x = 1e-12 and 0 the series gives finite, non-negative cross sections.
        for (double x : {1e-9, 1e-10, 1e-12, 1e-20, 0.0}) {
            optics_test::MieGroup g;
            g.nr = 1;
            g.an.assign(FS_NMIE, Cf(0.0f, 0.0f));
            g.bn.assign(FS_NMIE, Cf(0.0f, 0.0f));
            g.nterm = {mie_terms(x, FS_NMIE)};
            mie_series(mf, x, g.nterm[0], g.an.data(), g.bn.data(), 1);
            const auto o = optics_test::cross_sections(g, 30.0f);
            for (float v : {o.csbin[0], o.csbin[1], o.bsbin[0]}) {
                EXPECT_TRUE(std::isfinite(v)) << mf << " x=" << x;
                EXPECT_GE(v, 0.0f) << mf << " x=" << x;
            }
            const double area = x * x * 0.01 * 0.01 / (4.0 * M_PI);
            EXPECT_LE(o.csbin[0], 1.001 * (-4.0 * x * k.imag()) * area + 1e-44) << x;
            if (x == 0.0) {
                EXPECT_EQ(o.csbin[0], 0.0f);
            }
        }
    }
}

TEST(MieSeries, SmallParticleFormJoinsTheSeries) {
    // Either side of x = 1e-4 the small-particle form and the series agree to a few parts in
    // 1e5 for strong absorbers (liquid water), whose series is still sound there.
    // Q_abs ~ x and Q_sca ~ x^4 are compared at the same x.
    const double xb = 0.99999e-4, xa = 1.00001e-4;
    for (Cf m : {Cf(9.54f, -0.85f), Cf(5.5f, -2.9f), Cf(10.08f, -9.92f)}) {
        const Efficiencies below = efficiencies(m, xb);
        const Efficiencies above = efficiencies(m, xa);
        EXPECT_NEAR((below.abs / xb) / (above.abs / xa), 1.0, 5e-5) << m;
        EXPECT_NEAR((below.sca / std::pow(xb, 4)) / (above.sca / std::pow(xa, 4)), 1.0, 1e-4) << m;
    }
}

TEST(MieSeries, NonAbsorbingSmallSphereHasNoAbsorption) {
    // A real index (no absorption): the extinction is the scattering to rounding.
    for (double x : {5e-5, 1e-6}) {
        const Efficiencies q = efficiencies(Cf(1.5f, 0.0f), x);
        EXPECT_NEAR(q.abs, 0.0, 1e-6 * q.sca + 1e-30) << x;
        EXPECT_GT(q.sca, 0.0) << x;
    }
}

TEST(MieSeries, IndexOneScattersNothing) {
    std::vector<Cf> an(FS_NMIE), bn(FS_NMIE);
    const int terms = mie_terms(12.0, FS_NMIE);
    mie_series(Cf(1.0f, 0.0f), 12.0, terms, an.data(), bn.data(), 1);
    for (int n = 1; n <= terms; ++n) {
        EXPECT_LT(std::abs(an[n - 1]), 1e-12f) << n;
        EXPECT_LT(std::abs(bn[n - 1]), 1e-12f) << n;
    }
}

TEST(MieSeries, WritesWithTheLeadingDimension) {
    // Terms of one bin lie ld elements apart; the elements in between are not touched.
    const int ld = 4;
    std::vector<Cf> an(ld * 10, Cf(9.0f, 9.0f)), bn(ld * 10, Cf(9.0f, 9.0f));
    std::vector<Cf> a1(10), b1(10);
    mie_series(Cf(1.78f, -0.003f), 3.0, 9, an.data() + 2, bn.data() + 2, ld);
    mie_series(Cf(1.78f, -0.003f), 3.0, 9, a1.data(), b1.data(), 1);
    for (int k = 0; k < ld * 10; ++k) {
        const bool written = k % ld == 2 && k / ld < 9;
        EXPECT_EQ(an[k], written ? a1[k / ld] : Cf(9.0f, 9.0f)) << k;
        EXPECT_EQ(bn[k], written ? b1[k / ld] : Cf(9.0f, 9.0f)) << k;
    }
}

// Several spheres in lockstep (absub_ runs the series of up to four or eight bins together,
// on the widest vector instructions the processor has): every kernel stores, for every
// sphere, exactly the bits mie_series stores, and nothing past its terms. Spheres of water,
// ice, ice-air mixtures and a weak absorber, size parameters from 2e-4 to 180, in groups of
// one to eight (a kernel of four lanes takes them four at a time) with different term counts.
TEST(MieLanes, EveryKernelGivesTheBitsOfTheSeries) {
    using fourstream::MieKernel;
    const Cf indices[] = {Cf(7.9f, -2.4f),   Cf(1.78f, -0.003f), Cf(1.3f, -0.0008f),
                          Cf(1.02f, -1e-5f), Cf(5.5f, -2.9f),    Cf(1.55f, 0.0f)};
    const double sizes[] = {2e-4, 0.013, 0.5, 1.0, 3.0, 7.99, 8.0, 21.7, 64.0, 180.0};
    std::vector<MieKernel> kernels = {MieKernel::scalar, MieKernel::portable};
    if (__builtin_cpu_supports("avx2")) kernels.push_back(MieKernel::avx2);
    if (__builtin_cpu_supports("avx512f")) kernels.push_back(MieKernel::avx512);
    EXPECT_NE(std::find(kernels.begin(), kernels.end(), fourstream::widest_mie_kernel()),
              kernels.end());
    const int ld = fourstream::series_lanes_max;  // one column per sphere
    const Cf sentinel(-7.0f, 7.0f);
    int groups = 0;
    for (int count = 1; count <= fourstream::series_lanes_max; ++count) {
        for (int start = 0; start < 10; ++start) {
            // Spheres start .. start + count - 1 of a walk through indices and sizes.
            std::vector<Cf> expected_a(std::size_t(ld) * FS_NMIE, sentinel),
                expected_b = expected_a;
            fourstream::SeriesJob jobs[fourstream::series_lanes_max];
            for (int l = 0; l < count; ++l) {
                const int k = start + 3 * l;
                const Cf m = indices[k % 6];
                const double x = sizes[(k * 7) % 10];
                ASSERT_FALSE(fourstream::small_sphere_limit(m, x));
                const int terms = mie_terms(x, FS_NMIE);
                mie_series(m, x, terms, &expected_a[l], &expected_b[l], ld);
                jobs[l] = fourstream::SeriesJob{m, x, terms, nullptr, nullptr};
            }
            for (const MieKernel kernel : kernels) {
                SCOPED_TRACE("kernel " + std::to_string(int(kernel)) + " count " +
                             std::to_string(count) + " start " + std::to_string(start));
                std::vector<Cf> a(std::size_t(ld) * FS_NMIE, sentinel), b = a;
                for (int l = 0; l < count; ++l) {
                    jobs[l].an = &a[l];
                    jobs[l].bn = &b[l];
                }
                fourstream::mie_series_lanes(jobs, count, ld, kernel);
                for (std::size_t k = 0; k < a.size(); ++k) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k]),
                              std::bit_cast<std::uint64_t>(expected_a[k]))
                        << k;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(b[k]),
                              std::bit_cast<std::uint64_t>(expected_b[k]))
                        << k;
                }
            }
            ++groups;
        }
    }
    EXPECT_EQ(groups, 10 * fourstream::series_lanes_max);
}

}  // namespace
