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
#include <stdexcept>
#include <string>
#include <vector>

#include "fourstream/column.hpp"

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
    // Clear sky: every content 0; a surface of emissivity 0.6 at the lowest level's
    // temperature, specular.
    fourstream::Column column;
    for (std::size_t k = 0; k < prof.z.size(); ++k) {
        fourstream::Level l;
        l.height = prof.z[k];
        l.pressure = prof.p[k];
        l.temperature = prof.t[k];
        l.vapour = prof.h[k];
        column.levels.push_back(l);
    }
    column.surface = fourstream::Surface::emissivity;
    column.surface_parameter = 0.6f;
    column.surface_temperature = prof.t.back();
    column.wind_speed = 0.0f;
    column.reflection = fourstream::Reflection::specular;
    column.ice_distribution = std::string("C");
    const fourstream::View zenith = fourstream::View::from_cosine(1.0);
    fourstream::Workspace ws;

    std::printf(
        "AFGL US standard atmosphere, %zu layers, clear sky, zenith looking down,\n"
        "surface emissivity %.2f at %.2f K\n",
        prof.z.size() - 1, column.surface_parameter, column.surface_temperature);
    std::printf("%10s %10s %10s %14s\n", "freq GHz", "TB_V K", "TB_H K", "zenith tau Np");
    for (float freq : freqs) {
        fourstream::Result r;
        try {
            r = fourstream::simulate(column, fourstream::Channel{freq}, zenith, ws);
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "us_standard: %s\n", e.what());
            return 1;
        }
        double tau = 0.0;  // clear sky: the delta-M scaling leaves the optical depths alone
        for (float t : ws.optical_depths()) tau += t;
        std::printf("%10.3f %10.2f %10.2f %14.5f\n", freq, r.tb_v, r.tb_h, tau);
    }
    return 0;
}
