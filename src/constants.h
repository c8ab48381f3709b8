// Constants shared by the library's routines, each the exact float the routines compute with
// (bit patterns given), and the decoding of a size bin's code. Private to the library.
//
// The two 4 pi / 3 differ in their last bit; each keeps the value its routine has always
// used, so that their results keep their bits.
#pragma once

#include <cmath>

namespace fourstream {

// pi as the routines use it: one ulp below the float nearest pi (bits 40490FDA).
constexpr float pi = 3.1415925f;
// Twice that pi (bits 40C90FDA): the wavenumber 2 pi / lambda of the Mie size parameter.
constexpr float two_pi = 6.283185f;
// The float nearest pi (bits 40490FDB), widened to double by the Gauss-Legendre nodes.
constexpr float float_pi = 3.14159265f;

// 4 pi / 3 of the water sums (liquid and frozen water contents, rain rate): bits 40860A91.
constexpr float water_sum_four_thirds_pi = 4.18879f;
// 4 pi / 3 of the liquid-cloud size distribution's volume: bits 40860A92.
constexpr float cloud_liquid_four_thirds_pi = 4.1887903f;

// K: the brightness temperature of cold space, entering the column at the top.
constexpr float cold_space = 3.0f;

// g/cm3: the density of solid ice, the most a frozen bin can hold (bits 3F6A7EFA).
constexpr float ice_density = 0.916f;

// K: the coldest temperature the scattering database is asked about; a colder layer is
// asked at this temperature (a NaN passes unchanged).
constexpr float database_floor_temp = 233.15f;
inline float database_temperature(float temp) {
    return temp < database_floor_temp ? database_floor_temp : temp;
}

// A size bin's code: r > 0 (micrometres) for a liquid sphere; -(r + rho) for a frozen
// particle of radius r (whole micrometres) and bulk density rho (g/cm3, below 1), so that r is
// the integer part of |code| and rho its fraction. A code whose magnitude is below 1 (or not
// a number) has radius 0 or NaN: an empty bin.
struct BinCode {
    float radius;   // um: the integer part of |code|
    float density;  // g/cm3: the fraction of |code| (of a frozen code), exact
};

inline bool is_liquid_code(float code) { return code > 0.0f; }

inline BinCode decode_bin(float code) {
    const float magnitude = std::fabs(code);
    const float radius = std::trunc(magnitude);
    return BinCode{radius, magnitude - radius};
}

}  // namespace fourstream
