// Liquid and frozen water content of one layer's size bins.
#include <cmath>

#include "constants.h"
#include "fourstream/fourstream.h"

namespace {

using fourstream::water_sum_four_thirds_pi;

struct Group {
    int first, count;
};
constexpr Group liquid[] = {{FS_G1_FIRST, FS_G1_COUNT}, {FS_G3_FIRST, FS_G3_COUNT}};
constexpr Group frozen[] = {
    {FS_G2_FIRST, FS_G2_COUNT}, {FS_G4_FIRST, FS_G4_COUNT}, {FS_G5_FIRST, FS_G5_COUNT}};

}  // namespace

extern "C" void totw_(const float* rbin, const float* nbin, float* wliq, float* wice) {
    // Liquid: cloud bins 1-5, then rain bins 26-40; the code is the radius (um) at unit
    // density, used unchanged.
    float liq = 0.0f;
    for (const Group& grp : liquid) {
        for (int k = grp.first; k < grp.first + grp.count; ++k) {
            const float a = 1e-4f * rbin[k - 1];
            liq = liq + ((a * a) * a) * water_sum_four_thirds_pi * nbin[k - 1];
        }
    }
    *wliq = liq;

    // Frozen: database bins 6-25 and 41-60, then the frozen Mie bins 61-80; radius from the
    // integer part of |R|, bulk density from its fraction, whatever the sign of the code.
    float ice = 0.0f;
    for (const Group& grp : frozen) {
        for (int k = grp.first; k < grp.first + grp.count; ++k) {
            const float n = nbin[k - 1];
            if (!(n > 0.0f)) continue;
            const fourstream::BinCode bin = fourstream::decode_bin(rbin[k - 1]);
            const float rho = bin.density;
            const float s = 1e-4f * bin.radius;
            ice = ice + (((s * s) * s) * water_sum_four_thirds_pi) * rho * n;
        }
    }
    *wice = ice;
}
