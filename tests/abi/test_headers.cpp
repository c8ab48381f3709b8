// The exported interface: every routine declared with its full argument list, callable
// from C (c_headers.c is compiled as C and linked here).
#include <gtest/gtest.h>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

extern "C" int fourstream_c_work_per_layer(void);
extern "C" float fourstream_c_first_weight(void);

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

TEST(Headers, CompileAndLinkAsC) {
    EXPECT_EQ(fourstream_c_work_per_layer(), FS_WORK_PER_LAYER);
    EXPECT_EQ(fourstream_c_first_weight(), strm4_[0]);
}

}  // namespace
