// The column driver with the real surface, optics and solver routines and the reference
// companions: the work area of mwstrm4_, the solver choice at the scattering threshold,
// the passes and directions, and the water paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/column.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "support/handlers.h"

namespace {

using drivertest::Column;
using drivertest::same_bits;
using drivertest::sentinel;

// Five layers of 300 .. 1013 hPa (the reference companions take hPa, K, g/m3 and metres):
// cloud liquid, snow, rain, graupel and cloud ice (hyd1 .. hyd5, g/m3), the snow temperature
// (hyd6), the default rain intercept (hyd7 = 0) and the graupel density (hyd8, g/cm3).
Column storm() {
    Column c(5);
    c.plev = {300.0f, 500.0f, 700.0f, 850.0f, 950.0f, 1013.0f};
    c.tlev = {229.0f, 253.0f, 268.0f, 278.0f, 284.0f, 288.0f};
    c.hlev = {0.3f, 1.5f, 4.0f, 7.0f, 9.5f, 11.0f};
    c.zlev = {9160.0f, 5570.0f, 3010.0f, 1460.0f, 540.0f, 0.0f};
    c.hyd[0] = {0.0f, 0.0f, 0.3f, 0.2f, 0.0f};
    c.hyd[1] = {0.1f, 0.4f, 0.2f, 0.0f, 0.0f};
    c.hyd[2] = {0.0f, 0.0f, 0.1f, 0.5f, 0.6f};
    c.hyd[3] = {0.0f, 0.2f, 0.1f, 0.0f, 0.0f};
    c.hyd[4] = {0.05f, 0.02f, 0.0f, 0.0f, 0.0f};
    c.hyd[5] = {241.0f, 260.5f, 273.0f, 281.0f, 286.0f};
    c.hyd[6] = std::vector<float>(5, 0.0f);
    c.hyd[7] = {0.0f, 0.4f, 0.4f, 0.0f, 0.0f};
    c.spec2 = std::string("F");
    c.spec4 = std::string("H");
    c.dbsel2 = c.dbsel4 = 1;
    c.drpopt = 0;
    c.dbase = 0;
    c.isfc = 0;  // ocean, salinity 35
    c.sfcpar = 35.0f;
    c.tsfc = 288.0f;
    return c;
}

Column clear_sky() {
    Column c = storm();
    for (auto& h : {0, 1, 2, 3, 4}) c.hyd[h].assign(5, 0.0f);
    return c;
}

// A scattering pass leaves its radiances in rows 1 and 2 of the band matrix; the
// non-scattering solution does not touch it.
bool scattered(const Column& c) { return c.bandmat[0] != sentinel; }

TEST(Column, Mwstrm4FindsRadsArraysAtTheirOffsets) {
    for (float freq : {19.0f, 89.0f, 183.0f}) {
        Column c = storm();
        c.freq = freq;
        c.lout = 2;
        c.rad();
        const Column by_rad = c;
        c.mwstrm4();
        ASSERT_TRUE(scattered(by_rad));
        struct Piece {
            const std::vector<float>* array;
            int off, per;
        };
        const Piece pieces[] = {
            {&by_rad.bandmat, 0, 64}, {&by_rad.rhs, 64, 4},   {&by_rad.eigval, 68, 2},
            {&by_rad.eigvec, 70, 8},  {&by_rad.tau, 78, 1},   {&by_rad.tbprof, 79, 4},
            {&by_rad.partsol, 83, 4}, {&by_rad.ssalb, 87, 1}, {&by_rad.pmom, 88, 5},
            {&by_rad.btop, 93, 1},    {&by_rad.bslope, 94, 1}};
        for (const Piece& p : pieces)
            EXPECT_TRUE(same_bits(c.piece(p.off, p.per), *p.array)) << freq << " " << p.off;
        EXPECT_EQ(c.tb[0], by_rad.tb[0]) << freq;
        EXPECT_EQ(c.tb[1], by_rad.tb[1]) << freq;
        EXPECT_EQ(c.lwp, by_rad.lwp);
        EXPECT_EQ(c.iwp, by_rad.iwp);
        // Physical results, and the clamped, scaled layer values inside their bounds.
        for (float tb : c.tb) {
            EXPECT_GT(tb, 150.0f) << freq;
            EXPECT_LT(tb, 290.0f) << freq;
        }
        for (int i = 0; i < 5; ++i) {
            EXPECT_GE(by_rad.ssalb[i], 1e-5f);
            EXPECT_LE(by_rad.ssalb[i], 0.99999f);
            EXPECT_EQ(by_rad.pmom[5 * i + 4], sentinel);  // place 5 never written
        }
    }
}

TEST(Column, ClearSkyRunsTheNonScatteringSolution) {
    Column c = clear_sky();
    c.rad();
    EXPECT_FALSE(scattered(c));
    // Every layer: albedo at the floor, no asymmetry, the gas optical depth unscaled.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(c.ssalb[i - 1], 1e-5f);
        const std::vector<float> p(c.pmom.begin() + 5 * (i - 1), c.pmom.begin() + 5 * i - 1);
        EXPECT_EQ(p, (std::vector<float>{1, 0, 0, 0}));
        const int zero = 0;
        const float tbar = (c.tlev[i - 1] + c.tlev[i]) * 0.5f;
        const float pbar = (c.plev[i - 1] + c.plev[i]) * 0.5f;
        const float hbar = 0.5f * (c.hlev[i - 1] + c.hlev[i]);
        float kgas;
        absorb_(&zero, &tbar, &pbar, &hbar, &c.freq, &kgas);
        EXPECT_EQ(c.tau[i - 1], (c.zlev[i - 1] - c.zlev[i]) * kgas);
    }
    EXPECT_EQ(c.lwp, 0.0f);
    EXPECT_EQ(c.iwp, 0.0f);
    // The result is the non-scattering solution of the column at the surface reflectivities.
    float rspec[2];
    const int one = 1;
    rsurf_(&c.freq, &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd, &c.mu, &one, rspec);
    for (int p = 0; p < 2; ++p) {
        float tbout[2];
        std::vector<float> prof(20);
        const int nquad = 2;
        const float rdif[2] = {0.0f, 0.0f};
        tbnosct_(&c.n, &c.tsfc, rdif, "F", &rspec[p], &nquad, c.tau.data(), c.tlev.data(), tbout,
                 &c.lout, &c.mu, prof.data(), 1);
        EXPECT_EQ(c.tb[p], tbout[0]) << p;
    }
    EXPECT_GT(c.tb[0], c.tb[1]);  // ocean: vertical emits more than horizontal
}

// The column's unscaled scattering optical depth, layer by layer as the driver forms it,
// for a column whose only particles are in the Mie groups (no database species).
float scattering_depth(const Column& c) {
    static std::vector<float> an(2 * 80 * 175), bn(2 * 80 * 175);
    float s = 0.0f;
    for (int i = 1; i <= c.n; ++i) {
        float rbin[80] = {}, nbin[80] = {}, csbin[160] = {}, gbin[80] = {};
        const float tbar = (c.tlev[i - 1] + c.tlev[i]) * 0.5f;
        const float pbar = (c.plev[i - 1] + c.plev[i]) * 0.5f;
        const float hbar = 0.5f * (c.hlev[i - 1] + c.hlev[i]);
        const int zero = 0, nmax = 175, all = 80;
        float kgas;
        absorb_(&zero, &tbar, &pbar, &hbar, &c.freq, &kgas);
        const float densfac = std::pow(c.plev[c.n] / pbar, 0.4f);
        drp_(rbin, nbin, &c.hyd[2][i - 1], &c.hyd[6][i - 1], &c.drpopt, &c.hyd[3][i - 1],
             &c.hyd[7][i - 1], &c.hyd[0][i - 1], &densfac);
        const int first[] = {1, 26, 61}, count[] = {5, 15, 20};
        for (int g = 0; g < 3; ++g) {
            int nterm[20];
            absub_(&c.freq, &tbar, &rbin[first[g] - 1], an.data(), bn.data(), &count[g], &nmax,
                   nterm, "MG", 2);
            csdrp_(&c.freq, &count[g], &csbin[2 * (first[g] - 1)], &gbin[first[g] - 1], an.data(),
                   bn.data(), nterm);
        }
        float klay[3], glay;
        kcoef_(&all, nbin, csbin, gbin, &kgas, klay, &glay);
        const float tau = (c.zlev[i - 1] - c.zlev[i]) * klay[2];
        s = tau * (klay[1] / klay[2]) + s;
    }
    return s;
}

TEST(Column, ScatteringSolutionStartsJustAboveOneHundredth) {
    // Rain in the bottom layer at 89 GHz; find adjacent contents whose scattering depths
    // straddle 0.01 and check the driver's choice on both sides.
    Column c = clear_sky();
    auto depth = [&](float rain) {
        c.hyd[2][4] = rain;
        return scattering_depth(c);
    };
    float lo = 0.0f, hi = 1.0f;
    ASSERT_LE(depth(lo), 0.01f);
    ASSERT_GT(depth(hi), 0.01f);
    while (std::nextafter(lo, hi) < hi) {
        const float mid = lo + (hi - lo) * 0.5f;
        if (mid <= lo || mid >= hi) break;
        (depth(mid) > 0.01f ? hi : lo) = mid;
    }
    // Any gap left between lo and hi is one step of the bisection.
    ASSERT_LE(depth(lo), 0.01f);
    ASSERT_GT(depth(hi), 0.01f);
    c.hyd[2][4] = lo;
    c.rad();
    EXPECT_FALSE(scattered(c)) << lo;
    c.hyd[2][4] = hi;
    c.rad();
    EXPECT_TRUE(scattered(c)) << hi;
}

TEST(Column, PassesAreIndependentAndTheSignOfMuChoosesTheDirection) {
    for (float mu : {0.8f, -0.6f}) {
        Column both = storm();
        both.mu = mu;
        both.lout = mu > 0.0f ? 1 : 5;
        both.ipol = 0;
        both.rad();
        for (int ipol : {1, 2}) {
            Column one = both;
            one.ipol = ipol;
            one.tb[0] = one.tb[1] = sentinel;
            one.rad();
            EXPECT_EQ(one.tb[ipol - 1], both.tb[ipol - 1]) << mu << " " << ipol;
            EXPECT_EQ(one.tb[2 - ipol], sentinel) << mu << " " << ipol;
        }
    }
    // The driver returns the solver's upward value for mu > 0 and its downward value
    // otherwise: solve the column again with the driver's own layer arrays.
    for (float mu : {0.5f, 1e-30f, 0.0f, -0.0f, -0.5f}) {
        Column c = storm();
        c.mu = mu;
        c.lout = 3;
        c.ipol = 1;
        c.rad();
        float rspec[2];
        const int one = 1, nquad = 2, norder = 3;
        rsurf_(&c.freq, &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd, &c.mu, &one, rspec);
        float ediff;
        difemis_(&c.freq, &c.tsfc, &c.isfc, &c.sfcpar, &c.wspd, &ediff);
        const float rdif[2] = {1.0f - ediff, 1.0f - ediff};
        std::vector<float> band(c.bandmat.size()), rhs(c.rhs.size());
        std::vector<int> ipiv(c.tbprof.size());
        float tbout[2];
        gettb_(&c.n, &c.freq, &c.tsfc, rdif, c.reflkind.data(), &rspec[0], c.pmom.data(),
               c.ssalb.data(), c.btop.data(), c.bslope.data(), c.partsol.data(), &nquad, &norder,
               c.eigval.data(), c.eigvec.data(), c.tau.data(), tbout, band.data(), rhs.data(),
               ipiv.data(), &c.lout, &c.mu, 1);
        EXPECT_EQ(c.tb[0], mu > 0.0f ? tbout[0] : tbout[1]) << mu;
        EXPECT_NE(tbout[0], tbout[1]) << mu;
    }
}

TEST(Column, WaterPathsHoldTheContentsAndDoNotAccumulate) {
    Column c = storm();
    c.rad();
    const float lwp = c.lwp, iwp = c.iwp;
    c.rad();
    EXPECT_EQ(c.lwp, lwp);
    EXPECT_EQ(c.iwp, iwp);
    // The reference bin fillers meet their contents as the water sums count them.
    double liquid = 0.0, frozen = 0.0;
    for (int i = 0; i < 5; ++i) {
        const double dz = c.zlev[i] - c.zlev[i + 1];
        liquid += dz * (c.hyd[0][i] + c.hyd[2][i]);
        frozen += dz * (c.hyd[1][i] + c.hyd[3][i] + c.hyd[4][i]);
    }
    EXPECT_NEAR(lwp, liquid, 1e-4 * liquid);
    EXPECT_NEAR(iwp, frozen, 1e-3 * frozen);
}

// ---- Failures with the real routines -------------------------------------------------

// With a handler that returns: an unknown surface type (7) gives NaN brightness temperatures
// and keeps the water paths; an unknown particle model of the reference snow database gives
// NaN brightness temperatures and water paths. The next column is exactly the one computed
// before any failure, through rad_ and through mwstrm4_.
TEST(ColumnFailure, ReturningHandlerGivesNaNAndTheNextColumnIsRight) {
    for (bool work : {false, true}) {
        Column good = storm();
        good.lout = 3;
        work ? good.mwstrm4() : good.rad();
        ASSERT_TRUE(std::isfinite(good.tb[0]) && std::isfinite(good.tb[1]));
        handlers::Installed installed(handlers::record);

        Column surface = good;
        surface.isfc = 7;
        work ? surface.mwstrm4() : surface.rad();
        EXPECT_EQ(
            handlers::reports(),
            (std::vector<handlers::Report>{{"rsurf", 7, "Check, surface type:           7"}}));
        EXPECT_TRUE(std::isnan(surface.tb[0]) && std::isnan(surface.tb[1])) << work;
        EXPECT_EQ(surface.lwp, good.lwp);
        EXPECT_EQ(surface.iwp, good.iwp);

        handlers::reports().clear();
        Column particles = good;
        particles.dbsel4 = 7;  // the second database group (cloud ice)
        work ? particles.mwstrm4() : particles.rad();
        // scatdb_ reports every one of the 20 bins of the group, then the layer loop ends.
        ASSERT_EQ(handlers::reports().size(), 20u);
        for (const auto& r : handlers::reports())
            EXPECT_EQ(r, (handlers::Report{"scatdb", 7,
                                           "SCATDB: UNKNOWN PARTICLE MODEL, DBSEL=           7"}));
        EXPECT_TRUE(std::isnan(particles.tb[0]) && std::isnan(particles.tb[1])) << work;
        EXPECT_TRUE(std::isnan(particles.lwp) && std::isnan(particles.iwp)) << work;

        Column next = storm();
        next.lout = 3;
        work ? next.mwstrm4() : next.rad();
        EXPECT_TRUE(same_bits({next.tb[0], next.tb[1], next.lwp, next.iwp},
                              {good.tb[0], good.tb[1], good.lwp, good.iwp}))
            << work;
        EXPECT_TRUE(same_bits(next.work, good.work)) << work;
        EXPECT_TRUE(same_bits(next.tau, good.tau)) << work;
    }
}

// A throwing C++ handler: the exception leaves the library from the surface and from the
// snow database (under the sanitizers: no leak, no undefined behaviour), and the next column
// is right.
TEST(ColumnFailure, ThrowingHandlerReachesTheCaller) {
    Column good = storm();
    good.rad();
    handlers::Installed installed(handlers::raise);
    for (int where : {0, 1}) {
        Column c = storm();
        if (where == 0) c.isfc = -1;
        if (where == 1) c.dbsel2 = 0;
        try {
            c.mwstrm4();
            ADD_FAILURE() << "no exception " << where;
        } catch (const handlers::Failure& e) {
            EXPECT_EQ(e.report.routine, where == 0 ? "rsurf" : "scatdb");
            EXPECT_EQ(e.report.code, where == 0 ? -1 : 0);
        }
        Column next = storm();
        next.rad();
        EXPECT_TRUE(same_bits({next.tb[0], next.tb[1], next.lwp, next.iwp},
                              {good.tb[0], good.tb[1], good.lwp, good.iwp}));
    }
}

}  // namespace
