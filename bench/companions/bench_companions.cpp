// Per-layer cost of the reference companions that the column driver calls for every layer:
// one absorb call, and the 40 scatdb calls of the two database groups (through cspar, as the
// driver makes them).
#include <benchmark/benchmark.h>

#include "companions/scatdb.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

// Layer means of a mid-latitude column, surface to 20 km.
struct Layer {
    float t, p, h;
};
constexpr Layer layers[] = {{285.0f, 950.0f, 6.0f},   {275.0f, 850.0f, 4.0f},
                            {265.0f, 700.0f, 2.0f},   {250.0f, 550.0f, 0.8f},
                            {237.0f, 400.0f, 0.2f},   {225.0f, 250.0f, 0.03f},
                            {217.0f, 150.0f, 0.004f}, {217.0f, 60.0f, 0.002f}};
constexpr int nlayers = sizeof(layers) / sizeof(layers[0]);

void absorb_layer(benchmark::State& state) {
    const int opt = 0;
    const float freq = static_cast<float>(state.range(0)) + 0.31f;
    float k = 0.0f;
    int i = 0;
    for (auto _ : state) {
        const Layer& l = layers[i];
        absorb_(&opt, &l.t, &l.p, &l.h, &freq, &k);
        benchmark::DoNotOptimize(k);
        i = i + 1 == nlayers ? 0 : i + 1;
    }
    state.SetLabel("one layer");
}
BENCHMARK(absorb_layer)->Arg(23)->Arg(89)->Arg(183);

// The two cspar calls of a layer (40 scatdb calls); each layer has its own temperature.
void database_groups(float freq, float temp, float* csbin, float* gbin, float* rhoeff) {
    const int count = FS_G2_COUNT, dbsel = 1, dbase = 0;
    for (int first : {FS_G2_FIRST, FS_G4_FIRST}) {
        cspar_(&freq, &temp, &dbsel, &rz_[first - 1], &count, &csbin[2 * (first - 1)],
               &gbin[first - 1], &rhoeff[first - 1], &dbase);
    }
}

void scatdb_layer(benchmark::State& state) {
    const float freq = static_cast<float>(state.range(0)) + 0.31f;
    float csbin[2 * FS_NBIN], gbin[FS_NBIN], rhoeff[FS_NBIN];
    int i = 0;
    for (auto _ : state) {
        database_groups(freq, layers[i].t, csbin, gbin, rhoeff);
        benchmark::DoNotOptimize(csbin);
        i = i + 1 == nlayers ? 0 : i + 1;
    }
    state.SetLabel("40 particles, stored angular integrals");
}
BENCHMARK(scatdb_layer)->Arg(23)->Arg(89)->Arg(183);

// The same with the store emptied before every layer: the one-time cost of a new frequency.
void scatdb_layer_first(benchmark::State& state) {
    const float freq = static_cast<float>(state.range(0)) + 0.31f;
    float csbin[2 * FS_NBIN], gbin[FS_NBIN], rhoeff[FS_NBIN];
    for (auto _ : state) {
        fourstream::companions::scatdb_forget();
        database_groups(freq, 250.0f, csbin, gbin, rhoeff);
        benchmark::DoNotOptimize(csbin);
    }
    state.SetLabel("40 particles, angular integrals computed");
}
BENCHMARK(scatdb_layer_first)->Arg(23)->Arg(89)->Arg(183)->Unit(benchmark::kMicrosecond);

}  // namespace
