/*
 * Converts between relative humidity, vapour density in g/m3 and mixing ratio, from pressure in
 * hPa and temperature in kelvin. Each pair of inverse conversions shares one float-rounded air
 * density, so change both directions together.
 */
#include "fourstream/humidity.hpp"

#include <cmath>

namespace fourstream::humidity {

namespace {

// The air density p / (Rd t) in kg/m3, rounded to float as the profile tools round it.
float air_density(float p, float t) {
    return static_cast<float>(static_cast<double>(p) / rd_hpa / t);
}

}  // namespace

float es(float t) {
    const double td = t;
    // At 273.15 K the exponent is zero, giving 6.10779 hPa.
    return static_cast<float>(6.10779 * std::exp(17.28 * (td - 273.15) / (td - 36.0)));
}

float sdfromrh(float p, float t, float rh) {
    const float e = es(t);
    const float d = p - e;
    const double q = static_cast<double>(e) * eps_g_per_kg / d * rh * 0.01;  // g/kg
    return static_cast<float>(q * air_density(p, t));
}

float rhfromsd(float p, float t, float sd) {
    const float e = es(t);
    // Undoes sdfromrh step by step, with the same es(t) and p - e.
    const double a = static_cast<double>(sd) / eps_g_per_kg / e;
    const float d = p - e;
    const double b = d * a;
    return static_cast<float>(b / air_density(p, t) * 100);
}

float vapour_from_mixing_ratio(float p, float t, double r) {
    // A ratio of 0.01 at 1.2 kg/m3 gives 12 g/m3.
    return static_cast<float>(r * 1000.0 * air_density(p, t));
}

double mixing_ratio_from_vapour(float p, float t, double sd) {
    return sd / 1000.0 / air_density(p, t);
}

double moist_air_density(float p, float t, double r) {
    // Solves r = eps * e / (p - e) for e; r = 0 leaves the dry-air density.
    const double e = r * p / (eps + r);  // vapour pressure, hPa
    return (p - e) / (rd_hpa * t) + e / (rv_hpa * t);
}

}  // namespace fourstream::humidity
