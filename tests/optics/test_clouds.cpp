// cldwtr and cldice: cloud size distributions over given radii.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"
#include "support/fakes.h"

namespace {

const std::vector<float> cloud_radii = {5.0f, 10.0f, 25.0f, 50.0f, 100.0f};
const std::vector<float> frozen_radii(rz_ + FS_G5_FIRST - 1, rz_ + FS_G5_FIRST - 1 + FS_G5_COUNT);

struct Bins {
    std::vector<float> rbin, nbin;
};

Bins water(const std::vector<float>& radius, float lwc) {
    Bins b{std::vector<float>(radius.size(), -1.0f), std::vector<float>(radius.size(), -1.0f)};
    const int nr = static_cast<int>(radius.size());
    cldwtr_(&nr, radius.data(), b.rbin.data(), b.nbin.data(), &lwc);
    return b;
}

Bins ice(const std::vector<float>& radius, float iwc, const std::string& psdname,
         float density = 0.3f) {
    Bins b{std::vector<float>(radius.size(), -1.0f), std::vector<float>(radius.size(), -1.0f)};
    const std::vector<float> dens(radius.size(), density);
    const int nr = static_cast<int>(radius.size());
    cldice_(&nr, radius.data(), b.rbin.data(), b.nbin.data(), psdname.data(), &iwc, dens.data(),
            static_cast<int>(psdname.size()));
    return b;
}

// Liquid volume (cm3 per m3, i.e. g/m3) of a liquid result.
double liquid(const std::vector<float>& radius, const Bins& b) {
    double v = 0.0;
    for (std::size_t i = 0; i < radius.size(); ++i)
        v += b.nbin[i] * 4.0 / 3.0 * M_PI * std::pow(1e-4 * radius[i], 3);
    return v;
}

// Ice mass (g/m3) of a frozen result of the given density.
double ice_mass(const std::vector<float>& radius, const Bins& b, double density) {
    double m = 0.0;
    for (std::size_t i = 0; i < radius.size(); ++i)
        m += b.nbin[i] * M_PI / 6.0 * std::pow(2e-4 * radius[i], 3) * density;
    return m;
}

// Slope and shape of a gamma distribution N0 D^mu exp(-lambda D), recovered from three bins
// (1-based) of a result: ln(nbin / width) = ln N0 + mu ln D - lambda D.
struct Gamma {
    double lambda, mu;
};

Gamma fit(const std::vector<float>& radius, const Bins& b, int i, int j, int k) {
    const int n = static_cast<int>(radius.size());
    auto width = [&](int m) {
        const int lo = std::max(m - 1, 1), hi = std::min(m + 1, n);
        return (radius[hi - 1] - radius[lo - 1]) * 0.5 * 2e-4;
    };
    double a[3][3], y[3];
    int rows[3] = {i, j, k};
    for (int r = 0; r < 3; ++r) {
        const int m = rows[r];
        const double d = 2e-4 * radius[m - 1];
        a[r][0] = 1.0;
        a[r][1] = std::log(d);
        a[r][2] = -d;
        y[r] = std::log(b.nbin[m - 1] / width(m));
    }
    auto det = [](double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    auto solve = [&](int col) {
        double c[3][3];
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s) c[r][s] = s == col ? y[r] : a[r][s];
        return det(c) / det(a);
    };
    return {solve(2), solve(1)};
}

class Clouds : public ::testing::Test {
  protected:
    void SetUp() override { fakes::reset(); }
};

TEST_F(Clouds, WaterCloudHoldsItsContent) {
    const Bins b = water(cloud_radii, 0.5f);
    const double expected[] = {1.4481e6, 1.1031e7, 5.0427e6, 2.3370e5, 148.52};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(b.nbin[i], expected[i], 5e-5 * expected[i]) << i;
    EXPECT_EQ(b.rbin, cloud_radii);
    EXPECT_NEAR(liquid(cloud_radii, b), 0.5, 5e-6);
}

TEST_F(Clouds, WaterCloudOfTwoBinsUsesOneWidthForBoth) {
    const std::vector<float> radius = {8.0f, 14.0f};
    const Bins b = water(radius, 0.2f);
    auto phi = [](double r) { return std::pow(r, 6.0) * std::exp(-3.794733 * std::sqrt(r)); };
    EXPECT_NEAR(b.nbin[0] / b.nbin[1], phi(8.0) / phi(14.0), 1e-5);
    EXPECT_NEAR(liquid(radius, b), 0.2, 1e-6);
}

TEST_F(Clouds, NoContentGivesEmptyBins) {
    for (float content : {0.0f, -0.3f}) {
        const Bins w = water(cloud_radii, content);
        EXPECT_EQ(w.rbin, std::vector<float>(5, 0.0f));
        EXPECT_EQ(w.nbin, std::vector<float>(5, 0.0f));
        const Bins i = ice(frozen_radii, content, "Mx12345");
        EXPECT_EQ(i.rbin, std::vector<float>(20, 0.0f));
        EXPECT_EQ(i.nbin, std::vector<float>(20, 0.0f));
    }
    EXPECT_TRUE(fakes::calls().empty());  // rdf is not asked
}

TEST_F(Clouds, SingleBinReceivesTheWholeContent) {
    // One radius has no neighbour for a width: the bin holds all the water, and nothing
    // outside the one-element arrays is read or written.
    const std::vector<float> radius = {20.0f};
    const Bins w = water(radius, 0.4f);
    EXPECT_EQ(w.rbin[0], 20.0f);
    EXPECT_NEAR(liquid(radius, w), 0.4, 1e-6);
    const Bins i = ice(radius, 0.05f, "A ");
    EXPECT_FLOAT_EQ(i.rbin[0], -20.3f);
    EXPECT_NEAR(ice_mass(radius, i, 0.3), 0.05, 1e-7);

    // No bins: nothing to fill and nothing asked.
    EXPECT_TRUE(water({}, 0.4f).nbin.empty());
    EXPECT_TRUE(ice({}, 0.05f, "Mx12345").nbin.empty());
    EXPECT_TRUE(fakes::calls().empty());
}

TEST_F(Clouds, IceSlopeMeetsTheContent) {
    struct Case {
        std::string psdname;
        float iwc;
        double lambda, mu;  // mu = 0.076 lambda^0.8 - 2
        double tol;         // of lambda
    };
    const Case cases[] = {
        {"A ", 0.1f, 56.3, -0.090, 0.05},
        {"M ", 0.1f, 84.3, 0.640, 0.05},
        {"A ", 0.01f, 200.0, 3.268, 1e-3},  // the bound; rescaling N0 meets the content
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.psdname + std::to_string(c.iwc));
        const Bins b = ice(frozen_radii, c.iwc, c.psdname);
        const Gamma g = fit(frozen_radii, b, 1, 2, 4);
        EXPECT_NEAR(g.lambda, c.lambda, c.tol);
        EXPECT_NEAR(g.mu, c.mu, 2e-3);
        EXPECT_NEAR(ice_mass(frozen_radii, b, 0.3), c.iwc, 1e-5 * c.iwc);
        EXPECT_EQ(b.rbin[0], -50.3f);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(b.rbin[i], -frozen_radii[i] - 0.3f) << i;
    }
}

TEST_F(Clouds, SearchThatCannotMeetItsToleranceEnds) {
    // So much ice that even the flattest slope falls short by more than the bound
    // tolerance: the search stops at the slope 1 and N0 alone meets the content.
    const Bins b = ice(frozen_radii, 1e9f, "A ");
    const Gamma g = fit(frozen_radii, b, 1, 2, 4);
    EXPECT_NEAR(g.lambda, 1.0, 1e-3);
    EXPECT_NEAR(ice_mass(frozen_radii, b, 0.3), 1e9, 1e-5 * 1e9);
}

TEST_F(Clouds, NameSelectsTheInterceptAndTheFactorFile) {
    fakes::settings().rdf = [](const std::string&, float& q) { q = 1.0f; };
    const Bins k1 = ice(frozen_radii, 0.1f, "A ");
    const Bins k2 = ice(frozen_radii, 0.1f, "M ");
    ASSERT_NE(k1.nbin, k2.nbin);
    struct Case {
        std::string psdname;
        bool second;  // intercept pair 2
        bool rdf;
    };
    const Case cases[] = {
        {"Mx12345", true, true},   {"mx12345", true, true},  {"MX12345", true, false},
        {"xM12345", false, false}, {"ax12345", false, true}, {"m", true, false},
        {"Xx98765", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.psdname);
        fakes::calls().clear();
        const Bins b = ice(frozen_radii, 0.1f, c.psdname);
        EXPECT_EQ(b.nbin, c.second ? k2.nbin : k1.nbin);
        ASSERT_EQ(fakes::count("rdf"), c.rdf ? 1 : 0);
        if (c.rdf) {
            const auto call = fakes::of("rdf")[0];
            EXPECT_EQ(call.texts[0], c.psdname.substr(2, 5) + "\\");
            EXPECT_EQ(call.lengths[0], 6);
            EXPECT_EQ(call.values[0], 1.0);  // q enters as 1
        }
    }
}

TEST_F(Clouds, FactorFromRdfScalesTheIntercept) {
    // A larger intercept holds the content with a steeper slope.
    const Gamma plain = fit(frozen_radii, ice(frozen_radii, 0.1f, "Ax12345"), 1, 2, 4);
    fakes::settings().rdf = [](const std::string&, float& q) { q = 4.0f; };
    const Bins b = ice(frozen_radii, 0.1f, "Ax12345");
    const Gamma steep = fit(frozen_radii, b, 1, 2, 4);
    EXPECT_GT(steep.lambda, plain.lambda + 5.0);
    EXPECT_NEAR(ice_mass(frozen_radii, b, 0.3), 0.1, 1e-6);
}

}  // namespace
