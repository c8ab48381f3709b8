// Column driver module: the quadrature block, the bin radius table, the Mie work areas, and
// the column driver rad_ with its work-area entry mwstrm4_.
#include "driver/radsub.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "constants.h"
#include "driver/error.h"
#include "driver/plain_path.h"
#include "driver/solver_choice.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "optics/absub.h"
#include "solver/gettb_steps.h"
#include "solver/strmeig_steps.h"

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
// Database groups in the order they are treated: the first species (bins 6-25, dbsel2, the
// content hyd2), the second (bins 41-60, dbsel4, hyd5).
constexpr Group db_groups[] = {{FS_G2_FIRST, FS_G2_COUNT}, {FS_G4_FIRST, FS_G4_COUNT}};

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
static_assert(FS_WORK_RHS - FS_WORK_BANDMAT == FS_BAND_PER_LAYER);
static_assert(FS_WORK_EIGVAL - FS_WORK_RHS == 4);  // rhs: 4 per layer
static_assert(FS_WORK_EIGVEC - FS_WORK_EIGVAL == FS_EIGVAL_PER_LAYER);
static_assert(FS_WORK_TAU - FS_WORK_EIGVEC == FS_EIGVEC_PER_LAYER);
static_assert(FS_WORK_TBPROF - FS_WORK_TAU == 1);
static_assert(FS_WORK_PARTSOL - FS_WORK_TBPROF == FS_TBPROF_PER_LAYER);
static_assert(FS_WORK_SSALB - FS_WORK_PARTSOL == FS_PARTSOL_PER_LAYER);
static_assert(FS_WORK_PMOM - FS_WORK_SSALB == 1);
static_assert(FS_WORK_BTOP - FS_WORK_PMOM == FS_PMOM_PER_LAYER);
static_assert(FS_WORK_BSLOPE - FS_WORK_BTOP == 1);
static_assert(FS_WORK_BSLOPE + 1 == FS_WORK_PER_LAYER);

bool all_blank(const char* s, int len) {
    return len > 0 && std::all_of(s, s + len, [](char c) { return c == ' '; });
}

// Whether a routine called since `mark` (a value of failures_reported) reported a failure
// and the installed error handler returned.
bool failed_since(unsigned long mark) { return fourstream::failures_reported() != mark; }

// The eleven per-layer arrays of a call (the caller's, or carved from mwstrm4_'s work area).
struct LayerArrays {
    float* bandmat;
    float* rhs;
    float* eigval;
    float* eigvec;
    float* tau;
    float* tbprof;
    float* partsol;
    float* ssalb;
    float* pmom;
    float* btop;
    float* bslope;
};

// The arrays carved from a work area of n layers (mwstrm4_, mwstrm4m_). An empty or negative
// layer count gives empty arrays at the start of the work area.
LayerArrays work_arrays(float* work, int n) {
    const std::ptrdiff_t layers = std::max(n, 0);
    const auto at = [&](std::ptrdiff_t offset) { return work + offset * layers; };
    return LayerArrays{.bandmat = at(FS_WORK_BANDMAT),
                       .rhs = at(FS_WORK_RHS),
                       .eigval = at(FS_WORK_EIGVAL),
                       .eigvec = at(FS_WORK_EIGVEC),
                       .tau = at(FS_WORK_TAU),
                       .tbprof = at(FS_WORK_TBPROF),
                       .partsol = at(FS_WORK_PARTSOL),
                       .ssalb = at(FS_WORK_SSALB),
                       .pmom = at(FS_WORK_PMOM),
                       .btop = at(FS_WORK_BTOP),
                       .bslope = at(FS_WORK_BSLOPE)};
}

// The arguments of a call that the layer steps read.
struct ColumnInputs {
    const float* freq;
    const float *hyd1, *hyd2, *hyd3, *hyd4, *hyd5, *hyd6, *hyd7, *hyd8;
    const float *plev, *tlev, *hlev, *zlev;
    const char* spec2;
    const int* dbsel2;
    const char* spec4;
    const int* dbsel4;
    const int* drpopt;
    const char* mixrule;
    const int* dbase;
    int len_spec2, len_spec4, len_mixrule;
    int n;           // layers
    bool zero_rule;  // fourstream_zero_content_rule() at the start of the call, off on the plain
                     // path
    bool plain;      // the plain path (every shortcut off) at the start of the call
};

// The 80 bins of the current layer. rbin, nbin, rhoeff and nterm are filled by their writers
// in every layer; they start from zero so that nothing undefined is ever read. The parts of
// csbin, gbin and rhoeff of database group g hold what cspar_ gave at the database
// temperature database_temp[g] (NaN: nothing), or zeros (database_zero[g]) after a layer
// without that class.
struct LayerBins {
    float rbin[FS_NBIN] = {};
    float nbin[FS_NBIN] = {};
    float csbin[2 * FS_NBIN] = {};
    float gbin[FS_NBIN] = {};
    float rhoeff[FS_NBIN] = {};
    int nterm[FS_NBIN] = {};
    float database_temp[2] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::quiet_NaN()};
    bool database_zero[2] = {true, true};
    float kgas = 0;  // the layer's gas absorption
};

// The database classes of a layer whose contents are exactly zero (snow hyd2, cloud ice
// hyd5), which under the zero-content rule hold no particles: no cspar_ for such a group,
// and no par_ for a layer with both.
struct EmptyClasses {
    bool group[2];
    bool both() const { return group[0] && group[1]; }
};

// The column arguments of a call at frequency freq, with the settings of the moment.
ColumnInputs column_inputs(const float* freq, int n, const float* hyd1, const float* hyd2,
                           const float* hyd3, const float* hyd4, const float* hyd5,
                           const float* hyd6, const float* hyd7, const float* hyd8,
                           const float* plev, const float* tlev, const float* hlev,
                           const float* zlev, const char* spec2, const int* dbsel2,
                           const char* spec4, const int* dbsel4, const int* drpopt,
                           const char* mixrule, const int* dbase, int len_spec2, int len_spec4,
                           int len_mixrule) {
    const bool plain = fourstream::detail::plain_path();
    return ColumnInputs{.freq = freq,
                        .hyd1 = hyd1,
                        .hyd2 = hyd2,
                        .hyd3 = hyd3,
                        .hyd4 = hyd4,
                        .hyd5 = hyd5,
                        .hyd6 = hyd6,
                        .hyd7 = hyd7,
                        .hyd8 = hyd8,
                        .plev = plev,
                        .tlev = tlev,
                        .hlev = hlev,
                        .zlev = zlev,
                        .spec2 = spec2,
                        .dbsel2 = dbsel2,
                        .spec4 = spec4,
                        .dbsel4 = dbsel4,
                        .drpopt = drpopt,
                        .mixrule = mixrule,
                        .dbase = dbase,
                        .len_spec2 = len_spec2,
                        .len_spec4 = len_spec4,
                        .len_mixrule = len_mixrule,
                        .n = n,
                        .zero_rule = !plain && fourstream_zero_content_rule() != 0,
                        .plain = plain};
}

EmptyClasses empty_database_classes(const ColumnInputs& in, int i) {
    if (!in.zero_rule) return EmptyClasses{{false, false}};
    return EmptyClasses{{in.hyd2[i - 1] == 0.0f, in.hyd5[i - 1] == 0.0f}};
}

// 1. Output layer. Outside the column there is no result: warn (the solvers are then skipped).
bool output_layer_valid(int lout, int n) {
    const bool valid = lout >= 1 && lout <= n;
    if (!valid) {
        std::printf(" LOUT MUST BE BETWEEN 1 AND %12d\n", n);
        std::printf(" CURRENT LOUT=%12d\n", lout);
        std::fflush(stdout);
    }
    return valid;
}

// 2. An all-blank reflection kind means the default, specular "F".
void default_reflection_kind(char* reflkind, int len_reflkind) {
    if (all_blank(reflkind, len_reflkind)) reflkind[0] = 'F';
}

// 3. The water paths sum the layers of this call only.
void start_water_paths(float* lwp, float* iwp) {
    *lwp = 0.0f;
    *iwp = 0.0f;
}

// 4. Surface: diffuse reflectivity for the quadrature streams, specular reflectivities
// (vertical, horizontal) at the viewing cosine.
struct Surface {
    float rdif[2];
    float rspec[2];
    bool failed;
};

// 5.1 The optics of the Mie bins start from zero in every layer (those of the database bins
// are all written by cspar_, or kept from the layer above: 5.7).
void clear_bin_optics(LayerBins& b) {
    for (const Group& g : mie_groups) {
        std::fill(&b.csbin[2 * (g.first - 1)], &b.csbin[2 * (g.first - 1 + g.count)], 0.0f);
        std::fill(&b.gbin[g.first - 1], &b.gbin[g.first - 1 + g.count], 0.0f);
    }
}

// 5.2 Layer means and thickness (levels i and i+1).
struct LayerMeans {
    float tbar, pbar, hbar, dz;
};

LayerMeans layer_means(const ColumnInputs& in, int i) {
    const float tbar = (in.tlev[i - 1] + in.tlev[i]) * 0.5f;
    const float pbar = (in.plev[i - 1] + in.plev[i]) * 0.5f;
    const float hbar = 0.5f * (in.hlev[i - 1] + in.hlev[i]);
    const float dz = in.zlev[i - 1] - in.zlev[i];
    return LayerMeans{tbar, pbar, hbar, dz};
}

// 5.3 Gas absorption.
float gas_absorption(const ColumnInputs& in, const LayerMeans& mean) {
    float kgas;
    absorb_(&absorb_option, &mean.tbar, &mean.pbar, &mean.hbar, in.freq, &kgas);
    return kgas;
}

// 5.4 The pressure factor handed to the bin fillers.
float density_factor(const ColumnInputs& in, const LayerMeans& mean) {
    return std::pow(in.plev[in.n] / mean.pbar, 0.4f);
}

// 5.5 Mie bins from the caller's descriptions of layer i.
void fill_mie_bins(const ColumnInputs& in, int i, const float& densfac, LayerBins& b) {
    drp_(b.rbin, b.nbin, &in.hyd3[i - 1], &in.hyd7[i - 1], in.drpopt, &in.hyd4[i - 1],
         &in.hyd8[i - 1], &in.hyd1[i - 1], &densfac);
}

// The codes that absub_ is given for the Mie group g. A bin whose code is below 1 in
// magnitude (or not a number) is empty: absub_ gives it no terms and csdrp_ zero cross
// sections and asymmetry (|code| >= 1 is the radius of decode_bin, the integer part of
// |code|, above 0). A bin with a code but number zero holds no particle: its cross sections
// would only be multiplied by that zero in kcoef_ (and by zero in totw_), so its Mie series is
// not needed either, and it is handed over as empty, in a copy of the codes (masked).
// Returns the bins' own codes when every bin with a code holds particles, the masked copy
// when some do not, and nullptr when none does: the group then keeps the zero optics of 5.1,
// which is what absub_ and csdrp_ would give it.
const float* mie_codes(const LayerBins& b, const Group& g, float (&masked)[FS_G5_COUNT]) {
    static_assert(FS_G1_COUNT <= FS_G5_COUNT && FS_G3_COUNT <= FS_G5_COUNT);
    const float* const rbin = &b.rbin[g.first - 1];
    const float* const nbin = &b.nbin[g.first - 1];
    bool held = false, dropped = false;
    for (int k = 0; k < g.count; ++k) {
        if (!(std::fabs(rbin[k]) >= 1.0f)) continue;
        if (nbin[k] != 0.0f) {
            held = true;
        } else {
            dropped = true;
        }
    }
    if (!held) return nullptr;
    if (!dropped) return rbin;
    for (int k = 0; k < g.count; ++k) masked[k] = nbin[k] != 0.0f ? rbin[k] : 0.0f;
    return masked;
}

// 5.6 Mie optics, group by group through the thread's coefficient arrays, for the bins that
// hold particles (mie_codes). Only csdrp_ reads these arrays after absub_, so absub_ writes
// just the terms it reads. The plain path gives every group its own codes and zeroes the
// whole block.
void mie_optics(const ColumnInputs& in, const float& tbar, LayerBins& b) {
    float* const an = reinterpret_cast<float*>(fourstream::an);
    float* const bn = reinterpret_cast<float*>(fourstream::bn);
    const fourstream::detail::MieCall how{.whole_block = in.plain, .plain = in.plain};
    for (const Group& g : mie_groups) {
        float masked[FS_G5_COUNT];
        const float* const codes = in.plain ? &b.rbin[g.first - 1] : mie_codes(b, g, masked);
        if (codes == nullptr) continue;
        fourstream::detail::mie_coefficients(in.freq, &tbar, codes, an, bn, &g.count, &nmie,
                                             b.nterm, in.mixrule, in.len_mixrule, how);
        fourstream::detail::mie_cross_sections(in.freq, &g.count, &b.csbin[2 * (g.first - 1)],
                                               &b.gbin[g.first - 1], an, bn, b.nterm, in.plain);
    }
}

// A database group of a layer without that class: its bins will be empty, so its optics are
// never multiplied by a number other than zero; they are zero (finite whatever an earlier
// layer had) and its rhoeff 0, as for a group cspar_ was never asked about.
void zero_database_group(LayerBins& b, int g) {
    if (b.database_zero[g]) return;
    const Group& grp = db_groups[g];
    std::fill(&b.csbin[2 * (grp.first - 1)], &b.csbin[2 * (grp.first - 1 + grp.count)], 0.0f);
    std::fill(&b.gbin[grp.first - 1], &b.gbin[grp.first - 1 + grp.count], 0.0f);
    std::fill(&b.rhoeff[grp.first - 1], &b.rhoeff[grp.first - 1 + grp.count], 0.0f);
    b.database_zero[g] = true;
    b.database_temp[g] = std::numeric_limits<float>::quiet_NaN();
}

// 5.7 Database optics at the fixed radii of the two database groups. cspar_ asks scatdb_ at
// the layer temperature raised to the database floor, with the call's frequency, selectors
// and the fixed diameters: a group at the same database temperature as the last time it was
// asked (in the layer above, for every layer colder than the floor after the first) would get
// the same answers, and keeps them (except on the plain path). A group whose class the layer
// does not hold is not asked.
void database_optics(const ColumnInputs& in, const float& tbar, const EmptyClasses& empty,
                     LayerBins& b) {
    const float t = fourstream::database_temperature(tbar);
    const int* const dbsel[2] = {in.dbsel2, in.dbsel4};
    for (int g = 0; g < 2; ++g) {
        if (empty.group[g]) {
            zero_database_group(b, g);
            continue;
        }
        if (t == b.database_temp[g] && !in.plain) continue;
        b.database_temp[g] = t;
        b.database_zero[g] = false;
        const Group& grp = db_groups[g];
        fourstream::detail::database_cross_sections(in.freq, &tbar, dbsel[g], &rz_[grp.first - 1],
                                                    &grp.count, &b.csbin[2 * (grp.first - 1)],
                                                    &b.gbin[grp.first - 1],
                                                    &b.rhoeff[grp.first - 1], in.dbase, in.plain);
    }
}

// 5.8 Database bins of a layer without either database class: what par_ gives for two zero
// contents (code 0, number 0), without asking it.
void empty_database_bins(LayerBins& b) {
    for (const Group& g : db_groups) {
        std::fill(&b.rbin[g.first - 1], &b.rbin[g.first - 1 + g.count], 0.0f);
        std::fill(&b.nbin[g.first - 1], &b.nbin[g.first - 1 + g.count], 0.0f);
    }
}

// Whether the Mie bins hold nothing at all (every code and number zero), which with empty
// database bins makes a layer without particles.
bool empty_mie_bins(const LayerBins& b) {
    for (const Group& g : mie_groups)
        for (int k = g.first - 1; k < g.first - 1 + g.count; ++k)
            if (b.rbin[k] != 0.0f || b.nbin[k] != 0.0f) return false;
    return true;
}

// 5.8 Database bins.
void fill_database_bins(const ColumnInputs& in, int i, const float& densfac, LayerBins& b) {
    par_(b.rbin, b.nbin, &in.hyd5[i - 1], &in.hyd6[i - 1], &in.hyd2[i - 1], in.spec2, in.spec4,
         b.rhoeff, &densfac, in.len_spec2, in.len_spec4);
}

// 5.9 Water paths; a layer without particles adds dz x 0, which is what totw_ gives it.
void add_water_paths(const LayerBins& b, bool no_particles, float dz, float* lwp, float* iwp) {
    float wliq = 0.0f, wice = 0.0f;
    if (!no_particles) totw_(b.rbin, b.nbin, &wliq, &wice);
    *lwp = dz * wliq + *lwp;
    *iwp = dz * wice + *iwp;
}

// Single-scattering properties of a layer as they pass through its steps.
struct Scattering {
    float omega;  // albedo
    float glay;   // asymmetry
};

// 5.11 Optical depth and raw albedo from the layer's coefficients; s collects the unscaled
// scattering optical depth. A layer without extinction has no albedo to speak of: it counts
// as non-scattering.
Scattering layer_scattering(const float (&klay)[3], float glay, float dz, float& tau_i, float& s) {
    tau_i = dz * klay[2];
    const float omega = klay[2] == 0.0f ? 0.0f : klay[1] / klay[2];
    s = tau_i * omega + s;
    return Scattering{omega, glay};
}

// 5.10, 5.11 Coefficients of the bins and the gas, optical depth and raw albedo.
Scattering layer_coefficients(const LayerBins& b, const float& kgas, float dz, float& tau_i,
                              float& s) {
    float klay[3], glay;
    kcoef_(&nbin_all, b.nbin, b.csbin, b.gbin, &kgas, klay, &glay);
    return layer_scattering(klay, glay, dz, tau_i, s);
}

// 5.10 for a layer without particles: what kcoef_ gives when every bin has number zero (sums
// of +0, then the gas).
Scattering gas_coefficients(const float& kgas, float dz, float& tau_i, float& s) {
    float klay[3];
    klay[0] = 0.0f;
    klay[1] = 0.0f;
    klay[0] = klay[0] + kgas;
    klay[2] = klay[0] + klay[1];
    return layer_scattering(klay, 0.0f, dz, tau_i, s);
}

// 5.12 Albedo clamp (strict tests).
void clamp_albedo(Scattering& sc) {
    if (sc.omega < albedo_floor) {
        sc.omega = albedo_floor;
        sc.glay = 0.0f;
    } else if (sc.omega > albedo_ceiling) {
        sc.omega = albedo_ceiling;
    }
}

// 5.13, 5.14 Phase moments and delta-M scaling of the forward peak f = chi4 / 9.
void delta_m(Scattering& sc, float& tau_i, float (&chi)[FS_NMOM + 1]) {
    hgpf_(&nmom, &sc.glay, chi);
    const float f = chi[4] / 9.0f;
    const float d = 1.0f - f;
    const float e = 1.0f - sc.omega * f;
    sc.omega = (sc.omega * d) / e;
    tau_i = e * tau_i;
    chi[0] = (chi[0] - f) / d;
    chi[1] = (chi[1] - f * 3.0f) / d;
    chi[2] = (chi[2] - f * 5.0f) / d;
    chi[3] = (chi[3] - f * 7.0f) / d;
}

// 5.15 Planck terms, linear in scaled optical depth. The particular solution of a layer
// carries the slope itself, and the homogeneous modes cancel it again: in single precision
// that costs about 1e-7 of the slope, (bbottom - btop) / tau, which grows without bound as the
// layer thins (1e10 K and more in the upper mesosphere). A thin layer is therefore taken at
// the mean of its two Planck terms, which departs from the linear source only by terms of
// order (bbottom - btop) tau^2; below thin_layer that is the smaller of the two errors.
void planck_terms(const ColumnInputs& in, int i, float tau_i, const LayerArrays& out) {
    const float bupper = bwt_(in.freq, &in.tlev[i - 1]);
    const float bbottom = bwt_(in.freq, &in.tlev[i]);
    if (tau_i < thin_layer) {
        out.btop[i - 1] = (bupper + bbottom) * 0.5f;
        out.bslope[i - 1] = 0.0f;
    } else {
        out.btop[i - 1] = bupper;
        out.bslope[i - 1] = (bbottom - out.btop[i - 1]) / tau_i;
    }
}

// 5.16 Per-layer outputs.
void store_layer_optics(int i, const Scattering& sc, const float (&chi)[FS_NMOM + 1],
                        const LayerArrays& out) {
    out.ssalb[i - 1] = sc.omega;
    float* const pmom_i = &out.pmom[FS_PMOM_PER_LAYER * (i - 1)];
    for (int k = 0; k <= FS_NORDER; ++k) pmom_i[k] = chi[k];
}

// 5.17 The layer's eigen-solution.
void eigen_solution(int i, const Scattering& sc, const float (&chi)[FS_NMOM + 1],
                    const LayerArrays& out) {
    strmkw_(&norder, &sc.omega, &out.eigval[FS_EIGVAL_PER_LAYER * (i - 1)],
            &out.eigvec[FS_EIGVEC_PER_LAYER * (i - 1)], chi, &out.btop[i - 1], &out.bslope[i - 1],
            &out.partsol[FS_PARTSOL_PER_LAYER * (i - 1)]);
}

// The eigen-solution of the layers without particles of one call. They all have the same
// albedo and phase moments (1e-5 and 1, 0, 0, 0, unless the gas absorption is not a number),
// so it is formed once and kept; only the particular solution depends on a layer's Planck
// terms. key: the bits of the albedo and moments 0 .. norder it was formed for.
struct KeptEigen {
    bool valid = false;
    std::uint32_t key[FS_NORDER + 2];
    fourstream::detail::EigenBlocks blocks;
};

// 5.17 for a layer without particles: strmkw_'s two halves, the first kept while the albedo
// and moments repeat.
void gas_eigen_solution(int i, const Scattering& sc, const float (&chi)[FS_NMOM + 1],
                        const LayerArrays& out, KeptEigen& kept) {
    std::uint32_t key[FS_NORDER + 2];
    std::memcpy(&key[0], &sc.omega, sizeof(float));
    std::memcpy(&key[1], chi, sizeof(float) * (FS_NORDER + 1));
    if (!kept.valid || std::memcmp(key, kept.key, sizeof key) != 0) {
        fourstream::detail::eigen_blocks(&norder, sc.omega, chi, kept.blocks);
        std::memcpy(kept.key, key, sizeof key);
        kept.valid = true;
    }
    std::copy(kept.blocks.eigval, kept.blocks.eigval + FS_EIGVAL_PER_LAYER,
              &out.eigval[FS_EIGVAL_PER_LAYER * (i - 1)]);
    std::copy(kept.blocks.eigvec, kept.blocks.eigvec + FS_EIGVEC_PER_LAYER,
              &out.eigvec[FS_EIGVEC_PER_LAYER * (i - 1)]);
    fourstream::detail::particular_solution(kept.blocks, sc.omega, out.btop[i - 1],
                                            out.bslope[i - 1],
                                            &out.partsol[FS_PARTSOL_PER_LAYER * (i - 1)]);
}

// The size bins of every layer of a column as the bin fillers left them, kept from one
// frequency to the next (the multi-frequency entry): drp_ takes nothing that depends on the
// frequency, par_ only rhoeff from the database. Per layer, in the caller's work area:
// codes and numbers of the 40 Mie bins after drp_, codes and numbers of the 40 database
// bins after par_, and the rhoeff of the database bins that par_ was given.
constexpr int mie_bins[] = {FS_G1_FIRST, FS_G1_COUNT, FS_G3_FIRST,
                            FS_G3_COUNT, FS_G5_FIRST, FS_G5_COUNT};
constexpr int db_bins[] = {FS_G2_FIRST, FS_G2_COUNT, FS_G4_FIRST, FS_G4_COUNT};
constexpr int cached_bins = FS_G1_COUNT + FS_G3_COUNT + FS_G5_COUNT;
static_assert(cached_bins == FS_G2_COUNT + FS_G4_COUNT);
constexpr std::ptrdiff_t cache_per_layer = 5 * cached_bins;
static_assert(FS_WORK_PER_LAYER + cache_per_layer == FS_WORKM_PER_LAYER);

struct BinCache {
    float* store;    // cache_per_layer floats per layer
    int drp_layers;  // layers 1 .. drp_layers hold drp_'s bins
    int par_layers;  // layers 1 .. par_layers hold par_'s bins and their rhoeff

    float* mie(int i) const { return store + cache_per_layer * (i - 1); }
    float* db(int i) const { return mie(i) + 2 * cached_bins; }
    float* rho(int i) const { return mie(i) + 4 * cached_bins; }

    // A layer without database classes (under the zero-content rule) has no par_ bins, so the
    // database part of its block is free: its first float records, when drp_'s bins are kept,
    // whether they were all empty, so that the later frequencies know that the layer holds
    // no particles without filling or looking at its bins. Only for such layers.
    void note_empty_mie_bins(int i, bool empty) const { db(i)[0] = empty ? 1.0f : 0.0f; }
    bool known_without_particles(int i) const { return i <= drp_layers && db(i)[0] == 1.0f; }
};

// Copies the bins of the groups listed in `groups` (first, count pairs) between the layer's
// arrays and a cache block (codes, then numbers), into the block when to_block.
template <std::size_t N>
void copy_bins(const int (&groups)[N], LayerBins& b, float* block, bool to_block) {
    float* codes = block;
    float* numbers = block + cached_bins;
    for (std::size_t g = 0; g < N; g += 2) {
        float* const rbin = &b.rbin[groups[g] - 1];
        float* const nbin = &b.nbin[groups[g] - 1];
        const int count = groups[g + 1];
        if (to_block) {
            std::copy(rbin, rbin + count, codes);
            std::copy(nbin, nbin + count, numbers);
        } else {
            std::copy(codes, codes + count, rbin);
            std::copy(numbers, numbers + count, nbin);
        }
        codes += count;
        numbers += count;
    }
}

// Whether the rhoeff of the database bins equals, bit for bit, what par_ was given for layer i.
bool same_rhoeff(const LayerBins& b, const float* rho) {
    for (std::size_t g = 0; g < 4; g += 2) {
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(db_bins[g + 1]);
        if (std::memcmp(&b.rhoeff[db_bins[g] - 1], rho, bytes) != 0) return false;
        rho += db_bins[g + 1];
    }
    return true;
}

void keep_rhoeff(const LayerBins& b, float* rho) {
    for (std::size_t g = 0; g < 4; g += 2) {
        const float* const from = &b.rhoeff[db_bins[g] - 1];
        rho = std::copy(from, from + db_bins[g + 1], rho);
    }
}

// 5.1, 5.4-5.8 The bins of layer i and their optics. False when a routine it called reported
// a failure since layers_mark. With a cache, drp_ runs only for a layer not yet in it and par_
// only when rhoeff differs from what it was given before; otherwise their bins come from the
// cache (bins that the same calls would produce). Under the zero-content rule a database
// class the layer does not hold is not asked for. no_particles: whether the layer then holds
// nothing at all (no database class and every Mie bin empty).
bool layer_bins(const ColumnInputs& in, int i, const LayerMeans& mean, const EmptyClasses& empty,
                unsigned long layers_mark, LayerBins& bins, BinCache* cache, bool& no_particles) {
    clear_bin_optics(bins);
    const float densfac = density_factor(in, mean);
    if (cache != nullptr && i <= cache->drp_layers) {
        copy_bins(mie_bins, bins, cache->mie(i), false);
    } else {
        fill_mie_bins(in, i, densfac, bins);
        if (cache != nullptr) {
            copy_bins(mie_bins, bins, cache->mie(i), true);
            cache->drp_layers = i;
            if (empty.both()) cache->note_empty_mie_bins(i, empty_mie_bins(bins));
        }
    }
    mie_optics(in, mean.tbar, bins);
    database_optics(in, mean.tbar, empty, bins);
    if (failed_since(layers_mark)) return false;

    if (empty.both()) {
        empty_database_bins(bins);
    } else if (cache != nullptr && i <= cache->par_layers && same_rhoeff(bins, cache->rho(i))) {
        copy_bins(db_bins, bins, cache->db(i), false);
    } else {
        fill_database_bins(in, i, densfac, bins);
        if (cache != nullptr) {
            copy_bins(db_bins, bins, cache->db(i), true);
            keep_rhoeff(bins, cache->rho(i));
            cache->par_layers = std::max(cache->par_layers, i);
        }
    }
    no_particles = empty.both() && empty_mie_bins(bins);
    return true;
}

// 5. Layer i, steps 5.1 to 5.17. False when a routine it called reported a failure since
// layers_mark (the layer then ends there). A layer without particles takes what kcoef_,
// totw_ and strmkw_ give such a layer (5.9, 5.10, 5.17) without calling them; with a cache
// that already knows the layer holds nothing (an earlier frequency of the call found it so),
// its bins are neither filled nor looked at: the next layer writes every bin and Mie optics
// it reads, and a database group's optics are kept or zeroed by the temperature and class of
// the layer that reads them.
// Always inlined into the loop over the layers (its one caller), as the forward run's speed
// relies on.
[[gnu::always_inline]] inline bool compute_layer(const ColumnInputs& in, int i,
                                                 unsigned long layers_mark, LayerBins& bins,
                                                 const LayerArrays& out, float& s, float* lwp,
                                                 float* iwp, KeptEigen& kept,
                                                 BinCache* cache = nullptr) {
    const LayerMeans mean = layer_means(in, i);
    const float kgas = gas_absorption(in, mean);
    bins.kgas = kgas;
    const EmptyClasses empty = empty_database_classes(in, i);
    bool no_particles = cache != nullptr && empty.both() && cache->known_without_particles(i);
    if (!no_particles && !layer_bins(in, i, mean, empty, layers_mark, bins, cache, no_particles))
        return false;
    add_water_paths(bins, no_particles, mean.dz, lwp, iwp);
    float& tau_i = out.tau[i - 1];
    Scattering sc = no_particles ? gas_coefficients(kgas, mean.dz, tau_i, s)
                                 : layer_coefficients(bins, kgas, mean.dz, tau_i, s);
    clamp_albedo(sc);
    float chi[FS_NMOM + 1];
    delta_m(sc, tau_i, chi);
    planck_terms(in, i, tau_i, out);
    store_layer_optics(i, sc, chi, out);
    if (no_particles) {
        gas_eigen_solution(i, sc, chi, out, kept);
    } else {
        eigen_solution(i, sc, chi, out);
    }
    return !failed_since(layers_mark);
}

// After a failure in layer failed_layer: the water paths miss layers, and the layers from the
// failed one down have no optics: NaN, so that nothing of an earlier call passes for a result.
void invalidate_layers(int failed_layer, int n, const LayerArrays& out, float* lwp, float* iwp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    *lwp = nan;
    *iwp = nan;
    const auto from = [&](float* a, int per_layer) {
        std::fill(a + per_layer * (failed_layer - 1), a + per_layer * n, nan);
    };
    from(out.tau, 1);
    from(out.ssalb, 1);
    from(out.pmom, FS_PMOM_PER_LAYER);
    from(out.btop, 1);
    from(out.bslope, 1);
    from(out.eigval, FS_EIGVAL_PER_LAYER);
    from(out.eigvec, FS_EIGVEC_PER_LAYER);
    from(out.partsol, FS_PARTSOL_PER_LAYER);
}

// 6. Solver passes: vertical (p = 1) unless only horizontal is asked, then horizontal (p = 2)
// unless only vertical is asked. Without a valid output layer a requested element becomes
// NaN, so that no earlier value can pass for a result. After a failure (surface, layers, or
// the solver in an earlier pass) no solver runs and every requested element is NaN. Returns
// the solver of the passes (none when no pass ran).
//
// The band system of a column does not depend on the specular reflectivity nor on the view:
// once a pass has solved it (band.solved), the later passes of the same column and frequency
// sweep along their view on its solution (band.mu: the |mu| of the downward sweep the last
// pass left in row 1). The plain path solves it in every pass.
struct BandState {
    bool solved = false;
    float mu = 0.0f;
};

using fourstream::detail::SolverChoice;

// One pass of the scattering solver into tbout.
void scattering_pass(const fourstream::detail::ScatteringColumn& column, const float* rspec,
                     const int* lout, const float* mu, bool plain, float* tbout, BandState& band) {
    const unsigned long pass_mark = fourstream::failures_reported();
    const bool kept = band.solved;
    if (kept || fourstream::detail::solve_band_system(column, tbout)) {
        fourstream::detail::view_sweeps(column, rspec, lout, mu, kept && band.mu == std::fabs(*mu),
                                        tbout);
    }
    band.solved = !plain && !failed_since(pass_mark);
    band.mu = std::fabs(*mu);
}

SolverChoice solver_passes(const int* nlayer, const float* freq, const float* tsfc,
                           const float* tlev, const int* lout, const int* ipol, const float* mu,
                           const Surface& sfc, char* reflkind, int len_reflkind,
                           const LayerArrays& w, float s, bool lout_valid, bool failed, bool plain,
                           float* tb, BandState& band) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int* const ipiv = reinterpret_cast<int*>(w.tbprof);  // the pivots of the banded solve
    const bool scattering = s > scattering_threshold;
    const fourstream::detail::ScatteringColumn column{.nlayer = nlayer,
                                                      .freq = freq,
                                                      .tsfc = tsfc,
                                                      .rdif = sfc.rdif,
                                                      .reflkind = reflkind,
                                                      .len_reflkind = len_reflkind,
                                                      .pmom = w.pmom,
                                                      .ssalb = w.ssalb,
                                                      .btop = w.btop,
                                                      .bslope = w.bslope,
                                                      .partsol = w.partsol,
                                                      .nquad = &nquad,
                                                      .norder = &norder,
                                                      .eigval = w.eigval,
                                                      .eigvec = w.eigvec,
                                                      .tau = w.tau,
                                                      .bandmat = w.bandmat,
                                                      .rhs = w.rhs,
                                                      .ipiv = ipiv};
    SolverChoice ran = SolverChoice::none;
    for (int p = 1; p <= 2; ++p) {
        if ((p == 1 && *ipol == 2) || (p == 2 && *ipol == 1)) continue;
        if (!lout_valid || failed) {
            tb[p - 1] = nan;
            continue;
        }
        const unsigned long pass_mark = fourstream::failures_reported();
        float tbout[2];
        ran = scattering ? SolverChoice::four_stream : SolverChoice::non_scattering;
        if (scattering) {
            scattering_pass(column, &sfc.rspec[p - 1], lout, mu, plain, tbout, band);
        } else {
            tbnosct_(nlayer, tsfc, sfc.rdif, reflkind, &sfc.rspec[p - 1], &nquad, w.tau, tlev,
                     tbout, lout, mu, w.tbprof, len_reflkind);
        }
        tb[p - 1] = *mu > 0.0f ? tbout[0] : tbout[1];
        if (failed_since(pass_mark)) {
            failed = true;
            if (p == 2 && *ipol != 2) tb[0] = nan;  // the vertical pass before it
            tb[p - 1] = nan;
        }
    }
    return ran;
}

// difemis_ at freq; failed: it reported a failure.
float diffuse_emissivity(const float* freq, const float* tsfc, const int* isfc, const float* sfcpar,
                         const float* wspd, bool& failed) {
    const unsigned long mark = fourstream::failures_reported();
    float ediff;
    difemis_(freq, tsfc, isfc, sfcpar, wspd, &ediff);
    failed = failed_since(mark);
    return ediff;
}

// rsurf_ at freq and mu into rspec; true when it reported a failure.
bool specular_reflectivities(const float* freq, const float* tsfc, const int* isfc,
                             const float* sfcpar, const float* wspd, const float* mu,
                             float* rspec) {
    const unsigned long mark = fourstream::failures_reported();
    rsurf_(freq, tsfc, isfc, sfcpar, wspd, mu, &nmu_view, rspec);
    return failed_since(mark);
}

// The surface of one mwstrm4m_ call depends on the frequency and the viewing cosine, not on
// the atmosphere (the temperature, kind, parameter and wind are the call's): a frequency
// asked again reuses its diffuse emissivity, and a frequency and cosine asked again (the
// same bits) their specular reflectivities. Only results without a failure are kept, so a
// failure is reported as often as before. A fixed number of places, no allocation; past
// them a value is computed again, which gives the same bits.
class SurfaceMemo {
  public:
    // difemis_ at freq, from the memo or computed (and kept when it did not fail).
    float diffuse(const float* freq, const float* tsfc, const int* isfc, const float* sfcpar,
                  const float* wspd, bool& failed) {
        const std::uint32_t f = bits_of(*freq);
        for (int k = 0; k < n_diffuse_; ++k) {
            if (diffuse_[k].freq == f) {
                failed = false;
                return diffuse_[k].ediff;
            }
        }
        const float ediff = diffuse_emissivity(freq, tsfc, isfc, sfcpar, wspd, failed);
        if (!failed && n_diffuse_ < places) diffuse_[n_diffuse_++] = Diffuse{f, ediff};
        return ediff;
    }

    // rsurf_ at freq and mu into rspec, likewise; true when it failed.
    bool specular(const float* freq, const float* tsfc, const int* isfc, const float* sfcpar,
                  const float* wspd, const float* mu, float* rspec) {
        const std::uint32_t f = bits_of(*freq), m = bits_of(*mu);
        for (int k = 0; k < n_specular_; ++k) {
            if (specular_[k].freq == f && specular_[k].mu == m) {
                rspec[0] = specular_[k].rspec[0];
                rspec[1] = specular_[k].rspec[1];
                return false;
            }
        }
        if (specular_reflectivities(freq, tsfc, isfc, sfcpar, wspd, mu, rspec)) return true;
        if (n_specular_ < places) specular_[n_specular_++] = Specular{f, m, {rspec[0], rspec[1]}};
        return false;
    }

  private:
    static constexpr int places = 32;
    static std::uint32_t bits_of(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    }
    struct Diffuse {
        std::uint32_t freq;
        float ediff;
    };
    struct Specular {
        std::uint32_t freq, mu;
        float rspec[2];
    };
    Diffuse diffuse_[places];
    Specular specular_[places];
    int n_diffuse_ = 0;
    int n_specular_ = 0;
};

// 4. Surface at one view, from the diffuse emissivity ediff of its frequency (diffuse_failed:
// difemis_ reported a failure): diffuse reflectivity for the quadrature streams, specular
// reflectivities (vertical, horizontal) at the viewing cosine, from the memo when there is
// one. A surface that failed in difemis_ would fail again in rsurf_: its reflectivities are
// NaN and no solver runs. The layers do not depend on the surface and are computed as usual.
Surface view_surface(SurfaceMemo* memo, float ediff, bool diffuse_failed, const float* freq,
                     const float* tsfc, const int* isfc, const float* sfcpar, const float* wspd,
                     const float* mu) {
    Surface sfc{{1.0f - ediff, 1.0f - ediff}, {}, diffuse_failed};
    if (sfc.failed) {
        sfc.rspec[0] = sfc.rspec[1] = std::numeric_limits<float>::quiet_NaN();
    } else if (memo != nullptr) {
        sfc.failed = memo->specular(freq, tsfc, isfc, sfcpar, wspd, mu, sfc.rspec);
    } else {
        sfc.failed = specular_reflectivities(freq, tsfc, isfc, sfcpar, wspd, mu, sfc.rspec);
    }
    return sfc;
}

// Where the layers of one frequency of an mwstrm4m call are told.
struct Recorder {
    fourstream::detail::LayerSink* sink;
    int frequency;
};

// What compute_layer is about to do with layer i's bins, for a recorder (LayerRecord).
struct LayerNote {
    bool filled;       // its bins filled (or taken from the cache) and their optics formed
    bool par;          // its database bins par_'s
    bool database[2];  // database group g's optics cspar_'s at the layer's temperature
};

LayerNote note_layer(const ColumnInputs& in, int i, const BinCache* cache) {
    const EmptyClasses empty = empty_database_classes(in, i);
    const bool filled = !(cache != nullptr && empty.both() && cache->known_without_particles(i));
    return LayerNote{
        filled, filled && !empty.both(), {filled && !empty.group[0], filled && !empty.group[1]}};
}

// Tells the recorder layer i as compute_layer left it.
void record_layer(const Recorder& rec, int i, const LayerNote& note, const LayerBins& bins,
                  const LayerArrays& out) {
    const float* const pmom_i = &out.pmom[FS_PMOM_PER_LAYER * (i - 1)];
    const fourstream::detail::LayerRecord record{
        .frequency = rec.frequency,
        .layer = i,
        .kgas = bins.kgas,
        .filled = note.filled,
        .rbin = bins.rbin,
        .nbin = bins.nbin,
        .par = note.par,
        .csbin = bins.csbin,
        .gbin = bins.gbin,
        .rhoeff = bins.rhoeff,
        .database = {note.database[0], note.database[1]},
        .optics = {out.tau[i - 1], out.ssalb[i - 1], pmom_i[1], pmom_i[2], pmom_i[3]}};
    rec.sink->layer(record);
}

// The layers 1 .. n of one frequency from the top down into `out`; s collects the unscaled
// scattering optical depth. A failure inside layer i ends the loop there, and the layers from
// it down are invalidated: returns i (0: none failed). Each complete layer is told to the
// recorder, when there is one.
int column_layers(const ColumnInputs& in, LayerBins& bins, const LayerArrays& out, float& s,
                  float* lwp, float* iwp, KeptEigen& kept, BinCache* cache,
                  const Recorder* rec = nullptr) {
    const unsigned long layers_mark = fourstream::failures_reported();
    for (int i = 1; i <= in.n; ++i) {
        const LayerNote note = rec != nullptr ? note_layer(in, i, cache) : LayerNote{};
        if (!compute_layer(in, i, layers_mark, bins, out, s, lwp, iwp, kept, cache)) {
            invalidate_layers(i, in.n, out, lwp, iwp);
            return i;
        }
        if (rec != nullptr) record_layer(*rec, i, note, bins, out);
    }
    return 0;
}

// rad_, and which solver its passes ran.
SolverChoice column_driver(const float* freq, const int* nlayer, const int* lout, const int* ipol,
                           const float* mu, const float* hyd1, const float* hyd2, const float* hyd3,
                           const float* hyd4, const float* hyd5, const float* hyd6,
                           const float* hyd7, const float* hyd8, const float* plev,
                           const float* tlev, const float* hlev, const float* zlev,
                           const float* tsfc, const int* isfc, const float* sfcpar,
                           const float* wspd, const char* spec2, const int* dbsel2,
                           const char* spec4, const int* dbsel4, const int* drpopt,
                           const char* mixrule, float* tb, float* lwp, float* iwp,
                           const LayerArrays& arrays, char* reflkind, const int* dbase,
                           int len_spec2, int len_spec4, int len_mixrule, int len_reflkind) {
    const int n = *nlayer;
    const ColumnInputs in = column_inputs(
        freq, n, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8, plev, tlev, hlev, zlev, spec2,
        dbsel2, spec4, dbsel4, drpopt, mixrule, dbase, len_spec2, len_spec4, len_mixrule);

    const bool lout_valid = output_layer_valid(*lout, n);
    default_reflection_kind(reflkind, len_reflkind);

    // Failures that the routines called from here report (when the installed error handler
    // returns) are told apart by the count before and after them.
    start_water_paths(lwp, iwp);
    bool diffuse_failed = false;
    const float ediff = diffuse_emissivity(freq, tsfc, isfc, sfcpar, wspd, diffuse_failed);
    const Surface sfc =
        view_surface(nullptr, ediff, diffuse_failed, freq, tsfc, isfc, sfcpar, wspd, mu);

    // 5. The layers from the top down.
    LayerBins bins;
    KeptEigen kept;
    float s = 0.0f;
    const int failed_layer = column_layers(in, bins, arrays, s, lwp, iwp, kept, nullptr);

    const bool failed = sfc.failed || failed_layer > 0;
    BandState band;
    return solver_passes(nlayer, freq, tsfc, tlev, lout, ipol, mu, sfc, reflkind, len_reflkind,
                         arrays, s, lout_valid, failed, in.plain, tb, band);
}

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
    const LayerArrays arrays{.bandmat = bandmat,
                             .rhs = rhs,
                             .eigval = eigval,
                             .eigvec = eigvec,
                             .tau = tau,
                             .tbprof = tbprof,
                             .partsol = partsol,
                             .ssalb = ssalb,
                             .pmom = pmom,
                             .btop = btop,
                             .bslope = bslope};
    column_driver(freq, nlayer, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8,
                  plev, tlev, hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2, dbsel2, spec4, dbsel4,
                  drpopt, mixrule, tb, lwp, iwp, arrays, reflkind, dbase, len_spec2, len_spec4,
                  len_mixrule, len_reflkind);
}

fourstream::detail::SolverChoice fourstream::detail::mwstrm4(
    const float* freq, const int* nlayer, const int* lout, const int* ipol, const float* mu,
    const float* hyd1, const float* hyd2, const float* hyd3, const float* hyd4, const float* hyd5,
    const float* hyd6, const float* hyd7, const float* hyd8, const float* plev, const float* tlev,
    const float* hlev, const float* zlev, const float* tsfc, const int* isfc, const float* sfcpar,
    const float* wspd, const char* spec2, const int* dbsel2, const char* spec4, const int* dbsel4,
    const int* drpopt, const char* mixrule, float* tb, float* lwp, float* iwp, float* work,
    char* reflkind, const int* dbase, int len_spec2, int len_spec4, int len_mixrule,
    int len_reflkind) {
    return column_driver(freq, nlayer, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7,
                         hyd8, plev, tlev, hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2, dbsel2,
                         spec4, dbsel4, drpopt, mixrule, tb, lwp, iwp, work_arrays(work, *nlayer),
                         reflkind, dbase, len_spec2, len_spec4, len_mixrule, len_reflkind);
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
    fourstream::detail::mwstrm4(freq, nlayer, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6,
                                hyd7, hyd8, plev, tlev, hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2,
                                dbsel2, spec4, dbsel4, drpopt, mixrule, tb, lwp, iwp, work,
                                reflkind, dbase, len_spec2, len_spec4, len_mixrule, len_reflkind);
}

void fourstream::detail::mwstrm4m(
    const int* nfreq, const float* freq, const int* nlayer, const int* nview, const int* lout,
    const int* ipol, const float* mu, const float* hyd1, const float* hyd2, const float* hyd3,
    const float* hyd4, const float* hyd5, const float* hyd6, const float* hyd7, const float* hyd8,
    const float* plev, const float* tlev, const float* hlev, const float* zlev, const float* tsfc,
    const int* isfc, const float* sfcpar, const float* wspd, const char* spec2, const int* dbsel2,
    const char* spec4, const int* dbsel4, const int* drpopt, const char* mixrule, float* tb,
    float* lwp, float* iwp, int* solver, float* work, char* reflkind, const int* dbase,
    int len_spec2, int len_spec4, int len_mixrule, int len_reflkind, LayerSink* sink) {
    const int n = *nlayer;
    const LayerArrays arrays = work_arrays(work, n);
    default_reflection_kind(reflkind, len_reflkind);
    const int views = std::max(*nview, 0);
    ColumnInputs in = column_inputs(freq, n, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8, plev,
                                    tlev, hlev, zlev, spec2, dbsel2, spec4, dbsel4, drpopt, mixrule,
                                    dbase, len_spec2, len_spec4, len_mixrule);
    // The plain path keeps nothing from one frequency or view to the next.
    BinCache cache{work + FS_WORK_PER_LAYER * static_cast<std::ptrdiff_t>(std::max(n, 0)), 0, 0};
    BinCache* const kept_bins = in.plain ? nullptr : &cache;

    LayerBins bins;
    KeptEigen kept;  // does not depend on the frequency
    SurfaceMemo memo;
    SurfaceMemo* const surface = in.plain ? nullptr : &memo;
    // The plain path tells nothing: whoever listens computes it all again.
    LayerSink* const told = in.plain ? nullptr : sink;
    for (int f = 0; f < *nfreq; ++f) {
        const float* const fr = &freq[f];
        in.freq = fr;
        // The diffuse reflectivity does not depend on the view: once per distinct frequency.
        start_water_paths(&lwp[f], &iwp[f]);
        bool diffuse_failed = false;
        const float ediff = surface != nullptr
                                ? surface->diffuse(fr, tsfc, isfc, sfcpar, wspd, diffuse_failed)
                                : diffuse_emissivity(fr, tsfc, isfc, sfcpar, wspd, diffuse_failed);

        // The layers, as rad_ computes them (from bins that start empty), with the bins kept
        // from frequency to frequency.
        bins = LayerBins{};
        float s = 0.0f;
        const Recorder rec{told, f};
        const int failed_layer = column_layers(in, bins, arrays, s, &lwp[f], &iwp[f], kept,
                                               kept_bins, told != nullptr ? &rec : nullptr);

        // Every view: its specular reflectivities, then the passes of rad_, which share one
        // solve of the band system.
        BandState band;
        bool solve_failed = false;
        for (int v = 0; v < views; ++v) {
            const bool lout_valid = output_layer_valid(lout[v], n);
            const Surface sfc =
                view_surface(surface, ediff, diffuse_failed, fr, tsfc, isfc, sfcpar, wspd, &mu[v]);
            if (told != nullptr && !sfc.failed) told->surface(f, v, sfc.rdif[0], sfc.rspec);
            const unsigned long pass_mark = fourstream::failures_reported();
            const SolverChoice ran = solver_passes(
                nlayer, fr, tsfc, tlev, &lout[v], ipol, &mu[v], sfc, reflkind, len_reflkind, arrays,
                s, lout_valid, sfc.failed || failed_layer > 0 || solve_failed, in.plain,
                &tb[2 * (v + static_cast<std::ptrdiff_t>(views) * f)], band);
            // A singular system stays singular for the other views of this frequency.
            if (s > scattering_threshold && failed_since(pass_mark)) solve_failed = true;
            solver[v + static_cast<std::ptrdiff_t>(views) * f] = static_cast<int>(ran);
        }
    }
}

extern "C" void mwstrm4m_(const int* nfreq, const float* freq, const int* nlayer, const int* nview,
                          const int* lout, const int* ipol, const float* mu, const float* hyd1,
                          const float* hyd2, const float* hyd3, const float* hyd4,
                          const float* hyd5, const float* hyd6, const float* hyd7,
                          const float* hyd8, const float* plev, const float* tlev,
                          const float* hlev, const float* zlev, const float* tsfc, const int* isfc,
                          const float* sfcpar, const float* wspd, const char* spec2,
                          const int* dbsel2, const char* spec4, const int* dbsel4,
                          const int* drpopt, const char* mixrule, float* tb, float* lwp, float* iwp,
                          int* solver, float* work, char* reflkind, const int* dbase, int len_spec2,
                          int len_spec4, int len_mixrule, int len_reflkind) {
    fourstream::detail::mwstrm4m(nfreq, freq, nlayer, nview, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4,
                                 hyd5, hyd6, hyd7, hyd8, plev, tlev, hlev, zlev, tsfc, isfc, sfcpar,
                                 wspd, spec2, dbsel2, spec4, dbsel4, drpopt, mixrule, tb, lwp, iwp,
                                 solver, work, reflkind, dbase, len_spec2, len_spec4, len_mixrule,
                                 len_reflkind, nullptr);
}
