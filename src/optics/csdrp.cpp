// Absorption and scattering cross sections and asymmetry factors of Mie bins.
#include <cmath>
#include <complex>
#include <cstddef>

#include "constants.h"
#include "fourstream/fourstream.h"
#include "optics/absub.h"

namespace {

using fourstream::pi;

// Re(u conj(v)).
inline float re_conj(std::complex<float> u, std::complex<float> v) {
    return u.real() * v.real() + u.imag() * v.imag();
}

// Euclidean norm of a complex value: the exact sum of the squares in double, its square
// root rounded to float, which is how the C library's hypotf forms it, without the call.
inline float modulus(std::complex<float> u) {
    const double re = u.real();
    const double im = u.imag();
    return static_cast<float>(std::sqrt(re * re + im * im));
}

// The factors of term n in the asymmetry sum, (n + 2) n / (n + 1) and (2n + 1) / n / (n + 1),
// formed in single precision as the sum needs them; kept for the terms of the driver's
// series (at most FS_NMIE - 1), formed on the spot beyond.
struct AsymmetryFactors {
    float f1[FS_NMIE], f2[FS_NMIE];
};

inline float factor1(float fn) { return (fn + 2.0f) * fn / (fn + 1.0f); }
inline float factor2(float fn) { return (2.0f * fn + 1.0f) / fn / (fn + 1.0f); }

const AsymmetryFactors& asymmetry_factors() {
    static const AsymmetryFactors table = [] {
        AsymmetryFactors t{};
        for (int n = 1; n < FS_NMIE; ++n) {
            t.f1[n] = factor1(static_cast<float>(n));
            t.f2[n] = factor2(static_cast<float>(n));
        }
        return t;
    }();
    return table;
}

}  // namespace

void fourstream::detail::mie_cross_sections(const float* freq, const int* nr, float* csbin,
                                            float* gbin, const float* an, const float* bn,
                                            const int* nterm, bool plain) {
    using C = std::complex<float>;
    const int count = *nr;
    if (count < 1) return;
    const C* a = reinterpret_cast<const C*>(an);
    const C* b = reinterpret_cast<const C*>(bn);
    const float lambda = (30.0f / *freq) * 0.01f;  // m
    const AsymmetryFactors& factors = asymmetry_factors();
    const int tabled = plain ? 1 : FS_NMIE;  // terms whose factors come from the table

    for (int i = 1; i <= count; ++i) {
        float& cabs = csbin[2 * (i - 1)];
        float& csca = csbin[2 * (i - 1) + 1];
        float& g = gbin[i - 1];
        const int terms = nterm[i - 1];
        if (terms <= 0) {
            csca = 0.0f;
            g = 0.0f;
            cabs = 0.0f;
            continue;
        }
        // Term n of bin i: element (i, n) with leading dimension nr.
        auto at = [&](const C* c, int n) {
            return c[(i - 1) + static_cast<std::ptrdiff_t>(count) * (n - 1)];
        };

        float ssca = 0.0f;
        float sext = 0.0f;
        for (int n = 1; n <= terms; ++n) {
            const C an_n = at(a, n);
            const C bn_n = at(b, n);
            const float ma = modulus(an_n);
            const float mb = modulus(bn_n);
            const float w = static_cast<float>(2 * n + 1);
            ssca = ssca + w * (ma * ma + mb * mb);
            sext = sext + w * (an_n.real() + bn_n.real());
        }
        // Empty sums give cross sections of 0 also when the wavelength overflows single
        // precision (frequencies below 8.8e-38 GHz, where 0 * inf would give NaN).
        const float sca = ssca == 0.0f ? 0.0f : ssca * lambda * lambda * 0.5f / pi;
        csca = sca;

        if (sca > 1e-32f) {
            // Term nterm + 1, zero by construction, closes the sum.
            float sg = 0.0f;
            C an_n = at(a, 1);
            C bn_n = at(b, 1);
            for (int n = 1; n <= terms; ++n) {
                const C an_next = at(a, n + 1);
                const C bn_next = at(b, n + 1);
                const float fn = static_cast<float>(n);
                const float f1 = n < tabled ? factors.f1[n] : factor1(fn);
                const float f2 = n < tabled ? factors.f2[n] : factor2(fn);
                sg = sg + (f1 * (re_conj(an_n, an_next) + re_conj(bn_n, bn_next)) +
                           f2 * re_conj(an_n, bn_n));
                an_n = an_next;
                bn_n = bn_next;
            }
            g = sg * lambda * lambda / pi / sca;
        } else {
            g = 0.0f;
        }

        const float ext = sext == 0.0f ? 0.0f : sext * lambda * lambda * 0.5f / pi;
        cabs = ext - sca;
    }
}

extern "C" void csdrp_(const float* freq, const int* nr, float* csbin, float* gbin, const float* an,
                       const float* bn, const int* nterm) {
    fourstream::detail::mie_cross_sections(freq, nr, csbin, gbin, an, bn, nterm, false);
}
