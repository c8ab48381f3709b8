// The column file reader: good files in every accepted form, and every error with its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli.h"
#include "fourstream/column_file.hpp"
#include "fourstream/humidity.hpp"
#include "model.h"

namespace {

using fourstream::humidity::es;
using fourstream::humidity::sdfromrh;

// One frequency of a column read from a file, through the front end, as the program computes it.
fourstream::Result run_one(const fsapp::Column& c, double freq, const fourstream::View& view) {
    // The workspace is local to the call, so two runs that a test compares share no workspace, and
    // a difference between them comes from the column, the frequency or the view.
    fourstream::Workspace ws;
    // The channel offset is 0, so this is one frequency rather than a sideband pair. A test that
    // wants both sidebands calls run_one twice, once with the centre minus the offset and once
    // with the centre plus it.
    return fourstream::simulate(fourstream::io::to_frontend(c), fourstream::Channel{freq, 0}, view,
                                ws);
}

}  // namespace

namespace {

using fourstream::io::parse_column;
using fsapp::Column;
using fsapp::InputError;

// No humidity or contents line is given, so the rows that follow are read in the default units,
// relative humidity in % and contents in g/m3. The surface temperature of 295 K differs from the
// 290 K of the lowest level.
const std::string settings = "name = test\nsurface = ocean\nsurface_temperature = 295\n";
// Each row holds height (m), pressure (hPa), temperature (K), relative humidity (%), then cloud
// liquid, rain, cloud ice, snow and graupel. Ground first, so pressure falls from row to row.
const std::string rows_up =
    "0     1000  290  80  0.1 0.5 0   0    0\n"
    "1000   890  284  85  0.2 0.3 0   0    0\n"
    "5000   540  260  60  0   0   0.05 0.2 0.1\n";
// The rows of rows_up in reverse order. A value changed in one string must be changed in the
// other, because the test compares the two columns exactly.
const std::string rows_down =
    "5000   540  260  60  0   0   0.05 0.2 0.1\n"
    "1000   890  284  85  0.2 0.3 0   0    0\n"
    "0     1000  290  80  0.1 0.5 0   0    0\n";

// The reader accepts either row order and stores the levels from the top of the atmosphere down,
// so both columns can be compared index by index without sorting.
TEST(ColumnFile, LevelsUpOrDownGiveTheSameColumn) {
    const Column up = parse_column(settings + rows_up, "up.col");
    const Column down = parse_column(settings + rows_down, "down.col");
    // The size checks are ASSERTs because the loop indexes three levels; a shorter column must end
    // the test here instead of being read past its end.
    ASSERT_EQ(up.levels.size(), 3u);
    ASSERT_EQ(down.levels.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(up.levels[k].p, down.levels[k].p);
        EXPECT_EQ(up.levels[k].rain, down.levels[k].rain);
        EXPECT_EQ(up.levels[k].snow, down.levels[k].snow);
    }
    EXPECT_EQ(up.levels.front().p, 540.0f);  // top of the atmosphere first
    EXPECT_EQ(up.levels.back().z, 0.0f);
    EXPECT_EQ(up.name, "test");
}

// The text leaves out name, surface_parameter and surface_temperature, so those three must come
// from the file name, the surface type and the lowest level. The other settings must come through
// as written, even behind a trailing comment.
TEST(ColumnFile, SettingsAndTheirDefaults) {
    const Column c = parse_column(
        "# comment line\n"
        "surface = snow   # trailing comment\n"
        "reflection = lambertian\nmixing_rule = em\nchannels = 89, 183.31+-7\nangle = 0, 53.1\n" +
            rows_up,
        "dir/snowy.col");
    // Both the directory and the extension are dropped: "dir/snowy.col" gives "snowy".
    EXPECT_EQ(c.name, "snowy");  // from the file name
    EXPECT_EQ(c.surface, fourstream::Surface::snow);
    EXPECT_EQ(c.surface_param, 1.0f);          // default snow class
    EXPECT_EQ(c.surface_temperature, 290.0f);  // the lowest level's temperature
    EXPECT_EQ(c.reflection, fourstream::Reflection::lambertian);
    EXPECT_EQ(c.mixing_rule, fourstream::MixingRule::EM);
    ASSERT_EQ(c.channels.size(), 2u);
    // The centre is held as a double and compared exactly, so "183.31" must not pass through a
    // float on its way here. The "+-7" part goes to the offset.
    EXPECT_EQ(c.channels[1].centre, 183.31);
    EXPECT_EQ(c.channels[1].offset, 7.0);
    EXPECT_EQ(c.angles, (std::vector<double>{0, 53.1}));
    // The meaning of surface_param, and so its default, depends on the surface: an emissivity of
    // 0.9 here, and a salinity of 35 on the next line, where no surface is given and the ocean is
    // assumed.
    EXPECT_EQ(parse_column("surface = emissivity\n" + rows_up, "e").surface_param, 0.9f);
    EXPECT_EQ(parse_column(rows_up, "o").surface_param, 35.0f);
}

// In this form the first line starts with the number of levels, and each level is four values
// without contents. The values are read as a stream and not row by row: the third level is split
// over two lines and must still be put together.
TEST(ColumnFile, ProfileToolsFileIsAClearColumn) {
    const Column c = parse_column(
        "3 levels from the profile editor\n"
        "0.000000   1000.000000   290.000000   80.000000\n"
        "1000.000000   890.000000   284.000000   85.000000\n"
        "5000.000000 540.000000\n260.000000   60.000000\n",
        "sounding.txt");
    ASSERT_EQ(c.levels.size(), 3u);
    EXPECT_EQ(c.levels.front().p, 540.0f);
    // The fourth value is relative humidity. The last stored level is the ground, which is the
    // first row of the text, hence 80 %.
    EXPECT_EQ(c.levels.back().rh, 80.0f);
    EXPECT_EQ(c.levels.back().rain, 0.0f);
    EXPECT_EQ(c.surface, fourstream::Surface::ocean);
}

// Each text is broken in one way, and the message must start with the file name and the line at
// fault. Only the start is compared, so the rest of a message may be reworded without touching
// this table.
TEST(ColumnFile, ErrorsNameTheFileTheLineAndTheFault) {
    // A line of 0 stands for a message with no line number, used where the fault belongs to the
    // whole file, such as too few levels.
    struct Case {
        std::string text;
        std::string message;  // the start of the message, after "file:line: "
        int line;
    };
    const std::string level1 = "0 1000 290 80 0 0 0 0 0\n";
    const Case cases[] = {
        {"0 1000 290 80 0 0 0 0\n1000 890 284 85 0 0 0 0 0\n", "missing column", 1},
        {level1 + "1000 890 abc 85 0 0 0 0 0\n", "'abc' is not a number (temperature)", 2},
        {level1 + "1000 890 284 85 0 -0.1 0 0 0\n", "negative content: rain", 2},
        {level1 + "1000 890 284 85 0 0 0 0 0 7\n", "too many values", 2},
        {level1 + "1000 890 284 85 0 0 0 0 0\n2000 950 280 85 0 0 0 0 0\n",
         "pressure not monotonic", 3},
        {level1 + "1000 1000 284 85 0 0 0 0 0\n", "pressure not monotonic", 2},
        {level1 + "-10 890 284 85 0 0 0 0 0\n", "height must rise as pressure falls", 2},
        {level1 + "1000 890 284 140 0 0 0 0 0\n", "relative humidity", 2},
        {level1 + "1000 890 84 40 0 0 0 0 0\n", "temperature", 2},
        {"surface = lava\n" + level1, "unknown surface 'lava'", 1},
        {"colour = blue\n" + level1, "unknown setting 'colour'", 1},
        {"mixing_rule = XY\n" + level1, "unknown mixing_rule 'XY'", 1},
        {"wind_speed = fast\n" + level1, "'fast' is not a number", 1},
        {"channels = 89, 0\n" + level1, "channel '0' is outside", 1},
        {level1 + "name = late\n", "setting after the first level", 2},
        {"surface = sea_ice\nsurface_parameter = 3\n" + level1 + "1000 890 284 85 0 0 0 0 0\n",
         "sea-ice and snow classes", 2},  // the line of the surface_parameter setting
        {level1, "a column needs at least 2 levels", 0},
        {"5 levels\n0 1000 290 80\n1000 890 284 85\n", "the file ends after 2 of its 5 levels", 3},
    };
    for (const Case& c : cases) {
        try {
            parse_column(c.text, "bad.col");
            // Reached only if the text was accepted. An exception of another type is not caught
            // here, so it also fails the test.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InputError& e) {
            const std::string where =
                c.line > 0 ? "bad.col:" + std::to_string(c.line) + ": " : "bad.col: ";
            // rfind with position 0 can match only at the very start, so a result of 0 means that
            // the message begins with the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(where + c.message, 0), 0u)
                << "got: " << e.what() << "\nwanted: " << where + c.message;
        }
    }
}

TEST(ColumnFile, UnreadableFileIsNamed) {
    try {
        // read_column opens the path itself, whereas parse_column is given the text. With no file
        // there is no line to report, so the message holds the path alone.
        fsapp::read_column("/nonexistent/column.col");
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/column.col: cannot open the file");
    }
}

TEST(Channels, SingleAndDoubleSideband) {
    // \xC2\xB1 is the plus-minus sign in UTF-8, accepted as well as "+-". The literal is split
    // before the 7 because a hex escape takes every hex digit that follows it, and \xB17 would be
    // one oversized character.
    const auto ch = fsapp::parse_channels(
        "10.65, 183.31+-3,183.31\xC2\xB1"
        "7");
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[0].offset, 0.0);
    // label writes a channel back in the plain "+-" form that parse_channels reads.
    EXPECT_EQ(fsapp::label(ch[1]), "183.31+-3");
    EXPECT_EQ(ch[2].offset, 7.0);
    // The parser knows no file or line, so it throws std::invalid_argument; parse_column reports
    // faults in a channel list as an InputError with the line. "10+-20" fails because its lower
    // sideband would be -10 GHz, and "2000" because the range ends at 1000 GHz.
    for (const char* bad : {"", "abc", "-3", "89+-", "10+-20", "2000"})
        EXPECT_THROW(fsapp::parse_channels(bad), std::invalid_argument) << bad;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Humidity and content units, limits, hostile input and messages.

namespace {

using fsapp::Level;

// Ends in a slash so that a file name can be appended directly.
const std::string examples_dir = std::string(FOURSTREAM_SOURCE_DIR) + "/examples/";

std::string slurp(const std::string& path) {
    // Binary mode keeps the line ends as they are in the file. If the file cannot be opened,
    // nothing is inserted into the stream and the result is an empty string, so the failure shows
    // up later, when the text is parsed.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The message of the InputError that parse_column throws, or "accepted".
std::string error_of(const std::string& text, const std::string& file = "bad.col") {
    try {
        parse_column(text, file);
    } catch (const InputError& e) {
        // The message is copied into the returned string before the exception object is destroyed.
        return e.what();
    }
    return "accepted";
}

// Distance of two floats in units in the last place (same sign assumed).
long ulps(float a, float b) {
    // For floats of the same sign the IEEE bit patterns, read as integers, rise in step with the
    // values, so their difference counts the representable steps between them: 1.0f and the next
    // float above it give 1. memcpy reads the bits without breaking the aliasing rules.
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return std::labs(static_cast<long>(ia) - static_cast<long>(ib));
}

std::string g17(double v) {
    char buf[40];
    // 17 significant digits are enough for a double to survive the trip through text unchanged,
    // and so also for a float widened to double. The longest result is about 24 characters, well
    // within the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The numeric rows of a column file, as written (ground-up or top-down), read with strtof.
std::vector<std::vector<float>> numeric_rows(const std::string& text) {
    std::vector<std::vector<float>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Comments are cut before the test for '=', so an '=' inside a trailing comment does not
        // make a numeric row look like a setting. Without a '#', find returns npos and the whole
        // line is kept.
        line = line.substr(0, line.find('#'));
        if (line.find('=') != std::string::npos) continue;
        std::istringstream f(line);
        std::vector<float> row;
        // strtof gives the nearest float to the text, the value an exact comparison with the
        // reader needs. Nothing is checked here: a word that is not a number would become 0.
        for (std::string tok; f >> tok;) row.push_back(std::strtof(tok.c_str(), nullptr));
        // Blank lines and pure comment lines leave no values and must not become rows, or the row
        // index would no longer match the level index.
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

TEST(ColumnFile, BundledRelativeHumidityExamplesReadAsTheirRows) {
    // The default units (rh, g/m3): every value is the float of its text, and the vapour
    // density the library gets is the profile tools' sdfromrh of the level.
    for (const char* name : {"tropical_rain.col", "midlatitude_clear.col", "snowfall_land.col"}) {
        SCOPED_TRACE(name);
        const std::string text = slurp(examples_dir + name);
        const Column c = parse_column(text, name);
        auto rows = numeric_rows(text);
        ASSERT_EQ(rows.size(), c.levels.size());
        // Column levels run from the top down, so a file written from the ground up is turned
        // round before the comparison. Column 1 is the pressure; a larger value in the first row
        // means ground first.
        if (rows.front()[1] > rows.back()[1]) std::reverse(rows.begin(), rows.end());  // top first
        EXPECT_EQ(c.humidity, fsapp::Humidity::rh);
        EXPECT_EQ(c.contents, fsapp::ContentUnits::g_m3);
        EXPECT_TRUE(c.warnings.empty());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Level& l = c.levels[k];
            // The order must be that of the values in a row, because got[j] is compared with the
            // j-th number of the text.
            const float got[9] = {l.z, l.p, l.t, l.rh, l.clw, l.rain, l.ice, l.snow, l.graupel};
            for (int j = 0; j < 9; ++j)
                EXPECT_EQ(got[j], rows[k][j]) << "level " << k << " value " << j;
            // Exact equality: the vapour density has to come from the same float calculation as
            // sdfromrh, not merely from an equivalent formula.
            EXPECT_EQ(l.vapour, sdfromrh(l.p, l.t, l.rh)) << "level " << k;
        }
    }
}

// The full-height clear column in each humidity form: the same vapour density to float
// rounding, and the density is the ideal-gas e/(Rv T) times p/(p - e), the profile tools'
// convention (mixing ratio times the air density at the full pressure).
TEST(ColumnFile, HumidityFormsOfTheSameAirGiveTheSameVapourDensity) {
    const std::string text = slurp(examples_dir + "us_standard_clear.col");
    const Column mr = parse_column(text, "mr.col");
    ASSERT_EQ(mr.levels.size(), 50u);
    EXPECT_LT(mr.levels.front().p, 0.1f);  // above 0.1 hPa
    EXPECT_EQ(mr.humidity, fsapp::Humidity::mixing_ratio);
    // The file is written top down, so rows[k] and levels[k] are the same level without any
    // reversing. The loops that follow rely on this.
    const auto rows = numeric_rows(text);  // top first, as written

    // The same air as specific humidity q = r / (1 + r) and as vapour density.
    std::string specific = "humidity = specific\n", dens = "humidity = density\n";
    // Writes the same levels twice more, as specific humidity and as density, with contents of
    // zero. Pressure, temperature and humidity get 17 digits so that the reader recovers the same
    // floats; the heights get six decimals, and the vapour comparisons do not look at them.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const double r = rows[k][3];  // the float the reader saw
        // The mixing ratio is per kg of dry air and q per kg of moist air: r = 0.02 gives q = 0.02
        // / 1.02, about 0.0196.
        const double q = r / (1 + r);
        const Level& l = mr.levels[k];
        // Density in g/m3: r in g/kg times the air density p / (287 T). Dividing hPa by 2.87 is
        // the same as dividing Pa by 287. At 1000 hPa and 290 K the air density is about 1.2015
        // kg/m3, so r = 0.01 gives about 12.01 g/m3.
        const double sd = r * 1000 * (double(l.p) / 2.87 / double(l.t));
        specific += std::to_string(rows[k][0]) + " " + g17(rows[k][1]) + " " + g17(rows[k][2]) +
                    " " + g17(q) + " 0 0 0 0 0\n";
        dens += std::to_string(rows[k][0]) + " " + g17(rows[k][1]) + " " + g17(rows[k][2]) + " " +
                g17(sd) + " 0 0 0 0 0\n";
    }
    // Mixing ratio as the float the reader saw (rows[k][3] is that float).
    std::string mr_f = "humidity = mixing_ratio\n";
    for (const auto& row : rows)
        mr_f += std::to_string(row[0]) + " " + g17(row[1]) + " " + g17(row[2]) + " " + g17(row[3]) +
                " 0 0 0 0 0\n";
    const Column a = parse_column(mr_f, "mr_f.col");
    const Column s = parse_column(specific, "specific.col");
    const Column d = parse_column(dens, "dens.col");
    // The gas constant of water vapour is that of dry air divided by eps, about 461.4 J/(kg K).
    constexpr double eps = 0.622, rv = 287.0 / 0.622;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE("level " + std::to_string(k));
        // One unit is allowed because each form reaches the density by a different calculation,
        // and each may round its last bit differently.
        EXPECT_LE(ulps(a.levels[k].vapour, s.levels[k].vapour), 1);
        EXPECT_LE(ulps(a.levels[k].vapour, d.levels[k].vapour), 1);
        EXPECT_LE(ulps(a.levels[k].vapour, mr.levels[k].vapour), 2);  // r printed with 6 digits
        // Ideal gas: e = r p / (eps + r), rho_v = e / (Rv T), times p / (p - e).
        const double r = rows[k][3], p = a.levels[k].p * 100.0, t = a.levels[k].t;
        // With r = 0.01 and p = 100000 Pa, e = 1000 / 0.632, about 1582 Pa.
        const double e = r * p / (eps + r);
        // Continuing with 290 K: e / (rv t) is about 11.82 g/m3, and p / (p - e), about 1.0161,
        // brings it to 12.01 g/m3. That is the value r times p / (287 t) gives, so the two ways of
        // writing the convention agree.
        const double expect = e / (rv * t) * p / (p - e) * 1000.0;
        // The bound is relative. One float step is at most 2^-23 or about 1.2e-7 of the value, so
        // 3e-7 leaves room for a few roundings only.
        EXPECT_NEAR(a.levels[k].vapour, expect, 3e-7 * expect);
        // When the humidity is given in another form, rh is NaN and not a converted value. Code
        // that needs the humidity of a level has to use vapour.
        EXPECT_TRUE(std::isnan(a.levels[k].rh));
    }
}

TEST(ColumnFile, RelativeHumidityAndMixingRatioOfTheSameAirAgree) {
    // Below about 45 km the same air can be given as relative humidity: rh = 100 r / r_s,
    // r_s = 0.622 es / (p - es) the saturation mixing ratio.
    const std::string text = slurp(examples_dir + "us_standard_clear.col");
    const auto rows = numeric_rows(text);
    std::string rh = "", mr = "humidity = mixing_ratio\n";
    int n = 0;
    for (const auto& row : rows) {
        const float p = row[1], t = row[2];
        const float e = es(t);
        // Where the saturation pressure reaches the total pressure there is no saturation mixing
        // ratio, and the reader refuses relative humidity there. The level is left out of both
        // texts, so the two columns keep the same indices. The negated form also skips a NaN.
        if (!(e < p)) continue;
        const float d = p - e;
        // 622 / 1000 is the factor 0.622. For e = 10 hPa at p = 1000 hPa, rs = 0.622 * 10 / 990,
        // about 0.00628 kg/kg.
        const double rs = double(e) * 622 / d / 1000;
        // The inverse of the reader's conversion: a mixing ratio at half of rs is written as 50 %.
        rh += std::to_string(row[0]) + " " + g17(p) + " " + g17(t) + " " + g17(100 * row[3] / rs) +
              " 0 0 0 0 0\n";
        mr += std::to_string(row[0]) + " " + g17(p) + " " + g17(t) + " " + g17(row[3]) +
              " 0 0 0 0 0\n";
        ++n;
    }
    // Guards the loop above: if the filter dropped nearly every level, the comparison below would
    // pass while showing very little.
    ASSERT_GT(n, 35);
    const Column a = parse_column(rh, "rh.col"), b = parse_column(mr, "mr.col");
    ASSERT_EQ(a.levels.size(), b.levels.size());
    for (std::size_t k = 0; k < a.levels.size(); ++k)
        EXPECT_LE(ulps(a.levels[k].vapour, b.levels[k].vapour), 2) << "level " << k;
}

TEST(ColumnFile, HumidityFormsGiveTheSameBrightnessTemperatures) {
    // The mixing-ratio example and its specific-humidity twin differ in their vapour densities
    // by at most one float unit (2^-23 relative); the gas optical depths then differ by the
    // same relative amount, which moves a TB by far less than 1e-3 K (a whole column's
    // optical depth of 10 at 300 K would move it by ~4e-4 K).
    const std::string text = slurp(examples_dir + "us_standard_clear.col");
    const Column mr = parse_column(text, "mr.col");
    std::string specific;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The file is rewritten line by line: the humidity setting is replaced, data rows are
        // converted, and comments and other settings are copied, so the two columns differ in
        // nothing but the form of their humidity.
        if (line.rfind("humidity", 0) == 0) {
            line = "humidity = specific";
        } else if (!line.empty() && line[0] != '#' && line.find('=') == std::string::npos) {
            std::istringstream f(line);
            std::string z, p, t, r;
            // Height, pressure and temperature stay as text, so both columns read identical floats
            // for them. Only the fourth value is converted; the contents are replaced with zeros,
            // which suits a clear column only.
            f >> z >> p >> t >> r;
            const double rv = std::strtod(r.c_str(), nullptr);
            line = z + " " + p + " " + t + " " + g17(rv / (1 + rv)) + " 0 0 0 0 0";
        }
        specific += line + "\n";
    }
    const Column sp = parse_column(specific, "specific.col");
    long differing = 0;
    for (std::size_t k = 0; k < mr.levels.size(); ++k) {
        EXPECT_LE(ulps(mr.levels[k].vapour, sp.levels[k].vapour), 1);
        // Adds 1 for each level whose density is not equal. A total of 0 switches on the stricter
        // check further down.
        differing += mr.levels[k].vapour != sp.levels[k].vapour;
    }
    for (double f : {10.65, 23.8, 89.0, 183.31}) {
        for (bool up : {false, true}) {
            // The two views are the zenith looking up (0 degrees) and a slant of 52.8 degrees
            // looking down.
            const fsapp::View v = fsapp::view_at(up ? 0.0 : 52.8, up);
            const fourstream::Result x = run_one(mr, f, v), y = run_one(sp, f, v);
            EXPECT_NEAR(x.tb_v, y.tb_v, 1e-3) << f;
            EXPECT_NEAR(x.tb_h, y.tb_h, 1e-3) << f;
            // A plain sanity range in kelvins: above the cold-space background and below 300 K. It
            // catches two results that agree with each other but are both nonsense, NaN included,
            // since every comparison with NaN is false.
            EXPECT_TRUE(x.tb_v > 2.7f && x.tb_v < 300.0f) << f;
            // Bit equality can be asked for only when every density agrees; a single unit of
            // difference in one level may change the result.
            if (differing == 0) {
                EXPECT_EQ(x.tb_v, y.tb_v);  // the same inputs give the same bits
            }
            // The bound holds with margin for the worst case: every level one unit off.
            Column worst = mr;
            // nextafter towards a huge value raises each density by one float step. All levels
            // move the same way, so their effects add up and do not cancel.
            for (Level& l : worst.levels) l.vapour = std::nextafter(l.vapour, 1e9f);
            const fourstream::Result w = run_one(worst, f, v);
            // Ten times tighter than the bound used on x and y, which shows how much margin that
            // bound has.
            EXPECT_NEAR(x.tb_v, w.tb_v, 1e-4) << f;
            EXPECT_NEAR(x.tb_h, w.tb_h, 1e-4) << f;
        }
    }
    // The library's humidity is the level's vapour density: doubling it moves the 183 GHz
    // water-vapour channel by kelvins.
    Column wet = mr;
    for (Level& l : wet.levels) l.vapour *= 2;
    const fsapp::View nadir = fsapp::view_at(0.0);
    EXPECT_GT(std::fabs(run_one(wet, 183.31, nadir).tb_v - run_one(mr, 183.31, nadir).tb_v), 1.0f);
}

TEST(ColumnFile, ContentsInKilogramsPerKilogramUseTheMoistAirDensity) {
    // Dry air at 1013.25 hPa and 288.15 K has the standard sea-level density 1.225 kg/m3
    // (to the 0.02 % between Rd = 287 and 287.05 J/(kg K)).
    EXPECT_NEAR(fourstream::humidity::moist_air_density(1013.25f, 288.15f, 0.0), 1.225, 1e-3);
    // Vapour is lighter than dry air: moist air at the same p and T is less dense.
    EXPECT_LT(fourstream::humidity::moist_air_density(1013.25f, 288.15f, 0.01),
              fourstream::humidity::moist_air_density(1013.25f, 288.15f, 0.0));
    // Both levels get the same humidity value, but only the ground level carries contents, so the
    // contents must be scaled by the density of that level.
    struct Case {
        const char* humidity;
        double value;  // the humidity value of both levels
        double r;      // its mixing ratio (kg/kg)
    };
    // A specific humidity q is the mixing ratio q / (1 - q): 0.02 / 0.98 is about 0.0204.
    const Case cases[] = {
        {"mixing_ratio", 0.0, 0.0}, {"mixing_ratio", 0.02, 0.02}, {"specific", 0.02, 0.02 / 0.98}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.humidity);
        const std::string v = g17(k.value);
        const Column c = parse_column(std::string("humidity = ") + k.humidity +
                                          "\ncontents = kg_kg\n" + "0 1000 290 " + v +
                                          " 1e-3 2e-3 3e-4 4e-4 5e-5\n"
                                          "1000 890 284 " +
                                          v + " 0 0 0 0 0\n",
                                      "kgkg.col");
        const Level& l = c.levels.back();
        const double p = 1000e2, t = l.t;  // Pa, K
        // The vapour pressure in Pa. For r = 0.02 this is 2000 / 0.642, about 3115 Pa.
        const double e = k.r * p / (0.622 + k.r);
        // The dry part and the vapour part each follow the ideal gas law at their own partial
        // pressure. For r = 0.02 at 290 K they are about 1.1641 and 0.0233, together 1.1873 kg/m3,
        // against 1.2015 for dry air. The rain of 2e-3 kg/kg then becomes about 2.375 g/m3.
        const double rho = (p - e) / (287.0 * t) + e / (287.0 / 0.622 * t);
        const double want[5] = {1e-3, 2e-3, 3e-4, 4e-4, 5e-5};
        const float got[5] = {l.clw, l.rain, l.ice, l.snow, l.graupel};
        // The factor 1000 turns kg/m3 into g/m3, the unit contents are stored in whichever unit
        // the file used. The tolerance is relative and little more than one float rounding.
        for (int j = 0; j < 5; ++j)
            EXPECT_NEAR(got[j], want[j] * rho * 1000, 2e-7 * want[j] * rho * 1000) << j;
        // Zero content must stay exactly zero after the conversion.
        EXPECT_EQ(c.levels.front().rain, 0.0f);
    }
}

// The same column must come out of lone CR, of CR LF without a final line end, and of LF after a
// UTF-8 byte order mark. Levels are compared exactly with those of the plain LF text.
TEST(ColumnFile, LineEndsByteOrderMarkAndDefaultName) {
    const std::string lf = "name = x\n0 1000 290 80 0 0 0 0 0\n1000 890 284 85 0 0 0 0 0\n";
    const Column ref = parse_column(lf, "a.col");
    for (const std::string& text :
         {std::string("name = x\r0 1000 290 80 0 0 0 0 0\r1000 890 284 85 0 0 0 0 0\r"),
          std::string("name = x\r\n0 1000 290 80 0 0 0 0 0\r\n1000 890 284 85 0 0 0 0 0"),
          "\xEF\xBB\xBF" + lf}) {
        const Column c = parse_column(text, "a.col");
        ASSERT_EQ(c.levels.size(), 2u);
        EXPECT_EQ(c.name, "x");
        EXPECT_EQ(c.levels[0].p, ref.levels[0].p);
        EXPECT_EQ(c.levels[1].vapour, ref.levels[1].vapour);
    }
    // Lines are counted the same way with every line end.
    EXPECT_EQ(error_of("name = x\r0 1000 290 80 0 0 0 0 0\r1000 890 q 85 0 0 0 0 0\r"),
              "bad.col:3: 'q' is not a number (temperature)");
    // A default name from the file name: control characters and invalid UTF-8 become '_'.
    const std::string rows = "0 1000 290 80 0 0 0 0 0\n1000 890 284 85 0 0 0 0 0\n";
    // The escape character and the stray \xff each give one '_'. \xC2\x9B is a valid two-byte
    // sequence but encodes a control character, so it gives a single '_' for both bytes. The
    // accented letter is kept, and only the last extension is removed.
    EXPECT_EQ(parse_column(rows, "dir/a\x1b[2Jb\xff\xC2\x9B.c\xC3\xA9.col").name,
              "a_[2Jb__.c\xC3\xA9");
    // A file called just ".col" keeps its whole name, as removing the extension would leave
    // nothing.
    EXPECT_EQ(parse_column(rows, "dir/.col").name, ".col");
    // A name given as a setting keeps its valid UTF-8 unchanged. One with control characters or
    // broken UTF-8 is refused, not repaired as a file name is; the next test covers that.
    EXPECT_EQ(parse_column("name = caf\xC3\xA9 \xE2\x80\x94 1\n" + rows, "n.col").name,
              "caf\xC3\xA9 \xE2\x80\x94 1");
}

// Here the whole message is compared, including the value as the user wrote it. A change of
// wording in the reader therefore has to be made in this table too.
TEST(ColumnFile, HostileInputIsRefusedWithItsLineAndValue) {
    const std::string l1 = "0 1000 290 80 0 0 0 0 0\n";
    const std::string l2 = "1000 890 284 85 0 0 0 0 0\n";
    // 3000 characters stay below the line limit of 4096 bytes, so the word itself is judged and
    // not the length of its line.
    const std::string long_token(3000, 'x');
    struct Case {
        std::string text;
        std::string message;  // the whole message after the file name
    };
    // Each message starts with the line number, since "bad.col:" is put in front later. Ranges are
    // checked on the number before it is rounded: 400.00000001 would become 400.0f, yet it is
    // refused. The pressure 1e-46 is the opposite case, positive as written but zero as a float.
    // Sidebands are checked one by one: 3+-2.5 reaches down to 0.5 GHz.
    const Case cases[] = {
        // Numbers that are not finite floats.
        {"1e39 1000 290 80 0 0 0 0 0\n" + l2,
         "1: height '1e39' does not fit a 32-bit float (at most 3.4028235e+38 in magnitude)"},
        {l1 + "1000 890 284 85 0 3.5e38 0 0 0\n",
         "2: rain '3.5e38' does not fit a 32-bit float (at most 3.4028235e+38 in magnitude)"},
        {l1 + "1000 890 284 85 0 1e400 0 0 0\n",
         "2: rain '1e400' does not fit a 32-bit float (at most 3.4028235e+38 in magnitude)"},
        {"2\n3e40 100 200 50\n1 800 280 60\n",
         "2: height '3e40' does not fit a 32-bit float (at most 3.4028235e+38 in magnitude)"},
        {l1 + "1000 890 inf 85 0 0 0 0 0\n", "2: 'inf' is not a finite number (temperature)"},
        {l1 + "1000 890 284 nan 0 0 0 0 0\n",
         "2: 'nan' is not a finite number (relative humidity)"},
        {"wind_speed = 1e39\n" + l1 + l2,
         "1: wind_speed '1e39' does not fit a 32-bit float (at most 3.4028235e+38 in magnitude)"},
        {"surface_parameter = -1e300\n" + l1 + l2,
         "1: surface_parameter '-1e300' does not fit a 32-bit float (at most 3.4028235e+38 in "
         "magnitude)"},
        // Ranges, with the value as given.
        {"0 1000 400.0001 80 0 0 0 0 0\n" + l2, "1: temperature 400.0001 K is outside 100 .. 400"},
        {"0 1000 400.00000001 80 0 0 0 0 0\n" + l2,
         "1: temperature 400.00000001 K is outside 100 .. 400"},
        {l1 + "2000000 0.1 284 0 0 0 0 0 0\n", "2: height 2000000 m is outside -500 .. 1000000"},
        {"-600 1000 290 80 0 0 0 0 0\n" + l2, "1: height -600 m is outside -500 .. 1000000"},
        {l1 + "1000 1e-46 284 0 0 0 0 0 0\n",
         "2: pressure 1e-46 hPa is outside (0, 1200] as a 32-bit float"},
        {l1 + "1000 -5 284 0 0 0 0 0 0\n", "2: pressure -5 hPa is outside (0, 1200]"},
        {"surface_temperature = 400.5\n" + l1 + l2,
         "1: surface_temperature 400.5 K is outside 100 .. 400"},
        // Humidity forms.
        {l1 + "50000 0.8 270 50 0 0 0 0 0\n",
         "2: relative humidity 50 % cannot be converted: the saturation vapour pressure 4.840169 "
         "hPa at 270 K is not below "
         "the pressure 0.8 hPa (give the humidity as 'humidity = specific', 'mixing_ratio' or "
         "'density')"},
        // Near boiling a small relative humidity is a vapour density beyond every other form's.
        {"0 1100 373 2 0 0 0 0 0\n" + l2,
         "1: relative humidity 2 % at 1100 hPa and 373 K is a water-vapour density of 167.3758 "
         "g/m3, more than 100"},
        {"humidity = specific\n0 1000 290 0.2 0 0 0 0 0\n" + l2,
         "2: specific humidity 0.2 kg/kg is outside 0 .. 0.1"},
        {"humidity = mixing_ratio\n0 1000 290 -0.001 0 0 0 0 0\n" + l2,
         "2: mixing ratio -0.001 kg/kg is outside 0 .. 0.1"},
        {"humidity = density\n0 1000 290 150 0 0 0 0 0\n" + l2,
         "2: water-vapour density 150 g/m3 is outside 0 .. 100"},
        {"humidity = density\n0 1000 290 10 0 0 0 0 0\n50000 0.01 200 1 0 0 0 0 0\n",
         "3: water-vapour density 1 g/m3 at 0.01 hPa and 200 K is a mixing ratio of 57.4 kg/kg, "
         "more than 0.1"},
        {"humidity = percent\n" + l1 + l2,
         "1: unknown humidity 'percent' (rh, specific, mixing_ratio, density)"},
        {"humidity = specific\n0 1000 290 0.01 0 0 0 0\n",
         "2: missing column: a level needs 9 values (height, pressure, "
         "temperature, specific humidity, cloud liquid, rain, cloud ice, snow, graupel), found 8"},
        {"contents = kg_kg\n0 1000 290 80 0 0.5 0 0 0\n" + l2,
         "2: rain 0.5 kg/kg is outside 0 .. 0.1"},
        {"contents = mg_m3\n" + l1 + l2, "1: unknown contents 'mg_m3' (g_m3, kg_kg)"},
        {l1 + "1000 890 284 85 0 0 0 0 101\n",
         "2: graupel 101 g/m3 is not a plausible content (at most 100 g/m3)"},
        // The ocean model's range.
        {"wind_speed = 80\n" + l1 + l2,
         "1: wind_speed 80 m/s is outside 0 .. 70 over the ocean: the ocean model's foam cover "
         "reaches the whole surface at about 70 m/s"},
        {"surface_temperature = 100\n" + l1 + l2,
         "1: ocean surface temperature 100 K is outside 271 .. 313: the ocean model holds for "
         "liquid sea water"},
        {"# cold\n0 1000 250 80 0 0 0 0 0\n" + l2,
         "2: ocean surface temperature 250 K (the lowest level's temperature) is outside 271 .. "
         "313: "
         "the ocean model holds for liquid sea water; set surface_temperature, or another surface"},
        {"2\n0 1000 320 50\n1000 890 284 85\n",
         "2: ocean surface temperature 320 K (the lowest level's temperature) is outside 271 .. "
         "313: "
         "the ocean model holds for liquid sea water; an air profile file is read over the ocean: "
         "write the sounding as a column file with its surface (sea_ice, snow or emissivity) "
         "or surface_temperature"},
        {"surface_parameter = 50\n" + l1 + l2,
         "1: ocean salinity (surface_parameter) must lie in 0 .. 45, not 50"},
        {"surface_parameter = 1.5\nsurface = emissivity\n" + l1 + l2,
         "1: emissivity (surface_parameter) must lie in 0 .. 1, not 1.5"},
        // Names and words that would reach a terminal or an output file.
        {"name = a\x1b[31mb\n" + l1 + l2,
         "1: name 'a\\x1b[31mb' contains a control character (\\x1b at byte 2)"},
        {"name = a\tb\n" + l1 + l2,
         "1: name 'a\\x09b' contains a control character (\\x09 at byte 2)"},
        {"name = a\x7f\n" + l1 + l2,
         "1: name 'a\\x7f' contains a control character (\\x7f at byte 2)"},
        {"name = ab\xC2\x9B"
         "2J\n" +
             l1 + l2,
         "1: name 'ab\\xc2\\x9b2J' contains a control character (\\xc2\\x9b at byte 3)"},
        {"name = a\xffz\n" + l1 + l2,
         "1: name 'a\\xffz' is not valid UTF-8 (byte \\xff at byte 2)"},
        {"name = \xC0\xAF\n" + l1 + l2,
         "1: name '\\xc0\\xaf' is not valid UTF-8 (byte \\xc0 at byte 1)"},
        {"name = \xED\xA0\x80\n" + l1 + l2,
         "1: name '\\xed\\xa0\\x80' is not valid UTF-8 (byte \\xed at byte 1)"},
        {"name = caf\xC3\n" + l1 + l2,
         "1: name 'caf\\xc3' is not valid UTF-8 (byte \\xc3 at byte 4)"},
        {"snow_psd = F\x01\n" + l1 + l2,
         "1: snow_psd 'F\\x01' must be one word of at most 16 printable ASCII characters"},
        {"surface = " + long_token + "\n" + l1 + l2,
         "1: unknown surface '" + std::string(40, 'x') + "...' (ocean, emissivity, sea_ice, snow)"},
        {l1 + "1000 890 " + long_token + " 85 0 0 0 0 0\n",
         "2: '" + std::string(40, 'x') + "...' is not a number (temperature)"},
        {"col\x1bour = 1\n" + l1 + l2, "1: unknown setting 'col\\x1bour'"},
        // Channel and angle lists.
        {"channels = 89,\n" + l1 + l2, "1: channel list '89,' has an empty item (a stray comma?)"},
        {"channels = 89,,166\n" + l1 + l2,
         "1: channel list '89,,166' has an empty item (a stray comma?)"},
        {"channels = 0.000001\n" + l1 + l2, "1: channel '0.000001' is outside 1 .. 1000 GHz"},
        {"channels = 1e-46\n" + l1 + l2, "1: channel '1e-46' is outside 1 .. 1000 GHz"},
        {"channels = 3+-2.5\n" + l1 + l2,
         "1: channel '3+-2.5': the lower sideband 0.5 GHz is outside 1 .. 1000 GHz"},
        {"channels = 999+-2\n" + l1 + l2,
         "1: channel '999+-2': the upper sideband 1001 GHz is outside 1 .. 1000 GHz"},
        {"channels = 183+-0\n" + l1 + l2,
         "1: channel '183+-0': the sideband offset must be a positive number of GHz"},
        {"angle = 0,\n" + l1 + l2, "1: number list '0,' has an empty item (a stray comma?)"},
        {"angle = 1e39\n" + l1 + l2, "1: '1e39' is not a number"},
        // Files that are not column files, and the limits.
        {l1 + "1000 890 2" + std::string(1, '\0') + "84 85 0 0 0 0 0\n",
         "2: NUL byte: this is not a text file"},
        {"99999999999999999999\n" + l1,
         "1: level count 99999999999999999999 is too large: a column may hold at most 10000 "
         "levels"},
        {"10001 levels\n" + l1,
         "1: level count 10001 is too large: a column may hold at most 10000 levels"},
        {"-3\n" + l1, "1: level count -3 is outside 2 .. 10000"},
        {"# " + std::string(4095, 'c') + "\n" + l1 + l2,
         "1: line of 4097 bytes: a line may hold at most 4096"},
    };
    for (const Case& c : cases) {
        const std::string got = error_of(c.text);
        // On a failure only the first 200 characters of the input are printed, because some of the
        // texts run to thousands.
        EXPECT_EQ(got, "bad.col:" + c.message) << "input: " << c.text.substr(0, 200);
        // Long words are cut to 40 characters and "...", so the size of a message does not grow
        // with the input.
        EXPECT_LT(got.size(), 400u);
    }
    // The longest line allowed is read.
    EXPECT_EQ(error_of("# " + std::string(4094, 'c') + "\n" + l1 + l2), "accepted");
    // A file name with control characters is shown escaped.
    EXPECT_EQ(error_of(l1,
                       "a\x1b"
                       "b.col"),
              "a\\x1bb.col: a column needs at least 2 levels, found 1");
}

// The order of the rows is valid throughout, so the number of levels is the only thing that can be
// refused.
TEST(ColumnFile, LevelCountLimit) {
    // max_levels levels are read; one more is refused at its line.
    std::string text = "name = tall\n";
    // Heights rise by 1 m and pressures fall by 0.09 hPa per row, from 1000 to 100.09 hPa at k =
    // 9999, so they stay strictly monotonic and positive.
    for (long k = 0; k < fourstream::io::max_levels; ++k)
        text += std::to_string(k) + " " + g17(1000.0 - 0.09 * k) + " 280 0 0 0 0 0 0\n";
    const Column c = parse_column(text, "tall.col");
    EXPECT_EQ(c.levels.size(), std::size_t(fourstream::io::max_levels));
    text += "10000 0.5 280 0 0 0 0 0 0\n";
    EXPECT_EQ(error_of(text),
              "bad.col:10002: more than 10000 levels: a column may hold at most 10000");
}

TEST(ColumnFile, UnreadableSourcesEndWithAMessage) {
    struct Case {
        std::string path;
        std::string message;
    };
    // /dev/zero has no end, so the reader has to stop once it passes its limit and cannot first
    // read everything and then measure it. The size is reported and not the NUL bytes.
    const Case cases[] = {
        {"/nonexistent/column.col", "/nonexistent/column.col: cannot open the file"},
        {"/tmp", "/tmp: is a directory, not a column file"},
        {"/dev/zero",
         "/dev/zero: the file holds more than 16 MiB, the most a column file may hold"},
    };
    for (const Case& c : cases) {
        try {
            fsapp::read_column(c.path);
            ADD_FAILURE() << c.path;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A file of exactly the limit is read (and then judged on its content).
    const std::string path =
        (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "big.col";
    {
        // The block closes the stream, and so flushes the file, before it is read back.
        std::ofstream f(path, std::ios::binary);
        const std::string rows = "0 1000 290 80 0 0 0 0 0\n1000 890 284 85 0 0 0 0 0\n";
        // Blank lines are skipped by the reader, so newlines pad the file to exactly
        // max_file_bytes without changing the column. They come first, so the two levels are found
        // only if the file is read to its very end.
        std::string fill(fourstream::io::max_file_bytes - rows.size(), '\n');
        f << fill << rows;
    }
    EXPECT_EQ(fsapp::read_column(path).levels.size(), 2u);
    {
        // One more byte takes the file just past the limit. Since the added newline is harmless as
        // content, only the size can be the reason for the refusal.
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f << "\n";
    }
    EXPECT_THROW(fsapp::read_column(path), InputError);
    std::remove(path.c_str());
}

// A warning leaves the column usable, unlike an error. Over the ocean a wind of up to 35 m/s is
// silent, 40 gives a warning, and 80, above the limit of 70, is refused in the test of refused
// input.
TEST(ColumnFile, WarningsOutsideTheOceanModelsFittedRange) {
    const std::string rows = "0 1000 290 80 0 0 0 0 0\n1000 890 284 85 0 0 0 0 0\n";
    const Column calm = parse_column("wind_speed = 35\n" + rows, "calm.col");
    EXPECT_TRUE(calm.warnings.empty());
    const Column gale = parse_column("wind_speed = 40\n" + rows, "gale.col");
    ASSERT_EQ(gale.warnings.size(), 1u);
    EXPECT_EQ(gale.warnings[0],
              "gale.col:1: wind_speed 40 m/s is beyond the 0 .. 35 m/s the ocean model is fitted "
              "for; its results are extrapolated");
    const Column snow = parse_column("surface = snow\nwind_speed = 90\n" + rows, "snow.col");
    EXPECT_TRUE(snow.warnings.empty());  // the wind only matters over the ocean

    using fsapp::Channel;
    // calm and snow name no channels of their own, while own.col asks for 500 GHz. calm and
    // own.col are ocean columns, snow is not.
    const std::vector<Column> cols = {calm, snow,
                                      parse_column("channels = 500\n" + rows, "own.col")};
    // An empty second argument means that no channels were given on the command line, so each
    // column uses its own, or the defaults if it has none.
    EXPECT_EQ(fsapp::run_warnings({calm, snow}, {}),
              std::vector<std::string>{});  // the imager's channels
    struct Case {
        std::vector<Channel> channels;
        std::vector<std::string> warnings;
    };
    // The limits themselves, 1.4 and 410 GHz, raise no warning. For 405+-6 the upper sideband at
    // 411 GHz is what lies outside. The snow column is not counted, which leaves two ocean columns
    // of the three.
    const Case cases[] = {
        {{{89, 0}, {1.4, 0}, {410, 0}},
         {"channel 500 GHz is outside the 1.4 .. 410 GHz the ocean model is fitted for; its "
          "results are extrapolated for 1 ocean column (first: own.col)"}},
        {{},
         {"channel 500 GHz is outside the 1.4 .. 410 GHz the ocean model is fitted for; its "
          "results are extrapolated for 1 ocean column (first: own.col)"}},
        {{{1.2, 0}, {405, 6}},
         {"channel 1.2 GHz is outside the 1.4 .. 410 GHz the ocean model is fitted for; its "
          "results are extrapolated for 2 ocean columns (first: calm.col)",
          "channel 405+-6 GHz is outside the 1.4 .. 410 GHz the ocean model is fitted for; its "
          "results are extrapolated for 2 ocean columns (first: calm.col)"}},
    };
    // With command-line channels the column's own are not used.
    EXPECT_EQ(fsapp::run_warnings(cols, cases[0].channels), std::vector<std::string>{});
    // Without command-line channels only own.col reaches 500 GHz, so the count is one and the
    // column named is own.col, not the first in the list.
    EXPECT_EQ(fsapp::run_warnings(cols, cases[1].channels), cases[1].warnings);
    EXPECT_EQ(fsapp::run_warnings(cols, cases[2].channels), cases[2].warnings);
}

TEST(Channels, ListsAndBounds) {
    struct Good {
        const char* text;
        std::vector<std::pair<double, double>> channels;
    };
    // Both ends of the range are allowed, for sidebands too: 2+-1 reaches down to exactly 1 GHz
    // and 999+-1 up to exactly 1000 GHz. Spaces around an item and one leading plus sign are
    // accepted.
    const Good good[] = {
        {"1", {{1, 0}}},
        {"1000", {{1000, 0}}},
        {" 2+-1 , 999+-1", {{2, 1}, {999, 1}}},
        {"+89", {{89, 0}}},
        {"183.31\xC2\xB1"
         "7",
         {{183.31, 7}}},
    };
    for (const Good& g : good) {
        const auto ch = fsapp::parse_channels(g.text);
        ASSERT_EQ(ch.size(), g.channels.size()) << g.text;
        for (std::size_t k = 0; k < ch.size(); ++k) {
            EXPECT_EQ(ch[k].centre, g.channels[k].first) << g.text;
            EXPECT_EQ(ch[k].offset, g.channels[k].second) << g.text;
        }
    }
    // The centres 1.5 and 999.5 are in range, but 1.5+-0.6 reaches down to 0.9 GHz and 999.5+-1 up
    // to 1000.5 GHz. Only a comma separates items, so "10 20" is not read as two channels.
    for (const char* bad :
         {"10,", ",10", "10,,20", " , ", "0.999", "1000.001", "1e-46", "0.000001", "1.5+-0.6",
          "999.5+-1", "89+-nan", "inf", "nan", "10 20", "++10", "89+-1e39"})
        EXPECT_THROW(fsapp::parse_channels(bad), std::invalid_argument) << bad;
    EXPECT_THROW(fsapp::parse_numbers("1,"), std::invalid_argument);
    // 1e39 would fit the double that is returned, but it is beyond the range of a float and is
    // refused.
    EXPECT_THROW(fsapp::parse_numbers("1e39"), std::invalid_argument);
    EXPECT_EQ(fsapp::parse_numbers(" 1, 2.5 ,3"), (std::vector<double>{1, 2.5, 3}));
}

// The program: reader errors end it with status 1 and write nothing; warnings leave it running.
TEST(ColumnFile, ProgramRefusesHostileInputAndWarnsOutsideTheOceanModel) {
    // Runs the whole program inside the test process. main_program writes to the streams it is
    // given, so its output and messages can be compared as strings.
    const auto program = [](std::vector<std::string> args) {
        // args is the lambda's own copy. The program name has to be inserted before the pointers
        // are taken, since changing the vector afterwards could leave them dangling.
        args.insert(args.begin(), "fourstream");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int status =
            fsapp::main_program(static_cast<int>(argv.size()), argv.data(), out, err);
        return std::make_tuple(status, out.str(), err.str());
    };
    const std::string clear = examples_dir + "midlatitude_clear.col";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A fault in a file is reported as "error:" with its path, while a fault in an option is
    // reported under the option's name, with no file or line.
    const Case refused[] = {
        {{"run", "/dev/zero"},
         "fourstream: error: /dev/zero: the file holds more than 16 MiB, the most a column file "
         "may hold\n"},
        {{"run", "/tmp"}, "fourstream: error: /tmp: is a directory, not a column file\n"},
        {{"run", clear, "--channels", "10,"},
         "fourstream: --channels: channel list '10,' has an empty item (a stray comma?)\n"},
        {{"run", clear, "--channels", "0.000001"},
         "fourstream: --channels: channel '0.000001' is outside 1 .. 1000 GHz\n"},
        {{"run", clear, "--channels", "1e-46"},
         "fourstream: --channels: channel '1e-46' is outside 1 .. 1000 GHz\n"},
        {{"run", clear, "--channels", "10+-9.5"},
         "fourstream: --channels: channel '10+-9.5': the lower sideband 0.5 GHz is outside 1 .. "
         "1000 GHz\n"},
        {{"run", clear, "--angle", "30,"},
         "fourstream: --angle: number list '30,' has an empty item (a stray comma?)\n"},
    };
    for (const Case& c : refused) {
        const auto [status, out, err] = program(c.args);
        EXPECT_EQ(status, 1) << c.args.back();
        // Nothing may reach the output stream when a run is refused, so a script never picks up
        // half a table.
        EXPECT_EQ(out, "") << c.args.back();
        EXPECT_EQ(err, c.err);
    }
    // 600 GHz is inside the 1 .. 1000 GHz that the channel parser accepts but outside the range
    // the ocean model is fitted for, so the run goes on with a warning and status 0.
    const auto [status, out, err] =
        program({"run", clear, "--channels", "89,600", "--format", "csv"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err,
              "fourstream: warning: channel 600 GHz is outside the 1.4 .. 410 GHz the ocean model "
              "is fitted for; "
              "its results are extrapolated for 1 ocean column (first: " +
                  clear + ")\n");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);  // header and two rows

    // The full-height column, down and up, at every imager channel: physical TBs.
    for (bool up : {false, true}) {
        std::vector<std::string> args = {"run", examples_dir + "us_standard_clear.col", "--format",
                                         "csv"};
        if (up) args.push_back("--up");
        const auto [st, o, e] = program(args);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(e, "");
        std::istringstream rows(o);
        std::string row;
        std::getline(rows, row);  // header
        int n = 0;
        while (std::getline(rows, row)) {
            std::vector<std::string> f;
            std::istringstream cells(row);
            for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
            // Must be an ASSERT, as cells 4 and 5 are read next.
            ASSERT_GE(f.size(), 6u) << row;
            // These two cells hold the brightness temperatures. A cell that is not a number is
            // read as 0 by strtod and fails the range check.
            for (int k : {4, 5}) {
                const double tb = std::strtod(f[k].c_str(), nullptr);
                EXPECT_TRUE(tb > 2.7 && tb < 300) << row;
            }
            ++n;
        }
        // One row for each default channel; the count also keeps an empty table from passing the
        // loop unnoticed.
        EXPECT_EQ(n, 8);
    }
}

// The bundled storm under a full-height atmosphere (to 120 km, 2.5e-5 hPa), read from its file
// as a user would: looking down, the same column cut at 30 km gives the same brightness
// temperatures (the layers above hold at most 1e-4 of optical depth), and looking up every
// value is finite and between cold space and the warmest level.
TEST(ColumnFile, FullHeightStormExample) {
    const Column full = parse_column(slurp(examples_dir + "storm_full_height.col"), "storm.col");
    ASSERT_EQ(full.levels.size(), 50u);
    ASSERT_LT(full.levels.front().p, 1e-4f);
    Column cut = full;
    // Levels run from the top down, so everything before the first level at or below 30 km lies
    // above it and is removed.
    cut.levels.erase(cut.levels.begin(),
                     std::find_if(cut.levels.begin(), cut.levels.end(),
                                  [](const Level& l) { return l.z <= 30000.0f; }));
    // The file has a level at exactly 30 km, so the cut leaves no partial layer at the top.
    ASSERT_EQ(cut.levels.front().z, 30000.0f);
    for (const fsapp::Channel& ch : fsapp::default_channels()) {
        // Both sidebands are run as separate frequencies. For a channel with offset 0 this is the
        // same frequency twice.
        for (double f : {ch.centre - ch.offset, ch.centre + ch.offset}) {
            SCOPED_TRACE(::testing::Message() << f << " GHz");
            const fsapp::View down = fsapp::view_at(52.8), up = fsapp::view_at(52.8, true);
            const fourstream::Result a = run_one(full, f, down), b = run_one(cut, f, down);
            EXPECT_NEAR(a.tb_v, b.tb_v, 0.02);
            EXPECT_NEAR(a.tb_h, b.tb_h, 0.02);
            // Exact equality, unlike the temperatures: the levels above the cut must add nothing
            // at all to lwp.
            EXPECT_EQ(a.lwp, b.lwp);
            const fourstream::Result u = run_one(full, f, up);
            // A NaN fails this check too, because both comparisons are then false.
            for (float tb : {a.tb_v, a.tb_h, u.tb_v, u.tb_h}) {
                EXPECT_TRUE(tb > 3.0f && tb < 300.0f) << tb;
            }
        }
    }
}

}  // namespace
