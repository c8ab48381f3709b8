// Refractive indices of liquid water (Turner-Kneifel-Cadeddu 2016) and ice (Maetzler 2006).
#include <gtest/gtest.h>

#include "fourstream/companions.h"

namespace {

struct Case {
    float f, t;
    double n, k;  // m = n - i k
};

// A template lets one body serve both index routines, which take their inputs by address and write
// into a pair of floats.
template <class Routine>
void check(Routine routine, const Case& c) {
    float m[2] = {0.0f, 0.0f};
    routine(&c.f, &c.t, m);
    EXPECT_NEAR(m[0], c.n, 1e-4 * c.n) << c.f << " GHz " << c.t << " K";
    // The imaginary part comes back negative, so the positive k of the table is negated. The
    // tolerance scales with k because ice loss is tiny: for k = 2.182065e-4 it is about 2.2e-8,
    // while a flat 1e-4 would accept an error of almost half the value.
    EXPECT_NEAR(m[1], -c.k, 1e-4 * c.k) << c.f << " GHz " << c.t << " K";
}

TEST(Mwater, MatchesTurnerKneifelCadeddu) {
    for (const Case& c :
         {Case{10, 273.15f, 7.08035, 2.84754}, Case{37, 283.15f, 4.55844, 2.58559},
          Case{89, 293.15f, 3.50045, 1.97680}, Case{183, 253.15f, 2.44154, 0.54794},
          Case{19.35f, 263.15f, 4.60190, 2.60489}, Case{150, 273.15f, 2.70302, 1.05947}}) {
        check(mwater_, c);
    }
}

TEST(Mice, MatchesMaetzler2006) {
    for (const Case& c :
         {Case{10, 263.15f, 1.783097, 2.182065e-4}, Case{37, 253.15f, 1.780544, 6.550082e-4},
          Case{89, 250.0f, 1.779739, 1.498112e-3}, Case{183.31f, 250.0f, 1.779741, 3.100567e-3},
          Case{89, 233.15f, 1.775426, 1.180614e-3}, Case{150, 270.0f, 1.784848, 3.626161e-3}}) {
        check(mice_, c);
    }
}

}  // namespace
