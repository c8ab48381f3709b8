// One absub_ + csdrp_ call on each Mie bin group, as the column driver makes them per layer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "fourstream/fourstream.h"
#include "optics/absub.h"
#include "support/fakes.h"

namespace {

// Refractive index of liquid water near the frequency (n - ik); ice is 1.78 - 0.003i.
std::complex<float> water_index(float freq) {
    if (freq < 50.0f) return {5.5f, -2.9f};
    if (freq < 130.0f) return {3.6f, -1.9f};
    return {2.9f, -1.4f};
}

// Radius codes of a group: the radii of rz_, liquid for groups 1 and 3, frozen of density
// 0.3 g/cm3 for group 5.
std::vector<float> codes(int group) {
    const int first[] = {FS_G1_FIRST, FS_G2_FIRST, FS_G3_FIRST, FS_G4_FIRST, FS_G5_FIRST};
    const int count[] = {FS_G1_COUNT, FS_G2_COUNT, FS_G3_COUNT, FS_G4_COUNT, FS_G5_COUNT};
    std::vector<float> c(rz_ + first[group - 1] - 1, rz_ + first[group - 1] - 1 + count[group - 1]);
    if (group == 5)
        for (float& r : c) r = -(r + 0.3f);
    return c;
}

void BM_MieGroup(benchmark::State& state) {
    const int group = static_cast<int>(state.range(0));
    const float freq = static_cast<float>(state.range(1));
    const float temp = 270.0f;
    fakes::reset();
    fakes::settings().m_water = water_index(freq);
    fakes::settings().m_ice = {1.78f, -0.003f};

    const std::vector<float> rbin = codes(group);
    const int nr = static_cast<int>(rbin.size());
    const int nmax = FS_NMIE;
    std::vector<float> an(2 * nr * nmax), bn(2 * nr * nmax), csbin(2 * nr), gbin(nr);
    std::vector<int> nterm(nr);

    long calls = 0;
    for (auto _ : state) {
        absub_(&freq, &temp, rbin.data(), an.data(), bn.data(), &nr, &nmax, nterm.data(), "MG", 2);
        csdrp_(&freq, &nr, csbin.data(), gbin.data(), an.data(), bn.data(), nterm.data());
        benchmark::DoNotOptimize(csbin.data());
        benchmark::ClobberMemory();
        // The fakes record every call: clear the record now and then, untimed.
        if (++calls % 4096 == 0) {
            state.PauseTiming();
            fakes::calls().clear();
            state.ResumeTiming();
        }
    }
    int terms = 0;
    for (int n : nterm) terms += n;
    state.counters["bins"] = nr;
    state.counters["terms"] = terms;
    fakes::calls().clear();
}

// The Mie series of a group's bins through one kernel (0 scalar, 1 portable, 2 AVX2,
// 3 AVX-512), in bins of the kernel's width as absub_ hands them over.
void BM_MieSeriesKernel(benchmark::State& state) {
    const int group = static_cast<int>(state.range(0));
    const float freq = static_cast<float>(state.range(1));
    const auto kernel = static_cast<fourstream::MieKernel>(state.range(2));
    if ((kernel == fourstream::MieKernel::avx2 && !__builtin_cpu_supports("avx2")) ||
        (kernel == fourstream::MieKernel::avx512 && !__builtin_cpu_supports("avx512f"))) {
        state.SkipWithError("the processor lacks this kernel's instructions");
        return;
    }
    const std::vector<float> rbin = codes(group);
    const int nr = static_cast<int>(rbin.size());
    std::vector<std::complex<float>> an(std::size_t(nr) * FS_NMIE), bn = an;
    std::vector<fourstream::SeriesJob> jobs;
    const std::complex<float> m =
        group == 5 ? std::complex<float>(1.78f, -0.003f) : water_index(freq);
    for (int i = 0; i < nr; ++i) {
        const float r = group == 5 ? 0.67f * std::abs(rbin[i]) : rbin[i];
        const double x = fourstream::size_parameter(r, 30.0f / freq);
        if (fourstream::small_sphere_limit(m, x)) continue;
        jobs.push_back({m, x, fourstream::mie_terms(x, FS_NMIE), &an[i], &bn[i]});
    }
    const int lanes = fourstream::mie_kernel_lanes(kernel);
    for (auto _ : state) {
        for (std::size_t k = 0; k < jobs.size(); k += std::size_t(lanes)) {
            const int count = static_cast<int>(std::min(jobs.size() - k, std::size_t(lanes)));
            fourstream::mie_series_lanes(&jobs[k], count, nr, kernel);
        }
        benchmark::DoNotOptimize(an.data());
        benchmark::ClobberMemory();
    }
    state.counters["spheres"] = static_cast<double>(jobs.size());
}

}  // namespace

BENCHMARK(BM_MieSeriesKernel)
    ->ArgNames({"group", "GHz", "kernel"})
    ->ArgsProduct({{1, 3, 5}, {19, 89, 183}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_MieGroup)
    ->ArgNames({"group", "GHz"})
    ->ArgsProduct({{1, 3, 5}, {19, 89, 183}})
    ->Unit(benchmark::kMicrosecond);
