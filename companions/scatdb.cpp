// Snowflake scattering database (reference companion routine scatdb).
//
// Model (dbsel = 1): aggregate snowflakes in the self-similar Rayleigh-Gans approximation,
// R. J. Hogan and C. D. Westbrook, J. Atmos. Sci. 71, 3292-3301 (2014), with the phase
// function and total scattering of R. J. Hogan, R. Honeyager, J. Tyynela and S. Kneifel,
// QJRMS 143, 834-844 (2017):
//   - structure parameters kappa = 0.19, beta = 0.23, gamma = 5/3, zeta1 = 1 (aggregates of
//     bullet rosettes);
//   - mass m = 0.0121 D^1.9 kg (D the maximum dimension in m), at most that of a solid-ice
//     sphere of diameter D (reached below about 66 um); ice density 916 kg/m3;
//   - horizontally aligned spheroids of aspect ratio 0.6 seen at vertical incidence: the
//     dimension along the propagation is 0.6 D;
//   - ice permittivity of the reference mice (Maetzler 2006) at the given temperature.
// Units: freq in GHz, temp in K, d = D in um. Outputs: cabs, csca and q7 (backscattering)
// in m2, g the asymmetry parameter, s the radius of the solid-ice sphere of equal mass in um,
// q11 the particle mass in kg; w50 is not used. dbase is reserved (0).
// Range: the approximation neglects multiple scattering inside the particle, so it suits
// low-density aggregates (poor for graupel and small dense crystals); any frequency and size,
// with the accuracy of the approximation.
//
// The angular integrals depend only on the frequency and D: they are computed once per
// (freq, d, dbsel) of the calling thread and stored (4096 places; a full table overwrites),
// and the temperature enters each call through the ice permittivity alone, so stored and
// recomputed results are identical. An unknown dbsel is reported through the library's
// error handler (fourstream_error): by default a message and the end of the program.
#include "scatdb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double light = 299792458.0;  // m/s
constexpr double ice = 916.0;          // kg/m3
constexpr double kappa = 0.19, beta = 0.23, gamma_exponent = 5.0 / 3.0;
constexpr double mass_a = 0.0121, mass_b = 1.9;  // kg, D in m
constexpr double aspect = 0.6;
constexpr int aggregates = 1;

// Gauss-Legendre rule of order points on [0, 1], by Newton's method on P_points.
constexpr int points = 16;
struct Rule {
    double x[points], w[points];
};
Rule gauss_rule() {
    Rule r{};
    for (int i = 0; i < points; ++i) {
        double z = std::cos(pi * (i + 0.75) / (points + 0.5));
        double dp = 1.0;
        for (int iter = 0; iter < 100; ++iter) {
            double p0 = 1.0, p1 = z;
            for (int n = 2; n <= points; ++n) {
                const double p2 = ((2.0 * n - 1.0) * z * p1 - (n - 1.0) * p0) / n;
                p0 = p1;
                p1 = p2;
            }
            dp = points * (z * p1 - p0) / (z * z - 1.0);
            const double step = p1 / dp;
            z -= step;
            if (std::abs(step) < 1e-16) break;
        }
        r.x[i] = 0.5 * (1.0 - z);
        r.w[i] = 1.0 / ((1.0 - z * z) * dp * dp);  // 2 / ((1 - z^2) P'^2), halved for [0, 1]
    }
    return r;
}
const Rule& rule() {
    static const Rule r = gauss_rule();
    return r;
}

// (2j)^-gamma for j = 1 .. terms_stored.
constexpr int terms_stored = 1024;
struct Weights {
    double v[terms_stored + 1];
};
const Weights& term_weights() {
    static const Weights w = [] {
        Weights t{};
        for (int j = 1; j <= terms_stored; ++j) t.v[j] = std::pow(2.0 * j, -gamma_exponent);
        return t;
    }();
    return w;
}

// sin(t) / t written as a / t, with its limit 1 for t -> 0.
double sinc(double a, double t) { return std::abs(t) > 1e-8 ? a / t : 1.0; }

// Mean-shape term M(x) and fluctuation term Q(x) of the SSRGA, x >= 0, with their removable
// singularities at x = pi/2, 3pi/2 and x = j pi written as sinc functions.
double structure(double x) {
    const double c = std::cos(x);
    const double sinc1 = sinc(-c, x - 0.5 * pi);  // sin(x - pi/2) / (x - pi/2)
    const double sinc3 = sinc(c, x - 1.5 * pi);   // sin(x - 3pi/2) / (x - 3pi/2)
    const double mean = (1.0 + kappa / 3.0) * pi * sinc1 / (2.0 * x + pi) +
                        kappa * 3.0 * pi * sinc3 / (2.0 * x + 3.0 * pi);
    const double s = std::sin(x);
    const double s2 = s * s;
    const int jmax = static_cast<int>(5.0 * x / pi + 1.0);
    const Weights& w = term_weights();
    double fluct = 0.0;
    for (int j = 1; j <= jmax; ++j) {
        const double plus = 2.0 * x + 2.0 * pi * j;
        const double t = x - pi * j;
        const double minus = std::abs(t) > 1e-8 ? s2 / (4.0 * t * t) : 0.25;
        const double wj = j <= terms_stored ? w.v[j] : std::pow(2.0 * j, -gamma_exponent);
        fluct += wj * (s2 / (plus * plus) + minus);
    }
    return mean * mean + beta * fluct;
}

// Everything of one particle that does not depend on temperature: the integrals, and the
// factors and results of scatdb_ that they alone decide, formed as scatdb_ would form them.
struct Particle {
    double k;           // wavenumber, 1/m
    double volume;      // ice volume, m3
    double mass;        // kg
    double radius;      // equal-mass solid-ice sphere, um
    double total;       // integral of p(theta) sin(theta) over theta
    double first;       // integral of p(theta) cos(theta) sin(theta)
    double back;        // p(pi)
    double absorption;  // 3 k V: times Im K, the absorption cross section
    double rayleigh;    // (9 pi / 16) k^4: times |K|^2 V^2, the prefactor of the scattering
    double volume2;     // V^2
    float g, s, q11;    // asymmetry, equal-mass radius and mass as scatdb_ returns them
};

Particle particle(float freq, float d) {
    Particle p{};
    const double dm = 1e-6 * static_cast<double>(d);
    p.k = 2.0 * pi * static_cast<double>(freq) * 1e9 / light;
    p.mass = std::min(mass_a * std::pow(dm, mass_b), ice * pi * (dm * dm * dm) / 6.0);
    p.volume = p.mass / ice;
    p.radius = 1e6 * std::cbrt(3.0 * p.volume / (4.0 * pi));
    const double x = p.k * aspect * dm;
    p.back = structure(x);
    // Over u = sin(theta / 2) in [0, 1]: cos(theta) = 1 - 2u^2, sin(theta) dtheta = 4u du,
    // and the size parameter at theta is x u. Panels short enough for the oscillation in x u.
    const Rule& r = rule();
    const int panels = 1 + static_cast<int>(x / 2.0);
    const double h = 1.0 / panels;
    for (int n = 0; n < panels; ++n) {
        for (int i = 0; i < points; ++i) {
            const double u = h * (n + r.x[i]);
            const double mu = 1.0 - 2.0 * u * u;
            const double value = structure(x * u) * 0.5 * (1.0 + mu * mu) * 4.0 * u * (h * r.w[i]);
            p.total += value;
            p.first += value * mu;
        }
    }
    const double k2 = p.k * p.k;
    p.absorption = 3.0 * p.k * p.volume;
    p.rayleigh = (9.0 * pi / 16.0) * (k2 * k2);
    p.volume2 = p.volume * p.volume;
    p.g = static_cast<float>(p.first / p.total);
    p.s = static_cast<float>(p.radius);
    p.q11 = static_cast<float>(p.mass);
    return p;
}

// Stored particles of the calling thread. Plain data, so that the thread's table starts as
// zeros (nothing used) without a constructor to run and check on every access.
struct Entry {
    std::uint32_t freq, d;
    int dbsel;
    bool used;
    Particle p;
};
// Room for the two database groups (40 sizes) at some hundred frequencies: runs over many
// columns at all the channels of an instrument (ten frequencies for a conical imager with its
// double-sideband channels) keep every particle stored instead of evicting each other.
constexpr int places = 4096;
thread_local Entry stored[places];

const Particle& lookup(float freq, float d, int dbsel) {
    const std::uint32_t fb = std::bit_cast<std::uint32_t>(freq);
    const std::uint32_t db = std::bit_cast<std::uint32_t>(d);
    // Home place from a 64-bit mix of the key (the finaliser of splitmix64).
    std::uint64_t h = (std::uint64_t{fb} << 32 | db) ^ (static_cast<std::uint64_t>(dbsel) << 17);
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
    h ^= h >> 31;
    const int home = static_cast<int>(h % places);
    constexpr int probes = 8;
    for (int n = 0; n < probes; ++n) {
        Entry& e = stored[(home + n) % places];
        if (e.used && e.freq == fb && e.d == db && e.dbsel == dbsel) return e.p;
        if (!e.used) {
            e = Entry{fb, db, dbsel, true, particle(freq, d)};
            return e.p;
        }
    }
    Entry& e = stored[home];
    e = Entry{fb, db, dbsel, true, particle(freq, d)};
    return e.p;
}

// Clausius-Mossotti factor K = (eps - 1) / (eps + 2) of ice, eps'' >= 0, for the last
// frequency and temperature of the calling thread.
struct Dielectric {
    std::uint32_t freq, temp;
    bool used;
    double k2;    // |K|^2
    double imag;  // Im K >= 0
};
thread_local Dielectric last;

const Dielectric& dielectric(const float* freq, const float* temp) {
    const std::uint32_t fb = std::bit_cast<std::uint32_t>(*freq);
    const std::uint32_t tb = std::bit_cast<std::uint32_t>(*temp);
    if (last.used && last.freq == fb && last.temp == tb) return last;
    float m[2];
    mice_(freq, temp, m);
    const std::complex<double> index(m[0], -static_cast<double>(m[1]));  // n + i k
    const std::complex<double> eps = index * index;
    const std::complex<double> factor = (eps - 1.0) / (eps + 2.0);
    last = Dielectric{fb, tb, true, std::norm(factor), std::abs(factor.imag())};
    return last;
}

}  // namespace

namespace fourstream::companions {

void scatdb_forget() {
    for (Entry& e : stored) e = Entry{};
    last = Dielectric{};
}

}  // namespace fourstream::companions

extern "C" void scatdb_(const float* freq, const float* temp, const int* dbsel, const float* d,
                        float* cabs, float* csca, float* q7, float* g, float* /*w50*/, float* s,
                        float* q11, const int* /*dbase*/) {
    if (*dbsel != aggregates) {
        // No such model: report it through the library's error handler; when the handler
        // returns, the particle's results are NaN.
        char message[64];
        std::snprintf(message, sizeof message, "SCATDB: UNKNOWN PARTICLE MODEL, DBSEL=%12d",
                      *dbsel);
        fourstream_error("scatdb", *dbsel, message);
        *cabs = *csca = *q7 = *g = *s = *q11 = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    if (!(*d > 0.0f)) {
        *cabs = *csca = *q7 = *g = *s = *q11 = 0.0f;
        return;
    }
    const Particle& p = lookup(*freq, *d, *dbsel);
    const Dielectric& k = dielectric(freq, temp);
    // Cabs = 3 k V Im K; Csca = 0.5 P total and the backscattering P p(pi), with the
    // prefactor P = (9 pi / 16) k^4 |K|^2 V^2.
    const double prefactor = p.rayleigh * k.k2 * p.volume2;
    *cabs = static_cast<float>(p.absorption * k.imag);
    *csca = static_cast<float>(0.5 * prefactor * p.total);
    *q7 = static_cast<float>(prefactor * p.back);
    *g = p.g;
    *s = p.s;
    *q11 = p.q11;
}
