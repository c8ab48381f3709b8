// Refractive index of liquid water (reference companion routine mwater).
//
// Model: D. D. Turner, S. Kneifel and M. P. Cadeddu, "An improved liquid water absorption
// model at microwave frequencies for supercooled liquid water clouds", J. Atmos. Oceanic
// Technol. 33, 33-44 (2016): a double-Debye permittivity fitted to laboratory data and to
// radiometer observations of supercooled clouds, with the static permittivity of Hamelin
// et al. (1998).
// Units: freq in GHz, temp in K; m[0] = n, m[1] = -k, the refractive index n - i k (k >= 0)
// of fresh water, the square root of the permittivity e' - i e''.
// Range: 0.5-500 GHz, -40 to +50 C (supercooled water included).
// Computed in double precision, rounded once.
#include <cmath>
#include <complex>

#include "fourstream/companions.h"

namespace {

struct Relaxation {
    double a;  // strength at 0 C
    double b;  // its temperature coefficient, 1/C
    double c;  // relaxation time scale, s
    double d;  // its temperature parameter, C
};

constexpr Relaxation relaxations[2] = {{81.11, 4.434e-3, 1.302e-13, 662.7},
                                       {2.025, 1.073e-2, 1.012e-14, 608.9}};
constexpr double tc = 134.2;  // C
constexpr double two_pi = 6.283185307179586;

}  // namespace

extern "C" void mwater_(const float* freq, const float* temp, float* m) {
    const double t = static_cast<double>(*temp) - 273.15;  // C
    const double omega = two_pi * static_cast<double>(*freq) * 1e9;
    const double static_eps =
        87.9144 - 0.404399 * t + 9.58726e-4 * (t * t) - 1.32802e-6 * (t * t * t);
    double real = static_eps;
    double imag = 0.0;
    for (const Relaxation& r : relaxations) {
        const double delta = r.a * std::exp(-r.b * t);
        const double wt = omega * (r.c * std::exp(r.d / (t + tc)));
        const double denom = 1.0 + wt * wt;
        real -= delta * (wt * wt) / denom;
        imag += delta * wt / denom;
    }
    const std::complex<double> index = std::sqrt(std::complex<double>(real, -imag));
    m[0] = static_cast<float>(index.real());
    m[1] = static_cast<float>(index.imag());
}
