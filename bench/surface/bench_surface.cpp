// Cost of the ocean surface: the diffuse emissivity (a 16-point rule, 16 FASTEM-5 calls) and
// one FASTEM-5 call.
#include <benchmark/benchmark.h>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

void BM_DifemisOcean(benchmark::State& state) {
    float freq = 36.5f, tsfc = 290.0f, sal = 35.0f, wspd = 7.0f, ediff = 0.0f;
    // Surface code 0 is the ocean, for which the fourth argument of difemis_ carries the salinity.
    const int isfc = 0;
    for (auto _ : state) {
        // Once its address escapes here, freq must be assumed to change between iterations, so the
        // call cannot be hoisted out of the loop.
        benchmark::DoNotOptimize(&freq);
        difemis_(&freq, &tsfc, &isfc, &sal, &wspd, &ediff);
        benchmark::DoNotOptimize(ediff);
    }
}
BENCHMARK(BM_DifemisOcean);

// Sixteen times this time, set against BM_DifemisOcean, roughly separates the emissivity calls
// from the quadrature's own cost.
void BM_Fastem5(benchmark::State& state) {
    const int version = 5;
    float freq = 36.5f, theta = 53.1f, tsfc = 290.0f, sal = 35.0f, wspd = 7.0f;
    const float tr = 1.0f, rea = 365.0f;
    float emis[4], refl[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(&theta);
        rttov_fastem5_(&version, &freq, &theta, &tsfc, &sal, &wspd, emis, refl, &tr, &rea);
        benchmark::DoNotOptimize(emis);
    }
}
BENCHMARK(BM_Fastem5);

}  // namespace
