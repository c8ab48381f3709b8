// The project's FASTEM-5 ocean emissivity routine, and the ocean surface built on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

struct Out {
    float e[4], r[4];
};

Out fastem(float freq, float theta, float tsfc, float sal, float wspd, int version = 5,
           float tr = 1.0f, float rea = 365.0f) {
    Out o;
    for (int k = 0; k < 4; ++k) o.e[k] = o.r[k] = -99.0f;
    rttov_fastem5_(&version, &freq, &theta, &tsfc, &sal, &wspd, o.e, o.r, &tr, &rea);
    return o;
}

// Emissivities of the published model in double precision at the stated inputs.
struct Reference {
    float freq, theta, tsfc, sal, wspd;
    double ev, eh;
};
const Reference reference[] = {
    {6.90f, 0.00f, 275.0f, 35.0f, 0.0f, 0.36521691285635194, 0.3626684457992832},
    {6.90f, 53.10f, 300.0f, 35.0f, 7.0f, 0.54237885819312381, 0.25601059857695579},
    {6.90f, 70.00f, 275.0f, 35.0f, 15.0f, 0.69513261482676403, 0.18892520886939601},
    {6.90f, 30.00f, 300.0f, 0.0f, 7.0f, 0.41864345562803379, 0.33632088032882651},
    {6.90f, 53.10f, 275.0f, 0.0f, 15.0f, 0.54308670432289086, 0.27255991405881314},
    {10.65f, 30.00f, 275.0f, 35.0f, 15.0f, 0.44868438162203322, 0.37012294340368823},
    {10.65f, 70.00f, 300.0f, 35.0f, 0.0f, 0.72085051024206137, 0.14552403439661316},
    {18.70f, 0.00f, 300.0f, 35.0f, 7.0f, 0.4021921565940117, 0.40061191115983336},
    {18.70f, 53.10f, 275.0f, 35.0f, 0.0f, 0.60781274781365113, 0.28915313390384023},
    {23.80f, 30.00f, 300.0f, 35.0f, 0.0f, 0.45739465268416168, 0.36388125345582895},
    {23.80f, 70.00f, 275.0f, 35.0f, 7.0f, 0.77112193268413665, 0.21537256438960814},
    {36.50f, 53.10f, 275.0f, 35.0f, 7.0f, 0.68633447797290825, 0.37343976859704725},
    {36.50f, 0.00f, 300.0f, 35.0f, 15.0f, 0.47651735698549702, 0.47492710655632508},
    {89.00f, 30.00f, 275.0f, 35.0f, 7.0f, 0.70331199922412169, 0.60797974496805518},
    {89.00f, 53.10f, 300.0f, 35.0f, 15.0f, 0.71835852589632521, 0.4733412307624662},
    {150.00f, 70.00f, 300.0f, 35.0f, 7.0f, 0.86963592801876211, 0.37205963469280062},
    {150.00f, 0.00f, 275.0f, 35.0f, 15.0f, 0.75049282930133665, 0.7458011382883255},
    {183.00f, 53.10f, 300.0f, 35.0f, 0.0f, 0.83006460005787697, 0.50112468404681842},
    {183.00f, 30.00f, 275.0f, 35.0f, 15.0f, 0.79781575839206997, 0.72817163488287384},
};

TEST(Fastem5, ReproducesThePublishedModelUpTo70Degrees) {
    for (const Reference& c : reference) {
        const Out o = fastem(c.freq, c.theta, c.tsfc, c.sal, c.wspd);
        EXPECT_NEAR(o.e[0], c.ev, 1e-6) << c.freq << " GHz " << c.theta << " deg";
        EXPECT_NEAR(o.e[1], c.eh, 1e-6) << c.freq << " GHz " << c.theta << " deg";
    }
}

TEST(Fastem5, LibraryCallGivesIsotropicEmissivityAndItsComplement) {
    float freq = 36.5f, theta = 53.1f, tsfc = 290.0f, sal = 35.0f, wspd = 7.0f;
    float tr = 1.0f, rea = 365.0f;
    int version = 5;
    float e[4] = {-9, -9, -9, -9}, r[4] = {-9, -9, -9, -9};
    rttov_fastem5_(&version, &freq, &theta, &tsfc, &sal, &wspd, e, r, &tr, &rea);
    EXPECT_EQ(e[2], 0.0f);
    EXPECT_EQ(e[3], 0.0f);
    EXPECT_FLOAT_EQ(r[0], 1.0f - e[0]);
    EXPECT_FLOAT_EQ(r[1], 1.0f - e[1]);
    EXPECT_EQ(r[2], 0.0f);
    EXPECT_EQ(r[3], 0.0f);
    // No input changed.
    EXPECT_EQ(version, 5);
    EXPECT_EQ(freq, 36.5f);
    EXPECT_EQ(theta, 53.1f);
    EXPECT_EQ(tsfc, 290.0f);
    EXPECT_EQ(sal, 35.0f);
    EXPECT_EQ(wspd, 7.0f);
    EXPECT_EQ(tr, 1.0f);
    EXPECT_EQ(rea, 365.0f);
}

TEST(Fastem5, OptionalTermsActOnlyInsideTheirWindows) {
    const Out base = fastem(18.7f, 53.1f, 290.0f, 35.0f, 7.0f);
    // Transmittance inside (0.00001, 0.9999): the reflectivities change, the emissivities not.
    const Out tr = fastem(18.7f, 53.1f, 290.0f, 35.0f, 7.0f, 5, 0.5f);
    EXPECT_EQ(tr.e[0], base.e[0]);
    EXPECT_EQ(tr.e[1], base.e[1]);
    EXPECT_NE(tr.r[0], base.r[0]);
    EXPECT_NE(tr.r[1], base.r[1]);
    EXPECT_GT(tr.r[0], 0.0f);
    EXPECT_GT(tr.r[1], 0.0f);
    // An azimuth within +-360 deg adds a wind-direction term of a few hundredths at most.
    const Out az = fastem(18.7f, 53.1f, 290.0f, 35.0f, 7.0f, 5, 1.0f, 45.0f);
    EXPECT_NE(az.e[0], base.e[0]);
    EXPECT_NE(az.e[2], 0.0f);
    for (int k = 0; k < 4; ++k) EXPECT_LT(std::fabs(az.e[k] - (k < 2 ? base.e[k] : 0.0f)), 0.03f);
    const Out az6 = fastem(18.7f, 53.1f, 290.0f, 35.0f, 7.0f, 6, 1.0f, 45.0f);
    EXPECT_NE(az6.e[0], base.e[0]);
    EXPECT_EQ(az6.e[2], 0.0f);
    EXPECT_LT(std::fabs(az6.e[0] - base.e[0]), 0.03f);
    // Versions 5 and 6 agree without the azimuth term; version 4 is another fit.
    const Out v6 = fastem(18.7f, 53.1f, 290.0f, 35.0f, 7.0f, 6);
    EXPECT_EQ(v6.e[0], base.e[0]);
    EXPECT_EQ(v6.e[1], base.e[1]);
    const Out v4 = fastem(18.7f, 53.1f, 290.0f, 35.0f, 7.0f, 4);
    EXPECT_NE(v4.e[0], base.e[0]);
    EXPECT_NEAR(v4.e[0], base.e[0], 0.02f);
}

TEST(Fastem5, LargeScaleCorrectionFadesBeyondTheFittedAngles) {
    // Continuous at 70 degrees, physical at grazing incidence (the fit alone gives -74 for V at
    // 6.9 GHz, 89 degrees, 7 m/s), and at 90 degrees only the flat-sea Fresnel and foam terms
    // remain: both polarisations reflect almost totally.
    for (float f : {6.9f, 36.5f, 183.0f}) {
        const Out at = fastem(f, 70.0f, 300.0f, 35.0f, 7.0f);
        const Out past = fastem(f, 70.001f, 300.0f, 35.0f, 7.0f);
        EXPECT_NEAR(past.e[0], at.e[0], 1e-4f) << f;
        EXPECT_NEAR(past.e[1], at.e[1], 1e-4f) << f;
        const Out graze = fastem(f, 89.0f, 300.0f, 35.0f, 7.0f);
        EXPECT_GT(graze.e[0], 0.0f) << f;
        EXPECT_LT(graze.e[0], at.e[0]) << f;
        EXPECT_GE(graze.e[1], 0.0f) << f;
        const Out flat = fastem(f, 89.999f, 300.0f, 35.0f, 0.0f);
        EXPECT_LT(flat.e[0], 1e-3f) << f;
        EXPECT_LT(flat.e[1], 1e-3f) << f;
    }
}

TEST(Fastem5, EmissivitiesStayPhysicalOverTheWholeRange) {
    const float freqs[] = {1.4f,  3.0f,  6.9f,   10.65f, 18.7f,  23.8f, 36.5f,
                           50.0f, 89.0f, 118.0f, 150.0f, 183.0f, 200.0f};
    const float winds[] = {0.0f, 0.3f, 3.0f, 7.0f, 12.0f, 20.0f, 30.0f};
    const float temps[] = {271.0f, 285.0f, 295.0f, 305.0f};
    const float sals[] = {0.0f, 10.0f, 35.0f, 38.0f};
    const float angles[] = {0.0f,  15.0f, 30.0f, 45.0f, 55.0f, 60.0f, 65.0f, 69.0f,
                            70.0f, 71.0f, 73.0f, 75.0f, 78.0f, 80.0f, 82.0f, 84.0f,
                            86.0f, 87.5f, 88.5f, 89.0f, 89.5f, 89.7f, 89.9f, 89.99f};
    int outside = 0;
    for (float f : freqs)
        for (float u : winds)
            for (float t : temps)
                for (float s : sals)
                    for (float th : angles) {
                        const Out o = fastem(f, th, t, s, u);
                        for (int k = 0; k < 2; ++k) {
                            if (!(o.e[k] >= 0.0f && o.e[k] <= 1.0f)) {
                                if (++outside <= 5) {
                                    ADD_FAILURE() << "e" << k + 1 << " = " << o.e[k] << " at " << f
                                                  << " GHz " << th << " deg " << t << " K " << s
                                                  << " psu " << u << " m/s";
                                }
                            }
                        }
                    }
    EXPECT_EQ(outside, 0);
}

// ---- beyond the fitted frequencies, winds and temperatures ---------------------------------

// Ocean reflectivities of rsurf_ at the cosines mu, vertical then horizontal.
std::vector<float> ocean(float freq, float tsfc, float wspd, const std::vector<float>& mu,
                         float sal = 35.0f) {
    const int isfc = 0;
    const int nmu = static_cast<int>(mu.size());
    std::vector<float> refl(2 * mu.size(), -99.0f);
    rsurf_(&freq, &tsfc, &isfc, &sal, &wspd, mu.data(), &nmu, refl.data());
    return refl;
}

TEST(OceanSurface, ReflectivitiesStayInTheUnitIntervalEverywhere) {
    // 1.4-1000 GHz, calm to 100 m/s, frozen-point to hot seas and temperatures no sea has,
    // near nadir to grazing incidence (the 16-point rule of difemis_ reaches 89.7 degrees).
    const float freqs[] = {1.4f,   3.0f,   6.9f,   10.65f, 18.7f,  23.8f,  36.5f,  89.0f,
                           150.0f, 200.0f, 250.0f, 400.0f, 650.0f, 800.0f, 900.0f, 1000.0f};
    const float winds[] = {0.0f,  7.0f,  15.0f, 20.0f, 30.0f, 35.0f, 43.0f,
                           55.0f, 70.0f, 72.0f, 75.0f, 80.0f, 100.0f};
    const float temps[] = {100.0f, 200.0f, 271.0f, 288.0f, 300.0f, 313.0f, 330.0f, 400.0f};
    const std::vector<float> mu = {1.0f, 0.9f, 0.6045f, 0.5f, 0.3f, 0.1f, 0.0053f};
    int outside = 0;
    for (float f : freqs)
        for (float u : winds)
            for (float t : temps) {
                const std::vector<float> r = ocean(f, t, u, mu);
                float ediff = -1.0f;
                const int isfc = 0;
                const float sal = 35.0f;
                difemis_(&f, &t, &isfc, &sal, &u, &ediff);
                bool ok = std::isfinite(ediff) && ediff >= 0.0f && ediff <= 1.0f;
                for (float v : r) ok = ok && std::isfinite(v) && v >= 0.0f && v <= 1.0f;
                if (!ok && ++outside <= 5) {
                    ADD_FAILURE() << f << " GHz, " << u << " m/s, " << t << " K: ediff " << ediff
                                  << ", rV(nadir) " << r[0] << ", rH(nadir) " << r[mu.size()];
                }
            }
    EXPECT_EQ(outside, 0);
}

TEST(OceanSurface, ReportedOutOfRangeCasesArePhysical) {
    // Cases that gave TBs above the sea temperature or below 0 K: 10.65 GHz at 75-100 m/s
    // (reflectivity -0.087 at nadir, 75 m/s), 800-1000 GHz at 15-43 m/s (1.58 at 1000 GHz).
    const struct {
        float freq, wspd;
    } cases[] = {{10.65f, 75.0f}, {10.65f, 80.0f}, {10.65f, 100.0f}, {1000.0f, 15.0f},
                 {800.0f, 20.0f}, {900.0f, 30.0f}, {1000.0f, 43.0f}};
    for (const auto& c : cases) {
        const std::vector<float> r = ocean(c.freq, 288.0f, c.wspd, {1.0f, 0.6045f, 0.2f});
        for (float v : r) {
            EXPECT_GE(v, 0.0f) << c.freq << " GHz " << c.wspd << " m/s";
            EXPECT_LE(v, 1.0f) << c.freq << " GHz " << c.wspd << " m/s";
        }
        // A rough sea still reflects less than a mirror and emits less than a black body:
        // neither bound is reached by a clamp here.
        EXPECT_GT(r[0], 0.0f) << c.freq << " GHz " << c.wspd << " m/s";
        EXPECT_LT(r[0], 0.5f) << c.freq << " GHz " << c.wspd << " m/s";
    }
}

TEST(Fastem5, FoamCoverIsAtMostTheWholeSurface) {
    // The Monahan law 1.95e-5 U^2.55 reaches 1 at about 70.3 m/s. Beyond it the sea is all
    // foam: the emissivities no longer depend on the wind and are those of foam alone,
    // 1 - 0.07 k (vertical) with k = 0.4 exp(-0.05 f), at every angle.
    for (float f : {1.4f, 10.65f, 36.5f, 89.0f, 183.0f}) {
        const double foam_v = 1.0 - 0.07 * 0.4 * std::exp(-0.05 * double(f));
        for (float th : {0.0f, 30.0f, 53.1f, 70.0f}) {
            const Out at75 = fastem(f, th, 288.0f, 35.0f, 75.0f);
            const Out at100 = fastem(f, th, 288.0f, 35.0f, 100.0f);
            EXPECT_NEAR(at75.e[0], foam_v, 1e-6) << f << " GHz " << th << " deg";
            EXPECT_EQ(at75.e[0], at100.e[0]) << f << " GHz " << th << " deg";
            EXPECT_EQ(at75.e[1], at100.e[1]) << f << " GHz " << th << " deg";
            EXPECT_GT(at75.e[1], 0.0f);
            EXPECT_LT(at75.e[1], 1.0f);
        }
    }
    // Just below the limit the cover is a fraction below 1: the wind still matters.
    EXPECT_NE(fastem(10.65f, 30.0f, 288.0f, 35.0f, 60.0f).e[1],
              fastem(10.65f, 30.0f, 288.0f, 35.0f, 65.0f).e[1]);
}

TEST(Fastem5, CorrectionsBeyondTheFittedRangeContinueItsEdge) {
    // The large-scale correction takes frequency and wind held at 200 GHz and 35 m/s: the
    // results are continuous across both limits and vary smoothly beyond them, where the
    // extrapolated quadratics gave emissivities of -6 and +1.2.
    for (float th : {0.0f, 45.0f, 65.0f}) {
        for (float u : {0.0f, 7.0f, 20.0f}) {
            const Out edge = fastem(200.0f, th, 290.0f, 35.0f, u);
            const Out past = fastem(200.01f, th, 290.0f, 35.0f, u);
            EXPECT_NEAR(past.e[0], edge.e[0], 1e-4f) << th << " deg " << u << " m/s";
            EXPECT_NEAR(past.e[1], edge.e[1], 1e-4f) << th << " deg " << u << " m/s";
        }
        for (float f : {6.9f, 36.5f, 150.0f}) {
            const Out edge = fastem(f, th, 290.0f, 35.0f, 35.0f);
            const Out past = fastem(f, th, 290.0f, 35.0f, 35.01f);
            EXPECT_NEAR(past.e[0], edge.e[0], 1e-4f) << f << " GHz " << th << " deg";
            EXPECT_NEAR(past.e[1], edge.e[1], 1e-4f) << f << " GHz " << th << " deg";
        }
    }
    // Far above 200 GHz the sea is a rough, lossy dielectric: high, not saturated,
    // emissivities, the vertical above the horizontal off nadir.
    for (float f : {300.0f, 600.0f, 1000.0f}) {
        const Out o = fastem(f, 53.1f, 288.0f, 35.0f, 15.0f);
        EXPECT_GT(o.e[0], 0.7f) << f;
        EXPECT_LT(o.e[0], 1.0f) << f;
        EXPECT_GT(o.e[0], o.e[1]) << f;
        EXPECT_GT(o.e[1], 0.5f) << f;
    }
}

TEST(OceanSurface, DiffuseEmissivityOfACalmSea) {
    const struct {
        float freq, ediff;
    } cases[] = {
        {6.9f, 0.393f}, {18.7f, 0.424f}, {36.5f, 0.475f}, {89.0f, 0.584f}, {183.0f, 0.675f}};
    const float tsfc = 290.0f, sal = 35.0f, wspd = 0.0f;
    const int isfc = 0;
    for (const auto& c : cases) {
        float ediff = -1.0f;
        difemis_(&c.freq, &tsfc, &isfc, &sal, &wspd, &ediff);
        EXPECT_NEAR(ediff, c.ediff, 0.002f) << c.freq;
    }
}

TEST(OceanSurface, ReflectivitiesAreTheComplementsOfFastem) {
    const float freq = 23.8f, tsfc = 283.0f, sal = 34.0f, wspd = 9.0f;
    const int isfc = 0;
    const float mu[3] = {1.0f, 0.5f, 0.1f};
    const int nmu = 3;
    float refl[6];
    rsurf_(&freq, &tsfc, &isfc, &sal, &wspd, mu, &nmu, refl);
    for (int i = 0; i < 3; ++i) {
        const float theta = std::acos(mu[i]) * 180.0f / 3.1415925f;
        const Out o = fastem(freq, theta, tsfc, sal, wspd);
        EXPECT_EQ(refl[i], 1.0f - o.e[0]) << i;
        EXPECT_EQ(refl[3 + i], 1.0f - o.e[1]) << i;
    }
    EXPECT_LT(refl[1], refl[4]);  // vertical reflects less than horizontal off nadir
}

}  // namespace

namespace {

bool same_bits(const Out& a, const Out& b) { return std::memcmp(&a, &b, sizeof(Out)) == 0; }

// Each call keeps the parts that do not depend on the angle for the next call with the same
// frequency, temperature, salinity, wind and version. A call that differs from the one
// before it in any one of those gives what it gives after an unrelated call; and a call at
// the same arguments but another angle reuses them correctly.
TEST(Fastem5, KeptPartsFollowEveryArgument) {
    struct Args {
        float freq, theta, tsfc, sal, wspd;
        int version;
    };
    const Args base = {36.5f, 53.1f, 290.0f, 35.0f, 7.0f, 5};
    auto call = [](const Args& a) {
        return fastem(a.freq, a.theta, a.tsfc, a.sal, a.wspd, a.version);
    };
    auto fresh = [&](const Args& a) {
        call(Args{150.0f, 10.0f, 275.0f, 20.0f, 20.0f, 6});  // unrelated arguments first
        return call(a);
    };
    std::vector<Args> changed;
    for (int k = 0; k < 6; ++k) {
        Args a = base;
        switch (k) {
            case 0:
                a.freq += 0.01f;
                break;
            case 1:
                a.tsfc += 0.25f;
                break;
            case 2:
                a.sal += 0.5f;
                break;
            case 3:
                a.wspd += 0.25f;
                break;
            case 4:
                a.version = 4;
                break;
            default:
                a.theta = 20.0f;
                break;  // the same parts, another angle
        }
        changed.push_back(a);
    }
    for (std::size_t k = 0; k < changed.size(); ++k) {
        SCOPED_TRACE("argument " + std::to_string(k));
        const Out expected = fresh(changed[k]);
        // Each change shows in the result, so the comparisons below can fail.
        EXPECT_FALSE(same_bits(expected, fresh(base)));
        call(base);
        EXPECT_TRUE(same_bits(call(changed[k]), expected));
        // And back: the base after the changed call is the base after an unrelated one.
        EXPECT_TRUE(same_bits(call(base), fresh(base)));
    }
}

}  // namespace
