// Scattering solver on columns of 10, 40 and 160 layers with realistic optics: the banded
// solve and both view sweeps (gettb_), and the layer eigen-solution (strmkw_). The counter
// "per_layer" is the time per layer.
#include <benchmark/benchmark.h>

#include <string>

#include "solver/column.h"

namespace {

// Temperatures falling with height, a mix of thin and cloudy layers.
solvertest::Column realistic(int layers) {
    solvertest::Column c;
    c.freq = 89.0f;
    c.tsfc = 290.0f;
    c.mu = 0.82f;
    c.lout = 1;
    for (int l = 0; l < layers; ++l) {
        const float f = static_cast<float>(l) / static_cast<float>(layers);
        c.ssalb.push_back(0.05f + 0.85f * static_cast<float>((l * 7) % 11) / 10.0f);
        c.g.push_back(0.8f * static_cast<float>((l * 5) % 9) / 8.0f);
        c.tau.push_back(0.02f + 0.48f * static_cast<float>((l * 3) % 7) / 6.0f);
        c.tlev.push_back(200.0f + 88.0f * f);
    }
    c.tlev.push_back(288.0f);
    c.prepare();
    return c;
}

void per_layer(benchmark::State& state, int layers) {
    state.counters["per_layer"] = benchmark::Counter(
        static_cast<double>(layers),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_gettb(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    solvertest::Column c = realistic(layers);
    c.reflkind = std::string(state.range(1) ? "L" : "F");
    solvertest::Result r = c.solve();  // work arrays, reused by every call
    for (auto _ : state) {
        c.solve_into(r);
        benchmark::DoNotOptimize(r.tb.data());
        benchmark::ClobberMemory();
    }
    per_layer(state, layers);
}
BENCHMARK(BM_gettb)->ArgsProduct({{10, 40, 160}, {0, 1}})->ArgNames({"layers", "lambertian"});

void BM_strmkw(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    solvertest::Column c = realistic(layers);
    const int norder = 3;
    for (auto _ : state) {
        for (int l = 0; l < layers; ++l)
            strmkw_(&norder, &c.ssalb[l], &c.eigval[2 * l], &c.eigvec[8 * l], &c.pmom[5 * l],
                    &c.btop[l], &c.bslope[l], &c.partsol[4 * l]);
        benchmark::DoNotOptimize(c.partsol.data());
    }
    per_layer(state, layers);
}
BENCHMARK(BM_strmkw)->Arg(10)->Arg(40)->Arg(160);

}  // namespace
