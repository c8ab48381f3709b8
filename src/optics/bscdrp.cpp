// Backscattering cross sections of Mie bins.
#include <cmath>
#include <complex>
#include <cstddef>

#include "constants.h"
#include "fourstream/fourstream.h"

namespace {

using fourstream::pi;

// Euclidean norm of a complex value: the exact sum of the squares in double, its square
// root rounded to float, which is how the C library's hypotf forms it, without the call.
inline float modulus(std::complex<float> u) {
    const double re = u.real();
    const double im = u.imag();
    return static_cast<float>(std::sqrt(re * re + im * im));
}

}  // namespace

extern "C" void bcsdrp_(const float* freq, const int* nr, float* bsbin, const float* an,
                        const float* bn, const int* nterm) {
    using C = std::complex<float>;
    const int count = *nr;
    if (count < 1) return;
    const C* a = reinterpret_cast<const C*>(an);
    const C* b = reinterpret_cast<const C*>(bn);
    const float lambda = (30.0f / *freq) * 0.01f;  // m

    for (int i = 1; i <= count; ++i) {
        // Sum of (-1)^n (2n + 1)(a_n - b_n); element (i, n) with leading dimension nr.
        C s(0.0f, 0.0f);
        for (int n = 1; n <= nterm[i - 1]; ++n) {
            const std::ptrdiff_t k = (i - 1) + static_cast<std::ptrdiff_t>(count) * (n - 1);
            const float w = static_cast<float>(n % 2 == 0 ? 2 * n + 1 : -(2 * n + 1));
            s = s + w * (a[k] - b[k]);
        }
        const float ms = modulus(s);
        // An empty sum is 0 also when the wavelength overflows (0 * inf would be NaN).
        bsbin[i - 1] = ms == 0.0f ? 0.0f : ms * ms * lambda * lambda * 0.25f / pi;
    }
}
