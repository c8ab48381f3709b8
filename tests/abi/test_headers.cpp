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
extern "C" const char* fourstream_c_version(void);
extern "C" int fourstream_c_zero_content_rule_toggled(void);
extern "C" fourstream_error_handler fourstream_c_record_handler(void);
extern "C" fourstream_error_handler fourstream_c_install(void);
extern "C" int fourstream_c_reports(void);
extern "C" int fourstream_c_code(void);
extern "C" const char* fourstream_c_routine(void);
extern "C" const char* fourstream_c_message(void);
extern "C" void fourstream_c_rsurf(int isfc, float sfcpar, float refl[2]);

namespace {

// Every routine's full function type. Fortran and C callers pass each argument by address
// with no prototype to check them, so the declarations are the contract: a swapped int and
// float pointer, a lost const on an input, a character length moved or dropped must fail
// here at compile time, not in a caller's column.
using cf = const float*;  // in: float scalar or array
using ci = const int*;    // in: integer scalar or array
using cc = const char*;   // in: character argument (its length follows as int)
using f = float*;         // out or in,out float
using ip = int*;          // out integer
using c = char*;          // in,out character argument
using len = int;          // hidden character length, by value

template <typename Want, typename Got>
constexpr bool same = std::is_same_v<Want, Got>;

// Column computation: 43 arguments + 4 character lengths (spec2, spec4, mixrule, reflkind).
static_assert(same<void(cf, ci, ci, ci, cf,               // freq nlayer lout ipol mu
                        cf, cf, cf, cf, cf, cf, cf, cf,   // hyd1 .. hyd8
                        cf, cf, cf, cf,                   // plev tlev hlev zlev
                        cf, ci, cf, cf,                   // tsfc isfc sfcpar wspd
                        cc, ci, cc, ci, ci, cc,           // spec2 dbsel2 spec4 dbsel4
                                                          // drpopt mixrule
                        f, f, f,                          // tb lwp iwp
                        f, f, f, f, f, f, f, f, f, f, f,  // bandmat .. bslope
                        c, ci,                            // reflkind dbase
                        len, len, len, len),
                   decltype(rad_)>);
static_assert(same<void(cf, ci, ci, ci, cf,              // freq nlayer lout ipol mu
                        cf, cf, cf, cf, cf, cf, cf, cf,  // hyd1 .. hyd8
                        cf, cf, cf, cf,                  // plev tlev hlev zlev
                        cf, ci, cf, cf,                  // tsfc isfc sfcpar wspd
                        cc, ci, cc, ci, ci, cc,          // spec2 .. mixrule
                        f, f, f, f,                      // tb lwp iwp work
                        c, ci,                           // reflkind dbase
                        len, len, len, len),
                   decltype(mwstrm4_)>);
static_assert(same<void(ci, cf, ci, ci, ci, ci, cf,      // nfreq freq nlayer nview lout ipol mu
                        cf, cf, cf, cf, cf, cf, cf, cf,  // hyd1 .. hyd8
                        cf, cf, cf, cf,                  // plev tlev hlev zlev
                        cf, ci, cf, cf,                  // tsfc isfc sfcpar wspd
                        cc, ci, cc, ci, ci, cc,          // spec2 .. mixrule
                        f, f, f, ip, f,                  // tb lwp iwp solver work
                        c, ci,                           // reflkind dbase
                        len, len, len, len),
                   decltype(mwstrm4m_)>);
// Layer coefficients and diagnostics.
static_assert(same<void(ci, cf, cf, cf, cf, f, f), decltype(kcoef_)>);
static_assert(same<void(ci, cf, f), decltype(hgpf_)>);
static_assert(same<void(cf, cf, f, f), decltype(totw_)>);
static_assert(same<float(cf, cf, cf), decltype(rr_cal_)>);
// Solvers.
static_assert(same<void(ci, cf, cf, cc, cf, ci, cf, cf, f, ci, cf, f, len), decltype(tbnosct_)>);
static_assert(same<void(ci, cf, f, f, cf, cf, cf, f), decltype(strmkw_)>);
static_assert(same<void(ci, cf, cf, cf, cc, cf, cf, cf, cf, cf, cf, ci, ci, cf, cf, cf,  //
                        f, f, f, ip, ci, cf, len),
                   decltype(gettb_)>);
// Hydrometeor optics.
static_assert(same<void(cf, cf, cf, f, f, ci, ci, ip, cc, len), decltype(absub_)>);
static_assert(same<void(cf, ci, f, f, cf, cf, ci), decltype(csdrp_)>);
static_assert(same<void(cf, ci, f, cf, cf, ci), decltype(bcsdrp_)>);
static_assert(same<void(cf, cf, ci, cf, ci, f, f, f, ci), decltype(cspar_)>);
static_assert(same<void(ci, cf, f, f, cf), decltype(cldwtr_)>);
static_assert(same<void(ci, cf, f, f, cc, cf, cf, len), decltype(cldice_)>);
// Surface.
static_assert(same<void(cf, cf, ci, cf, cf, cf, ci, f), decltype(rsurf_)>);
static_assert(same<void(cf, cf, ci, cf, cf, ci, f), decltype(assean_)>);
static_assert(same<void(cf, cf, ci, cf, cf, f), decltype(difemis_)>);
static_assert(same<void(ci, f, f), decltype(gausqu2_)>);
static_assert(same<void(cf, cf, cf, cf, cf, ci, f), decltype(assea2_)>);
static_assert(same<void(f, cf, cf, cf), decltype(dilec4_)>);
static_assert(same<void(f, cf, cf, cf), decltype(dilec2_)>);
static_assert(same<void(f, f, cf, cf), decltype(ref_)>);
static_assert(same<void(cf, cf, f, f), decltype(fresnel_)>);
static_assert(same<void(cf, cf, cf, cf, ci, f), decltype(assea_)>);
static_assert(same<void(cf, cf, cf, cf, cf, ci, f), decltype(assea1_)>);
// Companion routines and the ocean routine.
static_assert(same<void(ci, cf, cf, cf, cf, f), decltype(absorb_)>);
static_assert(same<void(f, f, cf, cf, ci, cf, cf, cf, cf), decltype(drp_)>);
static_assert(same<void(f, f, cf, cf, cf, cc, cc, cf, cf, len, len), decltype(par_)>);
static_assert(same<float(cf, cf), decltype(bwt_)>);
static_assert(same<float(cf, cf), decltype(tbb_)>);
static_assert(same<void(ci, cf, f), decltype(legendre_)>);
static_assert(same<void(cf, cf, f), decltype(mwater_)>);
static_assert(same<void(cf, cf, f), decltype(mice_)>);
static_assert(same<void(cf, cf, ci, cf, f, f, f, f, f, f, f, ci), decltype(scatdb_)>);
static_assert(same<void(cc, f, len), decltype(rdf_)>);
static_assert(same<float(cf, cf), decltype(vr_)>);
static_assert(same<void(ci, cf, cf, cf, cf, cf, f, f, cf, cf), decltype(rttov_fastem5_)>);
// The read-only tables, with their sizes.
static_assert(same<const float[4], decltype(strm4_)>);
static_assert(same<const float[80], decltype(rz_)>);
static_assert(same<const float[39], decltype(mod_rttov_fastem5_coef_a_coef)>);
static_assert(same<const float[120], decltype(mod_rttov_fastem5_coef_b_coef)>);
static_assert(same<const float[72], decltype(mod_rttov_fastem5_coef_coef_mk_azi)>);
static_assert(same<const float[9], decltype(mod_rttov_fastem5_coef_fr_coeff)>);
static_assert(same<const float[36], decltype(mod_rttov_fastem5_coef_lcoef4)>);
static_assert(same<const float[36], decltype(mod_rttov_fastem5_coef_lcoef5)>);
static_assert(same<const float[8], decltype(mod_rttov_fastem5_coef_scoef)>);
static_assert(same<const float[45], decltype(mod_rttov_fastem5_coef_t_c4)>);
static_assert(same<const float[45], decltype(mod_rttov_fastem5_coef_t_c5)>);
static_assert(same<const float[9], decltype(mod_rttov_fastem5_coef_x)>);
static_assert(same<const float[9], decltype(mod_rttov_fastem5_coef_y)>);
// The layout constants the headers document: the five bin groups tile the 80 bins in order,
// and the work area of mwstrm4_ is the sum of the eleven per-layer arrays of rad_.
static_assert(FS_G1_FIRST == 1 && FS_G2_FIRST == FS_G1_FIRST + FS_G1_COUNT &&
              FS_G3_FIRST == FS_G2_FIRST + FS_G2_COUNT &&
              FS_G4_FIRST == FS_G3_FIRST + FS_G3_COUNT &&
              FS_G5_FIRST == FS_G4_FIRST + FS_G4_COUNT && FS_G5_FIRST + FS_G5_COUNT - 1 == FS_NBIN);
static_assert(FS_BAND_PER_LAYER == FS_BAND_ROWS * 4);
static_assert(FS_WORK_PER_LAYER == FS_BAND_PER_LAYER + 4 + FS_EIGVAL_PER_LAYER +
                                       FS_EIGVEC_PER_LAYER + 1 + FS_TBPROF_PER_LAYER +
                                       FS_PARTSOL_PER_LAYER + 1 + FS_PMOM_PER_LAYER + 1 + 1);
static_assert(FS_PMOM_PER_LAYER == FS_NMOM + 1);
// mwstrm4m_: the work area of mwstrm4_, then five floats for each of the 40 Mie and database
// bins of a layer.
static_assert(FS_WORKM_PER_LAYER ==
              FS_WORK_PER_LAYER + 5 * (FS_G1_COUNT + FS_G3_COUNT + FS_G5_COUNT));
// The error handler.
static_assert(std::is_same_v<fourstream_error_handler, void (*)(const char*, int, const char*)>);
static_assert(std::is_same_v<decltype(fourstream_set_error_handler),
                             fourstream_error_handler(fourstream_error_handler)>);
static_assert(std::is_same_v<decltype(fourstream_error), void(const char*, int, const char*)>);
// The zero-content rule's switch.
static_assert(std::is_same_v<decltype(fourstream_set_zero_content_rule), void(int)>);
static_assert(std::is_same_v<decltype(fourstream_zero_content_rule), int()>);

TEST(Headers, CompileAndLinkAsC) {
    EXPECT_EQ(fourstream_c_work_per_layer(), FS_WORK_PER_LAYER);
    // The C header's version is the build's (CMake reads it from the same header) and reads
    // as MAJOR.MINOR.
    EXPECT_STREQ(fourstream_c_version(), FOURSTREAM_BUILD_VERSION);
    EXPECT_EQ(std::string(fourstream_c_version())
                  .rfind(std::to_string(FOURSTREAM_VERSION_MAJOR) + "." +
                             std::to_string(FOURSTREAM_VERSION_MINOR),
                         0),
              0u);
    EXPECT_EQ(fourstream_c_first_weight(), strm4_[0]);
    // the zero-content switch from C: off, then on again (the default)
    EXPECT_EQ(fourstream_c_zero_content_rule_toggled(), 0);
    EXPECT_EQ(fourstream_zero_content_rule(), 1);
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
