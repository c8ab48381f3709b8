// fourstream demo: brightness temperatures of a bundled clear column, without scattering.
//
// The column is a tropical profile at 23.8 GHz: ten layers with their optical depths, over a
// calm ocean whose reflectivities at 52.8 degrees incidence are given for both polarisations.
#include <cmath>
#include <cstdio>

#include "fourstream/fourstream.h"

namespace {

constexpr int nlayer = 10;
// Level temperatures (K), top of the atmosphere first.
constexpr float tlev[nlayer + 1] = {210.0f, 216.0f, 225.0f, 237.0f, 249.0f, 260.0f,
                                    269.0f, 277.0f, 284.0f, 292.0f, 299.0f};
// Layer optical depths at 23.8 GHz (zenith).
constexpr float tau[nlayer] = {0.0004f, 0.0009f, 0.002f, 0.005f, 0.011f,
                               0.021f,  0.036f,  0.052f, 0.071f, 0.093f};
constexpr float tsfc = 300.0f;
constexpr float angle = 52.8f;                    // degrees from nadir
constexpr float rspec[2] = {0.2148f, 0.5017f};    // ocean reflectivity: vertical, horizontal

}  // namespace

int main() {
    const float mu = std::cos(angle * 3.14159265f / 180.0f);
    const float rdif[2] = {0.45f, 0.45f};
    const int nquad = FS_NQUAD;
    const int lout = 1;
    const int bottom = nlayer;
    float tbprof[4 * nlayer];
    float top[2][2], sfc[2];
    for (int p = 0; p < 2; ++p) {
        tbnosct_(&nlayer, &tsfc, rdif, "F", &rspec[p], &nquad, tau, tlev, top[p], &lout, &mu, tbprof, 1);
    }
    tbnosct_(&nlayer, &tsfc, rdif, "F", &rspec[0], &nquad, tau, tlev, sfc, &bottom, &mu, tbprof, 1);
    std::printf("fourstream demo: clear tropical column, 23.8 GHz, %.1f deg incidence, ocean\n", angle);
    std::printf("  upwelling at the top of the atmosphere: TB_V = %7.2f K   TB_H = %7.2f K\n",
                top[0][0], top[1][0]);
    std::printf("  downwelling at the surface along the same angle: %7.2f K\n", sfc[1]);
    return 0;
}
