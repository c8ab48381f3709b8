// The library's column driver on its plain path: every shortcut off (every Mie coefficient
// block zeroed, the refractive indices asked per bin, every database group asked in every
// layer, every companion asked each time without kept results, the band system solved for
// each polarisation). The shortcuts must give its bits exactly; the tests compare the two,
// and the benchmarks time both in one run.
#pragma once

#include "companions/kept_state.h"
#include "driver/plain_path.h"
#include "driver/radsub.h"
#include "driver/solver_choice.h"
#include "support/library_column.h"

namespace plain {

// Every shortcut off for its lifetime, the driver's and the reference companions'.
class NoShortcuts {
  public:
    NoShortcuts() : kept_(fourstream::companions::kept_state()) {
        fourstream::companions::set_kept_state(false);
    }
    ~NoShortcuts() { fourstream::companions::set_kept_state(kept_); }
    NoShortcuts(const NoShortcuts&) = delete;
    NoShortcuts& operator=(const NoShortcuts&) = delete;

  private:
    fourstream::detail::PlainPath plain_;
    bool kept_;
};

// mwstrm4_ on the plain path, and which solver it ran.
inline fourstream::detail::SolverChoice mwstrm4_solver(
    const float* freq, const int* nlayer, const int* lout, const int* ipol, const float* mu,
    const float* hyd1, const float* hyd2, const float* hyd3, const float* hyd4, const float* hyd5,
    const float* hyd6, const float* hyd7, const float* hyd8, const float* plev, const float* tlev,
    const float* hlev, const float* zlev, const float* tsfc, const int* isfc, const float* sfcpar,
    const float* wspd, const char* spec2, const int* dbsel2, const char* spec4, const int* dbsel4,
    const int* drpopt, const char* mixrule, float* tb, float* lwp, float* iwp, float* work,
    char* reflkind, const int* dbase, int len_spec2, int len_spec4, int len_mixrule,
    int len_reflkind) {
    const NoShortcuts off;
    return fourstream::detail::mwstrm4(
        freq, nlayer, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8, plev, tlev,
        hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2, dbsel2, spec4, dbsel4, drpopt, mixrule, tb,
        lwp, iwp, work, reflkind, dbase, len_spec2, len_spec4, len_mixrule, len_reflkind);
}

// mwstrm4_ on the plain path, with the signature of mwstrm4_ (libcol::Mwstrm4).
inline void mwstrm4(const float* freq, const int* nlayer, const int* lout, const int* ipol,
                    const float* mu, const float* hyd1, const float* hyd2, const float* hyd3,
                    const float* hyd4, const float* hyd5, const float* hyd6, const float* hyd7,
                    const float* hyd8, const float* plev, const float* tlev, const float* hlev,
                    const float* zlev, const float* tsfc, const int* isfc, const float* sfcpar,
                    const float* wspd, const char* spec2, const int* dbsel2, const char* spec4,
                    const int* dbsel4, const int* drpopt, const char* mixrule, float* tb,
                    float* lwp, float* iwp, float* work, char* reflkind, const int* dbase,
                    int len_spec2, int len_spec4, int len_mixrule, int len_reflkind) {
    mwstrm4_solver(freq, nlayer, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8,
                   plev, tlev, hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2, dbsel2, spec4, dbsel4,
                   drpopt, mixrule, tb, lwp, iwp, work, reflkind, dbase, len_spec2, len_spec4,
                   len_mixrule, len_reflkind);
}

// libcol::call on the plain path, with the solver it ran.
struct Outcome {
    libcol::Outcome out;
    fourstream::detail::SolverChoice solver;
};

inline Outcome call(const libcol::Column& c, float freq, int lout, int ipol, float mu,
                    float fill = -12345.0f) {
    Outcome r;
    libcol::Outcome& o = r.out;
    o.tb[0] = o.tb[1] = fill;
    o.lwp = o.iwp = fill;
    o.work.assign(static_cast<std::size_t>(FS_WORK_PER_LAYER) * static_cast<std::size_t>(c.n),
                  fill);
    o.reflkind = c.reflkind;
    r.solver = mwstrm4_solver(
        &freq, &c.n, &lout, &ipol, &mu, c.hyd[0].data(), c.hyd[1].data(), c.hyd[2].data(),
        c.hyd[3].data(), c.hyd[4].data(), c.hyd[5].data(), c.hyd[6].data(), c.hyd[7].data(),
        c.plev.data(), c.tlev.data(), c.hlev.data(), c.zlev.data(), &c.tsfc, &c.isfc, &c.sfcpar,
        &c.wspd, c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel, &c.drpopt, c.mixrule.data(),
        o.tb, &o.lwp, &o.iwp, o.work.data(), o.reflkind.data(), &c.dbase,
        static_cast<int>(c.spec2.size()), static_cast<int>(c.spec4.size()),
        static_cast<int>(c.mixrule.size()), static_cast<int>(o.reflkind.size()));
    return r;
}

}  // namespace plain
