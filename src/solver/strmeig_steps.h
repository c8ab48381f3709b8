// The two halves of strmkw_, for the column driver: the eigen-solution of a layer depends on
// its albedo and phase moments alone, the particular solution also on its Planck terms. Every
// layer without particles has the same albedo and moments, so the driver forms their
// eigen-solution once per call and only the particular solution per layer. strmkw_ is the two
// halves one after the other, so both ways give the same bits.
#pragma once

#include "fourstream/layout.h"

namespace fourstream::detail {

// Eigenvalues, eigenvectors and the 2 x 2 sum and difference blocks they came from.
struct EigenBlocks {
    float eigval[FS_NQUAD];
    float eigvec[2 * FS_NQUAD * FS_NQUAD];
    float s11, s12, s21, s22;  // S = alpha + beta
    float d11, d12, d21, d22;  // D = alpha - beta
    float delta;               // det D
};

// Steps 1-8 of strmkw_ for norder 0..4 (the Legendre values through legendre_).
void eigen_blocks(const int* norder, float omega, const float* pmom, EigenBlocks& e);

// Step 9 of strmkw_: the particular solution of a source btop + bslope x (optical depth).
void particular_solution(const EigenBlocks& e, float omega, float btop, float bslope,
                         float* partsol);

}  // namespace fourstream::detail
