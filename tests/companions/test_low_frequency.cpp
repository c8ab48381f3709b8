// Frequencies far below the microwave range: the reference indices, the Mie route of the
// library and the database stay finite and physical down to the smallest float.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

const float tiny_freqs[] = {1.4e-45f, 1e-40f, 1e-37f, 1e-30f, 1e-20f, 1e-10f,
                            1e-6f,    1e-3f,  0.01f,  0.1f,   0.5f};

TEST(LowFrequency, IceIndexHeldAtTheModelsLowestFrequency) {
    // Below 0.01 GHz the index of 0.01 GHz; above, the model itself (it changes with f).
    for (float t : {233.15f, 260.0f, 273.0f}) {
        const float f01 = 0.01f;
        float ref[2];
        mice_(&f01, &t, ref);
        EXPECT_GT(ref[0], 1.7f);
        EXPECT_LT(ref[1], 0.0f);
        for (float f : {0.0f, 1.4e-45f, 1e-20f, 1e-6f, 0.009f}) {
            float m[2];
            mice_(&f, &t, m);
            EXPECT_EQ(m[0], ref[0]) << f << " GHz " << t << " K";
            EXPECT_EQ(m[1], ref[1]) << f << " GHz " << t << " K";
        }
        const float f02 = 0.02f;
        float above[2];
        mice_(&f02, &t, above);
        EXPECT_NE(above[1], ref[1]) << t;
    }
}

TEST(LowFrequency, MieRouteGivesFiniteNonNegativeCrossSections) {
    // Cloud droplets, rain, solid ice, and ice-air mixtures under each mixing rule.
    const std::vector<float> codes = {5.0f,    100.0f,  1000.0f,  5000.0f,
                                      -50.95f, -500.3f, -7000.1f, -1000.0f};
    const float temp = 265.0f;
    for (const std::string rule : {"MG", "EV", "LL", "BR"}) {
        for (float f : tiny_freqs) {
            const int nr = static_cast<int>(codes.size());
            const int nmax = FS_NMIE;
            std::vector<float> an(2 * nr * nmax), bn(2 * nr * nmax), csbin(2 * nr), gbin(nr),
                bsbin(nr);
            std::vector<int> nterm(nr);
            absub_(&f, &temp, codes.data(), an.data(), bn.data(), &nr, &nmax, nterm.data(),
                   rule.data(), static_cast<int>(rule.size()));
            csdrp_(&f, &nr, csbin.data(), gbin.data(), an.data(), bn.data(), nterm.data());
            bcsdrp_(&f, &nr, bsbin.data(), an.data(), bn.data(), nterm.data());
            for (int i = 0; i < nr; ++i) {
                const std::string where =
                    rule + " " + std::to_string(f) + " GHz, code " + std::to_string(codes[i]);
                for (float v : {csbin[2 * i], csbin[2 * i + 1], bsbin[i]}) {
                    EXPECT_TRUE(std::isfinite(v)) << where;
                    if (codes[i] == -1000.0f) {
                        // Density 0: an index of 1 to rounding, which neither absorbs nor
                        // scatters to rounding (its geometric cross section is 3e-6 m2).
                        EXPECT_LE(std::fabs(v), 1e-13f) << where;
                    } else {
                        EXPECT_GE(v, 0.0f) << where;
                    }
                }
                EXPECT_TRUE(std::isfinite(gbin[i])) << where;
                EXPECT_LE(std::fabs(gbin[i]), 1.0f) << where;
            }
        }
    }
}

TEST(LowFrequency, DropletAbsorptionFallsWithFrequency) {
    // Rayleigh absorption of a droplet, pi r^2 Q_abs with Q_abs = -4 x Im K, falls as the
    // frequency times the water's loss, which itself falls in proportion to f far below its
    // relaxation (near 20 GHz): a factor 1e3 in f is a factor near 1e6 in the cross section.
    const float temp = 283.0f;
    const std::vector<float> codes = {10.0f};
    auto cabs = [&](float f) {
        const int nr = 1, nmax = FS_NMIE;
        std::vector<float> an(2 * nmax), bn(2 * nmax), csbin(2), gbin(1);
        std::vector<int> nterm(1);
        absub_(&f, &temp, codes.data(), an.data(), bn.data(), &nr, &nmax, nterm.data(), "MG", 2);
        csdrp_(&f, &nr, csbin.data(), gbin.data(), an.data(), bn.data(), nterm.data());
        return static_cast<double>(csbin[0]);
    };
    for (float f : {0.01f, 1e-3f, 1e-4f}) {
        const double ratio = cabs(f) / cabs(f * 1e-3f);
        EXPECT_NEAR(std::log10(ratio), 6.0, 0.01) << f;
    }
}

TEST(LowFrequency, PlanckPairAndGasStaySound) {
    // bwt and tbb invert each other for every positive frequency; the gas absorbs >= 0.
    for (float f : tiny_freqs) {
        for (float t : {3.0f, 150.0f, 300.0f}) {
            const float b = bwt_(&f, &t);
            EXPECT_TRUE(std::isfinite(b)) << f;
            EXPECT_NEAR(tbb_(&f, &b), t, 1e-5f * t) << f << " GHz " << t << " K";
        }
        const int opt = 0;
        const float t = 280.0f, p = 900.0f, h = 8.0f;
        float kgas = -1.0f;
        absorb_(&opt, &t, &p, &h, &f, &kgas);
        EXPECT_TRUE(std::isfinite(kgas)) << f;
        EXPECT_GE(kgas, 0.0f) << f;
        const int dbsel = 1, dbase = 0;
        const float temp = 250.0f, d = 3000.0f;
        float c_abs = -1, c_sca = -1, q7, g = 9, w50[50], s, q11;
        scatdb_(&f, &temp, &dbsel, &d, &c_abs, &c_sca, &q7, &g, w50, &s, &q11, &dbase);
        EXPECT_TRUE(std::isfinite(c_abs) && c_abs >= 0.0f) << f;
        EXPECT_TRUE(std::isfinite(c_sca) && c_sca >= 0.0f) << f;
        EXPECT_LE(std::fabs(g), 1.0f) << f;
    }
}

}  // namespace
