// colwater [air_file]: prints the column water vapour (kg/m2 for heights in metres) of an air
// profile file, ".air" when no file is named. Each layer's vapour density is taken at the
// layer's mean pressure, temperature and relative humidity and multiplied by its thickness;
// the sum is signed, so a profile listed from the top down gives a negative value.
#include <cstdio>
#include <cstring>
#include <string>

#include "airprofile.h"
#include "fourstream/humidity.hpp"

using fourstream::humidity::sdfromrh;

namespace {

constexpr int max_levels = 200;

// Reads the profile into z, p, t, rh; the level count goes to n. Messages on standard error.
bool read_profile(const char* name, int& n, float z[], float p[], float t[], float rh[]) {
    std::FILE* in = std::fopen(name, "r");
    if (in == nullptr) {
        std::fprintf(stderr, "FILE %s does not exist.\n", shown(name).c_str());
        return false;
    }
    bool ok = true;
    std::string first;
    if (!read_first_line(in, first) || !parse_int(first.c_str(), n)) {
        report_no_count(name);
        ok = false;
    } else if (n > max_levels) {
        std::fprintf(stderr, "Layer Number (%d) exceeds %d.\n", n, max_levels);
        ok = false;
    }
    for (int i = 0; ok && i < n; ++i) {
        float level[4];
        if (!read_level(in, level)) {
            report_bad_level(name, i + 1, n);
            ok = false;
        }
        z[i] = level[0];
        p[i] = level[1];
        t[i] = level[2];
        rh[i] = level[3];
    }
    std::fclose(in);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = ".air";
    if (argc > 1) {
        if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
            std::fprintf(stderr, "Usage: colwater [air_file]");
            return 0;
        }
        name = argv[1];
    }

    int n = 0;
    float z[max_levels], p[max_levels], t[max_levels], rh[max_levels];
    if (!read_profile(name, n, z, p, t, rh)) return 1;

    // Layer i-1..i (1-based levels): thickness and layer means in float; the product of vapour
    // density and thickness is added to the sum in double and rounded back to float.
    float w = 0.0f;
    for (int i = 1; i < n; ++i) {
        const float dz = z[i] - z[i - 1];
        const float pbar = (p[i - 1] + p[i]) * 0.5f;
        const float tbar = (t[i - 1] + t[i]) * 0.5f;
        const float rbar = (rh[i - 1] + rh[i]) * 0.5f;
        const float sd = sdfromrh(pbar, tbar, rbar);
        w = static_cast<float>(static_cast<double>(w) + static_cast<double>(sd * dz) * 0.001);
    }
    std::printf("%f", w);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "cannot write the column water to standard output.\n");
        return 1;
    }
    return 0;
}
