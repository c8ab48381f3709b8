// FASTEM-5 ocean emissivity (Liu, Weng and English 2011; the RTTOV routine rttov_fastem5).
//
// One call gives the emissivity e and the reflectivity r of the sea surface in Stokes order
// (1 vertical, 2 horizontal, 3 and 4 the third and fourth components) at frequency f (GHz),
// zenith angle theta (deg), skin temperature T (K), salinity S and wind speed U (m/s):
// double-Debye seawater permittivity, Fresnel reflection, small-scale roughness, large-scale
// roughness, foam cover and foam reflectivity; then, for a transmittance tau strictly inside
// (0.00001, 0.9999), the reflectivity factors for anisotropic downwelling, and for a relative
// azimuth phi within +-360 deg, the wind-direction term. Version 4 selects the version-4
// permittivity constant, roughness and downwelling tables and the Tang foam law; any other
// version those of version 5 (Monahan foam law); version 6 also switches the wind-direction
// model. The coefficient tables are those of the library's coefficient module, read as
// published floats; all arithmetic is in double precision. No input is modified, no input is
// checked, and all four elements of both outputs are written.
//
// Beyond the fitted angles: the large-scale roughness correction is fitted as a quadratic in
// sec(theta) and diverges towards grazing incidence (emissivities far outside [0, 1] past
// about 75 deg). Up to 70 deg the correction is the published fit; beyond 70 deg it is the
// correction at 70 deg scaled by cos(theta) / cos(70 deg), so that it fades out at grazing
// incidence, where every rough surface reflects like a mirror. With that, the emissivities
// stay within [0, 1] over 1.4-200 GHz, 0-30 m/s, 271-305 K, salinity 0-38 and 0-89.99 deg,
// and hemispheric integrals over the ocean (16-point rules reach 89.7 deg) stay physical.
//
// Beyond the fitted frequencies and winds: the large-scale correction is a quadratic in f and
// in U fitted over 1.4-200 GHz and winds up to 35 m/s; extrapolated, it reaches emissivities
// of -6 at 1000 GHz and 15 m/s and above 1 at 10.65 GHz and 40 m/s. It takes f held in
// [1.4, 200] GHz and U held at 35 m/s at most, the range the small-scale correction is
// already held to. The foam cover of the Monahan (Tang) law passes 1 at 70 (38) m/s; a
// fraction of the surface is at most 1. Last, each emissivity is kept in [0, 1] (for
// temperatures far outside 271-313 K, where the seawater permittivity fit fails, it leaves
// that range by up to a few hundredths). None of these bounds acts inside 1.4-200 GHz and
// 0-35 m/s at 271-313 K: there every result is the one without them, bit for bit.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "kept_state.h"

namespace {

using cdouble = std::complex<double>;

constexpr double pi = 3.141592653589793238462643383279;
constexpr double deg = pi / 180.0;
constexpr double fitted_max_deg = 70.0;  // largest zenith angle of the large-scale fit

// 1-based read of a coefficient table, widened to double.
struct Table {
    const float* v;
    double operator[](int k) const { return static_cast<double>(v[k - 1]); }
};

// Step 2: complex permittivity of seawater, eps' - i eps''.
cdouble permittivity(const Table& a, double e0, double f, double tk, double s) {
    const double t = tk - 273.15;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double einf = a[1] + a[2] * t;
    double es = a[3] + a[4] * t + a[5] * t2 + a[6] * t3;
    double e1 = a[10] + a[11] * t + a[12] * t2;
    double tau1 = a[16] + a[17] * t + a[18] * t2 + a[19] * t3;
    double tau2 = a[23] + a[24] * t + a[25] * t2 + a[26] * t3;
    double g = 0.0;  // conduction loss
    if (s > 0.0) {
        const double s2 = s * s;
        const double s3 = s2 * s;
        const double d = 25.0 - t;
        const double d2 = d * d;
        const double beta = a[30] + a[31] * d + a[32] * d2 + s * (a[33] + a[34] * d + a[35] * d2);
        const double sig25 = s * (a[36] + a[37] * s + a[38] * s2 + a[39] * s3);
        const double sigma = sig25 * std::exp(-d * beta);
        es = es * (1.0 + s * (a[7] + a[8] * s + a[9] * t));
        e1 = e1 * (1.0 + s * (a[13] + a[14] * s + a[15] * t));
        tau1 = tau1 * (1.0 + s * (a[20] + a[21] * t + a[22] * t2));
        tau2 = tau2 * (1.0 + s * (a[27] + a[28] * t + a[29] * s2));
        g = sigma / (2.0 * pi * e0 * f);
    }
    const double u1 = f * tau1;
    const double u2 = f * tau2;
    const double d1 = es - e1;
    const double d2 = e1 - einf;
    const double re = einf + d1 / (1.0 + u1 * u1) + d2 / (1.0 + u2 * u2);
    const double im = g + d1 * u1 / (1.0 + u1 * u1) + d2 * u2 / (1.0 + u2 * u2);
    return {re, -im};
}

// Step 5: large-scale roughness corrections (dv, dh) at secant s, from the 12 quadratics d.
void large_scale(const double (&d)[13], double s, double u, double& dv, double& dh) {
    const double s2 = s * s;
    const double u2 = u * u;
    dv = d[1] + d[2] * s + d[3] * s2 + d[4] * u + d[5] * u2 + d[6] * u * s;
    dh = d[7] + d[8] * s + d[9] * s2 + d[10] * u + d[11] * u2 + d[12] * u * s;
}

// Step 10 (a): harmonic wind-direction model; a[1..4] receive the four Stokes terms.
void azimuth_harmonic(double f, double s, double u, double phir, double (&a)[5]) {
    const Table b{mod_rttov_fastem5_coef_b_coef};
    const Table x{mod_rttov_fastem5_coef_x};
    const Table y{mod_rttov_fastem5_coef_y};
    double w = 0.0;
    for (int i = 1; i <= 8; ++i) {
        if (x[i] <= f && f < x[i + 1]) {
            w = y[i] + (y[i + 1] - y[i]) / (x[i + 1] - x[i]) * (f - x[i]);
        }
    }
    const double u2 = u * u;
    for (int m = 1; m <= 3; ++m) {
        for (int k = 1; k <= 4; ++k) {
            const int o = 30 * (k - 1) + 10 * (m - 1);
            const double h = b[o + 1] + b[o + 2] * f + b[o + 3] * s + b[o + 4] * s * f +
                             b[o + 5] * u + b[o + 6] * u * f + b[o + 7] * u2 + b[o + 8] * f * u2 +
                             b[o + 9] * u * s + b[o + 10] * u * s * f;
            const double harmonic = k <= 2 ? std::cos(m * phir) : std::sin(m * phir);
            a[k] = a[k] + h * harmonic;
        }
    }
    for (int k = 1; k <= 4; ++k) a[k] = a[k] * w;
}

// Step 10 (b), version 6: wind-direction model of Kazumori at six frequency nodes,
// interpolated in frequency; fills a[1], a[2].
void azimuth_nodes(double f, double theta, double u, double phir, double (&a)[5]) {
    const Table kt{mod_rttov_fastem5_coef_coef_mk_azi};
    // K(c, n, p): coefficient c of frequency node n, polarisation p (1 V, 2 H).
    auto kc = [&](int c, int n, int p) { return kt[c + 6 * (n - 1) + 36 * (p - 1)]; };
    constexpr double fnode[7] = {0.0, 6.925, 10.65, 18.7, 23.8, 36.5, 89.0};
    const double uh = std::min(u, 18.0);
    const double uh2 = uh * uh;
    const double uh3 = uh2 * uh;
    const double ut = std::min(u, 15.0);
    const double ft = std::min(f, 37.0);
    const double d20 =
        (ut * ut - ut * ut * ut / 22.5) / 55.5556 * (2.0 / 290.0) * (1.0 - std::log10(30.0 / ft));
    const double v = theta / 55.2;
    const double v2 = v * v;
    double cv[7], ch[7];
    for (int n = 1; n <= 6; ++n) {
        const double a1v = kc(1, n, 1) * (std::exp(-kc(5, n, 1) * uh2) - 1.0) *
                           (kc(2, n, 1) * uh + kc(3, n, 1) * uh2 + kc(4, n, 1) * uh3);
        const double a2v = kc(6, n, 1) * uh;
        const double a1h = kc(1, n, 2) * uh;
        const double a2h = kc(2, n, 2) * (std::exp(-kc(6, n, 2) * uh2) - 1.0) *
                           (kc(3, n, 2) * uh + kc(4, n, 2) * uh2 + kc(5, n, 2) * uh3);
        const double m1 = (a1v + a1h) / 2.0 * v2;
        const double d1 = (a1v - a1h) * v;
        const double m2 = (a2v + a2h) / 2.0 * v2;
        const double d2 = d20 + ((a2v - a2h) - d20) * (v2 * v2);
        cv[n] = (m1 + d1 / 2.0) * std::cos(phir) + (m2 + d2 / 2.0) * std::cos(2.0 * phir);
        ch[n] = (m1 - d1 / 2.0) * std::cos(phir) + (m2 - d2 / 2.0) * std::cos(2.0 * phir);
    }
    auto between = [&](int lo, int hi) {
        const double lam = 1.0 - (f - fnode[lo]) / (fnode[hi] - fnode[lo]);
        a[1] = lam * cv[lo] + (1.0 - lam) * cv[hi];
        a[2] = lam * ch[lo] + (1.0 - lam) * ch[hi];
    };
    if (f >= 1.4 && f < 6.925) {
        a[1] = cv[1];
        a[2] = ch[1];
    } else if (f >= 6.925 && f < 10.65) {
        between(1, 2);
    } else if (f > 10.65 && f <= 18.7) {
        between(2, 3);
    } else if (f > 18.7 && f <= 23.8) {
        between(3, 4);
    } else if (f > 23.8 && f <= 36.5) {
        between(4, 5);
    } else if (f > 36.5 && f <= 89.0) {
        between(5, 6);
    } else if (f > 89.0 && f <= 200.0) {
        a[1] = cv[6];
        a[2] = ch[6];
    }
}

// The parts of a call that do not depend on the angle (nor on the transmittance and azimuth):
// the permittivity, the small-scale roughness exponent, the large-scale quadratics in
// frequency, the foam cover and the foam scale. A diffuse emissivity asks for 16 angles at
// one frequency, temperature, salinity and wind, and the view for one more: the last such
// set of arguments (compared bit for bit) keeps its parts per thread, formed as before.
struct AngleFree {
    int version;
    float freq, tsfc, sal, wspd;
    cdouble eps;
    double kappa;
    double d[13];
    double cover;
    double kf;
};

bool same_arguments(const AngleFree& a, int version, const float* freq, const float* tsfc,
                    const float* sal, const float* wspd) {
    return a.version == version && std::memcmp(&a.freq, freq, sizeof(float)) == 0 &&
           std::memcmp(&a.tsfc, tsfc, sizeof(float)) == 0 &&
           std::memcmp(&a.sal, sal, sizeof(float)) == 0 &&
           std::memcmp(&a.wspd, wspd, sizeof(float)) == 0;
}

const AngleFree& angle_free_parts(int ver, const float* freq, const float* tsfc, const float* sal,
                                  const float* wspd) {
    thread_local AngleFree last{};
    thread_local bool valid = false;
    if (valid && fourstream::companions::kept_state() &&
        same_arguments(last, ver, freq, tsfc, sal, wspd))
        return last;
    const bool v4 = ver == 4;
    const double f = *freq;
    const double u = *wspd;
    AngleFree& a = last;
    a.version = ver;
    a.freq = *freq;
    a.tsfc = *tsfc;
    a.sal = *sal;
    a.wspd = *wspd;

    // Step 2: permittivity.
    const double e0 = v4 ? 0.0088419 : 0.00885418781762;
    a.eps = permittivity(Table{mod_rttov_fastem5_coef_a_coef}, e0, f, *tsfc, *sal);

    // Step 4: small-scale roughness, with wind and frequency held inside the fitted ranges.
    const Table cs{mod_rttov_fastem5_coef_scoef};
    const double w = std::clamp(u, 0.3, 35.0);
    const double fc = std::clamp(f, 1.4, 200.0);
    const double w2 = w * w;
    const double fc2 = fc * fc;
    a.kappa = cs[1] * w * fc + cs[2] * w * fc2 + cs[3] * w2 * fc + cs[4] * w2 * fc2 +
              cs[5] * w2 / fc + cs[6] * w2 / fc2 + cs[7] * w + cs[8] * w2;

    // Step 5: the large-scale quadratics, frequency held inside the fitted range (the float
    // 1.4 GHz counts as inside).
    const Table l{v4 ? mod_rttov_fastem5_coef_lcoef4 : mod_rttov_fastem5_coef_lcoef5};
    const double fl = std::clamp(f, static_cast<double>(1.4f), 200.0);
    a.d[0] = 0.0;
    for (int j = 1; j <= 12; ++j) a.d[j] = l[3 * j - 2] + l[3 * j - 1] * fl + l[3 * j] * fl * fl;

    // Step 6: foam cover (Tang for version 4, Monahan otherwise), a fraction: at most 1.
    const double law = v4 ? 7.75e-6 * std::pow(u, 3.231) : 1.95e-5 * std::pow(u, 2.55);
    a.cover = std::min(law, 1.0);

    // Step 7 (the part without the angle): foam scale.
    a.kf = 0.4 * std::exp(-0.05 * f);
    valid = true;
    return a;
}

}  // namespace

extern "C" void rttov_fastem5_(const int* version, const float* freq, const float* theta,
                               const float* tsfc, const float* sal, const float* wspd, float* emis,
                               float* refl_out, const float* tr, const float* rea) {
    const int ver = *version;
    const double f = *freq;
    const double th = *theta;
    const double u = *wspd;
    const double tau = *tr;
    const double phi = *rea;

    // Step 0: version choices; the parts that do not depend on the angle.
    const bool v4 = ver == 4;
    const Table g{v4 ? mod_rttov_fastem5_coef_t_c4 : mod_rttov_fastem5_coef_t_c5};
    const AngleFree& parts = angle_free_parts(ver, freq, tsfc, sal, wspd);

    // Step 1: geometry.
    const double c = std::cos(th * deg);
    const double s = 1.0 / c;

    // Steps 2 and 3: permittivity and specular reflectivities.
    const cdouble eps = parts.eps;
    const cdouble q = std::sqrt(eps - 1.0 + c * c);
    const cdouble rho_h = (c - q) / (c + q);
    const cdouble rho_v = (eps * c - q) / (eps * c + q);
    const double rv = rho_v.real() * rho_v.real() + rho_v.imag() * rho_v.imag();
    const double rh = rho_h.real() * rho_h.real() + rho_h.imag() * rho_h.imag();

    // Step 4: small-scale roughness.
    const double kappa = parts.kappa;
    const double h = std::exp(-kappa * c * c);
    const double rv_s = rv * h;
    const double rh_s = rh * h;

    // Step 5: large-scale roughness; beyond the fitted angles the 70 deg correction, fading
    // with cos(theta).
    // Wind held inside the fitted range.
    const double(&d)[13] = parts.d;
    const double ul = std::min(u, 35.0);
    double dv, dh;
    if (th > fitted_max_deg) {
        const double c70 = std::cos(fitted_max_deg * deg);
        large_scale(d, 1.0 / c70, ul, dv, dh);
        dv = dv * (c / c70);
        dh = dh * (c / c70);
    } else {
        large_scale(d, s, ul, dv, dh);
    }

    // Step 6: foam cover (Tang for version 4, Monahan otherwise), a fraction: at most 1.
    const double cover = parts.cover;

    // Step 7: foam reflectivities.
    const Table fr{mod_rttov_fastem5_coef_fr_coeff};
    const double ph = 1.0 + th * (fr[6] + th * (fr[7] + th * fr[8]));
    const double kf = parts.kf;
    const double foam_v = fr[5] * kf;
    const double foam_h = (1.0 + fr[9] * ph) * kf;

    // Step 8: isotropic emissivities.
    const double ev = (1.0 - cover) * (1.0 - rv_s + dv) + cover * (1.0 - foam_v);
    const double eh = (1.0 - cover) * (1.0 - rh_s + dh) + cover * (1.0 - foam_h);

    // Step 9: reflectivity factors for anisotropic downwelling radiation.
    double mv = 1.0;
    double mh = 1.0;
    if (tau > 0.00001 && tau < 0.9999) {
        const double v0 = 0.00512 * u + 0.003;
        const double vmax = v0 * g[43];
        double v = vmax * (g[44] * f + g[45]);
        if (v >= vmax) v = vmax;
        if (v <= 0.0) v = 0.0;
        const double o = -std::log(tau) * c;
        double z[10];
        z[1] = 1.0;
        z[2] = v;
        z[3] = v * s;
        z[4] = s;
        z[5] = (v * s) * (v * s);
        z[6] = s * s;
        z[7] = v * v;
        z[8] = std::log(o);
        z[9] = z[8] * z[8];
        double ph_exp = 1.0;
        double pv_exp = 1.0;
        for (int i = 1; i <= 7; ++i) {
            ph_exp = ph_exp + z[i] * (g[3 * i - 2] + z[8] * g[3 * i - 1] + z[9] * g[3 * i]);
            pv_exp = pv_exp + z[i] * (g[3 * i + 19] + z[8] * g[3 * i + 20] + z[9] * g[3 * i + 21]);
        }
        mv = (1.0 - std::pow(tau, pv_exp)) / (1.0 - tau);
        mh = (1.0 - std::pow(tau, ph_exp)) / (1.0 - tau);
    }

    // Step 10: wind-direction term.
    double a[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    if (std::fabs(phi) <= 360.0) {
        const double phir = phi * deg;
        if (ver == 6) {
            azimuth_nodes(f, th, u, phir, a);
        } else {
            azimuth_harmonic(f, s, u, phir, a);
        }
    }

    // Step 11: outputs.
    // An emissivity lies in [0, 1]; a not-a-number stays one.
    const double e1 = std::clamp(ev + a[1], 0.0, 1.0);
    const double e2 = std::clamp(eh + a[2], 0.0, 1.0);
    emis[0] = static_cast<float>(e1);
    emis[1] = static_cast<float>(e2);
    emis[2] = static_cast<float>(a[3]);
    emis[3] = static_cast<float>(a[4]);
    refl_out[0] = static_cast<float>(mv * (1.0 - e1));
    refl_out[1] = static_cast<float>(mh * (1.0 - e2));
    refl_out[2] = 0.0f;
    refl_out[3] = 0.0f;
}
