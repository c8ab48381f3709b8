// Scattering solver: the banded boundary-value system and the radiance at the viewing angle.
// Linked with the recording fakes: bwt_/tbb_ are the identity (radiances in kelvin) and
// legendre_ is the true recurrence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"
#include "solver/column.h"
#include "support/fakes.h"
#include "support/handlers.h"

namespace {

using solvertest::Column;
using solvertest::Result;
using solvertest::stream;

// Four layers with real scattering, temperatures rising towards the surface.
Column scattering_column() {
    Column c;
    c.ssalb = {0.3f, 0.95f, 0.6f, 0.8f};
    c.g = {0.2f, 0.8f, 0.5f, 0.35f};
    c.tau = {0.4f, 1.3f, 0.25f, 0.9f};
    c.tlev = {215.0f, 240.0f, 262.0f, 275.0f, 288.0f};
    c.tsfc = 292.0f;
    return c;
}

class Gettb : public ::testing::Test {
  protected:
    void SetUp() override { fakes::reset(); }
};

TEST_F(Gettb, CompanionCallsInOrder) {
    Column c = scattering_column();
    c.mu = -0.7f;
    c.lout = 2;
    c.prepare();
    // strmkw: four Legendre tables per layer, for +mu1, +mu2, -mu1, -mu2.
    const float mu1 = strm4_[2], mu2 = strm4_[3];
    const auto eig = fakes::of("legendre");
    ASSERT_EQ(eig.size(), 4u * c.layers());
    const float streams[4] = {mu1, mu2, -mu1, -mu2};
    for (size_t n = 0; n < eig.size(); ++n) EXPECT_EQ(eig[n].values[1], streams[n % 4]) << n;

    fakes::reset();
    const Result r = c.solve();
    const std::vector<std::string> expected = {"bwt",      "bwt",      "legendre", "legendre",
                                               "legendre", "legendre", "legendre", "legendre",
                                               "tbb",      "tbb"};
    ASSERT_EQ(fakes::names(), expected);
    const auto bwt = fakes::of("bwt");
    EXPECT_EQ(bwt[0].values, (std::vector<double>{89.0, 3.0}));
    EXPECT_EQ(bwt[1].values, (std::vector<double>{89.0, 292.0}));
    const auto leg = fakes::of("legendre");
    const float x[6] = {mu1, -mu1, mu2, -mu2, 0.7f, -0.7f};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(leg[n].values, (std::vector<double>{3.0, x[n]})) << n;
    }
    // The positive quadrature cosines are passed as the words of the quadrature block.
    EXPECT_EQ(leg[0].ptrs[0], &strm4_[2]);
    EXPECT_EQ(leg[2].ptrs[0], &strm4_[3]);
    const auto tbb = fakes::of("tbb");
    EXPECT_EQ(tbb[0].values, (std::vector<double>{89.0, r.up(2)}));
    EXPECT_EQ(tbb[1].values, (std::vector<double>{89.0, r.down(2)}));
    EXPECT_EQ(r.tb[0], r.up(2));
    EXPECT_EQ(r.tb[1], r.down(2));
}

// The solution satisfies every boundary condition, evaluated independently in double from
// the layer solutions: cold space entering the top, all four streams continuous at each
// interface, reflection and emission at the surface. A wrong sign, a swapped stream, a
// transposed band or a misplaced row breaks one of them.
TEST_F(Gettb, SolutionSatisfiesTheBoundaryConditions) {
    struct Case {
        int layers;
        const char* kind;
    };
    for (const Case& k : {Case{1, "F"}, Case{1, "L"}, Case{4, "F"}, Case{4, "l"}}) {
        Column c = scattering_column();
        c.ssalb.resize(k.layers);
        c.g.resize(k.layers);
        c.tau.resize(k.layers);
        c.tlev.resize(k.layers + 1);
        c.tlev.back() = 300.0f;  // a steep bottom slope, so b1 tau matters at the surface
        c.reflkind = k.kind;
        c.rdif = {0.25f, 0.45f};
        c.prepare();
        const Result r = c.solve();
        SCOPED_TRACE(::testing::Message() << k.layers << " layers, " << k.kind);
        const int n = c.layers();
        const double tol = 3e-4;
        for (int i = 3; i <= 4; ++i) EXPECT_NEAR(stream(c, r, 1, i, 0.0), 3.0, tol) << "top " << i;
        for (int l = 1; l < n; ++l)
            for (int i = 1; i <= 4; ++i)
                EXPECT_NEAR(stream(c, r, l, i, c.tau[l - 1]), stream(c, r, l + 1, i, 0.0), tol)
                    << "interface " << l << " stream " << i;
        const double taul = c.tau[n - 1], b1tau = c.bslope[n - 1] * taul;
        const double bsfc = c.tsfc;
        for (int i = 1; i <= 2; ++i) {
            const double up = stream(c, r, n, i, taul);
            const double down = stream(c, r, n, i + 2, taul);
            if (c.lambertian()) {
                // Reflected flux 2 sum w mu I of the downward streams with rdif(1); the linear
                // source term reflects as rho b1 tau, not through the quadrature sum
                // 2 sum w mu = 1.0425348.
                const double rho = c.rdif[0];
                const double two_wmu =
                    2.0 * (double(strm4_[0]) * strm4_[2] + double(strm4_[1]) * strm4_[3]);
                const double expected = (1 - rho) * bsfc + rho * solvertest::surface_flux(c, r) +
                                        rho * b1tau * (1 - two_wmu);
                EXPECT_NEAR(up, expected, tol) << "surface " << i;
            } else {
                const double rho = c.rdif[i - 1];
                EXPECT_NEAR(up - rho * down, (1 - rho) * bsfc, tol) << "surface " << i;
            }
        }
        for (int p : r.ipiv) {
            EXPECT_GE(p, 1);
            EXPECT_LE(p, 4 * n);
        }
    }
}

// Rows 1 and 2 of bandmat hold the view radiances of every level; they match the numerical
// integral of the source function built from the stream radiances of the solution.
TEST_F(Gettb, ViewRadiancesMatchTheIntegratedSource) {
    struct Case {
        const char* kind;
        float mu, rspec;
        int lout;
    };
    for (const Case& k :
         {Case{"F", 0.6f, 0.4f, 1}, Case{"F", -0.25f, 0.0f, 4}, Case{"F", 1.0f, 1.0f, 2},
          Case{"L", 0.83f, 0.4f, 3}, Case{"L", -0.5f, 1.0f, 1}, Case{"L", 0.2f, 0.7f, 4}}) {
        Column c = scattering_column();
        c.reflkind = k.kind;
        c.mu = k.mu;
        c.rspec = k.rspec;
        c.lout = k.lout;
        c.prepare();
        const Result r = c.solve();
        const auto ref = solvertest::integrate(c, r, 3.0, c.tsfc);
        SCOPED_TRACE(::testing::Message() << k.kind << " mu " << k.mu << " rspec " << k.rspec);
        for (int l = 1; l <= c.layers(); ++l) {
            EXPECT_NEAR(r.down(l), ref.down[l], 3e-4) << "down " << l;
            EXPECT_NEAR(r.up(l), ref.up[l], 3e-4) << "up " << l;
        }
        EXPECT_EQ(r.tb[0], r.up(k.lout));
        EXPECT_EQ(r.tb[1], r.down(k.lout));
    }
}

// A viewing cosine with m k = 1 exactly for one layer's eigenvalue: the closed-form integral
// takes its limit tau e / m there instead of 0 / 0, and the cosines a few float steps and a
// little further away stay as accurate (no cancellation between the two vanishing factors).
TEST_F(Gettb, ViewingCosineAtTheInverseEigenvalue) {
    Column c = scattering_column();
    c.prepare();
    const float k = c.eigval[2 * 2];  // k1 of layer 3
    float m = 1.0f / k;
    while (m * k > 1.0f) m = std::nextafter(m, 0.0f);
    while (m * k < 1.0f) m = std::nextafter(m, 1.0f);
    ASSERT_EQ(1.0f - m * k, 0.0f);
    ASSERT_LT(m, 1.0f);
    std::vector<float> cosines = {
        m, -m, m * (1 + 5e-4f), m * (1 - 5e-4f), m * (1 + 2e-3f), m * (1 - 2e-3f)};
    float below = m, above = m;
    for (int step = 1; step <= 4; ++step) {
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, 1.0f);
        cosines.push_back(below);
        cosines.push_back(above);
    }
    for (float mu : cosines) {
        for (const char* kind : {"F", "L"}) {
            c.mu = mu;
            c.reflkind = kind;
            const Result r = c.solve();
            const auto ref = solvertest::integrate(c, r, 3.0, c.tsfc);
            SCOPED_TRACE(::testing::Message()
                         << kind << " mu " << mu << " 1 - m k " << 1.0f - std::fabs(mu) * k);
            for (int l = 1; l <= c.layers(); ++l) {
                EXPECT_NEAR(r.down(l), ref.down[l], 3e-4) << "down " << l;
                EXPECT_NEAR(r.up(l), ref.up[l], 3e-4) << "up " << l;
            }
        }
    }
}

TEST_F(Gettb, FirstCharacterSelectsTheSurfaceKind) {
    Column c = scattering_column();
    c.rdif = {0.3f, 0.5f};
    c.rspec = 0.45f;
    c.mu = 0.9f;
    c.lout = 4;
    c.prepare();
    c.reflkind = "F";
    const Result specular = c.solve();
    c.reflkind = "L";
    const Result lambertian = c.solve();
    ASSERT_GT(std::fabs(specular.tb[0] - lambertian.tb[0]), 0.1f);
    struct Case {
        const char* kind;
        bool lambertian;
    };
    // Alternating kinds: nothing of one call's surface kind survives into the next.
    for (const Case& k :
         {Case{"F", false}, Case{"L", true}, Case{"f", false}, Case{"lambert", true},
          Case{" ", false}, Case{"Lx", true}, Case{"X", false}, Case{" L", false}}) {
        c.reflkind = k.kind;
        const Result r = c.solve();
        EXPECT_EQ(r.tb, k.lambertian ? lambertian.tb : specular.tb) << k.kind;
        EXPECT_EQ(r.x, k.lambertian ? lambertian.x : specular.x) << k.kind;
    }
    // Lambertian rows use rdif(1) for both streams; specular rows each their own.
    c.rdif[1] = 0.9f;
    c.reflkind = "L";
    EXPECT_EQ(c.solve().x, lambertian.x);
    c.reflkind = "F";
    EXPECT_NE(c.solve().x, specular.x);
}

// A column at the cold-space temperature throughout stays there: every right-hand side
// vanishes with a specular surface, whatever the albedos, phase functions and reflectivities.
// A Lambertian surface reflects the flux with the weight 2 sum w mu = 1.0425348 instead of 1,
// so it comes out slightly warmer.
TEST_F(Gettb, ColdSpaceColumnStaysAtThreeKelvin) {
    for (float rho : {0.0f, 0.3f, 0.9f}) {
        Column c = scattering_column();
        std::fill(c.tlev.begin(), c.tlev.end(), 3.0f);
        c.tsfc = 3.0f;
        c.rdif = {rho, 0.5f * rho};
        c.rspec = rho;
        c.mu = 0.45f;
        c.lout = 2;
        c.prepare();
        const Result r = c.solve();
        SCOPED_TRACE(rho);
        EXPECT_NEAR(r.tb[0], 3.0f, 1e-5f);
        EXPECT_NEAR(r.tb[1], 3.0f, 1e-5f);
        for (int l = 1; l <= c.layers(); ++l) {
            EXPECT_NEAR(r.down(l), 3.0f, 1e-5f) << l;
            EXPECT_NEAR(r.up(l), 3.0f, 1e-5f) << l;
        }
        for (float x : r.x) EXPECT_NEAR(x, 0.0f, 1e-5f);
        c.reflkind = "L";
        const Result l = c.solve();
        if (rho == 0.0f) {
            EXPECT_NEAR(l.tb[0], 3.0f, 1e-5f);
        } else {
            EXPECT_GT(l.tb[0], 3.0f + 0.01f * rho);
            EXPECT_LT(l.tb[0], 3.0f * 1.0425348f);
        }
    }
}

TEST_F(Gettb, SignOfMuDoesNotMatter) {
    for (const char* kind : {"F", "L"}) {
        Column c = scattering_column();
        c.reflkind = kind;
        c.lout = 3;
        c.prepare();
        c.mu = 0.6f;
        const Result a = c.solve();
        c.mu = -0.6f;
        const Result b = c.solve();
        EXPECT_EQ(a.tb, b.tb) << kind;
        for (int l = 1; l <= c.layers(); ++l) {
            EXPECT_EQ(a.down(l), b.down(l)) << kind << l;
            EXPECT_EQ(a.up(l), b.up(l)) << kind << l;
        }
    }
}

// A layer of zero optical depth passes the view radiance through unchanged. With such a
// layer at the bottom, the upward value at its top is the radiance leaving the surface:
// Bsfc when rspec = 0, the downwelling view radiance when rspec = 1 (specular), and the
// quadrature flux of the downward streams (Lambertian).
TEST_F(Gettb, TransparentLayersAndSurfaceExtremes) {
    Column c;
    c.ssalb = {0.5f, 0.7f, 0.9f, 0.4f};
    c.g = {0.3f, 0.6f, 0.5f, 0.2f};
    c.tau = {0.6f, 0.0f, 1.1f, 0.0f};
    c.tlev = {220.0f, 250.0f, 250.0f, 280.0f, 280.0f};
    c.tsfc = 285.0f;
    c.mu = 0.55f;
    c.prepare();
    for (const char* kind : {"F", "L"}) {
        c.reflkind = kind;
        for (float rho : {0.0f, 0.35f, 1.0f}) {
            c.rspec = rho;
            const Result r = c.solve();
            SCOPED_TRACE(::testing::Message() << kind << " rspec " << rho);
            EXPECT_EQ(r.down(2), r.down(1));
            EXPECT_EQ(r.up(2), r.up(3));
            EXPECT_EQ(r.down(4), r.down(3));
            const float u = r.up(4);
            if (rho == 0.0f) {
                EXPECT_EQ(u, 285.0f);
            } else if (rho == 1.0f && !c.lambertian()) {
                EXPECT_EQ(u, r.down(4));
            } else if (rho == 1.0f) {
                EXPECT_NEAR(u, solvertest::surface_flux(c, r), 2e-3);
            }
        }
    }
}

// Physical bounds: in a scattering column whose temperatures fall with height, every view
// radiance lies between cold space and the warmest temperature, and those leaving the column
// between its coldest and warmest levels. Ten times the optical depth hides the surface and
// the sky: the downwelling radiance at the surface approaches the temperature of the lowest
// layer, the upwelling one at the top moves away from the surface towards the cold top.
TEST_F(Gettb, PhysicalBoundsAndThickColumn) {
    Column c;
    c.ssalb = {0.3f, 0.95f, 0.6f, 0.8f, 0.5f, 0.9f};
    c.g = {0.2f, 0.8f, 0.5f, 0.35f, 0.7f, 0.6f};
    c.tau = {0.1f, 0.3f, 0.15f, 0.2f, 0.25f, 0.2f};
    c.tlev = {210.0f, 225.0f, 240.0f, 255.0f, 268.0f, 280.0f, 290.0f};
    c.tsfc = 291.0f;
    c.rdif = {0.0f, 0.0f};
    c.rspec = 0.0f;
    c.mu = 0.5f;
    c.prepare();
    const Result thin = c.solve();
    for (int l = 1; l <= c.layers(); ++l) {
        EXPECT_GT(thin.down(l), 3.0f);
        EXPECT_LT(thin.down(l), 291.0f);
        EXPECT_GT(thin.up(l), 210.0f);
        EXPECT_LT(thin.up(l), 291.0f);
    }
    c.lout = c.layers();
    const float thin_sfc_down = c.solve().tb[1];

    for (float& t : c.tau) t *= 10.0f;
    c.lout = 1;
    c.prepare();
    const Result thick = c.solve();
    for (int l = 1; l <= c.layers(); ++l) {
        EXPECT_GT(thick.down(l), 3.0f);
        EXPECT_LT(thick.down(l), 291.0f);
        EXPECT_GT(thick.up(l), 3.0f);
        EXPECT_LT(thick.up(l), 291.0f);
    }
    c.lout = c.layers();
    const float thick_sfc_down = c.solve().tb[1];
    EXPECT_GT(thick_sfc_down, 280.0f);  // the lowest layer lies between 280 K and 290 K
    EXPECT_LT(thick_sfc_down, 290.0f);
    EXPECT_GT(thick_sfc_down, thin_sfc_down + 20.0f);
    EXPECT_LT(thick.tb[0], thin.tb[0] - 10.0f);
    EXPECT_GT(thick.tb[0], 150.0f);
}

// With almost no scattering and isothermal layers, the four-stream solution and the plain
// emission-absorption solution describe the same column.
TEST_F(Gettb, AgreesWithTheNonScatteringSolverWithoutScattering) {
    for (const char* kind : {"F", "L"}) {
        for (float mu : {0.3f, 0.75f}) {
            Column c;
            c.ssalb = {1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f};
            c.g = {0.0f, 0.3f, 0.0f, 0.5f, 0.1f};
            c.tau = {0.05f, 0.4f, 0.8f, 0.2f, 0.6f};
            c.tlev = {205.0f, 230.0f, 250.0f, 265.0f, 280.0f, 289.0f};
            c.tsfc = 293.0f;
            c.rspec = 0.45f;
            c.rdif = {0.5f, 0.5f};
            c.reflkind = kind;
            c.mu = mu;
            c.prepare(true);
            const int n = c.layers(), nquad = 2;
            for (int lout = 1; lout <= n; ++lout) {
                c.lout = lout;
                const Result r = c.solve();
                float tb[2];
                std::vector<float> prof(4 * n);
                tbnosct_(&n, &c.tsfc, c.rdif.data(), c.reflkind.data(), &c.rspec, &nquad,
                         c.tau.data(), c.tlev.data(), tb, &lout, &c.mu, prof.data(),
                         static_cast<int>(c.reflkind.size()));
                EXPECT_NEAR(r.tb[0], tb[0], 0.05f) << kind << " mu " << mu << " lout " << lout;
                EXPECT_NEAR(r.tb[1], tb[1], 0.05f) << kind << " mu " << mu << " lout " << lout;
            }
        }
    }
}

// A singular system: the second layer has no modes, so its columns are zero and the band
// factorisation meets a zero pivot at its first column. The status goes to standard output
// and the program ends with a failure status.
TEST_F(Gettb, SingularSystemEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Column c = scattering_column();
    c.prepare();
    std::fill(c.eigvec.begin() + 8, c.eigvec.begin() + 16, 0.0f);
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);  // let the death test see standard output
            c.solve();
        },
        ::testing::ExitedWithCode(1), "^ SGBSV INFO:           5\n$");
}

// The singular column of the test above: the second layer has no modes, so the factorisation
// meets a zero pivot at its first column, 5.
Column singular_column(const char* reflkind) {
    Column c = scattering_column();
    c.reflkind = reflkind;
    c.prepare();
    std::fill(c.eigvec.begin() + 8, c.eigvec.begin() + 16, 0.0f);
    return c;
}

bool bits_equal(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// With a handler that returns, the failure is reported once, every result of the call is NaN
// (brightness temperatures, the view radiances of rows 1 and 2, the solution), the view is
// not integrated, and the next column is solved exactly as it is without any failure before.
TEST_F(Gettb, SingularSystemWithAReturningHandlerGivesNaN) {
    for (const char* kind : {"F", "L"}) {
        Column good = scattering_column();
        good.reflkind = kind;
        good.prepare();
        const Result reference = good.solve();
        const Column bad = singular_column(kind);

        handlers::Installed installed(handlers::record);
        fakes::reset();
        const Result r = bad.solve();
        EXPECT_EQ(handlers::reports(),
                  (std::vector<handlers::Report>{{"gettb", 5, "SGBSV INFO:           5"}}))
            << kind;
        EXPECT_EQ(fakes::names(), (std::vector<std::string>{"bwt", "bwt"})) << kind;
        EXPECT_TRUE(std::isnan(r.tb[0]) && std::isnan(r.tb[1])) << kind;
        for (int l = 1; l <= bad.layers(); ++l) {
            EXPECT_TRUE(std::isnan(r.down(l))) << kind << " layer " << l;
            EXPECT_TRUE(std::isnan(r.up(l))) << kind << " layer " << l;
        }
        EXPECT_TRUE(std::all_of(r.x.begin(), r.x.end(), [](float v) { return std::isnan(v); }));

        const Result after = good.solve();
        EXPECT_EQ(handlers::reports().size(), 1u);
        for (int k = 0; k < 2; ++k) EXPECT_TRUE(bits_equal(after.tb[k], reference.tb[k])) << kind;
        for (std::size_t k = 0; k < after.band.size(); ++k)
            ASSERT_TRUE(bits_equal(after.band[k], reference.band[k])) << kind << " " << k;
    }
}

// A C++ handler may throw: the exception leaves gettb_ and reaches the caller, and the library
// is fit for the next column.
TEST_F(Gettb, SingularSystemWithAThrowingHandlerThrowsToTheCaller) {
    Column good = scattering_column();
    good.prepare();
    const Result reference = good.solve();
    const Column bad = singular_column("F");
    handlers::Installed installed(handlers::raise);
    Result r;
    r.band.assign(64 * bad.layers(), -1.0f);
    r.x.assign(4 * bad.layers(), -1.0f);
    r.ipiv.assign(4 * bad.layers(), -1);
    r.tb = {-1.0f, -1.0f};
    try {
        bad.solve_into(r);
        ADD_FAILURE() << "no exception";
    } catch (const handlers::Failure& e) {
        EXPECT_EQ(e.report, (handlers::Report{"gettb", 5, "SGBSV INFO:           5"}));
    }
    EXPECT_EQ(r.tb[0], -1.0f);  // nothing written after the failure
    const Result after = good.solve();
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(bits_equal(after.tb[k], reference.tb[k]));
}

// Calls outside the routine's range read and write nothing outside the caller's arrays and
// give NaN brightness temperatures.
TEST_F(Gettb, CallsOutsideTheRange) {
    Column c = scattering_column();
    c.prepare();
    fakes::reset();
    {
        const int n = 0, nquad = 2, norder = 3, lout = 1;
        float tb[2] = {0, 0}, band[1] = {-1}, rhs[1] = {-1};
        int ipiv[1] = {-1};
        gettb_(&n, &c.freq, &c.tsfc, c.rdif.data(), "F", &c.rspec, nullptr, nullptr, nullptr,
               nullptr, nullptr, &nquad, &norder, nullptr, nullptr, nullptr, tb, band, rhs, ipiv,
               &lout, &c.mu, 1);
        EXPECT_TRUE(std::isnan(tb[0]) && std::isnan(tb[1]));
        EXPECT_EQ(band[0], -1.0f);
        EXPECT_EQ(rhs[0], -1.0f);
        EXPECT_EQ(ipiv[0], -1);
        EXPECT_TRUE(fakes::calls().empty());
    }
    {
        // nquad other than 2 and orders above 4 do not fit the band and the tables.
        const int n = c.layers(), nquad = 3, norder = 3, bad_order = 5, lout = 1;
        float tb[2] = {0, 0};
        std::vector<float> band(64 * n, -1.0f), rhs(4 * n, -1.0f);
        std::vector<int> ipiv(4 * n, -1);
        gettb_(&n, &c.freq, &c.tsfc, c.rdif.data(), "F", &c.rspec, c.pmom.data(), c.ssalb.data(),
               c.btop.data(), c.bslope.data(), c.partsol.data(), &nquad, &norder, c.eigval.data(),
               c.eigvec.data(), c.tau.data(), tb, band.data(), rhs.data(), ipiv.data(), &lout,
               &c.mu, 1);
        EXPECT_TRUE(std::isnan(tb[0]) && std::isnan(tb[1]));
        const int two = 2;
        tb[0] = tb[1] = 0;
        gettb_(&n, &c.freq, &c.tsfc, c.rdif.data(), "F", &c.rspec, c.pmom.data(), c.ssalb.data(),
               c.btop.data(), c.bslope.data(), c.partsol.data(), &two, &bad_order, c.eigval.data(),
               c.eigvec.data(), c.tau.data(), tb, band.data(), rhs.data(), ipiv.data(), &lout,
               &c.mu, 1);
        EXPECT_TRUE(std::isnan(tb[0]) && std::isnan(tb[1]));
        EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](float x) { return x == -1.0f; }));
        EXPECT_TRUE(fakes::calls().empty());
    }
    // An output layer outside 1..L: the view radiances of every level are still computed,
    // the brightness temperatures are NaN and tbb is not called.
    c.lout = 2;
    const Result good = c.solve();
    for (int lout : {0, -3, c.layers() + 1}) {
        fakes::reset();
        c.lout = lout;
        const Result r = c.solve();
        EXPECT_TRUE(std::isnan(r.tb[0]) && std::isnan(r.tb[1])) << lout;
        EXPECT_EQ(fakes::count("tbb"), 0);
        for (int l = 1; l <= c.layers(); ++l) {
            EXPECT_EQ(r.down(l), good.down(l));
            EXPECT_EQ(r.up(l), good.up(l));
        }
    }
}

}  // namespace
