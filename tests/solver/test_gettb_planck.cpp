// Scattering solver with the reference companions: radiances are Planck radiances, so the
// brightness temperatures only come out right when gettb_ converts them back with tbb_.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fourstream/companions.h"
#include "solver/column.h"
#include "solver/reference.h"

namespace {

using solvertest::Column;
using solvertest::Result;

float planck(float f, float t) { return bwt_(&f, &t); }

// The cold-space column at three frequencies: the radiances are bwt(3.0), which is not 3.0,
// and the brightness temperatures are 3.0 K again.
TEST(GettbPlanck, ColdSpaceColumnGivesThreeKelvin) {
    for (float freq : {23.8f, 89.0f, 183.31f}) {
        Column c;
        c.ssalb = {0.4f, 0.9f, 0.7f};
        c.g = {0.3f, 0.7f, 0.5f};
        c.tau = {0.5f, 1.2f, 0.3f};
        c.tlev = {3.0f, 3.0f, 3.0f, 3.0f};
        c.tsfc = 3.0f;
        c.freq = freq;
        c.rdif = {0.4f, 0.6f};
        c.rspec = 0.5f;
        c.lout = 2;
        c.prepare();
        const Result r = c.solve();
        const float bsky = planck(freq, 3.0f);
        ASSERT_LT(bsky, 2.5f) << freq;  // far from its temperature at microwave frequencies
        EXPECT_NEAR(r.tb[0], 3.0f, 1e-4f) << freq;
        EXPECT_NEAR(r.tb[1], 3.0f, 1e-4f) << freq;
        for (int l = 1; l <= c.layers(); ++l) {
            EXPECT_NEAR(r.down(l), bsky, 1e-5f * 3) << freq << " " << l;
            EXPECT_NEAR(r.up(l), bsky, 1e-5f * 3) << freq << " " << l;
        }
    }
}

// A warm scattering column: every brightness temperature lies between cold space and the
// warmest temperature, those leaving the column between its coldest and warmest levels
// when the surface is black.
TEST(GettbPlanck, BrightnessTemperaturesStayWithinTheColumnTemperatures) {
    Column c;
    c.ssalb = {0.3f, 0.95f, 0.6f, 0.8f, 0.5f};
    c.g = {0.2f, 0.8f, 0.5f, 0.35f, 0.7f};
    c.tau = {0.2f, 0.9f, 0.4f, 0.6f, 0.3f};
    c.tlev = {212.0f, 236.0f, 255.0f, 268.0f, 281.0f, 289.0f};
    c.tsfc = 291.0f;
    c.freq = 150.0f;
    for (const char* kind : {"F", "L"}) {
        for (float rho : {0.0f, 0.5f}) {
            c.reflkind = kind;
            c.rdif = {rho, rho};
            c.rspec = rho;
            c.mu = 0.7f;
            c.prepare();
            for (int lout = 1; lout <= c.layers(); ++lout) {
                c.lout = lout;
                const Result r = c.solve();
                SCOPED_TRACE(::testing::Message() << kind << " rho " << rho << " lout " << lout);
                EXPECT_GT(r.tb[1], 3.0f);
                EXPECT_LT(r.tb[1], 291.0f);
                EXPECT_GT(r.tb[0], rho == 0.0f ? 212.0f : 3.0f);
                EXPECT_LT(r.tb[0], 291.0f);
            }
        }
    }
}

// A layer of any optical depth, from 0 up: alone over the surface, and on top of a scattering
// column with a 140 K step across it (a hot thermosphere above a cold mesopause). The
// brightness temperatures up at the top and down at the surface agree with the double-
// precision solution of the same layers, whose sources are linear between the levels.
TEST(GettbPlanck, LayersOfAnyOpticalDepthAgreeWithDoublePrecision) {
    struct Setup {
        const char* name;
        std::vector<float> ssalb, g, tau_below, tlev;
    };
    const Setup setups[] = {
        {"alone", {0.5f}, {0.3f}, {}, {220.0f, 260.0f}},
        {"on a storm",
         {0.5f, 0.9f, 0.6f},
         {0.3f, 0.7f, 0.5f},
         {2.0f, 0.5f},
         {360.0f, 220.0f, 250.0f, 290.0f}},
        {"on a storm, strongly scattering",
         {0.99f, 0.9f, 0.6f},
         {0.8f, 0.7f, 0.5f},
         {2.0f, 0.5f},
         {240.0f, 210.0f, 250.0f, 290.0f}},
    };
    for (const Setup& s : setups) {
        for (float tau : {0.0f, 1e-30f, 1e-12f, 1e-6f, 1e-3f, 0.0099f, 0.01f, 0.1f}) {
            SCOPED_TRACE(::testing::Message() << s.name << ", tau " << tau);
            Column c;
            c.ssalb = s.ssalb;
            c.g = s.g;
            c.tau = {tau};
            c.tau.insert(c.tau.end(), s.tau_below.begin(), s.tau_below.end());
            c.tlev = s.tlev;
            c.tsfc = 290.0f;
            c.freq = 89.0f;
            c.rdif = {0.4f, 0.4f};
            c.rspec = 0.45f;
            c.mu = 0.6f;
            c.prepare();

            std::vector<reference::Layer> layers;
            for (int l = 0; l < c.layers(); ++l)
                layers.push_back(
                    {c.tau[l],
                     c.ssalb[l],
                     {c.pmom[5 * l], c.pmom[5 * l + 1], c.pmom[5 * l + 2], c.pmom[5 * l + 3]},
                     planck(c.freq, c.tlev[l]),
                     planck(c.freq, c.tlev[l + 1])});
            reference::Surface sfc;
            sfc.rdif = c.rdif[0];
            sfc.rview = c.rspec;
            sfc.b_sfc = planck(c.freq, c.tsfc);
            const reference::Radiances ref =
                reference::solve(layers, sfc, planck(c.freq, 3.0f), c.mu);
            auto tb = [&](double rad) {
                const float r = static_cast<float>(rad);
                return tbb_(&c.freq, &r);
            };

            c.lout = 1;
            const Result top = c.solve();
            c.lout = c.layers();
            const Result bottom = c.solve();
            for (float x : top.x) ASSERT_TRUE(std::isfinite(x));
            for (int l = 1; l <= c.layers(); ++l) {
                ASSERT_TRUE(std::isfinite(top.up(l)) && std::isfinite(top.down(l))) << l;
            }
            EXPECT_NEAR(top.tb[0], tb(ref.up[1]), 2e-3f);
            EXPECT_NEAR(bottom.tb[1], tb(ref.down[c.layers()]), 2e-3f);
        }
    }
}

}  // namespace
