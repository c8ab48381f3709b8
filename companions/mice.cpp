// Refractive index of solid ice (reference companion routine mice).
//
// Model: C. Maetzler, section 5.3 of "Thermal Microwave Radiation - Applications for Remote
// Sensing" (C. Maetzler ed., IET 2006): Hufford's (1991) model with Maetzler's correction of
// the infrared-wing term (Mishima et al. 1983), pure ice Ih of density 0.916-0.917 g/cm3.
// Units: freq in GHz, temp in K; m[0] = n, m[1] = -k, the refractive index n - i k (k >= 0),
// the square root of the permittivity e' - i e''.
// Range: stated as 0.01-3000 GHz and 20-273.15 K; the temperature slope of the real part is
// a fit above about 240 K, so 1-300 GHz and 200-273 K is the safe range in practice.
// Below 0.01 GHz, the model's lower limit, the index of 0.01 GHz is returned: the
// absorption term alpha / f is the high-frequency side of ice's Debye relaxation (near
// 10 kHz) and diverges as f -> 0 (an index of 2.7e20 at 1e-45 GHz, whose square overflows the
// mixing rules' single precision), while the relaxation itself is not modelled.
// Computed in double precision, rounded once.
#include <cmath>
#include <complex>

#include "fourstream/companions.h"

extern "C" void mice_(const float* freq, const float* temp, float* m) {
    constexpr double lowest = 0.01;  // GHz
    const double f = *freq < lowest ? lowest : *freq;
    const double t = *temp;
    const double real = 3.1884 + 9.1e-4 * (t - 273.0);
    const double theta = 300.0 / t - 1.0;
    const double alpha = (0.00504 + 0.0062 * theta) * std::exp(-22.1 * theta);  // GHz
    constexpr double b1 = 0.0207;                                               // K/GHz
    constexpr double b = 335.0;                                                 // K
    constexpr double b2 = 1.16e-11;                                             // 1/GHz^3
    const double eb = std::exp(b / t);
    const double beta = (b1 / t) * eb / ((eb - 1.0) * (eb - 1.0)) + b2 * (f * f);
    const double dbeta = std::exp(-9.963 + 0.0372 * (t - 273.0));
    const double imag = alpha / f + (beta + dbeta) * f;
    const std::complex<double> index = std::sqrt(std::complex<double>(real, -imag));
    m[0] = static_cast<float>(index.real());
    m[1] = static_cast<float>(index.imag());
}
