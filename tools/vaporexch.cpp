#include "vaporexch.h"

#include <cmath>

// Saturation vapour pressure over water (hPa), Magnus form; computed in double.
float es(float t) {
    const double td = t;
    return static_cast<float>(6.10779 * std::exp(17.28 * (td - 273.15) / (td - 36.0)));
}

// Water-vapour density (g/m3): saturation mixing ratio 622 e / (p - e) in g/kg, scaled by the
// relative humidity, times the air density p / (2.87 t) in kg/m3.
float sdfromrh(float p, float t, float rh) {
    const float e = es(t);
    const float d = p - e;
    const double q = static_cast<double>(e) * 622 / d * rh * 0.01;
    const float rho = static_cast<float>(static_cast<double>(p) / 2.87 / t);
    return static_cast<float>(q * rho);
}

// Relative humidity (percent) of a vapour density; the inverse of sdfromrh.
float rhfromsd(float p, float t, float sd) {
    const float e = es(t);
    const double a = static_cast<double>(sd) / 622 / e;
    const float d = p - e;
    const double b = d * a;
    const float rho = static_cast<float>(static_cast<double>(p) / 2.87 / t);
    return static_cast<float>(b / rho * 100);
}
