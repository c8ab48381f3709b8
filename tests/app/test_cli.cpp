// The fourstream program: its commands, its errors, and the physics of its results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli.h"
#include "fourstream/column_file.hpp"
#include "fourstream/fourstream.h"
#include "fourstream/output_file.hpp"
#include "model.h"
#include "report.h"

namespace {

// What one run of the program leaves behind: its exit status and the text of its two streams.
// run_program leaves out empty, because there standard output goes straight to a file or device.
struct Outcome {
    int status;
    std::string out, err;
};

// Calls the program's entry point inside the test process, with string streams in place of the
// terminal. The arguments are taken by value so that the program name can go in front; argv then
// holds pointers into those strings, so args must not change once argv is filled.
Outcome program(std::vector<std::string> args) {
    args.insert(args.begin(), "fourstream");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = fsapp::main_program(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

// Ends in a slash, so tests append a bare file name to it.
const std::string examples = std::string(FOURSTREAM_SOURCE_DIR) + "/examples/";

std::string temp_path(const std::string& name) {
    return (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + name;
}

// Replaces what the file held before. The stream is a temporary that closes at the end of the
// statement, so the text is on disk before the next step reads it.
void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The last newline does not add an empty line: "a\nb\n" gives two entries. The tests that compare
// row counts rely on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A small JSON checker: accepts exactly one JSON value and nothing else.
struct Json {
    // A reference, not a copy: the checked text must outlive the checker, so the callers pass a
    // named string.
    const std::string& s;
    // The read position shared by the methods below. Each one that succeeds leaves it just after
    // what it accepted; after a failure it may stand anywhere, and the callers give up at once.
    std::size_t i = 0;
    void ws() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Moves the position on a full match alone, so value() can try null, true and false in turn
    // from the same place. Near the end of the text compare() sees a shorter piece, so a cut-off
    // "nul" does not match.
    bool lit(const char* w) {
        const std::string t(w);
        if (s.compare(i, t.size(), t) != 0) return false;
        i += t.size();
        return true;
    }
    // A backslash makes the loop step over the character after it, so an escaped quote does not
    // end the string. Text that runs out before the closing quote returns false.
    bool str() {
        if (s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '"')
                return ++i, true;
        }
        return false;
    }
    // Takes the longest run of characters that can occur in a number and asks for at least one,
    // without checking their order. A bare nan is still refused, since neither lit() nor num()
    // accepts it; failed results must therefore appear as null.
    bool num() {
        const std::size_t b = i;
        while (i < s.size() && std::string("+-0123456789.eE").find(s[i]) != std::string::npos) ++i;
        return i > b;
    }
    // Recursive descent: the first character after blanks picks the kind, and objects and arrays
    // call value() again for their contents. Reading s[i] at the very end of a std::string gives a
    // null character, so cut-off text fails the comparisons instead of matching.
    bool value() {
        ws();
        if (i >= s.size()) return false;
        bool ok;
        if (s[i] == '{') {
            ++i, ws();
            // The empty object is accepted before the loop, because the loop insists on at least
            // one key.
            if (s[i] == '}') return ++i, true;
            do {
                ws();
                // The parts must run in this order: key, blanks, colon, then the nested value. The
                // comma operator skips the blanks before the colon is read, and && stops at the
                // first part that fails.
                ok = str() && (ws(), s[i++] == ':') && value();
                if (!ok) return false;
                ws();
            } while (s[i] == ',' && ++i);
            return s[i++] == '}';
        }
        if (s[i] == '[') {
            ++i, ws();
            if (s[i] == ']') return ++i, true;
            // A comma leads back to value(), so another element must follow it. For "[1,]" the
            // second call meets the closing bracket, matches nothing and returns false.
            do {
                if (!value()) return false;
                ws();
            } while (s[i] == ',' && ++i);
            return s[i++] == ']';
        }
        if (s[i] == '"') return str();
        return lit("null") || lit("true") || lit("false") || num();
    }
    // Requires the position to reach the end of the text, so output such as two objects in a row,
    // or a stray message after the JSON, is refused.
    bool document() { return value() && (ws(), i == s.size()); }
};

TEST(Program, HelpTexts) {
    for (const char* h : {"--help", "-h"}) {
        const Outcome o = program({h});
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.out.find("fourstream run FILE"), std::string::npos);
    }
    const Outcome o = program({"run", "--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("--channels LIST"), std::string::npos);
    EXPECT_NE(o.out.find("--threads N"), std::string::npos);
}

// Each case pairs a command line with a piece of the message it must give on standard error.
// Several start with a readable column file, so the check also shows that no result of that file
// is printed before the error is found.
TEST(Program, UsageErrorsExitWithStatusOneAndWriteNothing) {
    const std::string good = examples + "midlatitude_clear.col";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"fly"}, "unknown command 'fly'"},
        {{"run"}, "no column file given"},
        {{"run", good, "--bogus"}, "unknown option '--bogus'"},
        {{"run", good, "--format"}, "option --format needs a value"},
        {{"run", good, "--format", "xml"}, "unknown format 'xml'"},
        {{"run", good, "--angle", "95"}, "angle 95 is outside"},
        {{"run", good, "--mu", "0"}, "cosine 0 is outside"},
        {{"run", good, "--angle", "10", "--mu", "0.5"}, "give --angle or --mu, not both"},
        {{"run", good, "--threads", "0"}, "--threads takes a whole number"},
        {{"run", good, "--channels", "89,x"}, "--channels: channel 'x' is not a frequency"},
        {{"run", good, "/nonexistent.col"}, "error: /nonexistent.col: cannot open the file"},
    };
    for (const Case& c : cases) {
        const Outcome o = program(c.args);
        EXPECT_EQ(o.status, 1) << c.message;
        EXPECT_TRUE(o.out.empty()) << c.message;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << "got: " << o.err;
    }
}

TEST(Program, BadFileNamesItsLineAndLeavesNoOutputFile) {
    const std::string bad = temp_path("bad_column.col");
    write(bad, "surface = ocean\n0 1000 290 80 0 0 0 0 0\n1000 890 284 85 0 -1 0 0 0\n");
    const std::string target = temp_path("never_written.csv");
    // A file left by an earlier run of the tests would make the last check fail for the wrong
    // reason.
    std::remove(target.c_str());
    // The good file comes first, so the run has one usable column when it meets the bad one; it
    // must still stop without creating the output.
    const Outcome o = program({"run", examples + "midlatitude_clear.col", bad, "--output", target});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(bad + ":3: negative content: rain"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(target));
}

TEST(Program, DefaultRunPrintsThePhysicalTable) {
    const Outcome o = program({});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = lines_of(o.out);
    // The header is searched for, so lines printed above the table do not matter. If it is not
    // found, header ends equal to lines.size() and the assertion below fails before a row is
    // indexed.
    std::size_t header = 0;
    while (header < lines.size() && lines[header].find("channel (GHz)") == std::string::npos)
        ++header;
    ASSERT_LT(header + 8, lines.size()) << o.out;
    const char* channels[] = {"10.65", "18.7", "23.8",      "36.64",
                              "89",    "166",  "183.31+-3", "183.31+-7"};
    for (int k = 0; k < 8; ++k) {
        // Extraction splits on blanks, so the check does not depend on column widths. It works
        // because the channel labels contain none.
        std::istringstream row(lines[header + 1 + k]);
        std::string ch, solver;
        double v, h;
        row >> ch >> v >> h >> solver;
        EXPECT_EQ(ch, channels[k]);
        EXPECT_GT(v, 3.0) << ch;
        EXPECT_LT(v, 301.0) << ch;  // the warmest temperature of the column
        EXPECT_GT(h, 3.0) << ch;
        EXPECT_LT(h, 301.0) << ch;
        EXPECT_EQ(solver, "four-stream") << ch;  // a raining column scatters at every channel
    }
    EXPECT_NE(o.out.find("liquid water path:"), std::string::npos);
    EXPECT_NE(o.out.find("frozen water path:"), std::string::npos);
    EXPECT_NE(o.out.find("g/m2"), std::string::npos);
}

// A column without cloud or rain must take the non-scattering solver and report a liquid water
// path of exactly zero. Vertical polarisation must be at least as warm as horizontal in each
// channel at this slanted view over the ocean.
TEST(Program, ClearOceanIsPolarisedAndBounded) {
    const fsapp::Column c = fsapp::read_column(examples + "midlatitude_clear.col");
    fsapp::Plan plan;
    plan.channels = fsapp::default_channels();
    plan.views = {fsapp::view_at(52.8)};
    for (const auto& r : fsapp::run({c}, plan, 1)) {
        EXPECT_GE(r.result.tb_v, r.result.tb_h) << fsapp::label(r.channel);
        EXPECT_GT(r.result.tb_h, 3.0f);
        EXPECT_LT(r.result.tb_v, 288.0f);
        EXPECT_EQ(r.result.solver, fourstream::Solver::non_scattering);
        EXPECT_EQ(r.result.lwp, 0.0f);
    }
}

TEST(Program, ThreadedRunEqualsSingleThreadedBitForBit) {
    std::vector<fsapp::Column> columns;
    for (const char* f : {"tropical_rain.col", "snowfall_land.col", "midlatitude_clear.col"})
        columns.push_back(fsapp::read_column(examples + f));
    // Perturbed copies, so that the threads really work on different columns.
    for (int k = 1; k <= 3; ++k) {
        fsapp::Column c = columns[0];
        // For k = 1, 2, 3 the rain is scaled by 0.5, 1.0 and 1.5 and the snow by 0.7, 1.4 and 2.1.
        // With the three files this makes six columns.
        for (auto& l : c.levels) l.rain *= 0.5f * k, l.snow *= 0.7f * k;
        c.name += "_";
        c.name += std::to_string(k);
        columns.push_back(c);
    }
    fsapp::Plan plan;
    plan.channels = fsapp::parse_channels("18.7,89,183.31+-7");
    plan.views = {fsapp::view_at(52.8), fsapp::view_at(0, true)};
    const auto one = fsapp::run(columns, plan, 1);
    const auto two = fsapp::run(columns, plan, 3);
    // Six columns, two views and three channels give 36 rows, six to a column.
    ASSERT_EQ(one.size(), columns.size() * 2 * 3);
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t k = 0; k < one.size(); ++k) {
        EXPECT_EQ(one[k].column, two[k].column);
        // With six rows to a column, row k belongs to column k / 6: rows 0 to 5 to the first, 6 to
        // 11 to the second. Results must therefore be stored by position and not in the order in
        // which threads finish.
        EXPECT_EQ(one[k].column, k / 6);  // input order
        // Comparing bytes is stricter than ==, which treats 0 and -0 as equal, and it would also
        // accept two NaNs with the same bits.
        EXPECT_EQ(std::memcmp(&one[k].result.tb_v, &two[k].result.tb_v, sizeof(float)), 0) << k;
        EXPECT_EQ(std::memcmp(&one[k].result.tb_h, &two[k].result.tb_h, sizeof(float)), 0) << k;
        EXPECT_EQ(one[k].result.lwp, two[k].result.lwp);
        EXPECT_EQ(one[k].result.iwp, two[k].result.iwp);
    }
}

TEST(Program, TopDownAndBottomUpFilesGiveIdenticalResults) {
    std::ifstream in(examples + "tropical_rain.col");
    std::vector<std::string> settings, levels;
    for (std::string l; std::getline(in, l);) {
        // Blank lines, comments and lines with an equals sign count as settings; what is left is
        // taken as levels. The settings are written first in both copies, so the two files differ
        // in the order of their levels alone.
        if (l.empty() || l[0] == '#' || l.find('=') != std::string::npos)
            settings.push_back(l);
        else
            levels.push_back(l);
    }
    std::string up, down;
    for (const auto& s : settings) up += s + "\n";
    // Copied while up holds just the settings, before its levels are added.
    down = up;
    for (auto it = levels.begin(); it != levels.end(); ++it) up += *it + "\n";
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) down += *it + "\n";
    write(temp_path("rain_up.col"), up);
    write(temp_path("rain_down.col"), down);
    const Outcome a =
        program({"run", temp_path("rain_up.col"), "--format", "csv", "--channels", "36.64,166"});
    const Outcome b =
        program({"run", temp_path("rain_down.col"), "--format", "csv", "--channels", "36.64,166"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The whole text is compared, including the column name in each row, so that name must not
    // depend on the two different file names.
    EXPECT_EQ(a.out, b.out);
}

TEST(Program, CsvAndJsonAreParseable) {
    const std::vector<std::string> base = {"run",
                                           examples + "midlatitude_clear.col",
                                           examples + "snowfall_land.col",
                                           "--channels",
                                           "23.8,183.31+-3",
                                           "--angle",
                                           "0,45"};
    auto args = base;
    args.insert(args.end(), {"--format", "csv"});
    const Outcome csv = program(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = lines_of(csv.out);
    // One header line, then two columns by two channels by two angles, so nine lines.
    ASSERT_EQ(rows.size(), 1u + 2 * 2 * 2);
    // Eight commas make nine fields. Counting them this way works because no field in these rows
    // contains a comma itself.
    for (const auto& r : rows) EXPECT_EQ(std::count(r.begin(), r.end(), ','), 8) << r;
    EXPECT_EQ(rows[0].rfind("column,channel_ghz,angle_deg", 0), 0u);

    args = base;
    const std::string target = temp_path("results.json");
    args.insert(args.end(), {"--format", "json", "--output", target});
    const Outcome json = program(args);
    ASSERT_EQ(json.status, 0) << json.err;
    // With --output the results go to the file and standard output stays empty.
    EXPECT_TRUE(json.out.empty());
    std::ifstream in(target);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Json{text}.document()) << text;
    // One brace opens the outer object and one opens each of the eight rows, so a row that is
    // missing or doubled shows up here.
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 1 + 8);
}

// --exact: the CSV numbers read back as the very floats that run() computed.
TEST(Program, ExactNumbersReadBackAsTheSameFloats) {
    const std::string file = examples + "tropical_rain.col";
    const Outcome csv =
        program({"run", file, "--format", "csv", "--exact", "--channels", "18.7,89,183.31+-7"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The plan sets channels but no views, just as the command line gives no angle. Rows and
    // results line up only while the defaults of Plan and of the program agree.
    fsapp::Plan plan;
    plan.channels = fsapp::parse_channels("18.7,89,183.31+-7");
    const auto results = fsapp::run({fsapp::read_column(file)}, plan, 1);
    const auto rows = lines_of(csv.out);
    ASSERT_EQ(rows.size(), 1 + results.size());
    for (std::size_t k = 0; k < results.size(); ++k) {
        std::vector<std::string> f;
        std::stringstream ss(rows[k + 1]);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        ASSERT_EQ(f.size(), 9u) << rows[k + 1];
        // Fields 4 to 7 of a row, counted from zero, are the two brightness temperatures and the
        // liquid and frozen water paths, in the same order as want below.
        const float got[] = {std::stof(f[4]), std::stof(f[5]), std::stof(f[6]), std::stof(f[7])};
        const float want[] = {results[k].result.tb_v, results[k].result.tb_h, results[k].result.lwp,
                              results[k].result.iwp};
        // Plain equality on purpose: the printed digits must be enough for the text to convert
        // back to the same float, so a tolerance would hide a loss of digits.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << rows[k + 1] << " field " << 4 + i;
    }
    // Without --exact the numbers are rounded to 4 decimals, which does not keep every float.
    const Outcome rounded =
        program({"run", file, "--format", "csv", "--channels", "18.7,89,183.31+-7"});
    EXPECT_NE(rounded.out, csv.out);
}

// ---- Failed columns -----------------------------------------------------------------------

// The clear column, and a copy over a surface type the library does not know (a file cannot
// say so: the reader accepts only the four known surfaces). The front end refuses it before
// the library is called, and the run reports that for each of its rows.
std::vector<fsapp::Column> clear_and_broken() {
    const fsapp::Column clear = fsapp::read_column(examples + "midlatitude_clear.col");
    fsapp::Column broken = clear;
    broken.name = "broken";
    broken.surface = static_cast<fourstream::Surface>(7);
    return {clear, broken};
}

const std::string broken_why =
    "invalid column: surface: 7 is not a surface kind (ocean 0, emissivity 1, sea_ice 2, snow 3)";

// Two channels by two views give four rows for each column. The expected texts below rely on the
// order: both channels at the first view, then both at the second.
fsapp::RunOptions two_channels_two_views(fsapp::Format format) {
    fsapp::RunOptions o;
    o.plan.channels = fsapp::parse_channels("18.7,183.31+-7");
    o.plan.views = {fsapp::view_at(52.8), fsapp::view_at(0, true)};
    o.format = format;
    return o;
}

// Hands columns straight to the run, past the file reader, which is how a column that no file can
// describe gets in. The result has the same shape as that of program().
Outcome run_columns(const std::vector<fsapp::Column>& columns, const fsapp::RunOptions& o) {
    std::ostringstream out, err;
    const int status = fsapp::run_columns(columns, o, out, err);
    return {status, out.str(), err.str()};
}

TEST(FailedColumns, BecomeFailedRowsReportedOnStandardErrorWithStatusTwo) {
    const auto columns = clear_and_broken();
    const std::vector<std::string> expected_err = {
        "fourstream: column 'broken' at 18.7 GHz, 52.8 deg down: " + broken_why,
        "fourstream: column 'broken' at 183.31+-7 GHz, 52.8 deg down: " + broken_why,
        "fourstream: column 'broken' at 18.7 GHz, 0 deg up: " + broken_why,
        "fourstream: column 'broken' at 183.31+-7 GHz, 0 deg up: " + broken_why};
    // One thread and three must give the same text, so the messages have to come out in row order
    // however the threads are scheduled.
    for (unsigned threads : {1u, 3u}) {
        auto o = two_channels_two_views(fsapp::Format::csv);
        o.threads = threads;
        const Outcome both = run_columns(columns, o);
        const Outcome alone = run_columns({columns[0]}, o);
        EXPECT_EQ(both.status, fsapp::status_failed);
        EXPECT_EQ(both.status, 2);
        EXPECT_EQ(alone.status, 0);
        EXPECT_EQ(alone.err, "");
        EXPECT_EQ(lines_of(both.err), expected_err);
        // The good column's rows are those of a run without the broken one; the broken rows
        // carry NaN and "failed".
        const auto rows = lines_of(both.out), good = lines_of(alone.out);
        ASSERT_EQ(rows.size(), 1u + 8u);
        ASSERT_EQ(good.size(), 1u + 4u);
        // The header and the good column's four rows are the first five lines, and they must equal
        // the complete output of a run without the broken column.
        EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5), good);
        const std::string broken_rows[] = {"broken,18.7,52.8000,down,nan,nan,nan,nan,failed",
                                           "broken,183.31+-7,52.8000,down,nan,nan,nan,nan,failed",
                                           "broken,18.7,0.0000,up,nan,nan,nan,nan,failed",
                                           "broken,183.31+-7,0.0000,up,nan,nan,nan,nan,failed"};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(rows[5 + k], broken_rows[k]) << threads;
    }
}

// A column name with control characters reaches the terminal as \xNN escapes.
TEST(FailedColumns, ReportShowsControlCharactersEscaped) {
    auto columns = clear_and_broken();
    // Holds an escape character and a carriage return, which a terminal would act on. The report
    // must show them as \x1b and \x0d and leave the printable characters between them as they are.
    columns[1].name = "evil\x1b[2J\rname";
    fsapp::RunOptions o = two_channels_two_views(fsapp::Format::csv);
    o.plan.channels = fsapp::parse_channels("89");
    o.plan.views = {fsapp::view_at(52.8)};
    const Outcome r = run_columns(columns, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fourstream: column 'evil\\x1b[2J\\x0dname' at 89 GHz, 52.8 deg down: " +
                         broken_why + "\n");
}

TEST(FailedColumns, AreNullInJsonAndMarkedInTheTable) {
    const auto columns = clear_and_broken();
    const Outcome json = run_columns(columns, two_channels_two_views(fsapp::Format::json));
    EXPECT_EQ(json.status, 2);
    EXPECT_TRUE(Json{json.out}.document()) << json.out;
    std::size_t failed_rows = 0;
    for (const auto& row : lines_of(json.out)) {
        // Picks out the broken column's rows by their quoted name. This needs each row on a line
        // of its own, and the count after the loop makes sure that rows were found at all.
        if (row.find("\"broken\"") == std::string::npos) continue;
        ++failed_rows;
        for (const char* key : {"\"tb_v_k\": null", "\"tb_h_k\": null", "\"lwp_g_m2\": null",
                                "\"iwp_g_m2\": null", "\"solver\": \"failed\""})
            EXPECT_NE(row.find(key), std::string::npos) << key << " in " << row;
    }
    EXPECT_EQ(failed_rows, 4u);

    const Outcome table = run_columns(columns, two_channels_two_views(fsapp::Format::table));
    EXPECT_EQ(table.status, 2);
    for (const auto& row : lines_of(table.out)) {
        if (row.rfind("broken", 0) != 0) continue;
        std::istringstream fields(row);
        std::string name, channel, angle, view, tbv, tbh, lwp, iwp, solver;
        fields >> name >> channel >> angle >> view >> tbv >> tbh >> lwp >> iwp >> solver;
        // Joining the last five fields checks them in one comparison: four times nan, then failed.
        EXPECT_EQ(tbv + tbh + lwp + iwp + solver, "nannannannanfailed") << row;
    }
}

TEST(FailedColumns, OutputFileIsWrittenWithStatusTwo) {
    const std::string target = temp_path("with_failures.csv");
    std::remove(target.c_str());
    auto o = two_channels_two_views(fsapp::Format::csv);
    const Outcome to_out = run_columns(clear_and_broken(), o);
    o.output = target;
    const Outcome to_file = run_columns(clear_and_broken(), o);
    EXPECT_EQ(to_file.status, 2);
    EXPECT_EQ(to_file.out, "");
    // Sending the results to a file must not change the messages on standard error.
    EXPECT_EQ(to_file.err, to_out.err);
    std::ifstream in(target);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, to_out.out);
}

// The run installs its own handler for its duration only.
void other_handler(const char*, int, const char*) {}

TEST(FailedColumns, RunPutsBackTheHandlerInEffectBefore) {
    // Setting a handler returns the one it replaces. The final call uses this twice: it reports
    // which handler the run left in place, and it puts back the one from before the test.
    const fourstream_error_handler before = fourstream_set_error_handler(other_handler);
    fsapp::run(clear_and_broken(), two_channels_two_views(fsapp::Format::csv).plan, 2);
    EXPECT_EQ(fourstream_set_error_handler(before), other_handler);
}

TEST(Program, HelpDocumentsTheExitStatuses) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"run", "--help"}}) {
        const Outcome o = program(args);
        // The status, blanks, the meaning.
        auto states = [&o](char status, const std::string& meaning) {
            for (std::size_t at = o.out.find(meaning); at != std::string::npos;
                 at = o.out.find(meaning, at + 1)) {
                std::size_t k = at;
                while (k > 0 && o.out[k - 1] == ' ') --k;
                if (k < at && k > 0 && o.out[k - 1] == status) return true;
            }
            return false;
        };
        EXPECT_TRUE(states('0', "every result computed")) << o.out;
        EXPECT_TRUE(states('1', "nothing computed")) << o.out;
        EXPECT_TRUE(states('2', "completed with failed columns")) << o.out;
    }
}

// ---- Standard output ---------------------------------------------------------------------

// A stream buffer whose every write fails, as a full disk or a closed pipe makes it.
struct FailingBuffer : std::streambuf {
    // The buffer has no space of its own, so single characters arrive here and end of file reports
    // the failure. Blocks go to xsputn, which claims that nothing was written; in both cases the
    // ostream turns bad.
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(StandardOutput, FailedWriteIsReportedWithStatusOne) {
    const std::string clear = examples + "midlatitude_clear.col";
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--help"}, {"run", "--help"}, {"run", clear}, {"run", clear, "--format", "csv"}};
    for (const auto& args : cases) {
        // Owns the strings that argv points to, so it has to live until main_program returns.
        std::vector<std::string> argv_s = {"fourstream"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const auto& a : argv_s) argv.push_back(a.c_str());
        FailingBuffer buffer;
        std::ostream out(&buffer);
        std::ostringstream err;
        const int status =
            fsapp::main_program(static_cast<int>(argv.size()), argv.data(), out, err);
        EXPECT_EQ(status, 1) << args.size();
        EXPECT_EQ(err.str(), "fourstream: error: cannot write standard output\n");
    }
}

// The built program with its standard output on a given file.
Outcome run_program(const std::vector<std::string>& args, const char* stdout_path) {
    const std::string err_path = temp_path("program_stderr.txt");
    std::vector<char*> argv{const_cast<char*>(FOURSTREAM_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened without O_CREAT, so the target must already exist; the test creates its sink file
        // first for this reason.
        const int fd1 = open(stdout_path, O_WRONLY);
        const int fd2 = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit ends the child without running exit handlers or flushing buffers copied from the
        // parent, which could print test output twice. Status 127 marks a failure before the
        // program started, distinct from the statuses 0, 1 and 2 expected of the program.
        if (fd1 < 0 || fd2 < 0 || dup2(fd1, 1) < 0 || dup2(fd2, 2) < 0) _exit(127);
        execv(FOURSTREAM_PROGRAM, argv.data());
        _exit(127);
    }
    Outcome o{-1, "", ""};
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        o.status = WEXITSTATUS(wstatus);
    std::ifstream in(err_path);
    o.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return o;
}

TEST(StandardOutput, FullDeviceGivesStatusOne) {
    // Writes to /dev/full fail with "no space left", which is how the test gets a real write
    // error. Systems without that device skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string clear = examples + "midlatitude_clear.col";
    const std::vector<std::vector<std::string>> cases = {
        {"run", clear}, {"run", clear, "--format", "json"}, {"--help"}};
    for (const auto& args : cases) {
        const Outcome o = run_program(args, "/dev/full");
        EXPECT_EQ(o.status, 1) << args.back();
        EXPECT_EQ(o.err, "fourstream: error: cannot write standard output\n") << args.back();
    }
    // The same runs to a writable file succeed.
    const std::string sink = temp_path("program_stdout.txt");
    write(sink, "");
    EXPECT_EQ(run_program({"run", clear}, sink.c_str()).status, 0);
}

// ---- The output file ---------------------------------------------------------------------

// A fresh folder for each test.
class OutputFile : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        // mkdtemp replaces the six X characters in place with a unique ending, so it needs a
        // writable string, and the folder's name can be taken from it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "fsout_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights again before deleting, in case a test took them away. The
        // error_code forms report failure without throwing, so cleaning up cannot throw out of the
        // fixture.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // The names in the folder as a set, so the order in which the file system returns them does
    // not matter. Comparing listings reveals a temporary file left behind under an unknown name.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    Outcome run_to(const std::string& target) const {
        return program(
            {"run", examples + "midlatitude_clear.col", "--format", "csv", "--output", target});
    }
};

TEST_F(OutputFile, RefusesWhatIsNotARegularFileItMayReplace) {
    write(at("victim.txt"), "precious\n");
    std::filesystem::create_symlink(at("victim.txt"), at("link.csv"));
    std::filesystem::create_symlink(at("nowhere.txt"), at("dangling.csv"));
    // A FIFO without a reader would block a plain open for writing, so the program has to
    // recognise it by its file type before opening it.
    ASSERT_EQ(mkfifo(at("fifo.csv").c_str(), 0644), 0);
    std::filesystem::create_directory(at("folder.csv"));
    write(at("readonly.csv"), "keep me\n");
    ASSERT_EQ(chmod(at("readonly.csv").c_str(), 0444), 0);
    struct Case {
        std::string target, message;
    };
    const Case cases[] = {
        {at("link.csv"), "link.csv: it is a symbolic link (not followed, not replaced)"},
        {at("dangling.csv"), "dangling.csv: it is a symbolic link"},
        {at("fifo.csv"), "fifo.csv: it is a FIFO (not replaced)"},
        {at("folder.csv"), "folder.csv: it is a directory"},
        {at("readonly.csv"), "readonly.csv: it is read-only (not replaced)"},
        {at("folder.csv") + "/", "the name ends in '/'"},
        {at("missing/out.csv"), "folder " + at("missing") + ": No such file or directory"},
        {"", "--output needs a file name, not ''"},
    };
    // Taken after the special files are made, so each refusal below must leave exactly these
    // names, with no temporary file and no new target of the dangling link.
    const std::set<std::string> before = listing();
    for (const Case& c : cases) {
        const Outcome o = run_to(c.target);
        EXPECT_EQ(o.status, 1) << c.target;
        EXPECT_EQ(o.out, "") << c.target;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.target << ": " << o.err;
        EXPECT_EQ(listing(), before) << c.target;
    }
    // Untouched: the link and what it points to, the FIFO, the folder, the read-only file.
    EXPECT_TRUE(std::filesystem::is_symlink(at("link.csv")));
    EXPECT_EQ(read(at("victim.txt")), "precious\n");
    EXPECT_TRUE(std::filesystem::is_fifo(at("fifo.csv")));
    EXPECT_TRUE(std::filesystem::is_directory(at("folder.csv")));
    EXPECT_TRUE(std::filesystem::is_empty(at("folder.csv")));
    EXPECT_EQ(read(at("readonly.csv")), "keep me\n");
}

TEST_F(OutputFile, RefusesAnInputUnderAnyName) {
    const std::string column = read(examples + "midlatitude_clear.col");
    write(at("in.col"), column);
    // A hard link is a second name for the same file, so comparing paths would miss it. The
    // program has to notice that both names lead to one file, or it would replace its own input.
    std::filesystem::create_hard_link(at("in.col"), at("alias.col"));
    for (const std::string& target : {at("in.col"), at("alias.col")}) {
        const Outcome o = program({"run", at("in.col"), "--output", target});
        EXPECT_EQ(o.status, 1) << target;
        EXPECT_NE(o.err.find(target + ": it is the input file " + at("in.col") + " (not replaced)"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(read(at("in.col")), column);
        EXPECT_EQ(listing(), (std::set<std::string>{"in.col", "alias.col"}));
    }
}

TEST_F(OutputFile, WritesThroughAUniqueTemporaryAndLeavesFilePartialAlone) {
    // A file with this name could be mistaken for a leftover of an earlier write. It must survive
    // with its contents, and the final listing shows that the run's own temporary file is gone.
    write(at("out.csv.partial"), "the user's own file\n");
    write(at("out.csv"), "old results\n");
    const Outcome o = run_to(at("out.csv"));
    ASSERT_EQ(o.status, 0) << o.err;
    const Outcome to_stdout =
        program({"run", examples + "midlatitude_clear.col", "--format", "csv"});
    EXPECT_EQ(read(at("out.csv")), to_stdout.out);
    EXPECT_EQ(read(at("out.csv.partial")), "the user's own file\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"out.csv", "out.csv.partial"}));
}

TEST_F(OutputFile, KeepsThePermissionsOfTheTarget) {
    const mode_t modes[] = {0600, 0640, 0664, 0755};
    for (mode_t mode : modes) {
        const std::string target = at("mode.csv");
        write(target, "old\n");
        // Set with chmod because the mode of a newly created file also depends on the umask. Each
        // mode tested keeps the owner's write permission, since a read-only target is refused.
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        ASSERT_EQ(run_to(target).status, 0);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // The mask 07777 drops the file type bits and keeps the permission bits, so a plain mode
        // can be compared.
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_NE(read(target), "old\n");
    }
    // A new name: 0666 less the umask.
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const mode_t old = umask(mask);
        // The mask appears in the name in decimal, as in new_18.csv for 022, which gives each pass
        // a name that does not exist yet. The expected modes are 0644, 0600 and 0664.
        const std::string target = at("new_" + std::to_string(mask) + ".csv");
        const int status = run_to(target).status;
        // The umask belongs to the whole process, so it is put back before the assertion, which
        // would leave the test early on failure.
        umask(old);
        ASSERT_EQ(status, 0);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
    }
}

// A signal while the temporary file exists removes it and ends the program by the signal;
// the target keeps its old contents.
TEST_F(OutputFile, SignalDuringTheWriteRemovesTheTemporaryFile) {
    // The fast style forks the running test. The threadsafe style would start the test binary
    // again, and SetUp would then make a different folder from the one the parent checks.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string target = at("signalled.csv");
        write(target, "old results\n");
        // The callback raises the signal in the child process in the middle of the write. The
        // check asks for death by that very signal, so a child that catches it and exits normally
        // does not pass. The parent then inspects the shared folder.
        EXPECT_EXIT(
            fsapp::write_output_file(target, std::string(1 << 20, 'x'), [sig] { raise(sig); }),
            ::testing::KilledBySignal(sig), "");
        EXPECT_EQ(listing(), (std::set<std::string>{"signalled.csv"})) << sig;
        EXPECT_EQ(read(target), "old results\n") << sig;
    }
    // Without a signal the same call replaces the file, and the handlers are gone afterwards.
    const std::string target = at("signalled.csv");
    fsapp::write_output_file(target, "new\n");
    EXPECT_EQ(read(target), "new\n");
    struct sigaction now {};
    // With a null new action, sigaction just reports the current one and changes nothing.
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// ---- CSV text fields a spreadsheet would run as formulas -----------------------------------

TEST(Csv, FormulaLikeTextFieldsAreEscaped) {
    struct Case {
        std::string name, field;
    };
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+41", "\"'+41\""},
        {"-3", "\"'-3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tcmd", "\"'\tcmd\""},
        {"\rcmd", "\"'\rcmd\""},
        {"plain", "plain"},
        {"a=b+c", "a=b+c"},
        {"with, comma", "\"with, comma\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
    };
    for (const Case& c : cases) {
        fsapp::Column col;
        col.name = c.name;
        fsapp::Row r;
        r.channel = fsapp::parse_channel("89");
        // The row keeps its default values apart from the channel, and its name comes from the
        // single column passed in.
        const std::string text = fsapp::format_results({col}, {r}, fsapp::Format::csv);
        // Skips the header line, so the comparison starts at the first field of the row.
        const std::size_t row = text.find('\n') + 1;
        // Compared by length and not by splitting, because the fields may hold commas, quotes or a
        // carriage return. For "+41" the first seven characters must be the quoted field with its
        // added apostrophe and the comma; the channel 89 must follow directly.
        EXPECT_EQ(text.substr(row, c.field.size() + 1), c.field + ",") << c.name;
        EXPECT_EQ(text.substr(row + c.field.size() + 1, 3), "89,") << c.name;
    }
}

}  // namespace
