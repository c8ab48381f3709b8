// The typed front end: its checks (each names the field and the value, and no library call
// happens), and invariants of the physics that any correct front end keeps: equal
// polarisations at nadir, the same bits for either level order, for a reused workspace and
// for any number of threads, and the solver that the driver chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fourstream/column.hpp"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"
#include "support/allocation_counter.h"

using fourstream_test_support::allocations;
using fourstream_test_support::counting;

namespace {

using fourstream::Channel;
using fourstream::Column;
using fourstream::Contents;
using fourstream::Level;
using fourstream::Result;
using fourstream::Solver;
using fourstream::Surface;
using fourstream::View;

constexpr View::Direction down = View::Direction::down;
constexpr View::Direction up = View::Direction::up;

// A clear column of `levels` levels from 1000 hPa at the ground to 100 hPa, top first:
// heights by a 7.5 km scale height, temperature falling 6.5 K/km to 217 K, vapour decaying
// with a 2 km scale height; ocean at 290 K.
Column clear(int levels = 21) {
    Column c;
    for (int j = 0; j < levels; ++j) {
        const double p = 100.0 + 900.0 * j / (levels - 1);
        const double z = 7500.0 * std::log(1000.0 / p);
        Level l;
        l.pressure = float(p);
        l.height = float(z);
        l.temperature = float(std::max(290.0 - 6.5e-3 * z, 217.0));
        l.vapour = float(12.0 * std::exp(-z / 2000.0));
        c.levels.push_back(l);
    }
    c.surface_temperature = 290.0f;
    c.wind_speed = 5.0f;
    return c;
}

// The clear column with a storm in it: cloud liquid and rain below 600 hPa, snow, graupel
// and cloud ice above 650 hPa.
Column storm(int levels = 21) {
    Column c = clear(levels);
    for (Level& l : c.levels) {
        if (l.pressure > 600.0f) l.contents.cloud_liquid = 0.4f, l.contents.rain = 1.5f;
        if (l.pressure < 650.0f && l.pressure > 200.0f)
            l.contents.snow = 0.6f, l.contents.graupel = 0.8f, l.contents.cloud_ice = 0.2f;
    }
    return c;
}

// The storm with its contents given per layer (different from the level means).
Column layered_storm(int levels = 21) {
    Column c = storm(levels);
    for (std::size_t i = 0; i + 1 < c.levels.size(); ++i) {
        Contents m = c.levels[i].contents;
        m.rain *= 1.25f;
        m.cloud_liquid += 0.05f;
        c.layer_contents.push_back(m);
    }
    return c;
}

Column reversed(Column c) {
    std::reverse(c.levels.begin(), c.levels.end());
    std::reverse(c.layer_contents.begin(), c.layer_contents.end());
    return c;
}

Column reversed_with_intercepts(Column c) {
    c = reversed(c);
    std::reverse(c.layer_rain_n0.begin(), c.layer_rain_n0.end());
    return c;
}

unsigned bits(float f) {
    unsigned u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Bitwise equality of two results, with a message naming what differs.
void expect_same(const Result& a, const Result& b, const std::string& what) {
    EXPECT_EQ(bits(a.tb_v), bits(b.tb_v)) << what << ": tb_v " << a.tb_v << " vs " << b.tb_v;
    EXPECT_EQ(bits(a.tb_h), bits(b.tb_h)) << what << ": tb_h " << a.tb_h << " vs " << b.tb_h;
    EXPECT_EQ(bits(a.lwp), bits(b.lwp)) << what << ": lwp";
    EXPECT_EQ(bits(a.iwp), bits(b.iwp)) << what << ": iwp";
    EXPECT_EQ(a.solver, b.solver) << what;
}

std::vector<Result> simulate_all(const Column& c, const std::vector<Channel>& ch,
                                 const std::vector<View>& v, fourstream::Workspace& ws) {
    std::vector<Result> out(ch.size() * v.size());
    fourstream::simulate(c, ch, v, ws, out);
    return out;
}

const std::vector<Channel> channels = {{10.65}, {36.64}, {89.0}, {183.31, 7.0}};
const std::vector<View> views = {View::from_angle(52.8), View::from_cosine(1.0, up),
                                 View::from_angle(30.0, up)};

// ---- Checks ---------------------------------------------------------------------------------

struct BadInput {
    const char* what;
    std::function<void(Column&, Channel&, View&)> spoil;
    std::string field, value;  // both must appear in the message
};

const BadInput bad_inputs[] = {
    {"one level", [](Column& c, Channel&, View&) { c.levels.resize(1); }, "levels", "1 levels"},
    {"no level", [](Column& c, Channel&, View&) { c.levels.clear(); }, "levels", "0 levels"},
    {"pressure turns back",
     [](Column& c, Channel&, View&) { c.levels[5].pressure = c.levels[3].pressure; },
     "levels[5].pressure", "235"},
    {"pressure repeats",
     [](Column& c, Channel&, View&) { c.levels[4].pressure = c.levels[3].pressure; },
     "levels[4].pressure", "235"},
    {"height rises with pressure",
     [](Column& c, Channel&, View&) { c.levels[2].height = c.levels[1].height + 10.0f; },
     "levels[2].height", ""},
    {"height repeats", [](Column& c, Channel&, View&) { c.levels[9].height = c.levels[8].height; },
     "levels[9].height", ""},
    {"negative rain", [](Column& c, Channel&, View&) { c.levels[4].contents.rain = -0.1f; },
     "levels[4].contents.rain", "-0.1"},
    {"negative snow", [](Column& c, Channel&, View&) { c.levels[0].contents.snow = -2.0f; },
     "levels[0].contents.snow", "-2"},
    {"infinite graupel",
     [](Column& c, Channel&, View&) { c.levels[3].contents.graupel = INFINITY; },
     "levels[3].contents.graupel", "inf"},
    {"NaN cloud ice", [](Column& c, Channel&, View&) { c.levels[7].contents.cloud_ice = NAN; },
     "levels[7].contents.cloud_ice", "nan"},
    {"negative cloud liquid",
     [](Column& c, Channel&, View&) { c.levels[20].contents.cloud_liquid = -1e-3f; },
     "levels[20].contents.cloud_liquid", "-0.001"},
    {"NaN temperature", [](Column& c, Channel&, View&) { c.levels[0].temperature = NAN; },
     "levels[0].temperature", "nan"},
    {"zero temperature", [](Column& c, Channel&, View&) { c.levels[6].temperature = 0.0f; },
     "levels[6].temperature", "0"},
    {"negative vapour", [](Column& c, Channel&, View&) { c.levels[1].vapour = -3.5f; },
     "levels[1].vapour", "-3.5"},
    {"infinite height", [](Column& c, Channel&, View&) { c.levels[2].height = -INFINITY; },
     "levels[2].height", "-inf"},
    {"negative pressure", [](Column& c, Channel&, View&) { c.levels[0].pressure = -100.0f; },
     "levels[0].pressure", "-100"},
    {"layer contents too few",
     [](Column& c, Channel&, View&) { c.layer_contents.assign(3, Contents{}); }, "layer_contents",
     "3 entries"},
    {"negative layer content",
     [](Column& c, Channel&, View&) {
         c.layer_contents.assign(c.levels.size() - 1, Contents{});
         c.layer_contents[2].snow = -0.5f;
     },
     "layer_contents[2].contents.snow", "-0.5"},
    {"unknown surface kind",
     [](Column& c, Channel&, View&) { c.surface = static_cast<Surface>(7); }, "surface", "7"},
    {"sea-ice class 3",
     [](Column& c, Channel&, View&) { c.surface = Surface::sea_ice, c.surface_parameter = 3.0f; },
     "surface_parameter (sea_ice class)", "3"},
    {"snow class 1.5",
     [](Column& c, Channel&, View&) { c.surface = Surface::snow, c.surface_parameter = 1.5f; },
     "surface_parameter (snow class)", "1.5"},
    {"snow class -1",
     [](Column& c, Channel&, View&) { c.surface = Surface::snow, c.surface_parameter = -1.0f; },
     "surface_parameter (snow class)", "-1"},
    {"emissivity above 1",
     [](Column& c, Channel&, View&) {
         c.surface = Surface::emissivity, c.surface_parameter = 1.25f;
     },
     "surface_parameter (emissivity)", "1.25"},
    {"negative salinity", [](Column& c, Channel&, View&) { c.surface_parameter = -35.0f; },
     "surface_parameter (ocean salinity)", "-35"},
    {"NaN salinity", [](Column& c, Channel&, View&) { c.surface_parameter = NAN; },
     "surface_parameter (ocean salinity)", "nan"},
    {"surface at 0 K", [](Column& c, Channel&, View&) { c.surface_temperature = 0.0f; },
     "surface_temperature", "0"},
    {"negative wind", [](Column& c, Channel&, View&) { c.wind_speed = -1.0f; }, "wind_speed", "-1"},
    {"unknown reflection",
     [](Column& c, Channel&, View&) { c.reflection = static_cast<fourstream::Reflection>(5); },
     "reflection", "5"},
    {"unknown mixing rule",
     [](Column& c, Channel&, View&) { c.mixing_rule = static_cast<fourstream::MixingRule>(9); },
     "mixing_rule", "9"},
    {"negative rain intercept", [](Column& c, Channel&, View&) { c.rain_n0 = -8e6f; }, "rain_n0",
     "-8e+06"},
    {"layer rain intercepts too few",
     [](Column& c, Channel&, View&) { c.layer_rain_n0.assign(4, 8e6f); }, "layer_rain_n0",
     "4 entries"},
    {"negative layer rain intercept",
     [](Column& c, Channel&, View&) {
         c.layer_rain_n0.assign(c.levels.size() - 1, 8e6f);
         c.layer_rain_n0[6] = -1.0f;
     },
     "layer_rain_n0[6]", "-1"},
    {"graupel without density", [](Column& c, Channel&, View&) { c.graupel_density = 0.0f; },
     "graupel_density", "0"},
    {"empty snow distribution", [](Column& c, Channel&, View&) { c.snow_distribution.clear(); },
     "snow_distribution", "''"},
    {"long ice distribution",
     [](Column& c, Channel&, View&) { c.ice_distribution = "ABCDEFGHIJKLMNOPQ"; },
     "ice_distribution", "'ABCDEFGHIJKLMNOPQ'"},
    {"control byte in a name", [](Column& c, Channel&, View&) { c.snow_distribution = "F\x01"; },
     "snow_distribution", "'F\\x01'"},
    {"zero frequency", [](Column&, Channel& ch, View&) { ch.centre = 0.0; }, "channels[0].centre",
     "0"},
    {"negative frequency", [](Column&, Channel& ch, View&) { ch.centre = -89.0; },
     "channels[0].centre", "-89"},
    {"NaN frequency", [](Column&, Channel& ch, View&) { ch.centre = NAN; }, "channels[0].centre",
     "nan"},
    {"frequency beyond float", [](Column&, Channel& ch, View&) { ch.centre = 1e300; },
     "channels[0].centre", "1e+300"},
    {"frequency rounding to float 0", [](Column&, Channel& ch, View&) { ch.centre = 1e-50; },
     "channels[0].centre", "1e-50"},
    {"negative offset", [](Column&, Channel& ch, View&) { ch.offset = -3.0; }, "channels[0].offset",
     "-3"},
    {"lower sideband at 0", [](Column&, Channel& ch, View&) { ch.centre = 7.0, ch.offset = 7.0; },
     "channels[0].offset", "7"},
    // Physical ranges (the program's column-file limits): each value below once returned NaN
    // or a number without a word.
    {"air at 1e6 K", [](Column& c, Channel&, View&) { c.levels[4].temperature = 1e6f; },
     "levels[4].temperature", "1e+06 K is outside 100 .. 400"},
    {"air at 99 K", [](Column& c, Channel&, View&) { c.levels[0].temperature = 99.0f; },
     "levels[0].temperature", "99 K is outside 100 .. 400"},
    {"1e30 hPa", [](Column& c, Channel&, View&) { c.levels[20].pressure = 1e30f; },
     "levels[20].pressure", "1e+30 hPa is outside (0, 1200]"},
    {"height below -500 m", [](Column& c, Channel&, View&) { c.levels[20].height = -600.0f; },
     "levels[20].height", "-600 m is outside -500 .. 1000000"},
    {"vapour 150 g/m3", [](Column& c, Channel&, View&) { c.levels[19].vapour = 150.0f; },
     "levels[19].vapour", "150 g/m3 is outside 0 .. 100"},
    {"snow 3e38 g/m3", [](Column& c, Channel&, View&) { c.levels[8].contents.snow = 3e38f; },
     "levels[8].contents.snow", "3e+38 g/m3 is outside 0 .. 100"},
    {"layer rain 101 g/m3",
     [](Column& c, Channel&, View&) {
         c.layer_contents.assign(c.levels.size() - 1, Contents{});
         c.layer_contents[5].rain = 101.0f;
     },
     "layer_contents[5].contents.rain", "101 g/m3"},
    {"surface at 1e6 K", [](Column& c, Channel&, View&) { c.surface_temperature = 1e6f; },
     "surface_temperature", "1e+06 K is outside 100 .. 400"},
    {"land surface at 1 K",
     [](Column& c, Channel&, View&) {
         c.surface = Surface::emissivity, c.surface_parameter = 0.9f, c.surface_temperature = 1.0f;
     },
     "surface_temperature", "1 K is outside 100 .. 400"},
    {"ocean at 320 K", [](Column& c, Channel&, View&) { c.surface_temperature = 320.0f; },
     "surface_temperature", "320 K is outside 271 .. 313 over the ocean"},
    {"frozen ocean at 265 K", [](Column& c, Channel&, View&) { c.surface_temperature = 265.0f; },
     "surface_temperature", "265 K is outside 271 .. 313 over the ocean"},
    {"ocean wind 90 m/s", [](Column& c, Channel&, View&) { c.wind_speed = 90.0f; }, "wind_speed",
     "90 m/s is outside 0 .. 70 over the ocean"},
    {"wind 101 m/s over snow",
     [](Column& c, Channel&, View&) {
         c.surface = Surface::snow, c.surface_parameter = 1.0f, c.surface_temperature = 260.0f,
         c.wind_speed = 101.0f;
     },
     "wind_speed", "101 m/s is outside 0 .. 100"},
    {"salinity 1e6", [](Column& c, Channel&, View&) { c.surface_parameter = 1e6f; },
     "surface_parameter (ocean salinity)", "1e+06 psu is outside 0 .. 45"},
    {"rain intercept 1e13", [](Column& c, Channel&, View&) { c.rain_n0 = 1e13f; }, "rain_n0",
     "1e+13 m^-4"},
    {"graupel lighter than rime", [](Column& c, Channel&, View&) { c.graupel_density = 0.01f; },
     "graupel_density", "0.01 g/cm3 is outside 0.05 .. 0.916"},
    {"frequency 1e-9 GHz", [](Column&, Channel& ch, View&) { ch.centre = 1e-9; },
     "channels[0].centre", "1e-09 GHz is outside 1 .. 1000"},
    {"frequency 1e6 GHz", [](Column&, Channel& ch, View&) { ch.centre = 1e6; },
     "channels[0].centre", "1e+06 GHz is outside 1 .. 1000"},
    {"upper sideband above 1000 GHz",
     [](Column&, Channel& ch, View&) { ch.centre = 990.0, ch.offset = 20.0; }, "channels[0].offset",
     "upper sideband (1010 GHz) outside 1 .. 1000"},
    {"lower sideband below 1 GHz",
     [](Column&, Channel& ch, View&) { ch.centre = 5.0, ch.offset = 4.5; }, "channels[0].offset",
     "lower sideband (0.5 GHz) outside 1 .. 1000"},
    {"cosine 0", [](Column&, Channel&, View& v) { v = View::from_cosine(0.0); }, "views[0].cosine",
     "0"},
    {"cosine above 1", [](Column&, Channel&, View& v) { v = View::from_cosine(1.5); },
     "views[0].cosine", "1.5"},
    {"negative cosine", [](Column&, Channel&, View& v) { v = View::from_cosine(-0.5, up); },
     "views[0].cosine", "-0.5"},
    {"NaN cosine", [](Column&, Channel&, View& v) { v = View::from_cosine(NAN); },
     "views[0].cosine", "nan"},
    {"angle 90", [](Column&, Channel&, View& v) { v = View::from_angle(90.0); }, "views[0].angle",
     "90"},
    {"negative angle", [](Column&, Channel&, View& v) { v = View::from_angle(-1.0); },
     "views[0].angle", "-1"},
    {"unknown direction",
     [](Column&, Channel&, View& v) { v.direction = static_cast<View::Direction>(4); },
     "views[0].direction", "4"},
};

class Checks : public testing::TestWithParam<BadInput> {};

TEST_P(Checks, ThrowNamingFieldAndValueBeforeAnyLibraryCall) {
    const BadInput& b = GetParam();
    Column c = storm();
    Channel ch{89.0};
    View v = View::from_angle(52.8);
    b.spoil(c, ch, v);
    // A workspace that holds an earlier column's arrays: the front end refills it right
    // before the library call, which overwrites its optical depths; arrays left as they were
    // show that no call was made.
    fourstream::Workspace ws;
    fourstream::simulate(clear(), Channel{89.0}, View::from_angle(52.8), ws);
    const std::vector<float> earlier(ws.optical_depths().begin(), ws.optical_depths().end());
    ASSERT_FALSE(earlier.empty());
    try {
        fourstream::simulate(c, ch, v, ws);
        ADD_FAILURE() << b.what << ": no exception";
    } catch (const std::invalid_argument& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind(b.field + ":", 0), 0u) << b.what << ": " << m;
        EXPECT_NE(m.find(b.value), std::string::npos) << b.what << ": " << m;
    }
    const std::vector<float> after(ws.optical_depths().begin(), ws.optical_depths().end());
    EXPECT_EQ(after, earlier) << b.what;
}

INSTANTIATE_TEST_SUITE_P(Table, Checks, testing::ValuesIn(bad_inputs),
                         [](const testing::TestParamInfo<BadInput>& i) {
                             return "case" + std::to_string(i.index);
                         });

TEST(Checks, ChannelAndViewIndexAndOutputSizeAreNamed) {
    const Column c = clear();
    fourstream::Workspace ws;
    std::vector<Channel> ch = {{10.65}, {89.0}, {-1.0}};
    std::vector<View> v = {View::from_angle(0), View::from_angle(53.1)};
    std::vector<Result> out(ch.size() * v.size());
    try {
        fourstream::simulate(c, ch, v, ws, out);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("channels[2].centre: -1 ", 0), 0u) << e.what();
    }
    ch.pop_back();
    v.push_back(View::from_cosine(2.0));
    out.resize(ch.size() * v.size());
    try {
        fourstream::simulate(c, ch, v, ws, out);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("views[2].cosine: 2 ", 0), 0u) << e.what();
    }
    v.pop_back();
    out.resize(5);
    try {
        fourstream::simulate(c, ch, v, ws, out);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("out: 5 results", 0), 0u) << e.what();
    }
}

// Every surface kind and class, every valid end of a range, and both level orders pass.
TEST(Checks, AcceptTheValidRange) {
    struct Surf {
        Surface s;
        float p;
    };
    for (const Surf& s :
         {Surf{Surface::ocean, 0.0f}, Surf{Surface::ocean, 35.0f}, Surf{Surface::emissivity, 0.0f},
          Surf{Surface::emissivity, 1.0f}, Surf{Surface::sea_ice, 0.0f},
          Surf{Surface::sea_ice, 2.0f}, Surf{Surface::snow, 1.0f}}) {
        for (const Column& base : {clear(2), storm(), reversed(storm()), layered_storm()}) {
            Column c = base;
            c.surface = s.s;
            c.surface_parameter = s.p;
            EXPECT_NO_THROW(fourstream::validate(c)) << fourstream::to_string(s.s) << " " << s.p;
        }
    }
    EXPECT_NO_THROW(fourstream::validate(View::from_cosine(1.0)));
    EXPECT_NO_THROW(fourstream::validate(View::from_angle(0.0, up)));
    EXPECT_NO_THROW(fourstream::validate(View::from_angle(89.9)));
    EXPECT_NO_THROW(fourstream::validate(Channel{183.31, 7.0}));
    // The ends of the physical ranges are inside them.
    EXPECT_NO_THROW(fourstream::validate(Channel{1.0}));
    EXPECT_NO_THROW(fourstream::validate(Channel{1000.0}));
    EXPECT_NO_THROW(fourstream::validate(Channel{500.5, 499.5}));
    struct Edge {
        const char* what;
        std::function<void(Column&)> set;
    };
    const Edge edges[] = {
        {"ocean at 271 K", [](Column& c) { c.surface_temperature = 271.0f; }},
        {"ocean at 313 K", [](Column& c) { c.surface_temperature = 313.0f; }},
        {"ocean wind 70 m/s", [](Column& c) { c.wind_speed = 70.0f; }},
        {"salinity 45", [](Column& c) { c.surface_parameter = 45.0f; }},
        {"land at 100 K and wind 100 m/s",
         [](Column& c) {
             c.surface = Surface::emissivity, c.surface_parameter = 1.0f,
             c.surface_temperature = 100.0f, c.wind_speed = 100.0f;
         }},
        {"sea ice at 400 K",
         [](Column& c) {
             c.surface = Surface::sea_ice, c.surface_parameter = 0.0f,
             c.surface_temperature = 400.0f;
         }},
        {"air at 100 and 400 K",
         [](Column& c) { c.levels[0].temperature = 100.0f, c.levels[20].temperature = 400.0f; }},
        {"1200 hPa at -500 m",
         [](Column& c) { c.levels[20].pressure = 1200.0f, c.levels[20].height = -500.0f; }},
        {"100 g/m3 of vapour and of graupel",
         [](Column& c) { c.levels[20].vapour = 100.0f, c.levels[3].contents.graupel = 100.0f; }},
        {"rain intercept 1e12", [](Column& c) { c.rain_n0 = 1e12f; }},
        {"graupel 0.05 g/cm3", [](Column& c) { c.graupel_density = 0.05f; }},
        // A limit's end that a float cannot hold, as the reader rounds it.
        {"graupel 0.916 g/cm3 as a float", [](Column& c) { c.graupel_density = float(0.916); }},
    };
    for (const Edge& e : edges) {
        Column c = storm();
        e.set(c);
        EXPECT_NO_THROW(fourstream::validate(c)) << e.what;
    }
}

// ---- Invariants -----------------------------------------------------------------------------

// At nadir the surface emits alike in both polarisations: TB_V = TB_H for every surface kind
// looking up, and for every surface but the ocean looking down. Looking down on the ocean
// the two differ by up to a few kelvin even at nadir: the ocean emissivity model's
// large-scale (roughness) correction has separate fits for V and H that do not meet at nadir,
// so the specular emissivities differ there (eV - eH about 0.017 at 150 GHz on a calm sea;
// the Fresnel part alone is the same in both). The diffuse reflectivity is one number for both
// polarisations and adds no difference. Away from nadir a specular surface polarises (the
// check can fail).
TEST(Invariants, PolarisationsAgreeAtNadirForEverySurface) {
    struct Surf {
        Surface s;
        float p;
    };
    fourstream::Workspace ws;
    const std::vector<View> nadir = {View::from_cosine(1.0), View::from_angle(0.0, up)};
    for (const Surf& s :
         {Surf{Surface::ocean, 35.0f}, Surf{Surface::emissivity, 0.7f},
          Surf{Surface::sea_ice, 0.0f}, Surf{Surface::sea_ice, 1.0f}, Surf{Surface::sea_ice, 2.0f},
          Surf{Surface::snow, 0.0f}, Surf{Surface::snow, 1.0f}, Surf{Surface::snow, 2.0f}}) {
        for (const Column& base : {clear(), storm()}) {
            Column c = base;
            c.surface = s.s;
            c.surface_parameter = s.p;
            c.surface_temperature = s.s == Surface::ocean ? 290.0f : 265.0f;
            const auto r = simulate_all(c, channels, nadir, ws);
            for (std::size_t k = 0; k < r.size(); ++k) {
                if (s.s == Surface::ocean && k < channels.size()) continue;  // down, see above
                ASSERT_TRUE(std::isfinite(r[k].tb_v)) << fourstream::to_string(s.s);
                EXPECT_NEAR(r[k].tb_v, r[k].tb_h, 1e-3f)
                    << fourstream::to_string(s.s) << " class " << s.p << " result " << k;
            }
        }
    }
    // The ocean's nadir difference is the specular emissivity's: V and H differ at mu = 1.
    {
        const float f = 150.0f, t = 290.0f, sal = 35.0f, calm = 0.0f, mu = 1.0f;
        const int isfc = 0, one = 1;
        float refl[2];
        rsurf_(&f, &t, &isfc, &sal, &calm, &mu, &one, refl);
        EXPECT_GT(refl[1] - refl[0], 0.01f);  // eV - eH
        EXPECT_LT(refl[1] - refl[0], 0.03f);
    }
    // Off nadir over a calm ocean the two differ by many kelvin at 10.65 GHz.
    const Result slant = fourstream::simulate(clear(), Channel{10.65}, View::from_angle(52.8), ws);
    EXPECT_GT(slant.tb_v - slant.tb_h, 10.0f);
}

// A column given bottom-up gives the same bits as top-down, with level or layer contents.
TEST(Invariants, LevelOrderDoesNotChangeTheBits) {
    fourstream::Workspace ws;
    for (const Column& c : {clear(), storm(), layered_storm(), storm(2)}) {
        const auto a = simulate_all(c, channels, views, ws);
        const std::vector<float> tau_a(ws.optical_depths().begin(), ws.optical_depths().end());
        const auto b = simulate_all(reversed(c), channels, views, ws);
        const std::vector<float> tau_b(ws.optical_depths().begin(), ws.optical_depths().end());
        for (std::size_t k = 0; k < a.size(); ++k)
            expect_same(a[k], b[k], "result " + std::to_string(k));
        EXPECT_EQ(tau_a, tau_b);
        EXPECT_EQ(tau_a.size(), c.levels.size() - 1);
    }
    // The check is not empty: per-layer contents that differ from the level means change
    // the storm's brightness temperatures.
    const Result lv = fourstream::simulate(storm(), Channel{89.0}, View::from_angle(52.8), ws);
    const Result ly =
        fourstream::simulate(layered_storm(), Channel{89.0}, View::from_angle(52.8), ws);
    EXPECT_NE(lv.tb_v, ly.tb_v);
    EXPECT_GT(ly.lwp, lv.lwp);
}

// Layer contents equal to the level means give the same bits as the level contents.
TEST(Invariants, LayerContentsEqualToTheMeansGiveTheSameBits) {
    Column lv = storm();
    Column ly = lv;
    for (std::size_t i = 0; i + 1 < lv.levels.size(); ++i) {
        const Contents& a = lv.levels[i].contents;
        const Contents& b = lv.levels[i + 1].contents;
        ly.layer_contents.push_back({0.5f * (a.cloud_liquid + b.cloud_liquid),
                                     0.5f * (a.rain + b.rain), 0.5f * (a.cloud_ice + b.cloud_ice),
                                     0.5f * (a.snow + b.snow), 0.5f * (a.graupel + b.graupel)});
        ly.levels[i].contents = Contents{9, 9, 9, 9, 9};  // not read
    }
    fourstream::Workspace ws;
    const auto a = simulate_all(lv, channels, views, ws);
    const auto b = simulate_all(ly, channels, views, ws);
    for (std::size_t k = 0; k < a.size(); ++k)
        expect_same(a[k], b[k], "result " + std::to_string(k));
}

// A rain intercept per layer: all equal gives the bits of the single intercept; one that
// differs only in the rainy layers gives what that intercept gives there, in either level
// order; one that differs there changes the result.
TEST(Invariants, RainInterceptPerLayer) {
    fourstream::Workspace ws;
    Column one = storm();
    one.rain_n0 = 2e7f;
    Column same = storm();
    same.layer_rain_n0.assign(same.levels.size() - 1, 2e7f);
    Column mixed = storm();
    mixed.rain_n0 = 123.0f;  // not read
    for (std::size_t i = 0; i + 1 < mixed.levels.size(); ++i) {
        const bool rainy =
            mixed.levels[i].contents.rain > 0 || mixed.levels[i + 1].contents.rain > 0;
        mixed.layer_rain_n0.push_back(rainy ? 2e7f : 5e5f);
    }
    const auto want = simulate_all(one, channels, views, ws);
    for (const Column& c : {same, mixed, reversed_with_intercepts(mixed)}) {
        const auto got = simulate_all(c, channels, views, ws);
        for (std::size_t k = 0; k < want.size(); ++k)
            expect_same(got[k], want[k], "result " + std::to_string(k));
    }
    Column other = mixed;
    for (float& n0 : other.layer_rain_n0)
        if (n0 == 2e7f) n0 = 3e6f;
    EXPECT_NE(simulate_all(other, channels, views, ws)[0].tb_v, want[0].tb_v);
}

// One workspace through columns of different sizes gives what a fresh one gives, and once
// grown it keeps its storage.
TEST(Invariants, ReusedWorkspaceGivesTheBitsOfAFreshOne) {
    const std::vector<Column> sequence = {storm(41), clear(5),  layered_storm(21),
                                          storm(2),  clear(41), storm(41)};
    fourstream::Workspace reused;
    reused.reserve(41);
    const float* base = nullptr;
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        fourstream::Workspace fresh;
        const auto a = simulate_all(sequence[k], channels, views, reused);
        const auto b = simulate_all(sequence[k], channels, views, fresh);
        for (std::size_t j = 0; j < a.size(); ++j)
            expect_same(a[j], b[j], "column " + std::to_string(k) + " result " + std::to_string(j));
        // The optical depths start FS_WORK_TAU floats per layer into the work area: its start
        // stays put.
        const auto tau = reused.optical_depths();
        const float* start = tau.data() - FS_WORK_TAU * tau.size();
        if (base == nullptr) base = start;
        EXPECT_EQ(start, base) << "column " << k << ": the work area moved";
    }
}

// Several threads, each with its own workspace, give the bits of one thread.
TEST(Invariants, ThreadCountDoesNotChangeTheBits) {
    std::vector<Column> columns;
    for (int k = 0; k < 12; ++k) {
        Column c = k % 3 == 0 ? clear(11 + k) : storm(11 + k);
        for (Level& l : c.levels)
            l.temperature += 0.25f * float(k), l.contents.rain *= 1.0f + 0.1f * float(k);
        c.surface_temperature += 0.25f * float(k);
        columns.push_back(c);
    }
    const std::vector<Channel> ch = {{18.7}, {89.0}, {183.31, 3.0}};
    const std::vector<View> v = {View::from_angle(52.8), View::from_angle(0.0, up)};
    std::vector<std::vector<Result>> serial;
    fourstream::Workspace ws;
    for (const Column& c : columns) serial.push_back(simulate_all(c, ch, v, ws));
    for (unsigned threads : {2u, 3u, 4u}) {
        std::vector<std::vector<Result>> parallel(columns.size());
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                fourstream::Workspace own;
                for (std::size_t k = t; k < columns.size(); k += threads)
                    parallel[k] = simulate_all(columns[k], ch, v, own);
            });
        for (auto& p : pool) p.join();
        for (std::size_t k = 0; k < columns.size(); ++k)
            for (std::size_t j = 0; j < serial[k].size(); ++j)
                expect_same(serial[k][j], parallel[k][j],
                            std::to_string(threads) + " threads, column " + std::to_string(k) +
                                " result " + std::to_string(j));
    }
}

// The solver reported is the driver's choice: none of the clear column's layers scatters,
// the storm's do (and one scattering sideband makes the channel four-stream).
TEST(Invariants, ReportedSolverIsTheDriversChoice) {
    struct Case {
        const char* what;
        Column column;
        Channel channel;
        Solver solver;
    };
    const Case cases[] = {
        {"clear, 23.8 GHz", clear(), {23.8}, Solver::non_scattering},
        {"clear, 183+-7 GHz", clear(), {183.31, 7.0}, Solver::non_scattering},
        {"storm, 36.64 GHz", storm(), {36.64}, Solver::four_stream},
        {"storm, 183+-7 GHz", storm(), {183.31, 7.0}, Solver::four_stream},
        {"storm bottom-up, 89 GHz", reversed(storm()), {89.0}, Solver::four_stream},
    };
    fourstream::Workspace ws;
    for (const Case& c : cases)
        for (const View& v : views) {
            const Result r = fourstream::simulate(c.column, c.channel, v, ws);
            EXPECT_EQ(r.solver, c.solver) << c.what << ": " << fourstream::to_string(r.solver);
            // The record is cleared before each call, so that a clear column after a storm
            // does not inherit the storm's solver.
        }
    const Result s = fourstream::simulate(storm(), Channel{89.0}, views[0], ws);
    const Result c = fourstream::simulate(clear(), Channel{89.0}, views[0], ws);
    EXPECT_EQ(s.solver, Solver::four_stream);
    EXPECT_EQ(c.solver, Solver::non_scattering);
}

// A double-sideband channel is the mean of its two sidebands; the water paths are the
// column's (the same at every frequency).
TEST(Channels, DoubleSidebandIsTheMeanOfTheTwoSidebands) {
    fourstream::Workspace ws;
    for (const Column& c : {clear(), storm()})
        for (const View& v : views) {
            const Result lo = fourstream::simulate(c, Channel{183.31 - 7.0}, v, ws);
            const Result hi = fourstream::simulate(c, Channel{183.31 + 7.0}, v, ws);
            const Result dsb = fourstream::simulate(c, Channel{183.31, 7.0}, v, ws);
            EXPECT_EQ(bits(dsb.tb_v), bits(0.5f * (lo.tb_v + hi.tb_v)));
            EXPECT_EQ(bits(dsb.tb_h), bits(0.5f * (lo.tb_h + hi.tb_h)));
            EXPECT_EQ(bits(dsb.lwp), bits(lo.lwp));
            EXPECT_EQ(bits(dsb.iwp), bits(hi.iwp));
            EXPECT_NE(lo.tb_v, hi.tb_v);  // the sidebands differ, so the mean means something
        }
}

// A view by angle and by its cosine are the same direction; up and down are not.
TEST(Views, AngleAndCosineAgreeAndDirectionMatters) {
    fourstream::Workspace ws;
    const Column c = storm();
    for (double a : {0.0, 30.0, 52.8, 70.0})
        for (View::Direction d : {down, up}) {
            const View by_angle = View::from_angle(a, d);
            const View by_cos = View::from_cosine(std::cos(a * 3.14159265358979323846 / 180.0), d);
            EXPECT_EQ(by_angle.mu(), by_cos.mu());
            EXPECT_EQ(by_angle.mu() > 0, d == down);
            expect_same(fourstream::simulate(c, Channel{89.0}, by_angle, ws),
                        fourstream::simulate(c, Channel{89.0}, by_cos, ws), std::to_string(a));
        }
    const Result dn = fourstream::simulate(clear(), Channel{23.8}, View::from_angle(0.0), ws);
    const Result upw = fourstream::simulate(clear(), Channel{23.8}, View::from_angle(0.0, up), ws);
    // Down from space sees the warm surface through a thin atmosphere; up from the surface
    // sees only the cold sky's vapour emission.
    EXPECT_GT(dn.tb_v, upw.tb_v + 50.0f);
}

}  // namespace

namespace {

// A warm workspace computes a column no larger than the ones it has seen without allocating:
// the checks of every level and value included (their field names are formed only when a
// value is refused).
TEST(FrontEnd, AWarmCallAllocatesNothing) {
    Column c = clear(41);
    c.levels[20].contents.rain = 0.5f;  // a scattering column, contents on levels
    c.layer_rain_n0.assign(40, 8.0e6f);
    const Channel ch[] = {{23.8}, {89.0}, {183.31, 7.0}};
    const View v[] = {View::from_angle(52.8), View::from_angle(0.0, up)};
    fourstream::Workspace ws;
    std::vector<Result> r(6);
    fourstream::simulate(c, ch, v, ws, r);
    fourstream::simulate(c, ch, v, ws, r);
    allocations = 0;
    counting = true;
    fourstream::simulate(c, ch, v, ws, r);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_TRUE(std::isfinite(r[1].tb_v) && r[1].tb_v > 100.0f);
}

}  // namespace
