// The column driver skips work whose result nobody reads or that it already has (the zeroing
// of Mie coefficients no call reads, repeated refractive indices and mixture indices, Mie
// groups whose codes are all empty, the database optics of a layer at the database
// temperature of the layer above, the second banded solve of a column, the database routines
// for a class a layer does not hold, the bin sums and the eigen-solution of a layer without
// particles, the surface of a frequency or view asked again in one call, and inside the
// reference companions the gas absorption's layer states and the ocean emissivity's parts
// without the angle). Everything it hands back must keep its bits: here it is run against
// the same driver on its plain path, with every shortcut off (support/plain_driver.h), on the
// example columns and on random columns, clear and cloudy, over every surface kind, mixing
// rule and reflection kind, up and down, for each polarisation request, comparing the
// brightness temperatures, the water paths, the reflection text and the whole work area bit
// for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/solver_choice.h"
#include "fourstream/column.hpp"
#include "fourstream/column_file.hpp"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"
#include "solver/gettb_steps.h"
#include "support/library_column.h"
#include "support/plain_driver.h"

namespace {

std::uint32_t bits(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Runs both drivers on the same call and compares everything they hand back.
void expect_same_bits(const libcol::Column& c, float freq, int lout, int ipol, float mu) {
    SCOPED_TRACE("freq " + std::to_string(freq) + " lout " + std::to_string(lout) + " ipol " +
                 std::to_string(ipol) + " mu " + std::to_string(mu));
    const libcol::Outcome now = libcol::call(mwstrm4_, c, freq, lout, ipol, mu);
    const libcol::Outcome before = libcol::call(plain::mwstrm4, c, freq, lout, ipol, mu);
    EXPECT_EQ(bits(now.tb[0]), bits(before.tb[0])) << now.tb[0] << " " << before.tb[0];
    EXPECT_EQ(bits(now.tb[1]), bits(before.tb[1])) << now.tb[1] << " " << before.tb[1];
    EXPECT_EQ(bits(now.lwp), bits(before.lwp));
    EXPECT_EQ(bits(now.iwp), bits(before.iwp));
    EXPECT_EQ(now.reflkind, before.reflkind);
    ASSERT_EQ(now.work.size(), before.work.size());
    for (std::size_t k = 0; k < now.work.size(); ++k)
        ASSERT_EQ(bits(now.work[k]), bits(before.work[k]))
            << "work[" << k << "] of " << now.work.size() << ": " << now.work[k] << " "
            << before.work[k];
}

// A column file in the library's arrays, as the front end fills them (layer contents the
// mean of their two levels, the layer temperature for the snow distribution).
libcol::Column from_file(const fourstream::io::Column& f) {
    libcol::Column c;
    const std::size_t nlev = f.levels.size();
    c.n = static_cast<int>(nlev) - 1;
    for (const auto& l : f.levels) {
        c.plev.push_back(l.p);
        c.tlev.push_back(l.t);
        c.hlev.push_back(l.vapour);
        c.zlev.push_back(l.z);
    }
    for (std::size_t i = 0; i + 1 < nlev; ++i) {
        const auto& a = f.levels[i];
        const auto& b = f.levels[i + 1];
        c.hyd[0].push_back(0.5f * (a.clw + b.clw));
        c.hyd[1].push_back(0.5f * (a.snow + b.snow));
        c.hyd[2].push_back(0.5f * (a.rain + b.rain));
        c.hyd[3].push_back(0.5f * (a.graupel + b.graupel));
        c.hyd[4].push_back(0.5f * (a.ice + b.ice));
        c.hyd[5].push_back((a.t + b.t) * 0.5f);
        c.hyd[6].push_back(f.rain_n0);
        c.hyd[7].push_back(f.graupel_density);
    }
    c.tsfc = f.surface_temperature;
    c.isfc = static_cast<int>(f.surface);
    c.sfcpar = f.surface_param;
    c.wspd = f.wind_speed;
    c.spec2 = f.snow_psd;
    c.spec4 = f.ice_psd;
    c.mixrule = fourstream::to_string(f.mixing_rule);
    c.reflkind = f.reflection == fourstream::Reflection::lambertian ? "L" : "F";
    return c;
}

TEST(SameBits, ExampleColumnsAtTheImagerChannels) {
    const std::filesystem::path dir = std::filesystem::path(FOURSTREAM_SOURCE_DIR) / "examples";
    int columns = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".col") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const libcol::Column c = from_file(fourstream::io::read_column(entry.path().string()));
        ++columns;
        for (const auto& ch : fourstream::io::default_channels()) {
            std::vector<double> freqs = {ch.centre};
            if (ch.offset > 0) freqs = {ch.centre - ch.offset, ch.centre + ch.offset};
            for (const double f : freqs) {
                expect_same_bits(c, float(f), 1, 0, 0.6046f);     // down at 52.8 deg
                expect_same_bits(c, float(f), c.n, 0, -0.6046f);  // up
            }
        }
    }
    EXPECT_GE(columns, 5);
}

// Random columns: 1-60 layers, a random atmosphere, each hydrometeor class present in a random
// band of layers (or absent), a random surface of each kind, mixing rule, reflection kind,
// view and polarisation request.
libcol::Column random_column(std::mt19937& rng, bool cloudy) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    libcol::Column c;
    c.n = 1 + int(u(rng) * 59.0f);
    const float top = 8000.0f + 22000.0f * u(rng);  // m
    const float t0 = 250.0f + 50.0f * u(rng);
    const float rho0 = 20.0f * u(rng);  // vapour at the ground, g/m3
    for (int j = 0; j <= c.n; ++j) {
        const float z = top * (1.0f - float(j) / float(c.n));
        c.zlev.push_back(z);
        c.plev.push_back(1013.0f * std::exp(-z / 7500.0f));
        c.tlev.push_back(std::max(t0 - 6.5e-3f * z, 200.0f) + 2.0f * u(rng));
        c.hlev.push_back(rho0 * std::exp(-z / 2000.0f));
    }
    for (auto& h : c.hyd) h.assign(c.n, 0.0f);
    if (cloudy) {
        const float peak[5] = {0.8f, 1.0f, 0.2f, 2.0f, 1.0f};  // clw, snow, rain, graupel, ice
        for (int k = 0; k < 5; ++k) {
            if (u(rng) < 0.3f) continue;  // class absent
            const int a = int(u(rng) * float(c.n));
            const int b = a + int(u(rng) * float(c.n - a));
            for (int i = a; i <= b && i < c.n; ++i) c.hyd[k][i] = peak[k] * u(rng);
        }
    }
    for (int i = 0; i < c.n; ++i) {
        c.hyd[5][i] = (c.tlev[i] + c.tlev[i + 1]) * 0.5f;
        c.hyd[6][i] = u(rng) < 0.5f ? 0.0f : 1e6f + 1e7f * u(rng);  // rain intercept
        c.hyd[7][i] = 0.1f + 0.85f * u(rng);                        // graupel density
    }
    c.isfc = int(u(rng) * 4.0f) % 4;
    switch (c.isfc) {
        case 0:
            c.sfcpar = 30.0f + 8.0f * u(rng);
            c.tsfc = 272.0f + 30.0f * u(rng);
            break;
        case 1:
            c.sfcpar = 0.5f + 0.5f * u(rng);
            c.tsfc = 250.0f + 60.0f * u(rng);
            break;
        default:
            c.sfcpar = float(int(u(rng) * 3.0f) % 3);
            c.tsfc = 240.0f + 30.0f * u(rng);
            break;
    }
    c.wspd = 20.0f * u(rng);
    const char* rules[] = {"MG", "EV", "LL", "DB", "EM", "BR", "mg", "ev", "br", "zz"};
    c.mixrule = rules[int(u(rng) * 10.0f) % 10];
    c.reflkind = u(rng) < 0.5f ? "F" : "L";
    c.spec2 = u(rng) < 0.5f ? "F" : "L";
    return c;
}

TEST(SameBits, RandomColumnsClearAndCloudy) {
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    int scattering = 0;
    std::set<int> surfaces;
    std::set<std::string> rules, reflections;
    for (int k = 0; k < 160; ++k) {
        const bool cloudy = k % 4 != 0;
        const libcol::Column c = random_column(rng, cloudy);
        surfaces.insert(c.isfc);
        rules.insert(c.mixrule);
        reflections.insert(c.reflkind);
        SCOPED_TRACE("column " + std::to_string(k) + " layers " + std::to_string(c.n) +
                     " surface " + std::to_string(c.isfc) + " rule " + c.mixrule + " reflection " +
                     c.reflkind);
        const float freq = 5.0f + 200.0f * u(rng);
        const float mu = 0.2f + 0.8f * u(rng);
        const int ipol = k % 3;  // both, vertical only, horizontal only
        expect_same_bits(c, freq, 1, ipol, mu);
        expect_same_bits(c, freq, c.n, ipol, -mu);
        expect_same_bits(c, freq, 1 + int(u(rng) * float(c.n)) % c.n, 0, k % 2 ? mu : -mu);
        if (HasFatalFailure()) return;
        // Count the columns that went through the scattering solver.
        if (plain::call(c, freq, 1, 0, mu).solver == fourstream::detail::SolverChoice::four_stream)
            ++scattering;
    }
    // Enough of them scatter for the shared band solve to be exercised, and the batch holds
    // every surface kind, mixing-rule code and reflection kind.
    EXPECT_GE(scattering, 40);
    EXPECT_EQ(surfaces.size(), 4u);
    EXPECT_EQ(rules.size(), 10u);
    EXPECT_EQ(reflections.size(), 2u);
}

// gettb_, or its two halves, on the per-layer arrays that a scattering call of mwstrm4_ left
// in its work area.
struct SolverCall {
    int n;
    std::vector<float> work;  // mwstrm4_'s layout
    float freq = 19.0f, tsfc = 290.0f, rdif[2] = {0.4f, 0.4f}, mu = 0.6f;
    int lout = 1;
    const char* reflkind = "F";
    float tbout[2] = {0.0f, 0.0f};
    const int nquad = 2, norder = 3;

    explicit SolverCall(const libcol::Outcome& o, int layers) : n(layers), work(o.work) {}
    float* at(int per_layer_offset) { return work.data() + std::ptrdiff_t(per_layer_offset) * n; }
    int* ipiv() { return reinterpret_cast<int*>(at(FS_WORK_TBPROF)); }
    void gettb(float rspec) {
        gettb_(&n, &freq, &tsfc, rdif, reflkind, &rspec, at(FS_WORK_PMOM), at(FS_WORK_SSALB),
               at(FS_WORK_BTOP), at(FS_WORK_BSLOPE), at(FS_WORK_PARTSOL), &nquad, &norder,
               at(FS_WORK_EIGVAL), at(FS_WORK_EIGVEC), at(FS_WORK_TAU), tbout, at(FS_WORK_BANDMAT),
               at(FS_WORK_RHS), ipiv(), &lout, &mu, 1);
    }
    fourstream::detail::ScatteringColumn column() {
        return {&n,
                &freq,
                &tsfc,
                rdif,
                reflkind,
                1,
                at(FS_WORK_PMOM),
                at(FS_WORK_SSALB),
                at(FS_WORK_BTOP),
                at(FS_WORK_BSLOPE),
                at(FS_WORK_PARTSOL),
                &nquad,
                &norder,
                at(FS_WORK_EIGVAL),
                at(FS_WORK_EIGVEC),
                at(FS_WORK_TAU),
                at(FS_WORK_BANDMAT),
                at(FS_WORK_RHS),
                ipiv()};
    }
    bool solve() { return fourstream::detail::solve_band_system(column(), tbout); }
    void sweep(float rspec, bool down_swept) {
        fourstream::detail::view_sweeps(column(), &rspec, &lout, &mu, down_swept, tbout);
    }
};

libcol::Column storm(int n) {
    libcol::Column c;
    c.n = n;
    for (int j = 0; j <= n; ++j) {
        const float z = 15000.0f * (1.0f - float(j) / float(n));
        c.zlev.push_back(z);
        c.plev.push_back(1013.0f * std::exp(-z / 7500.0f));
        c.tlev.push_back(std::max(300.0f - 6.5e-3f * z, 210.0f));
        c.hlev.push_back(18.0f * std::exp(-z / 2000.0f));
    }
    for (auto& h : c.hyd) h.assign(n, 0.0f);
    for (int i = 0; i < n; ++i) {
        const float z = 0.5f * (c.zlev[i] + c.zlev[i + 1]);
        if (z < 4500.0f) c.hyd[2][i] = 1.0f;
        if (z > 5000.0f && z < 9000.0f) c.hyd[3][i] = 0.5f;
        c.hyd[5][i] = (c.tlev[i] + c.tlev[i + 1]) * 0.5f;
    }
    return c;
}

std::vector<std::uint32_t> all_bits(const SolverCall& s) {
    std::vector<std::uint32_t> b = {bits(s.tbout[0]), bits(s.tbout[1])};
    for (const float v : s.work) b.push_back(bits(v));
    return b;
}

// The band system depends neither on the specular reflectivity nor on the view: gettb_ is its
// solve and the sweeps along the view one after the other, and sweeps on a solution kept
// from an earlier pass (with the downward sweep kept in row 1 when |mu| repeats) give exactly
// what a whole gettb_ with the new reflectivity or view gives. gettb_ itself solves again on
// arrays that hold an earlier solution: a caller who changed an input in between gets the
// answer for the new input.
TEST(SameBits, BandSolveAndViewSweepsAreGettb) {
    // At 19 GHz the rain scatters and the surface shows through it.
    const libcol::Column c = storm(12);
    const libcol::Outcome o = libcol::call(mwstrm4_, c, 19.0f, 1, 0, 0.6f);
    for (const bool lambertian : {false, true}) {
        SCOPED_TRACE(lambertian ? "lambertian" : "specular");
        SolverCall split(o, c.n), fresh(o, c.n);
        const auto kind = [&](SolverCall& s) {
            if (lambertian) s.reflkind = "L";
        };
        kind(split);
        kind(fresh);
        ASSERT_TRUE(split.solve());
        split.sweep(0.3f, false);
        fresh.gettb(0.3f);
        EXPECT_EQ(all_bits(split), all_bits(fresh));
        // The other polarisation: the solution and the downward sweep kept.
        split.sweep(0.6f, true);
        fresh.gettb(0.6f);
        EXPECT_EQ(all_bits(split), all_bits(fresh));
        // Another view: the solution kept, the downward sweep redone for the new |mu|.
        split.mu = fresh.mu = -0.35f;
        split.lout = fresh.lout = c.n;
        split.sweep(0.2f, false);
        fresh.gettb(0.2f);
        EXPECT_EQ(all_bits(split), all_bits(fresh));
    }

    // Another diffuse reflectivity: gettb_ solves the system again.
    SolverCall again(o, c.n), other(o, c.n);
    again.gettb(0.3f);
    const float before = again.tbout[0];
    again.rdif[0] = again.rdif[1] = other.rdif[0] = other.rdif[1] = 0.05f;
    again.gettb(0.3f);
    other.gettb(0.3f);
    EXPECT_NE(again.tbout[0], before);
    EXPECT_EQ(all_bits(again), all_bits(other));
}

// ---- Several frequencies and views in one call -------------------------------------------

struct View {
    int lout;
    float mu;
};

// mwstrm4m_ on every frequency and view at once against the plain path, one call per
// frequency and view: brightness temperatures (with the elements ipol leaves alone), water
// paths, solver, and the per-layer arrays of the last frequency.
void expect_same_bits_multi(const libcol::Column& c, const std::vector<float>& freqs,
                            const std::vector<View>& views, int ipol) {
    SCOPED_TRACE("ipol " + std::to_string(ipol));
    const int nf = int(freqs.size()), nv = int(views.size());
    const float fill = -12345.0f;
    std::vector<float> tb(2 * std::size_t(nf) * nv, fill), lwp(nf, fill), iwp(nf, fill);
    std::vector<int> solver(std::size_t(nf) * nv, -1);
    std::vector<float> work(std::size_t(FS_WORKM_PER_LAYER) * c.n, fill);
    std::vector<int> lout;
    std::vector<float> mu;
    for (const View& v : views) {
        lout.push_back(v.lout);
        mu.push_back(v.mu);
    }
    std::string reflkind = c.reflkind;
    mwstrm4m_(&nf, freqs.data(), &c.n, &nv, lout.data(), &ipol, mu.data(), c.hyd[0].data(),
              c.hyd[1].data(), c.hyd[2].data(), c.hyd[3].data(), c.hyd[4].data(), c.hyd[5].data(),
              c.hyd[6].data(), c.hyd[7].data(), c.plev.data(), c.tlev.data(), c.hlev.data(),
              c.zlev.data(), &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd, c.spec2.data(), &c.dbsel,
              c.spec4.data(), &c.dbsel, &c.drpopt, c.mixrule.data(), tb.data(), lwp.data(),
              iwp.data(), solver.data(), work.data(), reflkind.data(), &c.dbase,
              int(c.spec2.size()), int(c.spec4.size()), int(c.mixrule.size()),
              int(reflkind.size()));
    libcol::Outcome last;
    for (int f = 0; f < nf; ++f) {
        for (int v = 0; v < nv; ++v) {
            SCOPED_TRACE("freq " + std::to_string(freqs[f]) + " view " + std::to_string(v));
            const plain::Outcome one =
                plain::call(c, freqs[f], views[v].lout, ipol, views[v].mu, fill);
            last = one.out;
            const std::size_t k = std::size_t(v) + std::size_t(nv) * f;
            ASSERT_EQ(bits(tb[2 * k]), bits(last.tb[0])) << tb[2 * k] << " " << last.tb[0];
            ASSERT_EQ(bits(tb[2 * k + 1]), bits(last.tb[1])) << tb[2 * k + 1] << " " << last.tb[1];
            ASSERT_EQ(solver[k], int(one.solver));
            ASSERT_EQ(bits(lwp[f]), bits(last.lwp));
            ASSERT_EQ(bits(iwp[f]), bits(last.iwp));
        }
    }
    EXPECT_EQ(reflkind, last.reflkind);
    // eigval .. bslope of the last frequency (but for tbprof, which holds what the last solver
    // pass left).
    const std::size_t n = std::size_t(c.n);
    for (std::size_t k = FS_WORK_EIGVAL * n; k < FS_WORK_PER_LAYER * n; ++k) {
        if (k >= FS_WORK_TBPROF * n && k < FS_WORK_PARTSOL * n) continue;
        ASSERT_EQ(bits(work[k]), bits(last.work[k])) << "work[" << k << "]";
    }
    // The last view's solver passes: the same pivots or boundary values, solution and rows.
    if (nv > 0 && solver[std::size_t(nv) * nf - 1] == 2) {
        for (std::size_t k = 0; k < FS_WORK_PARTSOL * n; ++k)
            ASSERT_EQ(bits(work[k]), bits(last.work[k])) << "work[" << k << "]";
    }
}

std::vector<float> imager_frequencies() {
    std::vector<float> f;
    for (const auto& ch : fourstream::io::default_channels()) {
        if (ch.offset > 0) {
            f.push_back(float(ch.centre - ch.offset));
            f.push_back(float(ch.centre + ch.offset));
        } else {
            f.push_back(float(ch.centre));
        }
    }
    return f;
}

TEST(SameBits, ExampleColumnsAtAllChannelsAndViewsInOneCall) {
    const std::filesystem::path dir = std::filesystem::path(FOURSTREAM_SOURCE_DIR) / "examples";
    int columns = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".col") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const libcol::Column c = from_file(fourstream::io::read_column(entry.path().string()));
        ++columns;
        const std::vector<View> views = {{1, 0.6046f}, {1, 1.0f}, {c.n, -0.6046f}, {c.n, -1.0f}};
        expect_same_bits_multi(c, imager_frequencies(), views, 0);
    }
    EXPECT_GE(columns, 5);
}

TEST(SameBits, RandomColumnsAtManyFrequenciesAndViewsInOneCall) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 60; ++k) {
        const libcol::Column c = random_column(rng, k % 5 != 0);
        SCOPED_TRACE("column " + std::to_string(k) + " layers " + std::to_string(c.n) +
                     " surface " + std::to_string(c.isfc) + " rule " + c.mixrule + " reflection " +
                     c.reflkind);
        std::vector<float> freqs;
        const int nf = 1 + int(u(rng) * 6.0f);
        for (int f = 0; f < nf; ++f) freqs.push_back(5.0f + 250.0f * u(rng));
        if (nf > 2) freqs[2] = freqs[0];  // a frequency asked twice
        std::vector<View> views;
        const int nv = 1 + int(u(rng) * 4.0f);
        for (int v = 0; v < nv; ++v) {
            const float mu = 0.1f + 0.9f * u(rng);
            const int lout = 1 + int(u(rng) * float(c.n)) % c.n;
            views.push_back(u(rng) < 0.5f ? View{lout, mu} : View{lout, -mu});
        }
        if (nv > 1) views[1].mu = views[0].mu;   // the same |mu| (row 1 kept) ...
        if (nv > 2) views[2].mu = -views[0].mu;  // ... and the opposite direction
        expect_same_bits_multi(c, freqs, views, k % 3);
        if (HasFatalFailure()) return;
    }
}

// Columns made for the shortcuts of layers without particles: clear columns (every layer
// without particles), a class in every other layer (the database optics kept across a layer
// without it, above and below the database floor), one database class without the other,
// Mie particles without either (bins, but no database), contents so small that the largest
// bins hold no particle, a content of -0 and a content too small to give a particle; with the
// zero-content rule on and off. One call per frequency and view, and all of them in one call with
// repeated frequencies and cosines.
class ZeroContentRule {
  public:
    explicit ZeroContentRule(int trust) : previous_(fourstream_zero_content_rule()) {
        fourstream_set_zero_content_rule(trust);
    }
    ~ZeroContentRule() { fourstream_set_zero_content_rule(previous_); }
    ZeroContentRule(const ZeroContentRule&) = delete;
    ZeroContentRule& operator=(const ZeroContentRule&) = delete;

  private:
    int previous_;
};

TEST(SameBits, ColumnsWithLayersWithoutParticles) {
    enum Class { cloud, snow, rain, graupel, ice };
    struct Case {
        const char* name;
        int layers;
        // Content of each class in layer i (0-based) at mid-height z (m).
        float (*content)(int cls, int i, float z);
    };
    const Case cases[] = {
        {"clear", 24, [](int, int, float) { return 0.0f; }},
        {"clear, one layer", 1, [](int, int, float) { return 0.0f; }},
        {"snow in every other layer", 30,
         [](int cls, int i, float z) { return cls == snow && z > 4000.0f && i % 2 ? 0.4f : 0.0f; }},
        {"ice in every third layer, snow below", 30,
         [](int cls, int i, float z) {
             if (cls == ice) return z > 8000.0f && i % 3 == 0 ? 0.1f : 0.0f;
             return cls == snow && z > 5000.0f && z < 8000.0f ? 0.3f : 0.0f;
         }},
        {"rain and cloud without frozen particles", 20,
         [](int cls, int, float z) {
             if (cls == rain) return z < 4000.0f ? 0.8f : 0.0f;
             return cls == cloud && z < 3000.0f ? 0.2f : 0.0f;
         }},
        {"graupel without database classes", 20,
         [](int cls, int, float z) { return cls == graupel && z > 5000.0f ? 0.5f : 0.0f; }},
        {"light rain and graupel, whose largest bins hold no particle", 20,
         [](int cls, int i, float z) {
             if (cls == rain) return z < 4000.0f ? 1e-5f * float(i + 1) : 0.0f;
             if (cls == graupel) return z > 5000.0f ? 3e-6f * float(i + 1) : 0.0f;
             return cls == cloud && z < 3000.0f ? 1e-4f : 0.0f;
         }},
        {"negative zeros and a vanishing snow", 16,
         [](int cls, int i, float) {
             if (cls == snow) return i == 3 ? 1e-30f : -0.0f;
             return cls == ice ? -0.0f : 0.0f;
         }},
    };
    const std::vector<float> freqs = imager_frequencies();
    std::vector<float> repeated = {freqs[0], freqs[4], freqs[0], freqs[9], freqs[4]};
    for (const int rule : {1, 0}) {
        ZeroContentRule set(rule);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", rule " + std::to_string(rule));
            libcol::Column c = storm(k.layers);
            for (int i = 0; i < c.n; ++i) {
                const float z = 0.5f * (c.zlev[i] + c.zlev[i + 1]);
                for (int cls = 0; cls < 5; ++cls) c.hyd[cls][i] = k.content(cls, i, z);
            }
            for (const float f : freqs) {
                expect_same_bits(c, f, 1, 0, 0.6046f);
                expect_same_bits(c, f, c.n, 0, -0.6046f);
            }
            expect_same_bits_multi(c, freqs, {{1, 0.6046f}, {c.n, -0.6046f}}, 0);
            expect_same_bits_multi(c, repeated,
                                   {{1, 0.6046f}, {1, 0.6046f}, {c.n, -0.6046f}, {1, 1.0f}}, 0);
            if (HasFatalFailure()) return;
        }
    }
}

// An output layer outside the column in one view leaves the other views' results alone.
TEST(SameBits, OneCallWithAViewOutsideTheColumn) {
    const libcol::Column c = storm(8);
    testing::internal::CaptureStdout();
    expect_same_bits_multi(c, {19.0f, 89.0f}, {{1, 0.7f}, {9, 0.7f}, {8, -0.5f}}, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Printed per frequency by both drivers: 2 x 2 lines each.
    std::size_t count = 0;
    for (std::size_t at = printed.find("CURRENT LOUT="); at != std::string::npos;
         at = printed.find("CURRENT LOUT=", at + 1))
        ++count;
    EXPECT_EQ(count, 4u);
}

// The front end computes all channels and views in one call: each result equals, bit for
// bit, the plain path at that channel's frequencies and that view.
TEST(SameBits, FrontEndChannelsAndViewsAgainstOneCallEach) {
    const std::filesystem::path dir = std::filesystem::path(FOURSTREAM_SOURCE_DIR) / "examples";
    for (const char* name : {"tropical_rain.col", "snowfall_land.col", "storm_full_height.col"}) {
        SCOPED_TRACE(name);
        const fourstream::io::Column file = fourstream::io::read_column((dir / name).string());
        const libcol::Column c = from_file(file);
        fourstream::Column fc;
        for (const auto& l : file.levels)
            fc.levels.push_back(
                {l.z, l.p, l.t, l.vapour, {l.clw, l.rain, l.ice, l.snow, l.graupel}});
        fc.surface = static_cast<fourstream::Surface>(c.isfc);
        fc.surface_parameter = c.sfcpar;
        fc.surface_temperature = c.tsfc;
        fc.wind_speed = c.wspd;
        fc.reflection = c.reflkind == "L" ? fourstream::Reflection::lambertian
                                          : fourstream::Reflection::specular;
        const char* rules[] = {"MG", "EV", "LL", "DB", "EM", "BR"};
        for (int r = 0; r < 6; ++r)
            if (c.mixrule == rules[r]) fc.mixing_rule = static_cast<fourstream::MixingRule>(r);
        fc.rain_n0 = file.rain_n0;
        fc.graupel_density = file.graupel_density;
        fc.snow_distribution = file.snow_psd;
        fc.ice_distribution = file.ice_psd;

        std::vector<fourstream::Channel> channels;
        for (const auto& ch : fourstream::io::default_channels())
            channels.push_back({ch.centre, ch.offset});
        const std::vector<fourstream::View> views = {
            fourstream::View::from_angle(52.8), fourstream::View::from_cosine(1.0),
            fourstream::View::from_angle(30.0, fourstream::View::Direction::up)};
        fourstream::Workspace ws;
        std::vector<fourstream::Result> out(channels.size() * views.size());
        fourstream::simulate(fc, channels, views, ws, out);
        for (std::size_t v = 0; v < views.size(); ++v) {
            const int lout = views[v].direction == fourstream::View::Direction::up ? c.n : 1;
            const float mu = float(views[v].mu());
            for (std::size_t k = 0; k < channels.size(); ++k) {
                SCOPED_TRACE("view " + std::to_string(v) + " channel " + std::to_string(k));
                const auto& ch = channels[k];
                const fourstream::Result& r = out[v * channels.size() + k];
                const libcol::Outcome lo =
                    libcol::call(plain::mwstrm4, c, float(ch.centre - ch.offset), lout, 0, mu);
                float tbv = lo.tb[0], tbh = lo.tb[1];
                if (ch.offset > 0) {
                    const libcol::Outcome hi =
                        libcol::call(plain::mwstrm4, c, float(ch.centre + ch.offset), lout, 0, mu);
                    tbv = 0.5f * (lo.tb[0] + hi.tb[0]);
                    tbh = 0.5f * (lo.tb[1] + hi.tb[1]);
                }
                EXPECT_EQ(bits(r.tb_v), bits(tbv)) << r.tb_v << " " << tbv;
                EXPECT_EQ(bits(r.tb_h), bits(tbh)) << r.tb_h << " " << tbh;
                EXPECT_EQ(bits(r.lwp), bits(lo.lwp));
                EXPECT_EQ(bits(r.iwp), bits(lo.iwp));
            }
        }
    }
}

}  // namespace
