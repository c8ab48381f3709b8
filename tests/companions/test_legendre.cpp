// The reference Legendre polynomials.
#include <gtest/gtest.h>

#include "fourstream/companions.h"

namespace {

TEST(Legendre, MatchesTheClosedForms) {
    for (float x : {-1.0f, -0.86113632f, -0.3f, 0.0f, 0.33998105f, 0.7f, 1.0f}) {
        // Legendre values on [-1, 1] never leave that range, so a slot still holding -9 fails its
        // check below.
        float p[5] = {-9, -9, -9, -9, -9};
        const float xin = x;
        const int n = 4;
        legendre_(&n, &x, p);
        const double z = xin;
        // The argument goes in by address; this catches a routine that changes it.
        EXPECT_EQ(x, xin);
        EXPECT_EQ(p[0], 1.0f);
        EXPECT_EQ(p[1], xin);
        EXPECT_NEAR(p[2], 0.5 * (3 * z * z - 1), 1e-6);
        EXPECT_NEAR(p[3], 0.5 * (5 * z * z * z - 3 * z), 1e-6);
        EXPECT_NEAR(p[4], (35 * z * z * z * z - 30 * z * z + 3) / 8, 1e-6);
    }
}

TEST(Legendre, WritesOnlyTheRequestedOrders) {
    float p[5] = {-9, -9, -9, -9, -9};
    float x = 0.5f;
    const int n = 2;
    legendre_(&n, &x, p);
    // Exact in binary: 0.5 * (3 * 0.25 - 1) = -0.125, so no tolerance is needed.
    EXPECT_EQ(p[2], -0.125f);
    EXPECT_EQ(p[3], -9.0f);
    EXPECT_EQ(p[4], -9.0f);
}

}  // namespace
