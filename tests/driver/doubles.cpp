/*
 * Replaces the surface, optics, database and solver routines under the driver with doubles that
 * log their arguments and return values chosen by the test. The C entry points write to the shared
 * fakes log and take their results from settings(). The fourstream::detail entries note the
 * driver's options in choices(), and all but the band solve then forward to the C doubles, so both
 * routes end in one log. This state lasts for the whole process, so a test calls reset() first and
 * changes settings() afterwards.
 */
#include "driver/doubles.h"

#include <limits>
#include <string>

#include "fourstream/fourstream.h"
#include "optics/absub.h"
#include "solver/gettb_steps.h"
#include "support/fakes.h"

namespace doubles {

namespace {

// Both callables must be set, since csdrp_ and cspar_ call them without a check. By default
// particles neither absorb nor scatter; csbin holds two floats per radius, so radius k owns slots
// 2k and 2k + 1.
Settings defaults() {
    Settings s;
    s.csdrp = [](int nr, float* csbin, float* gbin) {
        for (int k = 0; k < nr; ++k) {
            csbin[2 * k] = 0.0f;
            csbin[2 * k + 1] = 0.0f;
            gbin[k] = 0.0f;
        }
    };
    s.cspar = [](int, int nr, float* csbin, float* gbin, float* rhoeff) {
        for (int k = 0; k < nr; ++k) {
            csbin[2 * k] = 0.0f;
            csbin[2 * k + 1] = 0.0f;
            gbin[k] = 0.0f;
            rhoeff[k] = 0.5f;
        }
    };
    return s;
}

// Appends an entry holding just the name and returns a reference to it. Callers fill it in at
// once, before another call is logged, because a later push_back may move the entries.
fakes::Call& record(const char* name) {
    fakes::calls().push_back(fakes::Call{});
    fakes::calls().back().name = name;
    return fakes::calls().back();
}

}  // namespace

// Built with the defaults on first use and returned by reference, so a change made by a test is
// seen by every later double.
Settings& settings() {
    static Settings s = defaults();
    return s;
}

// Assigns into the existing objects, so references taken earlier from settings() or choices() stay
// valid but now see the defaults. Anything a test configured before this call is lost.
void reset() {
    fakes::reset();
    settings() = defaults();
    choices() = Choices{};
}

Choices& choices() {
    static Choices c;
    return c;
}

}  // namespace doubles

using doubles::record;
using doubles::settings;

extern "C" {

void difemis_(const float* freq, const float* tsfc, const int* isfc, const float* sfcpar,
              const float* wspd, float* ediff) {
    auto& c = record("difemis");
    // The integer needs its cast because a braced list rejects the narrowing from int to double;
    // the floats widen exactly.
    c.values = {*freq, *tsfc, double(*isfc), *sfcpar, *wspd};
    // Only the address is kept, which lets a test check which array was passed; what it points to
    // may change after the call.
    c.ptrs = {ediff};
    if (settings().surface_fails) {
        // The error is reported before the output is written. If the handler returns, the caller
        // finds NaN; if it throws, the output is left as it was.
        fourstream_error("rsurf", 7, "Check, surface type:           7");
        *ediff = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    *ediff = settings().ediff;
}

void rsurf_(const float* freq, const float* tsfc, const int* isfc, const float* sfcpar,
            const float* wspd, const float* mu, const int* nmu, float* refl) {
    auto& c = record("rsurf");
    c.values = {*freq, *tsfc, double(*isfc), *sfcpar, *wspd, *mu, double(*nmu)};
    c.ptrs = {refl};
    if (settings().surface_fails) {
        fourstream_error("rsurf", 7, "Check, surface type:           7");
        refl[0] = refl[1] = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    refl[0] = settings().refl_v;
    refl[1] = settings().refl_h;
}

void absub_(const float* freq, const float* temp, const float* rbin, float* an, float* bn,
            const int* nr, const int* nmax, int* nterm, const char* mixrule, int len_mixrule) {
    auto& c = record("absub");
    c.values = {*freq, *temp, double(*nr), double(*nmax)};
    c.ptrs = {rbin, an, bn, nterm};
    // The text is built from pointer and length, as the C interface passes its strings, so no
    // terminating null is relied on.
    c.texts = {std::string(mixrule, len_mixrule)};
    c.lengths = {len_mixrule};
    // Gives each radius a different term count, 1, 2, 3 for nr = 3, so that csdrp_ logs 3 as its
    // last count when it receives this same array.
    for (int k = 0; k < *nr; ++k) nterm[k] = k + 1;
}

void csdrp_(const float* freq, const int* nr, float* csbin, float* gbin, const float* an,
            const float* bn, const int* nterm) {
    auto& c = record("csdrp");
    // Reads the last term count, so nr must be at least 1.
    c.values = {*freq, double(*nr), double(nterm[*nr - 1])};
    c.ptrs = {csbin, gbin, an, bn, nterm};
    settings().csdrp(*nr, csbin, gbin);
}

void cspar_(const float* freq, const float* temp, const int* dbsel, const float* radius,
            const int* nr, float* csbin, float* gbin, float* rhoeff, const int* dbase) {
    auto& c = record("cspar");
    // The first radius is logged by value as well, so nr must be at least 1 here too.
    c.values = {*freq, *temp, double(*dbsel), double(*nr), double(*dbase), radius[0]};
    c.ptrs = {radius, csbin, gbin, rhoeff};
    settings().cspar(*dbsel, *nr, csbin, gbin, rhoeff);
}

void strmkw_(const int* norder, const float* ssalb, float* eigval, float* eigvec, const float* pmom,
             const float* btop, const float* bslope, float* partsol) {
    auto& c = record("strmkw");
    // Reads the first four moments, so pmom must point to the start of a layer's own values.
    c.values = {double(*norder), *ssalb, *btop, *bslope, pmom[0], pmom[1], pmom[2], pmom[3]};
    c.ptrs = {eigval, eigvec, pmom, btop, bslope, partsol};
    // Something recognisable in every slot of the layer.
    for (int k = 0; k < 2; ++k) eigval[k] = *ssalb + float(k);
    // Each output carries a different input of the layer, which shows whether results landed in
    // the right slots: btop = 250 fills eigvec with 250 to 257, and bslope = 2 fills partsol with
    // 2 to 5.
    for (int k = 0; k < 8; ++k) eigvec[k] = *btop + float(k);
    for (int k = 0; k < 4; ++k) partsol[k] = *bslope + float(k);
}

void gettb_(const int* nlayer, const float* freq, const float* tsfc, const float* rdif,
            const char* reflkind, const float* rspec, const float* pmom, const float* ssalb,
            const float* btop, const float* bslope, const float* partsol, const int* nquad,
            const int* norder, const float* eigval, const float* eigvec, const float* tau,
            float* tbout, float* bandmat, float* rhs, int* ipiv, const int* lout, const float* mu,
            int len_reflkind) {
    auto& c = record("gettb");
    c.values = {double(*nlayer), *freq,          *tsfc,           rdif[0],       rdif[1],
                *rspec,          double(*nquad), double(*norder), double(*lout), *mu};
    c.ptrs = {rdif,   pmom, ssalb, btop,    bslope, partsol, eigval,
              eigvec, tau,  tbout, bandmat, rhs,    ipiv};
    c.texts = {std::string(reflkind, len_reflkind)};
    c.lengths = {len_reflkind};
    // This call is already in the log, so the count starts at 1: a setting of 2 fails the second
    // solver pass after a reset, and 0 never matches.
    if (settings().gettb_fails_on_call == static_cast<int>(fakes::of("gettb").size())) {
        fourstream_error("gettb", 3, "SGBSV INFO:           3");
        tbout[0] = tbout[1] = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    // Adding the reflectivity ties the result to the pass that made it: gettb_up = 200 with rspec
    // = 0.25 gives 200.25.
    tbout[0] = settings().gettb_up + *rspec;
    tbout[1] = settings().gettb_down + *rspec;
}

void tbnosct_(const int* nlayer, const float* tsfc, const float* rdif, const char* reflkind,
              const float* rspec, const int* nquad, const float* tau, const float* tlev,
              float* tbout, const int* lout, const float* mu, float* tbprof, int len_reflkind) {
    auto& c = record("tbnosct");
    c.values = {double(*nlayer), *tsfc,          rdif[0],       rdif[1],
                *rspec,          double(*nquad), double(*lout), *mu};
    c.ptrs = {rdif, tau, tlev, tbout, tbprof};
    c.texts = {std::string(reflkind, len_reflkind)};
    c.lengths = {len_reflkind};
    // Same scheme as gettb_ but with its own base values, so a test can tell which solver produced
    // a temperature. The profile array is logged by address and not written.
    tbout[0] = settings().tbnosct_up + *rspec;
    tbout[1] = settings().tbnosct_down + *rspec;
}

}  // extern "C"

// The driver reaches the Mie and database optics and the two halves of the scattering solver
// through internal entries: here they are the doubles above, so that the record shows one
// absub, csdrp and cspar per call and one gettb per solver pass (the double of the band
// solve only counts and always succeeds; a pass's failure comes from its gettb double), and
// choices() what the driver chose.
void fourstream::detail::mie_coefficients(const float* freq, const float* temp, const float* rbin,
                                          float* an, float* bn, const int* nr, const int* nmax,
                                          int* nterm, const char* mixrule, int len_mixrule,
                                          MieCall how) {
    // One entry is added per call, before forwarding, so the choices line up in order with the
    // absub records.
    doubles::choices().mie_whole_block.push_back(how.whole_block);
    doubles::choices().mie_plain.push_back(how.plain);
    absub_(freq, temp, rbin, an, bn, nr, nmax, nterm, mixrule, len_mixrule);
}

void fourstream::detail::mie_cross_sections(const float* freq, const int* nr, float* csbin,
                                            float* gbin, const float* an, const float* bn,
                                            const int* nterm, bool plain) {
    doubles::choices().csdrp_plain.push_back(plain);
    csdrp_(freq, nr, csbin, gbin, an, bn, nterm);
}

void fourstream::detail::database_cross_sections(const float* freq, const float* temp,
                                                 const int* dbsel, const float* radius,
                                                 const int* nr, float* csbin, float* gbin,
                                                 float* rhoeff, const int* dbase, bool plain) {
    // The flag is kept only here, as cspar_ has no argument for it.
    doubles::choices().cspar_plain.push_back(plain);
    cspar_(freq, temp, dbsel, radius, nr, csbin, gbin, rhoeff, dbase);
}

bool fourstream::detail::solve_band_system(const ScatteringColumn&, float*) {
    // Counted outside the call log, so a test can compare the number of band solves with the
    // number of gettb records.
    ++doubles::choices().band_solves;
    return true;
}

void fourstream::detail::view_sweeps(const ScatteringColumn& c, const float* rspec, const int* lout,
                                     const float* mu, bool, float* tbout) {
    // Unpacks the column into the argument list of gettb_, so the log holds the driver's own array
    // addresses. The unnamed flag is dropped.
    gettb_(c.nlayer, c.freq, c.tsfc, c.rdif, c.reflkind, rspec, c.pmom, c.ssalb, c.btop, c.bslope,
           c.partsol, c.nquad, c.norder, c.eigval, c.eigvec, c.tau, tbout, c.bandmat, c.rhs, c.ipiv,
           lout, mu, c.len_reflkind);
}
