// Layer coefficients, Henyey-Greenstein moments and the water and rain diagnostics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fourstream/fourstream.h"
#include "support/fakes.h"

namespace {

// ---- kcoef ------------------------------------------------------------------------------

struct Bins {
    std::array<float, FS_NBIN> nbin{};
    std::array<float, 2 * FS_NBIN> csbin{};
    std::array<float, FS_NBIN> gbin{};

    // Cross sections are interleaved: bin k keeps absorption at 2(k - 1) and scattering right
    // after it, so bin 80 fills places 158 and 159.
    void set(int k, float n, float cabs, float csca, float g) {  // bin k, 1-based
        nbin[k - 1] = n;
        csbin[2 * (k - 1)] = cabs;
        csbin[2 * (k - 1) + 1] = csca;
        gbin[k - 1] = g;
    }
    // The outputs start at -1, so a result the routine failed to write cannot pass for a computed
    // zero. The asymmetry lands in out[3], directly behind the three layer coefficients.
    std::array<float, 4> sum(int count, float kgas) const {  // klay(1..3), glay
        std::array<float, 4> out{-1, -1, -1, -1};
        kcoef_(&count, nbin.data(), csbin.data(), gbin.data(), &kgas, out.data(), &out[3]);
        return out;
    }
};

TEST(Kcoef, EmptyBinsGiveTheGasAlone) {
    Bins b;
    b.set(7, 0.0f, 3.0f, 4.0f, 0.9f);  // cross sections without particles count for nothing
    // A count of 0 must give the same answer as 80 bins without particles: the gas enters
    // absorption and the total, and the asymmetry is 0 instead of 0 / 0.
    for (int count : {80, 0}) {
        const auto k = b.sum(count, 2.5e-4f);
        EXPECT_EQ(k[0], 2.5e-4f) << count;
        EXPECT_EQ(k[1], 0.0f) << count;
        EXPECT_EQ(k[2], 2.5e-4f) << count;
        EXPECT_EQ(k[3], 0.0f) << count;
    }
}

TEST(Kcoef, SumsAbsorptionScatteringAndWeightedAsymmetry) {
    Bins b;
    b.set(1, 2.0f, 1.0f, 2.0f, 0.5f);
    b.set(80, 3.0f, 0.5f, 4.0f, 0.25f);
    const auto k = b.sum(80, 0.25f);
    EXPECT_EQ(k[0], 3.75f);  // 2 + 1.5 + kgas
    EXPECT_EQ(k[1], 16.0f);  // 4 + 12
    EXPECT_EQ(k[2], 19.75f);
    EXPECT_EQ(k[3], 5.0f / 16.0f);  // (1 x 2 + 0.75 x 4) / 16
    // Only the first count bins are read.
    const auto one = b.sum(1, 0.25f);
    EXPECT_EQ(one[1], 4.0f);
    EXPECT_EQ(one[3], 0.5f);
}

TEST(Kcoef, AsymmetryProductIsDensityTimesFactorFirst) {
    // (v g) c and v (g c) differ in the last bit for these values.
    const float v = 0.01f, g = 11 * 0.01f, c = 0.37f;
    // Volatile stores each product as a rounded float, so the assertion below really proves that
    // these inputs tell the two orders apart.
    volatile float vg = v * g, gc = g * c;
    ASSERT_NE(vg * c, v * gc);
    Bins b;
    b.set(3, v, 0.0f, c, g);
    const auto k = b.sum(80, 0.0f);
    EXPECT_EQ(k[3], (vg * c) / (v * c));
}

TEST(Kcoef, NoPositiveScatteringGivesZeroAsymmetry) {
    Bins b;
    // Scattering is -1 x 2 = -2 and absorption -1 x 1 + 1 = 0. Dividing the weighted sum -1 by -2
    // would give a plausible 0.5, so the expected 0 shows that the quotient is not taken.
    b.set(2, -1.0f, 1.0f, 2.0f, 0.5f);  // a negative density drives scattering below zero
    const auto k = b.sum(80, 1.0f);
    EXPECT_EQ(k[1], -2.0f);
    EXPECT_EQ(k[3], 0.0f);
    EXPECT_EQ(k[2], k[0] + k[1]);
}

// ---- hgpf -------------------------------------------------------------------------------

std::array<float, 5> moments(float g) {
    std::array<float, 5> chi;
    // Order 4 fills five places, 0 to 4; the -7 would expose one left unwritten.
    chi.fill(-7.0f);
    const int nmom = 4;
    hgpf_(&nmom, &g, chi.data());
    return chi;
}

TEST(Hgpf, WorkedValues) {
    struct Case {
        float g;
        std::array<float, 5> chi;
    };
    // Moment l is (2l + 1) g^l: for g = 0.5 that is 3 x 0.5 = 1.5, 5 x 0.25 = 1.25, 7 x 0.125 =
    // 0.875 and 9 x 0.0625 = 0.5625. All are exact in binary, so equality can be demanded.
    const Case cases[] = {
        {0.5f, {1.0f, 1.5f, 1.25f, 0.875f, 0.5625f}},
        {-0.5f, {1.0f, -1.5f, 1.25f, -0.875f, 0.5625f}},  // alternating; g^4 stays positive
        {0.0f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {-0.0f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) EXPECT_EQ(moments(c.g), c.chi) << c.g;
    // Equality treats -0 and +0 as the same, so the sign of the first moment needs its own check.
    EXPECT_FALSE(std::signbit(moments(-0.0f)[1]));
}

TEST(Hgpf, FourthPowerIsTheSquareOfTheSquare) {
    const float g = 0.009f;
    volatile float g2 = g * g, g3 = g * g2;
    ASSERT_NE(g2 * g2, g * g3);  // the two ways differ for this g
    const auto chi = moments(g);
    EXPECT_EQ(chi[4], 9.0f * (g2 * g2));
    EXPECT_EQ(chi[3], 7.0f * g3);
    EXPECT_EQ(chi[2], 5.0f * g2);
}

TEST(Hgpf, WritesOnlyUpToTheRequestedOrder) {
    std::array<float, 5> chi;
    chi.fill(-7.0f);
    const int nmom = 2;
    const float g = 0.5f;
    hgpf_(&nmom, &g, chi.data());
    EXPECT_EQ(chi, (std::array<float, 5>{1.0f, 1.5f, 1.25f, -7.0f, -7.0f}));
}

// ---- totw and rr_cal --------------------------------------------------------------------

struct Layer {
    std::array<float, FS_NBIN> rbin{};
    std::array<float, FS_NBIN> nbin{};
    void set(int k, float r, float n) {
        rbin[k - 1] = r;
        nbin[k - 1] = n;
    }
    std::array<float, 2> water() const {
        std::array<float, 2> w{-1, -1};
        totw_(rbin.data(), nbin.data(), &w[0], &w[1]);
        return w;
    }
};

// Exact comparisons below depend on this being the same float the routines multiply by.
constexpr float four_thirds_pi = 4.18879f;

TEST(Totw, EmptyLayerHasNoWater) { EXPECT_EQ(Layer{}.water(), (std::array<float, 2>{0.0f, 0.0f})); }

TEST(Totw, FrozenCodeCountsTheSameWithEitherSign) {
    // A frozen code of 100.5 splits into radius 100 and density 0.5. The brackets fix the order of
    // the multiplications, because the result is compared bit for bit.
    const float expected =
        ((((1e-4f * 100.0f) * (1e-4f * 100.0f)) * (1e-4f * 100.0f)) * four_thirds_pi) * 0.5f;
    EXPECT_NEAR(expected, 4.18879e-6f * 0.5f, 1e-12f);
    // These are the edges of the frozen ranges 6 to 25 and 41 to 80, with the join at 60 and 61.
    // The bin number decides the phase here, not the sign of the code.
    for (int k : {6, 25, 41, 60, 61, 80}) {
        for (float r : {-100.5f, 100.5f}) {
            Layer l;
            l.set(k, r, 1.0f);
            const auto w = l.water();
            EXPECT_EQ(w[1], expected) << k << " " << r;
            EXPECT_EQ(w[0], 0.0f) << k << " " << r;  // never liquid, whatever the sign
        }
    }
}

TEST(Totw, LiquidUsesTheUnroundedCode) {
    for (int k : {1, 5, 26, 40}) {
        Layer l;
        l.set(k, 10.5f, 2.0f);
        // The whole 10.5 is the radius; cutting it to 10 as for a frozen code would lose about 14
        // percent of the volume.
        const float a = 1e-4f * 10.5f;
        const auto w = l.water();
        EXPECT_EQ(w[0], ((a * a) * a) * four_thirds_pi * 2.0f) << k;
        EXPECT_EQ(w[1], 0.0f) << k;
    }
}

TEST(Totw, NegativeDensities) {
    Layer l;
    l.set(3, 100.0f, 1.0f);
    // Liquid bins are summed whatever the sign of their density, leaving 1 - 0.25 = 0.75 of one
    // drop's mass, while frozen bins need a density above zero.
    l.set(30, 100.0f, -0.25f);  // lowers the liquid sum
    l.set(10, -100.5f, -5.0f);  // skipped
    l.set(70, -200.9f, 0.0f);   // skipped
    const float a = 1e-4f * 100.0f;
    const float one = ((a * a) * a) * four_thirds_pi;
    const auto w = l.water();
    EXPECT_EQ(w[0], one * 1.0f + one * -0.25f);
    EXPECT_EQ(w[1], 0.0f);
}

class RrCal : public ::testing::Test {
  protected:
    // The tests count entries in a shared call record, so each has to start with it empty.
    void SetUp() override { fakes::reset(); }
    void TearDown() override { fakes::reset(); }
};

TEST_F(RrCal, EmptyRainStillAsksEveryRainBin) {
    Layer l;
    for (int k = 1; k <= 80; ++k)
        if (k < 26 || k > 40) l.set(k, 500.0f, 1e6f);  // outside the rain bins: ignored
    const float vfac = 0.75f;
    EXPECT_EQ(rr_cal_(l.rbin.data(), l.nbin.data(), &vfac), 0.0f);
    const auto calls = fakes::of("vr");
    ASSERT_EQ(calls.size(), 15u);
    // The fall speed calls are the only recorded ones, one for each of bins 26 to 40 even when the
    // bin is empty.
    ASSERT_EQ(fakes::count("vr"), static_cast<int>(fakes::calls().size()));
    for (int j = 0; j < 15; ++j) {
        EXPECT_EQ(calls[j].values[0], 0.0);
        EXPECT_EQ(calls[j].values[1], 0.75);
    }
}

TEST_F(RrCal, SumsMassFluxOverTheRainBins) {
    Layer l;
    for (int k = 26; k <= 40; ++k) l.set(k, 100.0f * (k - 25), 10.0f);
    // A speed linear in radius and factor gives every bin a different weight: 100 x 0.01 x 2 = 2
    // in bin 26, 30 in bin 40.
    fakes::settings().vr = [](float r, float vfac) { return r * 0.01f * vfac; };
    const float vfac = 2.0f;
    const float rate = rr_cal_(l.rbin.data(), l.nbin.data(), &vfac);
    float sum = 0.0f;
    for (int k = 26; k <= 40; ++k) {
        const float b = 1e-6f * l.rbin[k - 1];
        // Each term is added in bin order and the scale applied once at the end; another order
        // could round differently and break the exact comparison.
        sum = (l.rbin[k - 1] * 0.01f * 2.0f) * (((b * b) * b) * four_thirds_pi * 10.0f) + sum;
    }
    EXPECT_EQ(rate, sum * 3600000.0f);
    const auto calls = fakes::of("vr");
    ASSERT_EQ(calls.size(), 15u);
    for (int j = 0; j < 15; ++j) EXPECT_EQ(calls[j].values[0], 100.0 * (j + 1));  // in bin order
}

}  // namespace
