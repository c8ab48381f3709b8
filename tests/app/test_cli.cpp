// The fourstream program: its commands, its errors, and the physics of its results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "column_file.h"
#include "model.h"

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome program(std::vector<std::string> args) {
    args.insert(args.begin(), "fourstream");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = fsapp::main_program(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

const std::string examples = std::string(FOURSTREAM_SOURCE_DIR) + "/examples/";

std::string temp_path(const std::string& name) {
    return (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + name;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool exists(const std::string& path) { return std::ifstream(path).good(); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A small JSON checker: accepts exactly one JSON value and nothing else.
struct Json {
    const std::string& s;
    std::size_t i = 0;
    void ws() { while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i; }
    bool lit(const char* w) {
        const std::string t(w);
        if (s.compare(i, t.size(), t) != 0) return false;
        i += t.size();
        return true;
    }
    bool str() {
        if (s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\') ++i;
            else if (s[i] == '"') return ++i, true;
        }
        return false;
    }
    bool num() {
        const std::size_t b = i;
        while (i < s.size() && std::string("+-0123456789.eE").find(s[i]) != std::string::npos) ++i;
        return i > b;
    }
    bool value() {
        ws();
        if (i >= s.size()) return false;
        bool ok;
        if (s[i] == '{') {
            ++i, ws();
            if (s[i] == '}') return ++i, true;
            do {
                ws();
                ok = str() && (ws(), s[i++] == ':') && value();
                if (!ok) return false;
                ws();
            } while (s[i] == ',' && ++i);
            return s[i++] == '}';
        }
        if (s[i] == '[') {
            ++i, ws();
            if (s[i] == ']') return ++i, true;
            do {
                if (!value()) return false;
                ws();
            } while (s[i] == ',' && ++i);
            return s[i++] == ']';
        }
        if (s[i] == '"') return str();
        return lit("null") || lit("true") || lit("false") || num();
    }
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
    std::remove(target.c_str());
    const Outcome o = program({"run", examples + "midlatitude_clear.col", bad, "--output", target});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(bad + ":3: negative content: rain"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(target));
}

TEST(Program, DefaultRunPrintsThePhysicalTable) {
    const Outcome o = program({});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto lines = lines_of(o.out);
    std::size_t header = 0;
    while (header < lines.size() && lines[header].find("channel (GHz)") == std::string::npos) ++header;
    ASSERT_LT(header + 8, lines.size()) << o.out;
    const char* channels[] = {"10.65", "18.7", "23.8", "36.64", "89", "166", "183.31+-3", "183.31+-7"};
    for (int k = 0; k < 8; ++k) {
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

TEST(Program, ClearOceanIsPolarisedAndBounded) {
    const fsapp::Column c = fsapp::read_column(examples + "midlatitude_clear.col");
    fsapp::Plan plan;
    plan.channels = fsapp::default_channels();
    plan.views = {fsapp::View{52.8, false}};
    for (const auto& r : fsapp::run({c}, plan, 1)) {
        EXPECT_GE(r.tb_v, r.tb_h) << r.channel.label();
        EXPECT_GT(r.tb_h, 3.0f);
        EXPECT_LT(r.tb_v, 288.0f);
        EXPECT_FALSE(r.scattering);
        EXPECT_EQ(r.lwp, 0.0f);
    }
}

TEST(Program, ThreadedRunEqualsSingleThreadedBitForBit) {
    std::vector<fsapp::Column> columns;
    for (const char* f : {"tropical_rain.col", "snowfall_land.col", "midlatitude_clear.col"})
        columns.push_back(fsapp::read_column(examples + f));
    // Perturbed copies, so that the threads really work on different columns.
    for (int k = 1; k <= 3; ++k) {
        fsapp::Column c = columns[0];
        for (auto& l : c.levels) l.rain *= 0.5f * k, l.snow *= 0.7f * k;
        c.name += "_";
        c.name += std::to_string(k);
        columns.push_back(c);
    }
    fsapp::Plan plan;
    plan.channels = fsapp::parse_channels("18.7,89,183.31+-7");
    plan.views = {fsapp::View{52.8, false}, fsapp::View{0, true}};
    const auto one = fsapp::run(columns, plan, 1);
    const auto two = fsapp::run(columns, plan, 3);
    ASSERT_EQ(one.size(), columns.size() * 2 * 3);
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t k = 0; k < one.size(); ++k) {
        EXPECT_EQ(one[k].column, two[k].column);
        EXPECT_EQ(one[k].column, k / 6);  // input order
        EXPECT_EQ(std::memcmp(&one[k].tb_v, &two[k].tb_v, sizeof(float)), 0) << k;
        EXPECT_EQ(std::memcmp(&one[k].tb_h, &two[k].tb_h, sizeof(float)), 0) << k;
        EXPECT_EQ(one[k].lwp, two[k].lwp);
        EXPECT_EQ(one[k].iwp, two[k].iwp);
    }
}

TEST(Program, TopDownAndBottomUpFilesGiveIdenticalResults) {
    std::ifstream in(examples + "tropical_rain.col");
    std::vector<std::string> settings, levels;
    for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#' || l.find('=') != std::string::npos) settings.push_back(l);
        else levels.push_back(l);
    }
    std::string up, down;
    for (const auto& s : settings) up += s + "\n";
    down = up;
    for (auto it = levels.begin(); it != levels.end(); ++it) up += *it + "\n";
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) down += *it + "\n";
    write(temp_path("rain_up.col"), up);
    write(temp_path("rain_down.col"), down);
    const Outcome a = program({"run", temp_path("rain_up.col"), "--format", "csv", "--channels", "36.64,166"});
    const Outcome b = program({"run", temp_path("rain_down.col"), "--format", "csv", "--channels", "36.64,166"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
}

TEST(Program, CsvAndJsonAreParseable) {
    const std::vector<std::string> base = {"run", examples + "midlatitude_clear.col",
                                           examples + "snowfall_land.col", "--channels", "23.8,183.31+-3",
                                           "--angle", "0,45"};
    auto args = base;
    args.insert(args.end(), {"--format", "csv"});
    const Outcome csv = program(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = lines_of(csv.out);
    ASSERT_EQ(rows.size(), 1u + 2 * 2 * 2);
    for (const auto& r : rows) EXPECT_EQ(std::count(r.begin(), r.end(), ','), 8) << r;
    EXPECT_EQ(rows[0].rfind("column,channel_ghz,angle_deg", 0), 0u);

    args = base;
    const std::string target = temp_path("results.json");
    args.insert(args.end(), {"--format", "json", "--output", target});
    const Outcome json = program(args);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(json.out.empty());
    std::ifstream in(target);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Json{text}.document()) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 1 + 8);
}

}  // namespace
