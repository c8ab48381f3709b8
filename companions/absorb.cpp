// Gas absorption of microwaves in air (reference companion routine absorb).
//
// Model: P. W. Rosenkranz, "Line-by-line microwave radiative transfer (non-scattering)",
// Remote Sensing Code Library, doi:10.21982/M81013, 2017 release ("R17"):
//   - oxygen: 49 lines (2016 coefficients) with first-order line mixing, plus the
//     non-resonant Debye spectrum, added to the line sum before the sum is clamped at 0;
//   - water vapour: 15 lines (July 2015 list) cut off at 750 GHz from their centres, and the
//     foreign and self continuum (Turner et al. 2009 re-fit, adjusted 2015);
//   - dry air: the collision-induced continuum of N2 and O2 (Rosenkranz 2005 with the
//     factor 1.34 of Boissoles et al. 2003).
// Units: t in K, p total pressure in hPa, h water-vapour density in g/m3, freq in GHz;
// kgas is the power absorption coefficient in nepers per metre (the model's Np/km x 1e-3),
// so that a height difference in metres times kgas is an optical depth.
// Range: 0-900 GHz (lines up to 916 GHz), pressures up to about 1100 hPa; pure pressure
// broadening, so the centres of the 60-GHz band and of 118.75 GHz are not right above about
// 40 km (below about 3 hPa), where Doppler and Zeeman broadening matter.
// A negative humidity counts as dry air. Computed in double precision, rounded once.
//
// The line strengths, widths and mixing coefficients depend on the temperature, pressure and
// humidity only: they are computed once per layer state (t, p, h) of the calling thread and
// stored (256 places; a state goes to the first free place of the 8 from its home place on,
// else replaces the one of those 8 used least recently), so that a column computed at several
// frequencies works them out once per layer. Stored and
// recomputed values are the same doubles, so results do not depend on what is stored.
#include "absorb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "fourstream/companions.h"
#include "kept_state.h"

namespace {

struct O2Line {
    double f;     // centre frequency, GHz
    double s300;  // intensity at 300 K, Hz cm2
    double be;    // temperature exponent of the intensity
    double w300;  // air-broadened half width at 300 K, GHz/bar
    double y300;  // line-mixing coefficient at 300 K, 1/bar
    double v;     // temperature coefficient of line mixing, 1/bar
};

// Lines 1-38: 118.75 GHz and the 60-GHz band; lines 39-49: submillimetre lines.
constexpr O2Line o2_lines[] = {
    {118.7503, 2.9060e-15, 0.010, 1.688, -0.0360, 0.0079},
    {56.2648, 7.9570e-16, 0.014, 1.703, 0.2547, -0.0978},
    {62.4863, 2.4440e-15, 0.083, 1.513, -0.3655, 0.0844},
    {58.4466, 2.1940e-15, 0.083, 1.491, 0.5495, -0.1273},
    {60.3061, 3.3010e-15, 0.207, 1.415, -0.5696, 0.0699},
    {59.5910, 3.2430e-15, 0.207, 1.408, 0.6181, -0.0776},
    {59.1642, 3.6640e-15, 0.387, 1.353, -0.4252, 0.2309},
    {60.4348, 3.8340e-15, 0.387, 1.339, 0.3517, -0.2825},
    {58.3239, 3.5880e-15, 0.621, 1.295, -0.1496, 0.0436},
    {61.1506, 3.9470e-15, 0.621, 1.292, 0.0430, -0.0584},
    {57.6125, 3.1790e-15, 0.910, 1.262, 0.0640, 0.6056},
    {61.8002, 3.6610e-15, 0.910, 1.263, -0.1605, -0.6619},
    {56.9682, 2.5900e-15, 1.255, 1.223, 0.2906, 0.6451},
    {62.4112, 3.1110e-15, 1.255, 1.217, -0.3730, -0.6759},
    {56.3634, 1.9540e-15, 1.654, 1.189, 0.4169, 0.6547},
    {62.9980, 2.4430e-15, 1.654, 1.174, -0.4819, -0.6675},
    {55.7838, 1.3730e-15, 2.109, 1.134, 0.4963, 0.6135},
    {63.5685, 1.7840e-15, 2.109, 1.134, -0.5481, -0.6139},
    {55.2214, 9.0130e-16, 2.618, 1.089, 0.5512, 0.2952},
    {64.1278, 1.2170e-15, 2.618, 1.088, -0.5931, -0.2895},
    {54.6712, 5.5450e-16, 3.182, 1.037, 0.6212, 0.2654},
    {64.6789, 7.7660e-16, 3.182, 1.038, -0.6558, -0.2590},
    {54.1300, 3.2010e-16, 3.800, 0.996, 0.6920, 0.3750},
    {65.2241, 4.6510e-16, 3.800, 0.996, -0.7208, -0.3680},
    {53.5958, 1.7380e-16, 4.474, 0.955, 0.7312, 0.5085},
    {65.7648, 2.6190e-16, 4.474, 0.955, -0.7550, -0.5002},
    {53.0669, 8.8800e-17, 5.201, 0.906, 0.7555, 0.6206},
    {66.3021, 1.3870e-16, 5.201, 0.906, -0.7751, -0.6091},
    {52.5424, 4.2720e-17, 5.983, 0.858, 0.7914, 0.6526},
    {66.8368, 6.9230e-17, 5.983, 0.858, -0.8073, -0.6393},
    {52.0214, 1.9390e-17, 6.819, 0.811, 0.8307, 0.6640},
    {67.3696, 3.2550e-17, 6.819, 0.811, -0.8431, -0.6475},
    {51.5034, 8.3010e-18, 7.709, 0.764, 0.8676, 0.6729},
    {67.9009, 1.4450e-17, 7.709, 0.764, -0.8761, -0.6545},
    {50.9877, 3.3560e-18, 8.653, 0.717, 0.9046, 0.6800},
    {68.4310, 6.0490e-18, 8.653, 0.717, -0.9092, -0.6600},
    {50.4742, 1.2800e-18, 9.651, 0.669, 0.9416, 0.6850},
    {68.9603, 2.3940e-18, 9.651, 0.669, -0.9423, -0.6650},
    {233.9461, 3.2870e-17, 0.019, 1.650, 0.0000, 0.0000},
    {368.4982, 6.4630e-16, 0.048, 1.640, 0.0000, 0.0000},
    {401.7398, 1.3340e-17, 0.045, 1.640, 0.0000, 0.0000},
    {424.7630, 7.0490e-15, 0.044, 1.640, 0.0000, 0.0000},
    {487.2493, 3.0110e-15, 0.049, 1.600, 0.0000, 0.0000},
    {566.8956, 1.7970e-17, 0.084, 1.600, 0.0000, 0.0000},
    {715.3929, 1.8260e-15, 0.145, 1.600, 0.0000, 0.0000},
    {731.1866, 2.1930e-17, 0.136, 1.600, 0.0000, 0.0000},
    {773.8395, 1.1530e-14, 0.141, 1.620, 0.0000, 0.0000},
    {834.1455, 3.9740e-15, 0.145, 1.470, 0.0000, 0.0000},
    {895.0710, 2.5120e-17, 0.201, 1.470, 0.0000, 0.0000},
};

struct H2OLine {
    double fl;  // centre frequency, GHz
    double s1;  // intensity at 296 K, Hz cm2
    double b2;  // temperature exponent of the intensity
    double w3;  // air-broadened half width at 296 K, GHz/bar
    double x;   // temperature exponent of w3
    double sr;  // ratio of pressure shift to air-broadened width
    double ws;  // self-broadened half width at 296 K, GHz/bar
    double xs;  // temperature exponent of ws
};

constexpr H2OLine h2o_lines[] = {
    {22.235080, 1.3170e-14, 2.144, 2.665, 0.76, -0.0088, 13.60, 1.00},
    {183.310087, 2.3340e-12, 0.668, 2.936, 0.77, -0.0240, 14.76, 0.85},
    {321.225630, 7.8610e-14, 6.179, 2.426, 0.67, -0.0590, 10.65, 0.54},
    {325.152888, 2.7250e-12, 1.541, 2.847, 0.64, -0.0045, 13.95, 0.74},
    {380.197353, 2.4730e-11, 1.048, 2.831, 0.54, -0.0278, 14.40, 0.89},
    {439.150807, 2.1520e-12, 3.595, 2.024, 0.63, 0.0182, 9.06, 0.52},
    {443.018343, 4.4940e-13, 5.048, 1.568, 0.60, 0.0000, 7.96, 0.50},
    {448.001085, 2.5860e-11, 1.405, 2.587, 0.66, -0.0464, 13.01, 0.67},
    {470.888999, 8.2530e-13, 3.597, 2.153, 0.66, 0.0240, 9.70, 0.65},
    {474.689092, 3.2740e-12, 2.379, 2.340, 0.65, -0.0190, 11.24, 0.64},
    {488.490108, 6.7210e-13, 2.852, 2.610, 0.69, 0.0690, 13.58, 0.72},
    {556.935985, 1.5610e-09, 0.159, 3.115, 0.69, 0.0600, 14.24, 1.00},
    {620.700807, 1.7040e-11, 2.391, 2.468, 0.75, 0.0000, 11.94, 0.68},
    {752.033113, 1.0290e-09, 0.396, 3.114, 0.68, 0.0520, 13.58, 0.84},
    {916.171582, 4.2660e-11, 1.441, 2.698, 0.72, -0.0208, 13.91, 0.78},
};

// Oxygen, Np/km. pd dry and e vapour pressure in hPa, theta = 300 / T.
double oxygen(double f, double pd, double e, double theta) {
    constexpr double x = 0.8;       // temperature exponent of the widths
    constexpr double wb300 = 0.56;  // width of the non-resonant spectrum, GHz/bar
    const double d = 0.001 * (pd * std::pow(theta, x) + 1.2 * e * theta);  // bar
    const double gamma0 = wb300 * d;
    const double f2 = f * f;
    double sum = 1.584e-17 * f2 * gamma0 / (theta * (f2 + gamma0 * gamma0));
    for (const O2Line& l : o2_lines) {
        const double width = l.w300 * d;
        const double mixing = d * (l.y300 + l.v * (theta - 1.0));
        const double strength = l.s300 * std::exp(-l.be * (theta - 1.0));
        const double below = f - l.f;
        const double above = f + l.f;
        const double shape = (width + below * mixing) / (below * below + width * width) +
                             (width - above * mixing) / (above * above + width * width);
        const double ratio = f / l.f;
        sum += strength * shape * (ratio * ratio);
    }
    return std::max(0.0, 1.6097e11 * sum * pd * (theta * theta * theta));
}

// Water vapour, Np/km: lines and continuum. rho vapour density in g/m3 (> 0).
double vapour(double f, double pd, double e, double theta, double t, double rho) {
    constexpr double cf = 5.96e-10, xcf = 3.0;  // foreign continuum
    constexpr double cs = 1.42e-8, xcs = 7.5;   // self continuum
    constexpr double cutoff = 750.0;            // GHz from the line centre
    const double continuum =
        (cf * pd * std::pow(theta, xcf) + cs * e * std::pow(theta, xcs)) * e * (f * f);

    const double tau = 296.0 / t;
    const double log_tau = std::log(tau);
    double sum = 0.0;
    for (const H2OLine& l : h2o_lines) {
        const double foreign = l.w3 * 1e-3 * pd * std::exp(l.x * log_tau);
        const double self = l.ws * 1e-3 * e * std::exp(l.xs * log_tau);
        const double width = foreign + self;
        const double shift = l.sr * foreign;
        const double strength = l.s1 * std::exp(2.5 * log_tau + l.b2 * (1.0 - tau));
        const double width2 = width * width;
        const double base = width / (cutoff * cutoff + width2);
        double shape = 0.0;
        for (const double detuning : {f - l.fl - shift, f + l.fl + shift}) {
            if (std::abs(detuning) < cutoff) shape += width / (detuning * detuning + width2) - base;
        }
        const double ratio = f / l.fl;
        sum += strength * shape * (ratio * ratio);
    }
    return 0.3183e-4 * (3.344e16 * rho) * sum + continuum;
}

// Dry-air collision-induced continuum, Np/km.
double dry_continuum(double f, double pd, double theta) {
    const double q = f / 450.0;
    return 1.34 * 6.5e-14 * (0.5 + 0.5 / (1.0 + q * q)) * (pd * pd) * (f * f) *
           std::pow(theta, 3.6);
}

constexpr int o2_count = sizeof(o2_lines) / sizeof(o2_lines[0]);
constexpr int h2o_count = sizeof(h2o_lines) / sizeof(h2o_lines[0]);

// Everything of oxygen(), vapour() and dry_continuum() that does not depend on the frequency,
// for one layer state, each value formed by the same expression as there.
struct LayerState {
    std::uint32_t t, p, h;  // the key: bits of the three arguments
    bool used;
    std::uint64_t last_use;  // the thread's lookup count when it was last asked for
    double theta, e, pd, rho;
    // oxygen
    double d, gamma0;
    double o2_width[o2_count], o2_mixing[o2_count], o2_strength[o2_count];
    // water vapour (rho > 0)
    double continuum_factor;  // (foreign + self continuum) x e, before the f^2
    double h2o_width[h2o_count], h2o_shift[h2o_count], h2o_strength[h2o_count];
    double h2o_width2[h2o_count], h2o_base[h2o_count];
    // dry continuum
    double theta_36;
};

void prepare(LayerState& s, double temp, double rho, double theta, double e, double pd) {
    s.theta = theta;
    s.e = e;
    s.pd = pd;
    s.rho = rho;
    constexpr double x = 0.8;
    constexpr double wb300 = 0.56;
    s.d = 0.001 * (pd * std::pow(theta, x) + 1.2 * e * theta);
    s.gamma0 = wb300 * s.d;
    for (int k = 0; k < o2_count; ++k) {
        const O2Line& l = o2_lines[k];
        s.o2_width[k] = l.w300 * s.d;
        s.o2_mixing[k] = s.d * (l.y300 + l.v * (theta - 1.0));
        s.o2_strength[k] = l.s300 * std::exp(-l.be * (theta - 1.0));
    }
    if (rho > 0.0) {
        constexpr double cf = 5.96e-10, xcf = 3.0;
        constexpr double cs = 1.42e-8, xcs = 7.5;
        constexpr double cutoff = 750.0;
        s.continuum_factor = (cf * pd * std::pow(theta, xcf) + cs * e * std::pow(theta, xcs)) * e;
        const double tau = 296.0 / temp;
        const double log_tau = std::log(tau);
        for (int k = 0; k < h2o_count; ++k) {
            const H2OLine& l = h2o_lines[k];
            const double foreign = l.w3 * 1e-3 * pd * std::exp(l.x * log_tau);
            const double self = l.ws * 1e-3 * e * std::exp(l.xs * log_tau);
            const double width = foreign + self;
            s.h2o_width[k] = width;
            s.h2o_shift[k] = l.sr * foreign;
            s.h2o_strength[k] = l.s1 * std::exp(2.5 * log_tau + l.b2 * (1.0 - tau));
            s.h2o_width2[k] = width * width;
            s.h2o_base[k] = width / (cutoff * cutoff + s.h2o_width2[k]);
        }
    }
    s.theta_36 = std::pow(theta, 3.6);
}

// oxygen(f, pd, e, theta) from a prepared state.
double oxygen(double f, const LayerState& s) {
    const double f2 = f * f;
    double sum = 1.584e-17 * f2 * s.gamma0 / (s.theta * (f2 + s.gamma0 * s.gamma0));
    for (int k = 0; k < o2_count; ++k) {
        const O2Line& l = o2_lines[k];
        const double width = s.o2_width[k];
        const double mixing = s.o2_mixing[k];
        const double below = f - l.f;
        const double above = f + l.f;
        const double shape = (width + below * mixing) / (below * below + width * width) +
                             (width - above * mixing) / (above * above + width * width);
        const double ratio = f / l.f;
        sum += s.o2_strength[k] * shape * (ratio * ratio);
    }
    return std::max(0.0, 1.6097e11 * sum * s.pd * (s.theta * s.theta * s.theta));
}

// vapour(f, pd, e, theta, t, rho) from a prepared state.
double vapour(double f, const LayerState& s) {
    constexpr double cutoff = 750.0;
    const double continuum = s.continuum_factor * (f * f);
    double sum = 0.0;
    for (int k = 0; k < h2o_count; ++k) {
        const H2OLine& l = h2o_lines[k];
        const double width = s.h2o_width[k];
        const double shift = s.h2o_shift[k];
        const double width2 = s.h2o_width2[k];
        const double base = s.h2o_base[k];
        double shape = 0.0;
        for (const double detuning : {f - l.fl - shift, f + l.fl + shift}) {
            if (std::abs(detuning) < cutoff) shape += width / (detuning * detuning + width2) - base;
        }
        const double ratio = f / l.fl;
        sum += s.h2o_strength[k] * shape * (ratio * ratio);
    }
    return 0.3183e-4 * (3.344e16 * s.rho) * sum + continuum;
}

// dry_continuum(f, pd, theta) from a prepared state.
double dry_continuum(double f, const LayerState& s) {
    const double q = f / 450.0;
    return 1.34 * 6.5e-14 * (0.5 + 0.5 / (1.0 + q * q)) * (s.pd * s.pd) * (f * f) * s.theta_36;
}

constexpr int places = 256;
constexpr int probes = 8;
thread_local LayerState stored[places];  // plain data: starts as zeros, nothing used
thread_local std::uint64_t lookups;

const LayerState& layer_state(const float* t, const float* p, const float* h, double temp,
                              double rho, double theta, double e, double pd) {
    const std::uint32_t tb = std::bit_cast<std::uint32_t>(*t);
    const std::uint32_t pb = std::bit_cast<std::uint32_t>(*p);
    const std::uint32_t hb = std::bit_cast<std::uint32_t>(*h);
    std::uint64_t k = (std::uint64_t{tb} << 32 | pb) ^ (std::uint64_t{hb} * 0x9E3779B97F4A7C15u);
    k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9u;
    k = (k ^ (k >> 27)) * 0x94D049BB133111EBu;
    k ^= k >> 31;
    const int home = static_cast<int>(k % places);
    ++lookups;
    LayerState* victim = nullptr;
    for (int n = 0; n < probes; ++n) {
        LayerState& s = stored[(home + n) % places];
        if (s.used && s.t == tb && s.p == pb && s.h == hb) {
            s.last_use = lookups;
            return s;
        }
        if (victim == nullptr || (victim->used && (!s.used || s.last_use < victim->last_use)))
            victim = &s;
    }
    LayerState& s = *victim;
    prepare(s, temp, rho, theta, e, pd);
    s.t = tb;
    s.p = pb;
    s.h = hb;
    s.used = true;
    s.last_use = lookups;
    return s;
}

}  // namespace

void fourstream::companions::absorb_recomputed(const float* t, const float* p, const float* h,
                                               const float* freq, float* kgas) {
    const double temp = *t;
    const double f = *freq;
    const double rho = *h > 0.0f ? static_cast<double>(*h) : 0.0;
    const double theta = 300.0 / temp;
    const double e = rho * temp / 217.0;  // vapour pressure, hPa
    const double pd = static_cast<double>(*p) - e;
    const double water = rho > 0.0 ? vapour(f, pd, e, theta, temp, rho) : 0.0;
    const double alpha = oxygen(f, pd, e, theta) + water + dry_continuum(f, pd, theta);  // Np/km
    *kgas = static_cast<float>(alpha * 1e-3);
}

extern "C" void absorb_(const int* /*opt: 0, the only model*/, const float* t, const float* p,
                        const float* h, const float* freq, float* kgas) {
    if (!fourstream::companions::kept_state()) {
        fourstream::companions::absorb_recomputed(t, p, h, freq, kgas);
        return;
    }
    const double temp = *t;
    const double f = *freq;
    const double rho = *h > 0.0f ? static_cast<double>(*h) : 0.0;
    const double theta = 300.0 / temp;
    const double e = rho * temp / 217.0;  // vapour pressure, hPa
    const double pd = static_cast<double>(*p) - e;
    const LayerState& s = layer_state(t, p, h, temp, rho, theta, e, pd);
    const double water = rho > 0.0 ? vapour(f, s) : 0.0;
    const double alpha = oxygen(f, s) + water + dry_continuum(f, s);  // Np/km
    *kgas = static_cast<float>(alpha * 1e-3);
}
