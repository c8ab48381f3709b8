// The recorded solution (src/adjoint/solver_ad.h) on its own, in double precision: its
// tangent-linear against central differences of the solution, and its adjoint against the
// tangent-linear by the dot-product test <K dx, dy> = <dx, K^T dy>. The band system is solved
// outside the tape (factored once, its adjoint and tangent by the same factors), and each
// layer's pieces enter it as nodes whose partials were carried forward with the values, so
// these check the hand-written block and those partials against the values themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "adjoint/solver_ad.h"
#include "fourstream/companions.h"

namespace {

using fourstream::adjoint::ColumnOptics;
using fourstream::adjoint::FourStream;
using fourstream::adjoint::Var;

constexpr int layers = 12;
constexpr float freq = 89.0f;

struct Case {
    std::string name;
    bool lambertian;
    bool thin;  // one layer below the thin-layer threshold
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct ViewAt {
    double mu;
    int lout;
};
const ViewAt views[] = {{0.6, 1}, {0.9, 5}, {-0.7, layers}, {-0.5, 4}};

// The inputs of the solution, as plain values: per layer tau, albedo, moments 1..3; per level
// Planck term and temperature; surface Planck term, temperature, diffuse reflectivity; per
// view the specular reflectivities of both polarisations.
std::vector<double> base_inputs(const Case& c) {
    std::vector<double> x;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int l = 0; l < layers; ++l) {
        const double tau = (c.thin && l == 3) ? 0.004 : 0.05 + 1.5 * u(rng);
        const double g = 0.1 + 0.6 * u(rng);
        x.push_back(tau);
        x.push_back(0.1 + 0.8 * u(rng));
        for (int k = 1; k <= 3; ++k) x.push_back((2 * k + 1) * std::pow(g, k));
    }
    for (int k = 0; k <= layers; ++k) {
        const float t = 220.0f + 70.0f * static_cast<float>(k) / layers;
        x.push_back(bwt_(&freq, &t));
        x.push_back(t);
    }
    const float tsfc = 295.0f;
    x.push_back(bwt_(&freq, &tsfc));
    x.push_back(tsfc);
    x.push_back(0.35);
    for (std::size_t v = 0; v < std::size(views); ++v) {
        x.push_back(0.3 + 0.1 * static_cast<double>(v));  // vertical
        x.push_back(0.5 + 0.1 * static_cast<double>(v));  // horizontal
    }
    return x;
}

// Records the solution at x; returns the outputs (the four-stream radiance and the
// non-scattering brightness temperature along every view, each at both polarisations'
// reflectivities) and the tape nodes of the inputs.
struct Recorded {
    std::vector<Var> out;
    std::vector<int> in;
};
Recorded record(const Case& c, const std::vector<double>& x, FourStream& fs, ColumnOptics& col) {
    auto& tape = fourstream::adjoint::tape();
    tape.clear();
    Recorded r;
    std::size_t at = 0;
    const auto next = [&] {
        const Var v = Var::input(x[at++]);
        r.in.push_back(v.i);
        return v;
    };
    col.resize(layers);
    col.lambertian = c.lambertian;
    for (std::size_t l = 0; l < layers; ++l) {
        col.tau[l] = next();
        col.ssalb[l] = next();
        col.pmom[4 * l] = Var(1.0);
        for (std::size_t k = 1; k <= 3; ++k) col.pmom[4 * l + k] = next();
        col.thin[l] = col.tau[l].v < 0.01;
    }
    for (std::size_t k = 0; k <= layers; ++k) {
        col.blev[k] = next();
        col.tlev[k] = next();
    }
    const float cold = 3.0f;
    col.bsky = Var(bwt_(&freq, &cold));
    col.bsfc = next();
    col.tsfc = next();
    col.rdif = next();
    std::vector<Var> rspec;
    for (std::size_t v = 0; v < 2 * std::size(views); ++v) rspec.push_back(next());
    EXPECT_TRUE(fs.solve(col));
    // Both polarisations of a view from one recording of its sweeps.
    for (std::size_t v = 0; v < std::size(views); ++v) {
        Var out[2];
        fs.radiance(col, views[v].mu, views[v].lout, &rspec[2 * v], 2, out);
        r.out.insert(r.out.end(), out, out + 2);
        fourstream::adjoint::non_scattering(col, views[v].mu, views[v].lout, &rspec[2 * v], 2, out);
        r.out.insert(r.out.end(), out, out + 2);
    }
    return r;
}

class Solution : public ::testing::TestWithParam<Case> {};

TEST_P(Solution, TangentLinearAgreesWithDifferencesAndTheAdjointIsItsTranspose) {
    const Case& c = GetParam();
    FourStream fs;
    ColumnOptics col;
    const std::vector<double> x = base_inputs(c);
    std::mt19937 rng(11);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // A direction of relative size: every input moved in proportion to its value.
    std::vector<double> dx(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) dx[i] = gauss(rng) * std::fabs(x[i]);
    std::vector<double> dy;

    // K dx by the tangent-linear sweep.
    const Recorded r = record(c, x, fs, col);
    const auto& tape = fourstream::adjoint::tape();
    std::vector<double> dot(tape.size(), 0.0);
    for (std::size_t i = 0; i < r.in.size(); ++i) dot[static_cast<std::size_t>(r.in[i])] = dx[i];
    tape.forward(dot);
    std::vector<double> kdx;
    for (const Var& o : r.out) kdx.push_back(o.i < 0 ? 0.0 : dot[static_cast<std::size_t>(o.i)]);

    // K^T dy by one backward sweep per output, summed; and by one two-lane sweep per pair of
    // outputs (the polarisations of a view), as the Jacobian sweeps.
    for (std::size_t k = 0; k < r.out.size(); ++k) dy.push_back(gauss(rng));
    std::vector<double> ktdy(r.in.size(), 0.0), ktdy2(r.in.size(), 0.0), adj;
    for (std::size_t k = 0; k < r.out.size(); ++k) {
        tape.backward(r.out[k].i, adj);
        for (std::size_t i = 0; i < r.in.size(); ++i)
            ktdy[i] += dy[k] * adj[static_cast<std::size_t>(r.in[i])];
    }
    ASSERT_EQ(r.out.size() % 2, 0u);
    for (std::size_t k = 0; k < r.out.size(); k += 2) {
        tape.backward2(r.out[k].i, r.out[k + 1].i, adj);
        for (std::size_t i = 0; i < r.in.size(); ++i)
            for (std::size_t p = 0; p < 2; ++p)
                ktdy2[i] += dy[k + p] * adj[2 * static_cast<std::size_t>(r.in[i]) + p];
    }
    double lhs = 0.0, scale_out = 0.0;
    for (std::size_t k = 0; k < kdx.size(); ++k) {
        lhs += kdx[k] * dy[k];
        scale_out += std::fabs(kdx[k] * dy[k]);
    }
    for (const std::vector<double>* kt : {&ktdy, &ktdy2}) {
        double rhs = 0.0, scale = scale_out;
        for (std::size_t i = 0; i < dx.size(); ++i) {
            rhs += dx[i] * (*kt)[i];
            scale += std::fabs(dx[i] * (*kt)[i]);
        }
        ASSERT_GT(scale, 0.0);
        EXPECT_LE(std::fabs(lhs - rhs), 1e-12 * scale)
            << lhs << " " << rhs << (kt == &ktdy ? " (one lane)" : " (two lanes)");
    }

    // The tangent-linear against central differences of the recorded solution (double
    // precision: a step of 1e-6 of the direction leaves errors near 1e-9 of the values).
    const double h = 1e-6;
    std::vector<double> up(x), dn(x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        up[i] += h * dx[i];
        dn[i] -= h * dx[i];
    }
    std::vector<double> plus, minus;
    for (const Var& o : record(c, up, fs, col).out) plus.push_back(o.v);
    for (const Var& o : record(c, dn, fs, col).out) minus.push_back(o.v);
    for (std::size_t k = 0; k < kdx.size(); ++k) {
        const double fd = (plus[k] - minus[k]) / (2.0 * h);
        EXPECT_NEAR(fd, kdx[k], 1e-6 * (std::fabs(kdx[k]) + std::fabs(r.out[k].v)))
            << "output " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Solution,
                         ::testing::Values(Case{"specular", false, false},
                                           Case{"lambertian", true, false},
                                           Case{"specular_thin_layer", false, true},
                                           Case{"lambertian_thin_layer", true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
