// The Jacobian's base optics from its forward run: the column driver tells what it computed
// for every layer at every frequency and for every view (nothing on the plain path), and
// mwstrm4k_ started from it gives every output with the same bits as when its layer model
// computes everything itself (the plain path); the layer model's cross sections kept from
// layer to layer give the bits of a model started afresh in every layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

#include "adjoint/layer_model.h"
#include "driver/columns.h"
#include "driver/plain_path.h"
#include "driver/radsub.h"
#include "fourstream/fourstream.h"

namespace {

constexpr int layers = 40;
constexpr int nfreq = 10;
constexpr int nview = 3;
// Down at 52.8 degrees and at nadir from the top, up at 52.8 degrees from the bottom.
const float mu[nview] = {benchcol::mu_528, 1.0f, -benchcol::mu_528};
const int lout[nview] = {1, 1, layers};

struct Case {
    benchcol::Kind kind;
    bool zero_rule;   // the zero-content rule (database classes of content 0 skipped)
    bool lambertian;  // a Lambertian emissivity surface instead of the specular ocean
};

std::ostream& operator<<(std::ostream& o, const Case& c) {
    return o << benchcol::name(c.kind) << (c.zero_rule ? "" : " without the zero rule")
             << (c.lambertian ? " over a Lambertian surface" : "");
}

libcol::Column column(const Case& c) {
    libcol::Column col = benchcol::column(c.kind, layers);
    if (c.lambertian) {
        col.isfc = 1;
        col.sfcpar = 0.85f;
        col.reflkind[0] = 'L';  // the default "F", one character
    }
    return col;
}

// Every output of one mwstrm4k_ call, the derivatives at a content of zero included.
struct Outputs {
    std::vector<float> tb, lwp, iwp, kt, kh, kc, ks;
    std::vector<int> solver;
};

Outputs jacobian(libcol::Column& c) {
    const auto n = static_cast<std::size_t>(layers), r = std::size_t{2 * nfreq * nview};
    Outputs o{std::vector<float>(r),           std::vector<float>(nfreq),
              std::vector<float>(nfreq),       std::vector<float>(r * (n + 1)),
              std::vector<float>(r * (n + 1)), std::vector<float>(r * 5 * n),
              std::vector<float>(r * 3),       std::vector<int>(nfreq * nview)};
    std::vector<float> work(FS_WORKM_PER_LAYER * n);
    const int nf = nfreq, views = nview, tsnow = 1, all[5] = {1, 1, 1, 1, 1};
    mwstrm4k_(&nf, benchcol::imager, &c.n, &views, lout, mu, c.hyd[0].data(), c.hyd[1].data(),
              c.hyd[2].data(), c.hyd[3].data(), c.hyd[4].data(), c.hyd[5].data(), c.hyd[6].data(),
              c.hyd[7].data(), c.plev.data(), c.tlev.data(), c.hlev.data(), c.zlev.data(), &c.tsfc,
              &c.isfc, &c.sfcpar, &c.wspd, c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel,
              &c.drpopt, c.mixrule.data(), &tsnow, all, o.tb.data(), o.lwp.data(), o.iwp.data(),
              o.solver.data(), o.kt.data(), o.kh.data(), o.kc.data(), o.ks.data(), work.data(),
              c.reflkind.data(), &c.dbase, 1, 1, 2, 1);
    return o;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Sets the zero-content rule for its lifetime.
class ZeroRule {
  public:
    explicit ZeroRule(bool on) : previous_(fourstream_zero_content_rule()) {
        fourstream_set_zero_content_rule(on ? 1 : 0);
    }
    ~ZeroRule() { fourstream_set_zero_content_rule(previous_); }
    ZeroRule(const ZeroRule&) = delete;
    ZeroRule& operator=(const ZeroRule&) = delete;

  private:
    int previous_;
};

class FromTheForwardRun : public ::testing::TestWithParam<Case> {};

TEST_P(FromTheForwardRun, GivesTheBitsOfTheLayerModelAlone) {
    const ZeroRule rule(GetParam().zero_rule);
    libcol::Column c = column(GetParam());
    Outputs alone;
    {
        const fourstream::detail::PlainPath plain;  // the forward run tells nothing
        alone = jacobian(c);
    }
    for (int call = 0; call < 2; ++call) {  // cold, then with everything kept warm
        const Outputs shared = jacobian(c);
        EXPECT_TRUE(same_bits(shared.tb, alone.tb)) << call;
        EXPECT_TRUE(same_bits(shared.lwp, alone.lwp)) << call;
        EXPECT_TRUE(same_bits(shared.iwp, alone.iwp)) << call;
        EXPECT_TRUE(same_bits(shared.solver, alone.solver)) << call;
        EXPECT_TRUE(same_bits(shared.kt, alone.kt)) << call;
        EXPECT_TRUE(same_bits(shared.kh, alone.kh)) << call;
        EXPECT_TRUE(same_bits(shared.kc, alone.kc)) << call;
        EXPECT_TRUE(same_bits(shared.ks, alone.ks)) << call;
    }
    // Not a comparison of two failures: every result is a number.
    for (const float tb : alone.tb) EXPECT_FALSE(std::isnan(tb));
    for (const float k : alone.kc) EXPECT_FALSE(std::isnan(k));
}

INSTANTIATE_TEST_SUITE_P(Columns, FromTheForwardRun,
                         ::testing::Values(Case{benchcol::Kind::storm, true, false},
                                           Case{benchcol::Kind::storm, false, false},
                                           Case{benchcol::Kind::light, true, true},
                                           Case{benchcol::Kind::clear, true, false},
                                           Case{benchcol::Kind::clear, false, true}));

// Counts what the driver tells and keeps the last frequency's optics.
class Listener final : public fourstream::detail::LayerSink {
  public:
    std::vector<int> layers_told = std::vector<int>(nfreq * layers, 0);
    std::vector<int> views_told = std::vector<int>(nfreq * nview, 0);
    std::vector<float> last_optics = std::vector<float>(5 * layers, 0.0f);

    void layer(const fourstream::detail::LayerRecord& r) override {
        ++layers_told[layers * r.frequency + r.layer - 1];
        if (r.frequency == nfreq - 1)
            std::memcpy(&last_optics[5 * std::size_t(r.layer - 1)], r.optics, sizeof r.optics);
    }
    void surface(int frequency, int view, float, const float*) override {
        ++views_told[nview * frequency + view];
    }
};

TEST(ForwardRecord, TellsEveryLayerAndViewOnceAndNothingOnThePlainPath) {
    libcol::Column c = benchcol::column(benchcol::Kind::storm, layers);
    const auto n = static_cast<std::size_t>(layers);
    std::vector<float> work(FS_WORKM_PER_LAYER * n), tb(2 * nfreq * nview), lwp(nfreq), iwp(nfreq);
    std::vector<int> solver(nfreq * nview);
    const auto run = [&](Listener& told) {
        const int nf = nfreq, views = nview, ipol = 0;
        fourstream::detail::mwstrm4m(
            &nf, benchcol::imager, &c.n, &views, lout, &ipol, mu, c.hyd[0].data(), c.hyd[1].data(),
            c.hyd[2].data(), c.hyd[3].data(), c.hyd[4].data(), c.hyd[5].data(), c.hyd[6].data(),
            c.hyd[7].data(), c.plev.data(), c.tlev.data(), c.hlev.data(), c.zlev.data(), &c.tsfc,
            &c.isfc, &c.sfcpar, &c.wspd, c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel,
            &c.drpopt, c.mixrule.data(), tb.data(), lwp.data(), iwp.data(), solver.data(),
            work.data(), c.reflkind.data(), &c.dbase, 1, 1, 2, 1, &told);
    };
    Listener told;
    run(told);
    EXPECT_EQ(told.layers_told, std::vector<int>(nfreq * layers, 1));
    EXPECT_EQ(told.views_told, std::vector<int>(nfreq * nview, 1));
    // The optics told are those the solution was given (the last frequency's stay in the
    // work area).
    for (std::size_t l = 0; l < n; ++l) {
        const float* o = &told.last_optics[5 * l];
        EXPECT_EQ(std::memcmp(&o[0], &work[FS_WORK_TAU * n + l], sizeof(float)), 0) << l;
        EXPECT_EQ(std::memcmp(&o[1], &work[FS_WORK_SSALB * n + l], sizeof(float)), 0) << l;
        EXPECT_EQ(std::memcmp(&o[2], &work[FS_WORK_PMOM * n + FS_PMOM_PER_LAYER * l + 1],
                              3 * sizeof(float)),
                  0)
            << l;
    }

    Listener plain_told;
    {
        const fourstream::detail::PlainPath plain;
        run(plain_told);
    }
    EXPECT_EQ(plain_told.layers_told, std::vector<int>(nfreq * layers, 0));
    EXPECT_EQ(plain_told.views_told, std::vector<int>(nfreq * nview, 0));
}

// The layer model keeps its cross sections from one layer to the next (per frequency, for
// the column), and its bins and optics arrays from one evaluation to the next: moved as the
// Jacobian moves it (temperature, vapour, every content, from zero too), it gives the bits of
// a model started afresh for every evaluation. The storm's layers above 15 km share one
// temperature, and those colder than the database floor its temperature.
TEST(LayerModel, KeptAcrossLayersGivesTheBitsOfAFreshModel) {
    const libcol::Column c = benchcol::column(benchcol::Kind::storm, layers);
    const auto setting = [&](int i) {
        return fourstream::adjoint::LayerSetting{&benchcol::imager[0],
                                                 (c.plev[i] + c.plev[i + 1]) * 0.5f,
                                                 c.zlev[i] - c.zlev[i + 1],
                                                 c.plev[layers],
                                                 &c.dbsel,
                                                 &c.dbsel,
                                                 &c.drpopt,
                                                 &c.dbase,
                                                 c.spec2.data(),
                                                 c.spec4.data(),
                                                 c.mixrule.data(),
                                                 1,
                                                 1,
                                                 2};
    };
    fourstream::adjoint::LayerModel kept;
    kept.start_column();
    for (int i = 0; i < layers; ++i) {
        fourstream::adjoint::LayerInputs in{c.tlev[i], c.tlev[i + 1], c.hlev[i], c.hlev[i + 1], {}};
        for (int h = 0; h < 8; ++h) in.hyd[h] = c.hyd[h][i];
        std::vector<fourstream::adjoint::LayerInputs> inputs = {in};
        fourstream::adjoint::LayerInputs m = in;
        m.ttop += 0.1f, m.tbottom += 0.1f, m.hyd[5] += 0.1f;
        inputs.push_back(m);
        m = in;
        m.htop *= 1.01f, m.hbottom *= 1.01f;
        inputs.push_back(m);
        for (int h = 0; h < 5; ++h) {
            m = in;
            m.hyd[h] = in.hyd[h] == 0.0f ? 1e-4f : 1.01f * in.hyd[h];
            inputs.push_back(m);
        }
        kept.start(setting(i));
        for (int f = 0; f < nfreq; ++f) {
            kept.set_frequency(&benchcol::imager[f]);
            for (const auto& x : inputs) {
                fourstream::adjoint::LayerModel fresh;
                fresh.start_column();
                fresh.start(setting(i));
                fresh.set_frequency(&benchcol::imager[f]);
                float a[fourstream::adjoint::layer_optics_count];
                float b[fourstream::adjoint::layer_optics_count];
                ASSERT_TRUE(kept.optics(x, a));
                ASSERT_TRUE(fresh.optics(x, b));
                EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "layer " << i << " frequency " << f;
            }
        }
    }
}

}  // namespace
