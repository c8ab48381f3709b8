// Liquid cloud: a fixed modified-gamma shape scaled to the liquid water content.
#include <cmath>

#include "constants.h"
#include "fourstream/fourstream.h"

extern "C" void cldwtr_(const int* nr, const float* radius, float* rbin, float* nbin,
                        const float* lwc) {
    const int n = *nr;
    auto r = [&](int i) { return radius[i - 1]; };
    if (*lwc <= 0.0f) {
        for (int i = 1; i <= n; ++i) {
            rbin[i - 1] = 0.0f;
            nbin[i - 1] = 0.0f;
        }
        return;
    }
    if (n < 1) return;

    // Trapezoid widths (um) into rbin: interior bins, then bin 1, then bin nr. A single bin
    // has no neighbour to take a width from; it takes a width of 1 um, and since the
    // scaling below divides the width out again, it receives the whole content.
    for (int i = 2; i <= n - 1; ++i) rbin[i - 1] = (r(i + 1) - r(i - 1)) * 0.5f;
    if (n == 1) {
        rbin[0] = 1.0f;
    } else {
        rbin[0] = (r(2) - r(1)) * 0.5f;
        rbin[n - 1] = (r(n) - r(n - 1)) * 0.5f;
    }

    // Shape phi(r) = r^6 exp(-3.794733 r^0.5), largest at r = 10 um; nbin keeps phi * w
    // until the scale s is known. V is the liquid volume (cm3) of the unscaled shape.
    float v = 0.0f;
    for (int i = 1; i <= n; ++i) {
        const float phi = std::pow(r(i), 6.0f) * std::exp(-3.794733f * std::pow(r(i), 0.5f));
        nbin[i - 1] = phi * rbin[i - 1];
        const float u = 1e-4f * r(i);
        v = v + nbin[i - 1] * (fourstream::cloud_liquid_four_thirds_pi * (u * (u * u)));
    }
    const float s = *lwc / v;
    for (int i = 1; i <= n; ++i) {
        nbin[i - 1] = nbin[i - 1] * s;
        rbin[i - 1] = r(i);
    }
}
