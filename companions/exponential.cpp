// Exponential size distributions on fixed bins (shared by the reference drp and par).
//
// Bins hold n(D_i) dD_i with trapezoid widths dD_i over the bin diameters; one final scale
// factor makes the binned mass equal the requested content exactly, as the library's cldwtr
// does, so the intercept only sets the slope. Units: radii in um, diameters in m, number
// densities per m3, contents in g/m3, densities in g/cm3. Double precision inside.
#include "exponential.h"

#include <cmath>

namespace fourstream::companions {

namespace {
constexpr int max_bins = 20;
constexpr double four_thirds_pi = 4.18879f;  // as the library's water sums have it
}  // namespace

float bin_density(float rho) {
    if (!(rho > 0.0f)) return 0.0f;
    return rho < solid_ice ? rho : solid_ice;
}

double exponential_slope(double n0, double a, double b, double w) {
    return std::pow(a * n0 * std::tgamma(b + 1.0) / w, 1.0 / (b + 1.0));
}

double field_intercept(float t) {
    double tc = static_cast<double>(t) - 273.15;
    if (!(tc < 0.0)) tc = 0.0;
    if (tc < -60.0) tc = -60.0;
    return 13.5 * 5.65e5 * std::exp(-0.107 * tc);
}

void empty_bins(int count, float* rbin, float* nbin) {
    for (int i = 0; i < count; ++i) {
        rbin[i] = 0.0f;
        nbin[i] = 0.0f;
    }
}

void fill_exponential(int count, const float* radius, const float* density, double lambda,
                      float content, float* rbin, float* nbin) {
    if (!(content > 0.0f) || !(lambda >= 0.0) || count < 2 || count > max_bins) {
        empty_bins(count, rbin, nbin);
        return;
    }
    // Diameter (m) of bin i (0-based here).
    auto diameter = [radius](int i) { return 2e-6 * static_cast<double>(radius[i]); };
    double weight[max_bins];
    double mass = 0.0;  // g per m3 before scaling
    for (int i = 0; i < count; ++i) {
        const double width =
            0.5 * (diameter(i == count - 1 ? i : i + 1) - diameter(i == 0 ? 0 : i - 1));
        // Exponent taken from the first bin, so that steep slopes cannot underflow all bins.
        weight[i] = std::exp(-lambda * (diameter(i) - diameter(0))) * width;
        const float code = density ? -(radius[i] + density[i]) : radius[i];
        const float magnitude = std::fabs(code);
        const double rho = density ? magnitude - std::trunc(magnitude) : 1.0;
        const double s = 1e-4 * static_cast<double>(radius[i]);  // cm
        mass += weight[i] * (s * s * s * four_thirds_pi * rho);
        rbin[i] = code;
    }
    if (!(mass > 0.0) || !std::isfinite(mass)) {
        empty_bins(count, rbin, nbin);
        return;
    }
    const double scale = static_cast<double>(content) / mass;
    for (int i = 0; i < count; ++i) nbin[i] = static_cast<float>(weight[i] * scale);
}

}  // namespace fourstream::companions
