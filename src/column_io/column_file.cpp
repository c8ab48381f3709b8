/*
 * Turns the text of a column file, or of a sounding in the profile tools' format, into a checked
 * Column, and a Column into the front end's own structure. read_column loads a bounded number of
 * bytes; parse_column picks the format, gathers settings and levels, puts the levels in order and
 * then checks the surface. One Reader carries the file name and the current units through the
 * parse, so settings must come before the levels they govern. Bad input ends in an InputError
 * naming the file and, where known, the line; usable but doubtful ocean values become warnings,
 * which run_warnings collects.
 */
#include "fourstream/column_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "fourstream/humidity.hpp"

namespace fourstream::io {

namespace {

using humidity::es;
using humidity::mixing_ratio_from_vapour;
using humidity::moist_air_density;
using humidity::sdfromrh;
using humidity::vapour_from_mixing_ratio;

// Physical ranges of what a level may hold (the shared table of limits).
namespace lim = fourstream::limits;
constexpr double min_height = lim::height.lo, max_height = lim::height.hi;  // m
constexpr double max_pressure = lim::air_pressure.hi;                       // hPa
constexpr double min_temperature = lim::air_temperature.lo,
                 max_temperature = lim::air_temperature.hi;          // K
constexpr double max_relative_humidity = lim::relative_humidity.hi;  // %
constexpr double max_mixing_ratio = lim::mixing_ratio.hi;    // kg/kg (specific humidity too)
constexpr double max_vapour = lim::vapour_density.hi;        // g/m3
constexpr double max_content = lim::content.hi;              // g/m3
constexpr double max_content_kg_kg = lim::content_kg_kg.hi;  // kg/kg
constexpr std::size_t echo_bytes = 40;                       // bytes of a token shown in a message

// Text of white space alone gives an empty string, which the callers rely on to recognise a blank
// line, a setting without a value and an empty list item. The result is a copy, so it does not
// depend on the viewed text staying alive.
std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes from 0x80 up would be where char is signed.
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

// The length of the well-formed UTF-8 sequence at s[i] (1-4), or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not well formed).
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
    // characters; they fall through to the final branch and give 0, as stray continuation bytes
    // do.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After these lead bytes the second byte has a narrower range. E0 80 80 would be an
        // overlong form, so E0 needs at least A0; ED A0 80 would be the surrogate U+D800, so ED
        // stops at 9F. F0 and F4 are limited below in the same way, against overlong forms and
        // code points above U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // This test must come before the reads of the following bytes: a sequence cut off by the end
    // of the text counts as malformed and is not read past the end.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// A control character: C0 (below 0x20), DEL, or C1 (U+0080 .. U+009F, which terminals obey).
bool control_at(std::string_view s, std::size_t i, std::size_t n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the length utf8_length gave for position i. U+0080 to U+009F are encoded as C2 80 to C2
    // 9F, and n == 2 guarantees that the second byte exists before it is read.
    if (n == 1) return c < 0x20 || c == 0x7F;
    return n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

std::string hex_byte(unsigned char c) {
    const char* const digits = "0123456789abcdef";
    // The high four bits pick the first digit and the low four the second: byte 0x1b becomes the
    // four characters \x1b.
    return std::string("\\x") + digits[c >> 4] + digits[c & 15];
}

// Text from the input, made safe to print: control characters and bytes that are not
// well-formed UTF-8 as \xNN. With `cut`, at most echo_bytes bytes of the text, then "...".
std::string echo(std::string_view s, bool cut = true) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // The limit is tested between sequences, so a multi-byte character is not split. The dots
        // appear when text remains at the limit: 40 plain letters come out whole, 41 come out as
        // 40 letters and "...".
        if (cut && i >= echo_bytes) return out + "...";
        const std::size_t n = utf8_length(s, i);
        if (n == 0 || control_at(s, i, n)) {
            // A malformed byte has n == 0 but must still be written and stepped over, hence the
            // minimum of 1; without it the loop would not advance. A C1 control has n == 2 and
            // gives two escapes.
            for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k)
                out += hex_byte(static_cast<unsigned char>(s[i + k]));
            i += std::max<std::size_t>(n, 1);
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Shortest text that reads back as the same value: plain decimals up to 12 characters
// ("400.0001", "1000000"), else with an exponent ("1e+39", "1e-46"). A float gets its own
// shortest text ("271.2", not "271.20001220703125").
template <class T>
std::string shortest(T v) {
    // Large enough for any finite double in fixed notation, where the largest take 309 digits and
    // the smallest have more than 300 zeros after the point. The first conversion therefore
    // succeeds for finite values and its length alone decides the form.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec == std::errc() && r.ptr - buf <= 12) return std::string(buf, r.ptr);
    r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string num(double v) { return shortest(v); }
std::string num(float v) { return shortest(v); }

bool fits_float(double v) {
    // Rules out values that a later conversion to float could not represent. Values too small for
    // a float still pass and become 0 there, which is why air() tests the pressure again after
    // conversion.
    return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max();
}

// The outcomes are kept apart so that Reader::number can word a message for each. For example,
// "12abc" is not_number, "inf" is not_finite, and "1e39" is out_of_range because it fits a double
// but not a float.
enum class Parsed { ok, not_number, not_finite, out_of_range };

// A number, the whole token and nothing else, finite as a float.
Parsed parse_number(std::string_view tok, double& v) {
    if (tok.empty()) return Parsed::not_number;
    const char* b = tok.data();
    const char* e = b + tok.size();
    if (*b == '+') ++b;  // from_chars takes no leading plus
    if (b == e || *b == '+') return Parsed::not_number;
    // std::from_chars does not depend on the locale, so the decimal separator is a point
    // everywhere. It stops at the first character it cannot use, and the pointer test below turns
    // such a partial match, as in "0x10" or "3,5", into not_number.
    const auto r = std::from_chars(b, e, v);
    if (r.ptr != e) return Parsed::not_number;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large, or too small for a double: strtod tells which (0 on underflow, which a
        // float holds as 0 as well).
        const std::string copy(b, e);
        // The two cases part here: "1e400" gives infinity and is refused, while "1e-400" gives 0
        // and is accepted as 0.
        v = std::strtod(copy.c_str(), nullptr);
        return v == 0 ? Parsed::ok : Parsed::out_of_range;
    }
    if (r.ec != std::errc()) return Parsed::not_number;
    if (!std::isfinite(v)) return Parsed::not_finite;
    if (!fits_float(v)) return Parsed::out_of_range;
    return Parsed::ok;
}

bool to_number(std::string_view tok, double& v) { return parse_number(tok, v) == Parsed::ok; }

// Sign and digits only: a level count as the profile tools write it.
bool all_digits(const std::string& tok) {
    // A minus sign is let through on purpose: a first line of "-5" is then still taken for a level
    // count, and parse_profile refuses it with a message about the count. A sign without digits is
    // not a count.
    std::size_t i = (!tok.empty() && (tok[0] == '+' || tok[0] == '-')) ? 1 : 0;
    if (i == tok.size()) return false;
    for (; i < tok.size(); ++i)
        if (tok[i] < '0' || tok[i] > '9') return false;
    return true;
}

// A name safe for a terminal, a JSON string and a CSV cell: well-formed UTF-8 without control
// characters. Otherwise the reason, with the offending byte and its position (1-based).
std::string unsafe_text(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_length(s, i);
        // The returned reason starts with a verb so that setting() can put the quoted name in
        // front of it. An empty result means that the text is acceptable, and an empty text counts
        // as such.
        const std::string at = " at byte " + std::to_string(i + 1) + ")";
        if (n == 0)
            return "is not valid UTF-8 (byte " + hex_byte(static_cast<unsigned char>(s[i])) + at;
        if (control_at(s, i, n))
            return "contains a control character (" + echo(s.substr(i, n), false) + at;
        i += n;
    }
    return "";
}

// The file name without folder and extension, its unsafe bytes replaced by '_'.
std::string default_name(const std::string& path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    // A path that ends in a slash leaves nothing and falls back to "column" at the end.
    std::string s = path.substr(path.find_last_of('/') + 1);
    const auto dot = s.find_last_of('.');
    // The last dot alone starts the extension, so "a.b.txt" gives "a.b". A dot in first position
    // is part of the name: ".profile" stays as it is.
    if (dot != std::string::npos && dot > 0) s = s.substr(0, dot);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_length(s, i);
        if (n == 0 || control_at(s, i, n)) {
            out += '_';
            i += std::max<std::size_t>(n, 1);
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out.empty() ? "column" : out;
}

// The index is the value's position in a level row, so the order must match the file's columns.
// level() uses entries 4 to 8 for its messages; the name of the humidity column depends on the
// setting and comes from humidity_field.
const char* const level_fields[9] = {"height",       "pressure", "temperature", "relative humidity",
                                     "cloud liquid", "rain",     "cloud ice",   "snow",
                                     "graupel"};

const char* humidity_field(Humidity h) {
    switch (h) {
        case Humidity::rh:
            return "relative humidity";
        case Humidity::specific:
            return "specific humidity";
        case Humidity::mixing_ratio:
            return "mixing ratio";
        case Humidity::density:
            return "water-vapour density";
    }
    return "";
}

// Lines of the text: ends are LF, CR LF or a lone CR; a UTF-8 byte-order mark at the start
// is skipped. Each line has at most max_line_bytes bytes.
struct Lines {
    // A view, not a copy: the text must outlive this object and the lines it hands out. next()
    // applies no length limit itself; the parsers call Reader::check_line on the lines they use.
    std::string_view text;
    std::size_t at = 0;
    int number = 0;
    explicit Lines(std::string_view t) : text(t) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    }
    // False at the end of the text.
    bool next(std::string_view& line) {
        // A text that ends with a line end gives no extra empty line after it, while a last line
        // without a line end is still returned.
        if (at >= text.size()) return false;
        const auto end = text.find_first_of("\r\n", at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        line = text.substr(at, stop - at);
        ++number;
        // `at` moves past the line end only if there is one. In "a\r\nb" the first line stops at 1
        // and the next starts at 3, so CR LF counts as one line end and the numbers agree with an
        // editor's.
        at = stop;
        if (at < text.size())
            at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
        return true;
    }
};

struct Reader {
    // Held by reference, so the file name must outlive the Reader. The two units below start at
    // the defaults and are changed by setting(); air() and level() read them for the rows that
    // follow.
    const std::string& file;
    Humidity humidity = Humidity::rh;
    ContentUnits contents = ContentUnits::g_m3;

    [[noreturn]] void fail(int line, const std::string& what) const {
        throw InputError(file, line, what);
    }

    void check_line(int line, std::string_view text) const {
        if (text.size() > max_line_bytes)
            fail(line, "line of " + std::to_string(text.size()) +
                           " bytes: a line may hold at most " + std::to_string(max_line_bytes));
    }

    // `what` names the quantity in the message. A returned value is finite and within the range of
    // a float, so the callers need to check only its physical limits.
    double number(int line, const std::string& tok, const std::string& what) const {
        double v = 0;
        switch (parse_number(tok, v)) {
            case Parsed::ok:
                return v;
            case Parsed::not_number:
                fail(line, "'" + echo(tok) + "' is not a number (" + what + ")");
            case Parsed::not_finite:
                fail(line, "'" + echo(tok) + "' is not a finite number (" + what + ")");
            case Parsed::out_of_range:
                fail(line, what + " '" + echo(tok) + "' does not fit a 32-bit float (at most " +
                               num(std::numeric_limits<float>::max()) + " in magnitude)");
        }
        return v;
    }

    double ranged(int line, const std::string& tok, const std::string& what, double lo, double hi,
                  const std::string& unit = "") const {
        const double v = number(line, tok, what);
        if (v < lo || v > hi)
            fail(line, what + " " + num(v) + unit + " is outside " + num(lo) + " .. " + num(hi));
        return v;
    }

    // Pressure, temperature and the humidity value of a level: the level with its vapour
    // density, and the mixing ratio (kg/kg) that gives the moist-air density.
    double air(int line, const std::string tok[4], Level& l) const {
        const double z = number(line, tok[0], "height");
        if (z < min_height || z > max_height)
            fail(line, "height " + num(z) + " m is outside " + num(min_height) + " .. " +
                           num(max_height));
        const double p = number(line, tok[1], "pressure");
        // The float is tested as well because it is what gets stored: 1e-50 hPa is positive as a
        // double but becomes 0 as a float, and the humidity conversions would then work with zero
        // pressure. The conditions are written so that a NaN would fail them.
        if (!(p > 0 && p <= max_pressure && float(p) > 0))
            fail(line, "pressure " + num(p) + " hPa is outside " + lim::air_pressure.range() +
                           (p > 0 && p <= max_pressure ? " as a 32-bit float" : ""));
        const double t = number(line, tok[2], "temperature");
        if (!(t >= min_temperature && t <= max_temperature))
            fail(line, "temperature " + num(t) + " K is outside " + lim::air_temperature.range());
        l.z = float(z);
        l.p = float(p);
        l.t = float(t);
        // NaN marks a level whose humidity was not given as relative humidity; the rh case below
        // replaces it. The vapour density, in contrast, is set for every form.
        l.rh = NAN;
        const char* field = humidity_field(humidity);
        const double h = number(line, tok[3], field);
        double r = 0;
        switch (humidity) {
            case Humidity::rh: {
                if (!(h >= 0 && h <= max_relative_humidity))
                    fail(line, "relative humidity " + num(h) + " % is outside " +
                                   lim::relative_humidity.range());
                l.rh = float(h);
                // The conversions take the stored floats, not the doubles read from the text, so
                // the density belongs to exactly the pressure, temperature and humidity that the
                // level holds.
                l.vapour = sdfromrh(l.p, l.t, l.rh);
                if (!(std::isfinite(l.vapour) && l.vapour >= 0)) {
                    fail(line, "relative humidity " + num(h) +
                                   " % cannot be converted: the saturation vapour pressure " +
                                   num(es(l.t)) + " hPa at " + num(t) +
                                   " K is not below the pressure " + num(p) +
                                   " hPa (give the humidity as 'humidity = specific', "
                                   "'mixing_ratio' or 'density')");
                }
                // Near boiling the saturation mixing ratio grows without bound: the density the
                // library gets stays in its range, as every other form's does.
                if (!(l.vapour <= max_vapour)) {
                    fail(line, "relative humidity " + num(h) + " % at " + num(p) + " hPa and " +
                                   num(t) + " K is a water-vapour density of " + num(l.vapour) +
                                   " g/m3, more than " + num(max_vapour));
                }
                // Worked back from the density just stored, so that r is the mixing ratio of the
                // level's actual vapour. level() needs it for the moist-air density when contents
                // are in kg/kg.
                r = mixing_ratio_from_vapour(l.p, l.t, l.vapour);
                break;
            }
            case Humidity::specific:
            case Humidity::mixing_ratio:
                if (!(h >= 0 && h <= max_mixing_ratio))
                    fail(line, std::string(field) + " " + num(h) + " kg/kg is outside 0 .. " +
                                   num(max_mixing_ratio));
                // Specific humidity is vapour per mass of moist air and the mixing ratio is vapour
                // per mass of dry air: 0.02 kg/kg specific gives 0.02 / 0.98 = 0.0204 kg/kg. The
                // range test comes first because the formula has no finite value at h = 1.
                r = humidity == Humidity::specific ? h / (1.0 - h) : h;
                l.vapour = vapour_from_mixing_ratio(l.p, l.t, r);
                break;
            case Humidity::density:
                if (!(h >= 0 && h <= max_vapour))
                    fail(line, std::string(field) + " " + num(h) + " g/m3 is outside 0 .. " +
                                   num(max_vapour));
                l.vapour = float(h);
                r = mixing_ratio_from_vapour(l.p, l.t, l.vapour);
                // A density within its own limit can still be too much vapour for thin air, since
                // the same g/m3 is a larger mixing ratio at lower pressure. This second test holds
                // the density form to the limit the other forms are given directly.
                if (!(r <= max_mixing_ratio)) {
                    fail(line, std::string(field) + " " + num(h) + " g/m3 at " + num(p) +
                                   " hPa and " + num(t) + " K is a mixing ratio of " +
                                   num(float(r)) + " kg/kg, more than " + num(max_mixing_ratio));
                }
                break;
        }
        return r;
    }

    Level level(int line, const std::vector<std::string>& tok) const {
        if (tok.size() < 9) {
            fail(line,
                 std::string(
                     "missing column: a level needs 9 values (height, pressure, temperature, ") +
                     humidity_field(humidity) +
                     ", cloud liquid, rain, cloud ice, snow, graupel), found " +
                     std::to_string(tok.size()));
        }
        if (tok.size() > 9)
            fail(line, "too many values: a level has 9, found " + std::to_string(tok.size()));
        Level l;
        const double r = air(line, tok.data(), l);
        // The density is needed only to convert kg/kg contents; with g/m3 the 0 is a filler that
        // the loop below does not use. The call must follow air(), which fills in the pressure,
        // the temperature and r.
        const double rho = contents == ContentUnits::kg_kg ? moist_air_density(l.p, l.t, r) : 0;
        // Targets in the order of columns 4 to 8, so entry k - 4 belongs to level_fields[k].
        // Changing one order without the other would store a content under the wrong species.
        float* const out[5] = {&l.clw, &l.rain, &l.ice, &l.snow, &l.graupel};
        for (int k = 4; k < 9; ++k) {
            const double v = number(line, tok[k], level_fields[k]);
            if (v < 0)
                fail(line,
                     std::string("negative content: ") + level_fields[k] + " " + echo(tok[k]));
            // g is the content in g/m3 whatever the file's units are, so the plausibility limit
            // below applies to both forms and the level stores a single unit.
            double g = v;
            if (contents == ContentUnits::kg_kg) {
                if (v > max_content_kg_kg)
                    fail(line, std::string(level_fields[k]) + " " + num(v) +
                                   " kg/kg is outside 0 .. " + num(max_content_kg_kg));
                // kg/kg times kg/m3 gives kg/m3, and 1000 turns it into g/m3: 0.001 kg/kg in air
                // of 1.2 kg/m3 is 1.2 g/m3. A value can pass the kg/kg limit above and still fail
                // the g/m3 limit below.
                g = v * rho * 1000.0;
            }
            if (g > max_content) {
                fail(line, std::string(level_fields[k]) + " " +
                               (contents == ContentUnits::kg_kg
                                    ? num(v) + " kg/kg (" + num(float(g)) + " g/m3)"
                                    : echo(tok[k]) + " g/m3") +
                               " is not a plausible content (at most " + num(max_content) +
                               " g/m3)");
            }
            *out[k - 4] = float(g);
        }
        return l;
    }
};

// Where the settings that the final checks name were given (0: not given).
struct SettingLines {
    // The same 0 works as fail()'s "no line", so a check can pass these on without asking whether
    // the setting was given. parse_column also reads surface_temperature == 0 as a request for the
    // default.
    int surface = 0, surface_parameter = 0, surface_temperature = 0, wind_speed = 0;
};

void setting(Reader& rd, Column& c, SettingLines& at, int line, const std::string& key,
             const std::string& value) {
    // Keys are matched without regard to case, and so are the values that choose from a list. A
    // setting given twice is not refused: the later value replaces the earlier one and its line is
    // the one remembered.
    const std::string k = lower(key);
    if (value.empty()) rd.fail(line, "setting '" + echo(key) + "' has no value");
    if (k == "name") {
        const std::string why = unsafe_text(value);
        if (!why.empty()) rd.fail(line, "name '" + echo(value) + "' " + why);
        c.name = value;
    } else if (k == "surface") {
        const std::string v = lower(value);
        if (v == "ocean")
            c.surface = Surface::ocean;
        else if (v == "emissivity")
            c.surface = Surface::emissivity;
        else if (v == "sea_ice" || v == "seaice" || v == "sea ice")
            c.surface = Surface::sea_ice;
        else if (v == "snow")
            c.surface = Surface::snow;
        else
            rd.fail(line,
                    "unknown surface '" + echo(value) + "' (ocean, emissivity, sea_ice, snow)");
        at.surface = line;
    } else if (k == "surface_parameter") {
        // Checked here only as a number: its allowed range depends on the surface, which may be
        // set on a later line, so check_surface judges it once all settings are known.
        c.surface_param = float(rd.number(line, value, "surface_parameter"));
        at.surface_parameter = line;
    } else if (k == "surface_temperature") {
        c.surface_temperature =
            float(rd.ranged(line, value, "surface_temperature", lim::surface_temperature.lo,
                            lim::surface_temperature.hi, " K"));
        at.surface_temperature = line;
    } else if (k == "wind_speed") {
        c.wind_speed = float(
            rd.ranged(line, value, "wind_speed", lim::wind_speed.lo, lim::wind_speed.hi, " m/s"));
        at.wind_speed = line;
    } else if (k == "reflection") {
        const std::string v = lower(value);
        if (v == "specular")
            c.reflection = Reflection::specular;
        else if (v == "lambertian")
            c.reflection = Reflection::lambertian;
        else
            rd.fail(line, "unknown reflection '" + echo(value) + "' (specular, lambertian)");
    } else if (k == "mixing_rule") {
        std::string v = value;
        std::transform(v.begin(), v.end(), v.begin(),
                       [](unsigned char ch) { return std::toupper(ch); });
        const std::optional<MixingRule> rule = parse_mixing_rule(v);
        if (!rule)
            rd.fail(line, "unknown mixing_rule '" + echo(value) + "' (MG, EV, LL, DB, EM, BR)");
        c.mixing_rule = *rule;
    } else if (k == "rain_n0") {
        c.rain_n0 =
            float(rd.ranged(line, value, "rain_n0", lim::rain_n0.lo, lim::rain_n0.hi, " m^-4"));
    } else if (k == "graupel_density") {
        c.graupel_density = float(rd.ranged(line, value, "graupel_density", lim::graupel_density.lo,
                                            lim::graupel_density.hi, " g/cm3"));
    } else if (k == "snow_psd" || k == "ice_psd") {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative,
        // and so not above a space, or not below 0x7F.
        const bool printable =
            std::all_of(value.begin(), value.end(), [](char ch) { return ch > ' ' && ch < 0x7F; });
        if (value.size() > 16 || !printable)
            rd.fail(line, k + " '" + echo(value) +
                              "' must be one word of at most 16 printable ASCII characters");
        (k == "snow_psd" ? c.snow_psd : c.ice_psd) = value;
    } else if (k == "humidity") {
        const std::string v = lower(value);
        if (v == "rh")
            c.humidity = Humidity::rh;
        else if (v == "specific")
            c.humidity = Humidity::specific;
        else if (v == "mixing_ratio")
            c.humidity = Humidity::mixing_ratio;
        else if (v == "density")
            c.humidity = Humidity::density;
        else
            rd.fail(line,
                    "unknown humidity '" + echo(value) + "' (rh, specific, mixing_ratio, density)");
        // Stored twice: the Column keeps the form the file used, and the Reader needs it to
        // interpret the level rows that follow. The contents setting below does the same.
        rd.humidity = c.humidity;
    } else if (k == "contents") {
        const std::string v = lower(value);
        if (v == "g_m3")
            c.contents = ContentUnits::g_m3;
        else if (v == "kg_kg")
            c.contents = ContentUnits::kg_kg;
        else
            rd.fail(line, "unknown contents '" + echo(value) + "' (g_m3, kg_kg)");
        rd.contents = c.contents;
    } else if (k == "channels") {
        // The list parsers know neither the file nor the line and throw std::invalid_argument. It
        // is turned into an InputError here, which adds both.
        try {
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
            if (!lim::angle.contains(a))
                rd.fail(line, "angle " + num(a) + " is outside [0, 90) degrees");
    } else {
        rd.fail(line, "unknown setting '" + echo(key) + "'");
    }
}

// Pressure decides the order: levels are stored top of the atmosphere first. Heights must
// rise as pressure falls, so that every layer has a positive thickness. `lines` follow the
// levels' order and are reordered with them.
void order_levels(const Reader& rd, Column& c, std::vector<int>& lines) {
    auto& lv = c.levels;
    if (lv.size() < 2)
        rd.fail(0, "a column needs at least 2 levels, found " + std::to_string(lv.size()));
    // The first two levels fix the direction and every later pair must agree with it. Equal
    // pressures in the first pair give false here and are caught by the equality test in the loop.
    const bool top_down = lv[1].p > lv[0].p;
    for (std::size_t i = 1; i < lv.size(); ++i) {
        // The stored floats are compared, so two pressures that differ in the file but round to
        // the same float count as equal and are refused. The height test below works alike.
        if ((lv[i].p > lv[i - 1].p) != top_down || lv[i].p == lv[i - 1].p)
            rd.fail(
                lines[i],
                "pressure not monotonic: levels must run from the ground up or from the top down");
        if ((lv[i].z < lv[i - 1].z) != top_down || lv[i].z == lv[i - 1].z)
            rd.fail(lines[i], "height must rise as pressure falls");
    }
    // Pressures 1000, 850, 700 become 700, 850, 1000. From here on levels.back() is the lowest
    // level and lines.back() its line in the file, which parse_column relies on for the surface
    // defaults.
    if (!top_down) {
        std::reverse(lv.begin(), lv.end());
        std::reverse(lines.begin(), lines.end());
    }
}

[[noreturn]] void too_many_levels(const Reader& rd, int line) {
    rd.fail(line, "more than " + std::to_string(max_levels) +
                      " levels: a column may hold at most " + std::to_string(max_levels));
}

// The profile tools' format: the first line holds the level count; records of four numbers
// follow, from the ground up, separated by any white space. Text after the last record is
// not read.
Column parse_profile(const Reader& rd, std::string_view text, std::vector<int>& lines) {
    Column c;
    Lines in(text);
    std::string_view first;
    in.next(first);
    rd.check_line(1, first);
    // The [0] needs a first line with at least one token. looks_like_profile has made sure of
    // that, so this function must not be called without that check.
    const std::string count = split_ws(std::string(first))[0];
    long n = 0;
    const auto r =
        std::from_chars(count.data() + (count[0] == '+'), count.data() + count.size(), n);
    // On overflow from_chars leaves n at 0, so without the first test a huge count would be
    // reported as below 2. The upper limit also keeps 4 * n small in the arithmetic below.
    if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && n > max_levels))
        rd.fail(1, "level count " + echo(count) + " is too large: a column may hold at most " +
                       std::to_string(max_levels) + " levels");
    if (n < 2)
        rd.fail(1, "level count " + echo(count) + " is outside 2 .. " + std::to_string(max_levels));
    std::vector<std::pair<std::string, int>> tok;
    std::string_view row;
    // Tokens are gathered across line ends, so a record may be split over lines or share one with
    // others. Reading stops at the line that completes the count, and surplus tokens on that line
    // are ignored.
    while (tok.size() < std::size_t(4 * n) && in.next(row)) {
        rd.check_line(in.number, row);
        for (auto& t : split_ws(std::string(row))) tok.emplace_back(t, in.number);
    }
    // The integer division counts complete records: with n = 3 and 10 tokens the message says that
    // the file ends after 2 of its 3 levels.
    if (tok.size() < std::size_t(4 * n))
        rd.fail(in.number, "the file ends after " + std::to_string(tok.size() / 4) + " of its " +
                               std::to_string(n) + " levels");
    for (long j = 0; j < n; ++j) {
        const std::string v[4] = {tok[4 * j].first, tok[4 * j + 1].first, tok[4 * j + 2].first,
                                  tok[4 * j + 3].first};
        // A record that spans several lines is reported under the line of its first number.
        const int l = tok[4 * j].second;
        Level lv;
        rd.air(l, v, lv);
        // The format has no columns for cloud or precipitation, so these levels are free of both.
        // The humidity is read as relative humidity, since no setting has changed the Reader's
        // default.
        lv.clw = lv.rain = lv.ice = lv.snow = lv.graupel = 0;
        c.levels.push_back(lv);
        lines.push_back(l);
    }
    order_levels(rd, c, lines);
    return c;
}

bool looks_like_profile(std::string_view text) {
    Lines in(text);
    std::string_view line;
    if (!in.next(line)) return false;
    // Only a bounded piece of the first line is examined, so a huge line costs little here. An
    // overlong line is refused by check_line in whichever parser takes over.
    const std::string first(line.substr(0, max_line_bytes + 1));
    if (first.find('=') != std::string::npos || trim(first).rfind('#', 0) == 0) return false;
    // The profile tools' header: the level count, alone or followed by text. A level row of
    // a column file holds numbers only.
    const auto tok = split_ws(first);
    double v;
    // "42" and "42 station text" are headers, while "42 1000 280" is not, because its second token
    // is a number. A blank first line has no token, so such a text is read as a column file.
    return !tok.empty() && all_digits(tok[0]) && (tok.size() == 1 || !to_number(tok[1], v));
}

std::string where(const std::string& file, int line) {
    std::string s = echo(file, false);
    if (line > 0) {
        s += ':';
        s += std::to_string(line);
    }
    return s + ": ";
}

// The checks that concern the whole column: the surface parameter, and the ocean model's
// range of surface temperature and wind.
void check_surface(const Reader& rd, Column& c, const SettingLines& at, int lowest_line,
                   bool profile) {
    // The surface parameter's meaning, and its default, depend on the surface.
    if (std::isnan(c.surface_param))
        c.surface_param = default_surface_parameter[static_cast<int>(c.surface)];
    const int param_line = at.surface_parameter;  // the defaults always hold
    const std::string given = " (surface_parameter " + num(c.surface_param) + ")";
    switch (c.surface) {
        case Surface::ocean:
            if (!lim::salinity.contains(c.surface_param))
                rd.fail(param_line, "ocean salinity (surface_parameter) must lie in " +
                                        lim::salinity.range() + ", not " + num(c.surface_param));
            break;
        case Surface::emissivity:
            if (!lim::emissivity.contains(c.surface_param))
                rd.fail(param_line, "emissivity (surface_parameter) must lie in " +
                                        lim::emissivity.range() + ", not " + num(c.surface_param));
            break;
        case Surface::sea_ice:
        case Surface::snow:
            if (!(c.surface_param == 0 || c.surface_param == 1 || c.surface_param == 2))
                rd.fail(param_line,
                        "sea-ice and snow classes (surface_parameter) are 0, 1 or 2, not " +
                            num(c.surface_param));
            break;
    }
    // The remaining checks belong to the ocean model, so the other surfaces skip them and accept
    // temperatures and winds beyond its range.
    if (c.surface != Surface::ocean) return;
    const float ts = c.surface_temperature;
    // The limits are rounded to float like the value itself. Otherwise a temperature given exactly
    // at a limit could fall just outside it by rounding.
    if (!(ts >= float(ocean_min_temperature) && ts <= float(ocean_max_temperature))) {
        const bool set = at.surface_temperature > 0;
        // When the temperature was not set, the value under test is the lowest level's, so the
        // message points to that level's line and says where the number came from.
        rd.fail(
            set ? at.surface_temperature : lowest_line,
            "ocean surface temperature " + num(ts) + " K" +
                (set ? "" : " (the lowest level's temperature)") + " is outside " +
                num(ocean_min_temperature) + " .. " + num(ocean_max_temperature) + ": " +
                lim::ocean_surface_temperature.message +
                (set ? ""
                 : profile
                     ? "; an air profile file is read over the ocean: write the sounding as a "
                       "column "
                       "file with its surface (sea_ice, snow or emissivity) or surface_temperature"
                     : "; set surface_temperature, or another surface"));
    }
    const float u = c.wind_speed;
    if (u > ocean_max_wind) {
        rd.fail(at.wind_speed, "wind_speed " + num(u) + " m/s is outside 0 .. " +
                                   num(ocean_max_wind) +
                                   " over the ocean: " + lim::ocean_wind_speed.message);
    }
    if (u > ocean_fitted_wind) {
        // Wind beyond the fitted range but within the hard limit above does not stop the run. The
        // text is kept with the column until run_warnings collects it.
        c.warnings.push_back(where(c.file, at.wind_speed) + "wind_speed " + num(u) +
                             " m/s is beyond the 0 .. " + num(ocean_fitted_wind) + " m/s " +
                             lim::ocean_fitted_wind_speed.message);
    }
}

}  // namespace

InputError::InputError(const std::string& file, int line, const std::string& what)
    : std::runtime_error(where(file, line) + what) {}

std::string label(const Channel& channel) {
    std::ostringstream s;
    // The stream's default of six significant digits applies: centre 183.31 with offset 7 gives
    // "183.31+-7". A channel without sidebands has offset 0 and shows its centre alone.
    s << channel.centre;
    if (channel.offset > 0) s << "+-" << channel.offset;
    return s.str();
}

Channel parse_channel(const std::string& text) {
    const std::string t = trim(text);
    const std::string shown = "channel '" + echo(t) + "'";
    Channel ch;
    std::string centre = t, offset;
    bool sideband = false;
    // The second separator is the plus-minus sign in UTF-8, two bytes long, hence the use of the
    // separator's own size when the offset is cut out. The first one found ends the search.
    for (const char* sep : {"+-", "\xC2\xB1"}) {
        const auto at = t.find(sep);
        if (at != std::string::npos) {
            centre = trim(t.substr(0, at));
            offset = trim(t.substr(at + std::string(sep).size()));
            sideband = true;
            break;
        }
    }
    // `centre` is the whole text when no separator was found, so this one test serves both forms.
    // An empty centre, as in "+-7", fails it too.
    if (!to_number(centre, ch.centre))
        throw std::invalid_argument(shown + " is not a frequency in GHz");
    const std::string range = num(min_frequency) + " .. " + num(max_frequency) + " GHz";
    if (!sideband) {
        if (!(ch.centre >= min_frequency && ch.centre <= max_frequency))
            throw std::invalid_argument(shown + " is outside " + range);
        return ch;
    }
    if (!to_number(offset, ch.offset) || !(ch.offset > 0))
        throw std::invalid_argument(shown +
                                    ": the sideband offset must be a positive number of GHz");
    // For "183.31+-7" the sidebands are 176.31 and 190.31 GHz, and both must lie in range. The
    // centre needs no test of its own because it lies between them.
    const double lo = ch.centre - ch.offset, hi = ch.centre + ch.offset;
    if (!(lo >= min_frequency))
        throw std::invalid_argument(shown + ": the lower sideband " + num(lo) + " GHz is outside " +
                                    range);
    if (!(hi <= max_frequency))
        throw std::invalid_argument(shown + ": the upper sideband " + num(hi) + " GHz is outside " +
                                    range);
    return ch;
}

namespace {
// The items of a comma-separated list; an empty item is an error naming the list.
std::vector<std::string> list_items(const std::string& text, const char* what) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const auto comma = text.find(',', at);
        out.push_back(
            trim(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        if (out.back().empty()) {
            // Empty text as a whole means that nothing was given and gets its own message. Any
            // other empty item points to a misplaced comma, as in "89,,166".
            if (out.size() == 1 && comma == std::string::npos)
                throw std::invalid_argument(std::string("no ") + what + " given");
            throw std::invalid_argument(std::string(what) + " list '" + echo(trim(text)) +
                                        "' has an empty item (a stray comma?)");
        }
        if (comma == std::string::npos) return out;
        // After a trailing comma this equals the text's length, where substr is still valid and
        // gives an empty string, so "89," is reported as having an empty item.
        at = comma + 1;
    }
}
}  // namespace

std::vector<Channel> parse_channels(const std::string& text) {
    std::vector<Channel> out;
    for (const std::string& item : list_items(text, "channel")) out.push_back(parse_channel(item));
    return out;
}

std::vector<double> parse_numbers(const std::string& text) {
    std::vector<double> out;
    for (const std::string& item : list_items(text, "number")) {
        double v;
        if (!to_number(item, v))
            throw std::invalid_argument("'" + echo(item) + "' is not a number");
        out.push_back(v);
    }
    return out;
}

// Each entry is a centre and a sideband offset in GHz; offset 0 means a single frequency.
// run_warnings falls back on this list when neither the run nor the column names channels.
std::vector<Channel> default_channels() {
    return {{10.65, 0}, {18.7, 0},  {23.8, 0},   {36.64, 0},
            {89.0, 0},  {166.0, 0}, {183.31, 3}, {183.31, 7}};
}

Column parse_column(const std::string& text, const std::string& file) {
    Reader rd{file};
    Column c;
    c.file = file;
    const auto nul = text.find('\0');
    if (nul != std::string::npos) {
        // The text up to and including the NUL is read through once just to count lines. Including
        // the NUL matters when it is the first byte of a line, which would otherwise not be
        // counted.
        Lines in(std::string_view(text).substr(0, nul + 1));
        std::string_view ignored;
        while (in.next(ignored)) {
        }
        rd.fail(in.number, "NUL byte: this is not a text file");
    }
    SettingLines at;
    std::vector<int> lines;
    const bool profile = looks_like_profile(text);
    if (profile) {
        c = parse_profile(rd, text, lines);
        // The assignment above replaced the whole Column, the file name with it, so it has to be
        // set again.
        c.file = file;
    } else {
        Lines in(text);
        std::string_view raw;
        while (in.next(raw)) {
            const int line = in.number;
            rd.check_line(line, raw);
            // Everything from the first '#' is dropped before the line is interpreted, so a
            // setting's value cannot contain that character.
            const std::string s = trim(raw.substr(0, raw.find('#')));
            if (s.empty()) continue;
            const auto eq = s.find('=');
            if (eq != std::string::npos) {
                // The humidity form and content units are applied as each row is converted, so a
                // setting that came later would leave the earlier rows converted under other
                // units.
                if (!c.levels.empty())
                    rd.fail(line, "setting after the first level: settings come first");
                setting(rd, c, at, line, trim(s.substr(0, eq)), trim(s.substr(eq + 1)));
                continue;
            }
            // Tested before the row is parsed and added, so the list cannot grow beyond max_levels
            // however long the file is.
            if (c.levels.size() >= std::size_t(max_levels)) too_many_levels(rd, line);
            c.levels.push_back(rd.level(line, split_ws(s)));
            lines.push_back(line);
        }
        order_levels(rd, c, lines);
    }
    if (c.name.empty()) c.name = default_name(file);
    // order_levels has guaranteed at least two levels with the lowest one last, so back() is valid
    // and is the air next to the surface. This must precede check_surface, which tests the
    // resulting temperature.
    if (at.surface_temperature == 0) c.surface_temperature = c.levels.back().t;
    check_surface(rd, c, at, lines.back(), profile);
    return c;
}

Column read_column(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(path, 0, "cannot open the file");
    // Closes the descriptor on every way out, including the exceptions thrown below. It is created
    // after the test of fd, so a failed open leaves nothing to close.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    // Opening a directory for reading can succeed, and the failure would then show up only at the
    // read, with a less helpful message. If fstat itself fails, reading is simply tried.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        throw InputError(path, 0, "is a directory, not a column file");
    // Read at most one byte more than a column file may hold, so that an endless source
    // (a device, a pipe) ends with a message.
    std::string text;
    char buf[65536];
    while (text.size() <= max_file_bytes) {
        // The loop condition keeps the requested size at 1 or more, so a result of 0 does mean the
        // end of the input. The extra byte is what tells a file of exactly the limit from a longer
        // one.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_file_bytes + 1 - text.size()));
        if (n < 0) {
            // A signal can interrupt the read before any data arrives; nothing is lost, so the
            // same read is repeated.
            if (errno == EINTR) continue;
            throw InputError(path, 0, std::string("cannot read the file: ") + std::strerror(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (text.size() > max_file_bytes) {
        throw InputError(path, 0,
                         "the file holds more than " + std::to_string(max_file_bytes >> 20) +
                             " MiB, the most a column file may hold");
    }
    return parse_column(text, path);
}

std::vector<std::string> run_warnings(const std::vector<Column>& columns,
                                      const std::vector<Channel>& channels) {
    std::vector<std::string> out;
    for (const Column& c : columns) out.insert(out.end(), c.warnings.begin(), c.warnings.end());
    // Per channel: the ocean columns that run it outside the ocean model's frequencies.
    struct Count {
        std::string label;
        std::size_t columns = 0;
        std::string first;
    };
    // Kept in the order in which the channels are first met, so the warnings come out in a stable
    // order. `first` holds the file of the first column concerned, as an example for the message.
    std::vector<Count> counts;
    const std::vector<Channel> imager = default_channels();
    for (const Column& c : columns) {
        if (c.surface != Surface::ocean) continue;
        // Channels given for the run take precedence over the column's own, and the default list
        // is the last resort. The warnings thus concern the channels this order selects, not
        // merely those written in the file.
        const auto& run = !channels.empty() ? channels : !c.channels.empty() ? c.channels : imager;
        for (const Channel& ch : run) {
            // Both sidebands must lie within the ocean model's range: a centre inside it still
            // causes a warning if centre + offset is beyond the upper end. With offset 0 the two
            // values are equal.
            const double lo = ch.centre - ch.offset, hi = ch.centre + ch.offset;
            if (lo >= ocean_min_frequency && hi <= ocean_max_frequency) continue;
            const std::string name = label(ch);
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [&](const Count& k) { return k.label == name; });
            if (it == counts.end()) it = counts.insert(counts.end(), Count{name, 0, c.file});
            ++it->columns;
        }
    }
    for (const Count& k : counts) {
        out.push_back("channel " + k.label + " GHz is outside the " + num(ocean_min_frequency) +
                      " .. " + num(ocean_max_frequency) + " GHz " + lim::ocean_frequency.message +
                      " for " + std::to_string(k.columns) + " ocean column" +
                      (k.columns == 1 ? "" : "s") + " (first: " + echo(k.first, false) + ")");
    }
    return out;
}

fourstream::Column to_frontend(const Column& c) {
    fourstream::Column f;
    f.levels.reserve(c.levels.size());
    for (const Level& l : c.levels) {
        fourstream::Level x;
        x.height = l.z;
        x.pressure = l.p;
        x.temperature = l.t;
        x.vapour = l.vapour;  // g/m3, converted from the file's humidity form
        // Cloud liquid, rain, cloud ice, snow, graupel, in g/m3: the conversion from kg/kg was
        // done when the level was read, so c.contents is not needed here. The file's relative
        // humidity is not handed on either, since the vapour density replaces it.
        x.contents = {l.clw, l.rain, l.ice, l.snow, l.graupel};
        f.levels.push_back(x);
    }
    // The name, channels, angles and warnings are not copied; a caller that needs them must take
    // them from the original Column.
    f.surface = c.surface;
    f.surface_parameter = c.surface_param;
    f.surface_temperature = c.surface_temperature;
    f.wind_speed = c.wind_speed;
    f.reflection = c.reflection;
    f.mixing_rule = c.mixing_rule;
    f.rain_n0 = c.rain_n0;
    f.graupel_density = c.graupel_density;
    f.snow_distribution = c.snow_psd;
    f.ice_distribution = c.ice_psd;
    return f;
}

}  // namespace fourstream::io
