// mwstrm4k_: brightness temperatures of a column and their derivatives with respect to every
// level's temperature and vapour, every layer's five hydrometeor contents and the surface's
// temperature, wind speed and parameter, by the adjoint of the column's solution.
//
//   1. the forward column at all frequencies in one call (mwstrm4m_, every view): the
//      brightness temperatures, water paths and the solver of each view, and what it computed
//      for every layer and view (the layers' optics, the cross sections, gas absorption and
//      bins they came from, the surface reflectivities), told through an internal entry;
//   2. layer by layer, at every frequency: the layer's optics (scaled optical depth, albedo,
//      phase moments; the forward run's, the layer model starting from what they came from)
//      and their derivatives with respect to its own inputs (mean temperature, mean
//      vapour, five contents) by differences of the layer alone (one-sided for the
//      temperature, central for the vapour and the contents; layer_model.h: the
//      column driver's steps through the exported routines, the cross sections kept while
//      their codes and temperature repeat, the bins while their inputs repeat); its cost is a
//      fixed number of layer computations per layer, not per layer and input of the column;
//   then per frequency:
//   3. the surface reflectivities differentiated by central differences (difemis_, rsurf_);
//   4. the solution recorded on the tape from those optics, the level Planck terms and the
//      surface (one band solve for all views and both polarisations), and one backward sweep
//      per view for both polarisations;
//   5. the chain: optics and Planck terms to the level and layer inputs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "adjoint/layer_model.h"
#include "adjoint/solver_ad.h"
#include "constants.h"
#include "driver/radsub.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

using fourstream::adjoint::ColumnOptics;
using fourstream::adjoint::FourStream;
using fourstream::adjoint::Tape;
using fourstream::adjoint::Var;

constexpr int nopt = 5;    // optics of a layer: tau, ssalb, pmom 1..3 (pmom 0 is 1)
constexpr int nlocal = 7;  // layer inputs: mean temperature, mean vapour, hyd1 .. hyd5
constexpr float albedo_floor = 1e-5f;

// Steps of the local differences.
constexpr float step_temperature = 0.1f;  // K
constexpr float step_relative = 0.01f;    // of a vapour density or content
constexpr float step_vapour_floor = 1e-6f;
constexpr float step_content_zero = 1e-4f;  // g/m3, the least step of a content
constexpr float step_planck = 0.5f;         // K, for dB/dT

struct Arrays {
    const float* freq;
    int n;
    const float *hyd[8], *plev, *tlev, *hlev, *zlev;
    const float *tsfc, *sfcpar, *wspd;
    const int *isfc, *dbsel2, *dbsel4, *drpopt, *dbase;
    const char *spec2, *spec4, *mixrule;
    int len_spec2, len_spec4, len_mixrule;
    bool tsnow;
    const int* fromzero;  // per content: derivative at a content of 0
};

// dB/dT of the companion's Planck function at temp.
double planck_slope(const float* freq, float temp) {
    const float lo = temp - step_planck, hi = temp + step_planck;
    return (static_cast<double>(bwt_(freq, &hi)) - bwt_(freq, &lo)) /
           (static_cast<double>(hi) - static_cast<double>(lo));
}

// The optics of layer l, own[0..nopt-1] (the column driver's bits), and d optics / d input:
// dopt[nopt * input + k], by differences of the layer model (the layer's own computation,
// with its cross sections kept while their codes and temperature repeat). False if the layer
// model met a failure. The model is started for layer l and set to the frequency of a.
// forward: what the forward run computed for the layer at this frequency, or null.
bool local_derivatives(fourstream::adjoint::LayerModel& model, const Arrays& a, int l,
                       const fourstream::adjoint::LayerBase* forward, float* own, double* dopt) {
    using fourstream::adjoint::LayerInputs;
    LayerInputs in{a.tlev[l], a.tlev[l + 1], a.hlev[l], a.hlev[l + 1], {}};
    for (int h = 0; h < 8; ++h) in.hyd[h] = a.hyd[h][l];
    float up[nopt], dn[nopt];
    const auto central = [&](int input, double x_up, double x_dn) {
        for (int k = 0; k < nopt; ++k)
            dopt[nopt * input + k] = (static_cast<double>(up[k]) - dn[k]) / (x_up - x_dn);
    };
    // The layer's own optics: what the solution is recorded from, and where the one-sided
    // differences start: the forward run's, with the cross sections, gas absorption and bins
    // it formed them from handed to the model (computed once); or, when the forward run did
    // not tell them, the model's own (the same bits, by the same steps as the moved ones).
    bool ok = true;
    if (forward != nullptr)
        model.seed(in, *forward, own);
    else
        ok = model.optics(in, own);
    const auto base = [&](float* o) { std::copy(own, own + nopt, o); };
    // Mean temperature (both levels; the snow distribution's temperature with it when it is
    // the layer's): one-sided, from the layer's own optics (which the contents' differences
    // need too, so that only the moved temperature costs its cross sections again), upward,
    // or downward when the step would cross the database floor from below.
    const auto with_temperature = [&](float dt, float* o) {
        LayerInputs m = in;
        m.ttop = in.ttop + dt;
        m.tbottom = in.tbottom + dt;
        if (a.tsnow) m.hyd[5] = in.hyd[5] + dt;
        ok = model.optics(m, o) && ok;
        return static_cast<double>((m.ttop + m.tbottom) * 0.5f);
    };
    {
        const float t = (in.ttop + in.tbottom) * 0.5f;
        const float floor = fourstream::database_floor_temp;
        const bool down = t < floor && t + step_temperature >= floor;
        base(down ? up : dn);
        if (down) {
            const double xd = with_temperature(-step_temperature, dn);
            central(0, t, xd);
        } else {
            const double xu = with_temperature(step_temperature, up);
            central(0, xu, t);
        }
    }
    // Mean vapour density; forward from (nearly) dry air.
    {
        const float h = 0.5f * (in.htop + in.hbottom);
        const float d = step_relative * h + step_vapour_floor;
        const auto with_vapour = [&](float dh, float* o) {
            LayerInputs m = in;
            m.htop = in.htop + dh;
            m.hbottom = in.hbottom + dh;
            ok = model.optics(m, o) && ok;
            return static_cast<double>(0.5f * (m.htop + m.hbottom));
        };
        const double xu = with_vapour(d, up);
        double xd = h;
        if (h - d >= 0.0f)
            xd = with_vapour(-d, dn);
        else
            base(dn);
        central(1, xu, xd);
    }
    // Contents: a step of 1 % of the content and at least step_content_zero, lowered no
    // further than to 0 (so one-sided from an empty or nearly empty layer).
    for (int c = 0; c < 5; ++c) {
        const float v = in.hyd[c];
        if (v == 0.0f && a.fromzero[c] == 0) {
            for (int k = 0; k < nopt; ++k) dopt[nopt * (2 + c) + k] = 0.0;
            continue;
        }
        const float d = std::max(step_relative * v, step_content_zero);
        const float lo = v - d > 0.0f ? v - d : 0.0f;
        const auto with_content = [&](float value, float* o) {
            LayerInputs m = in;
            m.hyd[c] = value;
            ok = model.optics(m, o) && ok;
            return static_cast<double>(value);
        };
        const double xu = with_content(v + d, up);
        double xd = lo;
        if (lo == v)
            base(dn);
        else
            xd = with_content(lo, dn);
        central(2 + c, xu, xd);
    }
    // A layer whose albedo was held at its floor keeps its albedo and (zero) asymmetry.
    if (own[1] == albedo_floor) {
        for (int input = 0; input < nlocal; ++input)
            for (int k = 1; k < nopt; ++k) dopt[nopt * input + k] = 0.0;
    }
    return ok;
}

// Surface reflectivities: diffuse, then specular per view (vertical, horizontal).
struct SurfaceState {
    float rdif;
    std::vector<float> rspec;  // 2 per view
};

void surface_state(const Arrays& a, float tsfc, float sfcpar, float wspd, int nview,
                   const float* mu, SurfaceState& s) {
    float ediff;
    difemis_(a.freq, &tsfc, a.isfc, &sfcpar, &wspd, &ediff);
    s.rdif = 1.0f - ediff;
    s.rspec.resize(2 * static_cast<std::size_t>(nview));
    const int one = FS_NMU_VIEW;
    for (int v = 0; v < nview; ++v)
        rsurf_(a.freq, &tsfc, a.isfc, &sfcpar, &wspd, &mu[v], &one, &s.rspec[2 * v]);
}

// What the forward run computed that the Jacobian needs again: every layer's optics at every
// frequency with what they were formed from (the layer model's base), and every view's
// surface reflectivities. Kept per thread; sized once for a column's size.
class ForwardRecord final : public fourstream::detail::LayerSink {
  public:
    void start(std::size_t nfreq, std::size_t nlayer, std::size_t nview) {
        nlayer_ = nlayer;
        nview_ = nview;
        layers_.resize(nfreq * nlayer);
        layer_told_.assign(nfreq * nlayer, 0);
        rdif_.resize(nfreq);
        rspec_.resize(2 * nfreq * nview);
        view_told_.assign(nfreq * nview, 0);
    }

    void layer(const fourstream::detail::LayerRecord& r) override {
        const std::size_t at =
            nlayer_ * static_cast<std::size_t>(r.frequency) + static_cast<std::size_t>(r.layer - 1);
        fourstream::adjoint::LayerBase& b = layers_[at];
        std::copy(r.optics, r.optics + nopt, b.optics);
        b.kgas = r.kgas;
        b.filled = r.filled;
        b.database[0] = r.database[0];
        b.database[1] = r.database[1];
        b.par = r.par;
        if (r.filled) {
            std::copy(r.rbin, r.rbin + FS_NBIN, b.rbin);
            std::copy(r.nbin, r.nbin + FS_NBIN, b.nbin);
            std::copy(r.csbin, r.csbin + 2 * FS_NBIN, b.csbin);
            std::copy(r.gbin, r.gbin + FS_NBIN, b.gbin);
            std::copy(r.rhoeff, r.rhoeff + FS_NBIN, b.rhoeff);
        }
        layer_told_[at] = 1;
    }

    void surface(int frequency, int view, float rdif, const float* rspec) override {
        const auto f = static_cast<std::size_t>(frequency), v = static_cast<std::size_t>(view);
        rdif_[f] = rdif;
        rspec_[2 * (nview_ * f + v)] = rspec[0];
        rspec_[2 * (nview_ * f + v) + 1] = rspec[1];
        view_told_[nview_ * f + v] = 1;
    }

    // Layer l (from 0) at frequency f, or null when the forward run did not tell it.
    const fourstream::adjoint::LayerBase* layer_base(std::size_t f, int l) const {
        const std::size_t at = nlayer_ * f + static_cast<std::size_t>(l);
        return layer_told_[at] != 0 ? &layers_[at] : nullptr;
    }

    // The surface at frequency f into s when the forward run told every view of it.
    bool surface_base(std::size_t f, SurfaceState& s) const {
        for (std::size_t v = 0; v < nview_; ++v)
            if (view_told_[nview_ * f + v] == 0) return false;
        s.rdif = rdif_[f];
        s.rspec.assign(&rspec_[2 * nview_ * f], &rspec_[2 * nview_ * (f + 1)]);
        return true;
    }

  private:
    std::size_t nlayer_ = 0, nview_ = 0;
    std::vector<fourstream::adjoint::LayerBase> layers_;
    std::vector<char> layer_told_;
    std::vector<float> rdif_, rspec_;
    std::vector<char> view_told_;
};

// d reflectivity / d (tsfc, wspd, sfcpar): 3 rows of (rdif, rspec...).
void surface_derivatives(const Arrays& a, int nview, const float* mu, std::vector<double>& d) {
    const std::size_t width = 1 + 2 * static_cast<std::size_t>(nview);
    d.assign(3 * width, 0.0);
    thread_local SurfaceState up, dn;
    const float x[3] = {*a.tsfc, *a.wspd, *a.sfcpar};
    float lo[3], hi[3];
    lo[0] = x[0] - step_temperature;
    hi[0] = x[0] + step_temperature;
    const float dw = 0.01f * x[1] + 0.01f;
    hi[1] = x[1] + dw;
    lo[1] = x[1] - dw >= 0.0f ? x[1] - dw : x[1];
    // The parameter is a class (integer) for sea ice and snow: no derivative.
    const bool continuous = *a.isfc == 0 || *a.isfc == 1;
    const float dp = *a.isfc == 1 ? 1e-3f : 0.01f * x[2] + 0.01f;
    hi[2] = x[2] + dp;
    lo[2] = x[2] - dp >= 0.0f ? x[2] - dp : x[2];
    if (*a.isfc == 1 && hi[2] > 1.0f) hi[2] = x[2];
    for (int p = 0; p < 3; ++p) {
        if (p == 1 && *a.isfc != 0) continue;  // the wind moves only the ocean
        if (p == 2 && !continuous) continue;
        float t = x[0], w = x[1], s = x[2];
        (p == 0 ? t : p == 1 ? w : s) = hi[p];
        surface_state(a, t, s, w, nview, mu, up);
        t = x[0], w = x[1], s = x[2];
        (p == 0 ? t : p == 1 ? w : s) = lo[p];
        surface_state(a, t, s, w, nview, mu, dn);
        const double dx = static_cast<double>(hi[p]) - lo[p];
        d[p * width] = (static_cast<double>(up.rdif) - dn.rdif) / dx;
        for (std::size_t k = 0; k + 1 < width; ++k)
            d[p * width + 1 + k] = (static_cast<double>(up.rspec[k]) - dn.rspec[k]) / dx;
    }
}

}  // namespace

extern "C" void mwstrm4k_(
    const int* nfreq, const float* freq, const int* nlayer, const int* nview, const int* lout,
    const float* mu, const float* hyd1, const float* hyd2, const float* hyd3, const float* hyd4,
    const float* hyd5, const float* hyd6, const float* hyd7, const float* hyd8, const float* plev,
    const float* tlev, const float* hlev, const float* zlev, const float* tsfc, const int* isfc,
    const float* sfcpar, const float* wspd, const char* spec2, const int* dbsel2, const char* spec4,
    const int* dbsel4, const int* drpopt, const char* mixrule, const int* tsnow,
    const int* fromzero, float* tb, float* lwp, float* iwp, int* solver, float* ktlev, float* khlev,
    float* khyd, float* ksfc, float* work, char* reflkind, const int* dbase, int len_spec2,
    int len_spec4, int len_mixrule, int len_reflkind) {
    const int n = *nlayer;
    const int views = std::max(*nview, 0);
    if (n < 1 || *nfreq < 1 || views < 1) return;
    const auto N = static_cast<std::size_t>(n);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const bool lambertian = len_reflkind > 0 && (reflkind[0] & ~0x20) == 'L';
    const int ipol = 0;  // both polarisations

    thread_local std::vector<double> dopt, dsfc, adj;
    thread_local std::vector<float> base;
    thread_local ColumnOptics col;
    thread_local FourStream fs;
    thread_local std::vector<int> outputs;
    Tape& tape = fourstream::adjoint::tape();
    const auto F = static_cast<std::size_t>(*nfreq);
    const std::size_t nres = 2 * static_cast<std::size_t>(views);  // r = 2 v + p per frequency
    const auto arrays = [&](const float* fr) {
        return Arrays{fr,          n,         {hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8},
                      plev,        tlev,      hlev,
                      zlev,        tsfc,      sfcpar,
                      wspd,        isfc,      dbsel2,
                      dbsel4,      drpopt,    dbase,
                      spec2,       spec4,     mixrule,
                      len_spec2,   len_spec4, len_mixrule,
                      *tsnow != 0, fromzero};
    };

    // 1. The forward column at all frequencies in one call (its size bins kept from one
    // frequency to the next), which tells what it computed for every layer and view: the
    // layer model starts from it below (on the plain path it tells nothing, and the model
    // computes it all again).
    thread_local std::vector<char> valid, layers_ok;
    thread_local ForwardRecord forward;
    forward.start(F, N, static_cast<std::size_t>(views));
    base.resize(F * nopt * N);
    valid.assign(F, 0);
    fourstream::detail::mwstrm4m(nfreq, freq, nlayer, nview, lout, &ipol, mu, hyd1, hyd2, hyd3,
                                 hyd4, hyd5, hyd6, hyd7, hyd8, plev, tlev, hlev, zlev, tsfc, isfc,
                                 sfcpar, wspd, spec2, dbsel2, spec4, dbsel4, drpopt, mixrule, tb,
                                 lwp, iwp, solver, work, reflkind, dbase, len_spec2, len_spec4,
                                 len_mixrule, len_reflkind, &forward);
    for (std::size_t f = 0; f < F; ++f)
        for (std::size_t r = 0; r < nres; ++r)
            if (solver[static_cast<std::size_t>(views) * f + r / 2] != 0 &&
                !std::isnan(tb[nres * f + r]))
                valid[f] = 1;

    // 2. The layers' local derivatives, layer by layer at every frequency (the bins of a layer
    // are kept from one frequency to the next).
    dopt.resize(F * nopt * nlocal * N);
    layers_ok.assign(F, 1);
    thread_local fourstream::adjoint::LayerModel model;
    model.start_column();
    for (int l = 0; l < n; ++l) {
        model.start(fourstream::adjoint::LayerSetting{
            &freq[0], (plev[l] + plev[l + 1]) * 0.5f, zlev[l] - zlev[l + 1], plev[n], dbsel2,
            dbsel4, drpopt, dbase, spec2, spec4, mixrule, len_spec2, len_spec4, len_mixrule});
        for (std::size_t f = 0; f < F; ++f) {
            if (!valid[f]) continue;
            model.set_frequency(&freq[f]);
            const std::size_t at = N * f + static_cast<std::size_t>(l);
            if (!local_derivatives(model, arrays(&freq[f]), l, forward.layer_base(f, l),
                                   &base[nopt * at], &dopt[nopt * nlocal * at]))
                layers_ok[f] = 0;
        }
    }

    for (std::size_t f = 0; f < F; ++f) {
        const float* fr = &freq[f];
        float* tbf = &tb[nres * f];
        int* solf = &solver[static_cast<std::size_t>(views) * f];
        const Arrays a = arrays(fr);
        const float* const base_f = &base[nopt * N * f];
        const double* const dopt_f = &dopt[nopt * nlocal * N * f];
        const auto kt = [&](std::size_t r) { return &ktlev[((nres * f) + r) * (N + 1)]; };
        const auto kh = [&](std::size_t r) { return &khlev[((nres * f) + r) * (N + 1)]; };
        const auto kc = [&](std::size_t r) { return &khyd[((nres * f) + r) * 5 * N]; };
        const auto ks = [&](std::size_t r) { return &ksfc[((nres * f) + r) * 3]; };
        for (std::size_t r = 0; r < nres; ++r) {
            std::fill(kt(r), kt(r) + N + 1, 0.0f);
            std::fill(kh(r), kh(r) + N + 1, 0.0f);
            std::fill(kc(r), kc(r) + 5 * N, 0.0f);
            std::fill(ks(r), ks(r) + 3, 0.0f);
        }
        if (!valid[f]) {
            for (std::size_t r = 0; r < nres; ++r) {
                std::fill(kt(r), kt(r) + N + 1, nan);
                std::fill(kh(r), kh(r) + N + 1, nan);
                std::fill(kc(r), kc(r) + 5 * N, nan);
                std::fill(ks(r), ks(r) + 3, nan);
            }
            continue;
        }

        // 3. The surface: the forward run's reflectivities (or computed again when it did not
        // tell them all), and their derivatives.
        thread_local SurfaceState sfc;
        if (!forward.surface_base(f, sfc)) surface_state(a, *tsfc, *sfcpar, *wspd, views, mu, sfc);
        surface_derivatives(a, views, mu, dsfc);

        // 4. The solution on the tape.
        tape.clear();
        col.resize(n);
        col.lambertian = lambertian;
        for (int l = 0; l < n; ++l) {
            const float* o = &base_f[nopt * static_cast<std::size_t>(l)];
            const auto s = static_cast<std::size_t>(l);
            col.tau[s] = Var::input(o[0]);
            col.ssalb[s] = Var::input(o[1]);
            col.pmom[4 * s] = Var(1.0);
            for (int k = 1; k <= 3; ++k) col.pmom[4 * s + k] = Var::input(o[1 + k]);
            col.thin[s] = o[0] < 0.01f;
        }
        for (std::size_t k = 0; k <= N; ++k) {
            col.blev[k] = Var::input(bwt_(fr, &tlev[k]));
            col.tlev[k] = Var::input(tlev[k]);
        }
        const float cold = fourstream::cold_space;
        col.bsky = Var(bwt_(fr, &cold));
        col.bsfc = Var::input(bwt_(fr, tsfc));
        col.tsfc = Var::input(*tsfc);
        col.rdif = Var::input(sfc.rdif);
        thread_local std::vector<Var> rspec;
        rspec.resize(nres);
        for (std::size_t r = 0; r < nres; ++r) rspec[r] = Var::input(sfc.rspec[r]);
        bool scattering = false;
        for (int v = 0; v < views; ++v) scattering = scattering || solf[v] == 2;
        const bool solved = scattering && fs.solve(col);
        outputs.assign(nres, -1);
        // Per view, the sweeps along it recorded once for both polarisations.
        for (int v = 0; v < views; ++v) {
            const std::size_t r = 2 * static_cast<std::size_t>(v);
            Var out[2];
            if (solf[v] == 1)
                fourstream::adjoint::non_scattering(col, mu[v], lout[v], &rspec[r], 2, out);
            else if (solf[v] == 2 && solved)
                fs.radiance(col, mu[v], lout[v], &rspec[r], 2, out);
            else
                continue;
            outputs[r] = out[0].i;
            outputs[r + 1] = out[1].i;
        }

        // 5. One backward sweep per view (both polarisations), and per result the chain to the
        // inputs.
        thread_local std::vector<double> dbdt;
        dbdt.resize(N + 1);
        for (std::size_t k = 0; k <= N; ++k) dbdt[k] = planck_slope(fr, tlev[k]);
        const double dbdt_sfc = planck_slope(fr, *tsfc);
        const std::size_t dw = 1 + nres;
        int swept_view = -1;
        for (std::size_t r = 0; r < nres; ++r) {
            const int v = static_cast<int>(r / 2);
            if (outputs[r] < 0 || std::isnan(tbf[r]) || !layers_ok[f]) {
                std::fill(kt(r), kt(r) + N + 1, nan);
                std::fill(kh(r), kh(r) + N + 1, nan);
                std::fill(kc(r), kc(r) + 5 * N, nan);
                std::fill(ks(r), ks(r) + 3, nan);
                continue;
            }
            // Both polarisations of a view in one sweep.
            if (r % 2 == 0 || swept_view != v) {
                tape.backward2(outputs[2 * static_cast<std::size_t>(v)],
                               outputs[2 * static_cast<std::size_t>(v) + 1], adj);
                swept_view = v;
            }
            const std::size_t pol = r % 2;
            // The scattering solution's radiance becomes a brightness temperature through the
            // inverse Planck function.
            const double scale = solf[v] == 2 ? 1.0 / planck_slope(fr, tbf[r]) : 1.0;
            const auto g = [&](const Var& x) {
                return x.i < 0 ? 0.0 : scale * adj[2 * static_cast<std::size_t>(x.i) + pol];
            };
            thread_local std::vector<double> t_acc, h_acc;
            t_acc.assign(N + 1, 0.0);
            h_acc.assign(N + 1, 0.0);
            for (std::size_t k = 0; k <= N; ++k)
                t_acc[k] = g(col.blev[k]) * dbdt[k] + g(col.tlev[k]);
            float* c_out = kc(r);
            for (std::size_t l = 0; l < N; ++l) {
                const double go[nopt] = {g(col.tau[l]), g(col.ssalb[l]), g(col.pmom[4 * l + 1]),
                                         g(col.pmom[4 * l + 2]), g(col.pmom[4 * l + 3])};
                const double* d = &dopt_f[nopt * nlocal * l];
                double in[nlocal];
                for (int q = 0; q < nlocal; ++q) {
                    double s = 0.0;
                    for (int k = 0; k < nopt; ++k) s += go[k] * d[nopt * q + k];
                    in[q] = s;
                }
                t_acc[l] += 0.5 * in[0];
                t_acc[l + 1] += 0.5 * in[0];
                h_acc[l] += 0.5 * in[1];
                h_acc[l + 1] += 0.5 * in[1];
                for (int c = 0; c < 5; ++c)
                    c_out[static_cast<std::size_t>(c) * N + l] = static_cast<float>(in[2 + c]);
            }
            for (std::size_t k = 0; k <= N; ++k) {
                kt(r)[k] = static_cast<float>(t_acc[k]);
                kh(r)[k] = static_cast<float>(h_acc[k]);
            }
            // Surface: Planck term, temperature, reflectivities.
            const double grdif = g(col.rdif), grspec = g(rspec[r]);
            double s3[3];
            for (int p = 0; p < 3; ++p)
                s3[p] = grdif * dsfc[p * dw] + grspec * dsfc[p * dw + 1 + r];
            s3[0] += g(col.bsfc) * dbdt_sfc + g(col.tsfc);
            for (int p = 0; p < 3; ++p) ks(r)[p] = static_cast<float>(s3[p]);
        }
    }
}
