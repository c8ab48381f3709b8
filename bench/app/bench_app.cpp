// A batch of 1000 columns, perturbed from the bundled ones, at the imager's channels and
// 52.8 degrees: columns per second on one thread and on two. bench/python/bench_binding.py
// builds the same batch (the perturbations are a formula, not a random generator, so that
// both sides make the same floats) and times the Python binding on it.
#include <benchmark/benchmark.h>

#include <cmath>

#include "fourstream/column_file.hpp"
#include "model.h"

namespace {

std::vector<fsapp::Column> batch(std::size_t count) {
    const std::string dir = std::string(FOURSTREAM_SOURCE_DIR) + "/examples/";
    std::vector<fsapp::Column> base;
    for (const char* f : {"tropical_rain.col", "midlatitude_clear.col", "snowfall_land.col"})
        base.push_back(fsapp::read_column(dir + f));
    std::vector<fsapp::Column> out;
    for (std::size_t k = 0; k < count; ++k) {
        fsapp::Column c = base[k % base.size()];
        // Scale 0.5 .. 1.5 and shift -2 .. 2 K, spread by the golden ratio's fractional parts.
        const float s = static_cast<float>(0.5 + std::fmod(k * 0.6180339887498949, 1.0));
        const float dt = static_cast<float>(-2.0 + 4.0 * std::fmod(k * 0.3819660112501051, 1.0));
        for (auto& l : c.levels) {
            l.t += dt;
            l.clw *= s, l.rain *= s, l.ice *= s, l.snow *= s, l.graupel *= s;
        }
        c.surface_temperature += dt;
        out.push_back(c);
    }
    return out;
}

void columns(benchmark::State& state) {
    const auto cols = batch(1000);
    fsapp::Plan plan;
    plan.channels = fsapp::default_channels();
    plan.views = {fsapp::view_at(52.8)};
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(fsapp::run(cols, plan, threads));
    state.counters["columns_per_s"] =
        benchmark::Counter(double(cols.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(columns)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
