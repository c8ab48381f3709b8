// The two halves of gettb_, for the column driver: the banded boundary-value system of a
// column (which depends on neither the specular reflectivity nor the view) and the sweeps
// along one view (which do). gettb_ is the two one after the other; the driver solves a
// column's system once and sweeps each polarisation and view on that solution.
#pragma once

namespace fourstream::detail {

// The arguments of a gettb_ call that both halves read.
struct ScatteringColumn {
    const int* nlayer;
    const float* freq;
    const float* tsfc;
    const float* rdif;
    const char* reflkind;
    int len_reflkind;
    const float* pmom;
    const float* ssalb;
    const float* btop;
    const float* bslope;
    const float* partsol;
    const int* nquad;
    const int* norder;
    const float* eigval;
    const float* eigvec;
    const float* tau;
    float* bandmat;
    float* rhs;
    int* ipiv;
};

// Builds and solves the band system: rhs then holds its solution, bandmat the LU factors.
// False (tbout NaN) when the call has no system (no layers, a quadrature other than two
// cosines, an order above 4) or the system is singular (reported through the error handler,
// the view rows of bandmat and rhs NaN).
bool solve_band_system(const ScatteringColumn& c, float* tbout);

// The radiance along the view on a solved system: the downward sweep into row 1 of bandmat
// (unless down_swept: row 1 holds it already, from a sweep at the same |mu|), the surface,
// the upward sweep into row 2, and the brightness temperatures of layer lout into tbout.
void view_sweeps(const ScatteringColumn& c, const float* rspec, const int* lout, const float* mu,
                 bool down_swept, float* tbout);

}  // namespace fourstream::detail
