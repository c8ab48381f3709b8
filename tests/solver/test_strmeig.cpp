// Four-stream eigen-solution of one layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fourstream/fourstream.h"
#include "support/fakes.h"

namespace {

struct Eigen {
    std::array<float, 2> k;
    std::array<float, 8> v;
    std::array<float, 4> p;
};

// Henyey-Greenstein moments (2k + 1) g^k, k = 0 .. 3.
std::array<float, 4> hg(float g) { return {1.0f, 3.0f * g, 5.0f * g * g, 7.0f * g * g * g}; }

Eigen solve(float omega, const std::array<float, 4>& chi, float btop, float bslope,
            int norder = 3) {
    Eigen out;
    strmkw_(&norder, &omega, out.k.data(), out.v.data(), chi.data(), &btop, &bslope, out.p.data());
    return out;
}

// The four-stream matrix A(i, j) = ((omega / 2) wj p(mu_i, mu_j) - delta_ij) / mu_i, in double
// from the quadrature block, for the streams (+mu1, +mu2, -mu1, -mu2).
struct Streams {
    double mu[4], w[4];
    Streams() {
        const double m1 = strm4_[2], m2 = strm4_[3];
        const double w1 = strm4_[0], w2 = strm4_[1];
        const double mus[4] = {m1, m2, -m1, -m2};
        const double ws[4] = {w1, w2, w1, w2};
        for (int i = 0; i < 4; ++i) mu[i] = mus[i], w[i] = ws[i];
    }
};

double legendre(int k, double x) {
    double p0 = 1, p1 = x;
    if (k == 0) return p0;
    for (int n = 2; n <= k; ++n) {
        const double p2 = ((2 * n - 1) * x * p1 - (n - 1) * p0) / n;
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

using Matrix = std::array<std::array<double, 4>, 4>;

Matrix matrix_a(float omega, const std::array<float, 4>& chi) {
    const Streams s;
    Matrix a{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double p = 0;
            for (int k = 0; k < 4; ++k) p += chi[k] * legendre(k, s.mu[i]) * legendre(k, s.mu[j]);
            a[i][j] = (0.5 * omega * s.w[j] * p - (i == j ? 1.0 : 0.0)) / s.mu[i];
        }
    return a;
}

class Strmkw : public ::testing::Test {
  protected:
    void SetUp() override { fakes::reset(); }
};

TEST_F(Strmkw, WorkedCase) {
    // omega 0.6, g 0.4: chi = (1, 1.2, 0.8, 0.448), btop 250, bslope 3.
    const Eigen e = solve(0.6f, {1.0f, 1.2f, 0.8f, 0.448f}, 250.0f, 3.0f);
    EXPECT_NEAR(e.k[0], 2.20319f, 2e-5f);
    EXPECT_NEAR(e.k[1], 0.796964f, 2e-6f);
    const float v1[4] = {0.04158f, 0.09885f, -0.18782f, 0.90115f};
    const float v2[4] = {0.15952f, 0.27580f, 2.4290f, 0.72420f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(e.v[i], v1[i], 2e-5f) << "V1 " << i + 1;
        EXPECT_NEAR(e.v[4 + i], v2[i], 2e-4f) << "V2 " << i + 1;
    }
    const float part[4] = {253.399f, 251.342f, 246.601f, 248.658f};
    const Streams s;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(e.p[i], part[i], 1e-3f) << i + 1;
        // The closed form btop + mu_i bslope / (1 - omega chi1 / 3) of exact quadrature.
        EXPECT_NEAR(e.p[i], 250.0 + s.mu[i] * 3.0 / (1.0 - 0.6 * 0.4), 2e-3) << i + 1;
    }
}

TEST_F(Strmkw, CallsLegendreForTheFourStreamsInOrder) {
    solve(0.6f, hg(0.4f), 250.0f, 3.0f);
    const auto calls = fakes::of("legendre");
    ASSERT_EQ(fakes::names().size(), 4u);
    ASSERT_EQ(calls.size(), 4u);
    const float mu1 = strm4_[2], mu2 = strm4_[3];
    const float x[4] = {mu1, mu2, -mu1, -mu2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].values[0], 3.0);
        EXPECT_EQ(calls[i].values[1], static_cast<double>(x[i]));
    }
}

// Over albedos and asymmetries the outputs satisfy their defining equations to float
// rounding: A V = k V, A Vbar = -k Vbar, V(2) + V(4) = 1, and the particular solution
// -A P - (1 - omega) btop / mu = bslope in every stream.
TEST_F(Strmkw, ResidualsStayAtRounding) {
    const Streams s;
    for (float omega : {0.001f, 0.05f, 0.3f, 0.6f, 0.9f, 0.99f, 0.99999f}) {
        for (float g : {-0.3f, 0.0f, 0.2f, 0.5f, 0.8f, 0.95f}) {
            const std::array<float, 4> chi = hg(g);
            const float btop = 240.0f, bslope = -7.5f;
            const Eigen e = solve(omega, chi, btop, bslope);
            const Matrix a = matrix_a(omega, chi);
            // Conditioning of step 8: g = (k^2 - m22) / m21 cancels when the streams barely
            // couple (m21 -> 0 with omega), so V carries the rounding of k^2 amplified by
            // (k^2 + |m22|) / |m21|.
            const double s21 = a[1][0] + a[1][2], s11 = a[0][0] + a[0][2];
            const double s12 = a[0][1] + a[0][3], s22 = a[1][1] + a[1][3];
            const double d21 = a[1][0] - a[1][2], d22 = a[1][1] - a[1][3];
            const double m21 = d22 * s21 + d21 * s11, m22 = s22 * d22 + d21 * s12;
            SCOPED_TRACE(::testing::Message() << "omega " << omega << " g " << g);
            EXPECT_GE(e.k[0], e.k[1]);
            EXPECT_GT(e.k[1], 0.0f);
            for (int j = 0; j < 2; ++j) {
                const float* v = &e.v[4 * j];
                const double vbar[4] = {v[2], v[3], v[0], v[1]};
                double scale = 0;
                for (int i = 0; i < 4; ++i) scale = std::max(scale, std::fabs(double(v[i])));
                EXPECT_NEAR(v[1] + v[3], 1.0, 1e-6 * scale);
                for (int i = 0; i < 4; ++i) {
                    double av = 0, avbar = 0, size = 0;
                    for (int c = 0; c < 4; ++c) {
                        av += a[i][c] * v[c];
                        avbar += a[i][c] * vbar[c];
                        size += std::fabs(a[i][c]) * scale;
                    }
                    const double cond = 1.0 + (e.k[j] * e.k[j] + std::fabs(m22)) / std::fabs(m21);
                    const double tol = 2.4e-7 * cond * (size + e.k[j] * scale);
                    EXPECT_NEAR(av, e.k[j] * v[i], tol) << "V" << j + 1 << " row " << i + 1;
                    EXPECT_NEAR(avbar, -e.k[j] * vbar[i], tol)
                        << "Vbar" << j + 1 << " row " << i + 1;
                }
            }
            for (int i = 0; i < 4; ++i) {
                double ap = 0, size = 0;
                for (int c = 0; c < 4; ++c) {
                    ap += a[i][c] * e.p[c];
                    size += std::fabs(a[i][c] * e.p[c]);
                }
                const double lhs = -ap - (1.0 - omega) * btop / s.mu[i];
                EXPECT_NEAR(lhs, bslope, 1e-6 * size) << "particular row " << i + 1;
            }
        }
    }
}

TEST_F(Strmkw, NoSlopeGivesTheTopRadianceInEveryStream) {
    for (float omega : {0.1f, 0.6f, 0.95f}) {
        const Eigen e = solve(omega, hg(0.6f), 250.0f, 0.0f);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(e.p[i], 250.0f, 3e-4f) << omega << " " << i + 1;
    }
}

TEST_F(Strmkw, VanishingAlbedoTendsToTheInverseCosines) {
    // As omega -> 0 the streams decouple: k -> 1/mu2 and 1/mu1. The second eigenvector keeps
    // the normalisation (g, 1) of M's eigenvector, so its third component grows like 1/m21.
    const Eigen e = solve(1e-5f, {1.0f, 0.0f, 0.0f, 0.0f}, 250.0f, 3.0f);
    EXPECT_NEAR(e.k[0], 2.94133f, 2e-5f);
    EXPECT_NEAR(e.k[1], 1.16125f, 2e-5f);
    EXPECT_NEAR(e.k[0], 1.0f / strm4_[3], 5e-5f);
    EXPECT_NEAR(e.k[1], 1.0f / strm4_[2], 5e-5f);
    EXPECT_GT(std::fabs(e.v[6]), 1e5f);
    EXPECT_LT(std::fabs(e.v[6]), 1e6f);
    // Without scattering the particular solution is btop + mu_i bslope.
    const Streams s;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(e.p[i], 250.0 + 3.0 * s.mu[i], 2e-3) << i + 1;
}

TEST_F(Strmkw, OrderAboveFourIsRejectedWithoutTouchingTheTables) {
    const std::array<float, 6> chi{1.0f, 1.2f, 0.8f, 0.448f, 0.2f, 0.1f};
    Eigen e;
    const int norder = 5;
    const float omega = 0.5f, btop = 250.0f, bslope = 1.0f;
    strmkw_(&norder, &omega, e.k.data(), e.v.data(), chi.data(), &btop, &bslope, e.p.data());
    EXPECT_EQ(fakes::count("legendre"), 0);
    for (float x : e.k) EXPECT_TRUE(std::isnan(x));
    for (float x : e.v) EXPECT_TRUE(std::isnan(x));
    for (float x : e.p) EXPECT_TRUE(std::isnan(x));
}

}  // namespace
