// The exported interface: every routine declared with its full argument list, callable
// from C (c_headers.c is compiled as C and linked here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

extern "C" int fourstream_c_work_per_layer(void);
extern "C" float fourstream_c_first_weight(void);
extern "C" fourstream_error_handler fourstream_c_record_handler(void);
extern "C" fourstream_error_handler fourstream_c_install(void);
extern "C" int fourstream_c_reports(void);
extern "C" int fourstream_c_code(void);
extern "C" const char* fourstream_c_routine(void);
extern "C" const char* fourstream_c_message(void);
extern "C" void fourstream_c_rsurf(int isfc, float sfcpar, float refl[2]);

namespace {

template <typename F>
struct arity;
template <typename R, typename... A>
struct arity<R(A...)> {
    static constexpr int value = sizeof...(A);
};
template <typename F>
constexpr int args = arity<F>::value;

// Column computation: 43 + 4 character lengths, and 33 + 4.
static_assert(args<decltype(rad_)> == 47);
static_assert(args<decltype(mwstrm4_)> == 37);
// Layer coefficients and diagnostics.
static_assert(args<decltype(kcoef_)> == 7);
static_assert(args<decltype(hgpf_)> == 3);
static_assert(args<decltype(totw_)> == 4);
static_assert(args<decltype(rr_cal_)> == 3);
// Solvers (with their character lengths).
static_assert(args<decltype(tbnosct_)> == 13);
static_assert(args<decltype(strmkw_)> == 8);
static_assert(args<decltype(gettb_)> == 23);
// Optics.
static_assert(args<decltype(absub_)> == 10);
static_assert(args<decltype(csdrp_)> == 7);
static_assert(args<decltype(bcsdrp_)> == 6);
static_assert(args<decltype(cspar_)> == 9);
static_assert(args<decltype(cldwtr_)> == 5);
static_assert(args<decltype(cldice_)> == 8);
// Surface.
static_assert(args<decltype(rsurf_)> == 8);
static_assert(args<decltype(assean_)> == 7);
static_assert(args<decltype(difemis_)> == 6);
static_assert(args<decltype(gausqu2_)> == 3);
static_assert(args<decltype(assea2_)> == 7);
static_assert(args<decltype(dilec4_)> == 4);
static_assert(args<decltype(dilec2_)> == 4);
static_assert(args<decltype(ref_)> == 4);
static_assert(args<decltype(fresnel_)> == 4);
static_assert(args<decltype(assea_)> == 6);
static_assert(args<decltype(assea1_)> == 7);
// Companion routines and the ocean routine.
static_assert(args<decltype(absorb_)> == 6);
static_assert(args<decltype(drp_)> == 9);
static_assert(args<decltype(par_)> == 11);
static_assert(args<decltype(bwt_)> == 2);
static_assert(args<decltype(tbb_)> == 2);
static_assert(args<decltype(legendre_)> == 3);
static_assert(args<decltype(mwater_)> == 3);
static_assert(args<decltype(mice_)> == 3);
static_assert(args<decltype(scatdb_)> == 12);
static_assert(args<decltype(rdf_)> == 3);
static_assert(args<decltype(vr_)> == 2);
static_assert(args<decltype(rttov_fastem5_)> == 10);
// The error handler.
static_assert(std::is_same_v<fourstream_error_handler, void (*)(const char*, int, const char*)>);
static_assert(std::is_same_v<decltype(fourstream_set_error_handler),
                             fourstream_error_handler(fourstream_error_handler)>);
static_assert(std::is_same_v<decltype(fourstream_error), void(const char*, int, const char*)>);

TEST(Headers, CompileAndLinkAsC) {
    EXPECT_EQ(fourstream_c_work_per_layer(), FS_WORK_PER_LAYER);
    EXPECT_EQ(fourstream_c_first_weight(), strm4_[0]);
}

// A handler written in C records and returns: the failing routine gives NaN, the next call
// is right; installing returns the handler replaced, and NULL restores the default.
TEST(ErrorHandler, CHandlerReturnsAndTheNextCallIsRight) {
    ASSERT_EQ(fourstream_c_install(), nullptr);  // the default was in effect
    float refl[2] = {0.0f, 0.0f};
    fourstream_c_rsurf(7, 0.5f, refl);
    EXPECT_TRUE(std::isnan(refl[0]) && std::isnan(refl[1]));
    EXPECT_EQ(fourstream_c_reports(), 1);
    EXPECT_EQ(fourstream_c_code(), 7);
    EXPECT_STREQ(fourstream_c_routine(), "rsurf");
    EXPECT_STREQ(fourstream_c_message(), "Check, surface type:           7");

    fourstream_c_rsurf(1, 0.6f, refl);
    EXPECT_EQ(refl[0], 1.0f - 0.6f);
    EXPECT_EQ(refl[1], 1.0f - 0.6f);
    EXPECT_EQ(fourstream_c_reports(), 1);

    EXPECT_EQ(fourstream_set_error_handler(nullptr), fourstream_c_record_handler());
    EXPECT_EQ(fourstream_set_error_handler(nullptr), nullptr);
}

// fourstream_error passes its arguments on, a null routine or message as "".
TEST(ErrorHandler, ReportsPassTheirArgumentsOn) {
    fourstream_c_install();
    const struct {
        const char *routine, *message;
        int code;
        const char *want_routine, *want_message;
    } cases[] = {{"absorb", "BAD GAS MODEL", -4, "absorb", "BAD GAS MODEL"},
                 {nullptr, nullptr, 0, "", ""},
                 {"x", "", 2147483647, "x", ""}};
    int n = 0;
    for (const auto& c : cases) {
        fourstream_error(c.routine, c.code, c.message);
        EXPECT_EQ(fourstream_c_reports(), ++n);
        EXPECT_EQ(fourstream_c_code(), c.code);
        EXPECT_STREQ(fourstream_c_routine(), c.want_routine);
        EXPECT_STREQ(fourstream_c_message(), c.want_message);
    }
    fourstream_set_error_handler(nullptr);
}

// The handler runs on the thread whose computation failed.
std::thread::id handler_thread;
void note_thread(const char*, int, const char*) { handler_thread = std::this_thread::get_id(); }

TEST(ErrorHandler, CalledOnTheFailingThread) {
    const fourstream_error_handler before = fourstream_set_error_handler(note_thread);
    std::thread::id worker;
    float refl[2];
    std::thread t([&] {
        worker = std::this_thread::get_id();
        fourstream_c_rsurf(-3, 0.5f, refl);
    });
    t.join();
    fourstream_set_error_handler(before);
    EXPECT_EQ(handler_thread, worker);
    EXPECT_NE(handler_thread, std::this_thread::get_id());
    EXPECT_TRUE(std::isnan(refl[0]));
}

// The default: the message on standard output after a blank, exit status 1; also once a
// handler has been installed and NULL has put the default back.
void to_stderr() {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the death test reads standard error
}

TEST(ErrorHandlerDeathTest, DefaultPrintsTheLineAndExitsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            to_stderr();
            float refl[2];
            fourstream_c_rsurf(7, 0.5f, refl);
        },
        ::testing::ExitedWithCode(1), "^ Check, surface type:           7\n$");
    EXPECT_EXIT(
        {
            to_stderr();
            fourstream_c_install();
            fourstream_set_error_handler(nullptr);
            float refl[2];
            fourstream_c_rsurf(-12, 0.5f, refl);
        },
        ::testing::ExitedWithCode(1), "^ Check, surface type:         -12\n$");
    EXPECT_EXIT(
        {
            to_stderr();
            fourstream_error("mine", 3, "MY MESSAGE:           3");
        },
        ::testing::ExitedWithCode(1), "^ MY MESSAGE:           3\n$");
}

}  // namespace
