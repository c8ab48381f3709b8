// The two solutions of the column (the four-stream scattering solution and the
// non-scattering one) recorded on the tape in double precision, from the layers' optics to
// the radiance at the output layer, so that one backward sweep gives the derivative of that
// radiance with respect to every layer's optical depth, albedo, phase moments and level
// Planck terms and to the surface's reflectivities and temperature.
//
// The equations and their order are those of gettb_, strmkw_ and tbnosct_; the branches
// (thin-layer source, near-resonance form along the view, pivot choice of the banded
// solve) are those the values take.
#pragma once

#include <vector>

#include "adjoint/tape.h"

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

// The scattering solution: the band system is built and solved once per column and
// frequency; radiance() then integrates along any view for any specular reflectivity.
class FourStream {
  public:
    // Layer eigen-solutions, the band system and its solution. False if the system is
    // singular (no derivative then).
    bool solve(const ColumnOptics& c);
    // Radiance (bwt_ units) along cosine mu (> 0: upward at the top of layer lout, < 0:
    // downward at the bottom of layer lout; lout 1-based) with specular reflectivity rspec.
    Var radiance(const ColumnOptics& c, double mu, int lout, const Var& rspec);

  private:
    // The banded system A x = b, solved outside the tape: factored once (Gaussian elimination
    // with partial pivoting inside the band, in double precision), its solution x put on the
    // tape as fresh inputs, and its adjoint, lambda = A^-T xbar (the same factors, transposed),
    // bbar += lambda and Abar += -lambda x^T, applied when the backward sweep reaches x.
    class Band : public Block {
      public:
        // a: the rows by position (width wide), b: the right-hand side; false if singular.
        bool solve(const std::vector<Var>& a, const std::vector<Var>& b, int neq);
        void apply(std::vector<double>& adj, int lanes) const override;
        // xdot = A^-1 (bdot - Adot x) with the same factors.
        void tangent(std::vector<double>& dot) const override;
        const std::vector<double>& solution() const { return x_; }

      private:
        int neq_ = 0;
        std::vector<double> lu_, lmul_, x_;
        std::vector<int> piv_, aidx_, bidx_;
        int first_ = 0;  // tape node of x_[0]
        mutable std::vector<double> z_;
        friend class FourStream;
    };

    // Per layer: eigenvalues (2), eigenvectors (8), particular solution (4), source terms.
    std::vector<Var> k_, v_, p_, btop_, bslope_;
    std::vector<Var> ek_;              // per layer and mode: exp(-k tau)
    std::vector<Var> band_, rhs_, x_;  // band rows by position, 16 wide; rhs; solution
    // Per layer, the view-independent part of the phase function's projection on the view:
    // chi_k sum_i P_k(mu_i) w_i V_ji (mode j), the same with the opposite streams, and with
    // the particular solution; moment k at the end.
    std::vector<Var> proj_;
    std::vector<Var> down_;  // downward view radiance at the bottom of every layer
    Band band_solve_;
};

// The non-scattering solution (tbnosct_): brightness temperature along mu at layer lout.
Var non_scattering(const ColumnOptics& c, double mu, int lout, const Var& rspec);

}  // namespace fourstream::adjoint
