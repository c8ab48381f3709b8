// Layer absorption, scattering and extinction coefficients and asymmetry factor from the
// per-bin optics and the gas absorption.
#include "fourstream/fourstream.h"

extern "C" void kcoef_(const int* count, const float* nbin, const float* csbin, const float* gbin,
                       const float* kgas, float* klay, float* glay) {
    // klay(1), klay(2): absorption and scattering of the particles, summed bin by bin.
    float a = 0.0f;
    float b = 0.0f;
    float g = 0.0f;
    for (int i = 1; i <= *count; ++i) {
        const float v = nbin[i - 1];
        const float cabs = csbin[2 * (i - 1)];      // csbin(1, i)
        const float csca = csbin[2 * (i - 1) + 1];  // csbin(2, i)
        a = a + v * cabs;
        b = b + v * csca;
        g = g + (v * gbin[i - 1]) * csca;
    }
    klay[0] = a;
    klay[1] = b;
    klay[0] = klay[0] + *kgas;
    *glay = klay[1] > 0.0f ? g / klay[1] : 0.0f;
    klay[2] = klay[0] + klay[1];
}
