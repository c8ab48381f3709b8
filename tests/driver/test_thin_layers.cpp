// Full-height columns: the AFGL US standard atmosphere up to 120 km, whose upper layers have
// optical depths down to 1e-17, with a storm or light rain below. The brightness temperatures
// must not depend on where the column is cut above the weather (looking down), and must agree
// with a double-precision evaluation of the same layer solution (looking down and up).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/column.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "solver/reference.h"

namespace {

using drivertest::Column;

struct Level {
    float z, p, t, h;  // m, hPa, K, g/m3
};

// The AFGL levels from the top down.
std::vector<Level> afgl() {
    std::ifstream in(std::string(FOURSTREAM_SOURCE_DIR) + "/examples/us_standard_afgl.txt");
    std::vector<Level> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line.substr(0, line.find('#')));
        float z, p, t, h;
        if (f >> z >> p >> t >> h) out.push_back({1000.0f * z, p, t, h});
    }
    return out;
}

enum class Weather { storm, light_rain };

// The column from the surface up to `top_km`, over the ocean (salinity 35, wind 7 m/s).
// Storm: rain below 4 km, cloud liquid 1-5 km, graupel 4-8 km, snow 5-10 km, cloud ice 8-12 km.
// Light rain: 0.1 g/m3 of rain between 2 and 3 km.
Column column(float top_km, Weather weather) {
    std::vector<Level> lv;
    for (const Level& l : afgl())
        if (l.z <= 1000.0f * top_km) lv.push_back(l);
    const int n = static_cast<int>(lv.size()) - 1;
    Column c(n);
    c.plev.clear();
    c.tlev.clear();
    c.hlev.clear();
    c.zlev.clear();
    for (const Level& l : lv) {
        c.plev.push_back(l.p);
        c.tlev.push_back(l.t);
        c.hlev.push_back(l.h);
        c.zlev.push_back(l.z);
    }
    for (auto& h : c.hyd) h.assign(n, 0.0f);
    for (int i = 0; i < n; ++i) {
        const float z = 0.5f * (c.zlev[i] + c.zlev[i + 1]) / 1000.0f;  // km
        if (weather == Weather::storm) {
            if (z >= 1 && z < 5) c.hyd[0][i] = 0.3f;    // cloud liquid
            if (z >= 5 && z < 10) c.hyd[1][i] = 0.3f;   // snow
            if (z < 4) c.hyd[2][i] = 0.4f;              // rain
            if (z >= 4 && z < 8) c.hyd[3][i] = 0.2f;    // graupel
            if (z >= 8 && z < 12) c.hyd[4][i] = 0.05f;  // cloud ice
        } else if (z >= 2 && z < 3) {
            c.hyd[2][i] = 0.1f;
        }
        c.hyd[5][i] = (c.tlev[i] + c.tlev[i + 1]) * 0.5f;
        c.hyd[7][i] = 0.4f;
    }
    c.spec2 = std::string("F");
    c.spec4 = std::string("H");
    c.dbsel2 = c.dbsel4 = 1;
    c.drpopt = 0;
    c.dbase = 0;
    c.isfc = 0;
    c.sfcpar = 35.0f;
    c.wspd = 7.0f;
    c.tsfc = c.tlev.back();
    return c;
}

// The frequencies of the conical imager, its double-sideband channels as their sidebands.
const float imager[] = {10.65f, 18.7f,   23.8f,   36.64f,  89.0f,
                        166.0f, 180.31f, 186.31f, 176.31f, 190.31f};
const float tops[] = {20.0f, 30.0f, 60.0f, 120.0f};

void look(Column& c, float freq, float mu) {
    c.freq = freq;
    c.mu = mu;
    c.lout = mu > 0 ? 1 : c.n;
    c.ipol = 0;
    c.rad();
}

float planck(float f, float t) { return bwt_(&f, &t); }

// The same column's brightness temperatures (vertical, horizontal) from the double-precision
// evaluation, with every layer's source linear in optical depth between its two levels.
std::array<double, 2> reference_tb(const Column& c) {
    std::vector<reference::Layer> layers;
    for (int i = 0; i < c.n; ++i) {
        reference::Layer l{};
        l.tau = c.tau[i];
        l.omega = c.ssalb[i];
        for (int k = 0; k < 4; ++k) l.chi[k] = c.pmom[5 * i + k];
        l.b_top = planck(c.freq, c.tlev[i]);
        l.b_bottom = planck(c.freq, c.tlev[i + 1]);
        layers.push_back(l);
    }
    float ediff;
    difemis_(&c.freq, &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd, &ediff);
    float rspec[2];
    const int one = 1;
    rsurf_(&c.freq, &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd, &c.mu, &one, rspec);
    std::array<double, 2> tb{};
    for (int p = 0; p < 2; ++p) {
        reference::Surface s;
        s.rdif = 1.0f - ediff;
        s.rview = rspec[p];
        s.b_sfc = planck(c.freq, c.tsfc);
        const reference::Radiances r =
            reference::solve(layers, s, planck(c.freq, 3.0f), std::fabs(c.mu));
        const float rad = static_cast<float>(c.mu > 0 ? r.up[1] : r.down[c.n]);
        tb[p] = tbb_(&c.freq, &rad);
    }
    return tb;
}

// Above 30 km the AFGL layers hold 1e-4 .. 1e-17 of optical depth at these frequencies: where
// the column ends above that must not show looking down. (Between 20 and 30 km the stratosphere
// adds up to 0.03 K at 89-190 GHz, real emission that the next test checks.)
TEST(ThinLayers, LookingDownTheCutAboveTheWeatherDoesNotMatter) {
    struct View {
        Weather weather;
        float mu;
    };
    const View views[] = {{Weather::storm, 0.6045991f}, {Weather::light_rain, 1.0f}};
    for (const View& v : views) {
        for (float f : imager) {
            float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            for (float top : {30.0f, 60.0f, 120.0f}) {
                Column c = column(top, v.weather);
                look(c, f, v.mu);
                SCOPED_TRACE(::testing::Message()
                             << f << " GHz, top " << top << " km, mu " << v.mu);
                for (int p = 0; p < 2; ++p) {
                    ASSERT_TRUE(std::isfinite(c.tb[p]));
                    lo[p] = std::min(lo[p], c.tb[p]);
                    hi[p] = std::max(hi[p], c.tb[p]);
                }
            }
            EXPECT_LE(hi[0] - lo[0], 0.02f) << f << " GHz, mu " << v.mu;
            EXPECT_LE(hi[1] - lo[1], 0.02f) << f << " GHz, mu " << v.mu;
        }
    }
}

// Up and down, every cut: within 0.02 K of the double-precision solution of the same layers,
// so that what the upper layers add looking up is their emission and nothing else. Every
// per-layer output is finite, including those of layers of optical depth 1e-17. (At 10.65 GHz
// the storm scatters too little for the four-stream solution, which is then not used.)
TEST(ThinLayers, FullHeightColumnsAgreeWithDoublePrecision) {
    for (float top : tops) {
        for (float f : imager) {
            for (float mu : {0.6045991f, -0.6045991f}) {
                Column c = column(top, Weather::storm);
                look(c, f, mu);
                SCOPED_TRACE(::testing::Message() << f << " GHz, top " << top << " km, mu " << mu);
                for (const auto* a : {&c.tau, &c.eigval, &c.eigvec, &c.partsol, &c.ssalb, &c.btop,
                                      &c.bslope, &c.rhs})
                    for (float x : *a) ASSERT_TRUE(std::isfinite(x));
                if (c.bandmat[0] == drivertest::sentinel) {
                    EXPECT_EQ(f, 10.65f);
                    continue;
                }
                const std::array<double, 2> ref = reference_tb(c);
                EXPECT_NEAR(c.tb[0], ref[0], 0.02);
                EXPECT_NEAR(c.tb[1], ref[1], 0.02);
            }
        }
    }
}

}  // namespace
