// The shared quadrature block, the bin radius table and the Mie work areas.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "driver/radsub.h"
#include "fourstream/fourstream.h"

namespace {

// Pins down the constant tables and the initial work areas: quadrature weights and cosines by
// exact bits, radius groups by position, end values and order, Mie arrays by size and zero
// content.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(Strm4, HoldsTheExactBitPatterns) {
    EXPECT_EQ(bits(strm4_[0]), 0x3EB21A08u);  // w1
    EXPECT_EQ(bits(strm4_[1]), 0x3F26F2FCu);  // w2
    EXPECT_EQ(bits(strm4_[2]), 0x3F5C736Eu);  // mu1
    EXPECT_EQ(bits(strm4_[3]), 0x3EAE11FFu);  // mu2
}

TEST(Strm4, IsNotTheSevenDigitDecimals) {
    // The rounded decimals would give other floats: the table is not built from them.
    EXPECT_NE(bits(strm4_[0]), bits(0.3478548f));
    EXPECT_NE(bits(strm4_[1]), bits(0.6521451f));
    // mu1 has no such check because 0.8611363f rounds to the very bits expected of it, 0x3F5C736E.
    EXPECT_NE(bits(strm4_[3]), bits(0.3399810f));
}

TEST(Strm4, WeightsAndFluxSumsInSinglePrecision) {
    EXPECT_EQ(strm4_[0] + strm4_[1], 1.0f);
    const float flux = 2.0f * (strm4_[0] * strm4_[2] + strm4_[1] * strm4_[3]);
    EXPECT_EQ(flux, 1.0425348f);
}

TEST(Rz, GroupsHoldTheirRadii) {
    struct Row {
        int first, count;
        float lo, hi;
    };
    const Row rows[] = {{FS_G1_FIRST, FS_G1_COUNT, 5, 100},
                        {FS_G2_FIRST, FS_G2_COUNT, 25, 5000},
                        {FS_G3_FIRST, FS_G3_COUNT, 30, 5000},
                        {FS_G4_FIRST, FS_G4_COUNT, 100, 5000},
                        {FS_G5_FIRST, FS_G5_COUNT, 50, 7000}};
    // Bins count from 1; each group must start where the previous one ended, so gaps and overlaps
    // both fail.
    int next = 1;
    for (const Row& r : rows) {
        EXPECT_EQ(r.first, next);
        next = r.first + r.count;
        EXPECT_EQ(rz_[r.first - 1], r.lo);
        // The last bin is first + count - 1, one less as an index: group 1, bins 1 to 5, ends at
        // rz_[4] = 100.
        EXPECT_EQ(rz_[r.first + r.count - 2], r.hi);
        // Radii rise only within a group: they fall from 100 to 25 between bins 5 and 6.
        for (int k = r.first; k < r.first + r.count - 1; ++k) EXPECT_LT(rz_[k - 1], rz_[k]);
    }
    EXPECT_EQ(next, FS_NBIN + 1);
    EXPECT_EQ(rz_[FS_G2_FIRST - 1 + 8], 500.0f);  // bin 14
    EXPECT_EQ(rz_[FS_G4_FIRST - 1 + 3], 250.0f);  // bin 44
}

TEST(MieWorkAreas, AreZeroAtStartAndSizedForAllBins) {
    EXPECT_EQ(sizeof(fourstream::an), sizeof(float) * 2 * 80 * 175);
    EXPECT_EQ(sizeof(fourstream::bn), sizeof(float) * 2 * 80 * 175);
    // These are globals, so this holds only while nothing in the process has written to them.
    for (int k = 0; k < FS_NBIN * FS_NMIE; ++k) {
        ASSERT_EQ(fourstream::an[k], std::complex<float>(0.0f, 0.0f));
        ASSERT_EQ(fourstream::bn[k], std::complex<float>(0.0f, 0.0f));
    }
}

}  // namespace
