// Scattering solver with the reference companions: radiances are Planck radiances, so the
// brightness temperatures only come out right when gettb_ converts them back with tbb_.
#include <gtest/gtest.h>

#include <algorithm>

#include "fourstream/companions.h"
#include "solver/column.h"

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

}  // namespace
