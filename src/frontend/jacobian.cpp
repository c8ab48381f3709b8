// The front end's Jacobian: the column in the library's arrays (top of the atmosphere first,
// layer contents the mean of their levels'), one mwstrm4k_ call for every frequency and view,
// then each result's derivatives mapped back to the column's levels, layers and channels.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/solver_choice.h"
#include "fourstream/column.hpp"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"
#include "frontend/column_fill.h"

namespace fourstream {

namespace {

using detail::mixing_code;
using detail::Text;
using detail::text_len;

// The library's index of each input of a level's contents (hyd1 cloud liquid, hyd2 snow,
// hyd3 rain, hyd4 graupel, hyd5 cloud ice), in the order of Input from cloud_liquid on.
constexpr int hyd_of_input[5] = {0, 2, 4, 1, 3};

// The arrays of one call, per thread, reused.
struct Arrays {
    std::vector<float> hyd[8], plev, tlev, hlev, zlev, work;
    std::vector<float> freq, mu, tb, lwp, iwp, kt, kh, kc, ks;
    std::vector<int> lout, solver;
};

}  // namespace

// The workspace's arrays of jacobian(), made by its first call and grown as needed, so that a
// warm call with the same workspace allocates nothing.
struct JacobianAccess {
    static Arrays& arrays(Workspace& w) {
        if (!w.jacobian_.arrays) w.jacobian_.arrays = std::make_shared<Arrays>();
        return *static_cast<Arrays*>(w.jacobian_.arrays.get());
    }
};

void jacobian(const Column& c, std::span<const Channel> channels, std::span<const View> views,
              Workspace& workspace, std::span<Jacobian> out, const JacobianOptions& options) {
    validate(c);
    for (std::size_t i = 0; i < channels.size(); ++i) validate(channels[i], i);
    for (std::size_t i = 0; i < views.size(); ++i) validate(views[i], i);
    if (out.size() != channels.size() * views.size())
        throw std::invalid_argument("out: " + std::to_string(out.size()) + " results for " +
                                    std::to_string(channels.size()) + " channels and " +
                                    std::to_string(views.size()) +
                                    " views (must be their product)");
    if (out.empty()) return;

    Arrays& a = JacobianAccess::arrays(workspace);
    const std::size_t nlev = c.levels.size();
    const std::size_t L = nlev - 1;
    const int n = static_cast<int>(L);
    const bool top_down = c.levels[1].pressure > c.levels[0].pressure;
    const auto col_level = [&](std::size_t k) { return top_down ? k : nlev - 1 - k; };
    detail::fill_column_arrays(c, a.hyd, a.plev, a.tlev, a.hlev, a.zlev);
    a.freq.clear();
    for (const Channel& ch : channels) {
        if (ch.offset > 0) {
            a.freq.push_back(static_cast<float>(ch.centre - ch.offset));
            a.freq.push_back(static_cast<float>(ch.centre + ch.offset));
        } else {
            a.freq.push_back(static_cast<float>(ch.centre));
        }
    }
    a.mu.clear();
    a.lout.clear();
    for (const View& v : views) {
        a.mu.push_back(static_cast<float>(v.mu()));
        a.lout.push_back(v.direction == View::Direction::up ? n : 1);
    }
    const std::size_t nf = a.freq.size(), nv = views.size();
    const std::size_t nres = 2 * nv * nf;
    a.tb.resize(nres);
    a.lwp.resize(nf);
    a.iwp.resize(nf);
    a.solver.resize(nv * nf);
    a.kt.resize(nres * nlev);
    a.kh.resize(nres * nlev);
    a.kc.resize(nres * 5 * L);
    a.ks.resize(nres * 3);
    a.work.resize(static_cast<std::size_t>(FS_WORKM_PER_LAYER) * L);

    const int nfreq = static_cast<int>(nf), nview = static_cast<int>(nv);
    const int isfc = static_cast<int>(c.surface);
    const int dbsel = 1, drpopt = 0, dbase = 0, tsnow = 1;
    // From the front end's order (cloud liquid, rain, cloud ice, snow, graupel) to hyd1 .. hyd5.
    int fromzero[5];
    for (int q = 0; q < 5; ++q) fromzero[hyd_of_input[q]] = options.from_zero[q] ? 1 : 0;
    Text spec2(c.snow_distribution), spec4(c.ice_distribution), mixrule(mixing_code(c.mixing_rule)),
        reflkind(c.reflection == Reflection::lambertian ? "L" : "F");
    mwstrm4k_(&nfreq, a.freq.data(), &n, &nview, a.lout.data(), a.mu.data(), a.hyd[0].data(),
              a.hyd[1].data(), a.hyd[2].data(), a.hyd[3].data(), a.hyd[4].data(), a.hyd[5].data(),
              a.hyd[6].data(), a.hyd[7].data(), a.plev.data(), a.tlev.data(), a.hlev.data(),
              a.zlev.data(), &c.surface_temperature, &isfc, &c.surface_parameter, &c.wind_speed,
              spec2.buf, &dbsel, spec4.buf, &dbsel, &drpopt, mixrule.buf, &tsnow, fromzero,
              a.tb.data(), a.lwp.data(), a.iwp.data(), a.solver.data(), a.kt.data(), a.kh.data(),
              a.kc.data(), a.ks.data(), a.work.data(), reflkind.buf, &dbase, text_len, text_len,
              text_len, text_len);

    // Result r of the library (frequency f, view v, polarisation p) into j with weight w
    // (1, or 1/2 for each sideband), accumulated in float as the brightness temperatures are.
    const auto add = [&](Jacobian& j, std::size_t f, std::size_t v, bool half, bool first) {
        for (int p = 0; p < 2; ++p) {
            const std::size_t r = 2 * (v + nv * f) + static_cast<std::size_t>(p);
            std::vector<float>& d = j.profile[p];
            const auto put = [&](std::size_t at, float x) {
                const float w = half ? 0.5f * x : x;
                d[at] = first ? w : d[at] + w;
            };
            for (std::size_t k = 0; k < nlev; ++k) {
                const std::size_t lev = col_level(k);
                put(lev * input_count + 0, a.kt[r * nlev + k]);
                put(lev * input_count + 1, a.kh[r * nlev + k]);
            }
            const float* kc = &a.kc[r * 5 * L];
            for (int q = 0; q < 5; ++q) {
                const float* kq = kc + static_cast<std::size_t>(hyd_of_input[q]) * L;
                const std::size_t at = 2 + static_cast<std::size_t>(q);
                if (c.layer_contents.empty()) {
                    // Level k of the library feeds half of layers k - 1 and k.
                    for (std::size_t k = 0; k < nlev; ++k) {
                        float s = 0.0f;
                        if (k > 0) s = s + 0.5f * kq[k - 1];
                        if (k < L) s = s + 0.5f * kq[k];
                        put(col_level(k) * input_count + at, s);
                    }
                } else {
                    for (std::size_t i = 0; i < L; ++i)
                        put((top_down ? i : L - 1 - i) * input_count + at, kq[i]);
                    put(L * input_count + at, 0.0f);
                }
            }
            const float* ks = &a.ks[r * 3];
            const auto sput = [&](float& dst, float x) {
                const float w = half ? 0.5f * x : x;
                dst = first ? w : dst + w;
            };
            sput(j.surface_temperature[p], ks[0]);
            sput(j.wind_speed[p], ks[1]);
            sput(j.surface_parameter[p], ks[2]);
        }
    };
    const auto result = [&](std::size_t f, std::size_t v) {
        const std::size_t k = v + nv * f;
        Result r;
        r.tb_v = a.tb[2 * k];
        r.tb_h = a.tb[2 * k + 1];
        r.lwp = a.lwp[f];
        r.iwp = a.iwp[f];
        r.solver = detail::solver_from(static_cast<detail::SolverChoice>(a.solver[k]));
        return r;
    };
    for (std::size_t v = 0; v < nv; ++v) {
        std::size_t f = 0;
        for (std::size_t k = 0; k < channels.size(); ++k) {
            Jacobian& j = out[v * channels.size() + k];
            j.levels = nlev;
            for (auto& p : j.profile) p.resize(nlev * input_count);
            if (channels[k].offset > 0) {
                const Result lo = result(f, v);
                const Result hi = result(f + 1, v);
                j.result = lo;
                j.result.tb_v = 0.5f * (lo.tb_v + hi.tb_v);
                j.result.tb_h = 0.5f * (lo.tb_h + hi.tb_h);
                j.result.solver = std::max(lo.solver, hi.solver);
                add(j, f, v, true, true);
                add(j, f + 1, v, true, false);
                f += 2;
            } else {
                j.result = result(f, v);
                add(j, f, v, false, true);
                f += 1;
            }
        }
    }
}

}  // namespace fourstream
