#include "adjoint/layer_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "constants.h"
#include "driver/error.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "optics/absub.h"

namespace fourstream::adjoint {

namespace {

struct Group {
    int first, count;  // first bin (1-based), number of bins
};
constexpr Group mie_groups[] = {
    {FS_G1_FIRST, FS_G1_COUNT}, {FS_G3_FIRST, FS_G3_COUNT}, {FS_G5_FIRST, FS_G5_COUNT}};
constexpr Group db_groups[] = {{FS_G2_FIRST, FS_G2_COUNT}, {FS_G4_FIRST, FS_G4_COUNT}};
constexpr int absorb_option = 0;
constexpr int nmie = FS_NMIE;
constexpr int nmom = FS_NMOM;
constexpr float albedo_floor = 1e-5f;
constexpr float albedo_ceiling = 0.99999f;
constexpr std::size_t kept = 12;  // cross-section sets kept per layer

static_assert(FS_G1_COUNT <= FS_G5_COUNT && FS_G3_COUNT <= FS_G5_COUNT);
// Every group in the order of its bins, and where the Mie and database groups are among them.
constexpr Group groups_in_order[5] = {{FS_G1_FIRST, FS_G1_COUNT},
                                      {FS_G2_FIRST, FS_G2_COUNT},
                                      {FS_G3_FIRST, FS_G3_COUNT},
                                      {FS_G4_FIRST, FS_G4_COUNT},
                                      {FS_G5_FIRST, FS_G5_COUNT}};
constexpr int mie_in_order[3] = {0, 2, 4};
constexpr int db_in_order[2] = {1, 3};
static_assert(FS_G1_FIRST < FS_G2_FIRST && FS_G2_FIRST < FS_G3_FIRST && FS_G3_FIRST < FS_G4_FIRST &&
              FS_G4_FIRST < FS_G5_FIRST);

// Whether some of count numbers is not zero (a NaN is not zero).
bool any_number(const float* nbin, int count) {
    for (int k = 0; k < count; ++k)
        if (nbin[k] != 0.0f) return true;
    return false;
}

bool all_finite(const float* v, int count) {
    for (int k = 0; k < count; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// Whether database group k's optics in d are all finite.
template <class Database>
bool finite_group(const Database& d, int k) {
    const Group& g = db_groups[k];
    return all_finite(&d.cs[2 * (g.first - 1)], 2 * g.count) &&
           all_finite(&d.g[g.first - 1], g.count);
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Whether n values have the same bits (a key's first value differs most often: compared first).
bool same_key(const float* a, const float* b, int n) {
    for (int k = 0; k < n; ++k)
        if (!same_bits(a[k], b[k])) return false;
    return true;
}

// The codes that Mie group k's cross sections are asked for, as the column driver forms
// them: a bin with a code but no particles is handed over empty (its series would only be
// multiplied by that zero). False when no bin holds particles: the group keeps zero optics.
bool particle_codes(const float* rbin, const float* nbin, int k, float (&codes)[FS_G5_COUNT]) {
    const Group& g = mie_groups[k];
    bool held = false;
    for (int b = 0; b < g.count; ++b) {
        const int at = g.first - 1 + b;
        const bool particles = std::fabs(rbin[at]) >= 1.0f && nbin[at] != 0.0f;
        codes[b] = particles ? rbin[at] : 0.0f;
        held = held || particles;
    }
    return held;
}

}  // namespace

void LayerModel::start_column() { banks_used_ = 0; }

void LayerModel::start(const LayerSetting& s) {
    drp_used_ = 0;
    par_used_ = 0;
    s_ = s;
    densfac_ = std::pow(s_.psfc / s_.pbar, 0.4f);
    set_frequency(s.freq);
}

void LayerModel::set_frequency(const float* freq) {
    s_.freq = freq;
    gas_.clear();
    for (std::size_t k = 0; k < banks_used_; ++k) {
        if (same_bits(banks_[k].freq, *freq)) {
            bank_ = k;
            return;
        }
    }
    if (banks_used_ == banks_.size()) banks_.emplace_back();
    bank_ = banks_used_++;
    Bank& b = banks_[bank_];
    b.freq = *freq;
    b.mie.resize(kept);
    for (Mie& m : b.mie) m.group = -1;
    b.mie_next = 0;
    b.db.resize(4);
    for (Database& d : b.db) {
        d.temp = std::numeric_limits<float>::quiet_NaN();
        d.have[0] = d.have[1] = false;
    }
    b.db_next = 0;
    an_.resize(2 * static_cast<std::size_t>(FS_NBIN) * FS_NMIE);
    bn_.resize(2 * static_cast<std::size_t>(FS_NBIN) * FS_NMIE);
}

// A kept set serves these codes when it has every bin they hold (a bin handed over empty is
// multiplied by a number of zero, whatever cross sections it is given).
const LayerModel::Mie* LayerModel::kept_mie(int group, float tbar, const float* codes) const {
    const auto count = static_cast<std::size_t>(mie_groups[group].count);
    for (const Mie& m : banks_[bank_].mie) {
        if (m.group != group || !same_bits(m.temp, tbar)) continue;
        bool serves = true;
        for (std::size_t k = 0; k < count && serves; ++k)
            serves = codes[k] == 0.0f || same_bits(m.codes[k], codes[k]);
        if (serves) return &m;
    }
    return nullptr;
}

// The next entry of the bank's ring, refilled for a group's codes at tbar (its cross
// sections still to be written).
LayerModel::Mie& LayerModel::next_mie(int group, float tbar, const float* codes) {
    Bank& b = banks_[bank_];
    Mie& m = b.mie[b.mie_next];
    b.mie_next = (b.mie_next + 1) % b.mie.size();
    m.group = group;
    m.serial = ++serial_;
    m.temp = tbar;
    std::copy(codes, codes + mie_groups[group].count, m.codes);
    return m;
}

const LayerModel::Mie& LayerModel::mie(int group, float tbar, const float* codes) {
    if (const Mie* kept = kept_mie(group, tbar, codes)) return *kept;
    const Group& g = mie_groups[group];
    Mie& m = next_mie(group, tbar, codes);
    std::fill(m.cs, m.cs + 2 * g.count, 0.0f);
    std::fill(m.g, m.g + g.count, 0.0f);
    // Only the csdrp_ call that follows reads the coefficients, and only the terms written
    // for the bins with terms: the rest of the block is left as it was instead of clearing
    // all nmie terms of every bin (which cost more than the series), as the column driver does.
    fourstream::detail::mie_coefficients(s_.freq, &tbar, codes, an_.data(), bn_.data(), &g.count,
                                         &nmie, nterm_, s_.mixrule, s_.len_mixrule,
                                         fourstream::detail::MieCall{.whole_block = false});
    csdrp_(s_.freq, &g.count, m.cs, m.g, an_.data(), bn_.data(), nterm_);
    return m;
}

// The entry of database temperature t (holding one group or both), or a fresh one.
LayerModel::Database& LayerModel::database_entry(float t) {
    Bank& bank = banks_[bank_];
    for (Database& d : bank.db)
        if (same_bits(d.temp, t)) return d;
    Database& d = bank.db[bank.db_next];
    bank.db_next = (bank.db_next + 1) % bank.db.size();
    d.temp = t;
    d.serial = ++serial_;
    d.have[0] = d.have[1] = false;
    return d;
}

const LayerModel::Database& LayerModel::database(float tbar) {
    Database& d = database_entry(fourstream::database_temperature(tbar));
    const int* const sel[2] = {s_.dbsel2, s_.dbsel4};
    for (int k = 0; k < 2; ++k) {
        if (d.have[k]) continue;
        const Group& g = db_groups[k];
        cspar_(s_.freq, &tbar, sel[k], &rz_[g.first - 1], &g.count, &d.cs[2 * (g.first - 1)],
               &d.g[g.first - 1], &d.rhoeff[g.first - 1], s_.dbase);
        d.have[k] = true;
        d.finite[k] = finite_group(d, k);
    }
    return d;
}

void LayerModel::keep_database_bins(Bins& kept, const float* rbin, const float* nbin) const {
    std::copy(key_, key_ + par_key, kept.key);
    int at = 0;
    for (int k = 0; k < 2; ++k) {
        const Group& g = db_groups[k];
        std::copy(&rbin[g.first - 1], &rbin[g.first - 1 + g.count], &kept.rbin[at]);
        std::copy(&nbin[g.first - 1], &nbin[g.first - 1 + g.count], &kept.nbin[at]);
        at += g.count;
        kept.numbers[db_in_order[k]] = any_number(&nbin[g.first - 1], g.count);
    }
}

const LayerModel::Bins* LayerModel::find(const std::vector<Bins>& cache, std::size_t used,
                                         std::size_t first, const float* key, int size) {
    if (first < used && same_key(cache[first].key, key, size)) return &cache[first];
    for (std::size_t k = 0; k < used; ++k)
        if (same_key(cache[k].key, key, size)) return &cache[k];
    return nullptr;
}

LayerModel::Bins& LayerModel::fresh(std::vector<Bins>& cache, std::size_t& used) {
    if (used == cache.size()) cache.emplace_back();
    Bins& b = cache[used++];
    b.serial = ++serial_;
    return b;
}

// The database groups' bins of the evaluation's arrays emptied (code 0, number 0), as the bin
// fillers find them before par_ writes them (drp_ leaves them as they are).
void LayerModel::clear_database_bins() {
    if (par_in_ == 0) return;
    for (const Group& g : db_groups) {
        std::fill(&rbin_[g.first - 1], &rbin_[g.first - 1 + g.count], 0.0f);
        std::fill(&nbin_[g.first - 1], &nbin_[g.first - 1 + g.count], 0.0f);
    }
    par_in_ = 0;
}

// The Mie groups' bins of drp_ for these contents in the evaluation's arrays (kept by their
// inputs' bits).
const LayerModel::Bins& LayerModel::mie_bins(const LayerInputs& in, bool (&numbers)[5]) {
    const float key[drp_key] = {in.hyd[0], in.hyd[2], in.hyd[3], in.hyd[6], in.hyd[7]};
    const Bins* b = find(drp_bins_, drp_used_, drp_at_, key, drp_key);
    if (b == nullptr) {
        clear_database_bins();
        float densfac = densfac_;
        drp_(rbin_, nbin_, &in.hyd[2], &in.hyd[6], s_.drpopt, &in.hyd[3], &in.hyd[7], &in.hyd[0],
             &densfac);
        Bins& kept = fresh(drp_bins_, drp_used_);
        std::copy(key, key + drp_key, kept.key);
        std::copy(rbin_, rbin_ + FS_NBIN, kept.rbin);
        std::copy(nbin_, nbin_ + FS_NBIN, kept.nbin);
        for (int k = 0; k < 5; ++k) {
            const Group& g = groups_in_order[k];
            kept.numbers[k] = any_number(&nbin_[g.first - 1], g.count);
        }
        for (int k = 0; k < 3; ++k) kept.held[k] = particle_codes(rbin_, nbin_, k, kept.codes[k]);
        drp_in_ = kept.serial;
        b = &kept;
    } else if (b->serial != drp_in_) {
        for (const Group& g : mie_groups) {
            std::copy(&b->rbin[g.first - 1], &b->rbin[g.first - 1 + g.count], &rbin_[g.first - 1]);
            std::copy(&b->nbin[g.first - 1], &b->nbin[g.first - 1 + g.count], &nbin_[g.first - 1]);
        }
        drp_in_ = b->serial;
    }
    drp_at_ = static_cast<std::size_t>(b - drp_bins_.data());
    std::copy(b->numbers, b->numbers + 5, numbers);
    return *b;
}

// The key of par_'s bins: its contents and the rhoeff of the database bins.
void LayerModel::database_key(const LayerInputs& in, const float* rhoeff) {
    key_[0] = in.hyd[1];
    key_[1] = in.hyd[4];
    key_[2] = in.hyd[5];
    float* at = key_ + 3;
    for (const Group& g : db_groups)
        at = std::copy(&rhoeff[g.first - 1], &rhoeff[g.first - 1 + g.count], at);
}

// The database bins of par_ (bins 6-25 and 41-60) for these contents and the evaluation's
// rhoeff, in the evaluation's arrays.
void LayerModel::database_bins(const LayerInputs& in, bool (&numbers)[5]) {
    // The entry in the arrays serves when the contents are its own and the rhoeff is the one
    // it was found for.
    if (par_in_ != 0 && par_at_ < par_used_ && par_bins_[par_at_].serial == par_in_ &&
        par_rhoeff_[0] == db_in_[0] && par_rhoeff_[1] == db_in_[1]) {
        const Bins& b = par_bins_[par_at_];
        if (same_bits(b.key[0], in.hyd[1]) && same_bits(b.key[1], in.hyd[4]) &&
            same_bits(b.key[2], in.hyd[5])) {
            for (const int k : db_in_order) numbers[k] = b.numbers[k];
            return;
        }
    }
    database_key(in, rhoeff_);
    const Bins* b = find(par_bins_, par_used_, par_at_, key_, par_key);
    if (b == nullptr) {
        clear_database_bins();
        float densfac = densfac_;
        par_(rbin_, nbin_, &in.hyd[4], &in.hyd[5], &in.hyd[1], s_.spec2, s_.spec4, rhoeff_,
             &densfac, s_.len_spec2, s_.len_spec4);
        Bins& kept = fresh(par_bins_, par_used_);
        keep_database_bins(kept, rbin_, nbin_);
        par_in_ = kept.serial;
        b = &kept;
    } else if (b->serial != par_in_) {
        int at = 0;
        for (const Group& g : db_groups) {
            std::copy(&b->rbin[at], &b->rbin[at + g.count], &rbin_[g.first - 1]);
            std::copy(&b->nbin[at], &b->nbin[at + g.count], &nbin_[g.first - 1]);
            at += g.count;
        }
        par_in_ = b->serial;
    }
    par_at_ = static_cast<std::size_t>(b - par_bins_.data());
    par_rhoeff_[0] = db_in_[0];
    par_rhoeff_[1] = db_in_[1];
    for (const int k : db_in_order) numbers[k] = b->numbers[k];
}

bool LayerModel::optics(const LayerInputs& in, float* o) {
    const unsigned long mark = fourstream::failures_reported();
    const float tbar = (in.ttop + in.tbottom) * 0.5f;
    const float hbar = 0.5f * (in.htop + in.hbottom);
    float kgas = 0.0f;
    if (const float* kept = kept_gas(tbar, hbar)) {
        kgas = *kept;
    } else {
        absorb_(&absorb_option, &tbar, &s_.pbar, &hbar, s_.freq, &kgas);
        gas_.push_back(Gas{tbar, hbar, kgas});
    }
    // Per group in the order of the bins: whether it may add something to kcoef_'s sums.
    bool adds[5];
    const Bins& bins = mie_bins(in, adds);
    for (int k = 0; k < 3; ++k) {
        // A group without particles keeps zero optics.
        const Group& g = mie_groups[k];
        float* const cs = &csbin_[2 * (g.first - 1)];
        float* const gb = &gbin_[g.first - 1];
        if (!bins.held[k]) {
            if (mie_in_[k] != 0) {
                std::fill(cs, cs + 2 * g.count, 0.0f);
                std::fill(gb, gb + g.count, 0.0f);
                mie_in_[k] = 0;
            }
            continue;
        }
        const Mie& m = mie(k, tbar, bins.codes[k]);
        if (m.serial != mie_in_[k]) {
            std::copy(m.cs, m.cs + 2 * g.count, cs);
            std::copy(m.g, m.g + g.count, gb);
            mie_in_[k] = m.serial;
        }
    }
    // Under the zero-content rule a layer without snow and cloud ice has empty database bins
    // (code 0, number 0) whatever their cross sections: neither cspar_ nor par_ is needed,
    // as in the column driver (the moved temperature of a clear layer costs no database
    // lookup).
    const bool no_database =
        fourstream_zero_content_rule() != 0 && in.hyd[1] == 0.0f && in.hyd[4] == 0.0f;
    if (no_database) {
        // The database groups keep optics of +0: only their numbers may add something.
        clear_database_bins();
        for (int k = 0; k < 2; ++k) {
            if (db_in_[k] == 0) continue;
            const Group& g = db_groups[k];
            const int a = g.first - 1, b = g.first - 1 + g.count;
            std::fill(&csbin_[2 * a], &csbin_[2 * b], 0.0f);
            std::fill(&gbin_[a], &gbin_[b], 0.0f);
            std::fill(&rhoeff_[a], &rhoeff_[b], 0.0f);
            db_in_[k] = 0;
        }
        if (fourstream::failures_reported() != mark) return false;
    } else {
        const Database& d = database(tbar);
        for (int k = 0; k < 2; ++k) {
            if (db_in_[k] == d.serial) continue;
            const Group& g = db_groups[k];
            const int a = g.first - 1, b = g.first - 1 + g.count;
            std::copy(&d.cs[2 * a], &d.cs[2 * b], &csbin_[2 * a]);
            std::copy(&d.g[a], &d.g[b], &gbin_[a]);
            std::copy(&d.rhoeff[a], &d.rhoeff[b], &rhoeff_[a]);
            db_in_[k] = d.serial;
        }
        if (fourstream::failures_reported() != mark) return false;
        database_bins(in, adds);
        for (int k = 0; k < 2; ++k) adds[db_in_order[k]] = adds[db_in_order[k]] || !d.finite[k];
    }
    // A Mie group holds particles (and may add) when it has numbers; without any, its
    // optics stay +0. A bin of number zero with finite optics adds exact zeros to kcoef_'s
    // sums (each sum starts at +0, so it is never -0, and s + 0 = s): kcoef_ is given the bins
    // from the first to the last group that may add something, which gives the bits of all 80.
    int lo = 0, hi = 0;
    for (int k = 0; k < 5; ++k) {
        if (!adds[k]) continue;
        const Group& g = groups_in_order[k];
        if (hi == 0) lo = g.first - 1;
        hi = g.first - 1 + g.count;
    }
    const int count = hi - lo;

    float klay[3], glay;
    kcoef_(&count, &nbin_[lo], &csbin_[2 * lo], &gbin_[lo], &kgas, klay, &glay);
    float tau = s_.dz * klay[2];
    float omega = klay[2] == 0.0f ? 0.0f : klay[1] / klay[2];
    if (omega < albedo_floor) {
        omega = albedo_floor;
        glay = 0.0f;
    } else if (omega > albedo_ceiling) {
        omega = albedo_ceiling;
    }
    float chi[FS_NMOM + 1];
    hgpf_(&nmom, &glay, chi);
    const float f = chi[4] / 9.0f;
    const float dd = 1.0f - f;
    const float e = 1.0f - omega * f;
    omega = (omega * dd) / e;
    tau = e * tau;
    o[0] = tau;
    o[1] = omega;
    o[2] = (chi[1] - f * 3.0f) / dd;
    o[3] = (chi[2] - f * 5.0f) / dd;
    o[4] = (chi[3] - f * 7.0f) / dd;
    return fourstream::failures_reported() == mark;
}

const float* LayerModel::kept_gas(float tbar, float hbar) const {
    for (const Gas& g : gas_)
        if (same_bits(g.t, tbar) && same_bits(g.h, hbar)) return &g.k;
    return nullptr;
}

void LayerModel::seed(const LayerInputs& in, const LayerBase& base, float* o) {
    const float tbar = (in.ttop + in.tbottom) * 0.5f;
    const float hbar = 0.5f * (in.htop + in.hbottom);
    if (kept_gas(tbar, hbar) == nullptr) gas_.push_back(Gas{tbar, hbar, base.kgas});
    if (base.filled) {
        // The driver's cross sections of a Mie group are those of the codes it holds: the same
        // bits as mie() gives those codes (an empty bin has zero cross sections either way).
        for (int k = 0; k < 3; ++k) {
            float codes[FS_G5_COUNT];
            if (!particle_codes(base.rbin, base.nbin, k, codes)) continue;
            if (kept_mie(k, tbar, codes) != nullptr) continue;
            const Group& g = mie_groups[k];
            const auto a = static_cast<std::size_t>(g.first - 1), count = std::size_t(g.count);
            Mie& m = next_mie(k, tbar, codes);
            std::copy(&base.csbin[2 * a], &base.csbin[2 * (a + count)], m.cs);
            std::copy(&base.gbin[a], &base.gbin[a + count], m.g);
        }
        // A database group is cspar_'s at the database temperature (the driver asks for the
        // groups the layer holds): kept per group.
        if (base.database[0] || base.database[1]) {
            Database& d = database_entry(fourstream::database_temperature(tbar));
            for (int k = 0; k < 2; ++k) {
                if (!base.database[k] || d.have[k]) continue;
                const Group& g = db_groups[k];
                const int a = g.first - 1, b = g.first - 1 + g.count;
                std::copy(&base.csbin[2 * a], &base.csbin[2 * b], &d.cs[2 * a]);
                std::copy(&base.gbin[a], &base.gbin[b], &d.g[a]);
                std::copy(&base.rhoeff[a], &base.rhoeff[b], &d.rhoeff[a]);
                d.have[k] = true;
                d.finite[k] = finite_group(d, k);
            }
        }
        // par_'s bins, when they were made from the rhoeff of both groups as asked here.
        if (base.database[0] && base.database[1] && base.par) {
            database_key(in, base.rhoeff);
            if (find(par_bins_, par_used_, par_at_, key_, par_key) == nullptr)
                keep_database_bins(fresh(par_bins_, par_used_), base.rbin, base.nbin);
        }
    }
    std::copy(base.optics, base.optics + layer_optics_count, o);
}

}  // namespace fourstream::adjoint
