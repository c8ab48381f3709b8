// The two solutions of the column (the four-stream scattering solution and the
// non-scattering one) recorded on the tape in double precision, from the layers' optics to
// the radiance at the output layer, so that one backward sweep gives the derivative of that
// radiance with respect to every layer's optical depth, albedo, phase moments and level
// Planck terms and to the surface's reflectivities and temperature.
//
// The equations and their order are those of gettb_, strmkw_ and tbnosct_; the branches
// (thin-layer source, near-resonance form along the view, pivot choice of the banded
// solve) are those the values take.
//
// What depends on one layer alone (its eigen-solution and exp(-k tau), the right-hand sides
// it gives, the projections of its phase function and its step along the view) is computed
// with its derivatives with respect to that layer's own inputs carried forward (Dual, 8 of
// them: optical depth, albedo, moments 0..3, the Planck terms of its two levels) and enters
// the tape as one node per result whose operands are those inputs: the tape holds a few fat
// nodes per layer instead of every operation. The band system's entries are not nodes at
// all: each keeps its partials with respect to the eigenvector and exp(-k tau) nodes it is
// computed from, and the band's own adjoint (Band) carries Abar to them.
#pragma once

#include <cstddef>
#include <vector>

#include "adjoint/tape.h"
#include "fourstream/layout.h"

namespace fourstream::adjoint {

// One column at one frequency, as tape variables. Layer l (0-based) lies between levels l and
// l + 1; thin[l] says that its source is the mean of its two levels' Planck terms (the
// branch the forward model took).
struct ColumnOptics {
    int n = 0;
    std::vector<Var> tau, ssalb;  // per layer: scaled optical depth and albedo
    std::vector<Var> pmom;        // per layer: scaled moments 0..3 at 4 l + k
    std::vector<Var> blev;        // per level: Planck term (bwt_ units)
    std::vector<Var> tlev;        // per level: temperature (the non-scattering solution), K
    std::vector<char> thin;       // per layer
    Var bsky;                     // Planck term of cold space (a constant)
    Var bsfc, tsfc;               // surface Planck term and temperature
    Var rdif;                     // diffuse reflectivity of the quadrature streams
    bool lambertian = false;
    void resize(int layers);
};

// A value and its derivatives with respect to the 8 inputs of one layer: optical depth,
// albedo, phase moments 0..3, Planck terms of the upper and lower level.
struct Dual {
    static constexpr int lanes = 8;
    double v = 0.0;
    double d[lanes] = {};
};

// The scattering solution: the band system is built and solved once per column and
// frequency; radiance() then integrates along any view for any specular reflectivities.
class FourStream {
  public:
    // Layer eigen-solutions, the band system and its solution. False if the system is
    // singular (no derivative then).
    bool solve(const ColumnOptics& c);
    // Radiances (bwt_ units) along cosine mu (> 0: upward at the top of layer lout, < 0:
    // downward at the bottom of layer lout; lout 1-based), one per specular reflectivity
    // rspec[0 .. count - 1] (the polarisations) into out[0 .. count - 1]. The sweeps along the
    // view are recorded once: the upward radiance at the output layer is recorded as the
    // path's own radiance plus its transmission times the radiance leaving the surface, the
    // one part that depends on the reflectivity.
    void radiance(const ColumnOptics& c, double mu, int lout, const Var* rspec, int count,
                  Var* out);
    Var radiance(const ColumnOptics& c, double mu, int lout, const Var& rspec) {
        Var out;
        radiance(c, mu, lout, &rspec, 1, &out);
        return out;
    }

  private:
    // The banded system A x = b, solved outside the tape: factored once (Gaussian elimination
    // with partial pivoting inside the band, in double precision), its solution x put on the
    // tape as fresh inputs, and its adjoint, lambda = A^-T xbar (the same factors, transposed),
    // bbar += lambda and Abar += -lambda x^T, applied when the backward sweep reaches x. An
    // entry of A is not a node of its own: it keeps its partials with respect to the nodes it
    // is computed from (at most max_terms), and Abar goes to those directly.
    class Band : public Block {
      public:
        static constexpr int max_terms = 3;
        // A system of neq equations, every entry 0.
        void reset(int neq);
        // Entry (r, col), 1-based: its value and its partials ops[0 .. count - 1] (count at
        // most max_terms; constants, node < 0, are left out).
        void set(int r, int col, double value, const Operand* ops, int count);
        // Factors A and solves for the right-hand side b; false if singular.
        bool solve(const std::vector<Var>& b);
        void apply(std::vector<double>& adj, int lanes) const override;
        // xdot = A^-1 (bdot - Adot x) with the same factors.
        void tangent(std::vector<double>& dot) const override;
        const std::vector<double>& solution() const { return x_; }

      private:
        // lambda = A^-T xbar in place for L right-hand sides at once (z: row-major, L per row).
        template <std::size_t L>
        void transposed(double* z) const;
        // bbar += lambda, Abar -= lambda x^T: lanes p0 .. p0 + L - 1 of adj (stride per node).
        template <std::size_t L>
        void scatter(const double* z, double* adj, std::size_t stride, std::size_t p0) const;

        int neq_ = 0;
        std::vector<double> lu_, lmul_, x_;
        std::vector<int> piv_, bidx_;
        std::vector<Operand> terms_;         // max_terms per band position
        std::vector<unsigned char> nterms_;  // per band position
        int first_ = 0;                      // tape node of x_[0]
        mutable std::vector<double> z_;
        friend class FourStream;
    };

    static constexpr int nq = FS_NQUAD, ns = 2 * FS_NQUAD, nm = FS_NORDER + 1;
    // One layer's solution with its derivatives with respect to the layer's inputs.
    struct Layer {
        int in[Dual::lanes];                   // tape nodes of the inputs (-1: a constant)
        Dual tau, omega, btop, bslope, b1tau;  // b1tau = bslope tau
        Dual k[nq], ek[nq];                    // eigenvalues, exp(-k tau)
        Dual v[ns * nq];                       // eigenvectors: stream i of mode j at ns j + i
        Dual p[ns];                            // particular solution
        double chi[nm];                        // phase moments 0..3 (inputs 2 .. 5)
        Var vn[ns * nq], en[nq];               // the eigenvectors and exp(-k tau) as tape nodes
    };
    // A view's step through layer l (1-based, ly its solution) along cosine m with the
    // Legendre values pv = P_k(+-m), from the radiance rad (none for the first step of the
    // upward path): the radiance after the layer, one node of rad, the layer's inputs and
    // its four coefficients of the band solution.
    Var step(const Layer& ly, int l, double m, const double* pv, bool down, const Var* rad);

    std::vector<Layer> layers_;
    std::vector<Var> rhs_, x_;  // right-hand side and solution of the band system
    std::vector<Var> down_;     // downward view radiance at the bottom of every layer
    Band band_solve_;
};

// The non-scattering solution (tbnosct_): brightness temperatures along mu at layer lout, one
// per specular reflectivity rspec[0 .. count - 1] into out; the atmosphere's part recorded
// once, as for the scattering solution.
void non_scattering(const ColumnOptics& c, double mu, int lout, const Var* rspec, int count,
                    Var* out);
inline Var non_scattering(const ColumnOptics& c, double mu, int lout, const Var& rspec) {
    Var out;
    non_scattering(c, mu, lout, &rspec, 1, &out);
    return out;
}

}  // namespace fourstream::adjoint
