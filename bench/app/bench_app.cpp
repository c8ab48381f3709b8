// A batch of 1000 columns, perturbed from the bundled ones, at the imager's channels and
// 52.8 degrees: columns per second on one thread and on two.
#include <benchmark/benchmark.h>

#include <random>

#include "column_file.h"
#include "model.h"

namespace {

std::vector<fsapp::Column> batch(std::size_t count) {
    const std::string dir = std::string(FOURSTREAM_SOURCE_DIR) + "/examples/";
    std::vector<fsapp::Column> base;
    for (const char* f : {"tropical_rain.col", "midlatitude_clear.col", "snowfall_land.col"})
        base.push_back(fsapp::read_column(dir + f));
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> scale(0.5f, 1.5f), shift(-2.0f, 2.0f);
    std::vector<fsapp::Column> out;
    for (std::size_t k = 0; k < count; ++k) {
        fsapp::Column c = base[k % base.size()];
        const float s = scale(rng), dt = shift(rng);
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
    plan.views = {fsapp::View{52.8, false}};
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(fsapp::run(cols, plan, threads));
    state.counters["columns_per_s"] =
        benchmark::Counter(double(cols.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(columns)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
