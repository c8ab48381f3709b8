#include "adjoint/solver_ad.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fourstream/companions.h"
#include "fourstream/layout.h"

namespace fourstream::adjoint {

void ColumnOptics::resize(int layers) {
    n = layers;
    const auto nl = static_cast<std::size_t>(layers);
    tau.resize(nl);
    ssalb.resize(nl);
    pmom.resize(4 * nl);
    blev.resize(nl + 1);
    tlev.resize(nl + 1);
    thin.resize(nl);
}

namespace {

constexpr int Q = FS_NQUAD;
constexpr int nstream = 2 * Q;
constexpr int norder = FS_NORDER;
constexpr int kl = 3 * Q - 1;           // sub-diagonals of the band system
constexpr int ku = 3 * Q - 1;           // super-diagonals
constexpr int width = 2 * kl + ku + 1;  // a row by position: columns pos - kl .. pos + kl + ku
constexpr double near_resonance = 1e-3;
constexpr std::size_t proj_per_layer = (2 * Q + 1) * (norder + 1);

int opposite(int i) { return i <= Q ? i + Q : i - Q; }

// The fixed tables: stream cosines and weights, Legendre values of the streams.
struct Streams {
    double mu1, mu2, w1, w2;
    double mu[nstream], w[nstream];
    double p[nstream][norder + 1];  // P_k(mu_i)
    Streams() {
        w1 = strm4_[0];
        w2 = strm4_[1];
        mu1 = strm4_[2];
        mu2 = strm4_[3];
        const float muf[nstream] = {strm4_[2], strm4_[3], -strm4_[2], -strm4_[3]};
        for (int i = 0; i < nstream; ++i) {
            mu[i] = muf[i];
            w[i] = i % 2 == 0 ? w1 : w2;
            float pf[FS_NMOM + 1];
            const int nord = norder;
            legendre_(&nord, &muf[i], pf);
            for (int k = 0; k <= norder; ++k) p[i][k] = pf[k];
        }
    }
};

const Streams& streams() {
    static const Streams s;
    return s;
}

void legendre_at(double x, double (&p)[norder + 1]) {
    const float xf = static_cast<float>(x);
    float pf[FS_NMOM + 1];
    const int nord = norder;
    legendre_(&nord, &xf, pf);
    for (int k = 0; k <= norder; ++k) p[k] = pf[k];
}

// Eigen-solution of one layer (the four-stream equations in sum and difference halves).
void eigen(const Streams& st, const Var& omega, const Var* chi, const Var& btop, const Var& bslope,
           Var* eigval, Var* eigvec, Var* partsol) {
    Var a[2][nstream];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < nstream; ++j) {
            // ((omega sum_k chi_k P_k(mu_i) P_k(mu_j)) / 2 w_j - delta_ij) / mu_i, one node.
            double sigma = 0.0, c[norder + 1];
            for (int k = 0; k <= norder; ++k) {
                c[k] = st.p[i][k] * st.p[j][k];
                sigma = sigma + chi[k].v * c[k];
            }
            double aij = ((omega.v * sigma) * 0.5) * st.w[j];
            if (i == j) aij = aij - 1.0;
            const double f = 0.5 * st.w[j] / st.mu[i];
            const Var* const x[norder + 2] = {&omega, &chi[0], &chi[1], &chi[2], &chi[3]};
            const double d[norder + 2] = {sigma * f, omega.v * f * c[0], omega.v * f * c[1],
                                          omega.v * f * c[2], omega.v * f * c[3]};
            a[i][j] = combine(aij / st.mu[i], x, d);
        }
    }
    const Var s11 = a[0][0] + a[0][2], s12 = a[0][1] + a[0][3];
    const Var s21 = a[1][0] + a[1][2], s22 = a[1][1] + a[1][3];
    const Var d11 = a[0][0] - a[0][2], d12 = a[0][1] - a[0][3];
    const Var d21 = a[1][0] - a[1][2], d22 = a[1][1] - a[1][3];
    const Var m11 = s21 * d12 + s11 * d11;
    const Var m12 = s22 * d12 + s12 * d11;
    const Var m21 = d22 * s21 + d21 * s11;
    const Var m22 = s22 * d22 + d21 * s12;
    const Var t = m22 + m11;
    const Var r = sqrt(4.0 * (m12 * m21 - m11 * m22) + t * t);
    eigval[0] = sqrt((r + t) * 0.5);
    eigval[1] = sqrt((t - r) * 0.5);
    const Var delta = d22 * d11 - d21 * d12;
    for (int j = 0; j < Q; ++j) {
        const Var& k = eigval[j];
        const Var g = (k * k - m22) / m21;
        const Var h = ((d22 * g - d12) / delta) * k;
        const Var q = ((d11 - g * d21) / delta) * k;
        Var* v = eigvec + nstream * j;
        v[0] = (h + g) * 0.5;
        v[1] = (q + 1.0) * 0.5;
        v[2] = (g - h) * 0.5;
        v[3] = (1.0 - q) * 0.5;
    }
    const Var e = -((1.0 - omega) * btop);
    const Var e1 = e / st.mu1;
    const Var e2 = e / st.mu2;
    const Var y1 = (e1 * s22 - e2 * s12) / (s22 * s11 - s21 * s12);
    const Var y2 = (s21 * e1 - s11 * e2) / (s21 * s12 - s22 * s11);
    const Var v = -bslope;
    const Var z1 = (d22 * v - d12 * v) / delta;
    const Var z2 = (d21 * v - d11 * v) / (d21 * d12 - d22 * d11);
    partsol[0] = y1 + z1;
    partsol[1] = y2 + z2;
    partsol[2] = y1 - z1;
    partsol[3] = y2 - z2;
}

}  // namespace

bool FourStream::solve(const ColumnOptics& c) {
    const Streams& st = streams();
    const int nl = c.n;
    const auto L = static_cast<std::size_t>(nl);
    k_.assign(Q * L, Var());
    v_.assign(nstream * Q * L, Var());
    p_.assign(nstream * L, Var());
    btop_.assign(L, Var());
    bslope_.assign(L, Var());
    // Source terms of the branch the layer took, then the eigen-solutions.
    for (int l = 0; l < nl; ++l) {
        const auto s = static_cast<std::size_t>(l);
        if (c.thin[s]) {
            btop_[s] = (c.blev[s] + c.blev[s + 1]) * 0.5;
            bslope_[s] = 0.0;
        } else {
            btop_[s] = c.blev[s];
            bslope_[s] = (c.blev[s + 1] - btop_[s]) / c.tau[s];
        }
        eigen(st, c.ssalb[s], &c.pmom[4 * s], btop_[s], bslope_[s], &k_[Q * s],
              &v_[nstream * Q * s], &p_[nstream * s]);
    }
    const auto K = [&](int l, int j) -> const Var& { return k_[Q * (l - 1) + (j - 1)]; };
    const auto V = [&](int l, int j, int i) -> const Var& {
        return v_[nstream * Q * (l - 1) + nstream * (j - 1) + (i - 1)];
    };
    const auto P = [&](int l, int i) -> const Var& { return p_[nstream * (l - 1) + (i - 1)]; };

    const int neq = nstream * nl;
    band_.assign(static_cast<std::size_t>(neq) * width, Var());
    rhs_.assign(static_cast<std::size_t>(neq), Var());
    // Element (r, c) of the system, 1-based, stored by the position of its row.
    const auto A = [&](int r, int col) -> Var& {
        return band_[static_cast<std::size_t>(r - 1) * width +
                     static_cast<std::size_t>(col - r + kl)];
    };
    Var* rhs = rhs_.data();

    // exp(-k tau) of every layer and mode, shared by the rows and the sweeps along the view.
    ek_.resize(Q * L);
    for (int l = 1; l <= nl; ++l)
        for (int j = 1; j <= Q; ++j)
            ek_[Q * static_cast<std::size_t>(l - 1) + static_cast<std::size_t>(j - 1)] =
                exp(-(K(l, j) * c.tau[static_cast<std::size_t>(l - 1)]));
    // An entry s (a u e + b w) / 2 of the rows, one node.
    const auto entry = [](const Var& u, const Var& e, double a, const Var& w, double b, double s) {
        const double ue = u.v * e.v;
        const double h = s * 0.5;
        const Var* const x[3] = {&u, &e, &w};
        const double d[3] = {h * a * e.v, h * a * u.v, h * b};
        return combine(s * (0.5 * (a * ue + b * w.v)), x, d);
    };

    // Top rows: the downward streams at the top of layer 1 equal the sky.
    const Var *ecur = &ek_[0], *enext = nullptr;
    for (int r = 1; r <= Q; ++r) {
        for (int j = 1; j <= Q; ++j) {
            A(r, j) = entry(V(1, j, r), ecur[j - 1], 1.0, V(1, j, Q + r), 1.0, 1.0);
            A(r, Q + j) = entry(V(1, j, r), ecur[j - 1], -1.0, V(1, j, Q + r), 1.0, 1.0);
        }
        rhs[r - 1] = c.bsky - P(1, Q + r);
    }
    // Interfaces: the four streams continuous between layers l and l + 1.
    for (int l = 1; l <= nl - 1; ++l) {
        enext = &ek_[Q * static_cast<std::size_t>(l)];
        const int cup = nstream * (l - 1);
        const int cdn = nstream * l;
        const Var b1tau =
            bslope_[static_cast<std::size_t>(l - 1)] * c.tau[static_cast<std::size_t>(l - 1)];
        for (int i = 1; i <= nstream; ++i) {
            const int ib = opposite(i);
            const int r = Q + nstream * (l - 1) + i;
            for (int j = 1; j <= Q; ++j) {
                A(r, cup + j) = entry(V(l, j, i), ecur[j - 1], 1.0, V(l, j, ib), 1.0, 1.0);
                A(r, cup + Q + j) = entry(V(l, j, i), ecur[j - 1], 1.0, V(l, j, ib), -1.0, 1.0);
                A(r, cdn + j) =
                    entry(V(l + 1, j, ib), enext[j - 1], 1.0, V(l + 1, j, i), 1.0, -1.0);
                A(r, cdn + Q + j) =
                    entry(V(l + 1, j, ib), enext[j - 1], -1.0, V(l + 1, j, i), 1.0, -1.0);
            }
            rhs[r - 1] = P(l + 1, i) - (b1tau + P(l, i));
        }
        ecur = enext;
    }
    // Bottom modes and the surface rows.
    Var u[Q][Q], up[Q][Q], wd[Q][Q], wdp[Q][Q];
    for (int i = 1; i <= Q; ++i) {
        for (int j = 1; j <= Q; ++j) {
            const Var& el = ecur[j - 1];
            u[i - 1][j - 1] = 0.5 * (V(nl, j, i) * el + V(nl, j, Q + i));
            up[i - 1][j - 1] = 0.5 * (V(nl, j, i) * el - V(nl, j, Q + i));
            wd[i - 1][j - 1] = 0.5 * (V(nl, j, Q + i) * el + V(nl, j, i));
            wdp[i - 1][j - 1] = 0.5 * (V(nl, j, Q + i) * el - V(nl, j, i));
        }
    }
    const int cbot = nstream * (nl - 1);
    const Var b1taul = bslope_[L - 1] * c.tau[L - 1];
    if (!c.lambertian) {
        for (int i = 1; i <= Q; ++i) {
            const Var& rho = c.rdif;
            const int r = neq - Q + i;
            for (int j = 1; j <= Q; ++j) {
                A(r, cbot + j) = u[i - 1][j - 1] - wd[i - 1][j - 1] * rho;
                A(r, cbot + Q + j) = up[i - 1][j - 1] - wdp[i - 1][j - 1] * rho;
            }
            rhs[r - 1] =
                ((b1taul + P(nl, Q + i)) * rho + (1.0 - rho) * c.bsfc) - (b1taul + P(nl, i));
        }
    } else {
        const Var& rho = c.rdif;
        Var flux[Q], fluxp[Q];
        const double muq[Q] = {st.mu1, st.mu2}, wq[Q] = {st.w1, st.w2};
        for (int j = 1; j <= Q; ++j) {
            Var f = 0.0, fp = 0.0;
            for (int m = 1; m <= Q; ++m) {
                f = f + (wd[m - 1][j - 1] * muq[m - 1]) * wq[m - 1];
                fp = fp + (wdp[m - 1][j - 1] * muq[m - 1]) * wq[m - 1];
            }
            flux[j - 1] = f;
            fluxp[j - 1] = fp;
        }
        Var pflux = 0.0;
        for (int m = 1; m <= Q; ++m) pflux = pflux + (P(nl, Q + m) * muq[m - 1]) * wq[m - 1];
        for (int i = 1; i <= Q; ++i) {
            const int r = neq - Q + i;
            for (int j = 1; j <= Q; ++j) {
                A(r, cbot + j) = u[i - 1][j - 1] - flux[j - 1] * (rho + rho);
                A(r, cbot + Q + j) = up[i - 1][j - 1] - (rho + rho) * fluxp[j - 1];
            }
            rhs[r - 1] = ((c.bsfc - b1taul) * (1.0 - rho) - P(nl, i)) + pflux * (rho + rho);
        }
    }

    // The system's solution, its adjoint by hand (Band).
    if (!band_solve_.solve(band_, rhs_, neq)) return false;
    Tape& t = tape();
    const std::vector<double>& xs = band_solve_.solution();
    x_.resize(static_cast<std::size_t>(neq));
    for (std::size_t i = 0; i < x_.size(); ++i) x_[i] = Var::input(xs[i]);
    band_solve_.first_ = x_.empty() ? 0 : x_[0].i;
    t.block(band_solve_.first_, &band_solve_);

    // The view-independent projections of every layer's phase function.
    proj_.resize(static_cast<std::size_t>(nl) * proj_per_layer);
    for (int l = 1; l <= nl; ++l) {
        const Var* chi = &c.pmom[4 * static_cast<std::size_t>(l - 1)];
        Var* pr = &proj_[static_cast<std::size_t>(l - 1) * proj_per_layer];
        // chi_k sum_i P_k(mu_i) w_i u_i for the streams u of a mode, of the same mode with
        // the streams swapped, and of the particular solution: one node each.
        const auto projected = [&](int k, const Var* const(&u)[nstream]) {
            double a = 0.0, pw[nstream];
            for (int i = 0; i < nstream; ++i) {
                pw[i] = st.p[i][k] * st.w[i];
                a = a + pw[i] * u[i]->v;
            }
            const Var* const x[nstream + 1] = {u[0], u[1], u[2], u[3], &chi[k]};
            const double d[nstream + 1] = {pw[0] * chi[k].v, pw[1] * chi[k].v, pw[2] * chi[k].v,
                                           pw[3] * chi[k].v, a};
            return combine(a * chi[k].v, x, d);
        };
        static_assert(nstream == 4);
        for (int j = 1; j <= Q; ++j) {
            const Var* const u[nstream] = {&V(l, j, 1), &V(l, j, 2), &V(l, j, 3), &V(l, j, 4)};
            const Var* const ubar[nstream] = {&V(l, j, opposite(1)), &V(l, j, opposite(2)),
                                              &V(l, j, opposite(3)), &V(l, j, opposite(4))};
            for (int k = 0; k <= norder; ++k) {
                pr[(2 * (j - 1)) * (norder + 1) + k] = projected(k, u);
                pr[(2 * (j - 1) + 1) * (norder + 1) + k] = projected(k, ubar);
            }
        }
        const Var* const part[nstream] = {&P(l, 1), &P(l, 2), &P(l, 3), &P(l, 4)};
        for (int k = 0; k <= norder; ++k) pr[2 * Q * (norder + 1) + k] = projected(k, part);
    }
    return true;
}

bool FourStream::Band::solve(const std::vector<Var>& a, const std::vector<Var>& b, int neq) {
    neq_ = neq;
    const auto n = static_cast<std::size_t>(neq);
    lu_.resize(n * width);
    aidx_.resize(n * width);
    for (std::size_t k = 0; k < n * width; ++k) {
        lu_[k] = a[k].v;
        aidx_[k] = a[k].i;
    }
    x_.resize(n);
    bidx_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        x_[k] = b[k].v;
        bidx_[k] = b[k].i;
    }
    lmul_.assign(n * kl, 0.0);
    piv_.resize(n);
    const auto A = [&](int r, int col) -> double& {
        return lu_[static_cast<std::size_t>(r - 1) * width +
                   static_cast<std::size_t>(col - r + kl)];
    };
    // While column j is eliminated, every row at position j .. j + kl has its entries in
    // columns j .. j + kl + ku.
    for (int j = 1; j <= neq; ++j) {
        const int last = std::min(neq, j + kl);
        const int cend = std::min(neq, j + kl + ku);
        int piv = j;
        for (int r = j + 1; r <= last; ++r)
            if (std::fabs(A(r, j)) > std::fabs(A(piv, j))) piv = r;
        if (A(piv, j) == 0.0) return false;
        piv_[static_cast<std::size_t>(j - 1)] = piv;
        if (piv != j) {
            for (int col = j; col <= cend; ++col) std::swap(A(j, col), A(piv, col));
            std::swap(x_[static_cast<std::size_t>(j - 1)], x_[static_cast<std::size_t>(piv - 1)]);
        }
        for (int r = j + 1; r <= last; ++r) {
            if (A(r, j) == 0.0) continue;
            const double f = A(r, j) / A(j, j);
            lmul_[static_cast<std::size_t>(j - 1) * kl + static_cast<std::size_t>(r - j - 1)] = f;
            for (int col = j + 1; col <= cend; ++col) A(r, col) = A(r, col) - f * A(j, col);
            x_[static_cast<std::size_t>(r - 1)] -= f * x_[static_cast<std::size_t>(j - 1)];
        }
    }
    for (int j = neq; j >= 1; --j) {
        double s = x_[static_cast<std::size_t>(j - 1)];
        const int cend = std::min(neq, j + kl + ku);
        for (int col = j + 1; col <= cend; ++col)
            s = s - A(j, col) * x_[static_cast<std::size_t>(col - 1)];
        x_[static_cast<std::size_t>(j - 1)] = s / A(j, j);
    }
    return true;
}

void FourStream::Band::tangent(std::vector<double>& dot) const {
    const int neq = neq_;
    const auto n = static_cast<std::size_t>(neq);
    const auto U = [&](int r, int col) {
        return lu_[static_cast<std::size_t>(r - 1) * width +
                   static_cast<std::size_t>(col - r + kl)];
    };
    z_.assign(n, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        double s = bidx_[r] >= 0 ? dot[static_cast<std::size_t>(bidx_[r])] : 0.0;
        for (std::size_t q = 0; q < static_cast<std::size_t>(width); ++q) {
            const int node = aidx_[r * width + q];
            if (node < 0) continue;
            const auto col = static_cast<std::ptrdiff_t>(r) + static_cast<std::ptrdiff_t>(q) - kl;
            s -= dot[static_cast<std::size_t>(node)] * x_[static_cast<std::size_t>(col)];
        }
        z_[r] = s;
    }
    for (int j = 1; j <= neq; ++j) {
        const int piv = piv_[static_cast<std::size_t>(j - 1)];
        if (piv != j)
            std::swap(z_[static_cast<std::size_t>(j - 1)], z_[static_cast<std::size_t>(piv - 1)]);
        const int last = std::min(neq, j + kl);
        const double zj = z_[static_cast<std::size_t>(j - 1)];
        for (int r = j + 1; r <= last; ++r)
            z_[static_cast<std::size_t>(r - 1)] -=
                lmul_[static_cast<std::size_t>(j - 1) * kl + static_cast<std::size_t>(r - j - 1)] *
                zj;
    }
    for (int j = neq; j >= 1; --j) {
        double s = z_[static_cast<std::size_t>(j - 1)];
        const int cend = std::min(neq, j + kl + ku);
        for (int col = j + 1; col <= cend; ++col)
            s -= U(j, col) * z_[static_cast<std::size_t>(col - 1)];
        z_[static_cast<std::size_t>(j - 1)] = s / U(j, j);
    }
    for (std::size_t i = 0; i < n; ++i) dot[static_cast<std::size_t>(first_) + i] = z_[i];
}

// lambda = A^-T xbar with the factors P_j, E_j (elimination of column j) and U of
// A = (E_n P_n .. E_1 P_1)^-1 U: z = U^-T xbar, then for j = n .. 1 the transposed
// elimination z_j -= sum_r l_rj z_r and the swap. Then bbar += lambda, Abar_rc -= lambda_r x_c.
void FourStream::Band::apply(std::vector<double>& adj, int lanes) const {
    const int neq = neq_;
    const auto n = static_cast<std::size_t>(neq);
    const auto L = static_cast<std::size_t>(lanes);
    const auto U = [&](int r, int col) {
        return lu_[static_cast<std::size_t>(r - 1) * width +
                   static_cast<std::size_t>(col - r + kl)];
    };
    z_.resize(n);
    for (std::size_t p = 0; p < L; ++p) {
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            z_[i] = adj[(static_cast<std::size_t>(first_) + i) * L + p];
            any = any || z_[i] != 0.0;
        }
        if (!any) continue;
        // U^T z = xbar: U's column j holds rows j - kl - ku .. j.
        for (int j = 1; j <= neq; ++j) {
            double s = z_[static_cast<std::size_t>(j - 1)];
            for (int r = std::max(1, j - kl - ku); r < j; ++r)
                s -= U(r, j) * z_[static_cast<std::size_t>(r - 1)];
            z_[static_cast<std::size_t>(j - 1)] = s / U(j, j);
        }
        for (int j = neq; j >= 1; --j) {
            const int last = std::min(neq, j + kl);
            double s = z_[static_cast<std::size_t>(j - 1)];
            for (int r = j + 1; r <= last; ++r)
                s -= lmul_[static_cast<std::size_t>(j - 1) * kl +
                           static_cast<std::size_t>(r - j - 1)] *
                     z_[static_cast<std::size_t>(r - 1)];
            z_[static_cast<std::size_t>(j - 1)] = s;
            const int piv = piv_[static_cast<std::size_t>(j - 1)];
            if (piv != j)
                std::swap(z_[static_cast<std::size_t>(j - 1)],
                          z_[static_cast<std::size_t>(piv - 1)]);
        }
        for (std::size_t r = 0; r < n; ++r) {
            const double lambda = z_[r];
            if (lambda == 0.0) continue;
            if (bidx_[r] >= 0) adj[static_cast<std::size_t>(bidx_[r]) * L + p] += lambda;
            for (std::size_t q = 0; q < static_cast<std::size_t>(width); ++q) {
                const int node = aidx_[r * width + q];
                if (node < 0) continue;
                const auto col =
                    static_cast<std::ptrdiff_t>(r) + static_cast<std::ptrdiff_t>(q) - kl;
                adj[static_cast<std::size_t>(node) * L + p] -=
                    lambda * x_[static_cast<std::size_t>(col)];
            }
        }
    }
}

namespace {

struct Resonant {
    Var edge, factor;
};

// Along the view, the mode that pairs with 1 - m k; near m k = 1 in the form whose value at
// m k = 1 is its limit.
Resonant resonant(const Var& f, const Var& mk, const Var& tau, const Var& ektau, const Var& e,
                  double m) {
    const Var den = 1.0 - mk;
    if (std::fabs(den.v) < near_resonance) {
        const Var x = (tau * den) / m;
        if (std::fabs(x.v) < 1.0) {
            const Var phi = x.v == 0.0 ? Var(1.0) : expm1(x) / x;
            return Resonant{((tau * e) / m) * phi, f};
        }
    }
    return Resonant{ektau - e, f / den};
}

}  // namespace

Var FourStream::radiance(const ColumnOptics& c, double mu, int lout, const Var& rspec) {
    const Streams& st = streams();
    const int nl = c.n;
    const double m = std::fabs(mu);
    double pdown[norder + 1], pup[norder + 1];
    legendre_at(static_cast<double>(static_cast<float>(m)), pup);
    legendre_at(-static_cast<double>(static_cast<float>(m)), pdown);
    const auto V = [&](int l, int j, int i) -> const Var& {
        return v_[nstream * Q * (l - 1) + nstream * (j - 1) + (i - 1)];
    };
    // Projections of layer l's phase function on the view: y, ybar per mode, z.
    const auto project = [&](int l, const double* pv, Var* y, Var* ybar, Var& z) {
        const Var* pr = &proj_[static_cast<std::size_t>(l - 1) * proj_per_layer];
        // sum_k a_k P_k(mu), one node.
        static_assert(norder == 3);
        const auto along = [&](const Var* a) {
            double v = 0.0;
            for (int k = 0; k <= norder; ++k) v = v + a[k].v * pv[k];
            const Var* const x[norder + 1] = {&a[0], &a[1], &a[2], &a[3]};
            const double d[norder + 1] = {pv[0], pv[1], pv[2], pv[3]};
            return combine(v, x, d);
        };
        for (int j = 1; j <= Q; ++j) {
            y[j - 1] = along(&pr[(2 * (j - 1)) * (norder + 1)]);
            ybar[j - 1] = along(&pr[(2 * (j - 1) + 1) * (norder + 1)]);
        }
        z = along(&pr[2 * Q * (norder + 1)]);
    };
    const auto S = [&](int l, int j) -> const Var& {
        return x_[nstream * static_cast<std::size_t>(l - 1) + static_cast<std::size_t>(j - 1)];
    };
    const auto D = [&](int l, int j) -> const Var& {
        return x_[nstream * static_cast<std::size_t>(l - 1) + static_cast<std::size_t>(Q + j - 1)];
    };

    // Downward sweep from cold space.
    down_.assign(static_cast<std::size_t>(nl), Var());
    Var rad = c.bsky;
    for (int l = 1; l <= nl; ++l) {
        const auto s = static_cast<std::size_t>(l - 1);
        const Var& omega = c.ssalb[s];
        const Var& tl = c.tau[s];
        const Var& b1 = bslope_[s];
        Var y[Q], ybar[Q], z;
        project(l, pdown, y, ybar, z);
        const Var c0 = (1.0 - omega) * btop_[s] + (z * 0.5) * omega;
        const Var tm = tl / m;
        const Var e = exp(-tm);
        Var h = 0.0;
        for (int j = 1; j <= Q; ++j) {
            const Var& k = k_[Q * s + static_cast<std::size_t>(j - 1)];
            const Var& ek = ek_[Q * s + static_cast<std::size_t>(j - 1)];
            const Var mk = m * k;
            const Resonant g = resonant((y[j - 1] * 0.25) * omega, mk, tl, ek, e, m);
            const Var hj = ((ybar[j - 1] * 0.25) * omega) / (mk + 1.0);
            h = h + ((1.0 - ek * e) * (S(l, j) - D(l, j)) * hj +
                     g.edge * (S(l, j) + D(l, j)) * g.factor);
        }
        rad = (((c0 - m * b1) * (1.0 - e)) + b1 * tl) + ((e * rad) + h);
        down_[s] = rad;
    }
    if (mu < 0.0) return down_[static_cast<std::size_t>(lout - 1)];

    // Surface: emission and reflection.
    if (!c.lambertian) {
        rad = (1.0 - rspec) * c.bsfc + rad * rspec;
    } else {
        Var flux = 0.0;
        const Var b1taul =
            bslope_[static_cast<std::size_t>(nl - 1)] * c.tau[static_cast<std::size_t>(nl - 1)];
        const double muq[Q] = {st.mu1, st.mu2}, wq[Q] = {st.w1, st.w2};
        for (int mm = 1; mm <= Q; ++mm) {
            Var modes = 0.0;
            for (int j = 1; j <= Q; ++j) {
                const Var& el =
                    ek_[Q * static_cast<std::size_t>(nl - 1) + static_cast<std::size_t>(j - 1)];
                const Var wdj = 0.5 * (V(nl, j, Q + mm) * el + V(nl, j, mm));
                const Var wdpj = 0.5 * (V(nl, j, Q + mm) * el - V(nl, j, mm));
                modes = modes + (wdj * S(nl, j) + wdpj * D(nl, j));
            }
            const Var idown = (b1taul + p_[nstream * static_cast<std::size_t>(nl - 1) +
                                           static_cast<std::size_t>(Q + mm - 1)]) +
                              modes;
            flux = flux + (idown * muq[mm - 1]) * wq[mm - 1];
        }
        rad = (1.0 - rspec) * c.bsfc + (flux + flux) * rspec;
    }

    // Upward sweep to the output layer.
    for (int l = nl; l >= lout; --l) {
        const auto s = static_cast<std::size_t>(l - 1);
        const Var& omega = c.ssalb[s];
        const Var& tl = c.tau[s];
        const Var& b1 = bslope_[s];
        Var y[Q], ybar[Q], z;
        project(l, pup, y, ybar, z);
        const Var c0 = (1.0 - omega) * btop_[s] + (z * 0.5) * omega;
        const Var tm = tl / m;
        const Var e = exp(-tm);
        Var h = 0.0;
        for (int j = 1; j <= Q; ++j) {
            const Var& k = k_[Q * s + static_cast<std::size_t>(j - 1)];
            const Var& ek = ek_[Q * s + static_cast<std::size_t>(j - 1)];
            const Var mk = m * k;
            const Var gj = ((y[j - 1] * 0.25) * omega) / (mk + 1.0);
            const Resonant hr = resonant((ybar[j - 1] * 0.25) * omega, mk, tl, ek, e, m);
            h = h + ((1.0 - ek * e) * (S(l, j) + D(l, j)) * gj +
                     hr.edge * (S(l, j) - D(l, j)) * hr.factor);
        }
        rad = (((m * b1 + c0) * (1.0 - e)) - (b1 * tl) * e) + ((e * rad) + h);
    }
    return rad;
}

Var non_scattering(const ColumnOptics& c, double mu, int lout, const Var& rspec) {
    const Streams& st = streams();
    const int n = c.n;
    const double m = std::fabs(mu);
    thread_local std::vector<Var> mean, trans, down;
    mean.assign(static_cast<std::size_t>(n), Var());
    trans.assign(static_cast<std::size_t>(n), Var());
    down.assign(static_cast<std::size_t>(n), Var());
    // Downward along the view from cold space.
    Var d = 3.0;  // K
    for (int i = 0; i < n; ++i) {
        const auto s = static_cast<std::size_t>(i);
        trans[s] = exp(-(c.tau[s] / m));
        mean[s] = (c.tlev[s] + c.tlev[s + 1]) * 0.5;
        d = mean[s] * (1.0 - trans[s]) + d * trans[s];
        down[s] = d;
    }
    if (mu < 0.0) return down[static_cast<std::size_t>(lout - 1)];
    Var u;
    if (c.lambertian) {
        // Hemispheric flux of the sky from the two quadrature cosines.
        const double muq[Q] = {st.mu1, st.mu2}, wq[Q] = {st.w1, st.w2};
        Var s = 0.0;
        for (int j = 0; j < Q; ++j) {
            Var dj = 3.0;
            for (int i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                const Var e = exp(-(c.tau[k] / muq[j]));
                dj = (1.0 - e) * mean[k] + dj * e;
            }
            s = s + wq[j] * muq[j] * dj;
        }
        u = (1.0 - rspec) * c.tsfc + (s + s) * rspec;
    } else {
        u = (1.0 - rspec) * c.tsfc + d * rspec;
    }
    for (int i = n - 1; i >= lout - 1; --i) {
        const auto s = static_cast<std::size_t>(i);
        u = u * trans[s] + (1.0 - trans[s]) * mean[s];
    }
    return u;
}

}  // namespace fourstream::adjoint
