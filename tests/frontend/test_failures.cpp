// The front end's handling of library failures, with the recording fake companions: a fake
// gas absorption that reports a failure at one frequency stands in for a library failure at
// one channel (the reference companions cannot be made to fail through the front end's
// checked inputs). Also the names of the mixing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fourstream/column.hpp"
#include "fourstream/fourstream.h"
#include "support/fakes.h"

namespace {

using fourstream::Channel;
using fourstream::ChannelFailure;
using fourstream::Column;
using fourstream::Result;
using fourstream::Solver;
using fourstream::View;

// A clear two-layer column over the ocean.
Column column() {
    Column c;
    c.levels = {{10000.0f, 260.0f, 225.0f, 0.1f, {}},
                {3000.0f, 700.0f, 270.0f, 3.0f, {}},
                {0.0f, 1000.0f, 290.0f, 10.0f, {}}};
    c.surface_temperature = 290.0f;
    return c;
}

const Channel channels[] = {{18.7, 0}, {89.0, 0}, {183.31, 7}};
const View views[] = {View::from_angle(52.8), View::from_angle(0, View::Direction::up)};

// The gas absorption fails at 89 GHz: the library reports it through the error handler.
void fail_at_89() {
    fakes::settings().absorb = [](float, float, float, float freq) {
        if (freq == 89.0f) fourstream_error("absorb", 7, "ABSORB: TEST    FAILURE");
        return 1e-4f;
    };
}

bool same_bits(const Result& a, const Result& b) {
    return std::memcmp(&a.tb_v, &b.tb_v, sizeof(float)) == 0 &&
           std::memcmp(&a.tb_h, &b.tb_h, sizeof(float)) == 0 &&
           std::memcmp(&a.lwp, &b.lwp, sizeof(float)) == 0 &&
           std::memcmp(&a.iwp, &b.iwp, sizeof(float)) == 0 && a.solver == b.solver;
}

class Failures : public ::testing::Test {
  protected:
    void SetUp() override { fakes::reset(); }
    void TearDown() override { fakes::reset(); }
};

void other_handler(const char*, int, const char*) {}

TEST_F(Failures, TheThrowingHandlerThrowsForItsScopeAndPutsBackThePreviousOne) {
    const fourstream_error_handler before = fourstream_set_error_handler(other_handler);
    {
        const fourstream::ThrowingErrorHandler handler;
        try {
            fourstream_error("gettb", 3, "SGBSV INFO:      3");
            FAIL() << "no exception";
        } catch (const fourstream::LibraryFailure& e) {
            EXPECT_EQ(e.routine, "gettb");
            EXPECT_EQ(e.code, 3);
            EXPECT_STREQ(e.what(), "failed in gettb: SGBSV INFO: 3");
        }
    }
    EXPECT_EQ(fourstream_set_error_handler(before), other_handler);
}

// One failing channel loses its results at every view; every other channel and view has the
// bits simulate() gives it alone, and the failures come in the order of the results.
TEST_F(Failures, AFailureStaysWithItsChannelAndView) {
    const fourstream::ThrowingErrorHandler handler;
    fourstream::Workspace ws;
    std::vector<Result> alone(6);
    for (std::size_t v = 0; v < 2; ++v)
        for (std::size_t c = 0; c < 3; ++c)
            if (c != 1)
                alone[v * 3 + c] = fourstream::simulate(column(), channels[c], views[v], ws);

    // Without a failure: one call, nothing appended, the same bits.
    std::vector<Result> out(6);
    std::vector<ChannelFailure> failures;
    fourstream::simulate_robust(column(), channels, views, ws, out, failures);
    EXPECT_TRUE(failures.empty());
    for (std::size_t k : {0u, 2u, 3u, 5u}) EXPECT_TRUE(same_bits(out[k], alone[k])) << k;

    fail_at_89();
    EXPECT_THROW(fourstream::simulate(column(), channels, views, ws, out),
                 fourstream::LibraryFailure);
    fourstream::simulate_robust(column(), channels, views, ws, out, failures);
    ASSERT_EQ(failures.size(), 2u);
    for (std::size_t v = 0; v < 2; ++v) {
        EXPECT_EQ(failures[v].channel, 1u);
        EXPECT_EQ(failures[v].view, v);
        EXPECT_EQ(failures[v].message, "failed in absorb: ABSORB: TEST FAILURE");
        const Result& r = out[v * 3 + 1];
        EXPECT_TRUE(std::isnan(r.tb_v) && std::isnan(r.tb_h) && std::isnan(r.lwp) &&
                    std::isnan(r.iwp));
        EXPECT_EQ(r.solver, Solver::none);
    }
    for (std::size_t k : {0u, 2u, 3u, 5u}) EXPECT_TRUE(same_bits(out[k], alone[k])) << k;
}

// The same for the Jacobian: the failed channel's derivatives are NaN, the others' those of
// jacobian() alone.
TEST_F(Failures, AJacobianFailureStaysWithItsChannelAndView) {
    const fourstream::ThrowingErrorHandler handler;
    fourstream::Workspace ws;
    std::vector<fourstream::Jacobian> alone(6), out(6);
    for (std::size_t v = 0; v < 2; ++v)
        for (std::size_t c = 0; c < 3; ++c)
            if (c != 1)
                fourstream::jacobian(column(), std::span(&channels[c], 1), std::span(&views[v], 1),
                                     ws, std::span(&alone[v * 3 + c], 1));
    fail_at_89();
    std::vector<ChannelFailure> failures;
    fourstream::jacobian_robust(column(), channels, views, ws, out, failures);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].channel, 1u);
    EXPECT_EQ(failures[1].view, 1u);
    for (std::size_t k = 0; k < 6; ++k) {
        if (k % 3 == 1) {
            EXPECT_TRUE(std::isnan(out[k].result.tb_v) && std::isnan(out[k].wind_speed[1])) << k;
            ASSERT_EQ(out[k].profile[0].size(), 3 * fourstream::input_count);
            for (float d : out[k].profile[0]) EXPECT_TRUE(std::isnan(d));
        } else {
            EXPECT_TRUE(same_bits(out[k].result, alone[k].result)) << k;
            EXPECT_EQ(out[k].profile[1], alone[k].profile[1]) << k;
        }
    }
}

// A refused column, channel or view throws before anything is computed.
TEST_F(Failures, RefusedInputsThrowBeforeAnyComputation) {
    const fourstream::ThrowingErrorHandler handler;
    fourstream::Workspace ws;
    std::vector<Result> out(6);
    std::vector<ChannelFailure> failures;
    Column bad = column();
    bad.levels[1].temperature = 500.0f;
    const Channel bad_channels[] = {{18.7, 0}, {2000.0, 0}, {183.31, 7}};
    const View bad_views[] = {View::from_angle(52.8), View::from_angle(95.0)};
    EXPECT_THROW(fourstream::simulate_robust(bad, channels, views, ws, out, failures),
                 std::invalid_argument);
    EXPECT_THROW(fourstream::simulate_robust(column(), bad_channels, views, ws, out, failures),
                 std::invalid_argument);
    EXPECT_THROW(fourstream::simulate_robust(column(), channels, bad_views, ws, out, failures),
                 std::invalid_argument);
    EXPECT_THROW(fourstream::simulate_robust(column(), channels, views, ws, std::span(out).first(5),
                                             failures),
                 std::invalid_argument);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(fakes::calls().empty());
}

TEST(MixingRules, NamesReadBack) {
    using M = fourstream::MixingRule;
    for (M m : {M::MG, M::EV, M::LL, M::DB, M::EM, M::BR})
        EXPECT_EQ(fourstream::parse_mixing_rule(fourstream::to_string(m)), m);
    EXPECT_STREQ(fourstream::to_string(M::LL), "LL");
    for (const char* text : {"mg", "XX", "", "MGX"})
        EXPECT_FALSE(fourstream::parse_mixing_rule(text)) << text;
}

}  // namespace
