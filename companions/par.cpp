// Size distributions of the database bins (reference companion routine par).
//
// - Snow, bins 6-25 (radii 25 ... 5000 um, D = 2 r the maximum dimension): exponential in D,
//   n(D) = n0 exp(-lambda D), with the intercept of Field et al. (2005) at the temperature
//   hyd6 (K), n0 = 13.5 x 5.65e5 exp(-0.107 Tc) 1/m4 (Tc held in [-60, 0] C), and the slope
//   that holds the content hyd2 (g/m3) for the mass law of the reference snow database,
//   m = 0.0121 D^1.9 kg (D in m; Brown and Francis 1995 in maximum dimension, Hogan et al.
//   2012). spec2 selects the intercept: first letter "L" or "l" takes the constant 3e6 1/m4
//   of Lin et al. (1983); anything else (normally "F") takes Field's.
// - Cloud ice, bins 41-60 (radii 100 ... 5000 um): the library's cldice with spec4 as its
//   distribution name, for the content hyd5 (g/m3).
// The particle masses are those of the database: each bin's density is rhoeff (g/cm3, set by
// cspar: the bulk density of a sphere of diameter D holding the equal-mass solid-ice
// sphere), kept in [0, 0.916], and the codes are -(r + rhoeff). The snow bins hold n(D) dD
// with trapezoid widths over D, scaled once so that the binned content (as the library's
// totw counts it) equals hyd2; cldice meets hyd5 likewise. A content <= 0 leaves its bins
// empty (code 0, number 0). The density factor is not used.
// Near 5000 um a code carries its density to about 5e-4 g/cm3 (float resolution); the
// content is met with the density the code carries.
#include <cmath>

#include "exponential.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

using namespace fourstream::companions;

constexpr double snow_a = 0.0121;  // kg m^-1.9
constexpr double snow_b = 1.9;
constexpr double lin_intercept = 3e6;  // 1/m4
constexpr int name_length = 7;         // cldice reads at most seven characters

// Densities of count bins as their frozen codes -(r + rho) carry them.
void code_densities(int count, const float* radius, const float* rhoeff, float* density) {
    for (int i = 0; i < count; ++i) {
        const float magnitude = radius[i] + bin_density(rhoeff[i]);
        density[i] = magnitude - std::trunc(magnitude);
    }
}

}  // namespace

extern "C" void par_(float* rbin, float* nbin, const float* hyd5, const float* hyd6,
                     const float* hyd2, const char* spec2, const char* spec4, const float* rhoeff,
                     const float* /*densfac*/, int len_spec2, int len_spec4) {
    // Bin k of the 80 is element k - 1.
    auto at = [](auto* a, int k) { return a + (k - 1); };
    float density[FS_G2_COUNT];

    const float snow = *hyd2;
    double lambda = 0.0;
    if (snow > 0.0f) {
        const bool lin = len_spec2 > 0 && (spec2[0] == 'L' || spec2[0] == 'l');
        const double n0 = lin ? lin_intercept : field_intercept(*hyd6);
        lambda = exponential_slope(n0, snow_a, snow_b, static_cast<double>(snow) * 1e-3);
    }
    const float* snow_radius = &rz_[FS_G2_FIRST - 1];
    code_densities(FS_G2_COUNT, snow_radius, at(rhoeff, FS_G2_FIRST), density);
    fill_exponential(FS_G2_COUNT, snow_radius, density, lambda, snow, at(rbin, FS_G2_FIRST),
                     at(nbin, FS_G2_FIRST));

    // cldice reads up to seven characters of its name: hand it a blank-padded copy.
    char name[name_length];
    for (int i = 0; i < name_length; ++i) name[i] = i < len_spec4 ? spec4[i] : ' ';
    const int ice_count = FS_G4_COUNT;
    const float iwc = *hyd5 > 0.0f ? *hyd5 : 0.0f;
    const float* ice_radius = &rz_[FS_G4_FIRST - 1];
    code_densities(FS_G4_COUNT, ice_radius, at(rhoeff, FS_G4_FIRST), density);
    cldice_(&ice_count, ice_radius, at(rbin, FS_G4_FIRST), at(nbin, FS_G4_FIRST), name, &iwc,
            density, name_length);
}
