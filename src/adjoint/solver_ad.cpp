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

// Arithmetic on Dual: the value as a Var's, the derivatives carried forward.
Dual constant(double v) {
    Dual r;
    r.v = v;
    return r;
}
Dual seed(double v, int lane) {
    Dual r;
    r.v = v;
    r.d[lane] = 1.0;
    return r;
}
constexpr int nd = Dual::lanes;
// sa a + sb b as derivatives, value v.
Dual lin(double v, double sa, const Dual& a, double sb, const Dual& b) {
    Dual r;
    r.v = v;
    for (int i = 0; i < nd; ++i) r.d[i] = sa * a.d[i] + sb * b.d[i];
    return r;
}
Dual scaled(double v, double s, const Dual& a) {
    Dual r;
    r.v = v;
    for (int i = 0; i < nd; ++i) r.d[i] = s * a.d[i];
    return r;
}
Dual operator+(const Dual& a, const Dual& b) { return lin(a.v + b.v, 1.0, a, 1.0, b); }
Dual operator-(const Dual& a, const Dual& b) { return lin(a.v - b.v, 1.0, a, -1.0, b); }
Dual operator*(const Dual& a, const Dual& b) { return lin(a.v * b.v, b.v, a, a.v, b); }
Dual operator/(const Dual& a, const Dual& b) {
    const double q = a.v / b.v;
    return lin(q, 1.0 / b.v, a, -q / b.v, b);
}
Dual operator-(const Dual& a) { return scaled(-a.v, -1.0, a); }
Dual operator+(const Dual& a, double b) { return scaled(a.v + b, 1.0, a); }
Dual operator-(double a, const Dual& b) { return scaled(a - b.v, -1.0, b); }
Dual operator*(const Dual& a, double b) { return scaled(a.v * b, b, a); }
Dual operator*(double a, const Dual& b) { return scaled(a * b.v, a, b); }
Dual operator/(const Dual& a, double b) { return scaled(a.v / b, 1.0 / b, a); }
Dual exp(const Dual& a) {
    const double e = std::exp(a.v);
    return scaled(e, e, a);
}
Dual expm1(const Dual& a) { return scaled(std::expm1(a.v), std::exp(a.v), a); }
Dual sqrt(const Dual& a) {
    const double s = std::sqrt(a.v);
    return scaled(s, s > 0.0 ? 0.5 / s : 0.0, a);
}

// A tape node built from its operands: a layer's inputs with the partials of a Dual, and up
// to 2 lanes + 2 others. Constants and zero partials are left out; with no operand left it is
// a constant.
class Fused {
  public:
    void add(int node, double partial) {
        if (node < 0 || partial == 0.0) return;
        ops_[n_++] = Operand{node, partial};
    }
    void add(const int* in, const Dual& x) {
        for (int i = 0; i < nd; ++i) add(in[i], x.d[i]);
    }
    void add(const int* in, const Dual& x, double s) {
        for (int i = 0; i < nd; ++i) add(in[i], s * x.d[i]);
    }
    Var done(double v) { return n_ > 0 ? Var(v, tape().push(ops_, n_)) : Var(v); }

  private:
    Operand ops_[2 * nd + 2];
    int n_ = 0;
};
Var node(const int* in, const Dual& x) {
    Fused n;
    n.add(in, x);
    return n.done(x.v);
}

// The inputs' lanes of a Dual.
constexpr int lane_tau = 0, lane_omega = 1, lane_chi = 2, lane_btop = 6, lane_bbottom = 7;

// Eigen-solution of one layer (the four-stream equations in sum and difference halves);
// omega and chi are the layer's own inputs (lanes lane_omega, lane_chi + k).
void eigen(const Streams& st, const Dual& omega, const Dual* chi, const Dual& btop,
           const Dual& bslope, Dual* eigval, Dual* eigvec, Dual* partsol) {
    Dual a[2][nstream];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < nstream; ++j) {
            // ((omega sum_k chi_k P_k(mu_i) P_k(mu_j)) / 2 w_j - delta_ij) / mu_i.
            double sigma = 0.0, c[norder + 1];
            for (int k = 0; k <= norder; ++k) {
                c[k] = st.p[i][k] * st.p[j][k];
                sigma = sigma + chi[k].v * c[k];
            }
            double aij = ((omega.v * sigma) * 0.5) * st.w[j];
            if (i == j) aij = aij - 1.0;
            const double f = 0.5 * st.w[j] / st.mu[i];
            Dual& r = a[i][j];
            r.v = aij / st.mu[i];
            r.d[lane_omega] = sigma * f;
            for (int k = 0; k <= norder; ++k) r.d[lane_chi + k] = omega.v * f * c[k];
        }
    }
    const Dual s11 = a[0][0] + a[0][2], s12 = a[0][1] + a[0][3];
    const Dual s21 = a[1][0] + a[1][2], s22 = a[1][1] + a[1][3];
    const Dual d11 = a[0][0] - a[0][2], d12 = a[0][1] - a[0][3];
    const Dual d21 = a[1][0] - a[1][2], d22 = a[1][1] - a[1][3];
    const Dual m11 = s21 * d12 + s11 * d11;
    const Dual m12 = s22 * d12 + s12 * d11;
    const Dual m21 = d22 * s21 + d21 * s11;
    const Dual m22 = s22 * d22 + d21 * s12;
    const Dual t = m22 + m11;
    const Dual r = sqrt(4.0 * (m12 * m21 - m11 * m22) + t * t);
    eigval[0] = sqrt((r + t) * 0.5);
    eigval[1] = sqrt((t - r) * 0.5);
    const Dual delta = d22 * d11 - d21 * d12;
    for (int j = 0; j < Q; ++j) {
        const Dual& k = eigval[j];
        const Dual g = (k * k - m22) / m21;
        const Dual h = ((d22 * g - d12) / delta) * k;
        const Dual q = ((d11 - g * d21) / delta) * k;
        Dual* v = eigvec + nstream * j;
        v[0] = (h + g) * 0.5;
        v[1] = (q + 1.0) * 0.5;
        v[2] = (g - h) * 0.5;
        v[3] = (1.0 - q) * 0.5;
    }
    const Dual e = -((1.0 - omega) * btop);
    const Dual e1 = e / st.mu1;
    const Dual e2 = e / st.mu2;
    const Dual y1 = (e1 * s22 - e2 * s12) / (s22 * s11 - s21 * s12);
    const Dual y2 = (s21 * e1 - s11 * e2) / (s21 * s12 - s22 * s11);
    const Dual v = -bslope;
    const Dual z1 = (d22 * v - d12 * v) / delta;
    const Dual z2 = (d21 * v - d11 * v) / (d21 * d12 - d22 * d11);
    partsol[0] = y1 + z1;
    partsol[1] = y2 + z2;
    partsol[2] = y1 - z1;
    partsol[3] = y2 - z2;
}

}  // namespace

bool FourStream::solve(const ColumnOptics& c) {
    static_assert(nq == Q && ns == nstream && nm == norder + 1);
    static_assert(nstream == 4 && norder == 3);
    const Streams& st = streams();
    const int nl = c.n;
    const auto L = static_cast<std::size_t>(nl);
    layers_.resize(L);
    // Every layer alone: its source terms (of the branch the layer took), eigen-solution and
    // exp(-k tau), with their derivatives with respect to its inputs.
    for (std::size_t s = 0; s < L; ++s) {
        Layer& ly = layers_[s];
        const Var* const in[nd] = {&c.tau[s],          &c.ssalb[s],        &c.pmom[4 * s],
                                   &c.pmom[4 * s + 1], &c.pmom[4 * s + 2], &c.pmom[4 * s + 3],
                                   &c.blev[s],         &c.blev[s + 1]};
        for (int i = 0; i < nd; ++i) ly.in[i] = in[i]->i;
        ly.tau = seed(c.tau[s].v, lane_tau);
        ly.omega = seed(c.ssalb[s].v, lane_omega);
        Dual chi[nm];
        for (int k = 0; k < nm; ++k)
            chi[k] = seed(c.pmom[4 * s + static_cast<std::size_t>(k)].v, lane_chi + k);
        const Dual b0 = seed(c.blev[s].v, lane_btop), b1 = seed(c.blev[s + 1].v, lane_bbottom);
        if (c.thin[s]) {
            ly.btop = (b0 + b1) * 0.5;
            ly.bslope = constant(0.0);
        } else {
            ly.btop = b0;
            ly.bslope = (b1 - ly.btop) / ly.tau;
        }
        eigen(st, ly.omega, chi, ly.btop, ly.bslope, ly.k, ly.v, ly.p);
        ly.b1tau = ly.bslope * ly.tau;
        for (int j = 0; j < Q; ++j) ly.ek[j] = exp(-(ly.k[j] * ly.tau));
        for (int k = 0; k < nm; ++k) ly.chi[k] = chi[k].v;
        // The eigenvectors and exp(-k tau) as nodes, which the rows' entries read.
        for (int i = 0; i < nstream * Q; ++i) ly.vn[i] = node(ly.in, ly.v[i]);
        for (int j = 0; j < Q; ++j) ly.en[j] = node(ly.in, ly.ek[j]);
    }
    const auto V = [&](int l, int j, int i) -> const Dual& {
        return layers_[static_cast<std::size_t>(l - 1)].v[nstream * (j - 1) + (i - 1)];
    };
    const auto P = [&](int l, int i) -> const Dual& {
        return layers_[static_cast<std::size_t>(l - 1)].p[i - 1];
    };
    const auto E = [&](int l, int j) -> const Dual& {
        return layers_[static_cast<std::size_t>(l - 1)].ek[j - 1];
    };
    const auto In = [&](int l) { return layers_[static_cast<std::size_t>(l - 1)].in; };

    const int neq = nstream * nl;
    band_solve_.reset(neq);
    rhs_.assign(static_cast<std::size_t>(neq), Var());
    // Element (r, c) of the system, 1-based: a tape variable's value, or an entry of the rows
    // from its operands.
    const auto put = [&](int r, int col, const Var& x) {
        const Operand op{x.i, 1.0};
        band_solve_.set(r, col, x.v, &op, 1);
    };
    Var* rhs = rhs_.data();

    const auto VN = [&](int l, int j, int i) -> const Var& {
        return layers_[static_cast<std::size_t>(l - 1)].vn[nstream * (j - 1) + (i - 1)];
    };
    const auto EN = [&](int l, int j) -> const Var& {
        return layers_[static_cast<std::size_t>(l - 1)].en[j - 1];
    };
    // An entry s (a u e + b w) / 2 of the rows (r, col): its value and its three partials,
    // which the band system's adjoint carries to u, e and w.
    const auto entry = [&](int r, int col, const Var& u, const Var& e, double a, const Var& w,
                           double b, double s) {
        const double ue = u.v * e.v;
        const double h = s * 0.5;
        const Operand ops[3] = {{u.i, h * a * e.v}, {e.i, h * a * u.v}, {w.i, h * b}};
        band_solve_.set(r, col, s * (0.5 * (a * ue + b * w.v)), ops, 3);
    };

    // Top rows: the downward streams at the top of layer 1 equal the sky.
    for (int r = 1; r <= Q; ++r) {
        for (int j = 1; j <= Q; ++j) {
            entry(r, j, VN(1, j, r), EN(1, j), 1.0, VN(1, j, Q + r), 1.0, 1.0);
            entry(r, Q + j, VN(1, j, r), EN(1, j), -1.0, VN(1, j, Q + r), 1.0, 1.0);
        }
        rhs[r - 1] = c.bsky - node(In(1), P(1, Q + r));
    }
    // Interfaces: the four streams continuous between layers l and l + 1.
    for (int l = 1; l <= nl - 1; ++l) {
        const int cup = nstream * (l - 1);
        const int cdn = nstream * l;
        const Dual& b1tau = layers_[static_cast<std::size_t>(l - 1)].b1tau;
        for (int i = 1; i <= nstream; ++i) {
            const int ib = opposite(i);
            const int r = Q + nstream * (l - 1) + i;
            for (int j = 1; j <= Q; ++j) {
                entry(r, cup + j, VN(l, j, i), EN(l, j), 1.0, VN(l, j, ib), 1.0, 1.0);
                entry(r, cup + Q + j, VN(l, j, i), EN(l, j), 1.0, VN(l, j, ib), -1.0, 1.0);
                entry(r, cdn + j, VN(l + 1, j, ib), EN(l + 1, j), 1.0, VN(l + 1, j, i), 1.0, -1.0);
                entry(r, cdn + Q + j, VN(l + 1, j, ib), EN(l + 1, j), -1.0, VN(l + 1, j, i), 1.0,
                      -1.0);
            }
            const Dual above = b1tau + P(l, i);
            const Dual& below = P(l + 1, i);
            Fused n;
            n.add(In(l + 1), below);
            n.add(In(l), above, -1.0);
            rhs[r - 1] = n.done(below.v - above.v);
        }
    }
    // Bottom modes and the surface rows (layer nl's pieces as nodes, then the reflectivity).
    Var u[Q][Q], up[Q][Q], wd[Q][Q], wdp[Q][Q], pb[nstream];
    for (int i = 1; i <= Q; ++i) {
        for (int j = 1; j <= Q; ++j) {
            const Dual& el = E(nl, j);
            u[i - 1][j - 1] = node(In(nl), 0.5 * (V(nl, j, i) * el + V(nl, j, Q + i)));
            up[i - 1][j - 1] = node(In(nl), 0.5 * (V(nl, j, i) * el - V(nl, j, Q + i)));
            wd[i - 1][j - 1] = node(In(nl), 0.5 * (V(nl, j, Q + i) * el + V(nl, j, i)));
            wdp[i - 1][j - 1] = node(In(nl), 0.5 * (V(nl, j, Q + i) * el - V(nl, j, i)));
        }
    }
    for (int i = 1; i <= nstream; ++i) pb[i - 1] = node(In(nl), P(nl, i));
    const int cbot = nstream * (nl - 1);
    const Var b1taul = node(In(nl), layers_[L - 1].b1tau);
    if (!c.lambertian) {
        for (int i = 1; i <= Q; ++i) {
            const Var& rho = c.rdif;
            const int r = neq - Q + i;
            for (int j = 1; j <= Q; ++j) {
                put(r, cbot + j, u[i - 1][j - 1] - wd[i - 1][j - 1] * rho);
                put(r, cbot + Q + j, up[i - 1][j - 1] - wdp[i - 1][j - 1] * rho);
            }
            rhs[r - 1] =
                ((b1taul + pb[Q + i - 1]) * rho + (1.0 - rho) * c.bsfc) - (b1taul + pb[i - 1]);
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
        for (int m = 1; m <= Q; ++m) pflux = pflux + (pb[Q + m - 1] * muq[m - 1]) * wq[m - 1];
        for (int i = 1; i <= Q; ++i) {
            const int r = neq - Q + i;
            for (int j = 1; j <= Q; ++j) {
                put(r, cbot + j, u[i - 1][j - 1] - flux[j - 1] * (rho + rho));
                put(r, cbot + Q + j, up[i - 1][j - 1] - (rho + rho) * fluxp[j - 1]);
            }
            rhs[r - 1] = ((c.bsfc - b1taul) * (1.0 - rho) - pb[i - 1]) + pflux * (rho + rho);
        }
    }

    // The system's solution, its adjoint by hand (Band).
    if (!band_solve_.solve(rhs_)) return false;
    Tape& t = tape();
    const std::vector<double>& xs = band_solve_.solution();
    x_.resize(static_cast<std::size_t>(neq));
    for (std::size_t i = 0; i < x_.size(); ++i) x_[i] = Var::input(xs[i]);
    band_solve_.first_ = x_.empty() ? 0 : x_[0].i;
    t.block(band_solve_.first_, &band_solve_);
    return true;
}

void FourStream::Band::reset(int neq) {
    neq_ = neq;
    const auto n = static_cast<std::size_t>(neq) * width;
    lu_.assign(n, 0.0);
    nterms_.assign(n, 0);
    terms_.resize(n * max_terms);
}

[[gnu::always_inline]] inline void FourStream::Band::set(int r, int col, double value,
                                                         const Operand* ops, int count) {
    const auto k = static_cast<std::size_t>(r - 1) * width + static_cast<std::size_t>(col - r + kl);
    lu_[k] = value;
    int kept = 0;
    for (int t = 0; t < count; ++t)
        if (ops[t].node >= 0) terms_[k * max_terms + static_cast<std::size_t>(kept++)] = ops[t];
    nterms_[k] = static_cast<unsigned char>(kept);
}

bool FourStream::Band::solve(const std::vector<Var>& b) {
    const int neq = neq_;
    const auto n = static_cast<std::size_t>(neq);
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
        // A row's columns are contiguous: row r's columns j + 1 .. cend from &A(r, j + 1).
        const double* const pivot_row = &A(j, j + 1);
        const int ncols = cend - j;
        for (int r = j + 1; r <= last; ++r) {
            if (A(r, j) == 0.0) continue;
            const double f = A(r, j) / A(j, j);
            lmul_[static_cast<std::size_t>(j - 1) * kl + static_cast<std::size_t>(r - j - 1)] = f;
            double* const row = &A(r, j + 1);
            for (int c = 0; c < ncols; ++c) row[c] = row[c] - f * pivot_row[c];
            x_[static_cast<std::size_t>(r - 1)] -= f * x_[static_cast<std::size_t>(j - 1)];
        }
    }
    for (int j = neq; j >= 1; --j) {
        double s = x_[static_cast<std::size_t>(j - 1)];
        const int cend = std::min(neq, j + kl + ku);
        const double* const row = &A(j, j + 1);
        const double* const xs = x_.data() + j;
        for (int c = 0; c < cend - j; ++c) s = s - row[c] * xs[c];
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
            const std::size_t k = r * width + q;
            if (nterms_[k] == 0) continue;
            double adot = 0.0;
            for (std::size_t t = 0; t < nterms_[k]; ++t) {
                const Operand& op = terms_[k * max_terms + t];
                adot += op.partial * dot[static_cast<std::size_t>(op.node)];
            }
            const auto col = static_cast<std::ptrdiff_t>(r) + static_cast<std::ptrdiff_t>(q) - kl;
            s -= adot * x_[static_cast<std::size_t>(col)];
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
    const auto n = static_cast<std::size_t>(neq_);
    const auto L = static_cast<std::size_t>(lanes);
    const double* const xbar = adj.data() + static_cast<std::size_t>(first_) * L;
    z_.resize(2 * n);
    bool any[2] = {false, false};
    for (std::size_t p = 0; p < L; ++p)
        for (std::size_t i = 0; i < n && !any[p % 2]; ++i) any[p % 2] = xbar[i * L + p] != 0.0;
    // Both lanes of a two-lane sweep together (the same operations per lane).
    if (L == 2 && any[0] && any[1]) {
        std::copy(xbar, xbar + 2 * n, z_.begin());
        transposed<2>(z_.data());
        scatter<2>(z_.data(), adj.data(), 2, 0);
        return;
    }
    for (std::size_t p = 0; p < L; ++p) {
        bool nonzero = false;
        for (std::size_t i = 0; i < n; ++i) {
            z_[i] = xbar[i * L + p];
            nonzero = nonzero || z_[i] != 0.0;
        }
        if (!nonzero) continue;
        transposed<1>(z_.data());
        scatter<1>(z_.data(), adj.data(), L, p);
    }
}

template <std::size_t L>
void FourStream::Band::transposed(double* z) const {
    const int neq = neq_;
    const auto U = [&](int r, int col) {
        return lu_[static_cast<std::size_t>(r - 1) * width +
                   static_cast<std::size_t>(col - r + kl)];
    };
    const auto at = [&](int row) { return z + static_cast<std::size_t>(row - 1) * L; };
    // U^T z = xbar: U's column j holds rows j - kl - ku .. j.
    for (int j = 1; j <= neq; ++j) {
        double s[L];
        for (std::size_t p = 0; p < L; ++p) s[p] = at(j)[p];
        for (int r = std::max(1, j - kl - ku); r < j; ++r) {
            const double u = U(r, j);
            for (std::size_t p = 0; p < L; ++p) s[p] -= u * at(r)[p];
        }
        const double d = U(j, j);
        for (std::size_t p = 0; p < L; ++p) at(j)[p] = s[p] / d;
    }
    for (int j = neq; j >= 1; --j) {
        const int last = std::min(neq, j + kl);
        const double* l = &lmul_[static_cast<std::size_t>(j - 1) * kl];
        double s[L];
        for (std::size_t p = 0; p < L; ++p) s[p] = at(j)[p];
        for (int r = j + 1; r <= last; ++r)
            for (std::size_t p = 0; p < L; ++p) s[p] -= l[r - j - 1] * at(r)[p];
        for (std::size_t p = 0; p < L; ++p) at(j)[p] = s[p];
        const int piv = piv_[static_cast<std::size_t>(j - 1)];
        if (piv != j)
            for (std::size_t p = 0; p < L; ++p) std::swap(at(j)[p], at(piv)[p]);
    }
}

template <std::size_t L>
void FourStream::Band::scatter(const double* z, double* adj, std::size_t stride,
                               std::size_t p0) const {
    const auto n = static_cast<std::size_t>(neq_);
    for (std::size_t r = 0; r < n; ++r) {
        const double* lambda = z + r * L;
        bool nonzero = false;
        for (std::size_t p = 0; p < L; ++p) nonzero = nonzero || lambda[p] != 0.0;
        if (!nonzero) continue;
        if (bidx_[r] >= 0) {
            double* a = adj + static_cast<std::size_t>(bidx_[r]) * stride + p0;
            for (std::size_t p = 0; p < L; ++p) a[p] += lambda[p];
        }
        // Abar_rc = -lambda_r x_c, carried to the entry's operands.
        for (std::size_t q = 0; q < static_cast<std::size_t>(width); ++q) {
            const std::size_t k = r * width + q;
            if (nterms_[k] == 0) continue;
            const auto col = static_cast<std::ptrdiff_t>(r) + static_cast<std::ptrdiff_t>(q) - kl;
            const double x = x_[static_cast<std::size_t>(col)];
            double g[L];
            for (std::size_t p = 0; p < L; ++p) g[p] = -(lambda[p] * x);
            for (std::size_t t = 0; t < nterms_[k]; ++t) {
                const Operand& op = terms_[k * max_terms + t];
                double* a = adj + static_cast<std::size_t>(op.node) * stride + p0;
                for (std::size_t p = 0; p < L; ++p) a[p] += g[p] * op.partial;
            }
        }
    }
}

namespace {

struct Resonant {
    Dual edge, factor;
};

// Along the view, the mode that pairs with 1 - m k; near m k = 1 in the form whose value at
// m k = 1 is its limit.
Resonant resonant(const Dual& f, const Dual& mk, const Dual& tau, const Dual& ektau, const Dual& e,
                  double m) {
    const Dual den = 1.0 - mk;
    if (std::fabs(den.v) < near_resonance) {
        const Dual x = (tau * den) / m;
        if (std::fabs(x.v) < 1.0) {
            const Dual phi = x.v == 0.0 ? constant(1.0) : expm1(x) / x;
            return Resonant{((tau * e) / m) * phi, f};
        }
    }
    return Resonant{ektau - e, f / den};
}

// Transmission along cosine m through layers from .. to (1-based), as one node of the
// layers' optical depths.
Var transmission(const ColumnOptics& c, int from, int to, double m) {
    double t = 1.0;
    for (int l = from; l <= to; ++l)
        t = t * std::exp(-(c.tau[static_cast<std::size_t>(l - 1)].v / m));
    Tape& tp = tape();
    tp.open();
    bool any = false;
    for (int l = from; l <= to; ++l) {
        const int node = c.tau[static_cast<std::size_t>(l - 1)].i;
        if (node < 0) continue;
        tp.operand(node, -t / m);
        any = true;
    }
    return any ? Var(t, tp.close()) : Var(t);
}

}  // namespace

Var FourStream::step(const Layer& ly, int l, double m, const double* pv, bool down,
                     const Var* rad) {
    // The solution's coefficients of the layer's modes: S_j at x_[b + j], D_j at x_[b + Q + j].
    const std::size_t b = nstream * static_cast<std::size_t>(l - 1);
    // Projections of the layer's phase function on the view, sum_k chi_k P_k(mu) sum_i
    // P_k(mu_i) w_i u_i = sum_i c_i u_i, of a mode's streams (y), the same swapped (ybar) and
    // the particular solution (z); c_i depends on the moments (inputs 2 .. 5) alone.
    const Streams& st = streams();
    Dual cw[nstream];
    for (int i = 0; i < nstream; ++i) {
        double v = 0.0;
        for (int k = 0; k <= norder; ++k) {
            const double f = (pv[k] * st.p[i][k]) * st.w[i];
            v = v + ly.chi[k] * f;
            cw[i].d[lane_chi + k] = f;
        }
        cw[i].v = v;
    }
    const auto along = [&](const Dual* u, bool swapped) {
        Dual v = cw[0] * u[swapped ? opposite(1) - 1 : 0];
        for (int i = 1; i < nstream; ++i) v = v + cw[i] * u[swapped ? opposite(i + 1) - 1 : i];
        return v;
    };
    Dual y[Q], ybar[Q];
    for (int j = 0; j < Q; ++j) {
        y[j] = along(&ly.v[nstream * j], false);
        ybar[j] = along(&ly.v[nstream * j], true);
    }
    const Dual z = along(ly.p, false);
    const Dual& omega = ly.omega;
    const Dual& tl = ly.tau;
    const Dual& b1 = ly.bslope;
    const Dual c0 = (1.0 - omega) * ly.btop + (z * 0.5) * omega;
    const Dual tm = tl / m;
    const Dual e = exp(-tm);
    // The modes' part: sum_j a_j (S_j - D_j) + g_j (S_j + D_j) downward (the pairs swapped
    // upward), its derivatives with respect to the layer's inputs in h and to the
    // coefficients in hx.
    Dual h = constant(0.0);
    double hx[nstream] = {};
    for (int j = 0; j < Q; ++j) {
        const double s = x_[b + static_cast<std::size_t>(j)].v;
        const double d = x_[b + static_cast<std::size_t>(Q + j)].v;
        const Dual mk = m * ly.k[j];
        const Dual& ek = ly.ek[j];
        const Dual plain = ((down ? ybar[j] : y[j]) * 0.25) * omega / (mk + 1.0);
        const Resonant res = resonant(((down ? y[j] : ybar[j]) * 0.25) * omega, mk, tl, ek, e, m);
        const Dual a = (1.0 - ek * e) * plain;
        const Dual g = res.edge * res.factor;
        // Downward a pairs with S - D, g with S + D; upward the other way round.
        const double sign = down ? 1.0 : -1.0;
        h = h + (lin(0.0, s - sign * d, a, s + sign * d, g) +
                 constant(a.v * (s - sign * d) + g.v * (s + sign * d)));
        hx[j] += a.v + g.v;
        hx[Q + j] += sign * (g.v - a.v);
    }
    const Dual src =
        down ? ((c0 - m * b1) * (1.0 - e)) + b1 * tl : ((m * b1 + c0) * (1.0 - e)) - (b1 * tl) * e;
    const double r = rad != nullptr ? rad->v : 0.0;
    Fused n;
    if (rad != nullptr) n.add(rad->i, e.v);
    n.add(ly.in, lin(0.0, 1.0, src, r, e) + h);
    for (int q = 0; q < nstream; ++q) n.add(x_[b + static_cast<std::size_t>(q)].i, hx[q]);
    return n.done(src.v + ((e.v * r) + h.v));
}

void FourStream::radiance(const ColumnOptics& c, double mu, int lout, const Var* rspec, int count,
                          Var* out) {
    const Streams& st = streams();
    const int nl = c.n;
    const double m = std::fabs(mu);
    double pdown[norder + 1], pup[norder + 1];
    legendre_at(static_cast<double>(static_cast<float>(m)), pup);
    legendre_at(-static_cast<double>(static_cast<float>(m)), pdown);

    // Downward sweep from cold space (to the output layer, or to the surface).
    down_.assign(static_cast<std::size_t>(nl), Var());
    const int last = mu < 0.0 ? lout : nl;
    Var rad = c.bsky;
    for (int l = 1; l <= last; ++l) {
        rad = step(layers_[static_cast<std::size_t>(l - 1)], l, m, pdown, true, &rad);
        down_[static_cast<std::size_t>(l - 1)] = rad;
    }
    if (mu < 0.0) {
        for (int p = 0; p < count; ++p) out[p] = down_[static_cast<std::size_t>(lout - 1)];
        return;
    }

    // What the surface reflects: the view's downward radiance, or twice the downward flux of
    // the quadrature streams.
    Var incident = rad;
    if (c.lambertian) {
        const Layer& ly = layers_[static_cast<std::size_t>(nl - 1)];
        const std::size_t b = nstream * static_cast<std::size_t>(nl - 1);
        const double muq[Q] = {st.mu1, st.mu2}, wq[Q] = {st.w1, st.w2};
        Dual flux = constant(0.0);
        double fx[nstream] = {};
        for (int mm = 0; mm < Q; ++mm) {
            Dual modes = constant(0.0);
            for (int j = 0; j < Q; ++j) {
                const Dual& el = ly.ek[j];
                const Dual& vq = ly.v[nstream * j + Q + mm];
                const Dual& vm = ly.v[nstream * j + mm];
                const Dual wdj = 0.5 * (vq * el + vm);
                const Dual wdpj = 0.5 * (vq * el - vm);
                const double s = x_[b + static_cast<std::size_t>(j)].v;
                const double d = x_[b + static_cast<std::size_t>(Q + j)].v;
                modes = modes + (wdj * s + wdpj * d);
                fx[j] += (wdj.v * muq[mm]) * wq[mm];
                fx[Q + j] += (wdpj.v * muq[mm]) * wq[mm];
            }
            const Dual idown = (ly.b1tau + ly.p[Q + mm]) + modes;
            flux = flux + (idown * muq[mm]) * wq[mm];
        }
        Fused n;
        n.add(ly.in, flux);
        for (int q = 0; q < nstream; ++q) n.add(x_[b + static_cast<std::size_t>(q)].i, fx[q]);
        const Var f = n.done(flux.v);
        incident = f + f;
    }

    // Upward from the surface to the output layer: the path's own radiance and transmission,
    // then per reflectivity the radiance leaving the surface through them.
    Var path;
    for (int l = nl; l >= lout; --l)
        path = step(layers_[static_cast<std::size_t>(l - 1)], l, m, pup, false,
                    l == nl ? nullptr : &path);
    const Var trans = transmission(c, lout, nl, m);
    for (int p = 0; p < count; ++p)
        out[p] = path + trans * ((1.0 - rspec[p]) * c.bsfc + incident * rspec[p]);
}

void non_scattering(const ColumnOptics& c, double mu, int lout, const Var* rspec, int count,
                    Var* out) {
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
    if (mu < 0.0) {
        for (int p = 0; p < count; ++p) out[p] = down[static_cast<std::size_t>(lout - 1)];
        return;
    }
    Var incident = d;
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
        incident = s + s;
    }
    // Upward: the path's own emission and transmission, then the surface per reflectivity.
    Var path;
    for (int i = n - 1; i >= lout - 1; --i) {
        const auto s = static_cast<std::size_t>(i);
        const Var emitted = (1.0 - trans[s]) * mean[s];
        path = i == n - 1 ? emitted : path * trans[s] + emitted;
    }
    const Var tr = transmission(c, lout, n, m);
    for (int p = 0; p < count; ++p)
        out[p] = path + tr * ((1.0 - rspec[p]) * c.tsfc + incident * rspec[p]);
}

}  // namespace fourstream::adjoint
