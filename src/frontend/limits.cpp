/*
 * Formats a limit's bounds as interval text and exposes a constant table of limits for callers to
 * walk.
 */
#include "fourstream/limits.hpp"

#include <charconv>

namespace fourstream {

namespace {

// Plain decimals up to 12 characters ("400", "1000000", "0.916"), else with an exponent.
std::string shortest(double v) {
    // Fixed notation can need over 300 characters for very large or very small doubles, hence a
    // buffer far beyond the 12 kept.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec == std::errc() && r.ptr - buf <= 12) return std::string(buf, r.ptr);
    // Overwrites the first attempt: 1e12 takes 13 characters in fixed form and becomes "1e+12",
    // while 1e11 takes 12 and stays plain.
    r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string Limit::range() const {
    if (lo_included && hi_included) return shortest(lo) + " .. " + shortest(hi);
    // At least one end is open here: 0 excluded and 1 included give "(0, 1]", where the closed
    // range reads "0 .. 1".
    return std::string(lo_included ? "[" : "(") + shortest(lo) + ", " + shortest(hi) +
           (hi_included ? "]" : ")");
}

namespace limits {

namespace {
constexpr Limit table[] = {height,
                           air_pressure,
                           air_temperature,
                           relative_humidity,
                           mixing_ratio,
                           vapour_density,
                           content,
                           content_kg_kg,
                           surface_temperature,
                           wind_speed,
                           salinity,
                           emissivity,
                           rain_n0,
                           graupel_density,
                           frequency,
                           angle,
                           ocean_surface_temperature,
                           ocean_wind_speed,
                           ocean_fitted_wind_speed,
                           ocean_frequency};
}  // namespace

// The span views static storage, so it stays valid after the call; a limit left out of the table
// is not listed.
std::span<const Limit> all() { return table; }

}  // namespace limits
}  // namespace fourstream
