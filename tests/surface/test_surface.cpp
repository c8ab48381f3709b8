// Surface reflectivities, diffuse emissivity, the ocean call contract (recording fake of the
// FASTEM-5 routine), seawater permittivity and Fresnel reflection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"
#include "support/fakes.h"
#include "support/handlers.h"

namespace {

constexpr float sentinel = -7.0f;

class Surface : public ::testing::Test {
  protected:
    void SetUp() override { fakes::reset(); }
};

// ---- rsurf, assean ------------------------------------------------------------------------

// Reflectivities of one surface at nmu cosines, the array pre-filled with a sentinel.
std::vector<float> rsurf(int isfc, float sfcpar, float freq = 37.0f, int nmu = 2) {
    const float tsfc = 280.0f, wspd = 5.0f;
    const std::vector<float> mu(std::max(nmu, 1), 0.7f);
    std::vector<float> refl(2 * std::max(nmu, 1) + 2, sentinel);
    rsurf_(&freq, &tsfc, &isfc, &sfcpar, &wspd, mu.data(), &nmu, refl.data());
    return refl;
}

// Emissivity of a class-table row at frequency f, computed in double.
double class_emis(double e0, double e1, double f0, double k, double f) {
    const double s = std::pow(f / f0, k);
    return (e0 + e1 * s) / (1.0 + s);
}

TEST_F(Surface, TypesOneToThreeFillEveryElementAlike) {
    struct Case {
        int isfc;
        float sfcpar, freq, emis;
        double tol;
    };
    const double ice3_89 = class_emis(0.92, 0.64, 31, 2, 89);  // about 0.6703
    const double snow1_37 = class_emis(0.76, 0.99, 9, 2, 37);
    const double snow2_37 = class_emis(0.9, 0.75, 33, 3, 37);  // about 0.8123
    const double ice3_50 = class_emis(0.92, 0.64, 31, 2, 50);
    const double snow3_50 = class_emis(0.97, 0.53, 32, 4, 50);
    const Case cases[] = {
        {1, -1.0f, 37, 0.9f, 0},      // negative: the default emissivity
        {1, 0.0f, 37, 0.0f, 0},       // zero is used as given
        {1, 0.73f, 37, 0.73f, 0},     //
        {2, 0.0f, 10, 0.95f, 0},      // row 1: exponent 0, flat
        {2, 0.0f, 150, 0.95f, 0},     //
        {2, -0.2f, 31, 0.78f, 1e-7},  // negative: row 3, s = 1 at f0
        {2, -3.0f, 89, float(ice3_89), 1e-6},
        {3, 0.49f, 37, float(snow1_37), 1e-6},  // rounds to 0: row 1
        {3, 0.5f, 37, float(snow2_37), 1e-6},   // halves away from zero: row 2
        {3, 1.0f, 37, float(snow2_37), 1e-6},   //
        {3, -1.0f, 37, float(snow2_37), 1e-6},  // negative: row 2
        // Selectors past the last class take the last row.
        {2, 2.5f, 50, float(ice3_50), 1e-6},
        {2, 7.0f, 50, float(ice3_50), 1e-6},
        {2, 1e30f, 50, float(ice3_50), 1e-6},
        {3, 2.6f, 50, float(snow3_50), 1e-6},
    };
    EXPECT_NEAR(ice3_89, 0.6703, 1e-4);
    EXPECT_NEAR(snow2_37, 0.8123, 1e-4);
    for (const Case& c : cases) {
        const auto refl = rsurf(c.isfc, c.sfcpar, c.freq, 3);
        const float want = 1.0f - c.emis;
        for (int i = 0; i < 6; ++i) {
            if (c.tol == 0) {
                EXPECT_EQ(refl[i], want) << c.isfc << " " << c.sfcpar << " elem " << i;
            } else {
                EXPECT_NEAR(refl[i], want, c.tol) << c.isfc << " " << c.sfcpar << " elem " << i;
            }
        }
        EXPECT_EQ(refl[6], sentinel);  // nothing beyond 2 nmu
    }
    EXPECT_EQ(rsurf(1, -1.0f)[0], 0.100000024f);
    EXPECT_EQ(fakes::count("rttov_fastem5"), 0);
}

TEST_F(Surface, AsseanCalledWithAnotherTypeGivesEmissivityZero) {
    const float freq = 19.0f, tsfc = 280.0f, sfcpar = 0.5f, mu = 0.5f;
    const int isfc = 7, nmu = 1;
    float refl[2] = {sentinel, sentinel};
    assean_(&freq, &tsfc, &isfc, &sfcpar, &mu, &nmu, refl);
    EXPECT_EQ(refl[0], 1.0f);
    EXPECT_EQ(refl[1], 1.0f);
}

TEST_F(Surface, NoCosinesWriteNothing) {
    for (int isfc : {0, 1, 2, 3}) {
        const auto refl = rsurf(isfc, 0.5f, 37.0f, 0);
        for (float r : refl) EXPECT_EQ(r, sentinel) << isfc;
    }
    EXPECT_EQ(fakes::count("rttov_fastem5"), 0);
}

// The message goes to standard output; the child sends it to standard error for the check.
void rsurf_to_stderr(int isfc) {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    rsurf(isfc, 0.0f);
}

TEST_F(Surface, UnknownTypeStopsWithStatusOne) {
    const struct {
        int isfc;
        const char* line;
    } cases[] = {{4, "^ Check, surface type:           4\n$"},
                 {-1, "^ Check, surface type:          -1\n$"},
                 {INT_MIN, "^ Check, surface type: -2147483648\n$"}};
    for (const auto& c : cases) {
        EXPECT_EXIT(rsurf_to_stderr(c.isfc), ::testing::ExitedWithCode(1), c.line);
    }
}

// With a handler that returns, an unknown type is reported with its value and every
// reflectivity asked for is NaN; nothing past the 2 nmu values is written, nothing with no
// cosines. The next known surface is right.
TEST_F(Surface, UnknownTypeWithAReturningHandlerGivesNaN) {
    handlers::Installed installed(handlers::record);
    const struct {
        int isfc, nmu;
        const char* message;
    } cases[] = {{4, 1, "Check, surface type:           4"},
                 {7, 2, "Check, surface type:           7"},
                 {-1, 16, "Check, surface type:          -1"},
                 {INT_MIN, 3, "Check, surface type: -2147483648"},
                 {7, 0, "Check, surface type:           7"}};
    for (const auto& c : cases) {
        handlers::reports().clear();
        const auto refl = rsurf(c.isfc, 0.5f, 37.0f, c.nmu);
        EXPECT_EQ(handlers::reports(),
                  (std::vector<handlers::Report>{{"rsurf", c.isfc, c.message}}));
        for (int k = 0; k < 2 * c.nmu; ++k) EXPECT_TRUE(std::isnan(refl[k])) << c.isfc << " " << k;
        for (std::size_t k = 2 * c.nmu; k < refl.size(); ++k) EXPECT_EQ(refl[k], sentinel);
        const auto next = rsurf(1, 0.75f, 37.0f, c.nmu);
        for (int k = 0; k < 2 * c.nmu; ++k) EXPECT_EQ(next[k], 1.0f - 0.75f);
    }
    EXPECT_EQ(fakes::count("rttov_fastem5"), 0);
}

// A throwing handler: the exception reaches the caller of rsurf_ and of difemis_.
TEST_F(Surface, UnknownTypeWithAThrowingHandlerThrowsToTheCaller) {
    handlers::Installed installed(handlers::raise);
    EXPECT_THROW(rsurf(5, 0.5f), handlers::Failure);
    const float freq = 19.0f, tsfc = 280.0f, sfcpar = 0.5f, wspd = 3.0f;
    const int isfc = 9;
    float ediff = sentinel;
    try {
        difemis_(&freq, &tsfc, &isfc, &sfcpar, &wspd, &ediff);
        ADD_FAILURE() << "no exception";
    } catch (const handlers::Failure& e) {
        EXPECT_EQ(e.report, (handlers::Report{"rsurf", 9, "Check, surface type:           9"}));
    }
    EXPECT_EQ(ediff, sentinel);
}

// ---- gausqu2, difemis ---------------------------------------------------------------------

TEST(Gausqu2, SixteenPointRule) {
    float x[16], w[16];
    const int nq = 16;
    gausqu2_(&nq, x, w);
    // The figures to their last printed digit (or one float step near 1).
    EXPECT_NEAR(x[0], 0.00529953, 5e-9);
    EXPECT_NEAR(x[15], 0.99470049, 6e-8);
    EXPECT_NEAR(w[0], 0.01357622, 5e-9);
    EXPECT_NEAR(w[15], 0.01357622, 5e-9);
    EXPECT_NEAR(w[7], 0.0947253, 5e-8);
    EXPECT_NEAR(w[8], 0.0947253, 5e-8);
    double sum = 0, moment = 0;
    for (int i = 0; i < 16; ++i) {
        if (i > 0) {
            EXPECT_LT(x[i - 1], x[i]);
        }
        EXPECT_NEAR(x[i] + x[15 - i], 1.0, 1e-7);
        sum += w[i];
        moment += double(x[i]) * w[i] * x[i] * x[i];
    }
    EXPECT_NEAR(sum, 1.0, 3e-7);
    EXPECT_NEAR(moment, 0.25, 3e-7);  // the rule integrates x^3 exactly
}

TEST(Gausqu2, SmallAndEmptyRules) {
    float x[4] = {sentinel, sentinel, sentinel, sentinel};
    float w[4] = {sentinel, sentinel, sentinel, sentinel};
    int nq = 1;
    gausqu2_(&nq, x, w);
    EXPECT_FLOAT_EQ(x[0], 0.5f);
    EXPECT_FLOAT_EQ(w[0], 1.0f);
    EXPECT_EQ(x[1], sentinel);
    nq = 3;
    gausqu2_(&nq, x, w);
    const float xs[3] = {0.1127017f, 0.5f, 0.8872983f};
    const float ws[3] = {0.2777777f, 0.4444444f, 0.2777777f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[i], xs[i], 1e-7) << i;
        EXPECT_NEAR(w[i], ws[i], 1e-7) << i;
    }
    EXPECT_EQ(x[3], sentinel);
    for (int n : {0, -1, -2, -5}) {
        float xe[2] = {sentinel, sentinel}, we[2] = {sentinel, sentinel};
        gausqu2_(&n, xe, we);
        EXPECT_EQ(xe[0], sentinel) << n;
        EXPECT_EQ(we[0], sentinel) << n;
    }
}

TEST_F(Surface, DiffuseEmissivityOfAGivenEmissivity) {
    const float freq = 19.0f, tsfc = 280.0f, wspd = 3.0f;
    const int isfc = 1;
    const struct {
        float sfcpar, ediff;
    } cases[] = {{0.9f, 0.8999997f}, {1.0f, 0.99999976f}, {-1.0f, 0.8999997f}};
    for (const auto& c : cases) {
        float ediff = sentinel;
        difemis_(&freq, &tsfc, &isfc, &c.sfcpar, &wspd, &ediff);
        EXPECT_FLOAT_EQ(ediff, c.ediff) << c.sfcpar;
    }
}

// An unknown type reaches difemis_ through rsurf_: one report (rsurf_ is called once, at the
// sixteen nodes) and a NaN diffuse emissivity when the handler returns.
TEST_F(Surface, DiffuseEmissivityOfAnUnknownTypeIsNaN) {
    handlers::Installed installed(handlers::record);
    const float freq = 19.0f, tsfc = 280.0f, sfcpar = 0.5f, wspd = 3.0f;
    for (int isfc : {4, -2}) {
        handlers::reports().clear();
        float ediff = sentinel;
        difemis_(&freq, &tsfc, &isfc, &sfcpar, &wspd, &ediff);
        EXPECT_TRUE(std::isnan(ediff)) << isfc;
        ASSERT_EQ(handlers::reports().size(), 1u);
        EXPECT_EQ(handlers::reports()[0].routine, "rsurf");
        EXPECT_EQ(handlers::reports()[0].code, isfc);
    }
}

TEST_F(Surface, DiffuseEmissivityOverTheOceanCallsFastemAtTheSixteenNodes) {
    fakes::settings().fastem_ev = 0.7f;
    fakes::settings().fastem_eh = 0.3f;
    const float freq = 36.5f, tsfc = 290.0f, sal = 35.0f, wspd = 4.0f;
    const int isfc = 0;
    float ediff = sentinel;
    difemis_(&freq, &tsfc, &isfc, &sal, &wspd, &ediff);
    EXPECT_NEAR(ediff, 0.5f, 1e-6f);  // (eV + eH) integrated against mu over [0, 1]

    float x[16], w[16];
    const int nq = 16;
    gausqu2_(&nq, x, w);
    const auto calls = fakes::of("rttov_fastem5");
    ASSERT_EQ(calls.size(), 16u);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(float(calls[k].values[2]), std::acos(x[k]) * 180.0f / 3.1415925f) << k;
        EXPECT_EQ(calls[k].values[1], 36.5);
        EXPECT_EQ(calls[k].values[4], 35.0);
    }
}

// ---- assea2: the call contract of the ocean routine -----------------------------------------

TEST_F(Surface, OceanGoesThroughFastemWithFixedConstants) {
    fakes::settings().fastem_ev = 0.6f;
    fakes::settings().fastem_eh = 0.25f;
    const float freq = 18.7f, tsfc = 291.5f, sal = 33.0f, wspd = 6.5f;
    const int isfc = 0;
    const float mu[4] = {1.0f, 0.5f, 0.0f, -1.0f};
    const int nmu = 4;
    float refl[9];
    std::fill(refl, refl + 9, sentinel);
    rsurf_(&freq, &tsfc, &isfc, &sal, &wspd, mu, &nmu, refl);

    const auto calls = fakes::of("rttov_fastem5");
    ASSERT_EQ(calls.size(), 4u);
    const float theta[4] = {0.0f, 60.0000038f, 90.0000076f, 180.0000153f};
    const void* emis0 = calls[0].ptrs[0];
    for (int i = 0; i < 4; ++i) {
        const auto& v = calls[i].values;  // version, freq, theta, tsfc, sal, wspd, tr, rea
        ASSERT_EQ(v.size(), 8u);
        EXPECT_EQ(v[0], 5.0);
        EXPECT_EQ(v[1], double(freq));
        EXPECT_EQ(float(v[2]), theta[i]) << i;
        EXPECT_EQ(v[3], double(tsfc));
        EXPECT_EQ(v[4], double(sal));
        EXPECT_EQ(v[5], double(wspd));
        EXPECT_EQ(v[6], 1.0);
        EXPECT_EQ(v[7], 365.0);
        ASSERT_EQ(calls[i].ptrs.size(), 2u);
        EXPECT_NE(calls[i].ptrs[0], calls[i].ptrs[1]);  // two distinct work arrays
        EXPECT_EQ(calls[i].ptrs[0], emis0);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(refl[i], 1.0f - 0.6f) << i;       // vertical first
        EXPECT_EQ(refl[4 + i], 1.0f - 0.25f) << i;  // then horizontal
    }
    EXPECT_EQ(refl[8], sentinel);
}

TEST_F(Surface, Assea2WithTwoCosinesAndWithNone) {
    fakes::settings().fastem_ev = 0.55f;
    fakes::settings().fastem_eh = 0.35f;
    const float freq = 89.0f, tsfc = 275.0f, sal = 35.0f, wspd = 0.0f;
    const float mu[2] = {0.8f, 0.3f};
    float refl[5] = {sentinel, sentinel, sentinel, sentinel, sentinel};
    int nmu = 0;
    assea2_(&freq, &tsfc, &sal, &wspd, mu, &nmu, refl);
    EXPECT_EQ(fakes::count("rttov_fastem5"), 0);
    EXPECT_EQ(refl[0], sentinel);

    nmu = 2;
    assea2_(&freq, &tsfc, &sal, &wspd, mu, &nmu, refl);
    ASSERT_EQ(fakes::count("rttov_fastem5"), 2);
    const float want[5] = {1.0f - 0.55f, 1.0f - 0.55f, 1.0f - 0.35f, 1.0f - 0.35f, sentinel};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(refl[i], want[i]) << i;
}

// ---- seawater permittivity and Fresnel reflection -----------------------------------------

TEST(Seawater, PermittivityModels) {
    struct Case {
        void (*model)(float*, const float*, const float*, const float*);
        float freq, re, im;
    } cases[] = {{dilec4_, 10.0f, 54.85f, -36.03f},
                 {dilec2_, 10.0f, 55.82f, -37.73f},
                 {dilec4_, 37.0f, 18.18f, -27.15f},
                 {dilec2_, 37.0f, 17.23f, -28.43f}};
    const float temp = 293.15f, sal = 35.0f;
    for (const Case& c : cases) {
        float eps[2];
        c.model(eps, &c.freq, &temp, &sal);
        EXPECT_NEAR(eps[0], c.re, 0.006) << c.freq;
        EXPECT_NEAR(eps[1], c.im, 0.006) << c.freq;
    }
}

TEST(Seawater, FreshWaterConductivityOnlyInDilec4) {
    // At 10 MHz the conduction term dominates the loss: sigma / (0.055633 f).
    const float freq = 0.01f, temp = 273.15f, sal = 0.0f;
    float e4[2], e2[2];
    dilec4_(e4, &freq, &temp, &sal);
    dilec2_(e2, &freq, &temp, &sal);
    EXPECT_NEAR(e4[1], -0.08637 / (0.055633 * 0.01), 0.2);
    EXPECT_LT(e2[1], 0.0f);
    EXPECT_GT(e2[1], -0.2f);  // relaxation loss alone
}

TEST(Fresnel, ReflectivitiesFromPermittivity) {
    const float freq = 10.0f, temp = 293.15f, sal = 35.0f;
    float eps[2];
    dilec4_(eps, &freq, &temp, &sal);
    float rh, rv;
    float mu = 1.0f;
    ref_(&rh, &rv, eps, &mu);
    EXPECT_NEAR(rh, 0.6221f, 1e-4f);
    EXPECT_NEAR(rv, 0.6221f, 1e-4f);
    EXPECT_FLOAT_EQ(rh, rv);
    mu = 0.0f;
    ref_(&rh, &rv, eps, &mu);
    EXPECT_FLOAT_EQ(rh, 1.0f);
    EXPECT_FLOAT_EQ(rv, 1.0f);
    // Either sign of the loss gives the same reflectivities.
    mu = 0.5f;
    const float conj[2] = {eps[0], -eps[1]};
    float rh2, rv2;
    ref_(&rh, &rv, eps, &mu);
    ref_(&rh2, &rv2, conj, &mu);
    EXPECT_EQ(rh, rh2);
    EXPECT_EQ(rv, rv2);
    EXPECT_LT(rv, rh);  // vertical below horizontal away from nadir
}

TEST(Fresnel, EmissivitiesFromRefractiveIndex) {
    const float cn[2] = {2.0f, 0.0f};
    float eh, ev;
    float mu = 1.0f;
    fresnel_(&mu, cn, &eh, &ev);
    EXPECT_FLOAT_EQ(eh, 8.0f / 9.0f);
    EXPECT_FLOAT_EQ(ev, 8.0f / 9.0f);
    mu = 0.0f;
    fresnel_(&mu, cn, &eh, &ev);
    EXPECT_NEAR(eh, 0.0f, 1e-7f);
    EXPECT_NEAR(ev, 0.0f, 1e-7f);
    // Agrees with ref_ given the permittivity m^2 (emissivity = 1 - reflectivity).
    const float m[2] = {7.0f, -2.5f};
    const float eps[2] = {m[0] * m[0] - m[1] * m[1], 2.0f * m[0] * m[1]};
    mu = 0.6f;
    float rh, rv;
    fresnel_(&mu, m, &eh, &ev);
    ref_(&rh, &rv, eps, &mu);
    EXPECT_NEAR(eh, 1.0f - rh, 1e-6f);
    EXPECT_NEAR(ev, 1.0f - rv, 1e-6f);
}

TEST(Sea, FlatAndRoughSea) {
    const float freq = 10.0f, temp = 293.15f, sal = 35.0f, wspd = 7.0f;
    const float mu[2] = {1.0f, 0.5f};
    const int nmu = 2;
    float flat[5] = {0, 0, 0, 0, sentinel}, rough[5] = {0, 0, 0, 0, sentinel};
    assea_(&freq, &temp, &sal, mu, &nmu, flat);
    assea1_(&freq, &temp, &sal, &wspd, mu, &nmu, rough);
    // Layout: V at mu 1, V at mu 0.5, H at mu 1, H at mu 0.5.
    const float want_flat[4] = {0.62208f, 0.38463f, 0.62208f, 0.78848f};
    const float want_rough[4] = {0.61238f, 0.38849f, 0.61237f, 0.76874f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(flat[i], want_flat[i], 1e-5f) << i;
        EXPECT_NEAR(rough[i], want_rough[i], 1e-5f) << i;
    }
    EXPECT_EQ(flat[4], sentinel);
    EXPECT_EQ(rough[4], sentinel);

    // No wind: the flat sea exactly. Negative salinity: 35.
    float calm[4], defsal[4];
    const float zero = 0.0f, negsal = -1.0f;
    assea1_(&freq, &temp, &sal, &zero, mu, &nmu, calm);
    assea1_(&freq, &temp, &negsal, &wspd, mu, &nmu, defsal);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(calm[i], flat[i]) << i;
        EXPECT_EQ(defsal[i], rough[i]) << i;
    }
}

TEST_F(Surface, OceanReflectivitiesAreKeptInTheUnitInterval) {
    // An ocean routine that returns emissivities outside [0, 1] (the published FASTEM-5 does
    // beyond its fitted range) cannot give a reflectivity outside it; inside, 1 - e exactly;
    // a NaN stays visible.
    const struct {
        float ev, eh, rv, rh;
    } cases[] = {
        {1.3f, -0.2f, 0.0f, 1.0f},
        {-74.6f, 64.0f, 1.0f, 0.0f},
        {1.0f, 0.0f, 0.0f, 1.0f},
        {0.37f, 0.91f, 1.0f - 0.37f, 1.0f - 0.91f},
        {1.0000001f, 0.9999999f, 0.0f, 1.0f - 0.9999999f},
    };
    const float freq = 10.65f, tsfc = 288.0f, sal = 35.0f, wspd = 80.0f;
    const float mu[2] = {1.0f, 0.5f};
    const int nmu = 2;
    for (const auto& c : cases) {
        fakes::settings().fastem_ev = c.ev;
        fakes::settings().fastem_eh = c.eh;
        float refl[4];
        assea2_(&freq, &tsfc, &sal, &wspd, mu, &nmu, refl);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(refl[i], c.rv) << c.ev;
            EXPECT_EQ(refl[2 + i], c.rh) << c.eh;
        }
        float ediff = -1.0f;
        const int isfc = 0;
        difemis_(&freq, &tsfc, &isfc, &sal, &wspd, &ediff);
        EXPECT_GE(ediff, 0.0f) << c.ev;
        EXPECT_LE(ediff, 1.0f) << c.ev;
    }
    fakes::settings().fastem_ev = std::nanf("");
    fakes::settings().fastem_eh = 0.5f;
    float refl[4];
    assea2_(&freq, &tsfc, &sal, &wspd, mu, &nmu, refl);
    EXPECT_TRUE(std::isnan(refl[0]));
    EXPECT_EQ(refl[2], 0.5f);
}

TEST(Sea, RoughSeaStaysPhysicalAtAnyWindAndFrequency) {
    const float freqs[] = {1.4f, 10.0f, 37.0f, 89.0f, 183.0f, 400.0f, 1000.0f};
    const float winds[] = {0.5f, 7.0f, 20.0f, 37.0f, 50.0f, 80.0f, 100.0f};
    const float temps[] = {271.0f, 293.15f, 313.0f};
    const float mu[4] = {1.0f, 0.7f, 0.3f, 0.01f};
    const int nmu = 4;
    for (float f : freqs)
        for (float u : winds)
            for (float t : temps) {
                const float sal = 35.0f;
                float refl[8];
                assea1_(&f, &t, &sal, &u, mu, &nmu, refl);
                for (int k = 0; k < 8; ++k) {
                    EXPECT_TRUE(std::isfinite(refl[k])) << f << " GHz " << u << " m/s " << t;
                    EXPECT_GE(refl[k], 0.0f) << f << " GHz " << u << " m/s " << t << " K, " << k;
                    EXPECT_LE(refl[k], 1.0f) << f << " GHz " << u << " m/s " << t << " K, " << k;
                }
            }
}

TEST(Sea, FoamCoversAtMostTheWholeSea) {
    // 2.95e-6 U^3.52 reaches 1 at about 37.2 m/s: beyond, the sea is all foam, the wind no
    // longer matters, and at nadir both reflectivities are 1 minus the foam emissivity
    // (1.29 f + 208) / T.
    const float freq = 10.0f, temp = 293.15f, sal = 35.0f;
    const float mu[2] = {1.0f, 0.5f};
    const int nmu = 2;
    float at40[4], at60[4], at100[4];
    const float w40 = 40.0f, w60 = 60.0f, w100 = 100.0f;
    assea1_(&freq, &temp, &sal, &w40, mu, &nmu, at40);
    assea1_(&freq, &temp, &sal, &w60, mu, &nmu, at60);
    assea1_(&freq, &temp, &sal, &w100, mu, &nmu, at100);
    const double foam = (1.29 * 10.0 + 208.0) / 293.15;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(at40[k], at60[k]) << k;
        EXPECT_EQ(at40[k], at100[k]) << k;
    }
    EXPECT_NEAR(at40[0], 1.0 - foam, 1e-6);
    EXPECT_NEAR(at40[2], 1.0 - foam, 1e-6);
    // Below the limit the wind still changes the sea.
    float at30[4];
    const float w30 = 30.0f;
    assea1_(&freq, &temp, &sal, &w30, mu, &nmu, at30);
    EXPECT_NE(at30[0], at40[0]);
}

// ---- the coefficient module ----------------------------------------------------------------

TEST(FastemCoefficients, TablesHoldThePublishedValues) {
    struct Check {
        const float* table;
        int count;
        std::vector<float> head, tail;
    };
    const Check checks[] = {
        {mod_rttov_fastem5_coef_a_coef,
         39,
         {3.8f, 0.0248033f, 87.918175f, -0.40315923f},
         {0.02033f, 1.266e-4f, 2.464e-6f, -1.849e-5f, 2.551e-7f, -2.551e-8f, 0.182521f,
          -0.00146192f, 2.09324e-5f, -1.28205e-7f}},
        {mod_rttov_fastem5_coef_b_coef,
         120,
         {3.3072551e-4f, -2.901276e-6f, -1.475497e-4f, 1.288152e-6f},
         {6.778764e-6f, -7.691286e-9f}},
        {mod_rttov_fastem5_coef_coef_mk_azi,
         72,
         {0.04401f, -16.36f, 1.478f, -0.048f, 3.202e-6f, -6.002e-5f},
         {0.9816f, -0.007783f, 0.0f, 24.37f}},
        {mod_rttov_fastem5_coef_fr_coeff,
         9,
         {-9.946e-4f, 3.218e-5f, -1.187e-6f, 7e-20f, 0.07f, -1.748e-3f, -7.336e-5f, 1.044e-7f,
          -0.93f},
         {}},
        {mod_rttov_fastem5_coef_lcoef4,
         36,
         {-0.091971338f, 8.3106779e-4f, -6.0654111e-7f},
         {2.297488e-3f, 3.787032e-5f, -1.553581e-7f}},
        {mod_rttov_fastem5_coef_lcoef5,
         36,
         {-0.059946671f, 9.3413459e-4f, -9.5661096e-7f},
         {1.101309e-3f, 3.599147e-5f, -1.043146e-7f}},
        {mod_rttov_fastem5_coef_scoef,
         8,
         {-5.0208482e-6f, 2.329795e-8f, 4.6625726e-8f, -1.9765665e-9f, -7.0469821e-4f,
          7.5061194e-4f, 9.8103879e-4f, 1.5489504e-4f},
         {}},
        {mod_rttov_fastem5_coef_t_c4,
         45,
         {-0.06757f, 0.2146f, -0.00363f, 6.3673f},
         {1.0f, 0.02f, 0.3f}},
        {mod_rttov_fastem5_coef_t_c5,
         45,
         {0.199277f, 0.166155f, 0.0153272f, 3.9923401f},
         {1.0f, 0.02f, 0.3f}},
        {mod_rttov_fastem5_coef_x, 9, {0, 1.4f, 6.8f, 10.7f, 19.35f, 37, 89, 150, 200}, {}},
        {mod_rttov_fastem5_coef_y, 9, {0, 0.1f, 0.6f, 0.9f, 1, 1, 0.4f, 0.2f, 0}, {}},
    };
    for (const Check& c : checks) {
        for (std::size_t k = 0; k < c.head.size(); ++k) {
            EXPECT_EQ(c.table[k], c.head[k]) << c.count << " head " << k;
        }
        const int start = c.count - static_cast<int>(c.tail.size());
        for (std::size_t k = 0; k < c.tail.size(); ++k) {
            EXPECT_EQ(c.table[start + k], c.tail[k]) << c.count << " tail " << k;
        }
    }
}

}  // namespace
