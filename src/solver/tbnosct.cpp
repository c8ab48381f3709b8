// Brightness temperatures of a column that absorbs and emits but does not scatter.
#include <algorithm>
#include <cmath>
#include <limits>

#include "constants.h"
#include "fourstream/fourstream.h"
#include "solver/reflkind.h"

namespace {

using fourstream::cold_space;  // K, the brightness temperature entering at the top

// Per-layer block of tbprof: element k (1-based) of layer i (1-based).
inline float& prof(float* tbprof, int i, int k) { return tbprof[4 * (i - 1) + (k - 1)]; }

}  // namespace

extern "C" void tbnosct_(const int* nlayer, const float* tsfc, const float* /*rdif*/,
                         const char* reflkind, const float* rspec, const int* nquad,
                         const float* tau, const float* tlev, float* tbout, const int* lout,
                         const float* mu, float* tbprof, int len_reflkind) {
    const int n = *nlayer;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Without layers there is nothing to integrate; an output layer outside the column has
    // no boundary values. Either way the result is NaN, never a stale or foreign value.
    if (n < 1) {
        tbout[0] = nan;
        tbout[1] = nan;
        return;
    }
    const float m = std::fabs(*mu);
    const float r = *rspec;
    const bool lambertian = fourstream::is_lambertian(reflkind, len_reflkind);

    // Downward pass along the viewing path, from cold space to the surface.
    float d = cold_space;
    for (int i = 1; i <= n; ++i) {
        const float t = std::exp(-(tau[i - 1] / m));
        const float tm = (tlev[i - 1] + tlev[i]) * 0.5f;
        d = tm * (1.0f - t) + d * t;
        prof(tbprof, i, 1) = d;
        prof(tbprof, i, 3) = tm;
        prof(tbprof, i, 4) = t;
    }

    // Radiation leaving the surface.
    float u;
    if (lambertian) {
        // Hemispheric flux of the sky from the two-point quadrature of strm4; the
        // quadrature holds two cosines, so no more than two are used.
        const int nq = std::min(*nquad, 2);
        float s = 0.0f;
        for (int j = 1; j <= nq; ++j) {
            const float muj = strm4_[j + 1];
            const float wj = strm4_[j - 1];
            float dj = cold_space;
            for (int i = 1; i <= n; ++i) {
                const float e = std::exp(-(tau[i - 1] / muj));
                dj = (1.0f - e) * prof(tbprof, i, 3) + dj * e;
            }
            s = s + wj * muj * dj;
        }
        u = (1.0f - r) * *tsfc + (s + s) * r;
    } else {
        u = (1.0f - r) * *tsfc + d * r;
    }

    // Upward pass from the surface to the top.
    for (int i = n; i >= 1; --i) {
        const float t = prof(tbprof, i, 4);
        u = u * t + (1.0f - t) * prof(tbprof, i, 3);
        prof(tbprof, i, 2) = u;
    }

    const int lo = *lout;
    if (lo < 1 || lo > n) {
        tbout[0] = nan;
        tbout[1] = nan;
        return;
    }
    tbout[0] = prof(tbprof, lo, 2);
    tbout[1] = prof(tbprof, lo, 1);
}
