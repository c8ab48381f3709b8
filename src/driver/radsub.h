// Tables and work areas of the column driver shared inside the library.
#pragma once

#include <complex>

#include "fourstream/layout.h"

namespace fourstream {

// Mie coefficient work areas: filled by absub for one bin group and read straight
// afterwards by csdrp. Layout (bin, term), bin fastest, leading dimension = group count.
// One pair per thread, so that columns may be computed on several threads at once; on one
// thread they behave as single static areas.
extern thread_local std::complex<float> an[FS_NBIN * FS_NMIE];
extern thread_local std::complex<float> bn[FS_NBIN * FS_NMIE];

}  // namespace fourstream
