// The reference snow database: self-similar Rayleigh-Gans aggregates (Hogan and Westbrook
// 2014, Hogan et al. 2017) with Maetzler's ice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "companions/scatdb.h"
#include "fourstream/companions.h"
#include "fourstream/layout.h"
#include "support/handlers.h"

namespace {

struct Result {
    float cabs = -1, csca = -1, back = -1, g = -1, s = -1, mass = -1;
    bool operator==(const Result&) const = default;
};

Result lookup(float f, float t, float d, int dbsel = 1) {
    Result r;
    float w50[50];
    const int dbase = 0;
    scatdb_(&f, &t, &dbsel, &d, &r.cabs, &r.csca, &r.back, &r.g, w50, &r.s, &r.mass, &dbase);
    return r;
}

void expect_relative(double value, double reference, double tolerance, const char* what) {
    EXPECT_NEAR(value, reference, tolerance * std::abs(reference)) << what;
}

TEST(Scatdb, MatchesTheConvergedSsrgaTable) {
    struct Row {
        float f, d_mm;
        double mass, s, cabs, csca, back, g;
    };
    const Row rows[] = {
        {37, 1.0f, 2.41427e-8, 184.6150, 1.52637e-11, 2.07970e-11, 3.07426e-11, 0.00583},
        {89, 0.5f, 6.46887e-9, 119.0186, 2.36755e-11, 4.96632e-11, 7.29337e-11, 0.00844},
        {89, 1.0f, 2.41427e-8, 184.6150, 8.83600e-11, 6.50447e-10, 8.95911e-10, 0.03352},
        {89, 2.0f, 9.01036e-8, 286.3647, 3.29771e-10, 7.19346e-9, 7.53903e-9, 0.13290},
        {89, 5.0f, 5.13841e-7, 511.6207, 1.88061e-9, 8.24361e-8, 8.61294e-9, 0.62152},
        {183.31f, 1.0f, 2.41427e-8, 184.6150, 3.76659e-10, 9.13237e-9, 9.35078e-9, 0.14079},
        {183.31f, 2.0f, 9.01036e-8, 286.3647, 1.40574e-9, 6.14749e-8, 1.43408e-8, 0.49093},
        {183.31f, 5.0f, 5.13841e-7, 511.6207, 8.01661e-9, 4.66988e-7, 4.77289e-8, 0.81885}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.f << " GHz, D = " << row.d_mm << " mm");
        const Result r = lookup(row.f, 250.0f, 1000.0f * row.d_mm);
        expect_relative(r.mass, row.mass, 1e-5, "mass");
        expect_relative(r.s, row.s, 1e-5, "s");
        expect_relative(r.cabs, row.cabs, 2e-5, "cabs");
        expect_relative(r.csca, row.csca, 2e-5, "csca");
        expect_relative(r.back, row.back, 2e-5, "backscattering");
        EXPECT_NEAR(r.g, row.g, 1e-5) << "g";  // the table gives g to 1e-5
    }
}

TEST(Scatdb, SmallParticlesScatterAsRayleighSpheres) {
    // 1 GHz, D = 50 um: a solid-ice sphere (the mass cap), k D ~ 1e-3.
    const float f = 1.0f, t = 260.0f, d = 50.0f;
    const Result r = lookup(f, t, d);
    EXPECT_NEAR(r.s, 25.0f, 1e-5f);
    float m[2];
    mice_(&f, &t, m);
    const std::complex<double> eps = std::pow(std::complex<double>(m[0], -m[1]), 2);
    const std::complex<double> factor = (eps - 1.0) / (eps + 2.0);
    const double pi = 3.141592653589793;
    const double k = 2.0 * pi * 1e9 / 299792458.0;
    const double volume = 4.0 / 3.0 * pi * std::pow(25e-6, 3);
    expect_relative(r.csca, 3.0 / (2.0 * pi) * std::pow(k, 4) * std::norm(factor) * volume * volume,
                    1e-5, "csca");
    expect_relative(r.cabs, 3.0 * k * volume * factor.imag(), 1e-5, "cabs");
    expect_relative(r.back, 1.5 * r.csca, 1e-5, "backscattering = 3/2 csca");
    EXPECT_NEAR(r.g, 0.0f, 1e-6f);
}

TEST(Scatdb, StoredAndRecomputedParticlesGiveIdenticalResults) {
    // Every (frequency, diameter) pair of three frequencies over the two database groups, at
    // layer temperatures: first with a clean store, then again in another order after more
    // pairs than the store holds have passed through it, then once more from a clean store.
    std::vector<float> diameters;
    for (int k = 0; k < FS_G2_COUNT; ++k) diameters.push_back(2.0f * rz_[FS_G2_FIRST - 1 + k]);
    for (int k = 0; k < FS_G4_COUNT; ++k) diameters.push_back(2.0f * rz_[FS_G4_FIRST - 1 + k]);
    const float freqs[] = {23.8f, 89.0f, 183.31f};
    const float temps[] = {233.15f, 250.0f, 271.3f};
    auto sweep = [&](bool reverse) {
        std::vector<Result> out;
        for (float f : freqs)
            for (float t : temps)
                for (std::size_t i = 0; i < diameters.size(); ++i)
                    out.push_back(lookup(f, t, diameters[reverse ? diameters.size() - 1 - i : i]));
        if (reverse) {
            for (std::size_t b = 0; b < out.size(); b += diameters.size())
                std::reverse(out.begin() + b, out.begin() + b + diameters.size());
        }
        return out;
    };
    fourstream::companions::scatdb_forget();
    const std::vector<Result> fresh = sweep(false);
    for (int n = 0; n < 6000; ++n) lookup(10.0f + 0.037f * n, 250.0f, 100.0f + n);
    EXPECT_EQ(sweep(true), fresh);
    fourstream::companions::scatdb_forget();
    EXPECT_EQ(sweep(true), fresh);
    // The temperature reaches the results only through the ice permittivity.
    const Result cold = lookup(89.0f, 233.15f, 2000.0f), warm = lookup(89.0f, 271.3f, 2000.0f);
    EXPECT_EQ(cold.s, warm.s);
    EXPECT_EQ(cold.g, warm.g);
    EXPECT_NE(cold.cabs, warm.cabs);
}

TEST(Scatdb, EqualMassRadiusGivesTheDatabaseDensity) {
    // Bulk density 0.916 (2s/D)^3 of the HW14 mass law, 0.0231 D^-1.1 kg/m3 (D in m).
    for (float d : {100.0f, 1000.0f, 10000.0f}) {
        const Result r = lookup(89.0f, 250.0f, d);
        const double rho = 0.916 * std::pow(2.0 * r.s / d, 3.0);
        expect_relative(rho, 0.0121 * 6.0 / 3.141592653589793 * std::pow(d * 1e-6, -1.1) * 1e-3,
                        1e-5, "density");
    }
}

TEST(Scatdb, NonPositiveDiameterIsAnEmptyParticle) {
    EXPECT_EQ(lookup(89.0f, 250.0f, 0.0f), (Result{0, 0, 0, 0, 0, 0}));
}

TEST(ScatdbDeathTest, UnknownParticleModelEndsTheProgram) {
    EXPECT_EXIT(lookup(89.0f, 250.0f, 1000.0f, 7), ::testing::ExitedWithCode(1), "");
}

// The default handler's line on standard output (seen here on standard error).
TEST(ScatdbDeathTest, UnknownParticleModelPrintsItsLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            lookup(89.0f, 250.0f, 1000.0f, -3);
        },
        ::testing::ExitedWithCode(1), "^ SCATDB: UNKNOWN PARTICLE MODEL, DBSEL=          -3\n$");
}

// Through an installed handler: reported with the selector, every output NaN when the
// handler returns, thrown to the caller by a C++ handler; known particles stay right.
TEST(Scatdb, UnknownParticleModelGoesThroughTheErrorHandler) {
    const Result good = lookup(89.0f, 250.0f, 1000.0f);
    {
        handlers::Installed installed(handlers::record);
        for (int dbsel : {0, 2, -1, 1000}) {
            handlers::reports().clear();
            const Result r = lookup(89.0f, 250.0f, 1000.0f, dbsel);
            ASSERT_EQ(handlers::reports().size(), 1u) << dbsel;
            EXPECT_EQ(handlers::reports()[0].routine, "scatdb");
            EXPECT_EQ(handlers::reports()[0].code, dbsel);
            char line[64];
            std::snprintf(line, sizeof line, "SCATDB: UNKNOWN PARTICLE MODEL, DBSEL=%12d", dbsel);
            EXPECT_EQ(handlers::reports()[0].message, line);
            for (float v : {r.cabs, r.csca, r.back, r.g, r.s, r.mass})
                EXPECT_TRUE(std::isnan(v)) << dbsel;
            EXPECT_EQ(lookup(89.0f, 250.0f, 1000.0f), good);
        }
    }
    handlers::Installed installed(handlers::raise);
    EXPECT_THROW(lookup(89.0f, 250.0f, 1000.0f, 3), handlers::Failure);
    EXPECT_EQ(lookup(89.0f, 250.0f, 1000.0f), good);
}

}  // namespace
