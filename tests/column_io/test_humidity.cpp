// Humidity conversions of the programs, against their worked values.
#include <gtest/gtest.h>

#include "fourstream/humidity.hpp"

namespace {

using namespace fourstream::humidity;

TEST(Vapour, WorkedValues) {
    EXPECT_EQ(es(273.15f), 6.1077871f);
    EXPECT_EQ(es(293.15f), 23.418524f);
    EXPECT_NEAR(es(250.0f), 0.9420062, 5e-8);  // 0.94200623: the value is printed to 7 digits
    EXPECT_EQ(sdfromrh(1000.0f, 293.15f, 50.0f), 8.8642015f);
    EXPECT_EQ(rhfromsd(1000.0f, 293.15f, 8.8642015f), 50.0f);
    EXPECT_EQ(rhfromsd(1000.0f, 293.15f, 10.0f), 56.406658f);
    EXPECT_EQ(sdfromrh(850.0f, 270.0f, 0.0f), 0.0f);
    EXPECT_EQ(rhfromsd(850.0f, 270.0f, 0.0f), 0.0f);
}

// rhfromsd inverts sdfromrh up to the roundings of the two (a few units in the last place),
// from the stratosphere to the tropical surface.
TEST(Vapour, RoundTrip) {
    for (float p : {1013.25f, 850.0f, 500.0f, 100.0f, 10.0f})
        for (float t : {200.0f, 250.0f, 273.15f, 300.0f, 320.0f})
            for (float rh : {0.5f, 10.0f, 50.0f, 99.0f, 100.0f, 130.0f}) {
                const float back = rhfromsd(p, t, sdfromrh(p, t, rh));
                EXPECT_NEAR(back, rh, 4e-7 * rh) << "p " << p << " t " << t << " rh " << rh;
            }
}

}  // namespace
