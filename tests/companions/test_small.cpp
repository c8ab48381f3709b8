// Rain fall speed (Atlas et al. 1973) and the intercept-factor reader.
#include <gtest/gtest.h>

#include <cstring>

#include "fourstream/companions.h"

namespace {

float speed(float r, float vfac) { return vr_(&r, &vfac); }

TEST(Vr, FollowsAtlasSrivastavaSekhonTimesTheDensityFactor) {
    struct Case {
        float diameter_mm;
        double v0, v_half_pressure;  // m/s at the surface and with the factor 2^0.4
    };
    const float factor = 1.319508f;
    for (const Case& c : {Case{0.2f, 0.51472, 0.67918}, Case{0.5f, 2.01957, 2.66484},
                          Case{1.0f, 3.99724, 5.27439}, Case{2.0f, 6.54770, 8.63974},
                          Case{4.0f, 8.71561, 11.50031}, Case{6.0f, 9.36857, 12.36190}}) {
        const float r = c.diameter_mm * 500.0f;  // um
        EXPECT_NEAR(speed(r, 1.0f), c.v0, 1e-4 * c.v0) << c.diameter_mm;
        EXPECT_NEAR(speed(r, factor), c.v_half_pressure, 1e-4 * c.v_half_pressure) << c.diameter_mm;
    }
}

TEST(Vr, IsClippedAtZeroForTheSmallestDrops) {
    // The fit crosses zero at D = 0.109 mm (r = 54.6 um).
    EXPECT_EQ(speed(30.0f, 1.0f), 0.0f);
    EXPECT_EQ(speed(50.0f, 1.3f), 0.0f);
    EXPECT_EQ(speed(0.0f, 1.0f), 0.0f);
    EXPECT_GT(speed(56.0f, 1.0f), 0.0f);
}

float factor(const char* text, int length) {
    float q = 1.0f;
    rdf_(text, &q, length);
    return q;
}

TEST(Rdf, ReadsTheFirstFiveCharactersAsADecimalNumber) {
    struct Case {
        const char* text;  // six characters, as the library builds them
        float q;
    };
    for (const Case& c : {Case{"2.500\\", 2.5f}, Case{"0.5  \\", 0.5f}, Case{"   3 \\", 3.0f},
                          Case{"12345\\", 12345.0f}, Case{"1.e+1\\", 10.0f}, Case{"2d0  \\", 2.0f},
                          Case{"+.25 \\", 0.25f}, Case{"2.5009", 2.5f}}) {
        EXPECT_EQ(factor(c.text, 6), c.q) << c.text;
    }
}

TEST(Rdf, LeavesTheFactorAtOneForAnythingElse) {
    for (const char* text :
         {"abcde\\", "     \\", "-2.5 \\", "0.000\\", "2.5x \\", "2 5  \\", ".    \\", "1e   \\",
          "inf  \\", "nan  \\", "0x1p1\\", "\\\\\\\\\\\\"}) {
        EXPECT_EQ(factor(text, 6), 1.0f) << text;
    }
    // A caller's own factor is left alone as well; a short text is read as far as it goes.
    float q = 0.7f;
    rdf_("xyz", &q, 3);
    EXPECT_EQ(q, 0.7f);
    EXPECT_EQ(factor("4", 1), 4.0f);
    EXPECT_EQ(factor("", 0), 1.0f);
}

}  // namespace
