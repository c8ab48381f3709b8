// A Fortran program calls mwstrm4 through an implicit interface with character arguments;
// the same two calls made here from C++ must give the same bits in every result.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"

namespace {

// Collects everything the command writes to standard output. A failed popen gives an empty string,
// and a nonzero exit status becomes one extra last line, so it breaks the line count the test
// compares first and shows up in that assertion's message.
std::string run(const char* program) {
    std::string out;
    FILE* p = popen(program, "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), got);
    const int status = pclose(p);
    if (status != 0) out += "exit status " + std::to_string(status) + "\n";
    return out;
}

std::string hex(float v) {
    char s[16];
    std::snprintf(s, sizeof s, "%08X", std::bit_cast<std::uint32_t>(v));
    return s;
}

// The columns of the Fortran program, called the C++ way.
std::string cxx_client() {
    constexpr int n = 5;
    // Levels run from the top down to the surface, n + 1 = 6 values each; the hyd arrays hold one
    // value per layer, n = 5.
    const float plev[] = {300.0f, 500.0f, 700.0f, 850.0f, 950.0f, 1013.0f};
    const float tlev[] = {229.0f, 253.0f, 268.0f, 278.0f, 284.0f, 288.0f};
    const float hlev[] = {0.3f, 1.5f, 4.0f, 7.0f, 9.5f, 11.0f};
    const float zlev[] = {9160.0f, 5570.0f, 3010.0f, 1460.0f, 540.0f, 0.0f};
    const float hyd1[] = {0.0f, 0.0f, 0.3f, 0.2f, 0.0f};
    const float hyd2[] = {0.1f, 0.4f, 0.2f, 0.0f, 0.0f};
    const float hyd3[] = {0.0f, 0.0f, 0.1f, 0.5f, 0.6f};
    const float hyd4[] = {0.0f, 0.2f, 0.1f, 0.0f, 0.0f};
    const float hyd5[] = {0.05f, 0.02f, 0.0f, 0.0f, 0.0f};
    const float hyd6[] = {241.0f, 260.5f, 273.0f, 281.0f, 286.0f};
    const float hyd7[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float hyd8[] = {0.0f, 0.4f, 0.4f, 0.0f, 0.0f};
    const char spec2[] = "F    ";    // character(len=5)
    const char spec4[] = "H      ";  // character(len=7)
    const char mixrule[] = "MG";
    const int dbsel2 = 1, dbsel4 = 1, drpopt = 0, dbase = 0;
    const float tsfc = 288.0f, wspd = 7.0f;

    struct Call {
        float freq;
        int lout, ipol;
        float mu;
        int isfc;
        float sfcpar;
        const char* reflkind;
    };
    const Call calls[] = {{89.0f, 1, 0, 0.8f, 0, 35.0f, "   "},
                          {183.0f, n, 2, -0.6f, 1, 0.92f, "L  "}};
    std::string out;
    int column = 0;
    for (const Call& c : calls) {
        // A fresh fill for each call, because the whole work area is printed: an element the call
        // leaves alone shows as BF800000.
        std::vector<float> work(FS_WORK_PER_LAYER * n, -1.0f);
        float tb[2] = {-1.0f, -1.0f}, lwp, iwp;
        // A writable copy with room for three characters and the terminator, since the call
        // replaces a blank kind in place.
        char reflkind[4];
        std::snprintf(reflkind, sizeof reflkind, "%s", c.reflkind);
        // Scalars go by address, as Fortran expects. The trailing 5, 7, 2, 3 are the hidden
        // lengths of spec2, spec4, mixrule and reflkind, in argument order.
        mwstrm4_(&c.freq, &n, &c.lout, &c.ipol, &c.mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7,
                 hyd8, plev, tlev, hlev, zlev, &tsfc, &c.isfc, &c.sfcpar, &wspd, spec2, &dbsel2,
                 spec4, &dbsel4, &drpopt, mixrule, tb, &lwp, &iwp, work.data(), reflkind, &dbase, 5,
                 7, 2, 3);
        out += "column " + std::to_string(++column) + "\n";
        out += "reflkind [" + std::string(reflkind, 3) + "]\n";
        out += "tb1 " + hex(tb[0]) + "\ntb2 " + hex(tb[1]) + "\n";
        out += "lwp " + hex(lwp) + "\niwp " + hex(iwp) + "\n";
        for (float w : work) out += "work " + hex(w) + "\n";
    }
    return out;
}

// Text after the last newline still counts as a line, but a final newline adds no empty one.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(s.substr(at, nl - at));
    if (at < s.size()) out.push_back(s.substr(at));
    return out;
}

TEST(FortranClient, ReproducesTheCxxCall) {
    const auto fortran = lines(run(FORTRAN_CLIENT));
    const auto cxx = lines(cxx_client());
    ASSERT_EQ(fortran.size(), cxx.size()) << (fortran.empty() ? "" : fortran.back());
    for (size_t k = 0; k < cxx.size(); ++k) ASSERT_EQ(fortran[k], cxx[k]) << "line " << k + 1;

    // The results are results: the blank reflection kind came back as "F", the brightness
    // temperatures are physical, only the requested polarisation of column 2 was written.
    EXPECT_EQ(cxx[1], "reflkind [F  ]");
    // Each column prints 6 lines and then 95 * 5 = 475 work values, so column 2 starts at index
    // 481 and its reflkind line is 482.
    EXPECT_EQ(cxx[2 + 4 + 95 * 5 + 1], "reflkind [L  ]");
    // Turns a printed line back into its float by skipping the four-character label, such as "tb1
    // ".
    const auto value = [&](size_t line) {
        return std::bit_cast<float>(
            static_cast<std::uint32_t>(std::stoul(cxx[line].substr(4), nullptr, 16)));
    };
    for (size_t line : {2u, 3u}) {
        EXPECT_GT(value(line), 150.0f) << cxx[line];
        EXPECT_LT(value(line), 290.0f) << cxx[line];
    }
    const size_t second = 95 * 5 + 6;
    EXPECT_EQ(value(second + 2), -1.0f);  // tb(1) untouched (ipol = 2)
    EXPECT_GT(value(second + 3), 100.0f);
    EXPECT_GT(value(4), 0.0f);  // liquid water path
    EXPECT_GT(value(5), 0.0f);  // frozen water path
}

}  // namespace
