// cspar: database particles through the scatdb companion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fourstream/fourstream.h"
#include "support/fakes.h"

namespace {

// Runs cspar_ against a fake scatdb whose answers are simple multiples of the diameter, so each
// output can be traced to the bin and the answer it came from. SetUp installs that fake, run()
// sizes the output arrays, makes the call and keeps the results in the fixture, and the tests then
// compare those results and the recorded scatdb arguments. A test that needs other answers must
// replace the fake before it calls run().
class Cspar : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        // Answers that identify the diameter asked for.
        fakes::settings().scatdb = [](float, float, int, float d, float& cabs, float& csca,
                                      float& g, float& s) {
            cabs = d * 1e-12f;
            csca = d * 2e-12f;
            g = d * 1e-4f;
            s = d / 4.0f;
        };
    }

    std::vector<float> csbin, gbin, rhoeff;

    void run(float freq, float temp, std::vector<float> radius, int dbsel = 3, int dbase = 7) {
        const int nr = static_cast<int>(radius.size());
        // Two values per bin, absorption then scattering, plus one spare bin; the -1 fill shows a
        // write past the end.
        csbin.assign(2 * radius.size() + 2, -1.0f);
        gbin.assign(radius.size() + 1, -1.0f);
        rhoeff.assign(radius.size() + 1, -1.0f);
        const float t = temp;
        cspar_(&freq, &t, &dbsel, radius.data(), &nr, csbin.data(), gbin.data(), rhoeff.data(),
               &dbase);
        // NaN never equals itself, so the comparison would fail even with t untouched.
        if (!std::isnan(temp)) {
            EXPECT_EQ(t, temp);  // the caller's temperature is kept
        }
    }
};

TEST_F(Cspar, AsksTheDatabaseForEachDiameterInBinOrder) {
    run(89.0f, 250.0f, {25.0f, 500.0f, 5000.0f});
    const auto calls = fakes::of("scatdb");
    ASSERT_EQ(calls.size(), 3u);
    // Twice the radii passed in: 25 gives 50.
    const float d[] = {50.0f, 1000.0f, 10000.0f};
    for (int i = 1; i <= 3; ++i) {
        const auto& c = calls[i - 1];
        EXPECT_EQ(c.values, (std::vector<double>{89.0, 250.0, 3.0, d[i - 1], 7.0})) << i;
        EXPECT_EQ(csbin[2 * (i - 1)], d[i - 1] * 1e-12f) << i;
        EXPECT_EQ(csbin[2 * (i - 1) + 1], d[i - 1] * 2e-12f) << i;
        EXPECT_EQ(gbin[i - 1], d[i - 1] * 1e-4f) << i;
        // s = D/4: a solid-ice sphere of half the diameter, 0.916 / 8.
        EXPECT_FLOAT_EQ(rhoeff[i - 1], 0.1145f) << i;
    }
    // Nothing past the last bin.
    EXPECT_EQ(csbin[6], -1.0f);
    EXPECT_EQ(gbin[3], -1.0f);
    EXPECT_EQ(rhoeff[3], -1.0f);
}

TEST_F(Cspar, RhoeffFromTheEqualMassRadius) {
    fakes::settings().scatdb = [](float, float, int, float d, float& cabs, float& csca, float& g,
                                  float& s) {
        cabs = csca = g = 0.0f;
        // Radius 500 gives d = 1000 and a ratio s/d of 1/4; radius 300 gives d = 600, s = 300 and
        // 7.328 / 8 = 0.916.
        s = d == 1000.0f ? 250.0f : d * 0.5f;
    };
    run(89.0f, 250.0f, {500.0f, 300.0f});
    EXPECT_FLOAT_EQ(rhoeff[0], 0.1145f);  // 7.328 x 250^3 / 1000^3
    EXPECT_FLOAT_EQ(rhoeff[1], 0.916f);   // solid ice
}

TEST_F(Cspar, TemperatureFloor) {
    struct Case {
        float temp, asked;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {200.0f, 233.15f}, {233.0f, 233.15f}, {233.15f, 233.15f}, {300.0f, 300.0f}};
    for (const Case& c : cases) {
        fakes::reset();
        run(89.0f, c.temp, {100.0f});
        ASSERT_EQ(fakes::count("scatdb"), 1);
        // The expected value is widened from float, since 233.15f and the double 233.15 differ.
        EXPECT_EQ(fakes::of("scatdb")[0].values[1], static_cast<double>(c.asked)) << c.temp;
    }
    // A NaN temperature must reach the database as NaN, not be replaced by the floor.
    fakes::reset();
    run(89.0f, nan, {100.0f});
    EXPECT_TRUE(std::isnan(fakes::of("scatdb")[0].values[1]));
}

TEST_F(Cspar, NoBinsCallsNothing) {
    run(89.0f, 250.0f, {});
    EXPECT_TRUE(fakes::calls().empty());
    EXPECT_EQ(csbin, std::vector<float>(2, -1.0f));
    EXPECT_EQ(gbin, std::vector<float>(1, -1.0f));
    EXPECT_EQ(rhoeff, std::vector<float>(1, -1.0f));
}

}  // namespace
