// The cost of the Jacobian: for the TROP40 storm and the clear column (40 layers, ocean, the
// ten frequencies of the default imager, 52.8 degrees, one core), side by side
//   BM_forward     the brightness temperatures alone (mwstrm4m_, both polarisations);
//   BM_adjoint     the brightness temperatures and their derivatives with respect to every
//                  level's temperature and vapour, every layer's five contents and the
//                  surface temperature, wind speed and salinity (mwstrm4k_);
//   BM_adjoint_present  the same, with the derivatives with respect to each hydrometeor only
//                  where the layer holds it (no derivative from a content of zero: what a
//                  clear-sky user, or one asking for temperature and humidity alone, pays);
//   BM_difference  the same derivatives by central differences of the forward run (two runs
//                  per input: 2 x (2 x 41 + 5 x 40 + 3) = 570 forward runs).
// The ratios adjoint / forward and difference / adjoint are the figures of the Jacobian.
#include <benchmark/benchmark.h>

#include <vector>

#include "driver/columns.h"
#include "fourstream/fourstream.h"

namespace {

constexpr int layers = 40;
constexpr int nfreq = 10;

struct Run {
    libcol::Column c;
    std::vector<float> work, tb, lwp, iwp, kt, kh, kc, ks;
    std::vector<int> solver;
    explicit Run(benchcol::Kind kind) : c(benchcol::column(kind, layers)) {
        const std::size_t n = static_cast<std::size_t>(layers);
        work.resize(FS_WORKM_PER_LAYER * n);
        tb.resize(2 * nfreq);
        lwp.resize(nfreq);
        iwp.resize(nfreq);
        solver.resize(nfreq);
        kt.resize(2 * nfreq * (n + 1));
        kh.resize(2 * nfreq * (n + 1));
        kc.resize(2 * nfreq * 5 * n);
        ks.resize(2 * nfreq * 3);
    }
    void forward() {
        const int nf = nfreq, nview = 1, lout = 1, ipol = 0;
        const float mu = benchcol::mu_528;
        mwstrm4m_(&nf, benchcol::imager, &c.n, &nview, &lout, &ipol, &mu, c.hyd[0].data(),
                  c.hyd[1].data(), c.hyd[2].data(), c.hyd[3].data(), c.hyd[4].data(),
                  c.hyd[5].data(), c.hyd[6].data(), c.hyd[7].data(), c.plev.data(), c.tlev.data(),
                  c.hlev.data(), c.zlev.data(), &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd,
                  c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel, &c.drpopt, c.mixrule.data(),
                  tb.data(), lwp.data(), iwp.data(), solver.data(), work.data(), c.reflkind.data(),
                  &c.dbase, 1, 1, 2, 1);
    }
    void adjoint(int from_zero = 1) {
        const int nf = nfreq, nview = 1, lout = 1, tsnow = 1;
        const int all[5] = {from_zero, from_zero, from_zero, from_zero, from_zero};
        const float mu = benchcol::mu_528;
        mwstrm4k_(&nf, benchcol::imager, &c.n, &nview, &lout, &mu, c.hyd[0].data(), c.hyd[1].data(),
                  c.hyd[2].data(), c.hyd[3].data(), c.hyd[4].data(), c.hyd[5].data(),
                  c.hyd[6].data(), c.hyd[7].data(), c.plev.data(), c.tlev.data(), c.hlev.data(),
                  c.zlev.data(), &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd, c.spec2.data(), &c.dbsel,
                  c.spec4.data(), &c.dbsel, &c.drpopt, c.mixrule.data(), &tsnow, all, tb.data(),
                  lwp.data(), iwp.data(), solver.data(), kt.data(), kh.data(), kc.data(), ks.data(),
                  work.data(), c.reflkind.data(), &c.dbase, 1, 1, 2, 1);
    }
    // Central differences: each input moved by +-step, the forward run twice.
    float difference() {
        float sum = 0.0f;
        const auto twice = [&](float& x, float step) {
            const float x0 = x;
            x = x0 + step;
            forward();
            const float up = tb[0];
            x = x0 - step;
            forward();
            x = x0;
            sum += (up - tb[0]) / (2.0f * step);
        };
        for (int k = 0; k <= layers; ++k) {
            twice(c.tlev[k], 0.1f);
            twice(c.hlev[k], 0.01f * c.hlev[k] + 1e-6f);
        }
        for (int q = 0; q < 5; ++q)
            for (int i = 0; i < layers; ++i) twice(c.hyd[q][i], 0.01f * c.hyd[q][i] + 1e-4f);
        twice(c.tsfc, 0.1f);
        twice(c.wspd, 0.1f);
        twice(c.sfcpar, 0.1f);
        return sum;
    }
};

void BM_forward(benchmark::State& state) {
    Run r(static_cast<benchcol::Kind>(state.range(0)));
    for (auto _ : state) {
        r.forward();
        benchmark::DoNotOptimize(r.tb.data());
    }
    state.SetLabel(benchcol::name(static_cast<benchcol::Kind>(state.range(0))));
}

void BM_adjoint(benchmark::State& state) {
    Run r(static_cast<benchcol::Kind>(state.range(0)));
    for (auto _ : state) {
        r.adjoint();
        benchmark::DoNotOptimize(r.kt.data());
    }
    state.SetLabel(benchcol::name(static_cast<benchcol::Kind>(state.range(0))));
}

void BM_adjoint_present(benchmark::State& state) {
    Run r(static_cast<benchcol::Kind>(state.range(0)));
    for (auto _ : state) {
        r.adjoint(0);
        benchmark::DoNotOptimize(r.kt.data());
    }
    state.SetLabel(benchcol::name(static_cast<benchcol::Kind>(state.range(0))));
}

void BM_difference(benchmark::State& state) {
    Run r(static_cast<benchcol::Kind>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(r.difference());
    state.SetLabel(benchcol::name(static_cast<benchcol::Kind>(state.range(0))));
}

const int storm = static_cast<int>(benchcol::Kind::storm);
const int clear = static_cast<int>(benchcol::Kind::clear);

BENCHMARK(BM_forward)->Arg(storm)->Arg(clear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_adjoint)->Arg(storm)->Arg(clear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_adjoint_present)->Arg(storm)->Arg(clear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_difference)->Arg(storm)->Arg(clear)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
