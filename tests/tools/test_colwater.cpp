// colwater run on small profile files.
#include "program.h"

namespace {

const char* const colwater = COLWATER_PROGRAM;

// Three levels, 0 to 2000 m, 1000 to 800 hPa, 290 to 280 K, 50 % throughout.
const std::string upward = "0 1000 290 50\n1000 900 285 50\n2000 800 280 50\n";
// The same three levels in reverse, so each height difference changes sign and the expected sum
// becomes -10.854361.
const std::string downward = "2000 800 280 50\n1000 900 285 50\n0 1000 290 50\n";

const std::string sounding =
    "500 939.4 296.75 85\n1000 882.5 293.5 70\n2000 778.8 287 85\n3000 687.3 280.5 20\n"
    "4250 587.9 272.38 85\n5250 518.8 265.88 20\n6000 472.4 261 95\n7500 391.6 251.25 20\n"
    "8250 356.6 246.38 100\n9500 305 238.25 70\n10500 269.1 231.75 70\n11500 237.5 225.25 45\n";

using Colwater = ProgramTest;

// Each case overwrites profile.air and runs the program afresh. The count decides how much is
// read: "3" followed by words still means three levels, and -4 yields zero although three valid
// records follow. Line ends between records do not matter.
TEST_F(Colwater, SignedColumnWater) {
    struct Case {
        const char* what;
        std::string file;
        const char* printed;
    } cases[] = {
        {"ground up", "3\n" + upward, "10.854361"},
        {"top down", "3\n" + downward, "-10.854361"},
        {"text after the count", "3 levels, written by hand\n" + upward, "10.854361"},
        {"records not one per line", "3\n0 1000 290 50 1000 900\n285 50 2000\n800 280 50",
         "10.854361"},
        // Twelve levels where the rounding of each step shows: the same sum with the step
        // rounded to float gives 33.698307, accumulated in double 33.698299.
        {"mixed precision", "12\n" + sounding, "33.698303"},
        {"one level", "1\n0 1000 290 50\n", "0.000000"},
        {"no level", "0\n", "0.000000"},
        {"negative count", "-4\n" + upward, "0.000000"},
        // A first line beyond the 80 characters of a line buffer, its tail full of numbers.
        {"long first line",
         "3 " + std::string(40, '7') + " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n" + upward,
         "10.854361"},
    };
    for (const Case& c : cases) {
        write("profile.air", c.file);
        const Outcome r = run(colwater, {"profile.air"});
        // Compared as text, so the six decimals and the absent final newline are part of the
        // check.
        EXPECT_EQ(r.out, c.printed) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST_F(Colwater, TwoHundredLevelsAndNoMore) {
    // Levels 4..200 repeat the top level's height: layers without thickness add nothing.
    std::string levels = upward;
    // `upward` supplies levels 1 to 3 and the loop 197 more, which makes exactly 200 records.
    for (int j = 4; j <= 200; ++j) levels += "2000 800 280 50\n";
    write("full.air", "200\n" + levels);
    Outcome r = run(colwater, {"full.air"});
    EXPECT_EQ(r.out, "10.854361");
    EXPECT_EQ(r.status, 0);

    // Record 201 is really present, so the refusal comes from the count and not from a short file.
    write("over.air", "201\n" + levels + "2000 800 280 50\n");
    r = run(colwater, {"over.air"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Layer Number (201) exceeds 200.\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Colwater, FileNameAndHelp) {
    // No argument reads ".air" in the working directory.
    Outcome r = run(colwater, {});
    EXPECT_EQ(r.err, "FILE .air does not exist.\n");
    EXPECT_EQ(r.status, 1);
    write(".air", "3\n" + upward);
    // Same empty argument list as before; only the new file turns status 1 into 0.
    r = run(colwater, {});
    EXPECT_EQ(r.out, "10.854361");
    EXPECT_EQ(r.status, 0);

    for (const char* help : {"-h", "--help"}) {
        // ignored.air was never written, so status 0 without a missing-file message shows that the
        // second argument plays no part.
        r = run(colwater, {help, "ignored.air"});
        EXPECT_EQ(r.err, "Usage: colwater [air_file]") << help;
        EXPECT_EQ(r.out, "") << help;
        EXPECT_EQ(r.status, 0) << help;
    }
    // A single-hyphen -help is a file name.
    r = run(colwater, {"-help"});
    EXPECT_EQ(r.err, "FILE -help does not exist.\n");
    EXPECT_EQ(r.status, 1);

    // Further arguments are ignored; a name of any length is taken whole.
    const std::string long_name = std::string(200, 'p') + ".air";
    // The .air written above still holds the upward profile, so the negative sum proves that the
    // long name was the file read.
    write(long_name, "3\n" + downward);
    r = run(colwater, {(dir / long_name).string(), "extra"});
    EXPECT_EQ(r.out, "-10.854361");
    EXPECT_EQ(r.status, 0);
    // A 304-character name exceeds the 255-byte limit of common file systems; the failure is
    // reported as a missing file, with the path uncut.
    const std::string missing = (dir / (std::string(300, 'm') + ".air")).string();
    r = run(colwater, {missing});
    EXPECT_EQ(r.err, "FILE " + missing + " does not exist.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// Levels are counted from 1 in the messages, and a bad record suppresses the result even when
// earlier ones were valid. In the short record case, level 2 has three numbers and the file ends
// there, so no later line can supply the fourth.
TEST_F(Colwater, MalformedFilesPrintNothing) {
    struct Case {
        const char* what;
        std::string file;
        const char* message;
    } cases[] = {
        {"empty file", "",
         "FILE bad.air is malformed: its first line does not start with the level count.\n"},
        {"no count", "levels: 3\n" + upward,
         "FILE bad.air is malformed: its first line does not start with the level count.\n"},
        {"too few levels", "4\n" + upward,
         "FILE bad.air is malformed: level 4 of 4 is not four numbers.\n"},
        {"short record", "3\n0 1000 290 50\n1000 900 285\n",
         "FILE bad.air is malformed: level 2 of 3 is not four numbers.\n"},
        {"not a number", "3\n0 1000 290 50\n1000 900 warm 50\n2000 800 280 50\n",
         "FILE bad.air is malformed: level 2 of 3 is not four numbers.\n"},
    };
    for (const Case& c : cases) {
        write("bad.air", c.file);
        const Outcome r = run(colwater, {"bad.air"});
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
    }
}

TEST_F(Colwater, NonFiniteRecordsAreMalformed) {
    // 3e40 and -4e38 are ordinary decimals but lie beyond the float limit of about 3.4028e38, so
    // they are refused like the infinities.
    const char* tokens[] = {"nan", "inf", "-inf", "INF", "nan(1)", "3e40", "-4e38"};
    for (const char* token : tokens) {
        for (int column = 0; column < 4; ++column) {
            std::string third[4] = {"2000", "800", "280", "50"};
            // Puts the token in one column at a time; levels 1 and 2 stay valid, so the message
            // has to name level 3.
            third[column] = token;
            write("bad.air", "3\n" + std::string("0 1000 290 50\n1000 900 285 50\n") + third[0] +
                                 " " + third[1] + " " + third[2] + " " + third[3] + "\n");
            const Outcome r = run(colwater, {"bad.air"});
            const std::string where = std::string(token) + " in column " + std::to_string(column);
            EXPECT_EQ(r.err, "FILE bad.air is malformed: level 3 of 3 is not four numbers.\n")
                << where;
            EXPECT_EQ(r.out, "") << where;
            EXPECT_EQ(r.status, 1) << where;
        }
    }
    // The largest finite floats are numbers like any other.
    write("big.air", "2\n0 1000 290 50\n3.4e38 900 285 50\n");
    // 3.4e38 is just under the float limit. Only acceptance is checked, not the printed sum.
    const Outcome r = run(colwater, {"big.air"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Colwater, FirstLineOfAnyLengthAndLongNames) {
    // Only the leading 3 counts: the three million nines after the space have to be skipped up to
    // the newline, where the first record starts.
    write("long.air", "3 " + std::string(3000000, '9') + "\n" + upward);
    Outcome r = run(colwater, {"long.air"});
    EXPECT_EQ(r.out, "10.854361");
    EXPECT_EQ(r.status, 0);
    const std::string name(3000, 'm');
    r = run(colwater, {name});
    EXPECT_EQ(r.err, "FILE " + std::string(1024, 'm') + "... does not exist.\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
