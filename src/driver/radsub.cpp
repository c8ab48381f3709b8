// Column driver module: the quadrature block, the bin radius table and the Mie work areas.
#include "driver/radsub.h"

#include "fourstream/fourstream.h"

extern "C" {

// Gauss weights w1, w2, then the cosines mu1, mu2: the floats nearest the positive nodes
// and weights of the 4-point Gauss-Legendre rule (bits 3EB21A08 3F26F2FC 3F5C736E 3EAE11FF).
const float strm4_[4] = {0.34785485f, 0.65214515f, 0.86113632f, 0.33998105f};

// Bin radii in micrometres, by group.
const float rz_[FS_NBIN] = {
    // bins 1-5: cloud liquid
    5, 10, 25, 50, 100,
    // bins 6-25: first database species
    25, 50, 75, 100, 150, 200, 300, 400, 500, 600, 750, 1000, 1500, 2000, 2500, 3000, 3500,
    4000, 4500, 5000,
    // bins 26-40: rain
    30, 50, 100, 200, 300, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000,
    // bins 41-60: second database species
    100, 150, 200, 250, 300, 350, 400, 500, 600, 700, 800, 1000, 1500, 2000, 2500, 3000, 3500,
    4000, 4500, 5000,
    // bins 61-80: frozen Mie particles
    50, 100, 200, 300, 400, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000,
    5500, 6000, 6500, 7000};

}  // extern "C"

namespace fourstream {

std::complex<float> an[FS_NBIN * FS_NMIE];
std::complex<float> bn[FS_NBIN * FS_NMIE];

}  // namespace fourstream
