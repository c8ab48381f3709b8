// Internal pieces of absub: the mixing rules of ice-air particles and the Mie series of one
// sphere (absub_ is their only user in the library; the tests call them directly), and the
// Mie coefficients of a bin group as absub_ forms them, with the choices the column driver
// makes for its own arrays; likewise the cross sections of csdrp_ and the database optics of
// cspar_.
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

// Whether mie_series takes the small-particle limit for (m, x) instead of the recurrence.
bool small_sphere_limit(std::complex<float> m, double x);

// One sphere's series as mie_series_lanes takes it (never one in the small-particle limit).
struct SeriesJob {
    std::complex<float> m;
    double x;
    int nterms;
    std::complex<float>* an;  // term n at an[(n - 1) * ld]
    std::complex<float>* bn;
};
constexpr int series_lanes_max = 8;

// How mie_series_lanes runs: one sphere after the other through mie_series, or the spheres
// in lockstep on the lanes of a vector of doubles: four, built for any x86-64 processor
// (portable) or for AVX2, or eight with AVX-512. Every kernel gives the bits of mie_series.
enum class MieKernel { scalar, portable, avx2, avx512 };

// The widest kernel this processor runs (AVX-512, else AVX2, else portable).
MieKernel widest_mie_kernel();

// The number of spheres a kernel runs together.
int mie_kernel_lanes(MieKernel kernel);

// The series of count (1 .. series_lanes_max) spheres, each as mie_series would store it,
// mie_kernel_lanes(kernel) at a time. kernel must be one the processor runs.
void mie_series_lanes(const SeriesJob* jobs, int count, int ld, MieKernel kernel);

}  // namespace fourstream

namespace fourstream::detail {

// How a group's Mie coefficients are formed.
struct MieCall {
    // true: the whole nr x nmax block is zeroed first (absub_). false: the arrays are read
    // afterwards only by csdrp_, which reads terms 1 .. nterm + 1 of the bins with terms;
    // each bin's series is closed with its zero term nterm + 1 and the rest of the block is
    // left as it was.
    bool whole_block = true;
    // true: the plain path (refractive and mixture indices formed for every bin, the series
    // one sphere after the other), which gives the same bits.
    bool plain = false;
};

// absub_ with the choices of `how`; absub_ is this with MieCall{}.
void mie_coefficients(const float* freq, const float* temp, const float* rbin, float* an, float* bn,
                      const int* nr, const int* nmax, int* nterm, const char* mixrule,
                      int len_mixrule, MieCall how);

// csdrp_; plain: the asymmetry factors of every term formed on the spot instead of taken from
// their table (the same bits).
void mie_cross_sections(const float* freq, const int* nr, float* csbin, float* gbin,
                        const float* an, const float* bn, const int* nterm, bool plain);

// cspar_; plain: the database's work array cleared before every bin instead of once.
void database_cross_sections(const float* freq, const float* temp, const int* dbsel,
                             const float* radius, const int* nr, float* csbin, float* gbin,
                             float* rhoeff, const int* dbase, bool plain);

}  // namespace fourstream::detail
