// The column file reader: good files in every accepted form, and every error with its line.
#include <gtest/gtest.h>

#include <string>

#include "column_file.h"

namespace {

using fsapp::Column;
using fsapp::InputError;
using fsapp::parse_column;

const std::string settings = "name = test\nsurface = ocean\nsurface_temperature = 295\n";
const std::string rows_up =
    "0     1000  290  80  0.1 0.5 0   0    0\n"
    "1000   890  284  85  0.2 0.3 0   0    0\n"
    "5000   540  260  60  0   0   0.05 0.2 0.1\n";
const std::string rows_down =
    "5000   540  260  60  0   0   0.05 0.2 0.1\n"
    "1000   890  284  85  0.2 0.3 0   0    0\n"
    "0     1000  290  80  0.1 0.5 0   0    0\n";

TEST(ColumnFile, LevelsUpOrDownGiveTheSameColumn) {
    const Column up = parse_column(settings + rows_up, "up.col");
    const Column down = parse_column(settings + rows_down, "down.col");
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

TEST(ColumnFile, SettingsAndTheirDefaults) {
    const Column c = parse_column(
        "# comment line\n"
        "surface = snow   # trailing comment\n"
        "reflection = lambertian\nmixing_rule = em\nchannels = 89, 183.31+-7\nangle = 0, 53.1\n" +
            rows_up,
        "dir/snowy.col");
    EXPECT_EQ(c.name, "snowy");  // from the file name
    EXPECT_EQ(c.surface, fsapp::Surface::snow);
    EXPECT_EQ(c.surface_param, 1.0f);              // default snow class
    EXPECT_EQ(c.surface_temperature, 290.0f);      // the lowest level's temperature
    EXPECT_EQ(c.reflection, "L");
    EXPECT_EQ(c.mixing_rule, "EM");
    ASSERT_EQ(c.channels.size(), 2u);
    EXPECT_EQ(c.channels[1].centre, 183.31);
    EXPECT_EQ(c.channels[1].offset, 7.0);
    EXPECT_EQ(c.angles, (std::vector<double>{0, 53.1}));
    EXPECT_EQ(parse_column("surface = emissivity\n" + rows_up, "e").surface_param, 0.9f);
    EXPECT_EQ(parse_column(rows_up, "o").surface_param, 35.0f);
}

TEST(ColumnFile, ProfileToolsFileIsAClearColumn) {
    const Column c = parse_column(
        "3 levels from the profile editor\n"
        "0.000000   1000.000000   290.000000   80.000000\n"
        "1000.000000   890.000000   284.000000   85.000000\n"
        "5000.000000 540.000000\n260.000000   60.000000\n",
        "sounding.txt");
    ASSERT_EQ(c.levels.size(), 3u);
    EXPECT_EQ(c.levels.front().p, 540.0f);
    EXPECT_EQ(c.levels.back().rh, 80.0f);
    EXPECT_EQ(c.levels.back().rain, 0.0f);
    EXPECT_EQ(c.surface, fsapp::Surface::ocean);
}

TEST(ColumnFile, ErrorsNameTheFileTheLineAndTheFault) {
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
        {level1 + "1000 890 284 85 0 0 0 0 0\n2000 950 280 85 0 0 0 0 0\n", "pressure not monotonic", 3},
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
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InputError& e) {
            const std::string where = c.line > 0 ? "bad.col:" + std::to_string(c.line) + ": " : "bad.col: ";
            EXPECT_EQ(std::string(e.what()).rfind(where + c.message, 0), 0u)
                << "got: " << e.what() << "\nwanted: " << where + c.message;
        }
    }
}

TEST(ColumnFile, UnreadableFileIsNamed) {
    try {
        fsapp::read_column("/nonexistent/column.col");
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/column.col: cannot open the file");
    }
}

TEST(Channels, SingleAndDoubleSideband) {
    const auto ch = fsapp::parse_channels("10.65, 183.31+-3,183.31\xC2\xB1" "7");
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[0].offset, 0.0);
    EXPECT_EQ(ch[1].label(), "183.31+-3");
    EXPECT_EQ(ch[2].offset, 7.0);
    for (const char* bad : {"", "abc", "-3", "89+-", "10+-20", "2000"})
        EXPECT_THROW(fsapp::parse_channels(bad), std::invalid_argument) << bad;
}

}  // namespace
