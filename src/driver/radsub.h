// Tables and work areas of the column driver shared inside the library, and its internal
// entry.
#pragma once

#include <complex>

#include "driver/solver_choice.h"
#include "fourstream/layout.h"

namespace fourstream {

// Mie coefficient work areas: filled by absub for one bin group and read straight
// afterwards by csdrp. Layout (bin, term), bin fastest, leading dimension = group count.
// One pair per thread, so that columns may be computed on several threads at once; on one
// thread they behave as single static areas.
extern thread_local std::complex<float> an[FS_NBIN * FS_NMIE];
extern thread_local std::complex<float> bn[FS_NBIN * FS_NMIE];

}  // namespace fourstream

namespace fourstream::detail {

// mwstrm4_ (the same arguments and results), returning which solver its passes ran: none
// when no pass ran (an output layer outside the column, or a failure).
SolverChoice mwstrm4(const float* freq, const int* nlayer, const int* lout, const int* ipol,
                     const float* mu, const float* hyd1, const float* hyd2, const float* hyd3,
                     const float* hyd4, const float* hyd5, const float* hyd6, const float* hyd7,
                     const float* hyd8, const float* plev, const float* tlev, const float* hlev,
                     const float* zlev, const float* tsfc, const int* isfc, const float* sfcpar,
                     const float* wspd, const char* spec2, const int* dbsel2, const char* spec4,
                     const int* dbsel4, const int* drpopt, const char* mixrule, float* tb,
                     float* lwp, float* iwp, float* work, char* reflkind, const int* dbase,
                     int len_spec2, int len_spec4, int len_mixrule, int len_reflkind);

}  // namespace fourstream::detail
