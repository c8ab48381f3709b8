// Mie coefficients of a group of size bins: each bin's radius code becomes a homogeneous
// sphere (liquid water, solid ice or an ice-air mixture) whose series fills an and bn.
#include "optics/absub.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

#include "constants.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace fourstream {

namespace {

// The twelve codes, two characters each, and the family of each pair of codes.
constexpr char codes[] = "MGmgEVevLLllDBdbEMemBRbr";
constexpr MixRule families[] = {MixRule::maxwell_garnett, MixRule::equal_mass,
                                MixRule::lorentz_lorenz,  MixRule::lorentz_lorenz,
                                MixRule::bruggeman,       MixRule::bruggeman};

// Character comparison in which the shorter operand is padded with blanks.
bool same_code(const char* text, int len, const char* code) {
    const int n = std::max(len, 2);
    for (int k = 0; k < n; ++k) {
        const char t = k < len ? text[k] : ' ';
        const char c = k < 2 ? code[k] : ' ';
        if (t != c) return false;
    }
    return true;
}

// u / v as u conj(v) / |v|^2 with one real division. The library's complex division guards
// against overflow of |v|^2 at a cost several times that of the series step; the values of
// the series stay within a few hundred orders of magnitude of 1 for every radius and
// frequency the model meets (|chi_n| ~ 1/x^(n+1) below x = 1, where n stays small).
inline std::complex<double> quotient(std::complex<double> u, std::complex<double> v) {
    const double s = 1.0 / (v.real() * v.real() + v.imag() * v.imag());
    return {(u.real() * v.real() + u.imag() * v.imag()) * s,
            (u.imag() * v.real() - u.real() * v.imag()) * s};
}

}  // namespace

MixRule mix_rule(const char* code, int len) {
    for (int k = 0; k < 12; ++k)
        if (same_code(code, len, codes + 2 * k)) return families[k / 2];
    return MixRule::maxwell_garnett;
}

std::complex<float> mixture_permittivity(MixRule rule, std::complex<float> e, float rho) {
    using C = std::complex<float>;
    const C one(1.0f, 0.0f);
    switch (rule) {
        case MixRule::lorentz_lorenz: {
            // (eps - 1)/(eps + 2) = f (e - 1)/(e + 2), with f = rho / 0.916.
            const C k = (e - one) / (e + 2.0f);
            const C q = (rho * k) / ice_density;
            return (one + 2.0f * q) / (one - q);
        }
        case MixRule::bruggeman: {
            // Root of f (e - eps)/(e + 2 eps) + (1 - f)(1 - eps)/(1 + 2 eps) = 0 whose
            // square root term is 1 + 2e for pure ice and e + 2 for pure air.
            const float f = rho / ice_density;
            const float w = 3.0f * (1.0f - f);
            const C b = w * (e - one) - 2.0f * e + one;
            const C s = std::sqrt(b * b + 8.0f * e);
            return (s - b) * 0.25f;
        }
        default: {
            // Maxwell Garnett form: ice matrix with air inclusions.
            const float f = rho / ice_density;
            const C l = std::log(1.0f / e);
            const C ome = one - e;
            const C beta = (2.0f * e / ome) * (l / ome - one);
            return (f * e + (1.0f - f) * beta) / (f + (1.0f - f) * beta);
        }
    }
}

double size_parameter(float r, float lambda) {
    return static_cast<double>((r * two_pi) / lambda) * 1e-4;
}

int mie_terms(double x, int nmax) {
    // Wiscombe's criterion, with the single-precision 1/3 and 4.05 widened to double.
    const double third = static_cast<double>(1.0f / 3.0f);
    const double n = x < 8.0 ? x + 4.0 * std::pow(x, third) + 1.0
                             : x + static_cast<double>(4.05f) * std::pow(x, third) + 2.0;
    // One zero term always follows the last one computed.
    const int cap = std::max(nmax - 1, 0);
    return n < cap ? static_cast<int>(n) : cap;
}

namespace {

// Below this size parameter (with |m| x below small_mx) the coefficients come from their
// small-particle expansion. The upward recurrence loses accuracy there: psi_1 = sin x / x -
// cos x and n/z - D_(n-1) cancel to a relative size of x^2, so a_1, whose real part carries
// the absorption (order x^3 Im K), keeps about 16 - 3.5 |log10 x| digits and fewer for weak
// absorbers (K = (m^2 - 1)/(m^2 + 2)). Measured against the expansion, the absorption of the
// series is off by 2e-5 (water, m = 9.54 - 0.85i) to 6e-2 (m = 1.2 - 0.0005i) at x = 1e-4,
// turns negative between x = 3e-4 (index 1.02 - 1e-5 i) and 2e-6 (m = 6 - 3i), and is noise
// below x = 1e-7; the expansion's first neglected terms are (|m| x)^4 ~ 1e-12 of it there.
// The switch lies below every radius of the size bins (5 um and more) at 1 GHz and above
// (x >= 1.05e-4), so those results are the series' bit for bit.
constexpr double small_x = 1e-4;
constexpr double small_mx = 1e-2;

// a_1, b_1, a_2 of a sphere of index m with x -> 0 (Bohren and Huffman 1983, section 5.2,
// in this library's conjugate convention), to order x^6 in a_1 and x^5 in b_1 and a_2. Each
// is written t i / (1 + t i), whose series agrees to these orders: its real part is then at
// least its squared modulus (Re a - |a|^2 = -Im t / |1 + t i|^2), so the absorption it gives
// is never negative for an absorbing index (Im K <= 0) and zero for a real one.
void small_sphere(std::complex<double> m, double x, std::complex<double>& a1,
                  std::complex<double>& b1, std::complex<double>& a2) {
    using C = std::complex<double>;
    const C i(0.0, 1.0);
    const C m2 = m * m;
    const C k = quotient(m2 - 1.0, m2 + 2.0);
    const double x3 = x * x * x;
    const double x5 = x3 * x * x;
    const C ta = (2.0 * x3 / 3.0) * k +
                 (2.0 * x5 / 5.0) * quotient((m2 - 2.0) * (m2 - 1.0), (m2 + 2.0) * (m2 + 2.0));
    const C tb = (x5 / 45.0) * (m2 - 1.0);
    const C t2 = (x5 / 15.0) * quotient(m2 - 1.0, 2.0 * m2 + 3.0);
    a1 = quotient(i * ta, 1.0 + i * ta);
    b1 = quotient(i * tb, 1.0 + i * tb);
    a2 = quotient(i * t2, 1.0 + i * t2);
}

}  // namespace

bool small_sphere_limit(std::complex<float> m, double x) {
    const std::complex<double> md(m.real(), m.imag());
    return x < small_x && std::abs(md) * x < small_mx;
}

void mie_series(std::complex<float> m, double x, int nterms, std::complex<float>* an,
                std::complex<float>* bn, int ld) {
    using C = std::complex<double>;
    const C md(m.real(), m.imag());
    if (small_sphere_limit(m, x)) {
        // Dipole terms only: the rest are of order x^7 and below.
        C a1, b1, a2;
        small_sphere(md, x, a1, b1, a2);
        for (int n = 1; n <= nterms; ++n) {
            const C a = n == 1 ? a1 : (n == 2 ? a2 : C(0.0, 0.0));
            const C b = n == 1 ? b1 : C(0.0, 0.0);
            an[(n - 1) * static_cast<std::ptrdiff_t>(ld)] = std::complex<float>(a);
            bn[(n - 1) * static_cast<std::ptrdiff_t>(ld)] = std::complex<float>(b);
        }
        return;
    }
    const C z = md * x;
    const C zinv = quotient(1.0, z);
    const C minv = quotient(1.0, md);
    const double sx = std::sin(x);
    const double cx = std::cos(x);

    // D_0 = cot z in a form that cannot overflow for Im z <= 0: E = exp(-2iz), |E| <= 1.
    const C e = std::exp(C(2.0 * z.imag(), -2.0 * z.real()));
    C d = quotient(C(0.0, 1.0) * (1.0 + e), 1.0 - e);

    // Riccati-Bessel functions xi_n = psi_n + i chi_n: xi_0 and xi_-1.
    C xi1(sx, cx);
    C xi2(cx, -sx);
    for (int n = 1; n <= nterms; ++n) {
        const double dn = n;
        const C xi = ((2.0 * dn - 1.0) / x) * xi1 - xi2;
        const double psi = xi.real();
        const double psi1 = xi1.real();

        // Logarithmic derivative by upward recurrence.
        const C nz = dn * zinv;
        d = quotient(1.0, nz - d) - nz;

        const double nx = dn / x;
        const C a = d * minv + nx;
        const C b = md * d + nx;
        const C an_n = quotient(a * psi - psi1, a * xi - xi1);
        const C bn_n = quotient(b * psi - psi1, b * xi - xi1);
        an[(n - 1) * static_cast<std::ptrdiff_t>(ld)] = std::complex<float>(an_n);
        bn[(n - 1) * static_cast<std::ptrdiff_t>(ld)] = std::complex<float>(bn_n);

        xi2 = xi1;
        xi1 = xi;
    }
}

namespace {

// The series of up to Lanes spheres in lockstep, one per lane of a vector of doubles: every
// lane performs the operations of mie_series in the same order (multiplications, sums and
// quotients of IEEE doubles, no contraction), so each lane's coefficients have the bits of
// mie_series. The complex products and quotients are written out: (ar br - ai bi,
// ar bi + ai br), a real factor or addend acting on the parts it touches, and quotient() as
// above. Lanes past their term count go on computing but store nothing.
template <int Lanes>
struct LaneVector;
template <>
struct LaneVector<4> {
    using type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <>
struct LaneVector<8> {
    using type = double __attribute__((vector_size(8 * sizeof(double))));
};

template <int Lanes>
__attribute__((always_inline)) inline void series_lanes(const SeriesJob* jobs, int count, int ld) {
    using C = std::complex<double>;
    using vd = typename LaneVector<Lanes>::type;
    vd x, zr, zi, mir, mii, mr, mi, dr, di, x1r, x1i, x2r, x2i;
    int terms[Lanes];
    int most = 0;
    for (int l = 0; l < Lanes; ++l) {
        const SeriesJob& job = jobs[l < count ? l : 0];
        // The set-up of mie_series, lane by lane.
        const C md(job.m.real(), job.m.imag());
        const C z = md * job.x;
        const C zinv = quotient(1.0, z);
        const C minv = quotient(1.0, md);
        const double sx = std::sin(job.x);
        const double cx = std::cos(job.x);
        const C e = std::exp(C(2.0 * z.imag(), -2.0 * z.real()));
        const C d = quotient(C(0.0, 1.0) * (1.0 + e), 1.0 - e);
        x[l] = job.x;
        zr[l] = zinv.real();
        zi[l] = zinv.imag();
        mir[l] = minv.real();
        mii[l] = minv.imag();
        mr[l] = md.real();
        mi[l] = md.imag();
        dr[l] = d.real();
        di[l] = d.imag();
        x1r[l] = sx;  // xi_0
        x1i[l] = cx;
        x2r[l] = cx;  // xi_-1
        x2i[l] = -sx;
        terms[l] = l < count ? job.nterms : 0;
        most = std::max(most, terms[l]);
    }
    const vd one = vd{} + 1.0;
    const vd zero = vd{};
    for (int n = 1; n <= most; ++n) {
        const double dn = n;
        const vd c = (2.0 * dn - 1.0) / x;
        const vd xr = c * x1r - x2r;
        const vd xim = c * x1i - x2i;
        const vd psi = xr;
        const vd psi1 = x1r;

        const vd nzr = dn * zr;
        const vd nzi = dn * zi;
        const vd vr = nzr - dr;
        const vd vi = nzi - di;
        const vd s = 1.0 / (vr * vr + vi * vi);
        dr = (one * vr + zero * vi) * s - nzr;
        di = (zero * vr - one * vi) * s - nzi;

        const vd nx = dn / x;
        const vd ar = (dr * mir - di * mii) + nx;
        const vd ai = dr * mii + di * mir;
        const vd br = (mr * dr - mi * di) + nx;
        const vd bi = mr * di + mi * dr;

        // (A psi - psi1) / (A xi - xi1), the same with B.
        const vd uar = ar * psi - psi1, uai = ai * psi;
        const vd war = (ar * xr - ai * xim) - x1r, wai = (ar * xim + ai * xr) - x1i;
        const vd sa = 1.0 / (war * war + wai * wai);
        const vd anr = (uar * war + uai * wai) * sa, ani = (uai * war - uar * wai) * sa;
        const vd ubr = br * psi - psi1, ubi = bi * psi;
        const vd wbr = (br * xr - bi * xim) - x1r, wbi = (br * xim + bi * xr) - x1i;
        const vd sb = 1.0 / (wbr * wbr + wbi * wbi);
        const vd bnr = (ubr * wbr + ubi * wbi) * sb, bni = (ubi * wbr - ubr * wbi) * sb;

        const std::ptrdiff_t at = (n - 1) * static_cast<std::ptrdiff_t>(ld);
        for (int l = 0; l < count; ++l) {
            if (n > terms[l]) continue;
            jobs[l].an[at] = std::complex<float>(C(anr[l], ani[l]));
            jobs[l].bn[at] = std::complex<float>(C(bnr[l], bni[l]));
        }
        x2r = x1r;
        x2i = x1i;
        x1r = xr;
        x1i = xim;
    }
}

__attribute__((target("avx512f"))) void series_lanes_avx512(const SeriesJob* jobs, int count,
                                                            int ld) {
    series_lanes<8>(jobs, count, ld);
}

__attribute__((target("avx2"))) void series_lanes_avx2(const SeriesJob* jobs, int count, int ld) {
    series_lanes<4>(jobs, count, ld);
}

void series_lanes_portable(const SeriesJob* jobs, int count, int ld) {
    series_lanes<4>(jobs, count, ld);
}

}  // namespace

MieKernel widest_mie_kernel() {
    static const MieKernel widest = __builtin_cpu_supports("avx512f") ? MieKernel::avx512
                                    : __builtin_cpu_supports("avx2")  ? MieKernel::avx2
                                                                      : MieKernel::portable;
    return widest;
}

int mie_kernel_lanes(MieKernel kernel) {
    switch (kernel) {
        case MieKernel::scalar:
            return 1;
        case MieKernel::portable:
            return 4;
        case MieKernel::avx2:
            return 4;
        case MieKernel::avx512:
            return 8;
    }
    return 1;
}

void mie_series_lanes(const SeriesJob* jobs, int count, int ld, MieKernel kernel) {
    const int lanes = mie_kernel_lanes(kernel);
    for (int first = 0; first < count; first += lanes) {
        const SeriesJob* const group = jobs + first;
        const int n = std::min(lanes, count - first);
        switch (kernel) {
            case MieKernel::scalar:
                mie_series(group->m, group->x, group->nterms, group->an, group->bn, ld);
                break;
            case MieKernel::portable:
                series_lanes_portable(group, n, ld);
                break;
            case MieKernel::avx2:
                series_lanes_avx2(group, n, ld);
                break;
            case MieKernel::avx512:
                series_lanes_avx512(group, n, ld);
                break;
        }
    }
}

}  // namespace fourstream

void fourstream::detail::mie_coefficients(const float* freq, const float* temp, const float* rbin,
                                          float* an, float* bn, const int* nr, const int* nmax,
                                          int* nterm, const char* mixrule, int len_mixrule,
                                          MieCall how) {
    using fourstream::MixRule;
    using C = std::complex<float>;
    const int n = *nr;
    if (n < 1) return;
    C* a = reinterpret_cast<C*>(an);
    C* b = reinterpret_cast<C*>(bn);

    // The whole nr x nmax block, so that nothing of an earlier call with another leading
    // dimension survives; or, for arrays that only csdrp_ reads afterwards (up to term
    // nterm + 1 of the bins with terms), each bin's series closed with that zero term.
    const bool closing_terms = !how.whole_block;
    if (*nmax > 0 && !closing_terms) {
        const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(*nmax);
        std::fill(a, a + size, C(0.0f, 0.0f));
        std::fill(b, b + size, C(0.0f, 0.0f));
    }

    const float lambda = 30.0f / *freq;  // cm
    const MixRule rule = fourstream::mix_rule(mixrule, len_mixrule);

    // Every bin of the call has the same frequency and temperature: each refractive index is
    // asked once, at the first bin that needs it, and a mixture's index (or equal-mass radius
    // factor) is formed once for a run of bins of the same density (on the plain path: per
    // bin, and the series one sphere after the other).
    const bool keep = !how.plain;
    C m_water, m_ice;
    bool have_water = false, have_ice = false;
    float mixed_rho = 0.0f;
    C mixed_m;
    float mixed_factor = 0.0f;
    bool have_mixed = false;

    fourstream::SeriesJob jobs[fourstream::series_lanes_max];
    int pending = 0;
    const fourstream::MieKernel kernel =
        keep ? fourstream::widest_mie_kernel() : fourstream::MieKernel::scalar;
    const int lanes = fourstream::mie_kernel_lanes(kernel);
    for (int i = 1; i <= n; ++i) {
        nterm[i - 1] = 0;
        const float code = rbin[i - 1];
        // Radius in micrometres: the integer part of |code|. A code below 1 (or not a
        // number) is an empty bin.
        const fourstream::BinCode bin = fourstream::decode_bin(code);
        const float radius = bin.radius;
        if (!(radius > 0.0f)) continue;

        C m;
        float r = radius;
        if (fourstream::is_liquid_code(code)) {
            if (!have_water || !keep) {
                mwater_(freq, temp, reinterpret_cast<float*>(&m_water));
                have_water = true;
            }
            m = m_water;
        } else {
            if (!have_ice || !keep) {
                mice_(freq, temp, reinterpret_cast<float*>(&m_ice));
                have_ice = true;
            }
            const C mi = m_ice;
            // The density: the fractional part of the stored float, exactly.
            const float rho = bin.density;
            if (rho >= fourstream::ice_density) {
                m = mi;  // solid ice
            } else {
                if (!have_mixed || rho != mixed_rho || !keep) {
                    if (rule == MixRule::equal_mass) {
                        mixed_factor = std::pow(rho / fourstream::ice_density, 0.33333334f);
                    } else {
                        const C e(mi.real() * mi.real() - mi.imag() * mi.imag(),
                                  2.0f * mi.real() * mi.imag());
                        mixed_m = std::sqrt(fourstream::mixture_permittivity(rule, e, rho));
                    }
                    mixed_rho = rho;
                    have_mixed = true;
                }
                if (rule == MixRule::equal_mass) {
                    m = mi;
                    r = radius * mixed_factor;
                } else {
                    m = mixed_m;
                }
            }
        }
        // An equal-mass sphere of density 0 holds no ice: the bin stays empty.
        if (!(r > 0.0f)) continue;

        const double x = fourstream::size_parameter(r, lambda);
        const int terms = fourstream::mie_terms(x, *nmax);
        if (fourstream::small_sphere_limit(m, x)) {
            fourstream::mie_series(m, x, terms, a + (i - 1), b + (i - 1), n);
        } else {
            // The series of up to `lanes` bins run together.
            jobs[pending++] = fourstream::SeriesJob{m, x, terms, a + (i - 1), b + (i - 1)};
            if (pending == lanes) {
                fourstream::mie_series_lanes(jobs, pending, n, kernel);
                pending = 0;
            }
        }
        nterm[i - 1] = terms;
        if (closing_terms && terms < *nmax) {
            const std::ptrdiff_t next = (i - 1) + static_cast<std::ptrdiff_t>(n) * terms;
            a[next] = C(0.0f, 0.0f);
            b[next] = C(0.0f, 0.0f);
        }
    }
    if (pending > 0) fourstream::mie_series_lanes(jobs, pending, n, kernel);
}

extern "C" void absub_(const float* freq, const float* temp, const float* rbin, float* an,
                       float* bn, const int* nr, const int* nmax, int* nterm, const char* mixrule,
                       int len_mixrule) {
    fourstream::detail::mie_coefficients(freq, temp, rbin, an, bn, nr, nmax, nterm, mixrule,
                                         len_mixrule, fourstream::detail::MieCall{});
}
