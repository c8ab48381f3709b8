// Rain rate of the rain bins from the drop fall speeds.
#include "constants.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

using fourstream::water_sum_four_thirds_pi;
constexpr float mm_per_hour = 3600000.0f;  // 3600 s/h x 1000 mm/m

}  // namespace

extern "C" float rr_cal_(const float* rbin, const float* nbin, const float* vfac) {
    // Rain bins 26-40, codes taken as positive radii in um (1e-6: to metres).
    float sum = 0.0f;
    for (int k = FS_G3_FIRST; k < FS_G3_FIRST + FS_G3_COUNT; ++k) {
        const float b = 1e-6f * rbin[k - 1];
        const float q = ((b * b) * b) * water_sum_four_thirds_pi * nbin[k - 1];
        const float v = vr_(&rbin[k - 1], vfac);
        sum = v * q + sum;
    }
    return sum * mm_per_hour;
}
