// Column files: one atmospheric column with its surface and optional run defaults.
//
//   # comment (anywhere; also after values)
//   name = tropical_rain            settings: key = value, before the first level
//   surface = ocean                 ...
//   # height_m pressure_hPa temperature_K rh_percent clw rain ice snow graupel (g/m3)
//   0      1008.0  300.2  82.0  0 0 0 0 0
//   ...
//
// Levels may come top-down or bottom-up (decided by pressure). The settings `humidity` and
// `contents` choose the units of the fourth value and of the five contents (below). The air
// profile file of the profile tools (first line: the level count; then height, pressure,
// temperature, relative humidity per level, from the ground up) is read as a clear column
// over the ocean with default settings.
//
// Limits of what is read (each exceeded limit is an InputError):
//   - a file of at most max_file_bytes, lines of at most max_line_bytes, at most max_levels
//     levels; no NUL byte;
//   - every number finite as a 32-bit float (the library's precision);
//   - line ends LF, CR LF or a lone CR; a UTF-8 byte-order mark at the start is skipped.
// Echoed tokens are cut to 40 bytes and their control bytes and invalid UTF-8 written as \xNN.
//
// The humidity conversions are those of fourstream/humidity.hpp; the ranges and the warnings
// come from the table of limits (fourstream/limits.hpp); a column read here becomes the typed
// front end's Column with to_frontend().
//
// Thread safety: every function is safe from any thread (no shared state).
// Link: fourstream_column_io.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "fourstream/column.hpp"
#include "fourstream/limits.hpp"

namespace fourstream::io {

constexpr std::size_t max_file_bytes = 16u << 20;  // 16 MiB
constexpr std::size_t max_line_bytes = 4096;
constexpr long max_levels = 10000;

// The ranges below come from the one table of limits (fourstream/limits.hpp) that the typed
// front end and the Python package apply too, so that every entry refuses the same column.
//
// Frequencies the program accepts (GHz), both sidebands of a channel.
constexpr double min_frequency = fourstream::limits::frequency.lo;
constexpr double max_frequency = fourstream::limits::frequency.hi;

// The ocean model and where it holds: frequencies outside its stated range and winds above
// its fitted range give a warning; an ocean outside the liquid sea-water temperatures and
// winds where foam covers the whole surface are refused.
constexpr double ocean_min_frequency = fourstream::limits::ocean_frequency.lo;  // GHz, warning
constexpr double ocean_max_frequency = fourstream::limits::ocean_frequency.hi;
constexpr double ocean_fitted_wind =
    fourstream::limits::ocean_fitted_wind_speed.hi;                         // m/s, warning
constexpr double ocean_max_wind = fourstream::limits::ocean_wind_speed.hi;  // m/s, error
constexpr double ocean_min_temperature =
    fourstream::limits::ocean_surface_temperature.lo;  // K, error
constexpr double ocean_max_temperature = fourstream::limits::ocean_surface_temperature.hi;

// An input error: the file, the line (0 when it concerns the whole file) and what is wrong.
struct InputError : std::runtime_error {
    InputError(const std::string& file, int line, const std::string& what);
};

// A channel as the program names it: "89", "183.31+-7".
std::string label(const Channel& channel);

// Parses "10.65", "183.31+-3" or "183.31±3"; throws std::invalid_argument with the reason.
// Both sidebands of a channel (or its single frequency) lie in min_frequency .. max_frequency.
Channel parse_channel(const std::string& text);
// A comma-separated list of channels; an empty item (",," or a trailing comma) is an error.
std::vector<Channel> parse_channels(const std::string& text);
// A comma-separated list of numbers, each finite as a float; empty items are errors.
std::vector<double> parse_numbers(const std::string& text);

// The channels of the conical-scanning imager used when nothing else is asked.
std::vector<Channel> default_channels();
constexpr double default_angle = 52.8;  // degrees

// The surface parameter where the file gives none, by surface (fourstream::Surface's codes):
// ocean salinity 35, emissivity 0.9, sea-ice class 2, snow class 1.
inline constexpr float default_surface_parameter[4] = {35.0f, 0.9f, 2.0f, 1.0f};

// The fourth value of a level row: relative humidity over water (%), specific humidity
// (kg/kg), mixing ratio (kg/kg) or water-vapour density (g/m3).
enum class Humidity { rh, specific, mixing_ratio, density };
// The units of the five contents: g/m3, or kg per kg of moist air.
enum class ContentUnits { g_m3, kg_kg };

struct Level {
    float z, p, t;                        // m, hPa, K
    float rh;                             // %, as given; NaN when humidity is another form
    float clw, rain, ice, snow, graupel;  // g/m3 (converted when given in kg/kg)
    float vapour = NAN;                   // water-vapour density, g/m3 (what the library gets)
};

struct Column {
    std::string name;
    std::string file;
    Surface surface = Surface::ocean;
    float surface_param = NAN;  // salinity (ocean, 35), emissivity (0.9), class 0-2 (ice 2, snow 1)
    float surface_temperature = 0;  // K; the lowest level's temperature unless set
    float wind_speed = 0;           // m/s
    Reflection reflection = Reflection::specular;
    MixingRule mixing_rule = MixingRule::MG;
    float rain_n0 = 0;              // m^-4; 0 = Marshall-Palmer
    float graupel_density = 0.4f;   // g/cm3
    std::string snow_psd = "F";     // snow size distribution name
    std::string ice_psd = "H";      // cloud-ice size distribution name
    std::vector<Channel> channels;  // empty: not set in the file
    std::vector<double> angles;     // empty: not set in the file
    Humidity humidity = Humidity::rh;
    ContentUnits contents = ContentUnits::g_m3;
    std::vector<Level> levels;  // top of the atmosphere first
    std::vector<std::string>
        warnings;  // "file:line: text" of accepted values outside a model's range
};

// The warnings of a run: every column's own, then one per channel that takes ocean columns
// outside the ocean model's frequencies. `channels` are the command line's; where empty, a
// column runs at its own channels, else at default_channels().
std::vector<std::string> run_warnings(const std::vector<Column>& columns,
                                      const std::vector<Channel>& channels);

// The front end's description of the column: the same levels (top first), the level contents
// (the front end hands the library their layer means) and the options.
fourstream::Column to_frontend(const Column& column);

// Reads a column from text; `file` names it in errors and gives the default name.
Column parse_column(const std::string& text, const std::string& file);
// Reads a column file (errors: unreadable file, and everything parse_column reports).
Column read_column(const std::string& path);

}  // namespace fourstream::io
