// What the column driver leaves out, against recording doubles: the database routines for a
// class a layer does not hold (the zero-content rule, and the switch that turns it off), the
// bin sums and the eigen-solution of a layer without particles, and the surface routines for
// a frequency or a frequency and cosine that one mwstrm4m_ call asks for again; and that the
// plain path (the oracle of the same-bits tests) takes none of these shortcuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/column.h"
#include "driver/doubles.h"
#include "driver/plain_path.h"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"
#include "solver/strmeig_steps.h"
#include "support/fakes.h"
#include "support/handlers.h"

namespace {

using drivertest::Column;

// Sets the zero-content rule for the guard's lifetime (and restores it).
class Rule {
  public:
    explicit Rule(int trust) : previous_(fourstream_zero_content_rule()) {
        fourstream_set_zero_content_rule(trust);
    }
    ~Rule() { fourstream_set_zero_content_rule(previous_); }
    Rule(const Rule&) = delete;
    Rule& operator=(const Rule&) = delete;

  private:
    int previous_;
};

class Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override { doubles::reset(); }
    void TearDown() override { doubles::reset(); }
};

// Layers whose snow (hyd2) or cloud ice (hyd5) are set per layer, every other description as
// Column makes it.
Column with_contents(const std::vector<float>& snow, const std::vector<float>& ice) {
    Column c(static_cast<int>(snow.size()));
    c.hyd[1] = snow;
    c.hyd[4] = ice;
    return c;
}

TEST_F(Shortcuts, TheRuleIsOnByDefaultAndSwitches) {
    EXPECT_EQ(fourstream_zero_content_rule(), 1);
    {
        Rule off(0);
        EXPECT_EQ(fourstream_zero_content_rule(), 0);
        fourstream_set_zero_content_rule(7);  // any other value: on
        EXPECT_EQ(fourstream_zero_content_rule(), 1);
        fourstream_set_zero_content_rule(0);
    }
    EXPECT_EQ(fourstream_zero_content_rule(), 1);
}

// Column(1) hands dbsel2 = 3 and dbsel4 = 8, so the database group of each cspar_ call shows
// in its selector.
TEST_F(Shortcuts, ADatabaseClassWithZeroContentIsNotAskedFor) {
    struct Case {
        float snow, ice;
        int rule;
        std::vector<double> selectors;  // of the cspar_ calls, in order
        bool par;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 1, {3, 8}, true},  // both classes
        {0.0f, 1.0f, 1, {8}, true},     // ice only
        {1.0f, 0.0f, 1, {3}, true},     // snow only
        {0.0f, -0.0f, 1, {}, false},    // neither (a negative zero is zero)
        {1e-30f, 0.0f, 1, {3}, true},   // a tiny content is a content
        {-1.0f, 0.0f, 1, {3}, true},    // so is a negative one: what par_ makes of it is its own
        {0.0f, 0.0f, 0, {3, 8}, true},  // the rule off: asked as before
        {0.0f, 1.0f, 0, {3, 8}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("snow " + std::to_string(k.snow) + " ice " + std::to_string(k.ice) + " rule " +
                     std::to_string(k.rule));
        doubles::reset();
        Rule rule(k.rule);
        Column c = with_contents({k.snow}, {k.ice});
        c.rad();
        std::vector<double> selectors;
        for (const auto& call : fakes::of("cspar")) selectors.push_back(call.values[2]);
        EXPECT_EQ(selectors, k.selectors);
        EXPECT_EQ(fakes::count("par"), k.par ? 1 : 0);
    }
}

// A cloud-ice particle in bin 41 wherever par_ is called, with optics from cspar_ for the
// second database group; par_ records the rhoeff it is given.
struct IceParticle {
    std::vector<std::vector<float>> rhoeff_seen;

    IceParticle() {
        fakes::settings().par = [this](float* rbin, float* nbin, float, float, float,
                                       const std::string&, const std::string&, const float* rhoeff,
                                       float) {
            for (int k : {5, 40})
                for (int j = 0; j < 20; ++j) rbin[k + j] = nbin[k + j] = 0.0f;
            rbin[40] = -200.5f;
            nbin[40] = 1.0f;
            rhoeff_seen.emplace_back(rhoeff, rhoeff + FS_NBIN);
        };
        doubles::settings().cspar = [](int dbsel, int nr, float* csbin, float* gbin,
                                       float* rhoeff) {
            for (int k = 0; k < nr; ++k) {
                csbin[2 * k] = csbin[2 * k + 1] = gbin[k] = 0.0f;
                rhoeff[k] = dbsel == 3 ? 0.25f : 0.5f;
            }
            if (dbsel == 8) {
                csbin[0] = 1e-4f;
                csbin[1] = 2e-4f;
                gbin[0] = 0.5f;
            }
        };
    }
};

// A layer without one class hands par_ zero rhoeff for that group (not what cspar_ gave the
// layer above), and a layer without either gets empty database bins even though the layer
// above left a particle in them.
TEST_F(Shortcuts, BinsAndDensitiesOfALayerWithoutAClassAreEmpty) {
    IceParticle particle;
    // Layer 1 both classes, layer 2 ice only, layer 3 neither.
    Column c = with_contents({1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f});
    c.rad();
    ASSERT_EQ(particle.rhoeff_seen.size(), 2u);
    for (int k = 5; k < 25; ++k) {
        EXPECT_EQ(particle.rhoeff_seen[0][k], 0.25f) << k;
        EXPECT_EQ(particle.rhoeff_seen[1][k], 0.0f) << k;
    }
    for (int k = 40; k < 60; ++k) EXPECT_EQ(particle.rhoeff_seen[1][k], 0.5f) << k;

    // Layers 1 and 2 scatter and hold the particle; layer 3's optical depth is the gas alone
    // and it adds nothing to the frozen water path.
    EXPECT_GT(c.ssalb[0], 1e-5f);
    EXPECT_GT(c.ssalb[1], 1e-5f);
    const float dz3 = c.zlev[2] - c.zlev[3];
    EXPECT_EQ(c.tau[2], dz3 * 1e-4f);
    EXPECT_EQ(c.ssalb[2], 1e-5f);
    float rbin[FS_NBIN] = {}, nbin[FS_NBIN] = {}, wliq, wice;
    rbin[40] = -200.5f;
    nbin[40] = 1.0f;
    totw_(rbin, nbin, &wliq, &wice);
    float iwp = 0.0f;
    for (int i = 1; i <= 3; ++i) iwp = (c.zlev[i - 1] - c.zlev[i]) * (i < 3 ? wice : 0.0f) + iwp;
    EXPECT_GT(wice, 0.0f);
    EXPECT_EQ(c.iwp, iwp);
}

// A layer without particles (no database class, every Mie bin empty) calls neither kcoef_'s
// nor totw_'s companions nor strmkw_: its optics are the gas's, and its eigen-solution is the
// one strmkw_'s two halves give albedo 1e-5 and moments 1, 0, 0, 0, with its own particular
// solution. With the rule off every layer calls strmkw_ as before.
TEST_F(Shortcuts, ALayerWithoutParticlesTakesTheSharedEigenSolution) {
    for (const int rule_on : {1, 0}) {
        SCOPED_TRACE("rule " + std::to_string(rule_on));
        doubles::reset();
        Rule rule(rule_on);
        // Layers 2 and 3 hold nothing at all; layer 1 has snow.
        Column c(3);
        for (int k = 0; k < 5; ++k) c.hyd[k][1] = c.hyd[k][2] = 0.0f;
        c.rad();
        EXPECT_EQ(fakes::count("strmkw"), rule_on ? 1 : 3);
        EXPECT_EQ(fakes::count("par"), rule_on ? 1 : 3);
        if (!rule_on) continue;
        fourstream::detail::EigenBlocks e;
        const float omega = 1e-5f;
        const float chi[FS_NMOM + 1] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        const int norder = FS_NORDER;
        fourstream::detail::eigen_blocks(&norder, omega, chi, e);
        for (int i = 2; i <= 3; ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            const float dz = c.zlev[i - 1] - c.zlev[i];
            EXPECT_EQ(c.tau[i - 1], dz * 1e-4f);
            EXPECT_EQ(c.ssalb[i - 1], omega);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(c.pmom[5 * (i - 1) + k], chi[k]);
            for (int k = 0; k < 2; ++k) EXPECT_EQ(c.eigval[2 * (i - 1) + k], e.eigval[k]);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(c.eigvec[8 * (i - 1) + k], e.eigvec[k]);
            float partsol[4];
            fourstream::detail::particular_solution(e, omega, c.btop[i - 1], c.bslope[i - 1],
                                                    partsol);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(c.partsol[4 * (i - 1) + k], partsol[k]);
        }
        // Two layers with different Planck terms: different particular solutions.
        EXPECT_NE(c.partsol[4], c.partsol[8]);
    }
}

// mwstrm4m_ with the Column's descriptions at several frequencies and views.
struct MultiCall {
    std::vector<float> tb, lwp, iwp, work;
    std::vector<int> solver;

    void run(Column& c, const std::vector<float>& freqs, const std::vector<float>& mus) {
        const int nf = static_cast<int>(freqs.size()), nv = static_cast<int>(mus.size());
        tb.assign(2 * freqs.size() * mus.size(), 0.0f);
        lwp.assign(freqs.size(), 0.0f);
        iwp.assign(freqs.size(), 0.0f);
        solver.assign(freqs.size() * mus.size(), -1);
        work.assign(std::size_t(FS_WORKM_PER_LAYER) * std::size_t(c.n), 0.0f);
        const std::vector<int> lout(mus.size(), 1);
        const int ipol = 0;
        char reflkind[] = "F";
        mwstrm4m_(&nf, freqs.data(), &c.n, &nv, lout.data(), &ipol, mus.data(), c.hyd[0].data(),
                  c.hyd[1].data(), c.hyd[2].data(), c.hyd[3].data(), c.hyd[4].data(),
                  c.hyd[5].data(), c.hyd[6].data(), c.hyd[7].data(), c.plev.data(), c.tlev.data(),
                  c.hlev.data(), c.zlev.data(), &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd,
                  c.spec2.data(), &c.dbsel2, c.spec4.data(), &c.dbsel4, &c.drpopt, c.mixrule.data(),
                  tb.data(), lwp.data(), iwp.data(), solver.data(), work.data(), reflkind, &c.dbase,
                  int(c.spec2.size()), int(c.spec4.size()), int(c.mixrule.size()), 1);
    }
};

// The surface of one call: difemis_ once per distinct frequency, rsurf_ once per distinct
// frequency and cosine (signed: looking up is another cosine), each in the order first asked.
TEST_F(Shortcuts, TheSurfaceOncePerDistinctFrequencyAndCosine) {
    Column c(2);
    MultiCall m;
    m.run(c, {19.0f, 37.0f, 19.0f, 89.0f}, {0.6f, 0.6f, -0.6f, 0.8f});
    std::vector<double> diffuse;
    for (const auto& call : fakes::of("difemis")) diffuse.push_back(call.values[0]);
    EXPECT_EQ(diffuse, (std::vector<double>{19.0f, 37.0f, 89.0f}));
    std::vector<std::vector<double>> specular;
    for (const auto& call : fakes::of("rsurf"))
        specular.push_back({call.values[0], call.values[5]});
    const std::vector<std::vector<double>> expected = {
        {19.0f, 0.6f}, {19.0f, -0.6f}, {19.0f, 0.8f},  {37.0f, 0.6f}, {37.0f, -0.6f},
        {37.0f, 0.8f}, {89.0f, 0.6f},  {89.0f, -0.6f}, {89.0f, 0.8f}};
    EXPECT_EQ(specular, expected);
    // Every view has its result: the doubles' tbnosct_ gives 100 + rspec looking down and
    // 110 + rspec looking up (rspec 0.25 vertical, 0.5 horizontal), kept or not.
    for (std::size_t f = 0; f < 4; ++f) {
        for (std::size_t v = 0; v < 4; ++v) {
            const std::size_t k = v + 4 * f;
            const float base = v == 2 ? 110.0f : 100.0f;
            EXPECT_EQ(m.tb[2 * k], base + 0.25f) << f << " " << v;
            EXPECT_EQ(m.tb[2 * k + 1], base + 0.5f) << f << " " << v;
            EXPECT_EQ(m.solver[k], 1) << f << " " << v;
        }
    }
}

// A surface that fails is asked again at each frequency and view, as before: each failure is
// reported, none is kept.
TEST_F(Shortcuts, AFailedSurfaceIsNotKept) {
    handlers::Installed installed(handlers::record);
    doubles::settings().surface_fails = true;
    Column c(2);
    MultiCall m;
    m.run(c, {19.0f, 19.0f}, {0.6f, 0.6f});
    EXPECT_EQ(fakes::count("difemis"), 2);
    EXPECT_EQ(fakes::count("rsurf"), 0);  // no specular reflectivity after a failed diffuse one
    EXPECT_EQ(handlers::reports().size(), 2u);
    for (const float tb : m.tb) EXPECT_TRUE(std::isnan(tb));
}

// The plain path, against the shortcuts, on the same calls: a scattering column whose layers
// are all below the database floor (the database optics would be kept from layer to layer)
// and whose middle layer holds neither database class (not asked for under the rule), at one
// frequency and view, and in one mwstrm4m_ call at a frequency asked twice and two views.
// On the plain path every Mie group is asked, with its whole block zeroed; cspar_ and par_
// in every layer; the band system solved for each polarisation; the bins and the surface of
// every frequency and view asked again.
TEST_F(Shortcuts, ThePlainPathTakesNoShortcut) {
    struct Counts {
        int absub, cspar, par, drp, band_solves, gettb, difemis, rsurf;
        bool all_whole, all_plain, none_whole, none_plain;
        bool operator==(const Counts&) const = default;
    };
    const auto run = [](bool plain, bool multi) {
        doubles::reset();
        // A cloud drop in bin 1 of every layer (the other Mie groups empty), and one database
        // particle in every layer that has the class, which scatters.
        fakes::settings().drp = [](float* rbin, float* nbin, float, float, int, float, float, float,
                                   float) {
            rbin[0] = 10.0f;
            nbin[0] = 1.0f;
        };
        fakes::settings().par = [](float* rbin, float* nbin, float, float, float,
                                   const std::string&, const std::string&, const float*, float) {
            for (int k : {5, 40})
                for (int j = 0; j < 20; ++j) rbin[k + j] = nbin[k + j] = 0.0f;
            rbin[5] = -200.5f;
            nbin[5] = 1.0f;
        };
        doubles::settings().cspar = [](int, int nr, float* csbin, float* gbin, float* rhoeff) {
            for (int k = 0; k < nr; ++k) {
                csbin[2 * k] = csbin[2 * k + 1] = gbin[k] = 0.0f;
                rhoeff[k] = 0.5f;
            }
            csbin[1] = 1.0f;
        };
        Column c = with_contents({1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f});
        for (float& t : c.tlev) t = 200.0f;  // below the database floor
        fourstream::detail::PlainPath on;
        fourstream::detail::set_plain_path(plain);
        if (multi) {
            MultiCall m;
            m.run(c, {19.0f, 19.0f}, {0.6f, 0.8f});
        } else {
            c.rad();
        }
        const auto& ch = doubles::choices();
        const auto all = [](const std::vector<bool>& v, bool x) {
            return !v.empty() && std::all_of(v.begin(), v.end(), [x](bool b) { return b == x; });
        };
        const bool flags_plain =
            all(ch.mie_plain, true) && all(ch.csdrp_plain, true) && all(ch.cspar_plain, true);
        const bool flags_short =
            all(ch.mie_plain, false) && all(ch.csdrp_plain, false) && all(ch.cspar_plain, false);
        return Counts{fakes::count("absub"),
                      fakes::count("cspar"),
                      fakes::count("par"),
                      fakes::count("drp"),
                      ch.band_solves,
                      fakes::count("gettb"),
                      fakes::count("difemis"),
                      fakes::count("rsurf"),
                      all(ch.mie_whole_block, true),
                      flags_plain,
                      all(ch.mie_whole_block, false),
                      flags_short};
    };
    struct Case {
        bool multi;
        Counts shortcuts, plain;
    };
    // absub: the one group with a particle against all 3 groups, per layer and frequency;
    // cspar: both groups in the first layer, not in the middle layer, which holds neither class,
    // and again in the third (the middle layer zeroed the kept optics) against two per layer;
    // par_ not in the middle layer, and in one call not
    // again for the same rhoeff; drp_ once per layer in one call; the band solved once per
    // frequency against once per pass (two polarisations per view); difemis_ and rsurf_ once
    // per distinct frequency and cosine against once per frequency and per view.
    const Case cases[] = {
        {false,
         {3, 4, 2, 3, 1, 2, 1, 1, false, false, true, true},
         {9, 6, 3, 3, 2, 2, 1, 1, true, true, false, false}},
        {true,
         {6, 8, 2, 3, 2, 8, 1, 2, false, false, true, true},
         {18, 12, 6, 6, 8, 8, 2, 4, true, true, false, false}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.multi ? "mwstrm4m_" : "rad_");
        const Counts shortcuts = run(false, k.multi);
        const Counts plain = run(true, k.multi);
        EXPECT_EQ(shortcuts, k.shortcuts);
        EXPECT_EQ(plain, k.plain);
    }
    EXPECT_FALSE(fourstream::detail::plain_path());  // the guard restored it
}

}  // namespace
