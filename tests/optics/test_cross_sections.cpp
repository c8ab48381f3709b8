// csdrp and bcsdrp: cross sections, asymmetry and backscattering from the coefficients.
#include <gtest/gtest.h>

#include <complex>
#include <limits>
#include <vector>

#include "optics_support.h"
#include "support/fakes.h"

namespace {

using optics_test::Cf;
using optics_test::MieGroup;

class CrossSections : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        fakes::settings().m_water = Cf(3.6f, -1.9f);
    }
};

// A group of nr bins whose coefficients the test sets by hand.
MieGroup by_hand(int nr, std::vector<int> nterm) {
    MieGroup g;
    g.nr = nr;
    g.an.assign(nr * FS_NMIE, Cf(0.0f, 0.0f));
    g.bn.assign(nr * FS_NMIE, Cf(0.0f, 0.0f));
    g.nterm = std::move(nterm);
    return g;
}

TEST_F(CrossSections, BinsWithoutTermsOrWithZeroCoefficientsGiveZero) {
    // Bin 1 has no terms but non-zero coefficients, which must not be read; bin 2 has terms
    // whose coefficients are all zero: no scattering, and no division for the asymmetry.
    MieGroup g = by_hand(2, {0, 4});
    g.an[0] = Cf(0.5f, 0.5f);
    g.bn[0] = Cf(0.5f, -0.5f);
    const auto o = optics_test::cross_sections(g, 89.0f);
    EXPECT_EQ(o.csbin, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(o.gbin, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(o.bsbin, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(CrossSections, VanishingScatteringGivesZeroAsymmetry) {
    // A scattering cross section of 1e-32 m2 or less, or NaN, has asymmetry 0.
    MieGroup g = by_hand(3, {2, 2, 2});
    // Bin 1: |a_1| = 1e-15 at 30 GHz: C_sca = 3e-30 x 1e-4 x 0.5 / pi, about 5e-35 m2.
    g.an[0] = Cf(1e-15f, 0.0f);
    g.an[3] = Cf(1e-15f, 0.0f);  // a_2, so that the asymmetry sum would not vanish
    // Bin 2: a not-a-number coefficient.
    g.an[1] = Cf(std::numeric_limits<float>::quiet_NaN(), 0.0f);
    // Bin 3: large enough to have an asymmetry.
    g.an[2] = Cf(1e-12f, 0.0f);
    g.an[5] = Cf(1e-12f, 0.0f);
    const auto o = optics_test::cross_sections(g, 30.0f);
    EXPECT_GT(o.csbin[1], 0.0f);
    EXPECT_LE(o.csbin[1], 1e-32f);
    EXPECT_EQ(o.gbin[0], 0.0f);
    EXPECT_EQ(o.gbin[1], 0.0f);
    EXPECT_GT(o.csbin[5], 1e-32f);
    EXPECT_GT(o.gbin[2], 0.0f);
}

TEST_F(CrossSections, ScaleWithTheSquareOfTheWavelength) {
    const MieGroup g = optics_test::run_absub({50.0f, 500.0f, 3000.0f}, 89.0f);
    const auto o1 = optics_test::cross_sections(g, 40.0f);
    const auto o2 = optics_test::cross_sections(g, 80.0f);
    for (std::size_t k = 0; k < o1.csbin.size(); ++k) EXPECT_EQ(o2.csbin[k] * 4.0f, o1.csbin[k]);
    for (std::size_t k = 0; k < o1.bsbin.size(); ++k) EXPECT_EQ(o2.bsbin[k] * 4.0f, o1.bsbin[k]);
    EXPECT_EQ(o2.gbin, o1.gbin);
}

TEST_F(CrossSections, ReadTheGroupWithItsLeadingDimension) {
    // The 15 rain bins together give, bin by bin, what each bin gives alone.
    const float freq = 89.0f;
    const std::vector<float> codes(rz_ + FS_G3_FIRST - 1, rz_ + FS_G3_FIRST - 1 + FS_G3_COUNT);
    const MieGroup g = optics_test::run_absub(codes, freq);
    const auto all = optics_test::cross_sections(g, freq);
    for (int i = 1; i <= g.nr; ++i) {
        MieGroup one = by_hand(1, {g.nterm[i - 1]});
        for (int n = 1; n <= FS_NMIE; ++n) {
            one.an[n - 1] = g.a(i, n);
            one.bn[n - 1] = g.b(i, n);
        }
        const auto o = optics_test::cross_sections(one, freq);
        EXPECT_EQ(all.csbin[2 * (i - 1)], o.csbin[0]) << i;
        EXPECT_EQ(all.csbin[2 * (i - 1) + 1], o.csbin[1]) << i;
        EXPECT_EQ(all.gbin[i - 1], o.gbin[0]) << i;
        EXPECT_EQ(all.bsbin[i - 1], o.bsbin[0]) << i;
        EXPECT_GT(o.csbin[0], 0.0f) << i;
        EXPECT_GT(o.csbin[1], 0.0f) << i;
    }
    // Larger drops have larger cross sections.
    for (int i = 2; i <= g.nr; ++i) EXPECT_GT(all.csbin[2 * i - 1], all.csbin[2 * i - 3]) << i;
}

TEST_F(CrossSections, NoBinsWritesNothing) {
    const float freq = 89.0f;
    const int nr = 0, nterm = 3;
    const Cf an[3] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    float csbin[2] = {-1.0f, -1.0f}, gbin = -1.0f, bsbin = -1.0f;
    csdrp_(&freq, &nr, csbin, &gbin, reinterpret_cast<const float*>(an),
           reinterpret_cast<const float*>(an), &nterm);
    bcsdrp_(&freq, &nr, &bsbin, reinterpret_cast<const float*>(an),
            reinterpret_cast<const float*>(an), &nterm);
    EXPECT_EQ(csbin[0], -1.0f);
    EXPECT_EQ(csbin[1], -1.0f);
    EXPECT_EQ(gbin, -1.0f);
    EXPECT_EQ(bsbin, -1.0f);
}

}  // namespace
