// The humidity conversions of the column model (the profile tools and the column reader), against
// their worked values and each other.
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

// The column reader's forms: a mixing ratio and its vapour density invert each other, and
// every humidity form of the same air gives the same density (to float rounding), from the
// stratosphere to the tropical surface.
TEST(Vapour, MixingRatioFormsAgreeWithRelativeHumidity) {
    for (float p : {1013.25f, 850.0f, 300.0f, 50.0f})
        for (float t : {200.0f, 250.0f, 300.0f})
            for (float rh : {1.0f, 50.0f, 100.0f}) {
                const double e = es(t);
                const double r = eps * e / (p - e) * rh / 100.0;  // the mixing ratio of that air
                const float v = vapour_from_mixing_ratio(p, t, r);
                EXPECT_NEAR(v, sdfromrh(p, t, rh), 2e-7 * v) << p << " " << t << " " << rh;
                EXPECT_NEAR(mixing_ratio_from_vapour(p, t, v), r, 2e-7 * r)
                    << p << " " << t << " " << rh;
            }
}

// Moist-air density: dry air is p / (Rd t) (1.225 kg/m3 in the standard sea-level
// atmosphere); vapour, lighter than air, lowers it toward the pure-vapour p / (Rv t).
TEST(Vapour, MoistAirDensity) {
    EXPECT_EQ(moist_air_density(1013.25f, 288.15f, 0.0), 1013.25 / (rd_hpa * 288.15f));
    EXPECT_NEAR(moist_air_density(1013.25f, 288.15f, 0.0), 1.225, 1e-3);
    double previous = moist_air_density(1013.25f, 288.15f, 0.0);
    for (double r : {0.001, 0.01, 0.1, 1.0, 1e6}) {
        const double rho = moist_air_density(1013.25f, 288.15f, r);
        EXPECT_LT(rho, previous) << r;
        previous = rho;
    }
    EXPECT_NEAR(previous, 1013.25 / (rv_hpa * 288.15f), 1e-6);
}

}  // namespace
