// A double-precision evaluation of the four-stream column solution, for measuring what single
// precision loses: the same layer solution (eigenvalues from the 2 x 2 product of the sum and
// difference blocks, a thermal source linear in optical depth, the modes coupled by cold
// space at the top, continuity at every interface and reflection at the surface, the radiance
// along the view integrated in closed form), all in double, the system solved densely with
// partial pivoting. It is written from the equations, not from the library's code, and uses
// no library routine but the quadrature table strm4_.
//
// A layer's source runs from the Planck radiance b_top at its top to b_bottom at its bottom.
// In double the particular solution of a layer of optical depth tau carries the slope
// (b_bottom - b_top) / tau, which cancels against the homogeneous part to about 1e-16 of it;
// below tau = 1e-7 (where that reaches 1e-8 K) the layer is evaluated at its mean Planck
// radiance instead, which differs from the linear source by terms of order
// (b_bottom - b_top) tau^2, below 1e-12 K there.
#pragma once

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "fourstream/layout.h"

namespace reference {

struct Layer {
    double tau;                 // optical depth (after the caller's scaling)
    double omega;               // single-scattering albedo
    std::array<double, 4> chi;  // phase moments chi_0 .. chi_3 (with the factor 2k + 1)
    double b_top, b_bottom;     // Planck radiances at the top and the bottom
};

struct Surface {
    bool lambertian = false;
    double rdif = 0;   // reflectivity of the quadrature streams
    double rview = 0;  // reflectivity at the viewing cosine
    double b_sfc = 0;  // Planck radiance of the surface
};

// Radiances along the viewing cosine m > 0: up[l] at the top of layer l, down[l] at its
// bottom (1-based; index 0 unused).
struct Radiances {
    std::vector<double> up, down;
};

namespace detail {

// Legendre polynomial P_k(x) by the upward recurrence.
inline double legendre(int k, double x) {
    double p0 = 1, p1 = x;
    if (k == 0) return p0;
    for (int n = 2; n <= k; ++n) {
        const double p2 = ((2 * n - 1) * x * p1 - (n - 1) * p0) / n;
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

inline double mu(int i) { return (i < 2 ? 1 : -1) * double(strm4_[2 + i % 2]); }  // i = 0..3
inline double w(int i) { return strm4_[i % 2]; }
inline int opposite(int i) { return (i + 2) % 4; }

inline double phase(const Layer& l, double x, double y) {
    double p = 0;
    for (int k = 0; k < 4; ++k) p += l.chi[k] * legendre(k, x) * legendre(k, y);
    return p;
}

// One layer's modes: eigenvalues k_j, eigenvectors v[j] (A v = k v for the matrix of the
// stream equations dI/dt = -A I - (1 - omega) B / mu), particular solution p + b1 t.
struct Modes {
    double k[2];
    double v[2][4];
    double p[4];
    double b1;
    double b0;
};

inline Modes modes(const Layer& l, double thin_below) {
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = (0.5 * l.omega * w(j) * phase(l, mu(i), mu(j)) - (i == j)) / mu(i);
    double s[2][2], d[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            s[i][j] = a[i][j] + a[i][j + 2];
            d[i][j] = a[i][j] - a[i][j + 2];
        }
    double m[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) m[i][j] = d[i][0] * s[0][j] + d[i][1] * s[1][j];
    const double tr = m[0][0] + m[1][1];
    const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const double disc = std::sqrt(tr * tr - 4 * det);
    Modes out{};
    const double k2[2] = {0.5 * (tr + disc), 0.5 * (tr - disc)};
    const double dd = d[0][0] * d[1][1] - d[0][1] * d[1][0];
    for (int j = 0; j < 2; ++j) {
        out.k[j] = std::sqrt(k2[j]);
        // U = (g, 1) with (M - k^2) U = 0; W = k D^-1 U; the halves are (U + W)/2, (U - W)/2.
        const double g = (k2[j] - m[1][1]) / m[1][0];
        const double w0 = out.k[j] * (d[1][1] * g - d[0][1]) / dd;
        const double w1 = out.k[j] * (d[0][0] - d[1][0] * g) / dd;
        out.v[j][0] = 0.5 * (g + w0);
        out.v[j][1] = 0.5 * (1 + w1);
        out.v[j][2] = 0.5 * (g - w0);
        out.v[j][3] = 0.5 * (1 - w1);
    }
    const bool thin = l.tau < thin_below;
    out.b0 = thin ? 0.5 * (l.b_top + l.b_bottom) : l.b_top;
    out.b1 = thin ? 0.0 : (l.b_bottom - l.b_top) / l.tau;
    // Constant part: S y = -(1 - omega) b0 / mu (sum half), D z = -b1 (1, 1) (difference half).
    const double e0 = -(1 - l.omega) * out.b0 / mu(0), e1 = -(1 - l.omega) * out.b0 / mu(1);
    const double ds = s[0][0] * s[1][1] - s[0][1] * s[1][0];
    const double y0 = (s[1][1] * e0 - s[0][1] * e1) / ds;
    const double y1 = (s[0][0] * e1 - s[1][0] * e0) / ds;
    const double z0 = (d[1][1] * -out.b1 - d[0][1] * -out.b1) / dd;
    const double z1 = (d[0][0] * -out.b1 - d[1][0] * -out.b1) / dd;
    out.p[0] = y0 + z0;
    out.p[1] = y1 + z1;
    out.p[2] = y0 - z0;
    out.p[3] = y1 - z1;
    return out;
}

// Dense solve with partial pivoting; a is n x n, row-major.
inline std::vector<double> solve(std::vector<double> a, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c])) piv = r;
        if (piv != c) {
            for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[piv * n + k]);
            std::swap(b[c], b[piv]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            if (f == 0) continue;
            for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k) s -= a[r * n + k] * x[k];
        x[r] = s / a[r * n + r];
    }
    return x;
}

// (exp(-k tau) - exp(-tau/m)) / (1 - m k), with its limit tau e / m at m k = 1.
inline double resonant(double k, double tau, double m) {
    const double den = 1 - m * k;
    const double x = tau * den / m;
    if (std::fabs(x) < 1e-6) return (tau / m) * std::exp(-tau / m) * (1 + x / 2);
    return (std::exp(-k * tau) - std::exp(-tau / m)) / den;
}

}  // namespace detail

// Radiances along the viewing cosine m (> 0) of a column of layers (top first) between cold
// space of radiance b_sky and the surface.
// Layers thinner than thin_below are taken at their mean Planck radiance.
inline Radiances solve(const std::vector<Layer>& layers, const Surface& sfc, double b_sky, double m,
                       double thin_below = 1e-7) {
    using namespace detail;
    const int nl = static_cast<int>(layers.size());
    const int n = 4 * nl;
    std::vector<Modes> md;
    for (const Layer& l : layers) md.push_back(modes(l, thin_below));
    // Stream i of layer l at depth t: sum_j [a_j v_j(i) exp(-k_j t) + c_j v_j(ibar)
    // exp(-k_j (tau - t))] + p(i) + b1 t, unknowns (a_1, a_2, c_1, c_2) per layer.
    auto coef = [&](int l, int i, double t, int u) {  // coefficient of unknown u at depth t
        const Modes& q = md[l];
        const double tau = layers[l].tau;
        const int j = u % 2;
        return u < 2 ? q.v[j][i] * std::exp(-q.k[j] * t)
                     : q.v[j][opposite(i)] * std::exp(-q.k[j] * (tau - t));
    };
    auto part = [&](int l, int i, double t) { return md[l].p[i] + md[l].b1 * t; };
    std::vector<double> a(std::size_t(n) * n, 0.0), b(n, 0.0);
    int row = 0;
    for (int i = 2; i < 4; ++i, ++row) {  // cold space into the downward streams
        for (int u = 0; u < 4; ++u) a[row * n + u] = coef(0, i, 0, u);
        b[row] = b_sky - part(0, i, 0);
    }
    for (int l = 0; l + 1 < nl; ++l) {
        const double tau = layers[l].tau;
        for (int i = 0; i < 4; ++i, ++row) {
            for (int u = 0; u < 4; ++u) {
                a[row * n + 4 * l + u] = coef(l, i, tau, u);
                a[row * n + 4 * (l + 1) + u] = -coef(l + 1, i, 0, u);
            }
            b[row] = part(l + 1, i, 0) - part(l, i, tau);
        }
    }
    const int lb = nl - 1;
    const double tb = layers[lb].tau;
    for (int i = 0; i < 2; ++i, ++row) {  // surface: upward stream i
        // Lambertian: 2 sum_m w_m mu_m I_down,m; specular: I_down,i.
        for (int u = 0; u < 4; ++u) {
            double refl = 0, reflp = 0;
            if (sfc.lambertian) {
                for (int mm = 0; mm < 2; ++mm) {
                    refl += 2 * w(mm) * mu(mm) * coef(lb, 2 + mm, tb, u);
                    if (u == 0) reflp += 2 * w(mm) * mu(mm) * part(lb, 2 + mm, tb);
                }
            } else {
                refl = coef(lb, 2 + i, tb, u);
                reflp = part(lb, 2 + i, tb);
            }
            a[row * n + 4 * lb + u] = coef(lb, i, tb, u) - sfc.rdif * refl;
            if (u == 0) b[row] = sfc.rdif * reflp + (1 - sfc.rdif) * sfc.b_sfc - part(lb, i, tb);
        }
    }
    const std::vector<double> x = solve(a, b);

    // Along the view: source J(t) = (1 - omega) B(t) + (omega / 2) sum_i w_i p(x, mu_i) I_i(t),
    // integrated in closed form term by term.
    Radiances out{std::vector<double>(nl + 1), std::vector<double>(nl + 1)};
    auto layer_pass = [&](int l, double dir, double incoming) {
        const Layer& ly = layers[l];
        const Modes& q = md[l];
        const double tau = ly.tau, e = std::exp(-tau / m);
        double scat_p = 0;  // (omega/2) sum_i w_i p(dir m, mu_i) p(i): constant source part
        double slope = 0;   // (omega/2) sum_i w_i p(dir m, mu_i) b1: linear part
        double proj[2][2] = {};
        for (int i = 0; i < 4; ++i) {
            const double f = 0.5 * ly.omega * w(i) * phase(ly, dir * m, mu(i));
            scat_p += f * q.p[i];
            slope += f * q.b1;
            for (int j = 0; j < 2; ++j) {
                proj[0][j] += f * q.v[j][i];
                proj[1][j] += f * q.v[j][opposite(i)];
            }
        }
        const double c0 = (1 - ly.omega) * q.b0 + scat_p;
        const double c1 = (1 - ly.omega) * q.b1 + slope;
        // Integral over the layer of (c0 + c1 t) along the path, with the attenuation to the
        // exit face: downward the exit is t = tau, upward t = 0.
        double rad = incoming * e;
        if (dir < 0) {
            rad += c0 * (1 - e) + c1 * (tau - m * (1 - e));
        } else {
            rad += c0 * (1 - e) + c1 * (m * (1 - e) - tau * e);
        }
        for (int j = 0; j < 2; ++j) {
            const double k = q.k[j];
            const double amp_down = x[4 * l + j], amp_up = x[4 * l + 2 + j];
            const double grow = (1 - std::exp(-(k * tau + tau / m))) / (1 + m * k);
            const double res = resonant(k, tau, m);
            // Mode exp(-k t) and mode exp(-k (tau - t)).
            if (dir < 0) {
                rad += proj[0][j] * amp_down * res + proj[1][j] * amp_up * grow;
            } else {
                rad += proj[0][j] * amp_down * grow + proj[1][j] * amp_up * res;
            }
        }
        return rad;
    };
    double rad = b_sky;
    for (int l = 0; l < nl; ++l) {
        rad = layer_pass(l, -1, rad);
        out.down[l + 1] = rad;
    }
    double refl = rad;
    if (sfc.lambertian) {
        refl = 0;
        for (int mm = 0; mm < 2; ++mm) {
            double idown = part(lb, 2 + mm, tb);
            for (int u = 0; u < 4; ++u) idown += x[4 * lb + u] * coef(lb, 2 + mm, tb, u);
            refl += 2 * w(mm) * mu(mm) * idown;
        }
    }
    rad = (1 - sfc.rview) * sfc.b_sfc + sfc.rview * refl;
    for (int l = nl - 1; l >= 0; --l) {
        rad = layer_pass(l, +1, rad);
        out.up[l + 1] = rad;
    }
    return out;
}

}  // namespace reference
