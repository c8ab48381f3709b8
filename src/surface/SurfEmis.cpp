// Surface emission: reflectivities of every surface type at any cosines, the diffuse
// emissivity, the ocean through FASTEM-5, seawater permittivity and specular reflection.
//
// Reflectivity arrays for nmu cosines hold the vertical values at mu(1..nmu), then the
// horizontal ones; every value is 1 - emissivity.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

#include "constants.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

using cfloat = std::complex<float>;

using fourstream::pi;

// Fixed inputs of every FASTEM-5 call: model version, transmittance 1 (no anisotropic
// downwelling correction) and an azimuth outside +-360 degrees (no wind-direction term).
const int ver_rttov = 5;
const float tr = 1.0f;
const float rea = 365.0f;

// Emissivity class tables of sea ice and snow: e0, e1, f0 (GHz), k per row; the emissivity
// at f is (e0 + e1 s) / (1 + s) with s = (f / f0)^k.
struct EmisClass {
    float e0, e1, f0, k;
};
const EmisClass cice[3] = {{0.95f, 0.95f, 99.0f, 0.0f},  //
                           {0.93f, 0.83f, 31.0f, 2.0f},
                           {0.92f, 0.64f, 31.0f, 2.0f}};
const EmisClass csnow[3] = {{0.76f, 0.99f, 9.0f, 2.0f},  //
                            {0.9f, 0.75f, 33.0f, 3.0f},
                            {0.97f, 0.53f, 32.0f, 4.0f}};

// Row (1-based) of a class table chosen by sfcpar: the nearest integer (halves away from
// zero) plus one, the default row for a negative selector. Selectors rounding to 3 or more
// take the last row: the tables have no further classes.
int class_row(float sfcpar, int default_row) {
    if (sfcpar < 0.0f) return default_row;
    const float k = std::round(sfcpar);
    if (k >= 2.0f) return 3;
    if (k >= 1.0f) return 2;
    return 1;
}

float class_emissivity(const EmisClass& c, float freq) {
    const float s = std::pow(freq / c.f0, c.k);
    return (s * c.e1 + c.e0) / (s + 1.0f);
}

// Zenith angle in degrees of a direction cosine; the product is formed before the division.
float zenith_deg(float mu) { return std::acos(mu) * 180.0f / pi; }

// A reflectivity kept in [0, 1]; a not-a-number stays one, so that a fault stays visible.
// The ocean models are polynomial fits: outside the frequencies, winds and temperatures they
// were fitted for they can leave that range, and a reflectivity below 0 or above 1 would give
// brightness temperatures below 0 K or above the surface temperature. Inside [0, 1] a value
// passes unchanged, bit for bit.
float unit_interval(float r) { return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r); }

// Squared modulus of a complex ratio, as |z|^2.
float abs2(cfloat z) {
    const float a = std::abs(z);
    return a * a;
}

}  // namespace

extern "C" {

void rsurf_(const float* freq, const float* tsfc, const int* isfc, const float* sfcpar,
            const float* wspd, const float* mu, const int* nmu, float* refl) {
    switch (*isfc) {
        case 0:
            assea2_(freq, tsfc, sfcpar, wspd, mu, nmu, refl);
            return;
        case 1:
        case 2:
        case 3:
            assean_(freq, tsfc, isfc, sfcpar, mu, nmu, refl);
            return;
        default: {
            // No reflectivity exists for an unknown surface: report it through the error
            // handler; when the handler returns, every reflectivity asked for is NaN.
            char message[48];
            std::snprintf(message, sizeof message, "Check, surface type: %11d", *isfc);
            fourstream_error("rsurf", *isfc, message);
            const int n = *nmu;
            const float nan = std::numeric_limits<float>::quiet_NaN();
            for (int i = 1; i <= n; ++i) refl[n + i - 1] = refl[i - 1] = nan;
            return;
        }
    }
}

void assean_(const float* freq, const float* /*tsfc*/, const int* isfc, const float* sfcpar,
             const float* /*mu*/, const int* nmu, float* refl) {
    float e = 0.0f;
    switch (*isfc) {
        case 1:
            e = *sfcpar < 0.0f ? 0.9f : *sfcpar;
            break;
        case 2:
            e = class_emissivity(cice[class_row(*sfcpar, 3) - 1], *freq);
            break;
        case 3:
            e = class_emissivity(csnow[class_row(*sfcpar, 2) - 1], *freq);
            break;
        default:
            break;
    }
    const int n = *nmu;
    for (int i = 1; i <= n; ++i) {
        refl[n + i - 1] = refl[i - 1] = 1.0f - e;
    }
}

void difemis_(const float* freq, const float* tsfc, const int* isfc, const float* sfcpar,
              const float* wspd, float* ediff) {
    static constexpr int nq = 16;
    // The 16-point rule is the same at every call: formed once (thread-safe initialisation).
    struct Rule {
        float xq[nq], wq[nq];
    };
    static const Rule rule = [] {
        Rule q;
        gausqu2_(&nq, q.xq, q.wq);
        return q;
    }();
    const float* const xq = rule.xq;
    const float* const wq = rule.wq;
    float r[2 * nq];
    rsurf_(freq, tsfc, isfc, sfcpar, wspd, xq, &nq, r);
    float e = 0.0f;
    for (int k = 1; k <= nq; ++k) {
        e = e + ((1.0f - r[k - 1]) + (1.0f - r[nq + k - 1])) * xq[k - 1] * wq[k - 1];
    }
    *ediff = e;
}

// Gauss-Legendre rule on [0, 1] by Newton iteration on P_nq, in double precision.
void gausqu2_(const int* nq, float* xq, float* wq) {
    const int n = *nq;
    const int m = (n + 1) / 2;
    if (m <= 0) return;
    const double nh = static_cast<double>(static_cast<float>(n) + 0.5f);
    const double pi_f = static_cast<double>(fourstream::float_pi);  // float pi, widened
    for (int i = 1; i <= m; ++i) {
        double z = std::cos(static_cast<double>(static_cast<float>(i) - 0.25f) * pi_f / nh);
        double z1 = z;
        double pp = 0.0;
        int steps = 0;
        for (;;) {
            // Legendre recurrence: p1 = P_j, p0 = P_(j-1).
            double p0 = 1.0;
            double p1 = z;
            for (int j = 2; j <= n; ++j) {
                const double p2 = ((2 * j - 1) * z * p1 - (j - 1) * p0) / j;
                p0 = p1;
                p1 = p2;
            }
            pp = (z * p1 - p0) * n / (z * z - 1.0);
            z1 = z - p1 / pp;
            ++steps;
            if (std::fabs(z1 - z) > 3e-7 && steps <= 9) {
                z = z1;
            } else {
                break;
            }
        }
        xq[i - 1] = static_cast<float>((1.0 - z1) * 0.5);
        xq[n - i] = static_cast<float>((z1 + 1.0) * 0.5);
        wq[i - 1] = wq[n - i] = static_cast<float>(1.0 / (pp * ((1.0 - z1 * z1) * pp)));
    }
}

void assea2_(const float* freq, const float* tsfc, const float* sfcpar, const float* wspd,
             const float* mu, const int* nmu, float* refl) {
    const int n = *nmu;
    for (int i = 1; i <= n; ++i) {
        const float theta = zenith_deg(mu[i - 1]);
        float emis[4];
        float rout[4];
        rttov_fastem5_(&ver_rttov, freq, &theta, tsfc, sfcpar, wspd, emis, rout, &tr, &rea);
        refl[i - 1] = unit_interval(1.0f - emis[0]);
        refl[n + i - 1] = unit_interval(1.0f - emis[1]);
    }
}

// Seawater permittivity, single Debye relaxation; polynomials in t (deg C) by Horner's rule.
void dilec4_(float* eps, const float* freq, const float* temp, const float* sal) {
    const float t = *temp - 273.15f;
    const float s = *sal;
    const float f = *freq;
    const float einf =
        ((((5.043e-8f * t - 1.2328e-5f) * t + 6.492e-4f) * t - 0.006588f) * t - 0.04203f) * t +
        6.458f;
    const float tau0 =
        ((((5.827e-7f * t - 5.032e-5f) * t + 0.0012145f) * t + 0.005148f) * t - 0.6665f) * t +
        17.303f;
    const float tau1 =
        ((((-3.066e-8f * t + 2.463e-6f) * t - 6.398e-5f) * t + 5.075e-4f) * t + 2.357e-4f) * t -
        0.006272f;
    const float es0 =
        ((((1.483e-6f * t - 1.179e-4f) * t + 0.003109f) * t - 0.03166f) * t - 0.0605f) * t + 81.82f;
    const float es1 =
        ((((4.713e-8f * t - 3.601e-6f) * t + 9.088e-5f) * t - 9.555e-4f) * t + 0.009403f) * t +
        0.1254f;
    const float sig0 = (-4.121e-4f * t + 0.0306f) * t + 0.08637f;
    const float sig1 = (1.937e-5f * t + 0.001687f) * t + 0.07745f;

    const float x = (tau1 * s + tau0) * 0.0062832f * f;  // 2 pi f tau, f in GHz, tau in ps
    const float sigma = sig1 * s + sig0;
    const float es = es0 - s * es1;
    const float delta = es - einf;
    const float d = 1.0f + x * x;
    eps[0] = einf + delta / d;
    eps[1] = -(delta * x) / d - sigma / (0.055633f * f);
}

// Seawater permittivity, second single-relaxation model (t from 273.2 K, fixed eps_inf 4.9).
void dilec2_(float* eps, const float* freq, const float* temp, const float* sal) {
    const float t = *temp - 273.2f;
    const float d = 25.0f - t;
    const float s = *sal;
    const float f = *freq;
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float d2 = d * d;

    const float sig25 = s * (0.182521f - 0.00146192f * s + 2.09324e-5f * s2 - 1.28205e-7f * s3);
    const float phi = d * (0.02033f + 1.266e-4f * d + 2.464e-6f * d2 -
                           s * (1.849e-5f - 2.551e-7f * d + 2.551e-8f * d2));
    const float sigma = sig25 * std::exp(-phi);
    const float b = 1.0f + 2.282e-5f * s * t - 7.638e-4f * s - 7.76e-6f * s2 + 1.105e-8f * s3;
    const float x = b * (0.11109f - 0.003824f * t + 6.938e-5f * t2 - 5.096e-7f * t3) * f;
    const float a = 1.0f + 1.613e-5f * s * t - 0.003656f * s + 3.21e-5f * s2 - 4.232e-7f * s3;
    const float es = a * (87.134f - 0.1949f * t - 0.01276f * t2 + 2.491e-4f * t3);

    const float delta = es - 4.9f;
    const float dd = 1.0f + x * x;
    eps[0] = 4.9f + delta / dd;
    eps[1] = -(delta * x) / dd - sigma / (0.055631f * f);
}

void ref_(float* refh, float* refv, const float* eps, const float* mu) {
    const cfloat e(eps[0], eps[1]);
    const float m = *mu;
    const cfloat s = std::sqrt(cfloat(eps[0] - (1.0f - m * m), eps[1]));
    *refv = abs2((e * m - s) / (e * m + s));
    *refh = abs2((m - s) / (m + s));
}

void fresnel_(const float* mu, const float* cn, float* emh, float* emv) {
    const float nr = cn[0];
    const float ni = cn[1];
    const cfloat e(nr * nr - ni * ni, 2.0f * nr * ni);
    const float m = *mu;
    const cfloat s = std::sqrt(cfloat(m * m + (e.real() - 1.0f), e.imag()));
    *emh = 1.0f - abs2((m - s) / (m + s));
    *emv = 1.0f - abs2((e * m - s) / (e * m + s));
}

void assea_(const float* freq, const float* temp, const float* sal, const float* mu, const int* nmu,
            float* refl) {
    float eps[2];
    dilec4_(eps, freq, temp, sal);
    const int n = *nmu;
    for (int i = 1; i <= n; ++i) {
        ref_(&refl[n + i - 1], &refl[i - 1], eps, &mu[i - 1]);
    }
}

// Flat sea corrected for wind roughness and covered in part by foam.
void assea1_(const float* freq, const float* temp, const float* sal, const float* wspd,
             const float* mu, const int* nmu, float* refl) {
    const float s = *sal < 0.0f ? 35.0f : *sal;
    assea_(freq, temp, &s, mu, nmu, refl);
    const int n = *nmu;
    const float w = *wspd;
    if (w <= 0.0f || n <= 0) return;

    const float f = *freq;
    const float tk = *temp;
    const float sqf = std::sqrt(f);
    const float foam = (1.29f * f + 208.0f) / tk;  // foam emissivity scale
    // Foam cover: the power law passes 1 at about 37.2 m/s; a fraction is at most 1.
    const float fc = std::min(2.95e-6f * std::pow(w, 3.52f), 1.0f);
    for (int i = 1; i <= n; ++i) {
        const float th = zenith_deg(mu[i - 1]);
        const float th2 = th * th;
        const float th3 = th2 * th;
        const float th5 = th2 * th2 * th;
        const float th10 = th5 * th5;
        const float rv = refl[i - 1] - (0.117f - 0.00209f * std::exp(0.0732f * th)) * w * sqf / tk;
        const float rh = refl[n + i - 1] - (0.115f + 3.8e-5f * th2) * w * sqf / tk;
        const float efv =
            foam * (1.0f - 9.946e-4f * th + 3.218e-5f * th2 - 1.187e-6f * th3 + 7e-20f * th10);
        const float efh = foam * (1.0f - 1.748e-3f * th - 7.336e-5f * th2 + 1.044e-7f * th3);
        // The roughness corrections grow with wspd sqrt(freq) without bound, and the foam
        // emissivity scale passes 1 above about 50-80 GHz: keep the results in [0, 1].
        refl[n + i - 1] = unit_interval(rh * (1.0f - fc) + (1.0f - efh) * fc);
        refl[i - 1] = unit_interval(rv * (1.0f - fc) + (1.0f - efv) * fc);
    }
}

}  // extern "C"
