// One column of 40 layers with cloud liquid, rain and snow, through mwstrm4_ with the
// reference companions, at 19, 89 and 183 GHz. Reports the time per call and the share of
// it spent in the Mie route (absub_ + csdrp_ for the three Mie groups of every layer), timed
// on its own with the same bins. BM_mwstrm4 calls mwstrm4_ directly: it measures the library
// call alone and shares its per-layer arrays with the Mie route. BM_frontend computes the
// same column through the typed front end (checks, array filling and the call) with a
// reused Workspace, so that the two times show the front end's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "fourstream/column.hpp"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

constexpr int n = 40;

struct Column {
    std::vector<float> hyd[8];
    std::vector<float> plev, tlev, hlev, zlev;
    std::vector<float> work = std::vector<float>(FS_WORK_PER_LAYER * n);

    Column() {
        // Levels evenly in pressure from 100 hPa to 1013 hPa; heights by a 7.5 km scale
        // height; temperature falling 6.5 K/km from 288 K to a 217 K tropopause; vapour
        // density decaying with a 2 km scale height.
        for (int j = 0; j <= n; ++j) {
            const double p = 100.0 + (1013.0 - 100.0) * j / n;
            const double z = 7500.0 * std::log(1013.0 / p);
            plev.push_back(float(p));
            zlev.push_back(float(z));
            tlev.push_back(float(std::max(288.0 - 6.5e-3 * z, 217.0)));
            hlev.push_back(float(11.0 * std::exp(-z / 2000.0)));
        }
        // Per layer, by its mean pressure: cloud liquid between 600 and 900 hPa, rain below
        // 650 hPa, snow between 300 and 700 hPa (intercept from the layer temperature).
        for (auto& h : hyd) h.assign(n, 0.0f);
        for (int i = 0; i < n; ++i) {
            const float p = 0.5f * (plev[i] + plev[i + 1]);
            const float t = 0.5f * (tlev[i] + tlev[i + 1]);
            if (p > 600.0f && p < 900.0f) hyd[0][i] = 0.25f;  // hyd1: cloud liquid, g/m3
            if (p > 300.0f && p < 700.0f) hyd[1][i] = 0.3f;   // hyd2: snow, g/m3
            if (p > 650.0f) hyd[2][i] = 0.4f;                 // hyd3: rain, g/m3
            hyd[5][i] = t;                                    // hyd6: snow temperature, K
        }
    }

    float tb[2], lwp, iwp;

    void run(float freq) {
        const int lout = 1, ipol = 0, isfc = 0, dbsel = 1, drpopt = 0, dbase = 0;
        const float mu = 0.8f, tsfc = 288.0f, sal = 35.0f, wspd = 7.0f;
        char reflkind[] = "F";
        mwstrm4_(&freq, &n, &lout, &ipol, &mu, hyd[0].data(), hyd[1].data(), hyd[2].data(),
                 hyd[3].data(), hyd[4].data(), hyd[5].data(), hyd[6].data(), hyd[7].data(),
                 plev.data(), tlev.data(), hlev.data(), zlev.data(), &tsfc, &isfc, &sal, &wspd, "F",
                 &dbsel, "H", &dbsel, &drpopt, "MG", tb, &lwp, &iwp, work.data(), reflkind, &dbase,
                 1, 1, 2, 1);
    }
};

// The Mie route of the same column alone: the bins of every layer from drp_, then absub_
// and csdrp_ per Mie group, as the driver calls them.
struct MieRoute {
    std::vector<float> rbin = std::vector<float>(80 * n);
    std::vector<float> tbar = std::vector<float>(n);
    std::vector<float> an = std::vector<float>(2 * 80 * 175), bn = an;
    float csbin[160], gbin[80];
    int nterm[80];

    explicit MieRoute(const Column& c) {
        std::vector<float> nbin(80);
        const int drpopt = 0;
        for (int i = 0; i < n; ++i) {
            tbar[i] = (c.tlev[i] + c.tlev[i + 1]) * 0.5f;
            const float pbar = (c.plev[i] + c.plev[i + 1]) * 0.5f;
            const float densfac = std::pow(c.plev[n] / pbar, 0.4f);
            drp_(&rbin[80 * i], nbin.data(), &c.hyd[2][i], &c.hyd[6][i], &drpopt, &c.hyd[3][i],
                 &c.hyd[7][i], &c.hyd[0][i], &densfac);
        }
    }

    void run(float freq) {
        const int nmax = 175;
        const int first[] = {1, 26, 61}, count[] = {5, 15, 20};
        for (int i = 0; i < n; ++i)
            for (int g = 0; g < 3; ++g) {
                absub_(&freq, &tbar[i], &rbin[80 * i + first[g] - 1], an.data(), bn.data(),
                       &count[g], &nmax, nterm, "MG", 2);
                csdrp_(&freq, &count[g], &csbin[2 * (first[g] - 1)], &gbin[first[g] - 1], an.data(),
                       bn.data(), nterm);
            }
        benchmark::DoNotOptimize(csbin);
    }
};

void BM_mwstrm4(benchmark::State& state) {
    const float freq = float(state.range(0));
    Column c;
    MieRoute mie(c);
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    for (auto _ : state) {
        c.run(freq);
        benchmark::DoNotOptimize(c.tb);
    }
    const double column = std::chrono::duration<double>(clock::now() - t0).count();
    const auto t1 = clock::now();
    for (benchmark::IterationCount k = 0; k < state.iterations(); ++k) mie.run(freq);
    const double route = std::chrono::duration<double>(clock::now() - t1).count();
    state.counters["mie_share"] = route / column;
    state.counters["tbv"] = c.tb[0];
    state.counters["tbh"] = c.tb[1];
}
BENCHMARK(BM_mwstrm4)->Arg(19)->Arg(89)->Arg(183)->Unit(benchmark::kMicrosecond);

// The column of Column in the front end's form: the same levels and per-layer contents.
fourstream::Column frontend_column(const Column& c) {
    fourstream::Column f;
    for (int j = 0; j <= n; ++j) {
        fourstream::Level l;
        l.height = c.zlev[j];
        l.pressure = c.plev[j];
        l.temperature = c.tlev[j];
        l.vapour = c.hlev[j];
        f.levels.push_back(l);
    }
    for (int i = 0; i < n; ++i) {
        fourstream::Contents m;
        m.cloud_liquid = c.hyd[0][i];
        m.snow = c.hyd[1][i];
        m.rain = c.hyd[2][i];
        f.layer_contents.push_back(m);
    }
    f.surface = fourstream::Surface::ocean;
    f.surface_parameter = 35.0f;
    f.surface_temperature = 288.0f;
    f.wind_speed = 7.0f;
    return f;
}

void BM_frontend(benchmark::State& state) {
    const fourstream::Channel channel{double(state.range(0))};
    const fourstream::View view = fourstream::View::from_cosine(0.8);
    const Column c;
    const fourstream::Column column = frontend_column(c);
    fourstream::Workspace ws;
    fourstream::Result r;
    for (auto _ : state) {
        r = fourstream::simulate(column, channel, view, ws);
        benchmark::DoNotOptimize(r);
    }
    state.counters["tbv"] = r.tb_v;
    state.counters["tbh"] = r.tb_h;
}
BENCHMARK(BM_frontend)->Arg(19)->Arg(89)->Arg(183)->Unit(benchmark::kMicrosecond);

void BM_mie_route(benchmark::State& state) {
    const float freq = float(state.range(0));
    Column c;
    MieRoute mie(c);
    for (auto _ : state) mie.run(freq);
}
BENCHMARK(BM_mie_route)->Arg(19)->Arg(89)->Arg(183)->Unit(benchmark::kMicrosecond);

}  // namespace
