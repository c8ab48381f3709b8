// Non-scattering brightness temperatures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"

namespace {

struct Column {
    std::vector<float> tau;
    std::vector<float> tlev;
    float tsfc = 300.0f;
    float rspec = 0.0f;
    std::string reflkind = "F";
    float mu = 0.5f;
    int lout = 1;
    int nquad = 2;

    std::array<float, 2> run(std::vector<float>* prof = nullptr) const {
        const int n = static_cast<int>(tau.size());
        std::vector<float> tbprof(4 * std::max(n, 1), -1.0f);
        const float rdif[2] = {0.7f, 0.8f};
        std::array<float, 2> tb{-1.0f, -1.0f};
        tbnosct_(&n, &tsfc, rdif, reflkind.data(), &rspec, &nquad, tau.data(), tlev.data(),
                 tb.data(), &lout, &mu, tbprof.data(), static_cast<int>(reflkind.size()));
        if (prof) *prof = tbprof;
        return tb;
    }
};

TEST(Tbnosct, TransparentColumnOverBlackSurface) {
    Column c{{0, 0, 0}, {220, 250, 280, 290}};
    c.tsfc = 287.5f;
    for (int lout = 1; lout <= 3; ++lout) {
        c.lout = lout;
        const auto tb = c.run();
        EXPECT_EQ(tb[0], 287.5f) << lout;
        EXPECT_EQ(tb[1], 3.0f) << lout;
    }
}

TEST(Tbnosct, OpaqueLayerShowsItsMeanTemperature) {
    Column c{{0.2f, 1e4f, 0.3f}, {200, 240, 260, 290}};
    c.lout = 2;
    c.rspec = 0.3f;
    std::vector<float> prof;
    const auto tb = c.run(&prof);
    EXPECT_EQ(tb[0], 250.0f);        // upward at the top of the opaque layer
    EXPECT_EQ(tb[1], 250.0f);        // downward at its bottom
    EXPECT_EQ(prof[4 + 3], 0.0f);    // its slant transmission
    EXPECT_EQ(prof[4 + 2], 250.0f);  // its mean temperature
}

TEST(Tbnosct, IsothermalColumnOverBlackSurfaceAtItsTemperature) {
    Column c{{0.3f, 0.7f, 2.0f, 0.1f}, {270, 270, 270, 270, 270}};
    c.tsfc = 270.0f;
    c.lout = 1;
    EXPECT_NEAR(c.run()[0], 270.0f, 1e-3f);
}

// Top-of-atmosphere upwelling from the transmittances of the layers, summed independently of
// the routine's recursion: surface emission, layer emission and reflected sky.
TEST(Tbnosct, AgreesWithTransmittanceSumsOverSpecularSurface) {
    Column c{{0.5f, 1.0f, 0.25f}, {200, 250, 280, 295}};
    c.tsfc = 300.0f;
    c.rspec = 0.4f;
    c.mu = 0.6f;
    const int n = 3;
    double t[3], tm[3];
    for (int i = 0; i < n; ++i) {
        t[i] = std::exp(-c.tau[i] / 0.6);
        tm[i] = 0.5 * (c.tlev[i] + c.tlev[i + 1]);
    }
    auto trans = [&](int from, int to) {  // product of t over layers from..to-1
        double g = 1;
        for (int i = from; i < to; ++i) g *= t[i];
        return g;
    };
    double sky = 3.0 * trans(0, n);
    for (int i = 0; i < n; ++i) sky += tm[i] * (1 - t[i]) * trans(i + 1, n);
    double up = (0.6 * 300.0 + 0.4 * sky) * trans(0, n);
    for (int i = 0; i < n; ++i) up += tm[i] * (1 - t[i]) * trans(0, i);
    const auto tb = c.run();
    EXPECT_NEAR(tb[0], up, 2e-4 * up);
    c.lout = 3;
    EXPECT_NEAR(c.run()[1], sky, 2e-4 * sky);
}

TEST(Tbnosct, LambertianReflectsTheQuadratureFlux) {
    // A transparent sky delivers 3.0 K along both quadrature cosines, so the reflected term is
    // 2 (w1 mu1 + w2 mu2) r 3.0 = 1.0425348 r 3.0, not r 3.0.
    Column c{{0, 0}, {250, 260, 270}};
    c.reflkind = std::string("L");
    c.rspec = 1.0f;
    c.tsfc = 280.0f;
    const auto tb = c.run();
    EXPECT_NEAR(tb[0], 1.0425348f * 3.0f, 2e-6f);
    c.reflkind = std::string("F");
    EXPECT_EQ(c.run()[0], 3.0f);
}

TEST(Tbnosct, FirstCharacterSelectsTheSurfaceKind) {
    Column c{{0.4f, 0.8f}, {220, 260, 285}};
    c.rspec = 0.5f;
    c.mu = 0.9f;  // away from the quadrature cosines, so the two kinds differ
    c.reflkind = std::string("F");
    const float specular = c.run()[0];
    c.reflkind = std::string("L");
    const float lambertian = c.run()[0];
    ASSERT_GT(std::fabs(specular - lambertian), 0.1f);
    struct Case {
        const char* kind;
        bool lambertian;
    };
    for (const Case& k : {Case{"L", true}, Case{"l", true}, Case{"Lambert", true}, Case{"lx", true},
                          Case{"F", false}, Case{"f", false}, Case{"X", false}, Case{" ", false},
                          Case{" L", false}, Case{"specular", false}}) {
        c.reflkind = std::string(k.kind);
        EXPECT_EQ(c.run()[0], k.lambertian ? lambertian : specular) << k.kind;
    }
}

TEST(Tbnosct, SignOfMuDoesNotMatter) {
    Column c{{0.4f, 0.8f, 0.1f}, {220, 260, 285, 290}};
    c.rspec = 0.35f;
    c.lout = 2;
    c.mu = 0.5f;
    std::vector<float> up, down;
    const auto a = c.run(&up);
    c.mu = -0.5f;
    const auto b = c.run(&down);
    EXPECT_EQ(a, b);
    EXPECT_EQ(up, down);
}

TEST(Tbnosct, OutOfRangeCallsTouchNothingOutsideTheArrays) {
    // n = 0: no layer to read; lout outside 1..n: no boundary to return. Both give NaN.
    Column empty{{}, {290}};
    auto tb = empty.run();
    EXPECT_TRUE(std::isnan(tb[0]) && std::isnan(tb[1]));
    Column c{{0.4f, 0.8f}, {220, 260, 285}};
    for (int lout : {0, -1, 3}) {
        c.lout = lout;
        tb = c.run();
        EXPECT_TRUE(std::isnan(tb[0]) && std::isnan(tb[1])) << lout;
    }
}

}  // namespace
