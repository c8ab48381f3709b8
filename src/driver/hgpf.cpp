// Legendre moments of a Henyey-Greenstein phase function.
#include "fourstream/fourstream.h"

namespace {

// g^l in single precision by repeated squaring: g^2 = g g, g^3 = g g^2, g^4 = g^2 g^2.
// (Multiplying by the initial 1 is exact.)
float power(float g, int l) {
    float result = 1.0f;
    float square = g;
    for (;;) {
        if (l & 1) result = result * square;
        l >>= 1;
        if (l == 0) return result;
        square = square * square;
    }
}

}  // namespace

extern "C" void hgpf_(const int* nmom, const float* glay, float* chi) {
    const float g = *glay;
    chi[0] = 1.0f;
    for (int l = 1; l <= *nmom; ++l)
        chi[l] = g == 0.0f ? 0.0f : static_cast<float>(2 * l + 1) * power(g, l);
}
