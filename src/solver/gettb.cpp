// Scattering solution of a column: the layers' four-stream solutions coupled into one banded
// boundary-value system (cold space at the top, continuity of the four streams at every
// interface, reflection and emission at the surface), solved with LAPACK sgbsv; then the
// radiance along the viewing direction integrated in closed form through every layer, down
// from cold space and up from the surface.
//
// Layer l owns the unknowns (S_l1, S_l2, D_l1, D_l2): the mode V_lj exp(-k_lj t) that decays
// downward has amplitude (S + D) / 2, the mode Vbar_lj exp(-k_lj (tau_l - t)) that decays
// upward has amplitude (S - D) / 2 (Vbar is V with its halves exchanged). Stream i of layer l:
//   I_i(l, t) = sum_j [(S + D)/2 V(i) exp(-k t) + (S - D)/2 V(ibar) exp(-k (tau - t))]
//               + P_l(i) + b1_l t.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "constants.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "solver/gettb_steps.h"
#include "solver/reflkind.h"

extern "C" void sgbsv_(const int* n, const int* kl, const int* ku, const int* nrhs, float* ab,
                       const int* ldab, int* ipiv, float* b, const int* ldb, int* info);

namespace {

constexpr int Q = FS_NQUAD;            // quadrature cosines per hemisphere
constexpr int nstream = 2 * Q;         // streams (+mu1, +mu2, -mu1, -mu2)
constexpr int kl = 3 * Q - 1;          // sub-diagonals of the system
constexpr int ku = 3 * Q - 1;          // super-diagonals
constexpr int ldab = 2 * kl + ku + 1;  // band storage rows (16)
constexpr int maxorder = 4;            // a Legendre table holds P0 .. P4
using fourstream::cold_space;          // K, the sky temperature at the top

static_assert(ldab == FS_BAND_ROWS);

// Band storage: element (row, col) of the 16 x N array, 1-based.
inline float& band(float* bandmat, int row, int col) {
    return bandmat[ldab * (col - 1) + (row - 1)];
}

// Matrix element A(r, c) of the system, stored where sgbsv expects it.
inline void put(float* bandmat, int r, int c, float a) {
    band(bandmat, kl + ku + 1 + r - c, c) = a;
}

// Opposite stream (same cosine, other hemisphere), 1-based.
inline int opposite(int i) { return i <= Q ? i + Q : i - Q; }

// The per-layer inputs of layer l, 1-based like the documented arrays.
struct Layer {
    const float* k;    // eigenvalues k_lj
    const float* vec;  // eigenvectors, stream index fastest
    const float* p;    // constant part of the particular solution
    const float* x;    // (S_l1 .. S_lQ, D_l1 .. D_lQ) in the solution
    float eig(int j) const { return k[j - 1]; }
    float v(int j, int i) const { return vec[nstream * (j - 1) + (i - 1)]; }
    float part(int i) const { return p[i - 1]; }
    float s(int j) const { return x[j - 1]; }
    float d(int j) const { return x[Q + j - 1]; }
};

Layer layer_of(int l, const float* eigval, const float* eigvec, const float* partsol,
               const float* rhs) {
    return Layer{eigval + Q * (l - 1), eigvec + nstream * Q * (l - 1), partsol + nstream * (l - 1),
                 rhs + nstream * (l - 1)};
}

// Projections of the layer's phase function onto the viewing direction:
// y(j) for the modes V_j, ybar(j) for Vbar_j, z for the particular solution.
struct Projection {
    float y[Q];
    float ybar[Q];
    float z;
};

// pw[k][i] = P_k(mu_i) w_i, chi = the layer's moments, pv = P_k(s m) of the direction.
Projection project(int n, const float (*pw)[nstream], const float* chi, const Layer& lay,
                   const float* pv) {
    Projection out;
    for (int j = 1; j <= Q; ++j) {
        float y = 0.0f;
        float ybar = 0.0f;
        for (int k = 0; k <= n; ++k) {
            float a = 0.0f;
            float abar = 0.0f;
            for (int i = 1; i <= nstream; ++i) {
                a = a + pw[k][i - 1] * lay.v(j, i);
                abar = abar + pw[k][i - 1] * lay.v(j, opposite(i));
            }
            y = y + (a * chi[k]) * pv[k];
            ybar = ybar + pv[k] * (abar * chi[k]);
        }
        out.y[j - 1] = y;
        out.ybar[j - 1] = ybar;
    }
    float z = 0.0f;
    for (int k = 0; k <= n; ++k) {
        float a = 0.0f;
        for (int i = 1; i <= nstream; ++i) a = a + pw[k][i - 1] * lay.part(i);
        z = z + (a * chi[k]) * pv[k];
    }
    out.z = z;
    return out;
}

// Along the view, the mode that pairs with 1 - m k contributes
// (exp(-(tau k)) - e) / (1 - m k) times its amplitude and the factor f. Near m k = 1 numerator
// and denominator both vanish and the quotient keeps only the rounding of the two
// exponentials (an error of order 1e-7 / (1 - m k) of the term: a kelvin one float step away
// from m k = 1). There it is taken in the equivalent form (tau e / m) expm1(x) / x with
// x = tau (1 - m k) / m, whose value at m k = 1 exactly is the limit tau e / m.
constexpr float near_resonance = 1e-3f;  // |1 - m k| below which the second form is used

struct Resonant {
    float edge;    // exp(-(tau k)) - e; near m k = 1 the whole quotient (tau e / m) expm1(x) / x
    float factor;  // f / (1 - m k); near m k = 1 f itself
};

Resonant resonant(float f, float mk, float tau, float k, float e, float m) {
    const float den = 1.0f - mk;
    if (std::fabs(den) < near_resonance) {
        const float x = (tau * den) / m;
        if (std::fabs(x) < 1.0f) {
            const float phi = x == 0.0f ? 1.0f : std::expm1(x) / x;
            return Resonant{((tau * e) / m) * phi, f};
        }
    }
    return Resonant{std::exp(-(tau * k)) - e, f / den};
}

// A singular system has no solution: report it through the error handler. When the handler
// returns, every result of the call is NaN: the brightness temperatures, the view radiances
// of rows 1 and 2 of the band (where callers look for them) and the solution in rhs.
void solver_failed(int info, int nl, float* tbout, float* bandmat, float* rhs) {
    char message[48];
    std::snprintf(message, sizeof message, "SGBSV INFO:%12d", info);
    fourstream_error("gettb", info, message);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tbout[0] = nan;
    tbout[1] = nan;
    for (int l = 1; l <= nl; ++l) {
        band(bandmat, 1, l) = nan;
        band(bandmat, 2, l) = nan;
    }
    std::fill(rhs, rhs + nstream * nl, nan);
}

// The column's arrays as the steps read and fill them.
struct BandSystem {
    int nl;                // layers
    const float* eigval;   // k_lj
    const float* eigvec;   // V_lj
    const float* partsol;  // P_l
    const float* tau;      // scaled optical depths
    const float* bslope;   // b1_l
    const float* btop;     // b0_l
    const float* ssalb;    // scaled albedos
    const float* pmom;     // phase moments
    float* bandmat;        // the band, then its LU factors and the view radiances
    float* rhs;            // right-hand side, then the solution X
    Layer layer(int l) const { return layer_of(l, eigval, eigvec, partsol, rhs); }
};

// 1. Surface kind, quadrature weights, viewing cosine.
struct Streams {
    bool fresnel;      // specular (Fresnel) surface, else Lambertian
    float mu1, mu2;    // quadrature cosines
    float wq[Q];       // quadrature weights
    float muq[Q];      // quadrature cosines, by index
    float w[nstream];  // weight of every stream
    float m;           // |mu| of the view
};

Streams streams(const char* reflkind, int len_reflkind, const float* mu) {
    const bool fresnel = !fourstream::is_lambertian(reflkind, len_reflkind);
    const float mu1 = strm4_[2], mu2 = strm4_[3];
    const float wq[Q] = {strm4_[0], strm4_[1]};
    const float m = std::fabs(*mu);
    return Streams{fresnel, mu1, mu2, {wq[0], wq[1]}, {mu1, mu2}, {wq[0], wq[1], wq[0], wq[1]}, m};
}

// 2. Planck radiances of cold space and of the surface.
struct Boundaries {
    float bsky, bsfc;
};

Boundaries boundary_radiances(const float* freq, const float* tsfc) {
    const float bsky = bwt_(freq, &cold_space);
    const float bsfc = bwt_(freq, tsfc);
    return Boundaries{bsky, bsfc};
}

// 3. Empty band.
void clear_band(const BandSystem& c, int neq) {
    std::fill(c.bandmat, c.bandmat + ldab * neq, 0.0f);
}

// 4. Top rows: the downward stream Q + r at the top of layer 1 equals Bsky. ecur receives
//    E_1j = exp(-(k_1j tau_1)).
void top_rows(const BandSystem& c, float bsky, float (&ecur)[Q]) {
    const Layer top = c.layer(1);
    for (int j = 1; j <= Q; ++j) ecur[j - 1] = std::exp(-(top.eig(j) * c.tau[0]));
    for (int r = 1; r <= Q; ++r) {
        for (int j = 1; j <= Q; ++j) {
            const float vd = top.v(j, Q + r);
            const float vu = top.v(j, r) * ecur[j - 1];
            put(c.bandmat, r, j, 0.5f * (vd + vu));
            put(c.bandmat, r, Q + j, 0.5f * (vd - vu));
        }
        c.rhs[r - 1] = bsky - top.part(Q + r);
    }
}

// 5. Interface rows: all four streams continuous between layers l and l + 1. ecur holds the
//    E of layer l on entry to each interface and that of the bottom layer at the end.
void interface_rows(const BandSystem& c, float (&ecur)[Q]) {
    float enext[Q];
    for (int l = 1; l <= c.nl - 1; ++l) {
        const Layer up = c.layer(l);
        const Layer dn = c.layer(l + 1);
        for (int j = 1; j <= Q; ++j) enext[j - 1] = std::exp(-(dn.eig(j) * c.tau[l]));
        const int cup = nstream * (l - 1);  // columns of layer l start after cup
        const int cdn = nstream * l;        // columns of layer l + 1
        const float b1tau = c.bslope[l - 1] * c.tau[l - 1];
        for (int i = 1; i <= nstream; ++i) {
            const int ib = opposite(i);
            const int r = Q + nstream * (l - 1) + i;
            for (int j = 1; j <= Q; ++j) {
                const float vb = up.v(j, i) * ecur[j - 1];  // bottom face of layer l
                put(c.bandmat, r, cup + j, 0.5f * (vb + up.v(j, ib)));
                put(c.bandmat, r, cup + Q + j, 0.5f * (vb - up.v(j, ib)));
                const float vt = dn.v(j, ib) * enext[j - 1];  // top face of layer l + 1
                put(c.bandmat, r, cdn + j, -(0.5f * (dn.v(j, i) + vt)));
                put(c.bandmat, r, cdn + Q + j, -(0.5f * (dn.v(j, i) - vt)));
            }
            c.rhs[r - 1] = dn.part(i) - (b1tau + up.part(i));
        }
        std::copy(enext, enext + Q, ecur);
    }
}

// Coefficients of S and D at the bottom of layer L: u, uprime for upward stream i, wd, wdp for
// downward stream Q + m; [stream][eigenvalue].
struct BottomModes {
    float u[Q][Q], uprime[Q][Q], wd[Q][Q], wdp[Q][Q];
};

BottomModes bottom_modes(const Layer& bot, const float (&ecur)[Q]) {
    BottomModes b;
    for (int i = 1; i <= Q; ++i) {
        for (int j = 1; j <= Q; ++j) {
            const float el = ecur[j - 1];
            b.u[i - 1][j - 1] = 0.5f * (bot.v(j, i) * el + bot.v(j, Q + i));
            b.uprime[i - 1][j - 1] = 0.5f * (bot.v(j, i) * el - bot.v(j, Q + i));
            b.wd[i - 1][j - 1] = 0.5f * (bot.v(j, Q + i) * el + bot.v(j, i));
            b.wdp[i - 1][j - 1] = 0.5f * (bot.v(j, Q + i) * el - bot.v(j, i));
        }
    }
    return b;
}

// 6. Surface rows, for the upward streams at the bottom of layer L: specular, each stream
//    with its own reflectivity.
void specular_surface_rows(const BandSystem& c, int neq, const BottomModes& bm, const float* rdif,
                           float bsfc) {
    const Layer bot = c.layer(c.nl);
    const int cbot = nstream * (c.nl - 1);
    const float b1taul = c.bslope[c.nl - 1] * c.tau[c.nl - 1];
    // I_i - rho_i I_(Q+i) = (1 - rho_i) Bsfc.
    for (int i = 1; i <= Q; ++i) {
        const float rho = rdif[i - 1];
        const int r = neq - Q + i;
        for (int j = 1; j <= Q; ++j) {
            put(c.bandmat, r, cbot + j, bm.u[i - 1][j - 1] - bm.wd[i - 1][j - 1] * rho);
            put(c.bandmat, r, cbot + Q + j, bm.uprime[i - 1][j - 1] - bm.wdp[i - 1][j - 1] * rho);
        }
        c.rhs[r - 1] =
            ((b1taul + bot.part(Q + i)) * rho + (1.0f - rho) * bsfc) - (b1taul + bot.part(i));
    }
}

// 6. Surface rows, Lambertian: I_i = rho 2 sum_m w_m mu_m I_(Q+m) + (1 - rho) Bsfc with
//    rho = rdif(1); the linear source reflects as rho b1 tau, the rest through the quadrature
//    sum.
void lambertian_surface_rows(const BandSystem& c, int neq, const BottomModes& bm, const Streams& st,
                             const float* rdif, float bsfc) {
    const Layer bot = c.layer(c.nl);
    const int cbot = nstream * (c.nl - 1);
    const float b1taul = c.bslope[c.nl - 1] * c.tau[c.nl - 1];
    const float rho = rdif[0];
    float flux[Q], fluxp[Q];
    for (int j = 1; j <= Q; ++j) {
        float f = 0.0f;
        float fp = 0.0f;
        for (int mm = 1; mm <= Q; ++mm) {
            f = f + (bm.wd[mm - 1][j - 1] * st.muq[mm - 1]) * st.wq[mm - 1];
            fp = fp + (bm.wdp[mm - 1][j - 1] * st.muq[mm - 1]) * st.wq[mm - 1];
        }
        flux[j - 1] = f;
        fluxp[j - 1] = fp;
    }
    float pflux = 0.0f;
    for (int mm = 1; mm <= Q; ++mm)
        pflux = pflux + (bot.part(Q + mm) * st.muq[mm - 1]) * st.wq[mm - 1];
    for (int i = 1; i <= Q; ++i) {
        const int r = neq - Q + i;
        for (int j = 1; j <= Q; ++j) {
            put(c.bandmat, r, cbot + j, bm.u[i - 1][j - 1] - flux[j - 1] * (rho + rho));
            put(c.bandmat, r, cbot + Q + j, bm.uprime[i - 1][j - 1] - (rho + rho) * fluxp[j - 1]);
        }
        c.rhs[r - 1] = ((bsfc - b1taul) * (1.0f - rho) - bot.part(i)) + pflux * (rho + rho);
    }
}

// E of the bottom layer, as top_rows and interface_rows leave it in ecur.
void bottom_exponentials(const BandSystem& c, float (&ecur)[Q]) {
    const Layer bot = c.layer(c.nl);
    for (int j = 1; j <= Q; ++j) ecur[j - 1] = std::exp(-(bot.eig(j) * c.tau[c.nl - 1]));
}

// 8. Solve; rhs then holds the solution X, bandmat the LU factors. The LAPACK status.
int solve_band(const BandSystem& c, int neq, int* ipiv) {
    const int nsub = kl, nsup = ku, nrhs = 1, ld = ldab;
    int info = 0;
    sgbsv_(&neq, &nsub, &nsup, &nrhs, c.bandmat, &ld, ipiv, c.rhs, &neq, &info);
    return info;
}

// View 1. Lambertian surface: hemispheric flux F = sum_m I_(Q+m) mu_m w_m of the downward
//    quadrature streams at the bottom of layer L.
float lambertian_surface_flux(const BandSystem& c, const BottomModes& bm, const Streams& st) {
    const Layer bot = c.layer(c.nl);
    const float b1taul = c.bslope[c.nl - 1] * c.tau[c.nl - 1];
    float flux_sfc = 0.0f;
    for (int mm = 1; mm <= Q; ++mm) {
        float modes = 0.0f;
        for (int j = 1; j <= Q; ++j)
            modes = modes + (bm.wd[mm - 1][j - 1] * bot.s(j) + bm.wdp[mm - 1][j - 1] * bot.d(j));
        const float idown = (b1taul + bot.part(Q + mm)) + modes;
        flux_sfc = flux_sfc + (idown * st.muq[mm - 1]) * st.wq[mm - 1];
    }
    return flux_sfc;
}

// View 2. Legendre tables of the streams and of the two viewing directions.
struct ViewTables {
    float pw[maxorder + 1][nstream];  // P_k(mu_i) w_i
    float pdown[maxorder + 1];        // P_k(-m)
    float pup[maxorder + 1];          // P_k(m)
};

void view_tables(const int* norder, const Streams& st, ViewTables& t) {
    const int n = *norder;
    float pq[nstream][maxorder + 1];
    const float neg_mu1 = -st.mu1, neg_mu2 = -st.mu2, neg_m = -st.m;
    legendre_(norder, &strm4_[2], pq[0]);
    legendre_(norder, &neg_mu1, pq[2]);
    legendre_(norder, &strm4_[3], pq[1]);
    legendre_(norder, &neg_mu2, pq[3]);
    legendre_(norder, &st.m, t.pup);
    legendre_(norder, &neg_m, t.pdown);
    for (int k = 0; k <= n; ++k)
        for (int i = 0; i < nstream; ++i) t.pw[k][i] = pq[i][k] * st.w[i];
}

// View 3. Downward pass, from cold space to the surface; row 1 of the band keeps the radiance
//    at the bottom of every layer. The radiance reaching the surface.
float downward_sweep(const BandSystem& c, int n, const ViewTables& t, float m, float bsky) {
    const int nchi = n + 2;  // phase-moment places per layer
    float rad = bsky;
    for (int l = 1; l <= c.nl; ++l) {
        const Layer lay = c.layer(l);
        const float omega = c.ssalb[l - 1];
        const float tl = c.tau[l - 1];
        const float b1 = c.bslope[l - 1];
        const Projection pr = project(n, t.pw, c.pmom + nchi * (l - 1), lay, t.pdown);
        const float c0 = (1.0f - omega) * c.btop[l - 1] + (pr.z * 0.5f) * omega;
        const float tm = tl / m;
        const float e = std::exp(-tm);
        float h = 0.0f;
        for (int j = 1; j <= Q; ++j) {
            const float k = lay.eig(j);
            const float mk = m * k;
            const Resonant g = resonant((pr.y[j - 1] * 0.25f) * omega, mk, tl, k, e, m);
            const float hj = ((pr.ybar[j - 1] * 0.25f) * omega) / (mk + 1.0f);
            const float sj = lay.s(j), dj = lay.d(j);
            h = h + ((1.0f - std::exp(-(tl * k + tm))) * (sj - dj) * hj +
                     g.edge * (sj + dj) * g.factor);
        }
        rad = (((c0 - m * b1) * (1.0f - e)) + b1 * tl) + ((e * rad) + h);
        band(c.bandmat, 1, l) = rad;
    }
    return rad;
}

// View 4. Surface: emission plus reflection of the sky.
float surface_radiance(const Streams& st, float rhov, float bsfc, float rad, float flux_sfc) {
    if (st.fresnel) return (1.0f - rhov) * bsfc + rad * rhov;
    return (1.0f - rhov) * bsfc + (flux_sfc + flux_sfc) * rhov;
}

// View 5. Upward pass, from the surface to the top; row 2 of the band keeps the radiance at
//    the top of every layer.
void upward_sweep(const BandSystem& c, int n, const ViewTables& t, float m, float rad) {
    const int nchi = n + 2;  // phase-moment places per layer
    for (int l = c.nl; l >= 1; --l) {
        const Layer lay = c.layer(l);
        const float omega = c.ssalb[l - 1];
        const float tl = c.tau[l - 1];
        const float b1 = c.bslope[l - 1];
        const Projection pr = project(n, t.pw, c.pmom + nchi * (l - 1), lay, t.pup);
        const float c0 = (1.0f - omega) * c.btop[l - 1] + (pr.z * 0.5f) * omega;
        const float tm = tl / m;
        const float e = std::exp(-tm);
        float h = 0.0f;
        for (int j = 1; j <= Q; ++j) {
            const float k = lay.eig(j);
            const float mk = m * k;
            const float gj = ((pr.y[j - 1] * 0.25f) * omega) / (mk + 1.0f);
            const Resonant hr = resonant((pr.ybar[j - 1] * 0.25f) * omega, mk, tl, k, e, m);
            const float sj = lay.s(j), dj = lay.d(j);
            h = h + ((1.0f - std::exp(-(tl * k + tm))) * (sj + dj) * gj +
                     hr.edge * (sj - dj) * hr.factor);
        }
        rad = (((m * b1 + c0) * (1.0f - e)) - (b1 * tl) * e) + ((e * rad) + h);
        band(c.bandmat, 2, l) = rad;
    }
}

// View 6. Brightness temperatures of the output layer: upward at its top, downward at its
//    bottom. An output layer outside the column has none.
void output_layer_temperatures(const BandSystem& c, const float* freq, int lo, float* tbout) {
    if (lo < 1 || lo > c.nl) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        tbout[0] = nan;
        tbout[1] = nan;
        return;
    }
    tbout[0] = tbb_(freq, &band(c.bandmat, 2, lo));
    tbout[1] = tbb_(freq, &band(c.bandmat, 1, lo));
}

}  // namespace

namespace {

// Whether the arguments describe a system that gettb_ solves; else NaN results.
bool has_system(const fourstream::detail::ScatteringColumn& a, float* tbout) {
    if (*a.nlayer >= 1 && *a.nquad == Q && *a.norder <= maxorder) return true;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tbout[0] = nan;
    tbout[1] = nan;
    return false;
}

BandSystem band_system(const fourstream::detail::ScatteringColumn& a) {
    return BandSystem{*a.nlayer, a.eigval, a.eigvec, a.partsol, a.tau, a.bslope,
                      a.btop,    a.ssalb,  a.pmom,   a.bandmat, a.rhs};
}

// Steps 1-9: the boundary-value system and its solution; bm the bottom modes of the system.
bool build_and_solve(const fourstream::detail::ScatteringColumn& a, const Streams& st,
                     const Boundaries& bb, BottomModes& bm, float* tbout) {
    const BandSystem c = band_system(a);
    const int nl = c.nl;
    const int neq = nstream * nl;  // N, equations and unknowns
    float ecur[Q];                 // E_lj = exp(-(k_lj tau_l)) of the current layer
    clear_band(c, neq);
    top_rows(c, bb.bsky, ecur);
    interface_rows(c, ecur);
    bm = bottom_modes(c.layer(nl), ecur);
    if (st.fresnel) {
        specular_surface_rows(c, neq, bm, a.rdif, bb.bsfc);
    } else {
        lambertian_surface_rows(c, neq, bm, st, a.rdif, bb.bsfc);
    }
    const int info = solve_band(c, neq, a.ipiv);
    if (info != 0) {
        // 9. A singular system has no solution to integrate.
        solver_failed(info, nl, tbout, a.bandmat, a.rhs);
        return false;
    }
    return true;
}

// Views 1-6 on the solved system. The downward sweep does not depend on the specular
// reflectivity: after a sweep at the same |mu| its radiance at the surface is the one left in
// row 1 at the bottom layer.
void sweeps(const fourstream::detail::ScatteringColumn& a, const Streams& st, const Boundaries& bb,
            const BottomModes& bm, const float* rspec, const int* lout, bool down_swept,
            float* tbout) {
    const BandSystem c = band_system(a);
    const float flux_sfc = st.fresnel ? 0.0f : lambertian_surface_flux(c, bm, st);
    ViewTables tables;
    view_tables(a.norder, st, tables);
    const int n = *a.norder;
    float rad = down_swept ? band(a.bandmat, 1, c.nl) : downward_sweep(c, n, tables, st.m, bb.bsky);
    rad = surface_radiance(st, *rspec, bb.bsfc, rad, flux_sfc);
    upward_sweep(c, n, tables, st.m, rad);
    output_layer_temperatures(c, a.freq, *lout, tbout);
}

}  // namespace

bool fourstream::detail::solve_band_system(const ScatteringColumn& a, float* tbout) {
    if (!has_system(a, tbout)) return false;
    const float mu = 1.0f;  // the system does not depend on the view
    const Streams st = streams(a.reflkind, a.len_reflkind, &mu);
    const Boundaries bb = boundary_radiances(a.freq, a.tsfc);
    BottomModes bm;
    return build_and_solve(a, st, bb, bm, tbout);
}

void fourstream::detail::view_sweeps(const ScatteringColumn& a, const float* rspec, const int* lout,
                                     const float* mu, bool down_swept, float* tbout) {
    if (!has_system(a, tbout)) return;
    const Streams st = streams(a.reflkind, a.len_reflkind, mu);
    const Boundaries bb = boundary_radiances(a.freq, a.tsfc);
    // A Lambertian surface needs the bottom modes for its flux.
    BottomModes bm{};
    if (!st.fresnel) {
        float ecur[Q];
        const BandSystem c = band_system(a);
        bottom_exponentials(c, ecur);
        bm = bottom_modes(c.layer(c.nl), ecur);
    }
    sweeps(a, st, bb, bm, rspec, lout, down_swept, tbout);
}

extern "C" void gettb_(const int* nlayer, const float* freq, const float* tsfc, const float* rdif,
                       const char* reflkind, const float* rspec, const float* pmom,
                       const float* ssalb, const float* btop, const float* bslope,
                       const float* partsol, const int* nquad, const int* norder,
                       const float* eigval, const float* eigvec, const float* tau, float* tbout,
                       float* bandmat, float* rhs, int* ipiv, const int* lout, const float* mu,
                       int len_reflkind) {
    const fourstream::detail::ScatteringColumn a{
        nlayer,  freq,  tsfc,   rdif,   reflkind, len_reflkind, pmom,    ssalb, btop, bslope,
        partsol, nquad, norder, eigval, eigvec,   tau,          bandmat, rhs,   ipiv};
    // Without layers there is no system; the band widths and the quadrature hold two cosines
    // per hemisphere; a Legendre table holds five values. Outside that: NaN, nothing touched.
    if (!has_system(a, tbout)) return;
    const Streams st = streams(reflkind, len_reflkind, mu);
    const Boundaries bb = boundary_radiances(freq, tsfc);
    BottomModes bm{};
    if (!build_and_solve(a, st, bb, bm, tbout)) return;
    sweeps(a, st, bb, bm, rspec, lout, false, tbout);
}
