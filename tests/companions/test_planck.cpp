// The reference black-body pair.
#include <gtest/gtest.h>

#include <cmath>

#include "fourstream/companions.h"

namespace {

float planck(float f, float t) { return bwt_(&f, &t); }
float inverse(float f, float r) { return tbb_(&f, &r); }

TEST(Planck, RoundTripReturnsTheTemperature) {
    for (float f : {1.0f, 6.9f, 23.8f, 89.0f, 183.31f, 325.0f, 640.0f, 1000.0f}) {
        // Steps grow by 7 percent, which samples the cold end as densely, in relative terms, as
        // the warm end.
        for (float t = 2.7f; t <= 400.0f; t *= 1.07f) {
            const float back = inverse(f, planck(f, t));
            // The allowance is four float steps at t. Near 300 K one step is about 3.05e-5 K, so
            // the round trip may be off by about 1.2e-4 K.
            ASSERT_NEAR(back, t, 4.0f * (std::nextafter(t, 1e9f) - t)) << f << " GHz " << t << " K";
        }
    }
    EXPECT_NEAR(inverse(183.31f, planck(183.31f, 3.0f)), 3.0f, 1e-4f);
    EXPECT_NEAR(inverse(1000.0f, planck(1000.0f, 3.0f)), 3.0f, 1e-4f);
}

TEST(Planck, RadianceIsTheRayleighJeansEquivalentTemperature) {
    // B c^2 / (2 k f^2) in K, from the SI Planck function.
    struct Row {
        float f, t;
        double rj;
    };
    for (const Row& r : {Row{10, 300.0f, 299.760102}, Row{89, 250.0f, 247.870418},
                         Row{183.31f, 3.0f, 0.494951}, Row{183.31f, 273.15f, 268.774865},
                         Row{37, 2.728f, 1.935788}, Row{150, 100.0f, 96.443750}}) {
        // At 10 GHz and 300 K the reference lies 0.24 K below the temperature, about half of hf/k
        // = 0.48 K.
        EXPECT_NEAR(planck(r.f, r.t), r.rj, 2e-6 * r.rj) << r.f << " " << r.t;
    }
}

TEST(Planck, IncreasesWithTemperature) {
    // Starting from zero makes the first pass also require a positive radiance.
    float last = 0.0f;
    for (float t = 3.0f; t < 400.0f; t += 5.0f) {
        const float b = planck(89.0f, t);
        EXPECT_GT(b, last);
        last = b;
    }
}

}  // namespace
