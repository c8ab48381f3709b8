// The Mie series of one sphere: term counts, coefficients and the efficiencies they give.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

}  // namespace
