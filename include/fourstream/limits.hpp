// The physical ranges of fourstream's inputs, in one table: what every entry (the column-file
// reader of the program, the typed front end, the Python package) refuses, and what it accepts
// with a warning because a model is used beyond the range it was built for.
//
//   const fourstream::Limit& t = fourstream::limits::air_temperature;
//   if (!t.contains(v)) ...   // "levels[4].temperature: 1e+06 K is outside 100 .. 400"
//
// Each limit is plain data: a name (the key the Python package uses), the range in the
// library's units, whether each end is included, the unit, whether leaving the range is an
// error or a warning, the surface it applies to (ocean only, or every one), the reason, and for
// the ocean model's limits the words every entry's message gives:
//
//   refuse:  "wind_speed 90 m/s is outside 0 .. 70 over the ocean: <message>"
//   warn:    "wind_speed 40 m/s is beyond the 0 .. 35 m/s <message>"
//
// Link: fourstream_frontend.
#pragma once

#include <span>
#include <string>

namespace fourstream {

struct Limit {
    enum class Kind { refuse, warn };
    const char* name;          // key, e.g. "air_temperature", "ocean_wind_speed"
    double lo, hi;             // in `unit`
    bool lo_included;          // [lo or (lo
    bool hi_included;          // hi] or hi)
    const char* unit;          // "K", "hPa", "g/m3", ...
    Kind kind;                 // refuse: an input error; warn: computed, with a warning
    bool ocean_only;           // applies to columns over the ocean only
    const char* reason;        // why the range is what it is (one sentence)
    const char* message = "";  // what the messages say after the range (ocean model only; else "")

    // Whether v lies in the range (false for NaN).
    constexpr bool contains(double v) const {
        return (lo_included ? v >= lo : v > lo) && (hi_included ? v <= hi : v < hi);
    }
    // The same for a value held as a float (the library's precision): compared with the ends
    // rounded to float, so that every number in the range, rounded to float, stays inside
    // (0.916 g/cm3 read from a file is 0.91600001 as a float).
    constexpr bool contains_float(float v) const {
        const float l = static_cast<float>(lo), h = static_cast<float>(hi);
        return (lo_included ? v >= l : v > l) && (hi_included ? v <= h : v < h);
    }
    // The range as the messages print it: "100 .. 400", "(0, 1200]", "[0, 90)".
    std::string range() const;
};

namespace limits {

inline constexpr auto refuse = Limit::Kind::refuse;
inline constexpr auto warn = Limit::Kind::warn;

inline constexpr Limit height{
    "height", -500.0, 1.0e6,
    true,     true,   "m",
    refuse,   false,  "from below the Dead Sea shore to far above any absorbing air"};
inline constexpr Limit air_pressure{
    "air_pressure", 0.0,   1200.0,
    false,          true,  "hPa",
    refuse,         false, "above the highest surface pressure observed (1084 hPa) with a margin"};
inline constexpr Limit air_temperature{
    "air_temperature",
    100.0,
    400.0,
    true,
    true,
    "K",
    refuse,
    false,
    "the range of the gas-absorption and water-permittivity models, and of any "
    "terrestrial atmosphere"};
inline constexpr Limit relative_humidity{
    "relative", 0.0,   100.0,
    true,       true,  "%",
    refuse,     false, "relative humidity over water; supersaturation is not represented"};
inline constexpr Limit mixing_ratio{
    "mixing_ratio",
    0.0,
    0.1,
    true,
    true,
    "kg/kg",
    refuse,
    false,
    "beyond the wettest tropical boundary layer (about 0.03 kg/kg) with a margin"};
inline constexpr Limit vapour_density{
    "density", 0.0,   100.0,
    true,      true,  "g/m3",
    refuse,    false, "beyond the wettest boundary layer (about 30 g/m3) with a margin"};
inline constexpr Limit content{
    "mass_concentration",
    0.0,
    100.0,
    true,
    true,
    "g/m3",
    refuse,
    false,
    "beyond the heaviest observed hydrometeor contents (about 30 g/m3) with a margin"};
inline constexpr Limit content_kg_kg{
    "mass_fraction",
    0.0,
    0.1,
    true,
    true,
    "kg/kg",
    refuse,
    false,
    "a hydrometeor mass fraction of a tenth of the air is far beyond any cloud"};
inline constexpr Limit surface_temperature{
    "surface_temperature",
    100.0,
    400.0,
    true,
    true,
    "K",
    refuse,
    false,
    "the range of the surface emission models and of any terrestrial surface"};
inline constexpr Limit wind_speed{
    "wind_speed",
    0.0,
    100.0,
    true,
    true,
    "m/s",
    refuse,
    false,
    "10 m winds above the strongest observed in tropical cyclones (about 90 m/s)"};
inline constexpr Limit salinity{
    "salinity",
    0.0,
    45.0,
    true,
    true,
    "psu",
    refuse,
    false,
    "the open-ocean salinities (about 30-41 psu) with a margin; the permittivity model "
    "is fitted to sea water"};
inline constexpr Limit emissivity{
    "emissivity", 0.0,   1.0,
    true,         true,  "1",
    refuse,       false, "an emissivity is a fraction of the black-body emission"};
inline constexpr Limit rain_n0{
    "rain_n0",
    0.0,
    1.0e12,
    true,
    true,
    "m^-4",
    refuse,
    false,
    "observed rain intercepts lie within 1e5-1e9 m^-4; 0 selects Marshall-Palmer"};
inline constexpr Limit graupel_density{
    "graupel_density",
    0.05,
    0.916,
    true,
    true,
    "g/cm3",
    refuse,
    false,
    "from the lightest rimed particles to solid ice (0.916 g/cm3)"};
inline constexpr Limit frequency{
    "frequency",
    1.0,
    1000.0,
    true,
    true,
    "GHz",
    refuse,
    false,
    "the gas absorption holds to 900 GHz, liquid water 0.5-500 GHz, the Planck "
    "function 1-1000 GHz; outside, the particle and surface models leave every range "
    "they were built for and the snow database's cost grows without bound"};
inline constexpr Limit angle{
    "angle", 0.0,   90.0,
    true,    false, "degree",
    refuse,  false, "a zenith angle below the horizon; 90 degrees has no finite path"};
inline constexpr Limit ocean_surface_temperature{
    "ocean_surface_temperature",
    271.0,
    313.0,
    true,
    true,
    "K",
    refuse,
    true,
    "the ocean model holds for liquid sea water: sea water of salinity 35 "
    "freezes at 271.2 K, the warmest seas stay below 308 K",
    "the ocean model holds for liquid sea water"};
inline constexpr Limit ocean_wind_speed{
    "ocean_wind_speed",
    0.0,
    70.0,
    true,
    true,
    "m/s",
    refuse,
    true,
    "the ocean model's foam cover 1.95e-5 U^2.55 reaches the whole surface at about "
    "70 m/s",
    "the ocean model's foam cover reaches the whole surface at about 70 m/s"};
inline constexpr Limit ocean_fitted_wind_speed{
    "ocean_fitted_wind_speed",
    0.0,
    35.0,
    true,
    true,
    "m/s",
    warn,
    true,
    "the ocean model's small-scale roughness is fitted up to 35 m/s; above, its "
    "results are extrapolated",
    "the ocean model is fitted for; its results are extrapolated"};
inline constexpr Limit ocean_frequency{
    "ocean_frequency",
    1.4,
    410.0,
    true,
    true,
    "GHz",
    warn,
    true,
    "the ocean model is stated for 1.4-410 GHz; outside, its results are "
    "extrapolated",
    "the ocean model is fitted for; its results are extrapolated"};

// Every limit above, in the order listed.
std::span<const Limit> all();

}  // namespace limits
}  // namespace fourstream
