// Gas absorption of the reference set: Rosenkranz 2017 at checked conditions.
#include <gtest/gtest.h>

#include "fourstream/companions.h"

namespace {

float absorb(float t, float p, float h, float f) {
    const int opt = 0;
    float k = -1.0f;
    absorb_(&opt, &t, &p, &h, &f, &k);
    return k;
}

struct Case {
    float f;
    double total;  // Np/km: oxygen with the non-resonant term inside the clamp, vapour, N2
};

TEST(Absorb, MatchesTheCheckedTotalsInNepersPerMetre) {
    const Case sea_level[] = {{10.0f, 3.220734e-3},  {22.235f, 4.470129e-2}, {37.0f, 2.528673e-2},
                              {60.0f, 3.373830},     {89.0f, 8.576761e-2},   {118.75f, 4.419915e-1},
                              {166.0f, 4.331008e-1}, {183.31f, 6.523555}};
    const Case upper[] = {{10.0f, 3.155613e-4},  {22.235f, 1.997153e-3}, {37.0f, 1.558393e-3},
                          {60.0f, 1.975440},     {89.0f, 2.202146e-3},   {118.75f, 4.969583e-1},
                          {166.0f, 3.290398e-3}, {183.31f, 3.620642e-1}};
    for (const Case& c : sea_level) {
        EXPECT_NEAR(absorb(288.15f, 1013.25f, 7.5f, c.f), c.total * 1e-3, 1e-4 * c.total * 1e-3)
            << c.f << " GHz, 1013.25 hPa";
    }
    for (const Case& c : upper) {
        EXPECT_NEAR(absorb(230.0f, 300.0f, 0.1f, c.f), c.total * 1e-3, 1e-4 * c.total * 1e-3)
            << c.f << " GHz, 300 hPa";
    }
}

TEST(Absorb, NegativeHumidityCountsAsDryAir) {
    for (float f : {22.235f, 183.31f}) {
        const float dry = absorb(250.0f, 500.0f, 0.0f, f);
        EXPECT_GT(dry, 0.0f);
        EXPECT_EQ(absorb(250.0f, 500.0f, -2.0f, f), dry) << f;
        EXPECT_GT(absorb(250.0f, 500.0f, 1.0f, f), dry) << f;
    }
}

}  // namespace
