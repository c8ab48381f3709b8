/*
 * Turns the rows of a run into text: a padded table, CSV, JSON, or a short summary of one column.
 * Small helpers format the numbers and quote the strings, and each output is built in a string
 * stream and returned whole. Numbers that are not finite become "nan" in the text forms and null
 * in JSON. Rows refer to their column by index, so the columns passed in must be those of the run.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace fsapp {

namespace {

// The solver as the program prints it: the front end's name with hyphens ("four-stream",
// "non-scattering"), or "failed"; a row computed without a solver reads as non-scattering.
std::string solver_name(const Row& r) {
    // Tested first because a failed row carries Solver::none, which the mapping below would print
    // as non-scattering.
    if (r.failed()) return "failed";
    std::string name = fourstream::to_string(r.result.solver == fourstream::Solver::four_stream
                                                 ? fourstream::Solver::four_stream
                                                 : fourstream::Solver::non_scattering);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

bool up(const View& v) { return v.direction == View::Direction::up; }

// Infinities also come out as "nan", so the text does not depend on how the platform's printf
// spells them.
std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return "nan";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned so that bytes of 0x80 and above, as in UTF-8 names, are not negative and
    // taken for control characters; they pass through unchanged.
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

// JSON has no literal for NaN or infinity, hence null.
std::string json_number(double v, int decimals) {
    return std::isfinite(v) ? fixed(v, decimals) : "null";
}

// A float result: 9 significant digits (enough for the text to read back as the same float),
// or 4 decimals.
std::string result_number(float v, bool exact) {
    // For 0.1f the exact form is 0.100000001 and the other 0.1000. A value that is not finite
    // takes the fixed() path in both modes and gives "nan".
    if (!exact || !std::isfinite(v)) return fixed(v, 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}
std::string json_result(float v, bool exact) {
    return std::isfinite(v) ? result_number(v, exact) : "null";
}

// A text field of the CSV output. A field that a spreadsheet would take for a formula (one
// starting with =, +, -, @, a tab or a carriage return) gets a leading single quote inside
// the quoted field, so that it stays text; fields with a comma, quote or line break are
// quoted with inner quotes doubled.
std::string csv_field(const std::string& s) {
    // The s.empty() test guards s[0]; an empty field is returned as it is, without quotes. For
    // example =A1 becomes "'=A1" and a"b becomes "a""b".
    const bool formula = !s.empty() && std::string("=+-@\t\r").find(s[0]) != std::string::npos;
    if (!formula && s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = formula ? "\"'" : "\"";
    for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

// Never cuts: a string at or over the width comes back whole and pushes the rest of its line to
// the right. Width is counted in bytes, so a name with multibyte characters lines up short.
std::string pad(const std::string& s, std::size_t width, bool right = false) {
    if (s.size() >= width) return s;
    const std::string fill(width - s.size(), ' ');
    return right ? fill + s : s + fill;
}

}  // namespace

// The reason for a failure is not printed in any format; a failed row shows only "failed" in the
// solver field beside its numbers.
std::string format_results(const std::vector<Column>& columns, const std::vector<Row>& results,
                           Format format, bool exact) {
    std::ostringstream out;
    switch (format) {
        case Format::table: {
            // Six is the length of the heading "column", the least width the first field can have;
            // longer names widen it for the whole table.
            std::size_t w = 6;
            for (const Column& c : columns) w = std::max(w, c.name.size());
            out << pad("column", w) << "  " << pad("channel", 12) << pad("angle", 7, true) << "  "
                << pad("view", 4) << pad("TB_V (K)", 10, true) << pad("TB_H (K)", 10, true)
                << pad("LWP (g/m2)", 12, true) << pad("IWP (g/m2)", 12, true) << "  solver\n";
            // The table has two decimals throughout; exact has no effect here.
            for (const Row& r : results) {
                out << pad(columns[r.column].name, w) << "  " << pad(label(r.channel), 12)
                    << pad(fixed(r.view.angle, 2), 7, true) << "  "
                    << pad(up(r.view) ? "up" : "down", 4) << pad(fixed(r.result.tb_v, 2), 10, true)
                    << pad(fixed(r.result.tb_h, 2), 10, true)
                    << pad(fixed(r.result.lwp, 2), 12, true)
                    << pad(fixed(r.result.iwp, 2), 12, true) << "  " << solver_name(r) << "\n";
            }
            break;
        }
        case Format::csv:
            out << "column,channel_ghz,angle_deg,view,tb_v_k,tb_h_k,lwp_g_m2,iwp_g_m2,solver\n";
            for (const Row& r : results) {
                out << csv_field(columns[r.column].name) << "," << csv_field(label(r.channel))
                    << "," << fixed(r.view.angle, 4) << "," << (up(r.view) ? "up" : "down") << ","
                    << result_number(r.result.tb_v, exact) << ","
                    << result_number(r.result.tb_h, exact) << ","
                    << result_number(r.result.lwp, exact) << ","
                    << result_number(r.result.iwp, exact) << "," << solver_name(r) << "\n";
            }
            break;
        case Format::json:
            out << "{\"results\": [";
            for (std::size_t k = 0; k < results.size(); ++k) {
                const Row& r = results[k];
                // The separator goes before each element except the first, so no comma trails the
                // last one, which JSON would not allow.
                out << (k ? ",\n  " : "\n  ")
                    << "{\"column\": " << json_string(columns[r.column].name)
                    << ", \"channel\": " << json_string(label(r.channel))
                    << ", \"frequency_ghz\": " << json_number(r.channel.centre, 4)
                    << ", \"sideband_offset_ghz\": " << json_number(r.channel.offset, 4)
                    << ", \"angle_deg\": " << json_number(r.view.angle, 4) << ", \"view\": \""
                    << (up(r.view) ? "up" : "down") << "\""
                    << ", \"tb_v_k\": " << json_result(r.result.tb_v, exact)
                    << ", \"tb_h_k\": " << json_result(r.result.tb_h, exact)
                    << ", \"lwp_g_m2\": " << json_result(r.result.lwp, exact)
                    << ", \"iwp_g_m2\": " << json_result(r.result.iwp, exact) << ", \"solver\": \""
                    << solver_name(r) << "\"}";
            }
            // With no rows the brackets close on the same line, giving {"results": []}.
            out << (results.empty() ? "]}\n" : "\n]}\n");
            break;
    }
    return out.str();
}

// Meant for rows of one column at one view: the view line and the water paths are taken from the
// first row alone. The column needs at least one level, because the layer count is an unsigned
// subtraction that would wrap at zero; 41 levels give 40 layers.
std::string format_summary(const Column& c, const std::vector<Row>& results) {
    // Indexed by the numeric value of c.surface, so the order here must follow that enum, and a
    // new surface kind needs an entry.
    static const char* const surfaces[] = {"ocean", "surface of given emissivity", "sea ice",
                                           "snow"};
    std::ostringstream out;
    out << "fourstream: " << c.name << " -- " << c.levels.size() - 1 << " layers over "
        << surfaces[static_cast<int>(c.surface)] << " at " << fixed(c.surface_temperature, 1)
        << " K";
    if (c.surface == fourstream::Surface::ocean)
        out << ", wind " << fixed(c.wind_speed, 1) << " m/s";
    out << "\n";
    // front() is undefined on an empty vector, so without rows the view line is left out, as are
    // the water paths below.
    if (!results.empty()) {
        const View& v = results.front().view;
        out << (up(v) ? "looking up from the surface, " : "looking down from space, ")
            << fixed(v.angle, 1) << " deg from the vertical\n\n";
    }
    out << "  channel (GHz)   TB_V (K)   TB_H (K)   solver\n";
    for (const Row& r : results) {
        out << "  " << pad(label(r.channel), 14) << pad(fixed(r.result.tb_v, 2), 9, true)
            << pad(fixed(r.result.tb_h, 2), 11, true) << "   " << solver_name(r) << "\n";
    }
    // If the first row failed with NaN results, both paths read "nan" even when later rows were
    // computed.
    if (!results.empty()) {
        out << "\n  liquid water path: " << fixed(results.front().result.lwp, 1) << " g/m2\n"
            << "  frozen water path: " << fixed(results.front().result.iwp, 1) << " g/m2\n";
    }
    return out.str();
}

}  // namespace fsapp
