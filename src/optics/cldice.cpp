// Ice cloud: a gamma distribution in diameter whose slope is searched so that it holds the
// ice water content.
#include <cmath>
#include <limits>

#include "constants.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

// Intercept coefficients N0 = a exp(b lambda): entry 1 by default, entry 2 for names
// beginning with M or m.
constexpr float coef_a[2] = {0.0015f, 0.0586f};
constexpr float coef_b[2] = {0.112f, 0.077f};

using fourstream::pi;
constexpr float diameter = 2e-4f;     // cm per micrometre of radius
constexpr float per_m3 = 1e6f;        // cm3 per m3
constexpr float lambda_min = 1.0f;    // cm-1
constexpr float lambda_max = 200.0f;  // cm-1
constexpr float loose = 9999999.0f;   // tolerance of a slope that sits at a bound
constexpr float tight = 0.001f;       // tolerance of a free slope
// The search converges in a few dozen steps; the limit only stops a search that cannot
// meet its tolerance at a bound.
constexpr int max_steps = 500;

}  // namespace

extern "C" void cldice_(const int* nr, const float* radius, float* rbin, float* nbin,
                        const char* psdname, const float* iwc, const float* dens, int len_psdname) {
    const int n = *nr;
    auto r = [&](int i) { return radius[i - 1]; };
    float q = 1.0f;
    if (*iwc <= 0.0f) {
        for (int i = 1; i <= n; ++i) {
            rbin[i - 1] = 0.0f;
            nbin[i - 1] = 0.0f;
        }
        return;
    }
    if (n < 1) return;

    // Characters of the name; those past its length read as blanks.
    auto ch = [&](int k) { return k <= len_psdname ? psdname[k - 1] : ' '; };
    const int k = (ch(1) == 'M' || ch(1) == 'm') ? 2 : 1;
    if (ch(2) == 'x') {
        char text[6];
        for (int j = 0; j < 5; ++j) text[j] = ch(3 + j);
        text[5] = '\\';
        rdf_(text, &q, 6);
    }
    const float a = coef_a[k - 1];
    const float b = coef_b[k - 1];

    // Diameter widths (cm) into rbin: interior bins, then bin 1, then bin nr. A single bin
    // takes the width of 1 um of radius; the final rescaling divides it out again, so the
    // bin receives the whole content.
    for (int i = 2; i <= n - 1; ++i) rbin[i - 1] = (r(i + 1) - r(i - 1)) * 0.5f * diameter;
    if (n == 1) {
        rbin[0] = 1.0f * diameter;
    } else {
        rbin[0] = (r(2) - r(1)) * 0.5f * diameter;
        rbin[n - 1] = 0.5f * (r(n) - r(n - 1)) * diameter;
    }

    // Slope search: N(D) = N0 D^mu exp(-lambda D), mu = 0.076 lambda^0.8 - 2,
    // N0 = a exp(b lambda) q. A step in the same direction scales the slope by 10 %, a step
    // that reverses goes halfway back to the previous slope.
    float candidate = 25.0f;
    int dir = 0;
    float previous = 0.0f;
    float lambda = 0.0f, mu = 0.0f, n0 = 0.0f, mass = 0.0f;
    for (int step = 1;; ++step) {
        float tol;
        if (candidate < lambda_min) {
            lambda = lambda_min;
            tol = loose;
        } else if (candidate > lambda_max) {
            lambda = lambda_max;
            tol = loose;
        } else {
            lambda = candidate;
            tol = tight;
        }
        mu = 0.076f * std::pow(lambda, 0.8f) - 2.0f;
        n0 = std::exp(b * lambda) * a * q;

        mass = 0.0f;
        for (int i = 1; i <= n; ++i) {
            const float d = diameter * r(i);
            mass = mass + std::pow(d, mu) * n0 * std::exp(-lambda * d) * pi / 6.0f * (d * d * d) *
                              dens[i - 1] * rbin[i - 1] * per_m3;
        }

        float diff = mass - *iwc;
        if (!(mass <= std::numeric_limits<float>::max())) {
            // The intercept overflowed single precision (a factor q such as 1e35): far too
            // much ice for any slope the search can still reach; steeper, or done at the bound.
            if (lambda == lambda_max) break;
            diff = std::numeric_limits<float>::infinity();
        }
        if (diff > tol) {  // too much ice: steeper
            candidate = dir >= 0 ? 1.1f * lambda : lambda - (lambda - previous) * 0.5f;
            dir = 1;
        } else if (diff < -tol) {  // too little ice: flatter
            candidate = dir <= 0 ? 0.9f * lambda : lambda - (lambda - previous) * 0.5f;
            dir = -1;
        } else {
            break;
        }
        if (step == max_steps) break;  // ends with this step's slope
        previous = lambda;
    }

    // The final distribution holds exactly iwc, also when the slope ended at a bound.
    using limits = std::numeric_limits<float>;
    if (!(mass <= limits::max()) || !(n0 >= limits::min() && n0 <= limits::max())) {
        // An intercept beyond single precision (overflowed, or below the normal range with a
        // factor q such as 1e-40): the shape at this slope with a unit intercept, scaled to
        // iwc. The scaling divides any intercept out, so the result is the one an unbounded
        // precision would give. Ordinary intercepts never come here.
        float unit = 0.0f;
        for (int i = 1; i <= n; ++i) {
            const float d = diameter * r(i);
            unit = unit + std::pow(d, mu) * std::exp(-lambda * d) * pi / 6.0f * (d * d * d) *
                              dens[i - 1] * rbin[i - 1] * per_m3;
        }
        mass = unit;
        n0 = 1.0f;
    }
    if (mass > 0.0f) n0 = (*iwc / mass) * n0;

    for (int i = 1; i <= n; ++i) {
        const float d = diameter * r(i);
        nbin[i - 1] = std::exp(-d * lambda) * (std::pow(d, mu) * n0) * rbin[i - 1] * per_m3;
        rbin[i - 1] = -r(i) - dens[i - 1];
    }
}
