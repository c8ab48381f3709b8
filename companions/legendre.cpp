// Legendre polynomials P0(x) .. Pn(x) by the three-term recurrence (reference companion
// routine legendre), single precision. n is at most 4: the callers' tables hold five values.
#include <algorithm>

#include "fourstream/companions.h"

extern "C" void legendre_(const int* n, const float* x, float* p) {
    const int nn = std::min(*n, 4);
    if (nn < 0) return;
    const float z = *x;
    p[0] = 1.0f;
    if (nn >= 1) p[1] = z;
    for (int k = 2; k <= nn; ++k) {
        p[k] =
            (static_cast<float>(2 * k - 1) * z * p[k - 1] - static_cast<float>(k - 1) * p[k - 2]) /
            static_cast<float>(k);
    }
}
