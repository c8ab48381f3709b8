// Size distributions of the Mie bins (reference companion routine drp).
//
// - Cloud liquid, bins 1-5 (radii 5, 10, 25, 50, 100 um): the library's cldwtr, a modified
//   gamma shape with its mode at 10 um (Deirmendjian 1969 form), for the content hyd1.
// - Rain, bins 26-40 (radii 30 ... 5000 um): exponential in diameter (Marshall and Palmer
//   1948), n(D) = n0 exp(-lambda D) with n0 = 8e6 1/m4, or n0 = hyd7 1/m4 when hyd7 > 0, and
//   lambda = (pi rho_w n0 / W)^(1/4) for the content W = hyd3; liquid codes r.
// - Graupel, bins 61-80 (radii 50 ... 7000 um): exponential, n0 = 4e6 1/m4 (Rutledge and Hobbs
//   1984), spheres of density hyd8 g/cm3 (0.4 when hyd8 <= 0, at most 0.916), content hyd4;
//   frozen codes -(r + rho).
// The bins hold n(D) dD with trapezoid widths over the diameters, scaled once so that the
// binned content (as the library's totw counts it) equals the requested one. Contents in
// g/m3; a content <= 0 leaves its bins empty (code 0, number 0). Number densities per m3.
// drpopt is reserved (0) and the density factor is not used: these distributions are set by
// their contents, not by fall speeds. The radii are those of the library's table rz.
#include "exponential.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

using namespace fourstream::companions;

constexpr double pi = 3.141592653589793;
constexpr double water = 1000.0;           // kg/m3
constexpr double rain_intercept = 8e6;     // 1/m4
constexpr double graupel_intercept = 4e6;  // 1/m4
constexpr float graupel_density = 0.4f;    // g/cm3

// Exponential slope (1/m) of spheres of density rho (kg/m3) holding content (g/m3).
double sphere_slope(double n0, double rho, float content) {
    return exponential_slope(n0, rho * pi / 6.0, 3.0, static_cast<double>(content) * 1e-3);
}

}  // namespace

extern "C" void drp_(float* rbin, float* nbin, const float* hyd3, const float* hyd7,
                     const int* /*drpopt*/, const float* hyd4, const float* hyd8, const float* hyd1,
                     const float* /*densfac*/) {
    // Bin k of the 80 is element k - 1.
    auto bin = [](float* a, int k) { return a + (k - 1); };

    const int cloud_count = FS_G1_COUNT;
    const float lwc = *hyd1 > 0.0f ? *hyd1 : 0.0f;
    cldwtr_(&cloud_count, &rz_[FS_G1_FIRST - 1], bin(rbin, FS_G1_FIRST), bin(nbin, FS_G1_FIRST),
            &lwc);

    const float rain = *hyd3;
    const double rain_n0 = *hyd7 > 0.0f ? static_cast<double>(*hyd7) : rain_intercept;
    fill_exponential(FS_G3_COUNT, &rz_[FS_G3_FIRST - 1], nullptr,
                     rain > 0.0f ? sphere_slope(rain_n0, water, rain) : 0.0, rain,
                     bin(rbin, FS_G3_FIRST), bin(nbin, FS_G3_FIRST));

    const float graupel = *hyd4;
    const float rho = *hyd8 > 0.0f ? bin_density(*hyd8) : graupel_density;
    float density[FS_G5_COUNT];
    for (float& d : density) d = rho;
    fill_exponential(FS_G5_COUNT, &rz_[FS_G5_FIRST - 1], density,
                     graupel > 0.0f ? sphere_slope(graupel_intercept, 1000.0 * rho, graupel) : 0.0,
                     graupel, bin(rbin, FS_G5_FIRST), bin(nbin, FS_G5_FIRST));
}
