/*
 * Reads an atmospheric column from text and checks it before it is used. read_column loads a file
 * and passes its text to parse_column, which picks one of two formats by the first line: a level
 * count with four-value records, or settings followed by nine-value rows. Both paths check levels
 * through Reader::check_air and end in order_levels, which leaves the top of the atmosphere first;
 * parse_column then fills in what the text left out. Reader reports problems as InputError with
 * file and line, while the channel and number parsers, shared with the command line, throw
 * std::invalid_argument, which setting converts.
 */
#include "column_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "vaporexch.h"

namespace fsapp {

namespace {

// Removing \r as well lets files with Windows line ends parse the same, since read_column opens
// them in binary mode.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes from 0x80 up could become.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::vector<std::string> split_ws(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string tok;
    while (in >> tok) out.push_back(tok);
    return out;
}

// A finite number, the whole token and nothing else.
bool to_number(const std::string& tok, double& v) {
    if (tok.empty()) return false;
    const char* b = tok.data();
    const char* e = b + tok.size();
    if (*b == '+') ++b;  // from_chars takes no leading plus
    const auto r = std::from_chars(b, e, v);
    // from_chars stops at the first character it cannot use, so "12abc" is caught by comparing the
    // end pointer. It also accepts "inf" and "nan", hence the finite test, on which the range
    // checks and the NaN marker for an unset surface_param rely.
    return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}

// Stricter than to_number: "5.0" and "+5" are not integers here, and a value too large for long
// fails as well.
bool to_integer(const std::string& tok, long& v) {
    const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    return r.ec == std::errc() && r.ptr == tok.data() + tok.size();
}

std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Gives "rain" for "examples/rain.txt" and "a.b" for "a.b.txt". Without a slash, npos + 1 wraps to
// 0 and the whole path is used; a leading dot is kept, so ".rain" stays as it is.
std::string basename_stem(const std::string& path) {
    std::string s = path.substr(path.find_last_of('/') + 1);
    const auto dot = s.find_last_of('.');
    if (dot != std::string::npos && dot > 0) s = s.substr(0, dot);
    return s.empty() ? "column" : s;
}

// The order is that of the values in a level row, because the index of a token picks its name for
// the message; parse_profile uses the first four.
const char* const level_fields[9] = {"height",         "pressure", "temperature",
                                     "relative humidity", "cloud liquid", "rain",
                                     "cloud ice",      "snow",     "graupel"};

// Keeps only a reference to the file name, so the string must outlive the reader; parse_column
// builds it from its own argument for that reason.
struct Reader {
    const std::string& file;
    [[noreturn]] void fail(int line, const std::string& what) const { throw InputError(file, line, what); }

    double number(int line, const std::string& tok, const std::string& what) const {
        double v;
        if (!to_number(tok, v)) fail(line, "'" + tok + "' is not a number (" + what + ")");
        return v;
    }

    // Both bounds are allowed, and the message quotes the token as the file has it rather than the
    // parsed value.
    double ranged(int line, const std::string& tok, const std::string& what, double lo, double hi) const {
        const double v = number(line, tok, what);
        if (v < lo || v > hi) {
            std::ostringstream m;
            m << what << " " << tok << " is outside " << lo << " .. " << hi;
            fail(line, m.str());
        }
        return v;
    }

    Level level(int line, const std::vector<std::string>& tok) const {
        // The two count checks come first so that the loop below can index nine tokens without
        // going past the end.
        if (tok.size() < 9) {
            fail(line, "missing column: a level needs 9 values (height, pressure, temperature, "
                       "relative humidity, cloud liquid, rain, cloud ice, snow, graupel), found " +
                           std::to_string(tok.size()));
        }
        if (tok.size() > 9) fail(line, "too many values: a level has 9, found " + std::to_string(tok.size()));
        double v[9];
        for (int k = 0; k < 9; ++k) v[k] = number(line, tok[k], level_fields[k]);
        check_air(line, v[1], v[2], v[3]);
        // Indices 4 to 8 are the five water contents. The upper limit of 100 g/m3 catches values
        // in the wrong unit or column.
        for (int k = 4; k < 9; ++k) {
            if (v[k] < 0) fail(line, std::string("negative content: ") + level_fields[k] + " " + tok[k]);
            if (v[k] > 100) fail(line, std::string(level_fields[k]) + " " + tok[k] + " g/m3 is not a plausible content");
        }
        // The checks above run on the doubles; only now are the values narrowed to float.
        return Level{float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]),
                     float(v[5]), float(v[6]), float(v[7]), float(v[8])};
    }

    void check_air(int line, double p, double t, double rh) const {
        // The ranges are written as negated conditions so that a NaN, which fails every
        // comparison, would be refused too.
        if (!(p > 0 && p <= 1200)) fail(line, "pressure " + num(p) + " hPa is outside (0, 1200]");
        if (!(t >= 100 && t <= 400)) fail(line, "temperature " + num(t) + " K is outside 100 .. 400");
        if (!(rh >= 0 && rh <= 100)) fail(line, "relative humidity " + num(rh) + " % is outside 0 .. 100");
        // Tries the humidity conversion with the same float values the level will hold, so an
        // impossible combination is reported here with its line number.
        const float sd = sdfromrh(float(p), float(t), float(rh));
        if (!(std::isfinite(sd) && sd >= 0)) {
            fail(line, "humidity cannot be converted: the saturation vapour pressure at this "
                       "temperature exceeds the pressure");
        }
    }
};

// Keys ignore case, and a repeated key overwrites the earlier value without an error.
void setting(const Reader& rd, Column& c, int line, const std::string& key, const std::string& value) {
    const std::string k = lower(key);
    if (value.empty()) rd.fail(line, "setting '" + key + "' has no value");
    if (k == "name") {
        c.name = value;
    } else if (k == "surface") {
        const std::string v = lower(value);
        if (v == "ocean") c.surface = Surface::ocean;
        else if (v == "emissivity") c.surface = Surface::emissivity;
        else if (v == "sea_ice" || v == "seaice" || v == "sea ice") c.surface = Surface::sea_ice;
        else if (v == "snow") c.surface = Surface::snow;
        else rd.fail(line, "unknown surface '" + value + "' (ocean, emissivity, sea_ice, snow)");
    } else if (k == "surface_parameter") {
        c.surface_param = float(rd.number(line, value, "surface_parameter"));
    } else if (k == "surface_temperature") {
        // The lower limit of 100 keeps 0 free as the mark for "not set", which parse_column tests
        // later.
        c.surface_temperature = float(rd.ranged(line, value, "surface_temperature", 100, 400));
    } else if (k == "wind_speed") {
        c.wind_speed = float(rd.ranged(line, value, "wind_speed", 0, 100));
    } else if (k == "reflection") {
        const std::string v = lower(value);
        if (v == "specular") c.reflection = std::string("F");
        else if (v == "lambertian") c.reflection = std::string("L");
        else rd.fail(line, "unknown reflection '" + value + "' (specular, lambertian)");
    } else if (k == "mixing_rule") {
        // The rule is stored in upper case, so "mg" in a file becomes "MG", the form of the
        // default.
        std::string v = value;
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::toupper(ch); });
        if (v != "MG" && v != "EV" && v != "LL" && v != "DB" && v != "EM" && v != "BR")
            rd.fail(line, "unknown mixing_rule '" + value + "' (MG, EV, LL, DB, EM, BR)");
        c.mixing_rule = v;
    } else if (k == "rain_n0") {
        c.rain_n0 = float(rd.ranged(line, value, "rain_n0", 0, 1e12));
    } else if (k == "graupel_density") {
        c.graupel_density = float(rd.ranged(line, value, "graupel_density", 0.05, 0.916));
    } else if (k == "snow_psd" || k == "ice_psd") {
        // Only the shape of the name is checked here, not whether such a size distribution exists.
        // Its case is kept as written.
        if (value.size() > 16 || value.find_first_of(" \t") != std::string::npos)
            rd.fail(line, key + " must be one word of at most 16 characters");
        (k == "snow_psd" ? c.snow_psd : c.ice_psd) = value;
    } else if (k == "channels") {
        try {
            // The parser knows nothing of files, so its exception is turned into an InputError
            // that carries this line.
            c.channels = parse_channels(value);
        } catch (const std::invalid_argument& e) {
            rd.fail(line, e.what());
        }
    } else if (k == "angle" || k == "angles") {
        try {
            c.angles = parse_numbers(value);
        } catch (const std::invalid_argument& e) {
            rd.fail(line, e.what());
        }
        for (double a : c.angles)
            if (!(a >= 0 && a < 90)) rd.fail(line, "angle " + num(a) + " is outside [0, 90) degrees");
    } else {
        rd.fail(line, "unknown setting '" + key + "'");
    }
}

// Pressure decides the order: levels are stored top of the atmosphere first. Heights must
// rise as pressure falls, so that every layer has a positive thickness.
void order_levels(const Reader& rd, Column& c, const std::vector<int>& lines) {
    auto& lv = c.levels;
    if (lv.size() < 2) rd.fail(0, "a column needs at least 2 levels, found " + std::to_string(lv.size()));
    // The first two levels set the direction and every later pair must agree. Pressures 1008, 900,
    // 850 give false, so the levels run from the ground up and are reversed at the end.
    const bool top_down = lv[1].p > lv[0].p;
    for (std::size_t i = 1; i < lv.size(); ++i) {
        // Equality needs its own test: with levels from the ground up, two equal pressures would
        // pass the first comparison. The values are floats by now, so numbers that differ only
        // beyond float precision count as equal.
        if ((lv[i].p > lv[i - 1].p) != top_down || lv[i].p == lv[i - 1].p)
            rd.fail(lines[i], "pressure not monotonic: levels must run from the ground up or from the top down");
        // Height must fall where pressure rises. For levels from the ground up, 0 m then 500 m
        // gives false, the same as top_down, and passes.
        if ((lv[i].z < lv[i - 1].z) != top_down || lv[i].z == lv[i - 1].z)
            rd.fail(lines[i], "height must rise as pressure falls");
    }
    // Reversed only after the loop, because lines follows the order of the file and would no
    // longer match the levels.
    if (!top_down) std::reverse(lv.begin(), lv.end());
}

Column parse_profile(const Reader& rd, const std::string& text) {
    // Profile tools' format: first line holds the level count; records of four numbers follow,
    // from the ground up, separated by any white space.
    Column c;
    std::istringstream in(text);
    std::string first;
    std::getline(in, first);
    long n = 0;
    // Indexing the first token relies on looks_like_profile having found an integer there, so call
    // this function only after that test.
    to_integer(split_ws(first)[0], n);
    if (n < 2 || n > 100000) rd.fail(1, "level count " + std::to_string(n) + " is outside 2 .. 100000");
    std::vector<int> lines;
    std::string row;
    int line = 1;
    std::vector<std::pair<std::string, int>> tok;
    while (std::getline(in, row)) {
        ++line;
        // Each number keeps its own line, since a record may spread over several lines and an
        // error should point to the right one.
        for (auto& t : split_ws(row)) tok.emplace_back(t, line);
    }
    // With a count of 3 and 10 numbers, 12 are needed, and the message says the file ends after 2
    // of its 3 levels. Numbers beyond the count are ignored.
    if (tok.size() < std::size_t(4 * n))
        rd.fail(line, "the file ends after " + std::to_string(tok.size() / 4) + " of its " + std::to_string(n) + " levels");
    for (long j = 0; j < n; ++j) {
        double v[4];
        for (int k = 0; k < 4; ++k) v[k] = rd.number(tok[4 * j + k].second, tok[4 * j + k].first, level_fields[k]);
        const int l = tok[4 * j].second;
        rd.check_air(l, v[1], v[2], v[3]);
        // This format has no water contents, so all five are zero.
        c.levels.push_back(Level{float(v[0]), float(v[1]), float(v[2]), float(v[3]), 0, 0, 0, 0, 0});
        lines.push_back(l);
    }
    order_levels(rd, c, lines);
    return c;
}

bool looks_like_profile(const std::string& text) {
    std::istringstream in(text);
    std::string first;
    if (!std::getline(in, first)) return false;
    // A setting or a comment on the first line settles it as a column file, even if the line also
    // starts with a number.
    if (first.find('=') != std::string::npos || trim(first).rfind('#', 0) == 0) return false;
    // The profile tools' header: the level count, alone or followed by text. A level row of
    // a column file holds numbers only.
    const auto tok = split_ws(first);
    long n;
    double v;
    // "40" and "40 levels" are headers. "0 1008.0 300.2" is not, because its second token is a
    // number, so a column file may begin directly with a level row.
    return !tok.empty() && to_integer(tok[0], n) && (tok.size() == 1 || !to_number(tok[1], v));
}

}  // namespace

namespace {
std::string where(const std::string& file, int line) {
    std::string s = file;
    if (line > 0) {
        s += ':';
        s += std::to_string(line);
    }
    return s + ": ";
}
}  // namespace

InputError::InputError(const std::string& file, int line, const std::string& what)
    : std::runtime_error(where(file, line) + what) {}

// Writes the form that parse_channel reads, such as "183.31+-3", with at most six significant
// digits per number.
std::string Channel::label() const {
    std::ostringstream s;
    s << centre;
    if (offset > 0) s << "+-" << offset;
    return s.str();
}

Channel parse_channel(const std::string& text) {
    const std::string t = trim(text);
    Channel ch;
    std::string centre = t, offset;
    bool sideband = false;
    // The second separator is the plus-minus sign in UTF-8, two bytes long like the first. For
    // "183.31+-3" the split at index 6 leaves "183.31" and "3".
    for (const char* sep : {"+-", "\xC2\xB1"}) {
        const auto at = t.find(sep);
        if (at != std::string::npos) {
            centre = trim(t.substr(0, at));
            offset = trim(t.substr(at + std::string(sep).size()));
            sideband = true;
            break;
        }
    }
    if (!to_number(centre, ch.centre)) throw std::invalid_argument("channel '" + t + "' is not a frequency in GHz");
    if (!(ch.centre > 0 && ch.centre <= 1000)) throw std::invalid_argument("channel '" + t + "' is outside (0, 1000] GHz");
    // The sideband flag makes "183.31+-" an error instead of a single frequency, since an empty
    // offset is no number. An offset below the centre keeps the lower sideband above 0 GHz.
    if (sideband && (!to_number(offset, ch.offset) || !(ch.offset > 0 && ch.offset < ch.centre)))
        throw std::invalid_argument("channel '" + t + "': the sideband offset must be a positive number below the centre");
    return ch;
}

// An empty item between two commas fails in parse_channel, but a comma at the very end adds no
// item and is accepted. Empty text gives no items and is refused below.
std::vector<Channel> parse_channels(const std::string& text) {
    std::vector<Channel> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) out.push_back(parse_channel(item));
    if (out.empty()) throw std::invalid_argument("no channel given");
    return out;
}

std::vector<double> parse_numbers(const std::string& text) {
    std::vector<double> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        double v;
        if (!to_number(trim(item), v)) throw std::invalid_argument("'" + trim(item) + "' is not a number");
        out.push_back(v);
    }
    if (out.empty()) throw std::invalid_argument("no number given");
    return out;
}

std::vector<Channel> default_channels() {
    return {{10.65, 0}, {18.7, 0}, {23.8, 0}, {36.64, 0}, {89.0, 0},
            {166.0, 0}, {183.31, 3}, {183.31, 7}};
}

Column parse_column(const std::string& text, const std::string& file) {
    const Reader rd{file};
    Column c;
    if (looks_like_profile(text)) {
        c = parse_profile(rd, text);
    } else {
        std::istringstream in(text);
        std::string raw;
        std::vector<int> lines;
        int line = 0;
        while (std::getline(in, raw)) {
            ++line;
            // The comment is cut off before the line is split, so a value cannot contain a #.
            const std::string s = trim(raw.substr(0, raw.find('#')));
            if (s.empty()) continue;
            const auto eq = s.find('=');
            // Any line with an equals sign is a setting. Only the first sign splits it, so the
            // value may contain more of them.
            if (eq != std::string::npos) {
                if (!c.levels.empty()) rd.fail(line, "setting after the first level: settings come first");
                setting(rd, c, line, trim(s.substr(0, eq)), trim(s.substr(eq + 1)));
                continue;
            }
            c.levels.push_back(rd.level(line, split_ws(s)));
            lines.push_back(line);
        }
        order_levels(rd, c, lines);
    }
    if (c.name.empty()) c.name = basename_stem(file);
    c.file = file;
    // The levels are in order by now, so the last one is the one at the ground.
    if (c.surface_temperature == 0) c.surface_temperature = c.levels.back().t;
    // The surface parameter's meaning, and its default, depend on the surface.
    if (std::isnan(c.surface_param)) {
        // Indexed by the numeric value of Surface, so the order here must match the enum: ocean
        // 35, emissivity 0.9, sea ice 2, snow 1.
        const float defaults[4] = {35.0f, 0.9f, 2.0f, 1.0f};
        c.surface_param = defaults[static_cast<int>(c.surface)];
    }
    switch (c.surface) {
        case Surface::ocean:
            if (!(c.surface_param >= 0 && c.surface_param <= 45)) rd.fail(0, "ocean salinity (surface_parameter) must lie in 0 .. 45");
            break;
        case Surface::emissivity:
            if (!(c.surface_param >= 0 && c.surface_param <= 1)) rd.fail(0, "emissivity (surface_parameter) must lie in 0 .. 1");
            break;
        case Surface::sea_ice:
        case Surface::snow:
            if (!(c.surface_param == 0 || c.surface_param == 1 || c.surface_param == 2))
                rd.fail(0, "sea-ice and snow classes (surface_parameter) are 0, 1 or 2");
            break;
    }
    return c;
}

Column read_column(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot open the file");
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) throw InputError(path, 0, "cannot read the file");
    // An empty file gets this far as empty text and is refused in order_levels for having no
    // levels.
    return parse_column(all.str(), path);
}

}  // namespace fsapp
