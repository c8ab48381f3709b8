// Column driver module: the quadrature block, the bin radius table, the Mie work areas, and
// the column driver rad_ with its work-area entry mwstrm4_.
#include "driver/radsub.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "driver/error.h"
#include "driver/solver_choice.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

extern "C" {

// Gauss weights w1, w2, then the cosines mu1, mu2: the floats nearest the positive nodes
// and weights of the 4-point Gauss-Legendre rule (bits 3EB21A08 3F26F2FC 3F5C736E 3EAE11FF).
const float strm4_[4] = {0.34785485f, 0.65214515f, 0.86113632f, 0.33998105f};

// Bin radii in micrometres, by group.
const float rz_[FS_NBIN] = {
    // bins 1-5: cloud liquid
    5, 10, 25, 50, 100,
    // bins 6-25: first database species
    25, 50, 75, 100, 150, 200, 300, 400, 500, 600, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000,
    4500, 5000,
    // bins 26-40: rain
    30, 50, 100, 200, 300, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000,
    // bins 41-60: second database species
    100, 150, 200, 250, 300, 350, 400, 500, 600, 700, 800, 1000, 1500, 2000, 2500, 3000, 3500, 4000,
    4500, 5000,
    // bins 61-80: frozen Mie particles
    50, 100, 200, 300, 400, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500,
    6000, 6500, 7000};

}  // extern "C"

namespace fourstream {

thread_local std::complex<float> an[FS_NBIN * FS_NMIE];
thread_local std::complex<float> bn[FS_NBIN * FS_NMIE];

}  // namespace fourstream

// ---- The column driver ------------------------------------------------------------------

namespace {

// Literal dimensions handed to the routines the driver calls.
constexpr int absorb_option = 0;
constexpr int nbin_all = FS_NBIN;
constexpr int nmie = FS_NMIE;
constexpr int nmom = FS_NMOM;
constexpr int norder = FS_NORDER;
constexpr int nquad = FS_NQUAD;
constexpr int nmu_view = FS_NMU_VIEW;

struct Group {
    int first, count;  // first bin (1-based), number of bins
};
// Mie groups in the order they are treated: cloud liquid, rain, frozen.
constexpr Group mie_groups[] = {
    {FS_G1_FIRST, FS_G1_COUNT}, {FS_G3_FIRST, FS_G3_COUNT}, {FS_G5_FIRST, FS_G5_COUNT}};
constexpr Group db_group2 = {FS_G2_FIRST, FS_G2_COUNT};
constexpr Group db_group4 = {FS_G4_FIRST, FS_G4_COUNT};

constexpr float albedo_floor = 1e-5f;
constexpr float albedo_ceiling = 0.99999f;
constexpr float scattering_threshold = 0.01f;  // column scattering depth above which to scatter
// Scaled optical depth below which a layer's source is its mean Planck term. Measured against
// a double-precision evaluation of the same solution over random layers (albedo 0.01-1,
// asymmetry 0-0.9, 10-190 GHz, Planck steps of 5-120 K): per 100 K of step across the thin
// layer, the single-precision linear source is off by 7.5e-4 K rms (1.4e-2 K at most) at
// tau = 0.01 and by 4.9e-3 K rms at 0.001, the mean source by 9.0e-4 K rms (7.9e-3 K at
// most) at 0.01 and 9.8e-6 K at 0.001; the two cross between 0.009 (rms) and 0.012 (max).
constexpr float thin_layer = 0.01f;

// The work area of mwstrm4_: offset (floats per layer) of each per-layer array.
constexpr std::ptrdiff_t off_bandmat = 0;
constexpr std::ptrdiff_t off_rhs = 64;
constexpr std::ptrdiff_t off_eigval = 68;
constexpr std::ptrdiff_t off_eigvec = 70;
constexpr std::ptrdiff_t off_tau = 78;
constexpr std::ptrdiff_t off_tbprof = 79;
constexpr std::ptrdiff_t off_partsol = 83;
constexpr std::ptrdiff_t off_ssalb = 87;
constexpr std::ptrdiff_t off_pmom = 88;
constexpr std::ptrdiff_t off_btop = 93;
constexpr std::ptrdiff_t off_bslope = 94;
static_assert(off_rhs - off_bandmat == FS_BAND_PER_LAYER);
static_assert(off_eigval - off_rhs == 4);  // rhs: 4 per layer
static_assert(off_eigvec - off_eigval == FS_EIGVAL_PER_LAYER);
static_assert(off_tau - off_eigvec == FS_EIGVEC_PER_LAYER);
static_assert(off_tbprof - off_tau == 1);
static_assert(off_partsol - off_tbprof == FS_TBPROF_PER_LAYER);
static_assert(off_ssalb - off_partsol == FS_PARTSOL_PER_LAYER);
static_assert(off_pmom - off_ssalb == 1);
static_assert(off_btop - off_pmom == FS_PMOM_PER_LAYER);
static_assert(off_bslope - off_btop == 1);
static_assert(off_bslope + 1 == FS_WORK_PER_LAYER);

bool all_blank(const char* s, int len) {
    return len > 0 && std::all_of(s, s + len, [](char c) { return c == ' '; });
}

// Whether a routine called since `mark` (a value of failures_reported) reported a failure
// and the installed error handler returned.
bool failed_since(unsigned long mark) { return fourstream::failures_reported() != mark; }

}  // namespace

extern "C" void rad_(const float* freq, const int* nlayer, const int* lout, const int* ipol,
                     const float* mu, const float* hyd1, const float* hyd2, const float* hyd3,
                     const float* hyd4, const float* hyd5, const float* hyd6, const float* hyd7,
                     const float* hyd8, const float* plev, const float* tlev, const float* hlev,
                     const float* zlev, const float* tsfc, const int* isfc, const float* sfcpar,
                     const float* wspd, const char* spec2, const int* dbsel2, const char* spec4,
                     const int* dbsel4, const int* drpopt, const char* mixrule, float* tb,
                     float* lwp, float* iwp, float* bandmat, float* rhs, float* eigval,
                     float* eigvec, float* tau, float* tbprof, float* partsol, float* ssalb,
                     float* pmom, float* btop, float* bslope, char* reflkind, const int* dbase,
                     int len_spec2, int len_spec4, int len_mixrule, int len_reflkind) {
    const int n = *nlayer;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // 1. Output layer. Outside the column there is no result: warn, and skip the solvers.
    const bool lout_valid = *lout >= 1 && *lout <= n;
    if (!lout_valid) {
        std::printf(" LOUT MUST BE BETWEEN 1 AND %12d\n", n);
        std::printf(" CURRENT LOUT=%12d\n", *lout);
        std::fflush(stdout);
    }

    // 2. An all-blank reflection kind means the default, specular "F".
    if (all_blank(reflkind, len_reflkind)) reflkind[0] = 'F';

    // Failures that the routines called from here report (when the installed error handler
    // returns) are told apart by the count before and after them.
    const unsigned long failures_before = fourstream::failures_reported();

    // 3. The water paths sum the layers of this call only.
    *lwp = 0.0f;
    *iwp = 0.0f;

    // 4. Surface: diffuse reflectivity for the quadrature streams, specular reflectivities
    // (vertical, horizontal) at the viewing cosine.
    float ediff;
    difemis_(freq, tsfc, isfc, sfcpar, wspd, &ediff);
    const float rdif[2] = {1.0f - ediff, 1.0f - ediff};
    float rspec[2];
    // A surface that failed in difemis_ (reported through the error handler, which returned)
    // would fail again here: its reflectivities are NaN and no solver runs. The layers do not
    // depend on the surface and are computed as usual.
    bool surface_failed = failed_since(failures_before);
    if (surface_failed) {
        rspec[0] = nan;
        rspec[1] = nan;
    } else {
        rsurf_(freq, tsfc, isfc, sfcpar, wspd, mu, &nmu_view, rspec);
        surface_failed = failed_since(failures_before);
    }

    // The 80 bins of the current layer. rbin, nbin, rhoeff and nterm are filled by their
    // writers in every layer; they start from zero so that nothing undefined is ever read.
    float rbin[FS_NBIN] = {};
    float nbin[FS_NBIN] = {};
    float csbin[2 * FS_NBIN];
    float gbin[FS_NBIN];
    float rhoeff[FS_NBIN] = {};
    int nterm[FS_NBIN] = {};
    float* const an = reinterpret_cast<float*>(fourstream::an);
    float* const bn = reinterpret_cast<float*>(fourstream::bn);

    // 5. The layers from the top down; s collects the unscaled scattering optical depth.
    // A failure inside layer i ends the loop there (failed_layer = i).
    const unsigned long layers_mark = fourstream::failures_reported();
    int failed_layer = 0;
    float s = 0.0f;
    for (int i = 1; i <= n; ++i) {
        // 5.1 The optics of the bins start from zero in every layer.
        std::fill(csbin, csbin + 2 * FS_NBIN, 0.0f);
        std::fill(gbin, gbin + FS_NBIN, 0.0f);

        // 5.2 Layer means and thickness (levels i and i+1).
        const float tbar = (tlev[i - 1] + tlev[i]) * 0.5f;
        const float pbar = (plev[i - 1] + plev[i]) * 0.5f;
        const float hbar = 0.5f * (hlev[i - 1] + hlev[i]);
        const float dz = zlev[i - 1] - zlev[i];

        // 5.3, 5.4 Gas absorption; the pressure factor handed to the bin fillers.
        float kgas;
        absorb_(&absorb_option, &tbar, &pbar, &hbar, freq, &kgas);
        const float densfac = std::pow(plev[n] / pbar, 0.4f);

        // 5.5 Mie bins from the caller's descriptions of layer i.
        drp_(rbin, nbin, &hyd3[i - 1], &hyd7[i - 1], drpopt, &hyd4[i - 1], &hyd8[i - 1],
             &hyd1[i - 1], &densfac);

        // 5.6 Mie optics, group by group through the static coefficient arrays.
        for (const Group& g : mie_groups) {
            absub_(freq, &tbar, &rbin[g.first - 1], an, bn, &g.count, &nmie, nterm, mixrule,
                   len_mixrule);
            csdrp_(freq, &g.count, &csbin[2 * (g.first - 1)], &gbin[g.first - 1], an, bn, nterm);
        }

        // 5.7 Database optics at the fixed radii of the two database groups.
        cspar_(freq, &tbar, dbsel2, &rz_[db_group2.first - 1], &db_group2.count,
               &csbin[2 * (db_group2.first - 1)], &gbin[db_group2.first - 1],
               &rhoeff[db_group2.first - 1], dbase);
        cspar_(freq, &tbar, dbsel4, &rz_[db_group4.first - 1], &db_group4.count,
               &csbin[2 * (db_group4.first - 1)], &gbin[db_group4.first - 1],
               &rhoeff[db_group4.first - 1], dbase);
        if (failed_since(layers_mark)) {
            failed_layer = i;
            break;
        }

        // 5.8 Database bins.
        par_(rbin, nbin, &hyd5[i - 1], &hyd6[i - 1], &hyd2[i - 1], spec2, spec4, rhoeff, &densfac,
             len_spec2, len_spec4);

        // 5.9 Water paths.
        float wliq, wice;
        totw_(rbin, nbin, &wliq, &wice);
        *lwp = dz * wliq + *lwp;
        *iwp = dz * wice + *iwp;

        // 5.10, 5.11 Coefficients, optical depth and raw albedo. A layer without extinction
        // has no albedo to speak of: it counts as non-scattering.
        float klay[3], glay;
        kcoef_(&nbin_all, nbin, csbin, gbin, &kgas, klay, &glay);
        float& tau_i = tau[i - 1];
        tau_i = dz * klay[2];
        float omega = klay[2] == 0.0f ? 0.0f : klay[1] / klay[2];
        s = tau_i * omega + s;

        // 5.12 Albedo clamp (strict tests).
        if (omega < albedo_floor) {
            omega = albedo_floor;
            glay = 0.0f;
        } else if (omega > albedo_ceiling) {
            omega = albedo_ceiling;
        }

        // 5.13, 5.14 Phase moments and delta-M scaling of the forward peak f = chi4 / 9.
        float chi[FS_NMOM + 1];
        hgpf_(&nmom, &glay, chi);
        const float f = chi[4] / 9.0f;
        const float d = 1.0f - f;
        const float e = 1.0f - omega * f;
        omega = (omega * d) / e;
        tau_i = e * tau_i;
        chi[0] = (chi[0] - f) / d;
        chi[1] = (chi[1] - f * 3.0f) / d;
        chi[2] = (chi[2] - f * 5.0f) / d;
        chi[3] = (chi[3] - f * 7.0f) / d;

        // 5.15 Planck terms, linear in scaled optical depth. The particular solution of a layer
        // carries the slope itself, and the homogeneous modes cancel it again: in single
        // precision that costs about 1e-7 of the slope, (bbottom - btop) / tau, which grows
        // without bound as the layer thins (1e10 K and more in the upper mesosphere). A thin
        // layer is therefore taken at the mean of its two Planck terms, which departs from the
        // linear source only by terms of order (bbottom - btop) tau^2; below thin_layer that is
        // the smaller of the two errors.
        const float bupper = bwt_(freq, &tlev[i - 1]);
        const float bbottom = bwt_(freq, &tlev[i]);
        if (tau_i < thin_layer) {
            btop[i - 1] = (bupper + bbottom) * 0.5f;
            bslope[i - 1] = 0.0f;
        } else {
            btop[i - 1] = bupper;
            bslope[i - 1] = (bbottom - btop[i - 1]) / tau_i;
        }

        // 5.16 Per-layer outputs.
        ssalb[i - 1] = omega;
        float* const pmom_i = &pmom[FS_PMOM_PER_LAYER * (i - 1)];
        for (int k = 0; k <= FS_NORDER; ++k) pmom_i[k] = chi[k];

        // 5.17 The layer's eigen-solution.
        strmkw_(&norder, &omega, &eigval[FS_EIGVAL_PER_LAYER * (i - 1)],
                &eigvec[FS_EIGVEC_PER_LAYER * (i - 1)], chi, &btop[i - 1], &bslope[i - 1],
                &partsol[FS_PARTSOL_PER_LAYER * (i - 1)]);
        if (failed_since(layers_mark)) {
            failed_layer = i;
            break;
        }
    }
    if (failed_layer > 0) {
        // The water paths miss layers, and the layers from the failed one down have no
        // optics: NaN, so that nothing of an earlier call passes for a result.
        *lwp = nan;
        *iwp = nan;
        const auto from = [&](float* a, int per_layer) {
            std::fill(a + per_layer * (failed_layer - 1), a + per_layer * n, nan);
        };
        from(tau, 1);
        from(ssalb, 1);
        from(pmom, FS_PMOM_PER_LAYER);
        from(btop, 1);
        from(bslope, 1);
        from(eigval, FS_EIGVAL_PER_LAYER);
        from(eigvec, FS_EIGVEC_PER_LAYER);
        from(partsol, FS_PARTSOL_PER_LAYER);
    }

    // 6. Solver passes: vertical (p = 1) unless only horizontal is asked, then horizontal
    // (p = 2) unless only vertical is asked. Without a valid output layer a requested
    // element becomes NaN, so that no earlier value can pass for a result. After a failure
    // (surface, layers, or the solver in an earlier pass) no solver runs and every requested
    // element is NaN.
    bool failed = surface_failed || failed_layer > 0;
    for (int p = 1; p <= 2; ++p) {
        if ((p == 1 && *ipol == 2) || (p == 2 && *ipol == 1)) continue;
        if (!lout_valid || failed) {
            tb[p - 1] = nan;
            continue;
        }
        const unsigned long pass_mark = fourstream::failures_reported();
        float tbout[2];
        fourstream::detail::last_solver() = s > scattering_threshold ? fourstream::detail::SolverChoice::four_stream : fourstream::detail::SolverChoice::non_scattering;
        if (s > scattering_threshold) {
            // tbprof serves as the pivot array of the banded solve.
            gettb_(nlayer, freq, tsfc, rdif, reflkind, &rspec[p - 1], pmom, ssalb, btop, bslope,
                   partsol, &nquad, &norder, eigval, eigvec, tau, tbout, bandmat, rhs,
                   reinterpret_cast<int*>(tbprof), lout, mu, len_reflkind);
        } else {
            tbnosct_(nlayer, tsfc, rdif, reflkind, &rspec[p - 1], &nquad, tau, tlev, tbout, lout,
                     mu, tbprof, len_reflkind);
        }
        tb[p - 1] = *mu > 0.0f ? tbout[0] : tbout[1];
        if (failed_since(pass_mark)) {
            failed = true;
            if (p == 2 && *ipol != 2) tb[0] = nan;  // the vertical pass before it
            tb[p - 1] = nan;
        }
    }
}

extern "C" void mwstrm4_(const float* freq, const int* nlayer, const int* lout, const int* ipol,
                         const float* mu, const float* hyd1, const float* hyd2, const float* hyd3,
                         const float* hyd4, const float* hyd5, const float* hyd6, const float* hyd7,
                         const float* hyd8, const float* plev, const float* tlev, const float* hlev,
                         const float* zlev, const float* tsfc, const int* isfc, const float* sfcpar,
                         const float* wspd, const char* spec2, const int* dbsel2, const char* spec4,
                         const int* dbsel4, const int* drpopt, const char* mixrule, float* tb,
                         float* lwp, float* iwp, float* work, char* reflkind, const int* dbase,
                         int len_spec2, int len_spec4, int len_mixrule, int len_reflkind) {
    // The eleven per-layer arrays, one after the other. An empty or negative layer count
    // gives empty arrays at the start of the work area.
    const std::ptrdiff_t n = std::max(*nlayer, 0);
    float* const bandmat = work + off_bandmat * n;
    float* const rhs = work + off_rhs * n;
    float* const eigval = work + off_eigval * n;
    float* const eigvec = work + off_eigvec * n;
    float* const tau = work + off_tau * n;
    float* const tbprof = work + off_tbprof * n;
    float* const partsol = work + off_partsol * n;
    float* const ssalb = work + off_ssalb * n;
    float* const pmom = work + off_pmom * n;
    float* const btop = work + off_btop * n;
    float* const bslope = work + off_bslope * n;
    rad_(freq, nlayer, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8, plev, tlev,
         hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2, dbsel2, spec4, dbsel4, drpopt, mixrule, tb,
         lwp, iwp, bandmat, rhs, eigval, eigvec, tau, tbprof, partsol, ssalb, pmom, btop, bslope,
         reflkind, dbase, len_spec2, len_spec4, len_mixrule, len_reflkind);
}
