// A test column for the scattering solver: layers described by albedo, asymmetry, optical
// depth and level temperatures, prepared the way the column driver prepares them (Planck
// radiances through bwt_, Henyey-Greenstein moments, one strmkw_ per layer), and independent
// double-precision references: the stream radiances of a solution and the radiance along the
// viewing direction integrated numerically from the source function.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "solver/reference.h"

namespace solvertest {

struct Result {
    std::array<float, 2> tb{};
    std::vector<float> band;  // 16 x 4L
    std::vector<float> x;     // the solution (S, D per layer)
    std::vector<int> ipiv;
    float down(int l) const { return band[16 * (l - 1)]; }    // bandmat(1, l)
    float up(int l) const { return band[16 * (l - 1) + 1]; }  // bandmat(2, l)
};

struct Column {
    // Per layer: single-scattering albedo, asymmetry, optical depth; per level: temperature.
    std::vector<float> ssalb, g, tau, tlev;
    float freq = 89.0f;
    float tsfc = 290.0f;
    std::array<float, 2> rdif{0.3f, 0.35f};
    std::string reflkind = "F";
    float rspec = 0.4f;
    float mu = 0.6f;
    int lout = 1;

    // Prepared layer arrays (prepare()).
    std::vector<float> pmom, btop, bslope, eigval, eigvec, partsol;

    int layers() const { return static_cast<int>(tau.size()); }

    // Scaled optical depth below which the column driver takes a layer's source as the mean
    // of its two Planck terms; thin_layer = 0 prepares every layer with a linear source.
    float thin_layer = 0.01f;

    // mean_temperature: each layer isothermal at the mean of its two levels (btop = that
    // radiance, no slope), as the non-scattering solver treats its layers.
    void prepare(bool mean_temperature = false) {
        const int n = layers();
        pmom.assign(5 * n, std::numeric_limits<float>::quiet_NaN());  // place 5 never read
        btop.assign(n, 0.0f);
        bslope.assign(n, 0.0f);
        eigval.assign(2 * n, 0.0f);
        eigvec.assign(8 * n, 0.0f);
        partsol.assign(4 * n, 0.0f);
        const int norder = 3;
        for (int l = 0; l < n; ++l) {
            const float gl = g[l];
            float* chi = &pmom[5 * l];
            chi[0] = 1.0f;
            chi[1] = 3.0f * gl;
            chi[2] = 5.0f * gl * gl;
            chi[3] = 7.0f * gl * gl * gl;
            if (mean_temperature) {
                const float tm = (tlev[l] + tlev[l + 1]) * 0.5f;
                btop[l] = bwt_(&freq, &tm);
                bslope[l] = 0.0f;
            } else if (tau[l] < thin_layer) {
                // As the driver takes a thin layer: at the mean of its two Planck terms.
                const float btp = bwt_(&freq, &tlev[l]);
                const float bbot = bwt_(&freq, &tlev[l + 1]);
                btop[l] = (btp + bbot) * 0.5f;
                bslope[l] = 0.0f;
            } else {
                btop[l] = bwt_(&freq, &tlev[l]);
                const float bbot = bwt_(&freq, &tlev[l + 1]);
                bslope[l] = tau[l] > 0.0f ? (bbot - btop[l]) / tau[l] : 0.0f;
            }
            strmkw_(&norder, &ssalb[l], &eigval[2 * l], &eigvec[8 * l], chi, &btop[l], &bslope[l],
                    &partsol[4 * l]);
        }
    }

    // One call of gettb_ on exactly sized work arrays.
    Result solve() const {
        const int n = layers();
        Result r;
        r.band.assign(64 * n, -1.0f);
        r.x.assign(4 * n, -1.0f);
        r.ipiv.assign(4 * n, -1);
        solve_into(r);
        return r;
    }

    // The same on work arrays already sized.
    void solve_into(Result& r) const {
        const int n = layers();
        const int nquad = 2, norder = 3;
        gettb_(&n, &freq, &tsfc, rdif.data(), reflkind.data(), &rspec, pmom.data(), ssalb.data(),
               btop.data(), bslope.data(), partsol.data(), &nquad, &norder, eigval.data(),
               eigvec.data(), tau.data(), r.tb.data(), r.band.data(), r.x.data(), r.ipiv.data(),
               &lout, &mu, static_cast<int>(reflkind.size()));
    }

    bool lambertian() const { return !reflkind.empty() && (reflkind[0] & ~0x20) == 'L'; }
};

// Stream cosines (+mu1, +mu2, -mu1, -mu2) and weights.
inline double stream_mu(int i) {
    const double m = strm4_[2 + (i - 1) % 2];
    return i <= 2 ? m : -m;
}
inline double stream_w(int i) { return strm4_[(i - 1) % 2]; }

// P_k(x) in double.
using reference::detail::legendre;

// Radiance of stream i (1..4) at depth t of layer l (1-based) from the solution:
// sum_j [(S+D)/2 V(i) exp(-k t) + (S-D)/2 V(ibar) exp(-k (tau - t))] + P(i) + b1 t.
inline double stream(const Column& c, const Result& r, int l, int i, double t) {
    const int ib = i <= 2 ? i + 2 : i - 2;
    const double tau = c.tau[l - 1];
    double sum = 0;
    for (int j = 1; j <= 2; ++j) {
        const double k = c.eigval[2 * (l - 1) + j - 1];
        const double s = r.x[4 * (l - 1) + j - 1], d = r.x[4 * (l - 1) + 2 + j - 1];
        const double v = c.eigvec[8 * (l - 1) + 4 * (j - 1) + i - 1];
        const double vb = c.eigvec[8 * (l - 1) + 4 * (j - 1) + ib - 1];
        sum += 0.5 * (s + d) * v * std::exp(-k * t) + 0.5 * (s - d) * vb * std::exp(-k * (tau - t));
    }
    return sum + c.partsol[4 * (l - 1) + i - 1] + c.bslope[l - 1] * t;
}

// Source function along direction cosine x in layer l at depth t: thermal emission plus the
// four streams scattered into x through the layer's phase function.
inline double source(const Column& c, const Result& r, int l, double x, double t) {
    const double omega = c.ssalb[l - 1];
    double scat = 0;
    for (int i = 1; i <= 4; ++i) {
        double p = 0;
        for (int k = 0; k <= 3; ++k)
            p += c.pmom[5 * (l - 1) + k] * legendre(k, x) * legendre(k, stream_mu(i));
        scat += stream_w(i) * p * stream(c, r, l, i, t);
    }
    return (1 - omega) * (c.btop[l - 1] + c.bslope[l - 1] * t) + 0.5 * omega * scat;
}

// Hemispheric flux 2 sum_m w_m mu_m I_(2+m) of the downward streams at the surface.
inline double surface_flux(const Column& c, const Result& r) {
    const int n = c.layers();
    double f = 0;
    for (int m = 1; m <= 2; ++m)
        f += stream_w(m) * stream_mu(m) * stream(c, r, n, 2 + m, c.tau[n - 1]);
    return 2 * f;
}

// Radiances along the viewing direction at every level, by Simpson integration of the source
// function through each layer: down[l] at the bottom of layer l, up[l] at its top (1-based).
struct ViewRadiances {
    std::vector<double> down, up;
};

inline ViewRadiances integrate(const Column& c, const Result& r, double bsky, double bsfc) {
    const int n = c.layers();
    const double m = std::fabs(c.mu);
    const int steps = 2000;
    ViewRadiances out{std::vector<double>(n + 1), std::vector<double>(n + 1)};
    double rad = bsky;
    for (int l = 1; l <= n; ++l) {
        const double tau = c.tau[l - 1], h = tau / steps;
        double integral = 0;
        for (int s = 0; s <= steps; ++s) {
            const double t = s * h;
            const double wgt = (s == 0 || s == steps) ? 1 : (s % 2 ? 4 : 2);
            integral += wgt * source(c, r, l, -m, t) * std::exp(-(tau - t) / m);
        }
        rad = rad * std::exp(-tau / m) + integral * h / 3 / m;
        out.down[l] = rad;
    }
    const double rho = c.rspec;
    rad = (1 - rho) * bsfc + rho * (c.lambertian() ? surface_flux(c, r) : rad);
    for (int l = n; l >= 1; --l) {
        const double tau = c.tau[l - 1], h = tau / steps;
        double integral = 0;
        for (int s = 0; s <= steps; ++s) {
            const double t = s * h;
            const double wgt = (s == 0 || s == steps) ? 1 : (s % 2 ? 4 : 2);
            integral += wgt * source(c, r, l, m, t) * std::exp(-t / m);
        }
        rad = rad * std::exp(-tau / m) + integral * h / 3 / m;
        out.up[l] = rad;
    }
    return out;
}

}  // namespace solvertest
