// Clear-sky brightness temperatures of the AFGL US standard atmosphere through the whole
// column model with the reference companions: zenith view looking down from the top of the
// atmosphere, over a surface of emissivity 0.6 at the temperature of the lowest level.
//
// Usage: us_standard [profile file] [frequency GHz ...]
// Defaults: examples/us_standard_afgl.txt and 23.8, 31.4, 50.3, 89, 183.31 GHz.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"

namespace {

struct Profile {
    std::vector<float> z, p, t, h;  // m, hPa, K, g/m3; level 1 at the top
};

bool read_profile(const char* path, Profile& prof) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string data = line.substr(0, line.find('#'));
        std::istringstream fields(data);
        float z, p, t, h;
        if (!(fields >> z >> p >> t >> h)) continue;
        prof.z.push_back(1000.0f * z);
        prof.p.push_back(p);
        prof.t.push_back(t);
        prof.h.push_back(h);
    }
    return prof.z.size() >= 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : US_STANDARD_FILE;
    std::vector<float> freqs;
    for (int i = 2; i < argc; ++i) freqs.push_back(std::strtof(argv[i], nullptr));
    if (freqs.empty()) freqs = {23.8f, 31.4f, 50.3f, 89.0f, 183.31f};

    Profile prof;
    if (!read_profile(path, prof)) {
        std::fprintf(stderr, "us_standard: cannot read a profile from %s\n", path);
        return 1;
    }
    const int nlayer = static_cast<int>(prof.z.size()) - 1;
    const std::vector<float> none(nlayer, 0.0f);  // clear sky: every hydrometeor 0
    const int lout = 1, ipol = 0, isfc = 1, dbsel = 1, drpopt = 0, dbase = 0;
    const float mu = 1.0f, sfcpar = 0.6f, wspd = 0.0f;
    const float tsfc = prof.t.back();
    std::vector<float> work(FS_WORK_PER_LAYER * nlayer);
    char reflkind[] = "S";

    std::printf(
        "AFGL US standard atmosphere, %d layers, clear sky, zenith looking down,\n"
        "surface emissivity %.2f at %.2f K\n",
        nlayer, sfcpar, tsfc);
    std::printf("%10s %10s %10s %14s\n", "freq GHz", "TB_V K", "TB_H K", "zenith tau Np");
    for (float freq : freqs) {
        float tb[2] = {0.0f, 0.0f}, lwp = 0.0f, iwp = 0.0f;
        mwstrm4_(&freq, &nlayer, &lout, &ipol, &mu, none.data(), none.data(), none.data(),
                 none.data(), none.data(), none.data(), none.data(), none.data(), prof.p.data(),
                 prof.t.data(), prof.h.data(), prof.z.data(), &tsfc, &isfc, &sfcpar, &wspd, "F",
                 &dbsel, "C", &dbsel, &drpopt, "MG", tb, &lwp, &iwp, work.data(), reflkind, &dbase,
                 1, 1, 2, 1);
        double tau = 0.0;  // clear sky: the delta-M scaling leaves the optical depths alone
        const float* layer_tau = work.data() + 78 * nlayer;  // tau in the work area
        for (int i = 0; i < nlayer; ++i) tau += layer_tau[i];
        std::printf("%10.3f %10.2f %10.2f %14.5f\n", freq, tb[0], tb[1], tau);
    }
    return 0;
}
