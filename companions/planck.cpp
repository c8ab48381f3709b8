// Black-body radiance and its inverse (reference companion routines bwt, tbb).
//
// Planck's law with the SI 2019 constants, expressed as the Rayleigh-Jeans equivalent
// temperature of the radiance: B * c^2 / (2 k f^2) = x / (exp(x / T) - 1), x = h f / k.
// Unit: K. The magnitudes stay near the temperatures, so the solvers' single-precision
// arithmetic keeps its full relative accuracy. Computed in double with expm1/log1p, so that
// tbb(f, bwt(f, T)) = T to float rounding (1-1000 GHz, 2.7-400 K). f in GHz.
#include <cmath>

#include "fourstream/companions.h"

namespace {
constexpr double h_over_k = 0.047992430733662;  // h / k in K per GHz (h, k exact since 2019)
}

extern "C" float bwt_(const float* freq, const float* temp) {
    const double x = h_over_k * static_cast<double>(*freq);
    return static_cast<float>(x / std::expm1(x / static_cast<double>(*temp)));
}

extern "C" float tbb_(const float* freq, const float* radiance) {
    const double x = h_over_k * static_cast<double>(*freq);
    return static_cast<float>(x / std::log1p(x / static_cast<double>(*radiance)));
}
