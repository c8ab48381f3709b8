// profedit run on small profile files.
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fourstream/humidity.hpp"
#include "program.h"

using fourstream::humidity::rhfromsd;
using fourstream::humidity::sdfromrh;

namespace {

const char* const profedit = PROFEDIT_PROGRAM;

using Level = std::array<float, 4>;  // height, pressure, temperature, relative humidity

// One level as the program writes it.
std::string record(const Level& l) {
    char text[200];
    std::snprintf(text, sizeof text, "%f   %f   %f   %f\n", l[0], l[1], l[2], l[3]);
    return text;
}

std::string profile(const std::string& first_line, const std::vector<Level>& levels) {
    std::string text = first_line;
    for (const Level& l : levels)
        text += std::to_string(l[0]) + " " + std::to_string(l[1]) + " " + std::to_string(l[2]) +
                " " + std::to_string(l[3]) + "\n";
    return text;
}

std::string expected(const std::string& first_line, const std::vector<Level>& levels) {
    std::string text = first_line;
    for (const Level& l : levels) text += record(l);
    return text;
}

// The levels of a written profile, after its first line.
std::vector<Level> levels_of(const std::string& text) {
    std::istringstream in(text.substr(text.find('\n') + 1));
    std::vector<Level> levels;
    Level l;
    while (in >> l[0] >> l[1] >> l[2] >> l[3]) levels.push_back(l);
    return levels;
}

// Ten levels at 250 K, 500 m apart.
std::vector<Level> ten_levels() {
    std::vector<Level> levels;
    for (int j = 0; j < 10; ++j) levels.push_back({500.0f * j, 1000.0f - 60 * j, 250.0f, 50.0f});
    return levels;
}

const char* const usage_text =
    "Usage: profedit [-i infile] [-o outfile] [-b bottom] [-t top] [-opt option] [-d delta]\n"
    "infile: input file name [stdin]\n"
    "outfile: output file name [stdout]\n"
    "bottom: lowest layer number to be applied [1]\n"
    "top: highest layer number to be applied [top layer]\n"
    "option[0]: 0= do nothing, 1=change T while S. Humidity unchanged\n"
    "           2=change T while R. Humidity unchanged\n"
    "           3=change R. Humidity\n"
    "           4=change S. humdity by ratio\n"
    "delta[0.0]: units: K/%/ratio\n";

using Profedit = ProgramTest;

TEST_F(Profedit, UsageOnlyForNoArgumentsOrAFirstHelpWord) {
    const std::string input = profile("1\n", {{0, 1000, 290, 50}});
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"-h"},
                                                 {"-help"},
                                                 {"-help", "-opt"},
                                                 {"-h", "-i", "x.air"}}) {
        const Outcome r = run(profedit, args, input);
        EXPECT_EQ(r.err, usage_text) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
    }
    // "--help" is an unknown option word: it and its value are skipped, standard input is copied.
    Outcome r = run(profedit, {"--help", "me"}, input);
    EXPECT_EQ(r.out, "1\n0.000000   1000.000000   290.000000   50.000000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // So is a last word that is no option word.
    r = run(profedit, {"-opt", "0", "-x"}, input);
    EXPECT_EQ(r.out, "1\n0.000000   1000.000000   290.000000   50.000000\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Profedit, OptionWordWithoutValue) {
    write("in.air", profile("1\n", {{0, 1000, 290, 50}}));
    for (const char* word : {"-i", "-o", "-b", "-t", "-opt", "-d"}) {
        const Outcome r = run(profedit, {"-i", "in.air", word});
        EXPECT_EQ(r.err, usage_text) << word;
        EXPECT_EQ(r.out, "") << word;
        EXPECT_EQ(r.status, 1) << word;
    }
}

TEST_F(Profedit, LayerRangeSelectsTheLevelsBoundingIt) {
    struct Case {
        std::vector<std::string> range;
        std::set<int> edited;  // 1-based levels
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {{"-b", "2", "-t", "3"}, {2, 3, 4}},
        {{"-t", "1"}, {1, 2}},
        {{"-b", "0", "-t", "2"}, {1, 2, 3}},
        {{"-b", "1", "-t", "2"}, {1, 2, 3}},
        {{"-b", "9"}, {9, 10}},
        {{"-b", "10"}, {10}},
        {{"-t", "9"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {{"-t", "40"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {{"-b", "4", "-t", "2"}, {}},
        {{"-b", "7", "-b", "2", "-t", "9", "-t", "3"}, {2, 3, 4}},   // later pairs win
        {{"-b", "2", "-b", "low", "-t", "3", "-t", ""}, {2, 3, 4}},  // unparsed values keep
    };
    write("ten.air", profile("10\n", ten_levels()));
    for (const Case& c : cases) {
        std::vector<std::string> args{"-i", "ten.air", "-opt", "2", "-d", "1"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const Outcome r = run(profedit, args);
        ASSERT_EQ(r.status, 0);
        const std::vector<Level> out = levels_of(r.out);
        ASSERT_EQ(out.size(), 10u);
        for (int j = 1; j <= 10; ++j)
            EXPECT_EQ(out[j - 1][2], c.edited.count(j) ? 251.0f : 250.0f)
                << "level " << j << " with " << ::testing::PrintToString(c.range);
    }
}

TEST_F(Profedit, WarmingKeepsRelativeHumidity) {
    const std::string first = "3 levels: the header line is copied as it stands  \n";
    const std::vector<Level> in{
        {0, 1013.25f, 288.15f, 45.5f}, {1000, 898.7f, 281.65f, 60}, {2000, 795, 275.15f, 100}};
    const Outcome r = run(profedit, {"-opt", "2", "-d", "1.5"}, profile(first, in));
    EXPECT_EQ(r.out, first +
                         "0.000000   1013.250000   289.649994   45.500000\n"
                         "1000.000000   898.700012   283.149994   60.000000\n"
                         "2000.000000   795.000000   276.649994   100.000000\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Profedit, WarmingKeepsVapourDensity) {
    const std::vector<Level> in{{0, 1000, 290, 50}, {1000, 900, 285, 95}, {2000, 800, 280, 40}};
    for (float delta : {5.0f, -10.0f}) {
        std::vector<Level> want = in;
        for (Level& l : want) {
            const float sd = sdfromrh(l[1], l[2], l[3]);
            l[2] = l[2] + delta;
            l[3] = std::min(rhfromsd(l[1], l[2], sd), 100.0f);
        }
        const Outcome r =
            run(profedit, {"-opt", "1", "-d", std::to_string(delta)}, profile("3\n", in));
        EXPECT_EQ(r.out, expected("3\n", want)) << delta;
        EXPECT_EQ(r.status, 0);
    }
    // Warming lowers the relative humidity; cooling by 10 K saturates the 95 % level (100).
    const Outcome warm = run(profedit, {"-opt", "1", "-d", "5"}, profile("3\n", in));
    EXPECT_LT(levels_of(warm.out)[0][3], 40.0f);
    const Outcome cool = run(profedit, {"-opt", "1", "-d", "-10"}, profile("3\n", in));
    EXPECT_EQ(levels_of(cool.out)[1][3], 100.0f);
}

TEST_F(Profedit, HumidityShiftClampsEveryLevel) {
    // Layers 2..3 (levels 2..4) are shifted by +10; every level ends within 0..100.
    const std::vector<Level> in{{0, 1000, 290, 120},  {500, 950, 287, 95},  {1000, 900, 284, -20},
                                {1500, 850, 281, 50}, {2000, 800, 278, -3}, {2500, 750, 275, 30}};
    const Outcome r =
        run(profedit, {"-opt", "3", "-d", "10", "-b", "2", "-t", "3"}, profile("6\n", in));
    std::vector<Level> want = in;
    const float rh[] = {100, 100, 0, 60, 0, 30};
    for (int j = 0; j < 6; ++j) want[j][3] = rh[j];
    EXPECT_EQ(r.out, expected("6\n", want));
    EXPECT_EQ(r.status, 0);
}

TEST_F(Profedit, VapourScaling) {
    // Level 4 is out of range (-t 2): its 120 % stays; level 1's 120 % is clamped.
    const std::vector<Level> in{
        {0, 1000, 290, 120}, {1000, 900, 285, 37.5f}, {2000, 800, 280, 80}, {3000, 700, 270, 120}};
    // Without -d, and with a ratio of 0, negative or unreadable, the ratio is 1: a round trip.
    for (const std::vector<std::string>& ratio :
         {std::vector<std::string>{}, {"-d", "0"}, {"-d", "-2"}, {"-d", "none"}}) {
        std::vector<std::string> args{"-opt", "4", "-t", "2"};
        args.insert(args.end(), ratio.begin(), ratio.end());
        const Outcome r = run(profedit, args, profile("4\n", in));
        ASSERT_EQ(r.status, 0);
        const std::vector<Level> out = levels_of(r.out);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0][3], 100.0f);
        EXPECT_NEAR(out[1][3], 37.5f, 1e-4f);
        EXPECT_NEAR(out[2][3], 80.0f, 1e-4f);
        EXPECT_EQ(out[3][3], 120.0f);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(out[j][2], in[j][2]);
    }
    // Halving the vapour density halves the relative humidity.
    const Outcome r = run(profedit, {"-opt", "4", "-d", "0.5"}, profile("4\n", in));
    const std::vector<Level> out = levels_of(r.out);
    EXPECT_NEAR(out[1][3], 18.75f, 1e-4f);
    EXPECT_NEAR(out[3][3], 60.0f, 1e-4f);
}

TEST_F(Profedit, FilesAndFailures) {
    const std::vector<Level> in{{0, 1000, 290, 50}, {1000, 900, 285, 60}};
    write("in.air", profile("2\n", in));

    Outcome r = run(profedit, {"-i", "in.air", "-o", "out.air"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("out.air"), expected("2\n", in));

    // A missing input: the output named before it exists, empty.
    r = run(profedit, {"-o", "early.air", "-i", "missing.air"});
    EXPECT_EQ(r.err, "FILE missing.air does not exist.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "early.air"));
    EXPECT_EQ(read("early.air"), "");

    r = run(profedit, {"-i", "in.air", "-o", "no/such/dir/out.air"});
    EXPECT_EQ(r.err, "cannot open no/such/dir/out.air for writing.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);

    // A write that fails (a full device) is a failure, not a normal end.
    if (std::filesystem::exists("/dev/full")) {
        r = run(profedit, {"-i", "in.air", "-o", "/dev/full"});
        EXPECT_EQ(r.err, "cannot write /dev/full.\n");
        EXPECT_EQ(r.status, 1);
    }

    for (const char* opt : {"5", "-1"}) {
        r = run(profedit, {"-i", "in.air", "-opt", opt});
        EXPECT_EQ(r.err, std::string("iopt must be 0 - 4, iopt=") + opt + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    // A valid option followed by an unreadable one keeps the valid one.
    r = run(profedit, {"-i", "in.air", "-opt", "2", "-d", "1", "-opt", "x"});
    EXPECT_EQ(levels_of(r.out)[1][2], 286.0f);
    EXPECT_EQ(r.status, 0);
}

TEST_F(Profedit, FirstLineCopiedWhole) {
    const std::string first =
        "2" + std::string(150, ' ') + "1 2 3 4 a first line far longer than 80 characters\n";
    const std::vector<Level> in{{0, 1000, 290, 50}, {1000, 900, 285, 60}};
    write("long.air", profile(first, in));
    const Outcome copied = run(profedit, {"-i", "long.air"});
    EXPECT_EQ(copied.out, expected(first, in));
    EXPECT_EQ(copied.status, 0);
}

TEST_F(Profedit, MalformedInputStopsAtTheRecord) {
    struct Case {
        const char* what;
        std::string file;
        std::string out;
        const char* message;
    } cases[] = {
        {"no count", "three\n0 1000 290 50\n", "",
         "FILE bad.air is malformed: its first line does not start with the level count.\n"},
        {"empty file", "", "",
         "FILE bad.air is malformed: its first line does not start with the level count.\n"},
        {"too few levels", "3\n0 1000 290 50\n1000 900 285 60\n",
         "3\n0.000000   1000.000000   290.000000   50.000000\n1000.000000   900.000000   "
         "285.000000   60.000000\n",
         "FILE bad.air is malformed: level 3 of 3 is not four numbers.\n"},
        {"not a number", "2\n0 1000 290 fifty\n1000 900 285 60\n", "2\n",
         "FILE bad.air is malformed: level 1 of 2 is not four numbers.\n"},
    };
    for (const Case& c : cases) {
        write("bad.air", c.file);
        const Outcome r = run(profedit, {"-i", "bad.air"});
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
    }
    // Standard input is named as such; a count of zero or below is an empty profile.
    Outcome r = run(profedit, {"-opt", "2"}, "x\n");
    EXPECT_EQ(r.err,
              "FILE stdin is malformed: its first line does not start with the level count.\n");
    r = run(profedit, {"-opt", "2"}, "-1 no levels\n");
    EXPECT_EQ(r.out, "-1 no levels\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Profedit, RefusesToOverwriteItsInput) {
    // Opening the output would empty the profile before it is read: the same file under any
    // name is refused before anything is emptied, and the input stays as it was.
    const std::string original = profile("2\n", {{0, 1000, 290, 50}, {1000, 900, 285, 60}});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-i", "a.air", "-o", "a.air"}, "cannot write a.air: it is the input file a.air.\n"},
        {{"-i", "a.air", "-o", "./a.air"}, "cannot write ./a.air: it is the input file a.air.\n"},
        {{"-i", "a.air", "-o", "link.air"}, "cannot write link.air: it is the input file a.air.\n"},
        {{"-i", "link.air", "-o", "a.air"}, "cannot write a.air: it is the input file link.air.\n"},
        {{"-i", "a.air", "-o", "hard.air"}, "cannot write hard.air: it is the input file a.air.\n"},
        {{"-o", "a.air", "-i", "a.air"}, "cannot write a.air: it is the input file a.air.\n"},
        {{"-opt", "2", "-o", "sub/../a.air", "-d", "1", "-i", "hard.air"},
         "cannot write sub/../a.air: it is the input file hard.air.\n"},
    };
    std::filesystem::create_directory(dir / "sub");
    for (const Case& c : cases) {
        write("a.air", original);
        std::filesystem::remove(dir / "link.air");
        std::filesystem::remove(dir / "hard.air");
        std::filesystem::create_symlink("a.air", dir / "link.air");
        std::filesystem::create_hard_link(dir / "a.air", dir / "hard.air");
        const Outcome r = run(profedit, c.args);
        EXPECT_EQ(r.err, c.message) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
        EXPECT_EQ(read("a.air"), original) << ::testing::PrintToString(c.args);
    }
    // Standard input read from the file that -o names.
    Outcome r = run(profedit, {"-o", ".io/in"}, original);
    EXPECT_EQ(r.err, "cannot write .io/in: it is the input file stdin.\n");
    EXPECT_EQ(r.status, 1);
    // An output created by an earlier pair and then named as the input.
    r = run(profedit, {"-o", "new.air", "-i", "new.air"});
    EXPECT_EQ(r.err, "cannot write new.air: it is the input file new.air.\n");
    EXPECT_EQ(r.status, 1);
    // Another file, and a device, are written as before.
    write("a.air", original);
    r = run(profedit, {"-i", "a.air", "-o", "b.air"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("b.air"), expected("2\n", levels_of(original)));
    r = run(profedit, {"-o", "/dev/null"}, original);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Profedit, NonFiniteRecordsAreMalformed) {
    // Not-a-number, infinity and decimals beyond single precision in any column: the level is
    // reported like any record that is not four numbers, and copying stops there.
    const char* tokens[] = {"nan", "NaN", "-nan", "inf", "-inf", "Infinity", "3e40", "-1e39"};
    for (const char* token : tokens) {
        for (int column = 0; column < 4; ++column) {
            std::string second[4] = {"1000", "900", "285", "60"};
            second[column] = token;
            const std::string file = "3\n0 1000 290 50\n" + second[0] + " " + second[1] + " " +
                                     second[2] + " " + second[3] + "\n2000 800 280 40\n";
            write("bad.air", file);
            const Outcome r = run(profedit, {"-i", "bad.air", "-opt", "2", "-d", "1"});
            const std::string where = std::string(token) + " in column " + std::to_string(column);
            EXPECT_EQ(r.err, "FILE bad.air is malformed: level 2 of 3 is not four numbers.\n")
                << where;
            EXPECT_EQ(r.out, "3\n0.000000   1000.000000   291.000000   50.000000\n") << where;
            EXPECT_EQ(r.status, 1) << where;
        }
    }
}

TEST_F(Profedit, FirstLineOfAnyLengthIsCut) {
    // A first line longer than 4096 characters keeps its first 4096 and its newline; the
    // rest of it is skipped, not held in memory, and the levels after it are read.
    const std::vector<Level> in{{0, 1000, 290, 50}, {1000, 900, 285, 60}};
    const std::string head = "2 " + std::string(4094, 'h');
    write("long.air", profile(head + std::string(2000000, 't') + "\n", in));
    Outcome r = run(profedit, {"-i", "long.air"});
    EXPECT_EQ(r.out, expected(head + "\n", in));
    EXPECT_EQ(r.status, 0);
    // Exactly 4096 characters are copied whole.
    write("exact.air", profile(head + "\n", in));
    r = run(profedit, {"-i", "exact.air"});
    EXPECT_EQ(r.out, expected(head + "\n", in));
    // A first line without an end is a profile without levels.
    write("endless.air", "2 " + std::string(1000000, 'x'));
    r = run(profedit, {"-i", "endless.air"});
    EXPECT_EQ(r.out, "2 " + std::string(4094, 'x'));
    EXPECT_EQ(r.err, "FILE endless.air is malformed: level 1 of 2 is not four numbers.\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Profedit, LongNamesAreCutInMessages) {
    // Names longer than 1024 bytes are shown by their first 1024 bytes (never half a UTF-8
    // character) and "...".
    std::string accented = "a";
    for (int k = 0; k < 700; ++k) accented += "\xC3\xA9";  // e acute, two bytes
    const struct {
        std::string name, shown;
    } cases[] = {{std::string(1024, 'n'), std::string(1024, 'n')},
                 {std::string(5000, 'n'), std::string(1024, 'n') + "..."},
                 {accented, accented.substr(0, 1023) + "..."}};
    for (const auto& c : cases) {
        const Outcome r = run(profedit, {"-i", c.name});
        EXPECT_EQ(r.err, "FILE " + c.shown + " does not exist.\n") << c.name.size();
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
