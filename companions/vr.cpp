// Fall speed of rain drops (reference companion routine vr).
//
// Law: D. Atlas, R. C. Srivastava and R. S. Sekhon, "Doppler radar characteristics of
// precipitation at vertical incidence", Rev. Geophys. Space Phys. 11, 1-35 (1973), a fit to
// the sea-level measurements of Gunn and Kinzer (1949): v0 = 9.65 - 10.3 exp(-0.6 D), with D
// the drop diameter in mm and v0 in m/s at 1013 hPa and 20 C.
// Units: r is the drop radius in micrometres (the bin code of a rain bin); the result is in
// m/s: v0, clipped at 0 (the fit turns negative below D = 0.109 mm), times vfac, the factor
// the caller passes for the air density (for example (p_surface / p)^0.4, Foote and
// du Toit 1969; 1 at sea level).
// Range: close to the measurements from about 0.6 mm to the largest drops; too slow below.
#include <algorithm>
#include <cmath>

#include "fourstream/companions.h"

extern "C" float vr_(const float* r, const float* vfac) {
    const double d = 2.0 * static_cast<double>(*r) * 1e-3;  // mm
    const double v0 = std::max(0.0, 9.65 - 10.3 * std::exp(-0.6 * d));
    return static_cast<float>(v0 * static_cast<double>(*vfac));
}
