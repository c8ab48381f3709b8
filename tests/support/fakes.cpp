/*
 * Supplies C-linkage substitutes for the companion routines, so tests can control and inspect what
 * the code under test calls. Arguments arrive by pointer, with character lengths passed by value
 * at the end. Each entry point copies its inputs into a new record before it produces output, so
 * the record keeps the input even where an argument is overwritten. Results come from replaceable
 * callbacks or plain fields in one shared settings object. Both the record and the settings last
 * for the whole process, so a test that needs a known start calls reset() first. Neither is
 * locked, so calls must come from one thread at a time.
 */
#include "support/fakes.h"

#include <algorithm>

#include "fourstream/companions.h"

namespace fakes {

namespace {

std::vector<Call> g_calls;
// Its callbacks are empty until settings() fills them, so code here reaches it through that
// function.
Settings g_settings;

Settings defaults() {
    Settings s;
    s.absorb = [](float, float, float, float) { return 1e-4f; };
    // These ranges and those of par are disjoint and together cover indices 0 to 79: 0-4, 25-39
    // and 60-79 here, 5-24 and 40-59 there. Running both therefore zeroes all 80 bins.
    s.drp = [](float* rbin, float* nbin, float, float, int, float, float, float, float) {
        for (int k : {0, 25, 60}) {
            const int count = k == 25 ? 15 : (k == 0 ? 5 : 20);
            std::fill(rbin + k, rbin + k + count, 0.0f);
            std::fill(nbin + k, nbin + k + count, 0.0f);
        }
    };
    s.par = [](float* rbin, float* nbin, float, float, float, const std::string&,
               const std::string&, const float*, float) {
        for (int k : {5, 40}) {
            std::fill(rbin + k, rbin + k + 20, 0.0f);
            std::fill(nbin + k, nbin + k + 20, 0.0f);
        }
    };
    s.bwt = [](float, float t) { return t; };
    s.tbb = [](float, float r) { return r; };
    // Entries above p[4] are never written, whatever n is, and a negative n writes nothing. For n
    // = 2 and x = 0.5, p[2] = (3 * 0.5 * 0.5 - 1) / 2 = -0.125.
    s.legendre = [](int n, float x, float* p) {
        if (n < 0) return;
        p[0] = 1.0f;
        if (n >= 1) p[1] = x;
        for (int k = 2; k <= n && k <= 4; ++k)
            p[k] = (static_cast<float>(2 * k - 1) * x * p[k - 1] -
                    static_cast<float>(k - 1) * p[k - 2]) /
                   static_cast<float>(k);
    };
    s.scatdb = [](float, float, int, float d, float& cabs, float& csca, float& g, float& sr) {
        cabs = 1e-10f;
        csca = 2e-10f;
        g = 0.3f;
        sr = d / 4.0f;
    };
    s.rdf = [](const std::string&, float&) {};
    s.vr = [](float, float) { return 5.0f; };
    return s;
}

// The returned reference is into a vector, so it holds only until the next record() or reset().
Call& record(const char* name) {
    g_calls.push_back(Call{});
    g_calls.back().name = name;
    return g_calls.back();
}

// The length alone bounds the read, so s needs no terminator; a length of zero or less gives an
// empty string without reading s.
std::string text(const char* s, int len) { return len > 0 ? std::string(s, len) : std::string(); }

}  // namespace

std::vector<Call>& calls() { return g_calls; }

// The defaults are installed on first use, so the fakes work without a prior reset(); the flag
// keeps later calls from overwriting a test's changes.
Settings& settings() {
    static bool initialised = false;
    if (!initialised) {
        g_settings = defaults();
        initialised = true;
    }
    return g_settings;
}

// The settings are assigned in place, so references to the settings object stay valid, while
// references to recorded calls do not.
void reset() {
    g_calls.clear();
    settings() = defaults();
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : g_calls) out.push_back(c.name);
    return out;
}

int count(const std::string& name) {
    return static_cast<int>(std::count_if(g_calls.begin(), g_calls.end(),
                                          [&](const Call& c) { return c.name == name; }));
}

// Returns copies, which outlast later calls and reset(), though their ptrs still refer to the
// caller's storage.
std::vector<Call> of(const std::string& name) {
    std::vector<Call> out;
    for (const auto& c : g_calls)
        if (c.name == name) out.push_back(c);
    return out;
}

}  // namespace fakes

using fakes::record;
using fakes::settings;

extern "C" {

void absorb_(const int* opt, const float* t, const float* p, const float* h, const float* freq,
             float* kgas) {
    auto& c = record("absorb");
    // opt is only recorded; the callback does not receive it.
    c.values = {double(*opt), *t, *p, *h, *freq};
    c.ptrs = {kgas};
    *kgas = settings().absorb(*t, *p, *h, *freq);
}

void drp_(float* rbin, float* nbin, const float* hyd3, const float* hyd7, const int* drpopt,
          const float* hyd4, const float* hyd8, const float* hyd1, const float* densfac) {
    auto& c = record("drp");
    c.values = {*hyd3, *hyd7, double(*drpopt), *hyd4, *hyd8, *hyd1, *densfac};
    c.ptrs = {rbin, nbin};
    settings().drp(rbin, nbin, *hyd3, *hyd7, *drpopt, *hyd4, *hyd8, *hyd1, *densfac);
}

void par_(float* rbin, float* nbin, const float* hyd5, const float* hyd6, const float* hyd2,
          const char* spec2, const char* spec4, const float* rhoeff, const float* densfac,
          int len_spec2, int len_spec4) {
    auto& c = record("par");
    c.values = {*hyd5, *hyd6, *hyd2, *densfac};
    c.ptrs = {rbin, nbin, rhoeff};
    c.texts = {fakes::text(spec2, len_spec2), fakes::text(spec4, len_spec4)};
    c.lengths = {len_spec2, len_spec4};
    // The two strings are passed as references into the record, so a par callback must not call
    // another fake or reset().
    settings().par(rbin, nbin, *hyd5, *hyd6, *hyd2, c.texts[0], c.texts[1], rhoeff, *densfac);
}

float bwt_(const float* freq, const float* temp) {
    auto& c = record("bwt");
    c.values = {*freq, *temp};
    return settings().bwt(*freq, *temp);
}

float tbb_(const float* freq, const float* radiance) {
    auto& c = record("tbb");
    c.values = {*freq, *radiance};
    return settings().tbb(*freq, *radiance);
}

void legendre_(const int* n, const float* x, float* p) {
    auto& c = record("legendre");
    c.values = {double(*n), *x};
    // x is kept by address as well as by value, which shows which element the caller passed.
    c.ptrs = {x, p};
    settings().legendre(*n, *x, p);
}

void mwater_(const float* freq, const float* temp, float* m) {
    auto& c = record("mwater");
    c.values = {*freq, *temp};
    c.ptrs = {m};
    m[0] = settings().m_water.real();
    m[1] = settings().m_water.imag();
}

void mice_(const float* freq, const float* temp, float* m) {
    auto& c = record("mice");
    c.values = {*freq, *temp};
    c.ptrs = {m};
    m[0] = settings().m_ice.real();
    m[1] = settings().m_ice.imag();
}

void scatdb_(const float* freq, const float* temp, const int* dbsel, const float* d, float* cabs,
             float* csca, float* q7, float* g, float* w50, float* s, float* q11, const int* dbase) {
    auto& c = record("scatdb");
    c.values = {*freq, *temp, double(*dbsel), *d, double(*dbase)};
    c.ptrs = {cabs, csca, q7, g, w50, s, q11};
    // q7, w50 and q11 are recorded by address only, so the caller's values there stay as they
    // were.
    settings().scatdb(*freq, *temp, *dbsel, *d, *cabs, *csca, *g, *s);
}

void rdf_(const char* text, float* q, int len_text) {
    auto& c = record("rdf");
    // q is both input and output; this keeps the value it had before the callback.
    c.values = {*q};
    c.texts = {fakes::text(text, len_text)};
    c.lengths = {len_text};
    settings().rdf(c.texts[0], *q);
}

float vr_(const float* r, const float* vfac) {
    auto& c = record("vr");
    c.values = {*r, *vfac};
    return settings().vr(*r, *vfac);
}

void rttov_fastem5_(const int* version, const float* freq, const float* theta, const float* tsfc,
                    const float* sal, const float* wspd, float* emis, float* refl_out,
                    const float* tr, const float* rea) {
    auto& c = record("rttov_fastem5");
    c.values = {double(*version), *freq, *theta, *tsfc, *sal, *wspd, *tr, *rea};
    c.ptrs = {emis, refl_out};
    // Only these two elements are written; the rest of emis and all of refl_out keep the caller's
    // contents.
    emis[0] = settings().fastem_ev;
    emis[1] = settings().fastem_eh;
}

}  // extern "C"
