// absub: radius codes, refractive indices and mixing rules, the coefficient block.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "optics/absub.h"
#include "optics_support.h"
#include "support/fakes.h"

namespace {

using fourstream::MixRule;
using optics_test::Cf;
using optics_test::MieGroup;
using optics_test::run_absub;

const Cf m_ice(1.78f, -0.003f);
const Cf e_ice(1.78f * 1.78f - 0.003f * 0.003f, 2.0f * 1.78f * -0.003f);

class Absub : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        fakes::settings().m_ice = m_ice;
        fakes::settings().m_water = Cf(5.5f, -2.9f);
    }
};

// Coefficients of one sphere of radius r (um) and index m at freq, as absub stores them
// for a single bin.
MieGroup sphere(Cf m, float r, float freq) {
    MieGroup g;
    g.nr = 1;
    g.an.assign(FS_NMIE, Cf(0.0f, 0.0f));
    g.bn.assign(FS_NMIE, Cf(0.0f, 0.0f));
    const double x = fourstream::size_parameter(r, 30.0f / freq);
    g.nterm = {fourstream::mie_terms(x, FS_NMIE)};
    fourstream::mie_series(m, x, g.nterm[0], g.an.data(), g.bn.data(), 1);
    return g;
}

// Bin i of group g holds exactly the coefficients of the single sphere s.
void expect_bin_is(const MieGroup& g, int i, const MieGroup& s) {
    ASSERT_EQ(g.nterm[i - 1], s.nterm[0]) << "bin " << i;
    for (int n = 1; n <= g.nmax; ++n) {
        ASSERT_EQ(g.a(i, n), s.a(1, n)) << "bin " << i << " term " << n;
        ASSERT_EQ(g.b(i, n), s.b(1, n)) << "bin " << i << " term " << n;
    }
}

bool same_coefficients(const MieGroup& g, int i, const MieGroup& s) {
    if (g.nterm[i - 1] != s.nterm[0]) return false;
    for (int n = 1; n <= g.nmax; ++n)
        if (g.a(i, n) != s.a(1, n) || g.b(i, n) != s.b(1, n)) return false;
    return true;
}

Cf mixture_index(MixRule rule, float rho) {
    return std::sqrt(fourstream::mixture_permittivity(rule, e_ice, rho));
}

TEST(MixRule, CodesAreCaseSensitiveWithTrailingBlanksIgnored) {
    struct Case {
        std::string code;
        MixRule rule;
    };
    const Case cases[] = {
        {"MG", MixRule::maxwell_garnett},
        {"mg   ", MixRule::maxwell_garnett},
        {"EV", MixRule::equal_mass},
        {"ev", MixRule::equal_mass},
        {"EV  ", MixRule::equal_mass},
        {"LL", MixRule::lorentz_lorenz},
        {"ll", MixRule::lorentz_lorenz},
        {"DB", MixRule::lorentz_lorenz},
        {"db ", MixRule::lorentz_lorenz},
        {"EM", MixRule::bruggeman},
        {"em", MixRule::bruggeman},
        {"BR", MixRule::bruggeman},
        {"br", MixRule::bruggeman},
        // Mixed case, leading blanks, extra characters, short and blank codes: none matches.
        {"Ev", MixRule::maxwell_garnett},
        {"eV", MixRule::maxwell_garnett},
        {"Br", MixRule::maxwell_garnett},
        {"bR", MixRule::maxwell_garnett},
        {"Ll", MixRule::maxwell_garnett},
        {"eM", MixRule::maxwell_garnett},
        {" EV", MixRule::maxwell_garnett},
        {"EVX", MixRule::maxwell_garnett},
        {"E", MixRule::maxwell_garnett},
        {"", MixRule::maxwell_garnett},
        {"   ", MixRule::maxwell_garnett},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fourstream::mix_rule(c.code.data(), static_cast<int>(c.code.size())), c.rule)
            << "'" << c.code << "'";
}

TEST(MixRule, PermittivityOfHalfIceHalfAir) {
    struct Case {
        MixRule rule;
        Cf eps;
    };
    const Case cases[] = {{MixRule::maxwell_garnett, {1.91565f, -0.00413f}},
                          {MixRule::lorentz_lorenz, {1.79639f, -0.00288f}},
                          {MixRule::bruggeman, {1.88329f, -0.00381f}}};
    const float rho = 0.458f;  // f = 0.5
    ASSERT_EQ(rho / 0.916f, 0.5f);
    for (const Case& c : cases) {
        const Cf eps = fourstream::mixture_permittivity(c.rule, e_ice, rho);
        EXPECT_NEAR(eps.real(), c.eps.real(), 6e-6) << int(c.rule);
        EXPECT_NEAR(eps.imag(), c.eps.imag(), 6e-6) << int(c.rule);
    }
}

TEST(MixRule, PureAirAndPureIceEnds) {
    for (MixRule rule : {MixRule::maxwell_garnett, MixRule::lorentz_lorenz, MixRule::bruggeman}) {
        const Cf air = fourstream::mixture_permittivity(rule, e_ice, 0.0f);
        EXPECT_NEAR(air.real(), 1.0f, 1e-6f) << int(rule);
        EXPECT_NEAR(air.imag(), 0.0f, 1e-6f) << int(rule);
        const Cf ice = fourstream::mixture_permittivity(rule, e_ice, 0.916f);
        EXPECT_NEAR(ice.real(), e_ice.real(), 2e-6f) << int(rule);
        EXPECT_NEAR(ice.imag(), e_ice.imag(), 1e-7f) << int(rule);
    }
}

TEST_F(Absub, EmptyCodesAreSkippedAndEachIndexAskedOncePerCall) {
    const float freq = 89.0f, temp = 265.5f;
    // A code that is not a number is taken as empty too.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const MieGroup g = run_absub({0.7f, 250.0f, -0.4f, 250.7f, -500.95f, nan}, freq, temp);
    // Every bin of a call has the same frequency and temperature: each index is asked once,
    // at the first bin that needs it.
    EXPECT_EQ(fakes::names(), (std::vector<std::string>{"mwater", "mice"}));
    for (const auto& c : fakes::calls()) EXPECT_EQ(c.values, (std::vector<double>{freq, temp}));

    // Empty bins: no terms, all 175 terms zero.
    for (int i : {1, 3, 6}) {
        EXPECT_EQ(g.nterm[i - 1], 0);
        for (int n = 1; n <= FS_NMIE; ++n) {
            EXPECT_EQ(g.a(i, n), Cf(0.0f, 0.0f));
            EXPECT_EQ(g.b(i, n), Cf(0.0f, 0.0f));
        }
    }
    // The fractional part of a liquid code is ignored: 250.0 and 250.7 are one sphere.
    const MieGroup drop = sphere(fakes::settings().m_water, 250.0f, freq);
    expect_bin_is(g, 2, drop);
    expect_bin_is(g, 4, drop);
    // A density of 0.95 is beyond solid ice: no mixing rule.
    expect_bin_is(g, 5, sphere(m_ice, 500.0f, freq));
}

// The plain path (the oracle of the driver's same-bits tests) asks each index for every bin
// that needs it, forms a mixture's index per bin and runs the series one sphere after the
// other; it gives absub_'s bits, for every mixing-rule family.
TEST_F(Absub, ThePlainPathAsksPerBinWithTheSameBits) {
    const float freq = 89.0f, temp = 265.5f;
    const std::vector<float> codes = {250.0f, -0.4f, 2000.0f, -1500.4f, -1500.4f, -3000.2f};
    for (const std::string rule : {"MG", "EV", "LL", "BR"}) {
        SCOPED_TRACE(rule);
        fakes::calls().clear();
        const MieGroup whole = run_absub(codes, freq, temp, rule);
        ASSERT_EQ(fakes::names(), (std::vector<std::string>{"mwater", "mice"}));
        fakes::calls().clear();
        MieGroup plain = whole;
        const int nr = plain.nr, nmax = plain.nmax;
        fourstream::detail::mie_coefficients(
            &freq, &temp, codes.data(), reinterpret_cast<float*>(plain.an.data()),
            reinterpret_cast<float*>(plain.bn.data()), &nr, &nmax, plain.nterm.data(), rule.data(),
            static_cast<int>(rule.size()),
            fourstream::detail::MieCall{.whole_block = true, .plain = true});
        EXPECT_EQ(fakes::names(),
                  (std::vector<std::string>{"mwater", "mwater", "mice", "mice", "mice"}));
        EXPECT_EQ(plain.nterm, whole.nterm);
        EXPECT_TRUE(plain.an == whole.an);
        EXPECT_TRUE(plain.bn == whole.bn);
    }
}

TEST_F(Absub, DensityIsTheFractionOfTheStoredFloat) {
    const float freq = 150.0f;
    const MieGroup g = run_absub({-500.916f, -100.916f}, freq);
    // -500.916 is stored as -500.91598...: density 0.9159851, below solid ice.
    const float rho = -(-500.916f + 500.0f);
    EXPECT_NEAR(rho, 0.9159851f, 1e-7f);
    EXPECT_LT(rho, 0.916f);
    expect_bin_is(g, 1, sphere(mixture_index(MixRule::maxwell_garnett, rho), 500.0f, freq));
    EXPECT_FALSE(same_coefficients(g, 1, sphere(m_ice, 500.0f, freq)));
    // -100.916 is stored as -100.91600...: density 0.9160004, solid ice.
    expect_bin_is(g, 2, sphere(m_ice, 100.0f, freq));
}

TEST_F(Absub, MixingRulesOnAFrozenCode) {
    // -1000.25: radius 1000 um, density 0.25, ice fraction 0.27292576.
    const float freq = 89.0f;
    EXPECT_EQ(0.25f / 0.916f, 0.27292576f);
    struct Case {
        std::string code;
        MieGroup expected;
    };
    const MieGroup ev = sphere(m_ice, 648.6566f, freq);  // equal-mass sphere of solid ice
    const MieGroup mg = sphere(mixture_index(MixRule::maxwell_garnett, 0.25f), 1000.0f, freq);
    const Case cases[] = {
        {"EV", ev},
        {"ev  ", ev},
        {"MG", mg},
        {"Ev", mg},  // mixed case falls back to Maxwell Garnett
        {"", mg},
        {"LL", sphere(mixture_index(MixRule::lorentz_lorenz, 0.25f), 1000.0f, freq)},
        {"db", sphere(mixture_index(MixRule::lorentz_lorenz, 0.25f), 1000.0f, freq)},
        {"br", sphere(mixture_index(MixRule::bruggeman, 0.25f), 1000.0f, freq)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        expect_bin_is(run_absub({-1000.25f}, freq, 273.0f, c.code), 1, c.expected);
    }
    EXPECT_FALSE(same_coefficients(run_absub({-1000.25f}, freq, 273.0f, "EV"), 1, mg));
}

TEST_F(Absub, FrozenCodeOfDensityZero) {
    const float freq = 183.0f;
    // Every rule but EV turns air into m = 1: coefficients vanish up to rounding.
    for (const std::string rule : {"MG", "LL", "EM"}) {
        const MieGroup g = run_absub({-1000.0f}, freq, 273.0f, rule);
        EXPECT_GT(g.nterm[0], 0) << rule;
        for (int n = 1; n <= g.nterm[0]; ++n) {
            EXPECT_LT(std::abs(g.a(1, n)), 1e-6f) << rule << n;
            EXPECT_LT(std::abs(g.b(1, n)), 1e-6f) << rule << n;
        }
    }
    // Under EV the equal-mass sphere has radius 0: an empty bin with no cross sections.
    const MieGroup g = run_absub({-1000.0f, -50.3f}, freq, 273.0f, "EV");
    EXPECT_EQ(g.nterm[0], 0);
    EXPECT_GT(g.nterm[1], 0);
    for (int n = 1; n <= FS_NMIE; ++n) ASSERT_EQ(g.a(1, n), Cf(0.0f, 0.0f));
    const auto o = optics_test::cross_sections(g, freq);
    EXPECT_EQ(o.csbin[0], 0.0f);
    EXPECT_EQ(o.csbin[1], 0.0f);
    EXPECT_EQ(o.gbin[0], 0.0f);
    EXPECT_EQ(o.bsbin[0], 0.0f);
    EXPECT_GT(o.csbin[3], 0.0f);
}

TEST_F(Absub, ZeroesTheWholeBlockAndLeavesAZeroTail) {
    // Group 3 (rain) radii: the terms grow with the radius, every bin ends with zeros.
    std::vector<float> codes(rz_ + FS_G3_FIRST - 1, rz_ + FS_G3_FIRST - 1 + FS_G3_COUNT);
    codes[4] = 0.0f;  // an empty bin among them
    const MieGroup g = run_absub(codes, 183.0f);
    for (int i = 1; i <= g.nr; ++i) {
        EXPECT_LE(g.nterm[i - 1], FS_NMIE - 1);
        if (i != 5) {
            EXPECT_GT(g.nterm[i - 1], 0);
        }
        for (int n = g.nterm[i - 1] + 1; n <= FS_NMIE; ++n) {
            ASSERT_EQ(g.a(i, n), Cf(0.0f, 0.0f)) << i << " " << n;
            ASSERT_EQ(g.b(i, n), Cf(0.0f, 0.0f)) << i << " " << n;
        }
    }
    // Each bin is stored with leading dimension 15.
    expect_bin_is(g, 15, sphere(fakes::settings().m_water, 5000.0f, 183.0f));
    expect_bin_is(g, 7, sphere(fakes::settings().m_water, codes[6], 183.0f));
}

TEST_F(Absub, CapsTheTermsBelowASmallDimension) {
    // Nine terms would be needed; with nmax = 6 five are kept and term 6 is zero.
    const MieGroup g = run_absub({5000.0f, 4000.0f}, 30.0f, 273.0f, "MG", 6);
    const MieGroup full = sphere(fakes::settings().m_water, 5000.0f, 30.0f);
    ASSERT_EQ(full.nterm[0], 9);
    EXPECT_EQ(g.nterm, (std::vector<int>{5, 5}));
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(g.a(1, n), full.a(1, n));
    EXPECT_EQ(g.a(1, 6), Cf(0.0f, 0.0f));
    EXPECT_EQ(g.b(2, 6), Cf(0.0f, 0.0f));

    EXPECT_EQ(run_absub({1000.0f}, 30.0f, 273.0f, "MG", 1).nterm[0], 0);
}

TEST_F(Absub, NoBinsWritesNothing) {
    float freq = 89.0f, temp = 273.0f;
    const int nr = 0, nmax = FS_NMIE;
    std::vector<Cf> an(4, Cf(3.0f, 3.0f)), bn(4, Cf(3.0f, 3.0f));
    int nterm = 42;
    const float code = 100.0f;
    absub_(&freq, &temp, &code, reinterpret_cast<float*>(an.data()),
           reinterpret_cast<float*>(bn.data()), &nr, &nmax, &nterm, "MG", 2);
    EXPECT_EQ(an, std::vector<Cf>(4, Cf(3.0f, 3.0f)));
    EXPECT_EQ(bn, std::vector<Cf>(4, Cf(3.0f, 3.0f)));
    EXPECT_EQ(nterm, 42);
    EXPECT_TRUE(fakes::calls().empty());
}

TEST_F(Absub, TextbookSphere) {
    // A non-absorbing sphere m = 1.55 of size parameter 5.21282 (radius 0.525 at
    // wavelength 0.6328): Q_ext = Q_sca = 3.10543, Q_back = 2.92534. Here a drop of
    // 1000 um at the frequency that gives that size parameter.
    fakes::settings().m_water = Cf(1.55f, 0.0f);
    const float freq = 248.893829f;
    const MieGroup g = run_absub({1000.0f}, freq);
    EXPECT_NEAR(fourstream::size_parameter(1000.0f, 30.0f / freq), 5.21282, 1e-6);
    const auto o = optics_test::cross_sections(g, freq);
    const double area = M_PI * 1e-3 * 1e-3;  // m2
    EXPECT_NEAR((o.csbin[0] + o.csbin[1]) / area, 3.10543, 1e-5);
    EXPECT_NEAR(o.csbin[1] / area, 3.10543, 1e-5);
    EXPECT_NEAR(o.bsbin[0] / area, 2.92534, 1e-5);
    EXPECT_NEAR(o.csbin[0] / area, 0.0, 1e-5);
}

// Liquid, solid ice and ice-air codes in one call, densities repeated, alternating and
// changing (runs of one density share their mixture index inside absub_): every bin's
// coefficients and term count equal those of the same code alone, under every rule.
TEST_F(Absub, AGroupEqualsItsBinsOneByOne) {
    const std::vector<float> codes = {-300.25f, -400.25f, 120.0f,    -500.5f,    -600.25f, -700.5f,
                                      0.0f,     -800.95f, -900.125f, -1000.125f, 250.0f,   -50.25f};
    for (const std::string rule : {"MG", "EV", "LL", "DB", "EM", "BR", "xx"}) {
        SCOPED_TRACE(rule);
        const MieGroup g = run_absub(codes, 150.0f, 260.0f, rule);
        for (std::size_t i = 1; i <= codes.size(); ++i) {
            const MieGroup one = run_absub({codes[i - 1]}, 150.0f, 260.0f, rule);
            ASSERT_EQ(g.nterm[i - 1], one.nterm[0]) << "bin " << i;
            for (int n = 1; n <= FS_NMIE; ++n) {
                ASSERT_EQ(g.a(int(i), n), one.a(1, n)) << "bin " << i << " term " << n;
                ASSERT_EQ(g.b(int(i), n), one.b(1, n)) << "bin " << i << " term " << n;
            }
        }
    }
    // The indices the fakes return differ from call to call: a bin must not take another
    // call's index.
    fakes::reset();
    fakes::settings().m_ice = Cf(1.7f, -0.01f);
    const MieGroup other = run_absub({-400.25f}, 150.0f, 260.0f, "MG");
    fakes::settings().m_ice = m_ice;
    const MieGroup again = run_absub({-400.25f}, 150.0f, 260.0f, "MG");
    EXPECT_FALSE(same_coefficients(again, 1, other));
}

// The column driver's own coefficient arrays are read afterwards only up to term nterm + 1
// of the bins with terms: its Mie step (whole_block false) writes exactly those terms (the
// last one zero) and leaves the rest. absub_ (whole_block true) zeroes the block whole.
TEST_F(Absub, OnlyTheDriversOwnArraysSkipTheZeroing) {
    const std::vector<float> codes = {5.0f, 0.0f, 2000.0f, -1500.4f};
    const float freq = 89.0f, temp = 280.0f;
    const int nr = static_cast<int>(codes.size()), nmax = FS_NMIE;
    const Cf sentinel(-7.0f, 7.0f);
    for (const bool noted : {true, false}) {  // noted: the driver's step
        SCOPED_TRACE(noted);
        MieGroup g;
        g.nr = nr;
        g.an.assign(std::size_t(nr) * nmax, sentinel);
        g.bn.assign(std::size_t(nr) * nmax, sentinel);
        g.nterm.assign(codes.size(), -7);
        float* an = reinterpret_cast<float*>(g.an.data());
        float* bn = reinterpret_cast<float*>(g.bn.data());
        if (noted) {
            fourstream::detail::mie_coefficients(&freq, &temp, codes.data(), an, bn, &g.nr, &g.nmax,
                                                 g.nterm.data(), "MG", 2,
                                                 fourstream::detail::MieCall{.whole_block = false});
        } else {
            absub_(&freq, &temp, codes.data(), an, bn, &g.nr, &g.nmax, g.nterm.data(), "MG", 2);
        }
        const MieGroup whole = run_absub(codes, freq, temp);
        EXPECT_EQ(g.nterm, whole.nterm);
        for (int i = 1; i <= nr; ++i) {
            const int terms = g.nterm[i - 1];
            for (int n = 1; n <= FS_NMIE; ++n) {
                const bool read = terms > 0 && n <= terms + 1;
                const Cf a = !noted || read ? whole.a(i, n) : sentinel;
                const Cf b = !noted || read ? whole.b(i, n) : sentinel;
                ASSERT_EQ(g.a(i, n), a) << "bin " << i << " term " << n;
                ASSERT_EQ(g.b(i, n), b) << "bin " << i << " term " << n;
            }
        }
        // What csdrp_ makes of them is the same either way.
        const auto o = optics_test::cross_sections(g, freq);
        const auto ow = optics_test::cross_sections(whole, freq);
        EXPECT_EQ(o.csbin, ow.csbin);
        EXPECT_EQ(o.gbin, ow.gbin);
    }
}

}  // namespace
