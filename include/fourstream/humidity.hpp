// Humidity and moist-air conversions: the one implementation behind the column-file reader,
// the profile tools (profedit, colwater) and the Python package.
//
//   float rho_v = fourstream::humidity::sdfromrh(1000.0f, 293.15f, 50.0f);  // 8.8642015 g/m3
//
// Units: pressure p in hPa, temperature t in K, relative humidity in percent, water-vapour
// density in g/m3, mixing ratio r in kg/kg (vapour per dry air), moist-air density in kg/m3.
// Each computes in double and rounds once where it returns a float.
//
// Constants: Rd = 287 J/(kg K) (the air density p / (Rd t) is p / (2.87 t) kg/m3 for p in
// hPa) and eps = Rd/Rv = 0.622 (Rv = 461.4 J/(kg K)). The vapour density of a mixing ratio is
// r times the air density at the full pressure, rho_v = r p / (Rd t), the profile tools'
// sdfromrh, so that every humidity form of the same air gives the same density.
//
// Thread safety: pure functions; safe from any thread. Link: fourstream_humidity (no other
// library of the project).
#pragma once

namespace fourstream::humidity {

inline constexpr double rd_hpa = 2.87;         // Rd / 100: the air density p / (rd_hpa t), p in hPa
inline constexpr double eps = 0.622;           // Rd / Rv
inline constexpr double eps_g_per_kg = 622.0;  // eps in g/kg, as the profile tools write it
inline constexpr double rv_hpa = rd_hpa / eps;  // Rv / 100 = 4.614...

// Saturation vapour pressure over water (hPa), Magnus form: 6.10779 exp(17.28 (t - 273.15) / (t -
// 36)).
float es(float t);
// Water-vapour density (g/m3) of a relative humidity: the saturation mixing ratio
// 622 e / (p - e) g/kg (e = es(t)), scaled by rh / 100, times the air density p / (2.87 t)
// rounded to float. Not finite or negative where es(t) >= p.
float sdfromrh(float p, float t, float rh);
// Relative humidity (%) of a vapour density: the inverse of sdfromrh.
float rhfromsd(float p, float t, float sd);

// Vapour density (g/m3) of a mixing ratio r: r in g/kg times the air density p / (2.87 t)
// rounded to float, as sdfromrh.
float vapour_from_mixing_ratio(float p, float t, double r);
// Mixing ratio (kg/kg) of a vapour density: the inverse of vapour_from_mixing_ratio, in double.
double mixing_ratio_from_vapour(float p, float t, double sd);
// Moist-air density (kg/m3) for the mixing ratio r: (p - e)/(Rd t) + e/(Rv t) with the vapour
// pressure e = r p / (eps + r), in double.
double moist_air_density(float p, float t, double r);

}  // namespace fourstream::humidity
