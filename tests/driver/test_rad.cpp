// The column driver against recording doubles of the routines it calls: the order of the
// calls and their arguments, the per-layer arithmetic, the solver choice, the polarisation
// and direction of the result, and the work area of mwstrm4_.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/column.h"
#include "driver/doubles.h"
#include "fourstream/fourstream.h"
#include "support/fakes.h"
#include "support/handlers.h"

namespace {

using drivertest::Column;
using drivertest::sentinel;

class Rad : public ::testing::Test {
  protected:
    void SetUp() override { doubles::reset(); }
    void TearDown() override { doubles::reset(); }

    // Layer mean temperature, pressure, humidity and densfac as the driver forms them.
    static float tbar(const Column& c, int i) { return (c.tlev[i - 1] + c.tlev[i]) * 0.5f; }
    static float pbar(const Column& c, int i) { return (c.plev[i - 1] + c.plev[i]) * 0.5f; }
    static float hbar(const Column& c, int i) { return 0.5f * (c.hlev[i - 1] + c.hlev[i]); }
    static float densfac(const Column& c, int i) {
        return std::pow(c.plev[c.n] / pbar(c, i), 0.4f);
    }

    // A database particle in bin 6 of every layer, seen by the driver as one bin of number
    // density 1 with the given cross sections and asymmetry; gas absorption kgas.
    static void one_particle(float kgas, float cabs, float csca, float g) {
        fakes::settings().absorb = [kgas](float, float, float, float) { return kgas; };
        fakes::settings().par = [](float* rbin, float* nbin, float, float, float,
                                   const std::string&, const std::string&, const float*, float) {
            for (int k : {5, 40})
                for (int j = 0; j < 20; ++j) rbin[k + j] = nbin[k + j] = 0.0f;
            rbin[5] = -200.5f;
            nbin[5] = 1.0f;
        };
        doubles::settings().cspar = [=](int dbsel, int nr, float* csbin, float* gbin,
                                        float* rhoeff) {
            for (int k = 0; k < nr; ++k) {
                csbin[2 * k] = csbin[2 * k + 1] = gbin[k] = 0.0f;
                rhoeff[k] = 0.5f;
            }
            if (dbsel == 3) {  // the first database group (dbsel2 of the test column)
                csbin[0] = cabs;
                csbin[1] = csca;
                gbin[0] = g;
            }
        };
    }
};

// Particles of radius 10 um (liquid codes) in every Mie bin, one per cubic metre.
void mie_codes_everywhere() {
    fakes::settings().drp = [](float* rbin, float* nbin, float, float, int, float, float, float,
                               float) {
        for (int k : {0, 25, 60}) {
            const int count = k == 25 ? 15 : (k == 0 ? 5 : 20);
            std::fill(rbin + k, rbin + k + count, 10.0f);
            std::fill(nbin + k, nbin + k + count, 1.0f);
        }
    };
}

TEST_F(Rad, CallsEverythingInOrderWithTheRightArguments) {
    mie_codes_everywhere();
    Column c(2);
    c.rad();
    const int n = 2;

    std::vector<std::string> expected = {"difemis", "rsurf"};
    const std::vector<std::string> layer = {"absorb", "drp",   "absub", "csdrp", "absub",
                                            "csdrp",  "absub", "csdrp", "cspar", "cspar",
                                            "par",    "bwt",   "bwt",   "strmkw"};
    for (int i = 1; i <= n; ++i) expected.insert(expected.end(), layer.begin(), layer.end());
    expected.push_back("tbnosct");  // gas only: the column does not scatter
    expected.push_back("tbnosct");
    ASSERT_EQ(fakes::names(), expected);

    const auto& calls = fakes::calls();
    // Surface: the diffuse emissivity, then the reflectivities at the signed viewing cosine.
    EXPECT_EQ(calls[0].values, (std::vector<double>{89.0f, 285.0f, 1, 0.9f, 7.0f}));
    EXPECT_EQ(calls[1].values, (std::vector<double>{89.0f, 285.0f, 1, 0.9f, 7.0f, 0.7f, 1}));

    const auto f = [](const void* p, int floats) {
        return static_cast<const void*>(static_cast<const float*>(p) + floats);
    };
    // Within a layer the routines must hand each other the same bin arrays (what drp fills,
    // absub, par and totw read; what csdrp and cspar fill, kcoef reads). Where those arrays
    // live, and whether they are the same from one layer to the next, is the driver's own
    // business and not checked.
    for (int i = 1; i <= n; ++i) {
        const int at = 2 + 14 * (i - 1);
        const auto& absorb = calls[at];
        EXPECT_EQ(absorb.values,
                  (std::vector<double>{0, tbar(c, i), pbar(c, i), hbar(c, i), 89.0f}));
        const auto& drp = calls[at + 1];
        EXPECT_EQ(drp.values,
                  (std::vector<double>{c.hyd[2][i - 1], c.hyd[6][i - 1], 2, c.hyd[3][i - 1],
                                       c.hyd[7][i - 1], c.hyd[0][i - 1], densfac(c, i)}));
        const void* rbin = drp.ptrs[0];
        const void* nbin = drp.ptrs[1];
        const void* csbin = calls[at + 3].ptrs[0];  // the first Mie group's cross sections
        const void* gbin = calls[at + 3].ptrs[1];
        const void* rhoeff = calls[at + 10].ptrs[2];  // par's effective densities

        // Mie groups 1-5, 26-40, 61-80, each through one pair of coefficient arrays.
        const int first[] = {1, 26, 61}, count[] = {5, 15, 20};
        for (int g = 0; g < 3; ++g) {
            const auto& absub = calls[at + 2 + 2 * g];
            const auto& csdrp = calls[at + 3 + 2 * g];
            EXPECT_EQ(absub.values,
                      (std::vector<double>{89.0f, tbar(c, i), double(count[g]), 175}));
            EXPECT_EQ(absub.ptrs[0], f(rbin, first[g] - 1));
            EXPECT_EQ(absub.texts, (std::vector<std::string>{"MG"}));
            EXPECT_EQ(absub.lengths, (std::vector<int>{2}));
            // csdrp reads what absub wrote: same count, arrays and term counts.
            EXPECT_EQ(csdrp.values,
                      (std::vector<double>{89.0f, double(count[g]), double(count[g])}));
            EXPECT_EQ(csdrp.ptrs[0], f(csbin, 2 * (first[g] - 1)));
            EXPECT_EQ(csdrp.ptrs[1], f(gbin, first[g] - 1));
            EXPECT_EQ(csdrp.ptrs[2], absub.ptrs[1]);
            EXPECT_EQ(csdrp.ptrs[3], absub.ptrs[2]);
            EXPECT_EQ(csdrp.ptrs[4], absub.ptrs[3]);
        }
        // Database groups 6-25 (dbsel2, rz(6)) and 41-60 (dbsel4, rz(41)).
        for (int g = 0; g < 2; ++g) {
            const auto& cspar = calls[at + 8 + g];
            const int first_bin = g == 0 ? 6 : 41;
            EXPECT_EQ(cspar.values, (std::vector<double>{89.0f, tbar(c, i), g == 0 ? 3.0 : 8.0, 20,
                                                         1, g == 0 ? 25.0 : 100.0}));
            EXPECT_EQ(cspar.ptrs[0], static_cast<const void*>(&rz_[first_bin - 1]));
            EXPECT_EQ(cspar.ptrs[1], f(csbin, 2 * (first_bin - 1)));
            EXPECT_EQ(cspar.ptrs[2], f(gbin, first_bin - 1));
            EXPECT_EQ(cspar.ptrs[3], f(rhoeff, first_bin - 1));
        }
        const auto& par = calls[at + 10];
        EXPECT_EQ(par.values, (std::vector<double>{c.hyd[4][i - 1], c.hyd[5][i - 1],
                                                   c.hyd[1][i - 1], densfac(c, i)}));
        EXPECT_EQ(par.ptrs[0], rbin);
        EXPECT_EQ(par.ptrs[1], nbin);
        EXPECT_EQ(par.texts, (std::vector<std::string>{"GRAUP", "SNOWAGG"}));
        EXPECT_EQ(par.lengths, (std::vector<int>{5, 7}));
        // Planck terms at the top, then the bottom of the layer.
        EXPECT_EQ(calls[at + 11].values, (std::vector<double>{89.0f, c.tlev[i - 1]}));
        EXPECT_EQ(calls[at + 12].values, (std::vector<double>{89.0f, c.tlev[i]}));
        const auto& strmkw = calls[at + 13];
        EXPECT_EQ(strmkw.values[0], 3);
        EXPECT_EQ(strmkw.ptrs[0], &c.eigval[2 * (i - 1)]);
        EXPECT_EQ(strmkw.ptrs[1], &c.eigvec[8 * (i - 1)]);
        EXPECT_EQ(strmkw.ptrs[3], &c.btop[i - 1]);
        EXPECT_EQ(strmkw.ptrs[4], &c.bslope[i - 1]);
        EXPECT_EQ(strmkw.ptrs[5], &c.partsol[4 * (i - 1)]);
    }
    // Two passes, vertical then horizontal, differing only in rspec(p).
    const float rdif = 1.0f - 0.9f;
    const auto solves = fakes::of("tbnosct");
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(solves[p].values,
                  (std::vector<double>{2, 285.0f, rdif, rdif, p == 0 ? 0.25f : 0.5f, 2, 1, 0.7f}));
        EXPECT_EQ(solves[p].ptrs[1], c.tau.data());
        EXPECT_EQ(solves[p].ptrs[2], c.tlev.data());
        EXPECT_EQ(solves[p].ptrs[4], c.tbprof.data());
        EXPECT_EQ(solves[p].texts, (std::vector<std::string>{"F"}));
        EXPECT_EQ(solves[p].lengths, (std::vector<int>{1}));
    }
}

// Work the driver knows the answer to is skipped: a Mie group none of whose bins holds a
// particle with a code (absub_ would give it no terms, csdrp_ zero optics, or optics that only
// a number of zero multiplies), and the database optics of a layer at the same database
// temperature (the layer temperature raised to 233.15 K) as the layer above.
TEST_F(Rad, SkipsEmptyMieGroupsAndRepeatedDatabaseTemperatures) {
    // Rain bins (26-40) without a particle, one cloud bin and one frozen bin with particles.
    fakes::settings().drp = [](float* rbin, float* nbin, float, float, int, float, float, float,
                               float) {
        std::fill(rbin, rbin + 80, 0.0f);
        std::fill(nbin, nbin + 80, 0.0f);
        rbin[3] = 50.0f;
        nbin[3] = 1.0f;
        rbin[1] = 10.0f;  // a code without a number, beside one with
        rbin[79] = -(7000.0f + 0.5f);
        nbin[79] = 1.0f;
        rbin[30] = 0.99f;  // below 1 um: empty, whatever its number
        nbin[30] = 1.0f;
        rbin[27] = 100.0f;  // a code without a number
    };
    Column c(4);
    // Layer means 205, 220 (both 233.15 for the database), 240, 240 K.
    c.tlev = {200.0f, 210.0f, 230.0f, 250.0f, 230.0f};
    c.rad();
    std::vector<std::string> expected = {"difemis", "rsurf"};
    for (int i = 1; i <= 4; ++i) {
        for (const char* name : {"absorb", "drp", "absub", "csdrp", "absub", "csdrp"})
            expected.push_back(name);
        if (i == 1 || i == 3) {
            expected.push_back("cspar");
            expected.push_back("cspar");
        }
        for (const char* name : {"par", "bwt", "bwt", "strmkw"}) expected.push_back(name);
    }
    expected.push_back("tbnosct");
    expected.push_back("tbnosct");
    ASSERT_EQ(fakes::names(), expected);
    // The groups that are computed are cloud (bins 1-5) and frozen (61-80).
    const auto absubs = fakes::of("absub");
    EXPECT_EQ(absubs[0].values[2], 5);
    EXPECT_EQ(absubs[1].values[2], 20);
    // The database temperature of layer 3 is its own.
    EXPECT_EQ(fakes::of("cspar")[2].values[1], 240.0f);
}

TEST_F(Rad, PolarisationAndDirectionOfTheResult) {
    struct Case {
        int ipol;
        float mu;
        float tb1, tb2;  // expected (tbnosct double: up 100 + rspec, down 110 + rspec)
    };
    const Case cases[] = {
        {1, 0.5f, 100.25f, sentinel}, {2, -0.3f, sentinel, 110.5f}, {0, 0.0f, 110.25f, 110.5f},
        {3, 1.0f, 100.25f, 100.5f},   {-1, -1.0f, 110.25f, 110.5f}, {2, 1e-30f, sentinel, 100.5f},
    };
    for (const Case& k : cases) {
        doubles::reset();
        Column c(2);
        c.ipol = k.ipol;
        c.mu = k.mu;
        c.rad();
        EXPECT_EQ(c.tb[0], k.tb1) << k.ipol << " " << k.mu;
        EXPECT_EQ(c.tb[1], k.tb2) << k.ipol << " " << k.mu;
        EXPECT_EQ(fakes::count("tbnosct"), (k.tb1 != sentinel) + (k.tb2 != sentinel));
        EXPECT_EQ(fakes::of("rsurf")[0].values[5], double(k.mu));
        for (const auto& s : fakes::of("tbnosct")) EXPECT_EQ(s.values[7], double(k.mu));
    }
}

TEST_F(Rad, ScatteringSolutionOnlyAboveOneHundredthUsingTheRawAlbedo) {
    // One layer of unit thickness, no gas, one scatterer: raw albedo 1, S = scattering
    // coefficient. Above 0.99999 the albedo is clamped, but S keeps the raw value.
    const float above = std::nextafter(0.01f, 1.0f);
    ASSERT_LE(above * 0.99999f, 0.01f);  // with the clamped albedo S would not exceed 0.01
    struct Case {
        float csca;
        const char* solver;
    };
    for (const Case& k : {Case{0.01f, "tbnosct"}, Case{above, "gettb"}}) {
        doubles::reset();
        one_particle(0.0f, 0.0f, k.csca, 0.0f);
        Column c(1);
        c.zlev = {1.0f, 0.0f};
        c.rad();
        EXPECT_EQ(fakes::count(k.solver), 2) << k.csca;
        EXPECT_EQ(fakes::count("gettb") + fakes::count("tbnosct"), 2);
        EXPECT_EQ(c.ssalb[0], 0.99999f);  // g = 0: no delta-M change
        EXPECT_EQ(c.tau[0], k.csca);
        EXPECT_EQ(fakes::of("strmkw")[0].values[1], double(0.99999f));
    }
    // The scattering solution gets every per-layer array and tbprof as its pivot array.
    Column c(1);
    c.zlev = {1.0f, 0.0f};
    c.lout = 1;
    c.rad();
    ASSERT_EQ(fakes::count("gettb"), 4);
    const auto g = fakes::of("gettb").back();
    EXPECT_EQ(g.values, (std::vector<double>{1, 89.0f, 285.0f, 1.0f - 0.9f, 1.0f - 0.9f, 0.5f, 2, 3,
                                             1, 0.7f}));
    const std::vector<const void*> arrays = {c.pmom.data(),   c.ssalb.data(),   c.btop.data(),
                                             c.bslope.data(), c.partsol.data(), c.eigval.data(),
                                             c.eigvec.data(), c.tau.data()};
    for (size_t k = 0; k < arrays.size(); ++k) EXPECT_EQ(g.ptrs[1 + k], arrays[k]) << k;
    EXPECT_EQ(g.ptrs[10], c.bandmat.data());
    EXPECT_EQ(g.ptrs[11], c.rhs.data());
    EXPECT_EQ(g.ptrs[12], c.tbprof.data());
    EXPECT_EQ(c.tb[0], 200.25f);
    EXPECT_EQ(c.tb[1], 200.5f);
}

TEST_F(Rad, DeltaMScalingWorkedValues) {
    // kgas 0.5, scattering 0.5: raw albedo 0.5, asymmetry 0.5, so chi = (1, 1.5, 1.25, 0.875,
    // 0.5625) and f = 0.0625.
    one_particle(0.5f, 0.0f, 0.5f, 0.5f);
    Column c(1);
    c.zlev = {1.0f, 0.0f};
    c.rad();
    const float f = 0.0625f, d = 1.0f - f, e = 1.0f - 0.5f * f;
    EXPECT_EQ(c.ssalb[0], (0.5f * d) / e);
    EXPECT_EQ(c.tau[0], e * 1.0f);
    const std::vector<float> pmom = {1.0f, 1.4f, 1.0f, (0.875f - 0.4375f) / 0.9375f, sentinel};
    EXPECT_EQ(c.pmom, pmom);
    EXPECT_EQ(c.pmom[1], (1.5f - f * 3.0f) / d);
    EXPECT_EQ(c.btop[0], c.tlev[0]);  // the fake bwt is the identity
    EXPECT_EQ(c.bslope[0], (c.tlev[1] - c.tlev[0]) / c.tau[0]);
    // The eigen-solution gets the scaled albedo and moments.
    const auto s = fakes::of("strmkw")[0];
    EXPECT_EQ(s.values, (std::vector<double>{3, c.ssalb[0], c.btop[0], c.bslope[0], pmom[0],
                                             pmom[1], pmom[2], pmom[3]}));
    // The raw albedo was 0.5: S = 0.5 > 0.01.
    EXPECT_EQ(fakes::count("gettb"), 2);
}

TEST_F(Rad, AlbedoClamp) {
    struct Case {
        float kgas, csca, g;
        float ssalb, pmom1;
    };
    const Case cases[] = {
        // Barely scattering: albedo raised to 1e-5 and the asymmetry dropped.
        {1.0f, 1e-6f, 0.9f, 1e-5f, 0.0f},
        // Pure scattering: albedo lowered to 0.99999, asymmetry kept (then scaled).
        {0.0f, 2.0f, 0.0f, 0.99999f, 0.0f},
        {0.0f, 2.0f, 0.5f, (0.99999f * 0.9375f) / (1.0f - 0.99999f * 0.0625f), 1.4f},
    };
    for (const Case& k : cases) {
        doubles::reset();
        one_particle(k.kgas, 0.0f, k.csca, k.g);
        Column c(1);
        c.rad();
        EXPECT_EQ(c.ssalb[0], k.ssalb) << k.kgas << " " << k.csca;
        EXPECT_EQ(c.pmom[1], k.pmom1) << k.kgas << " " << k.csca;
    }
}

TEST_F(Rad, GasOnlyColumn) {
    Column c(3);
    c.rad();
    for (int i = 1; i <= 3; ++i) {
        const float dz = c.zlev[i - 1] - c.zlev[i];
        EXPECT_EQ(c.tau[i - 1], dz * 1e-4f) << i;  // unscaled
        EXPECT_EQ(c.ssalb[i - 1], 1e-5f) << i;
        const std::vector<float> p(c.pmom.begin() + 5 * (i - 1), c.pmom.begin() + 5 * i);
        EXPECT_EQ(p, (std::vector<float>{1, 0, 0, 0, sentinel})) << i;
    }
    EXPECT_EQ(c.lwp, 0.0f);
    EXPECT_EQ(c.iwp, 0.0f);
    EXPECT_EQ(fakes::count("tbnosct"), 2);
    EXPECT_EQ(fakes::count("gettb"), 0);
}

// The Planck source of a layer: linear in scaled optical depth from the top level's term to
// the bottom level's, unless the layer is thinner than 0.01, where it is the mean of the two.
TEST_F(Rad, PlanckTermsOfThickAndThinLayers) {
    struct Case {
        float kgas;  // per km; the fixture's layers are 4 km thick
        bool thin;
    };
    const Case cases[] = {{1e-4f, true},     // tau 4e-4
                          {2.49e-3f, true},  // just below 0.01
                          {2.5e-3f, false},  // 0.01 itself: linear
                          {0.1f, false},     // 0.4
                          {1e-12f, true}};   // 4e-12: the slope would be 1e13
    for (const Case& k : cases) {
        doubles::reset();
        fakes::settings().absorb = [&](float, float, float, float) { return k.kgas; };
        Column c(3);
        c.zlev = {12.0f, 8.0f, 4.0f, 0.0f};
        c.rad();
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE(::testing::Message() << "kgas " << k.kgas << " layer " << i);
            ASSERT_EQ(c.tau[i - 1] < 0.01f, k.thin);
            if (k.thin) {
                EXPECT_EQ(c.btop[i - 1], (c.tlev[i - 1] + c.tlev[i]) * 0.5f);
                EXPECT_EQ(c.bslope[i - 1], 0.0f);
            } else {
                EXPECT_EQ(c.btop[i - 1], c.tlev[i - 1]);
                EXPECT_EQ(c.bslope[i - 1], (c.tlev[i] - c.tlev[i - 1]) / c.tau[i - 1]);
            }
        }
    }
}

TEST_F(Rad, LayerWithoutExtinctionOrDepthStaysFinite) {
    // No gas, no particles: the albedo would be 0/0; a layer between equal heights has no
    // optical depth and its Planck slope would be a division by zero.
    fakes::settings().absorb = [](float, float, float, float) { return 0.0f; };
    Column c(2);
    c.rad();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.ssalb[i], 1e-5f);
        EXPECT_EQ(c.tau[i], 0.0f);
        EXPECT_EQ(c.bslope[i], 0.0f);
        EXPECT_EQ(c.pmom[5 * i], 1.0f);
    }
    doubles::reset();
    Column z(2);
    z.zlev = {5.0f, 2.0f, 2.0f};
    z.rad();
    EXPECT_EQ(z.tau[1], 0.0f);
    EXPECT_EQ(z.bslope[1], 0.0f);
    EXPECT_EQ(z.ssalb[1], 1e-5f);
    EXPECT_EQ(z.tau[0], 3.0f * 1e-4f);
    EXPECT_EQ(fakes::count("tbnosct"), 2);
}

TEST_F(Rad, ReflectionKind) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {{"   ", "F  "}, {" ", "F"}, {" L", " L"},
                          {"l ", "l "},   {"", ""},   {"S", "S"}};
    for (const Case& k : cases) {
        doubles::reset();
        Column c(1);
        c.reflkind = k.in;
        c.rad();
        EXPECT_EQ(c.reflkind, k.out) << "'" << k.in << "'";
        for (const auto& s : fakes::of("tbnosct")) {
            EXPECT_EQ(s.texts[0], k.out);  // the solver decides Lambertian from this text
            EXPECT_EQ(s.lengths[0], int(k.in.size()));
        }
    }
}

TEST_F(Rad, WaterPathsAreIntegratedAndResetEachCall) {
    fakes::settings().drp = [](float* rbin, float* nbin, float, float, int, float, float, float,
                               float) {
        for (int k : {0, 25, 60}) {
            const int count = k == 25 ? 15 : (k == 0 ? 5 : 20);
            for (int j = 0; j < count; ++j) rbin[k + j] = nbin[k + j] = 0.0f;
        }
        rbin[0] = 10.0f;  // cloud droplets
        nbin[0] = 1e8f;
        rbin[60] = -300.4f;  // frozen Mie particles
        nbin[60] = 1e3f;
    };
    Column c(3);
    std::vector<float> rbin(80, 0.0f), nbin(80, 0.0f);
    rbin[0] = 10.0f;
    nbin[0] = 1e8f;
    rbin[60] = -300.4f;
    nbin[60] = 1e3f;
    float wliq, wice;
    totw_(rbin.data(), nbin.data(), &wliq, &wice);
    ASSERT_GT(wliq, 0.0f);
    ASSERT_GT(wice, 0.0f);
    float lwp = 0.0f, iwp = 0.0f;
    for (int i = 1; i <= 3; ++i) {
        const float dz = c.zlev[i - 1] - c.zlev[i];
        lwp = dz * wliq + lwp;
        iwp = dz * wice + iwp;
    }
    for (int call = 0; call < 2; ++call) {
        c.rad();
        EXPECT_EQ(c.lwp, lwp) << call;
        EXPECT_EQ(c.iwp, iwp) << call;
    }
}

TEST_F(Rad, OutputLayerOutsideTheColumn) {
    struct Case {
        int n, lout, ipol;
        const char* text;
    };
    const Case cases[] = {
        {3, 0, 0, " LOUT MUST BE BETWEEN 1 AND            3\n CURRENT LOUT=           0\n"},
        {3, 4, 1, " LOUT MUST BE BETWEEN 1 AND            3\n CURRENT LOUT=           4\n"},
        {3, -12345678, 2, " LOUT MUST BE BETWEEN 1 AND            3\n CURRENT LOUT=   -12345678\n"},
        {0, 1, 0, " LOUT MUST BE BETWEEN 1 AND            0\n CURRENT LOUT=           1\n"},
        {-2, 0, 0, " LOUT MUST BE BETWEEN 1 AND           -2\n CURRENT LOUT=           0\n"},
    };
    for (const Case& k : cases) {
        for (bool work : {false, true}) {
            doubles::reset();
            Column c(k.n);
            c.lout = k.lout;
            c.ipol = k.ipol;
            testing::internal::CaptureStdout();
            work ? c.mwstrm4() : c.rad();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), k.text);
            // No solver runs; each requested element is NaN, the other one untouched.
            EXPECT_EQ(fakes::count("gettb") + fakes::count("tbnosct"), 0);
            EXPECT_EQ(std::isnan(c.tb[0]), k.ipol != 2) << k.n << " " << k.lout;
            EXPECT_EQ(std::isnan(c.tb[1]), k.ipol != 1) << k.n << " " << k.lout;
            if (k.ipol == 1) {
                EXPECT_EQ(c.tb[1], sentinel);
            }
            if (k.ipol == 2) {
                EXPECT_EQ(c.tb[0], sentinel);
            }
            // The layers are still walked (no layers at all for n < 1).
            EXPECT_EQ(fakes::count("strmkw"), std::max(k.n, 0));
            EXPECT_EQ(c.lwp, 0.0f);
        }
    }
    // A valid output layer prints nothing.
    doubles::reset();
    Column c(3);
    c.lout = 3;
    testing::internal::CaptureStdout();
    c.rad();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Rad, Mwstrm4CarvesTheWorkAreaForRad) {
    // Three layers with particles in every group, so that the scattering solution runs and
    // every per-layer array holds distinct values.
    fakes::settings().absorb = [](float t, float, float, float) { return t * 1e-6f; };
    doubles::settings().csdrp = [](int nr, float* csbin, float* gbin) {
        for (int k = 0; k < nr; ++k) {
            csbin[2 * k] = 1e-3f * float(k + 1);
            csbin[2 * k + 1] = 2e-3f * float(k + nr);
            gbin[k] = 0.05f * float(k % 7);
        }
    };
    fakes::settings().drp = [](float* rbin, float* nbin, float hyd3, float, int, float, float,
                               float, float densfac) {
        for (int k : {0, 25, 60}) {
            const int count = k == 25 ? 15 : (k == 0 ? 5 : 20);
            for (int j = 0; j < count; ++j) {
                rbin[k + j] = float(10 * (j + 1));
                nbin[k + j] = hyd3 * densfac;
            }
        }
    };
    Column c(3);
    c.lout = 2;
    c.rad();
    const Column by_rad = c;
    const auto rad_calls = fakes::calls();
    ASSERT_EQ(fakes::count("gettb"), 2);

    fakes::calls().clear();
    c.mwstrm4();
    const int n = 3;
    struct Piece {
        const std::vector<float>* array;
        int off, per;
    };
    const Piece pieces[] = {
        {&by_rad.bandmat, 0, 64}, {&by_rad.rhs, 64, 4},   {&by_rad.eigval, 68, 2},
        {&by_rad.eigvec, 70, 8},  {&by_rad.tau, 78, 1},   {&by_rad.tbprof, 79, 4},
        {&by_rad.partsol, 83, 4}, {&by_rad.ssalb, 87, 1}, {&by_rad.pmom, 88, 5},
        {&by_rad.btop, 93, 1},    {&by_rad.bslope, 94, 1}};
    for (const Piece& p : pieces) {
        EXPECT_TRUE(drivertest::same_bits(c.piece(p.off, p.per), *p.array)) << p.off;
    }
    EXPECT_EQ(c.tb[0], by_rad.tb[0]);
    EXPECT_EQ(c.tb[1], by_rad.tb[1]);
    EXPECT_EQ(c.lwp, by_rad.lwp);
    EXPECT_EQ(c.iwp, by_rad.iwp);
    EXPECT_GT(c.lwp, 0.0f);
    // The same calls with the same values; the solver sees the pieces of the work area.
    ASSERT_EQ(fakes::names().size(), rad_calls.size());
    for (size_t k = 0; k < rad_calls.size(); ++k)
        EXPECT_EQ(fakes::calls()[k].values, rad_calls[k].values) << rad_calls[k].name;
    const auto g = fakes::of("gettb")[0];
    const float* w = c.work.data();
    const std::vector<const void*> at = {w + 88 * n, w + 87 * n, w + 93 * n, w + 94 * n,
                                         w + 83 * n, w + 68 * n, w + 70 * n, w + 78 * n};
    for (size_t k = 0; k < at.size(); ++k) EXPECT_EQ(g.ptrs[1 + k], at[k]) << k;
    EXPECT_EQ(g.ptrs[10], w);
    EXPECT_EQ(g.ptrs[11], w + 64 * n);
    EXPECT_EQ(g.ptrs[12], w + 79 * n);
    EXPECT_EQ(fakes::of("strmkw")[2].ptrs[0], w + 68 * n + 4);
}

// ---- Failures reported by the routines rad_ calls -------------------------------------

// Liquid in the Mie bins (so that the water paths are not zero) and enough scattering for
// the four-stream solver.
void loaded_column_settings() {
    fakes::settings().absorb = [](float t, float, float, float) { return t * 1e-6f; };
    doubles::settings().csdrp = [](int nr, float* csbin, float* gbin) {
        for (int k = 0; k < nr; ++k) {
            csbin[2 * k] = 1e-3f * float(k + 1);
            csbin[2 * k + 1] = 2e-3f * float(k + nr);
            gbin[k] = 0.05f * float(k % 7);
        }
    };
    fakes::settings().drp = [](float* rbin, float* nbin, float hyd3, float, int, float, float,
                               float, float densfac) {
        for (int k : {0, 25, 60}) {
            const int count = k == 25 ? 15 : (k == 0 ? 5 : 20);
            for (int j = 0; j < count; ++j) {
                rbin[k + j] = k == 60 ? -(float(10 * (j + 1)) + 0.5f) : float(10 * (j + 1));
                nbin[k + j] = hyd3 * densfac;
            }
        }
    };
}

// The calls of one layer, as CallsEverythingInOrderWithTheRightArguments lists them.
const std::vector<std::string> layer_calls = {"absorb", "drp",   "absub", "csdrp", "absub",
                                              "csdrp",  "absub", "csdrp", "cspar", "cspar",
                                              "par",    "bwt",   "bwt",   "strmkw"};

// The column of these tests computed without any failure.
Column reference_column(int ipol) {
    doubles::reset();
    loaded_column_settings();
    Column c(3);
    c.ipol = ipol;
    c.lout = 2;
    c.rad();
    return c;
}

bool all_nan(const std::vector<float>& a, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
        if (!std::isnan(a[k])) return false;
    return true;
}

// After a failure the handler returned from, a call without failure gives exactly the
// reference results again.
void expect_next_column_right(const Column& reference, int ipol) {
    doubles::reset();
    loaded_column_settings();
    Column c(3);
    c.ipol = ipol;
    c.lout = 2;
    c.rad();
    EXPECT_TRUE(
        drivertest::same_bits({c.tb[0], c.tb[1], c.lwp, c.iwp},
                              {reference.tb[0], reference.tb[1], reference.lwp, reference.iwp}));
    EXPECT_TRUE(drivertest::same_bits(c.tau, reference.tau));
}

// An unknown surface: reported once by difemis, rsurf is not called again and no solver
// runs; the requested elements are NaN. The layers do not depend on the surface: they are
// computed as usual, with the water paths.
TEST_F(Rad, SurfaceFailureGivesNaNBrightnessTemperaturesAndKeepsTheLayers) {
    handlers::Installed installed(handlers::record);
    for (int ipol : {0, 1, 2}) {
        const Column reference = reference_column(ipol);
        ASSERT_GT(reference.lwp, 0.0f);
        ASSERT_EQ(fakes::count("gettb"), ipol == 0 ? 2 : 1);
        doubles::reset();
        loaded_column_settings();
        doubles::settings().surface_fails = true;
        handlers::reports().clear();
        Column c(3);
        c.ipol = ipol;
        c.lout = 2;
        c.rad();
        EXPECT_EQ(handlers::reports().size(), 1u);
        std::vector<std::string> expected = {"difemis"};
        for (int i = 0; i < 3; ++i)
            expected.insert(expected.end(), layer_calls.begin(), layer_calls.end());
        EXPECT_EQ(fakes::names(), expected) << ipol;
        EXPECT_EQ(std::isnan(c.tb[0]), ipol != 2) << ipol;
        EXPECT_EQ(std::isnan(c.tb[1]), ipol != 1) << ipol;
        if (ipol == 1) {
            EXPECT_EQ(c.tb[1], sentinel);
        }
        if (ipol == 2) {
            EXPECT_EQ(c.tb[0], sentinel);
        }
        EXPECT_EQ(c.lwp, reference.lwp);
        EXPECT_EQ(c.iwp, reference.iwp);
        for (const auto& [got, want] : {std::pair{&c.tau, &reference.tau},
                                        {&c.ssalb, &reference.ssalb},
                                        {&c.pmom, &reference.pmom},
                                        {&c.btop, &reference.btop},
                                        {&c.bslope, &reference.bslope},
                                        {&c.eigval, &reference.eigval},
                                        {&c.eigvec, &reference.eigvec},
                                        {&c.partsol, &reference.partsol}})
            EXPECT_TRUE(drivertest::same_bits(*got, *want)) << ipol;
        expect_next_column_right(reference, ipol);
    }
}

// A failure inside layer 2 (a companion reporting through fourstream_error): the loop ends
// after that layer's database optics, or at the end of the layer for a later step; the water
// paths and the per-layer results from layer 2 down are NaN, layer 1 keeps its values; no
// solver runs.
TEST_F(Rad, LayerFailureEndsTheLoopWithNaNFromThatLayerDown) {
    struct Case {
        const char* where;
        std::size_t calls_in_layer_2;  // calls of layer 2 made before the loop ends
    };
    const Case cases[] = {{"cspar", 10}, {"par", 14}, {"absorb", 10}};
    handlers::Installed installed(handlers::record);
    const Column reference = reference_column(0);
    for (const Case& k : cases) {
        doubles::reset();
        loaded_column_settings();
        const std::string where = k.where;
        // The step fails in layer 2 only: absorb and par on their second call, cspar on its
        // third (the first database group of layer 2, as scatdb_ fails for a bad dbsel2).
        auto fail_in_layer_2 = [where](const char* step, int call) {
            if (where == step && fakes::count(step) == call)
                fourstream_error(step, 2, "FAILED IN LAYER 2");
        };
        if (where == "cspar") {
            doubles::settings().cspar = [fail_in_layer_2](int, int nr, float* csbin, float* gbin,
                                                          float* rhoeff) {
                for (int j = 0; j < nr; ++j) {
                    csbin[2 * j] = csbin[2 * j + 1] = gbin[j] = 0.0f;
                    rhoeff[j] = 0.5f;
                }
                fail_in_layer_2("cspar", 3);
            };
        } else if (where == "par") {
            fakes::settings().par = [fail_in_layer_2](float*, float*, float, float, float,
                                                      const std::string&, const std::string&,
                                                      const float*,
                                                      float) { fail_in_layer_2("par", 2); };
        } else {
            fakes::settings().absorb = [fail_in_layer_2](float t, float, float, float) {
                fail_in_layer_2("absorb", 2);
                return t * 1e-6f;
            };
        }
        handlers::reports().clear();
        Column c(3);
        c.lout = 2;
        c.rad();
        EXPECT_EQ(handlers::reports().size(), 1u) << k.where;
        std::vector<std::string> expected = {"difemis", "rsurf"};
        expected.insert(expected.end(), layer_calls.begin(), layer_calls.end());
        expected.insert(expected.end(), layer_calls.begin(),
                        layer_calls.begin() + static_cast<std::ptrdiff_t>(k.calls_in_layer_2));
        EXPECT_EQ(fakes::names(), expected) << k.where;
        EXPECT_TRUE(std::isnan(c.tb[0]) && std::isnan(c.tb[1])) << k.where;
        EXPECT_TRUE(std::isnan(c.lwp) && std::isnan(c.iwp)) << k.where;
        const struct {
            const std::vector<float>*got, *want;
            std::size_t per;
        } arrays[] = {{&c.tau, &reference.tau, 1},       {&c.ssalb, &reference.ssalb, 1},
                      {&c.pmom, &reference.pmom, 5},     {&c.btop, &reference.btop, 1},
                      {&c.bslope, &reference.bslope, 1}, {&c.eigval, &reference.eigval, 2},
                      {&c.eigvec, &reference.eigvec, 8}, {&c.partsol, &reference.partsol, 4}};
        for (const auto& a : arrays) {
            const std::vector<float> first(a.got->begin(), a.got->begin() + a.per);
            const std::vector<float> want(a.want->begin(), a.want->begin() + a.per);
            EXPECT_TRUE(drivertest::same_bits(first, want)) << k.where << " per " << a.per;
            EXPECT_TRUE(all_nan(*a.got, a.per, 3 * a.per)) << k.where << " per " << a.per;
        }
        expect_next_column_right(reference, 0);
    }
}

// A singular system in either polarisation pass: every requested element is NaN, the pass
// after a failed one does not run, and the water paths and layers stay valid.
TEST_F(Rad, SolverFailureGivesNaNInEveryRequestedElement) {
    struct Case {
        int ipol, fail_on_call, gettb_calls;
    };
    const Case cases[] = {{0, 1, 1}, {0, 2, 2}, {1, 1, 1}, {2, 1, 1}};
    handlers::Installed installed(handlers::record);
    for (const Case& k : cases) {
        const Column reference = reference_column(k.ipol);
        doubles::reset();
        loaded_column_settings();
        doubles::settings().gettb_fails_on_call = k.fail_on_call;
        handlers::reports().clear();
        Column c(3);
        c.ipol = k.ipol;
        c.lout = 2;
        c.rad();
        EXPECT_EQ(handlers::reports(),
                  (std::vector<handlers::Report>{{"gettb", 3, "SGBSV INFO:           3"}}));
        EXPECT_EQ(fakes::count("gettb"), k.gettb_calls) << k.ipol << " " << k.fail_on_call;
        EXPECT_EQ(std::isnan(c.tb[0]), k.ipol != 2) << k.ipol << " " << k.fail_on_call;
        EXPECT_EQ(std::isnan(c.tb[1]), k.ipol != 1) << k.ipol << " " << k.fail_on_call;
        EXPECT_EQ(c.lwp, reference.lwp);
        EXPECT_EQ(c.iwp, reference.iwp);
        EXPECT_TRUE(drivertest::same_bits(c.tau, reference.tau));
        expect_next_column_right(reference, k.ipol);
    }
}

// A throwing handler: the exception leaves rad_ and mwstrm4_ from the surface, a layer or
// the solver, and the next column is right.
TEST_F(Rad, ThrowingHandlerReachesTheCallerOfRadAndMwstrm4) {
    handlers::Installed installed(handlers::raise);
    const Column reference = reference_column(0);
    for (int where = 0; where < 3; ++where) {
        for (bool work : {false, true}) {
            doubles::reset();
            loaded_column_settings();
            if (where == 0) doubles::settings().surface_fails = true;
            if (where == 1)
                fakes::settings().absorb = [](float, float, float, float) -> float {
                    fourstream_error("absorb", 1, "NO GAS");
                    return 0.0f;
                };
            if (where == 2) doubles::settings().gettb_fails_on_call = 1;
            Column c(3);
            c.lout = 2;
            EXPECT_THROW(work ? c.mwstrm4() : c.rad(), handlers::Failure) << where;
            expect_next_column_right(reference, 0);
        }
    }
}

}  // namespace
