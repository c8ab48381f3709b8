// Column files: one atmospheric column with its surface and optional run defaults.
//
//   # comment (anywhere; also after values)
//   name = tropical_rain            settings: key = value, before the first level
//   surface = ocean                 ...
//   # height_m pressure_hPa temperature_K rh_percent clw rain ice snow graupel (g/m3)
//   0      1008.0  300.2  82.0  0 0 0 0 0
//   ...
//
// Levels may come top-down or bottom-up (decided by pressure). The air profile file of the
// profile tools (first line: the level count; then height, pressure, temperature, relative
// humidity per level, from the ground up) is read as a clear column with default settings.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace fsapp {

// An input error: the file, the line (0 when it concerns the whole file) and what is wrong.
struct InputError : std::runtime_error {
    InputError(const std::string& file, int line, const std::string& what);
};

// A channel: a centre frequency, and for a double-sideband channel the offset of its two
// sidebands (the channel's brightness temperature is the mean of the two).
struct Channel {
    double centre = 0;  // GHz
    double offset = 0;  // GHz; 0 for a single frequency
    std::string label() const;
};

// Parses "10.65", "183.31+-3" or "183.31±3"; throws std::invalid_argument with the reason.
Channel parse_channel(const std::string& text);
// A comma-separated list of channels.
std::vector<Channel> parse_channels(const std::string& text);
// A comma-separated list of numbers.
std::vector<double> parse_numbers(const std::string& text);

// The channels of the conical-scanning imager used when nothing else is asked.
std::vector<Channel> default_channels();
constexpr double default_angle = 52.8;  // degrees

enum class Surface { ocean = 0, emissivity = 1, sea_ice = 2, snow = 3 };

struct Level {
    float z, p, t, rh;                       // m, hPa, K, %
    float clw, rain, ice, snow, graupel;     // g/m3
};

struct Column {
    std::string name;
    std::string file;
    Surface surface = Surface::ocean;
    float surface_param = NAN;       // salinity (ocean, 35), emissivity (0.9), class 0-2 (ice 2, snow 1)
    float surface_temperature = 0;   // K; the lowest level's temperature unless set
    float wind_speed = 0;            // m/s
    std::string reflection = "F";    // "F" specular or "L" Lambertian
    std::string mixing_rule = "MG";  // MG, EV, LL, DB, EM, BR
    float rain_n0 = 0;               // m^-4; 0 = Marshall-Palmer
    float graupel_density = 0.4f;    // g/cm3
    std::string snow_psd = "F";      // snow size distribution name
    std::string ice_psd = "H";       // cloud-ice size distribution name
    std::vector<Channel> channels;   // empty: not set in the file
    std::vector<double> angles;      // empty: not set in the file
    std::vector<Level> levels;       // top of the atmosphere first
};

// Reads a column from text; `file` names it in errors and gives the default name.
Column parse_column(const std::string& text, const std::string& file);
// Reads a column file (errors: unreadable file, and everything parse_column reports).
Column read_column(const std::string& path);

}  // namespace fsapp
