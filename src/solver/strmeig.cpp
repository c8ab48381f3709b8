// Four-stream eigen-solution of one homogeneous layer with a thermal source linear in
// optical depth: the eigen-solution, then the particular solution (strmeig_steps.cpp, where
// the method is described).
#include <algorithm>
#include <limits>

#include "fourstream/fourstream.h"
#include "solver/strmeig_steps.h"

extern "C" void strmkw_(const int* norder, const float* ssalb, float* eigval, float* eigvec,
                        const float* pmom, const float* btop, const float* bslope, float* partsol) {
    // A Legendre table holds P0 .. P4; a higher order has no room and no meaning here.
    if (*norder > 4) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int j = 0; j < FS_NQUAD; ++j) eigval[j] = nan;
        for (int i = 0; i < 2 * FS_NQUAD * FS_NQUAD; ++i) eigvec[i] = nan;
        for (int i = 0; i < 2 * FS_NQUAD; ++i) partsol[i] = nan;
        return;
    }
    fourstream::detail::EigenBlocks e;
    fourstream::detail::eigen_blocks(norder, *ssalb, pmom, e);
    std::copy(e.eigval, e.eigval + FS_NQUAD, eigval);
    std::copy(e.eigvec, e.eigvec + 2 * FS_NQUAD * FS_NQUAD, eigvec);
    fourstream::detail::particular_solution(e, *ssalb, *btop, *bslope, partsol);
}
