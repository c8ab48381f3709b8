// Internal pieces of absub: the mixing rules of ice-air particles and the Mie series of one
// sphere. absub_ is their only user in the library; the tests call them directly.
#pragma once

#include <complex>

namespace fourstream {

// Mixing-rule families of ice-air particles, selected by a two-letter code.
enum class MixRule {
    maxwell_garnett,  // "MG", "mg" and every unrecognised code
    equal_mass,       // "EV", "ev": a smaller sphere of solid ice
    lorentz_lorenz,   // "LL", "ll", "DB", "db"
    bruggeman         // "EM", "em", "BR", "br"
};

// The family of a code of len characters: compared case-sensitively with the twelve
// two-letter codes, trailing blanks ignored.
MixRule mix_rule(const char* code, int len);

// Permittivity of an ice-air mixture of density rho (g/cm3) whose ice has permittivity e,
// for the Maxwell Garnett, Lorentz-Lorenz and Bruggeman families.
std::complex<float> mixture_permittivity(MixRule rule, std::complex<float> e, float rho);

// Size parameter of a sphere of radius r (micrometres) at wavelength lambda (cm).
double size_parameter(float r, float lambda);

// Number of Mie terms for size parameter x, at most nmax - 1 (and never below 0).
int mie_terms(double x, int nmax);

// Mie coefficients a_n, b_n (n = 1..nterms) of a sphere of index m and size parameter x,
// stored at an[(n - 1) * ld], bn[(n - 1) * ld].
void mie_series(std::complex<float> m, double x, int nterms, std::complex<float>* an,
                std::complex<float>* bn, int ld);

}  // namespace fourstream
