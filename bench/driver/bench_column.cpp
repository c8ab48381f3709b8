// A column at the default imager's ten frequencies, looking down at 52.8 degrees, both
// polarisations, three ways, timed one after the other in every iteration on the same
// column: "old", the driver on its plain path (support/plain_driver.h: every shortcut off,
// one call per frequency that zeroes every coefficient block, asks the indices per bin,
// keeps nothing in the companions and solves the band twice);
// "new", the library's driver, one mwstrm4_ call per frequency; "multi", one mwstrm4m_ call
// for all ten. Reported: the time per column (10 frequencies) of each and the ratios
// old/new and old/multi; the benchmark's own time is the multi path's. Columns: benchcol
// (storm, light cloud, clear) at 10, 40 and 160 layers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "columns.h"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"
#include "support/plain_driver.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Every frequency of the imager through one mwstrm4_-shaped routine; a checksum of the
// brightness temperatures keeps the work from being optimised away.
float all_frequencies(libcol::Mwstrm4 f, const libcol::Column& c, libcol::Outcome& o) {
    float sum = 0.0f;
    for (const float freq : benchcol::imager) {
        libcol::call_into(o, f, c, freq, 1, 0, benchcol::mu_528);
        sum += o.tb[0] + o.tb[1];
    }
    return sum;
}

// All ten frequencies in one mwstrm4m_ call.
struct Multi {
    std::vector<float> work, tb, lwp, iwp;
    std::vector<int> solver;

    float run(const libcol::Column& c) {
        const int nf = 10, nv = 1, lout = 1, ipol = 0;
        work.resize(std::size_t(FS_WORKM_PER_LAYER) * c.n);
        tb.resize(2 * nf);
        lwp.resize(nf);
        iwp.resize(nf);
        solver.resize(nf);
        char reflkind[] = "F";
        mwstrm4m_(&nf, benchcol::imager, &c.n, &nv, &lout, &ipol, &benchcol::mu_528,
                  c.hyd[0].data(), c.hyd[1].data(), c.hyd[2].data(), c.hyd[3].data(),
                  c.hyd[4].data(), c.hyd[5].data(), c.hyd[6].data(), c.hyd[7].data(), c.plev.data(),
                  c.tlev.data(), c.hlev.data(), c.zlev.data(), &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd,
                  c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel, &c.drpopt, c.mixrule.data(),
                  tb.data(), lwp.data(), iwp.data(), solver.data(), work.data(), reflkind, &c.dbase,
                  int(c.spec2.size()), int(c.spec4.size()), int(c.mixrule.size()), 1);
        float sum = 0.0f;
        for (int f = 0; f < nf; ++f) sum += tb[2 * f] + tb[2 * f + 1];
        return sum;
    }
};

void BM_column(benchmark::State& state) {
    const auto kind = static_cast<benchcol::Kind>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const libcol::Column c = benchcol::column(kind, n);
    double old_path = 0.0, new_path = 0.0, multi_path = 0.0;
    float old_sum = 0.0f, new_sum = 0.0f, multi_sum = 0.0f;
    Multi multi;
    libcol::Outcome out;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        old_sum = all_frequencies(plain::mwstrm4, c, out);
        const auto t1 = clock_type::now();
        new_sum = all_frequencies(mwstrm4_, c, out);
        const auto t2 = clock_type::now();
        multi_sum = multi.run(c);
        const auto t3 = clock_type::now();
        old_path += seconds(t0, t1);
        new_path += seconds(t1, t2);
        multi_path += seconds(t2, t3);
        state.SetIterationTime(seconds(t2, t3));
    }
    if (old_sum != new_sum || old_sum != multi_sum) state.SkipWithError("the paths differ");
    const double k = 1e3 / double(state.iterations());
    state.counters["old_ms"] = old_path * k;
    state.counters["new_ms"] = new_path * k;
    state.counters["multi_ms"] = multi_path * k;
    state.counters["old/new"] = old_path / new_path;
    state.counters["old/multi"] = old_path / multi_path;
    state.SetLabel(std::string(benchcol::name(kind)) + " " + std::to_string(n) + " layers");
}
BENCHMARK(BM_column)
    ->ArgsProduct({{0, 1, 2}, {10, 40, 160}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
