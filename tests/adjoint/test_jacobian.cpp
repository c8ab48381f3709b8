// The Jacobian of the column against finite differences of the forward model, on a table of
// columns, surfaces, views and channels; the forward results it returns; zero contents;
// threads; failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adjoint/layer_model.h"
#include "fourstream/column.hpp"
#include "fourstream/fourstream.h"
#include "support/allocation_counter.h"
#include "support/handlers.h"

using fourstream_test_support::allocations;
using fourstream_test_support::counting;

namespace {

using fourstream::Channel;
using fourstream::Column;
using fourstream::Input;
using fourstream::Jacobian;
using fourstream::Surface;
using fourstream::View;

enum class Kind { clear, light, storm, snowfall, full_height };

const char* name(Kind k) {
    switch (k) {
        case Kind::clear:
            return "clear";
        case Kind::light:
            return "light";
        case Kind::storm:
            return "storm";
        case Kind::snowfall:
            return "snowfall";
        case Kind::full_height:
            return "full_height";
    }
    return "";
}

// Columns top-down over 0-20 km (the full-height one 0-60 km in 60 layers): temperature falling
// 6.5 K/km from the surface to 200 K (snowfall: from 268 K), pressure with a 7.6 km scale
// height, vapour with a 2.2 km one. Contents at the levels (g/m3): light cloud liquid 0.1 at
// 1-3 km; the storm as TROP40 (cloud liquid 0.3 at 1-4 km, rain 0.5 below 4.5 km, snow 0.3
// and graupel 0.2 at 5-9 km, cloud ice 0.05 at 9-12 km); snowfall: snow 0.2 below 3 km,
// cloud ice 0.03 at 2-5 km.
Column column(Kind kind, Surface surface) {
    const bool full = kind == Kind::full_height;
    const int n = full ? 60 : 40;
    const float top = full ? 60.0f : 20.0f;
    const float t0 = kind == Kind::snowfall ? 268.0f : 300.0f;
    Column c;
    for (int j = 0; j <= n; ++j) {
        const float z = top * (1.0f - float(j) / float(n));
        fourstream::Level l;
        l.height = 1000.0f * z;
        l.pressure = 1010.0f * std::exp(-z / 7.6f);
        l.temperature = std::max(t0 - 6.5f * z, 200.0f);
        l.vapour = (kind == Kind::snowfall ? 3.0f : 20.0f) * std::exp(-z / 2.2f);
        auto& m = l.contents;
        if (kind == Kind::light && z >= 1 && z <= 3) m.cloud_liquid = 0.1f;
        if (kind == Kind::storm || kind == Kind::full_height) {
            if (z >= 1 && z <= 4) m.cloud_liquid = 0.3f;
            if (z < 4.5f) m.rain = 0.5f;
            if (z >= 5 && z <= 9) m.snow = 0.3f, m.graupel = 0.2f;
            if (z >= 9 && z <= 12) m.cloud_ice = 0.05f;
        }
        if (kind == Kind::snowfall) {
            if (z < 3) m.snow = 0.2f;
            if (z >= 2 && z <= 5) m.cloud_ice = 0.03f;
        }
        c.levels.push_back(l);
    }
    c.surface = surface;
    c.surface_temperature = kind == Kind::snowfall ? 268.0f : 300.0f;
    c.wind_speed = 7.0f;
    c.surface_parameter =
        surface == Surface::ocean ? 35.0f : (surface == Surface::emissivity ? 0.9f : 1.0f);
    return c;
}

// Imager (23.8, 89, 166 GHz) and sounder (54.94 GHz, 183.31 +- 7 GHz) channels.
const std::vector<Channel> channels = {{23.8}, {89.0}, {166.0}, {54.94}, {183.31, 7.0}};

// A direction in the inputs: per level temperature, vapour and the five contents (only where
// the content is positive, so that both sides of a central difference are columns), and the
// surface temperature, wind speed and parameter where they act.
struct Direction {
    std::vector<float> profile;  // level * 7 + input
    float tsfc = 0, wind = 0, param = 0;
};

Direction random_direction(const Column& c, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    Direction d;
    d.profile.assign(c.levels.size() * fourstream::input_count, 0.0f);
    for (std::size_t k = 0; k < c.levels.size(); ++k) {
        const auto& l = c.levels[k];
        float* p = &d.profile[k * fourstream::input_count];
        p[0] = g(rng);
        p[1] = 0.05f * l.vapour * g(rng);
        const float v[5] = {l.contents.cloud_liquid, l.contents.rain, l.contents.cloud_ice,
                            l.contents.snow, l.contents.graupel};
        for (int q = 0; q < 5; ++q) p[2 + q] = 0.1f * v[q] * g(rng);
        // The cloud-ice distribution's slope search stops within a tolerance, so the forward
        // model is piecewise in the cloud-ice content (steps of some 10 % of its slope between
        // contents 1 % apart): no difference quotient converges there. Left out here.
        p[4] = 0.0f;
    }
    d.tsfc = g(rng);
    if (c.surface == Surface::ocean) d.wind = 0.5f * g(rng);
    if (c.surface == Surface::emissivity) d.param = 0.01f * g(rng);
    return d;
}

Column moved(const Column& c, const Direction& d, float h) {
    Column m = c;
    for (std::size_t k = 0; k < m.levels.size(); ++k) {
        auto& l = m.levels[k];
        const float* p = &d.profile[k * fourstream::input_count];
        l.temperature += h * p[0];
        l.vapour += h * p[1];
        l.contents.cloud_liquid += h * p[2];
        l.contents.rain += h * p[3];
        l.contents.cloud_ice += h * p[4];
        l.contents.snow += h * p[5];
        l.contents.graupel += h * p[6];
    }
    m.surface_temperature += h * d.tsfc;
    m.wind_speed += h * d.wind;
    m.surface_parameter += h * d.param;
    return m;
}

double k_dot(const Jacobian& j, int p, const Direction& d) {
    double s = 0.0;
    for (std::size_t k = 0; k < d.profile.size(); ++k) s += double(j.profile[p][k]) * d.profile[k];
    return s + double(j.surface_temperature[p]) * d.tsfc + double(j.wind_speed[p]) * d.wind +
           double(j.surface_parameter[p]) * d.param;
}

struct Case {
    Kind kind;
    Surface surface;
    std::vector<View> views;
    bool lambertian = false;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << name(c.kind) << " over " << fourstream::to_string(c.surface);
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string s =
        std::string(name(info.param.kind)) + "_" + fourstream::to_string(info.param.surface);
    for (const View& v : info.param.views)
        s += std::string("_") + (v.direction == View::Direction::up ? "up" : "down") +
             std::to_string(int(v.angle * 10));
    return s + (info.param.lambertian ? "_lambertian" : "");
}

const View nadir = View::from_angle(0.0);
const View slant = View::from_angle(52.8);
const View up = View::from_angle(52.8, View::Direction::up);

class Directional : public testing::TestWithParam<Case> {};

// [TB(x + h d) - TB(x - h d)] / 2h against K d, for steps h over two decades: the best step
// (where neither the float noise of the forward model nor the curvature dominates) must agree
// to 2 % of |K d| or 0.01 K.
TEST_P(Directional, CentralDifferencesAgreeWithTheJacobian) {
    const Case& tc = GetParam();
    Column c = column(tc.kind, tc.surface);
    if (tc.lambertian) c.reflection = fourstream::Reflection::lambertian;
    fourstream::Workspace ws;
    std::vector<Jacobian> jac(channels.size() * tc.views.size());
    fourstream::jacobian(c, channels, tc.views, ws, jac);

    std::vector<fourstream::Result> fwd(jac.size()), plus(jac.size()), minus(jac.size());
    fourstream::simulate(c, channels, tc.views, ws, fwd);
    for (std::size_t r = 0; r < jac.size(); ++r) {
        EXPECT_EQ(std::memcmp(&jac[r].result.tb_v, &fwd[r].tb_v, sizeof(float)), 0) << r;
        EXPECT_EQ(std::memcmp(&jac[r].result.tb_h, &fwd[r].tb_h, sizeof(float)), 0) << r;
        EXPECT_EQ(jac[r].result.solver, fwd[r].solver) << r;
    }

    for (unsigned seed : {1u, 2u}) {
        const Direction d = random_direction(c, seed + 17u * unsigned(tc.kind));
        const float steps[] = {1.0f, 0.3f, 0.1f, 0.03f};
        std::vector<double> best(2 * jac.size(), 1e30);
        for (float h : steps) {
            fourstream::simulate(moved(c, d, h), channels, tc.views, ws, plus);
            fourstream::simulate(moved(c, d, -h), channels, tc.views, ws, minus);
            for (std::size_t r = 0; r < jac.size(); ++r) {
                const double fd[2] = {(double(plus[r].tb_v) - minus[r].tb_v) / (2.0 * h),
                                      (double(plus[r].tb_h) - minus[r].tb_h) / (2.0 * h)};
                for (int p = 0; p < 2; ++p)
                    best[2 * r + p] =
                        std::min(best[2 * r + p], std::fabs(fd[p] - k_dot(jac[r], p, d)));
            }
        }
        for (std::size_t r = 0; r < jac.size(); ++r) {
            for (int p = 0; p < 2; ++p) {
                const double kd = k_dot(jac[r], p, d);
                EXPECT_LE(best[2 * r + p], std::max(0.02 * std::fabs(kd), 0.01))
                    << "channel " << channels[r % channels.size()].centre << " view "
                    << r / channels.size() << " pol " << p << " seed " << seed << " K d " << kd;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, Directional,
                         testing::Values(Case{Kind::clear, Surface::ocean, {nadir, slant, up}},
                                         Case{Kind::light, Surface::ocean, {slant}},
                                         Case{Kind::storm, Surface::ocean, {nadir, slant, up}},
                                         Case{Kind::storm, Surface::emissivity, {slant}},
                                         Case{Kind::snowfall, Surface::snow, {slant, up}},
                                         Case{Kind::snowfall, Surface::sea_ice, {nadir}},
                                         Case{Kind::full_height, Surface::ocean, {slant}},
                                         Case{Kind::clear, Surface::emissivity, {nadir, up}},
                                         Case{Kind::storm, Surface::emissivity, {slant, up}, true},
                                         Case{Kind::clear, Surface::snow, {slant}, true}),
                         case_name);

// From an empty layer the derivative looks toward positive contents: one-sided differences
// of the forward model agree with it to 10 % (rain's optics are not linear in its content
// near 0, so one-sided quotients of different steps differ by several per cent).
TEST(Jacobian, EmptyLayersLookTowardPositiveContents) {
    // Empty, and holding contents far below any step (the tails of a smooth profile).
    for (float trace : {0.0f, 1e-30f}) {
        Column c = column(Kind::clear, Surface::ocean);
        for (auto& l : c.levels) l.contents.cloud_liquid = l.contents.rain = trace;
        fourstream::Workspace ws;
        const std::vector<View> views = {slant};
        std::vector<Jacobian> jac(channels.size());
        fourstream::jacobian(c, channels, views, ws, jac);
        std::vector<fourstream::Result> base(channels.size()), plus(channels.size());
        fourstream::simulate(c, channels, views, ws, base);
        // Cloud liquid and rain added at 1-3 km (levels 34 .. 37 of 41, top first).
        for (Input in : {Input::cloud_liquid, Input::rain}) {
            Direction d;
            d.profile.assign(c.levels.size() * fourstream::input_count, 0.0f);
            for (std::size_t k = 34; k <= 37; ++k)
                d.profile[k * fourstream::input_count + std::size_t(in)] = 1.0f;
            const float h = 1e-4f;  // g/m3
            fourstream::simulate(moved(c, d, h), channels, views, ws, plus);
            for (std::size_t r = 0; r < channels.size(); ++r) {
                const double fd = (double(plus[r].tb_v) - base[r].tb_v) / h;
                const double kd = k_dot(jac[r], 0, d);
                EXPECT_NE(kd, 0.0) << r;
                EXPECT_NEAR(fd, kd, std::max(0.1 * std::fabs(kd), 0.02))
                    << "content " << trace << " input " << int(in) << " channel " << r;
            }
        }
    }
}

// The layer model that the local derivatives move gives, unmoved, the bits of the column
// driver's layer optics (scaled optical depth, albedo, moments 1-3) in every layer: the
// Jacobian records the solution from the layer model's optics and takes the brightness
// temperatures from the driver. Used as the Jacobian uses it: started once per layer, then
// moved from one frequency to the next with what it keeps.
TEST(LayerModel, GivesTheColumnDriversLayerOptics) {
    for (Kind kind : {Kind::clear, Kind::light, Kind::storm, Kind::snowfall, Kind::full_height}) {
        const Column c = column(kind, Surface::ocean);
        const int n = int(c.levels.size()) - 1;
        std::vector<float> hyd[8], plev, tlev, hlev, zlev;
        for (auto& h : hyd) h.resize(std::size_t(n));
        for (const auto& l : c.levels) {
            plev.push_back(l.pressure);
            tlev.push_back(l.temperature);
            hlev.push_back(l.vapour);
            zlev.push_back(l.height);
        }
        for (int i = 0; i < n; ++i) {
            const auto& a = c.levels[std::size_t(i)].contents;
            const auto& b = c.levels[std::size_t(i) + 1].contents;
            hyd[0][i] = 0.5f * (a.cloud_liquid + b.cloud_liquid);
            hyd[1][i] = 0.5f * (a.snow + b.snow);
            hyd[2][i] = 0.5f * (a.rain + b.rain);
            hyd[3][i] = 0.5f * (a.graupel + b.graupel);
            hyd[4][i] = 0.5f * (a.cloud_ice + b.cloud_ice);
            hyd[5][i] = (tlev[i] + tlev[i + 1]) * 0.5f;
            hyd[6][i] = 0.0f;
            hyd[7][i] = 0.4f;
        }
        const int lout = 1, ipol = 1, isfc = 0, dbsel = 1, drpopt = 0, dbase = 0;
        const float mu = 0.6f, tsfc = 300.0f, sal = 35.0f, wspd = 7.0f;
        char spec2[1] = {'F'}, spec4[1] = {'H'}, mix[2] = {'M', 'G'}, refl[1] = {'F'};
        const std::vector<float> freqs = {18.7f, 23.8f, 89.0f, 166.0f, 183.31f};
        std::vector<float> work(FS_WORK_PER_LAYER * std::size_t(n)), want;  // want: f, i, k
        for (float freq : freqs) {
            float tb[2], lwp, iwp;
            mwstrm4_(&freq, &n, &lout, &ipol, &mu, hyd[0].data(), hyd[1].data(), hyd[2].data(),
                     hyd[3].data(), hyd[4].data(), hyd[5].data(), hyd[6].data(), hyd[7].data(),
                     plev.data(), tlev.data(), hlev.data(), zlev.data(), &tsfc, &isfc, &sal, &wspd,
                     spec2, &dbsel, spec4, &dbsel, &drpopt, mix, tb, &lwp, &iwp, work.data(), refl,
                     &dbase, 1, 1, 2, 1);
            const float* tau = &work[FS_WORK_TAU * std::size_t(n)];
            const float* ssalb = &work[FS_WORK_SSALB * std::size_t(n)];
            const float* pmom = &work[FS_WORK_PMOM * std::size_t(n)];
            for (int i = 0; i < n; ++i)
                want.insert(want.end(),
                            {tau[i], ssalb[i], pmom[5 * i + 1], pmom[5 * i + 2], pmom[5 * i + 3]});
        }
        fourstream::adjoint::LayerModel model;
        for (int i = 0; i < n; ++i) {
            model.start({&freqs[0], (plev[i] + plev[i + 1]) * 0.5f, zlev[i] - zlev[i + 1], plev[n],
                         &dbsel, &dbsel, &drpopt, &dbase, spec2, spec4, mix, 1, 1, 2});
            fourstream::adjoint::LayerInputs in{tlev[i], tlev[i + 1], hlev[i], hlev[i + 1], {}};
            for (int h = 0; h < 8; ++h) in.hyd[h] = hyd[h][i];
            for (std::size_t f = 0; f < freqs.size(); ++f) {
                model.set_frequency(&freqs[f]);
                float o[fourstream::adjoint::layer_optics_count];
                ASSERT_TRUE(model.optics(in, o));
                EXPECT_EQ(
                    std::memcmp(o, &want[5 * (std::size_t(n) * f + std::size_t(i))], sizeof o), 0)
                    << name(kind) << " " << freqs[f] << " layer " << i;
            }
        }
    }
}

// Leaving out the derivatives with respect to absent hydrometeors changes nothing where they are
// present and nothing of the temperature, vapour and surface derivatives, and gives 0 where
// they are absent.
TEST(Jacobian, AbsentHydrometeorsCanBeLeftOut) {
    Column c = column(Kind::light, Surface::ocean);  // cloud liquid only
    for (std::size_t i = 0; i + 1 < c.levels.size(); ++i) {
        const auto& a = c.levels[i].contents;
        const auto& b = c.levels[i + 1].contents;
        c.layer_contents.push_back({0.5f * (a.cloud_liquid + b.cloud_liquid), 0, 0, 0, 0});
    }
    fourstream::Workspace ws;
    const std::vector<View> views = {slant, up};
    std::vector<Jacobian> all(channels.size() * views.size()), some(all.size());
    fourstream::jacobian(c, channels, views, ws, all);
    fourstream::JacobianOptions options;
    for (bool& f : options.from_zero) f = false;
    fourstream::jacobian(c, channels, views, ws, some, options);
    for (std::size_t r = 0; r < all.size(); ++r) {
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(std::memcmp(&all[r].surface_temperature[p], &some[r].surface_temperature[p],
                                  sizeof(float)),
                      0);
            for (std::size_t i = 0; i < c.levels.size(); ++i) {
                for (Input in : {Input::temperature, Input::vapour})
                    EXPECT_EQ(some[r].d(p, i, in), all[r].d(p, i, in)) << r << " " << i;
                const bool present =
                    i < c.layer_contents.size() && c.layer_contents[i].cloud_liquid > 0;
                for (Input in : {Input::cloud_liquid, Input::rain, Input::cloud_ice, Input::snow,
                                 Input::graupel}) {
                    if (present && in == Input::cloud_liquid) {
                        EXPECT_EQ(some[r].d(p, i, in), all[r].d(p, i, in)) << r << " " << i;
                        EXPECT_NE(some[r].d(p, i, in), 0.0f) << r << " " << i;
                    } else {
                        EXPECT_EQ(some[r].d(p, i, in), 0.0f) << r << " " << i << " " << int(in);
                    }
                }
            }
        }
        // With them, an absent hydrometeor has a derivative (here rain in a cloudy layer).
        EXPECT_NE(all[r].d(0, 36, Input::rain), 0.0f) << r;
    }
}

// Once warm (a call as large before), the library's Jacobian allocates nothing. (The front
// end's checks build their field names as strings, in jacobian() as in simulate().)
TEST(Jacobian, AWarmCallAllocatesNothing) {
    const Column c = column(Kind::storm, Surface::ocean);
    const int n = int(c.levels.size()) - 1, nfreq = 3, nview = 2, tsnow = 1,
              all[5] = {1, 1, 1, 1, 1};
    const int isfc = 0, dbsel = 1, drpopt = 0, dbase = 0, lout[2] = {1, n};
    const float freq[3] = {18.7f, 89.0f, 183.31f}, mu[2] = {0.6f, -0.6f}, tsfc = 300.0f,
                sal = 35.0f, wspd = 7.0f;
    std::vector<float> hyd[8], plev, tlev, hlev, zlev;
    for (auto& h : hyd) h.assign(std::size_t(n), 0.0f);
    for (const auto& l : c.levels) {
        plev.push_back(l.pressure);
        tlev.push_back(l.temperature);
        hlev.push_back(l.vapour);
        zlev.push_back(l.height);
    }
    for (int i = 0; i < n; ++i) {
        hyd[2][i] = 0.5f * (c.levels[std::size_t(i)].contents.rain +
                            c.levels[std::size_t(i) + 1].contents.rain);
        hyd[1][i] = 0.5f * (c.levels[std::size_t(i)].contents.snow +
                            c.levels[std::size_t(i) + 1].contents.snow);
        hyd[5][i] = (tlev[i] + tlev[i + 1]) * 0.5f;
        hyd[7][i] = 0.4f;
    }
    const std::size_t nres = 2 * nview * nfreq, N = std::size_t(n);
    std::vector<float> tb(nres), lwp(nfreq), iwp(nfreq), kt(nres * (N + 1)), kh(nres * (N + 1)),
        kc(nres * 5 * N), ks(nres * 3), work(FS_WORKM_PER_LAYER * N);
    std::vector<int> solver(nview * nfreq);
    char spec2[1] = {'F'}, spec4[1] = {'H'}, mix[2] = {'M', 'G'}, refl[1] = {'F'};
    const auto call = [&] {
        mwstrm4k_(&nfreq, freq, &n, &nview, lout, mu, hyd[0].data(), hyd[1].data(), hyd[2].data(),
                  hyd[3].data(), hyd[4].data(), hyd[5].data(), hyd[6].data(), hyd[7].data(),
                  plev.data(), tlev.data(), hlev.data(), zlev.data(), &tsfc, &isfc, &sal, &wspd,
                  spec2, &dbsel, spec4, &dbsel, &drpopt, mix, &tsnow, all, tb.data(), lwp.data(),
                  iwp.data(), solver.data(), kt.data(), kh.data(), kc.data(), ks.data(),
                  work.data(), refl, &dbase, 1, 1, 2, 1);
    };
    call();
    call();
    allocations = 0;
    counting = true;
    call();
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_TRUE(std::isfinite(kt[N / 2]) && kt[N / 2] != 0.0f);
}

// The front end keeps its arrays in the caller's workspace: once warm (the same workspace and
// out), a call allocates nothing, and a warm workspace gives the bits of a fresh one.
TEST(Jacobian, AWarmFrontEndCallAllocatesNothing) {
    const Column c = column(Kind::storm, Surface::ocean);
    const std::vector<View> views = {slant, up};
    fourstream::Workspace ws;
    std::vector<Jacobian> out(channels.size() * views.size());
    fourstream::jacobian(c, channels, views, ws, out);
    fourstream::jacobian(c, channels, views, ws, out);
    allocations = 0;
    counting = true;
    fourstream::jacobian(c, channels, views, ws, out);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // A copy of a warm workspace does not share its arrays (another thread may use it at the
    // same time): its first call makes its own.
    std::vector<Jacobian> first(out.size());
    fourstream::jacobian(c, channels, views, ws, first);
    fourstream::Workspace copy = ws;
    allocations = 0;
    counting = true;
    fourstream::jacobian(c, channels, views, copy, first);
    counting = false;
    EXPECT_GT(allocations.load(), 0);
    for (std::size_t r = 0; r < out.size(); ++r) {
        for (int p = 0; p < 2; ++p) {
            ASSERT_EQ(out[r].profile[p].size(), first[r].profile[p].size());
            EXPECT_EQ(std::memcmp(out[r].profile[p].data(), first[r].profile[p].data(),
                                  first[r].profile[p].size() * sizeof(float)),
                      0)
                << r;
        }
    }
}

// Columns computed on several threads at once give the bits of the one computed alone.
TEST(Jacobian, SameBitsOnAnyThread) {
    const Column c = column(Kind::storm, Surface::ocean);
    const std::vector<View> views = {slant, up};
    const auto run = [&](std::vector<Jacobian>& out) {
        fourstream::Workspace ws;
        out.resize(channels.size() * views.size());
        fourstream::jacobian(c, channels, views, ws, out);
    };
    std::vector<Jacobian> alone;
    run(alone);
    std::vector<std::vector<Jacobian>> each(3);
    std::vector<std::thread> threads;
    for (auto& e : each) threads.emplace_back([&run, &e] { run(e); });
    for (auto& t : threads) t.join();
    for (const auto& e : each) {
        for (std::size_t r = 0; r < alone.size(); ++r) {
            for (int p = 0; p < 2; ++p) {
                ASSERT_EQ(e[r].profile[p].size(), alone[r].profile[p].size());
                EXPECT_EQ(std::memcmp(e[r].profile[p].data(), alone[r].profile[p].data(),
                                      alone[r].profile[p].size() * sizeof(float)),
                          0);
                EXPECT_EQ(std::memcmp(&e[r].surface_temperature[p],
                                      &alone[r].surface_temperature[p], sizeof(float)),
                          0);
            }
        }
    }
}

// Both orders of the levels give the same derivatives, each at its own level.
TEST(Jacobian, BottomUpColumnsGiveTheSameDerivativesPerLevel) {
    const Column c = column(Kind::light, Surface::ocean);
    Column flipped = c;
    std::reverse(flipped.levels.begin(), flipped.levels.end());
    fourstream::Workspace ws;
    const std::vector<View> views = {slant};
    std::vector<Jacobian> a(channels.size()), b(channels.size());
    fourstream::jacobian(c, channels, views, ws, a);
    fourstream::jacobian(flipped, channels, views, ws, b);
    const std::size_t nlev = c.levels.size();
    for (std::size_t r = 0; r < channels.size(); ++r)
        for (std::size_t k = 0; k < nlev; ++k)
            for (std::size_t q = 0; q < fourstream::input_count; ++q)
                EXPECT_EQ(a[r].d(0, k, Input(q)), b[r].d(0, nlev - 1 - k, Input(q)))
                    << r << " " << k << " " << q;
}

TEST(Jacobian, OutputOfTheWrongSizeIsRefused) {
    const Column c = column(Kind::clear, Surface::ocean);
    fourstream::Workspace ws;
    const std::vector<View> views = {slant, up};
    std::vector<Jacobian> out(channels.size());
    EXPECT_THROW(fourstream::jacobian(c, channels, views, ws, out), std::invalid_argument);
}

// A failure (here an unknown surface type through the library routine) keeps its results:
// NaN brightness temperatures and NaN derivatives, through a handler that returns.
TEST(Jacobian, FailuresGiveNaNDerivatives) {
    handlers::Installed guard(handlers::record);
    const int nfreq = 1, n = 2, nview = 1, lout = 1, isfc = 9, dbsel = 1, drpopt = 0, dbase = 0,
              tsnow = 1, all[5] = {1, 1, 1, 1, 1};
    const float freq = 89.0f, mu = 0.6f, tsfc = 290.0f, sfcpar = 0.9f, wspd = 0.0f;
    const float zero[2] = {0, 0}, t6[2] = {250, 270}, n0[2] = {0, 0}, rho[2] = {0.4f, 0.4f};
    const float plev[3] = {500, 800, 1000}, tlev[3] = {240, 260, 280}, hlev[3] = {1, 5, 10},
                zlev[3] = {5000, 2000, 0};
    float tb[2], lwp, iwp, kt[6], kh[6], kc[20], ks[6];
    int solver;
    std::vector<float> work(FS_WORKM_PER_LAYER * n);
    char spec2[1] = {'F'}, spec4[1] = {'H'}, mix[2] = {'M', 'G'}, refl[1] = {'F'};
    mwstrm4k_(&nfreq, &freq, &n, &nview, &lout, &mu, zero, zero, zero, zero, zero, t6, n0, rho,
              plev, tlev, hlev, zlev, &tsfc, &isfc, &sfcpar, &wspd, spec2, &dbsel, spec4, &dbsel,
              &drpopt, mix, &tsnow, all, tb, &lwp, &iwp, &solver, kt, kh, kc, ks, work.data(), refl,
              &dbase, 1, 1, 2, 1);
    EXPECT_FALSE(handlers::reports().empty());
    EXPECT_TRUE(std::isnan(tb[0]) && std::isnan(tb[1]));
    for (float x : kt) EXPECT_TRUE(std::isnan(x));
    for (float x : kc) EXPECT_TRUE(std::isnan(x));
    for (float x : ks) EXPECT_TRUE(std::isnan(x));
}

}  // namespace
