// The library's shared constants and the decoding of a size bin's code.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "constants.h"
#include "driver/radsub.h"
#include "fourstream/fourstream.h"

namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(Constants, HoldTheExactFloatsTheRoutinesUse) {
    struct Row {
        const char* name;
        float value;
        std::uint32_t pattern;
    };
    const Row rows[] = {
        {"pi", fourstream::pi, 0x40490FDAu},
        {"two_pi", fourstream::two_pi, 0x40C90FDAu},
        {"float_pi", fourstream::float_pi, 0x40490FDBu},
        {"water_sum_four_thirds_pi", fourstream::water_sum_four_thirds_pi, 0x40860A91u},
        {"cloud_liquid_four_thirds_pi", fourstream::cloud_liquid_four_thirds_pi, 0x40860A92u},
        {"cold_space", fourstream::cold_space, 0x40400000u},
        {"ice_density", fourstream::ice_density, 0x3F6A7EFAu},
    };
    for (const Row& r : rows) EXPECT_EQ(bits(r.value), r.pattern) << r.name;
}

TEST(Constants, RelationsBetweenThem) {
    // Twice pi exactly; the float nearest pi one ulp above the routines' pi; the two 4 pi / 3
    // one ulp apart.
    EXPECT_EQ(fourstream::two_pi, 2.0f * fourstream::pi);
    EXPECT_EQ(std::nextafter(fourstream::pi, 4.0f), fourstream::float_pi);
    EXPECT_EQ(std::nextafter(fourstream::water_sum_four_thirds_pi, 5.0f),
              fourstream::cloud_liquid_four_thirds_pi);
}

TEST(BinCode, LiquidCodeIsTheRadius) {
    for (int k = FS_G1_FIRST; k < FS_G1_FIRST + FS_G1_COUNT; ++k) {
        const float code = rz_[k - 1];
        EXPECT_TRUE(fourstream::is_liquid_code(code)) << code;
        const fourstream::BinCode bin = fourstream::decode_bin(code);
        EXPECT_EQ(bin.radius, code);
        EXPECT_EQ(bin.density, 0.0f);
    }
}

TEST(BinCode, FrozenCodeGivesRadiusAndDensity) {
    // -(r + rho) for every frozen Mie radius and densities up to solid ice: the integer part
    // is the radius exactly, the fraction the density to the float spacing of the code.
    const float densities[] = {0.05f, 0.1f, 0.4f, 0.5f, 0.9f, fourstream::ice_density};
    for (int k = FS_G5_FIRST; k < FS_G5_FIRST + FS_G5_COUNT; ++k) {
        const float r = rz_[k - 1];
        for (float rho : densities) {
            const float code = -(r + rho);
            EXPECT_FALSE(fourstream::is_liquid_code(code)) << code;
            const fourstream::BinCode bin = fourstream::decode_bin(code);
            EXPECT_EQ(bin.radius, r) << code;
            EXPECT_EQ(bin.density, -code - r) << code;  // the exact fraction of the stored float
            EXPECT_NEAR(bin.density, rho, std::ldexp(1.0f, -10)) << code;
        }
    }
}

TEST(BinCode, EmptyAndInvalidCodesHaveNoRadius) {
    // A code below 1 in magnitude, zero or not a number: no particle.
    for (float code : {0.0f, -0.0f, 0.5f, -0.916f, std::numeric_limits<float>::quiet_NaN()}) {
        const fourstream::BinCode bin = fourstream::decode_bin(code);
        EXPECT_FALSE(bin.radius > 0.0f) << code;
    }
    EXPECT_FALSE(fourstream::is_liquid_code(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(fourstream::is_liquid_code(0.0f));
}

}  // namespace
