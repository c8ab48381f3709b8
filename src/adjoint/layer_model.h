// The optics of one layer (scaled optical depth, albedo, phase moments 1-3) from its own
// inputs, through the exported routines in the order of the column driver: absorb_, drp_, the
// Mie route (absub_, csdrp_) for the Mie groups, cspar_ for the database groups, par_,
// kcoef_, the albedo clamp, hgpf_ and the delta-M scaling. It gives the bits the column
// driver gives the layer.
//
// Made for many evaluations of one layer with its inputs moved a little: a bin's cross
// sections depend on its code, the frequency and the layer temperature but not on the
// content, so they are kept and reused while the codes and the temperature repeat (moving a
// content, or the vapour, calls only the bin fillers and absorb_ again).
#pragma once

#include <cstddef>
#include <vector>

#include "fourstream/layout.h"

namespace fourstream::adjoint {

// What the layer model needs of the column, fixed for a layer.
struct LayerSetting {
    const float* freq;
    float pbar;  // layer mean pressure, hPa
    float dz;    // thickness, m
    float psfc;  // surface pressure, hPa (the bin fillers' pressure factor)
    const int *dbsel2, *dbsel4, *drpopt, *dbase;
    const char *spec2, *spec4, *mixrule;
    int len_spec2, len_spec4, len_mixrule;
};

// The layer's own inputs.
struct LayerInputs {
    float ttop, tbottom;  // K at its two levels
    float htop, hbottom;  // vapour density at its two levels, g/m3
    float hyd[8];         // hyd1 .. hyd8
};

constexpr int layer_optics_count = 5;  // tau, albedo, moments 1..3

// What the column driver computed for a layer's own inputs at one frequency
// (driver/radsub.h, LayerRecord): the layer's optics and what it formed them from.
struct LayerBase {
    float optics[layer_optics_count];
    float kgas;        // absorb_ at the mean temperature and vapour density
    bool filled;       // the bins and cross sections below are the layer's
    bool database[2];  // database group g's cross sections, asymmetry and rhoeff are cspar_'s
    bool par;          // the database bins are par_'s (for that rhoeff when both database)
    float rbin[FS_NBIN], nbin[FS_NBIN], csbin[2 * FS_NBIN], gbin[FS_NBIN], rhoeff[FS_NBIN];
};

class LayerModel {
  public:
    // Starts a column: forgets every cross section kept (they depend on the column's mixing
    // rule and database selectors as well).
    void start_column();
    // Starts a layer of the column: forgets its bins and gas absorption. The cross sections
    // are kept: a bin's depend only on its code, the frequency, the temperature and the
    // column's settings, so that a layer finds those of a layer before it at the same
    // temperature (the database's, at its floor temperature, serve every colder layer).
    void start(const LayerSetting& s);
    // Another frequency of the layer: takes the cross sections kept for that frequency (by
    // its bits), keeps the bins (the bin fillers take nothing that depends on the frequency
    // but the database's rhoeff, which is part of their key).
    void set_frequency(const float* freq);
    // The optics, o[0..4]; false when a routine it called reported a failure.
    bool optics(const LayerInputs& in, float* o);
    // The optics of the layer's own inputs `in` at this frequency from what the column driver
    // computed for them (the bits optics() gives): o = base.optics, and the gas absorption,
    // Mie and database cross sections and database bins it used are kept as if computed here
    // (a kept entry serves exactly what a computed one would), so that the moved inputs find
    // them.
    void seed(const LayerInputs& in, const LayerBase& base, float* o);

  private:
    // Every kept entry carries the serial number it was filled under (a fresh one each time its
    // storage is refilled), so that the evaluation's arrays can tell whether they already hold
    // an entry's values (serial 0: the part holds zeros).
    using Serial = unsigned long long;
    struct Mie {  // one Mie group's cross sections at a temperature and codes
        int group = -1;
        Serial serial = 0;
        float temp = 0;
        float codes[FS_G5_COUNT], cs[2 * FS_G5_COUNT], g[FS_G5_COUNT];
    };
    struct Database {  // the database groups at a database temperature
        float temp = 0;
        Serial serial = 0;
        bool have[2] = {};    // which groups it holds
        bool finite[2] = {};  // whether a group's cross sections and asymmetry are all finite
        float cs[2 * FS_NBIN], g[FS_NBIN], rhoeff[FS_NBIN];
    };
    // par_'s key: its three contents and the rhoeff of the two database groups.
    static constexpr int drp_key = 5, par_key = 3 + FS_G2_COUNT + FS_G4_COUNT;
    struct Bins {  // what a bin filler returned for its inputs (the key's first `size` values)
        Serial serial = 0;
        float key[par_key];
        float rbin[FS_NBIN], nbin[FS_NBIN];  // drp_: all bins; par_: its groups' bins in a row
        // Per group in the order of the bins (1-5, 6-25, 26-40, 41-60, 61-80), whether some
        // bin's number is not zero (drp_: every group; par_: the database groups).
        bool numbers[5] = {};
        // drp_: per Mie group, whether a bin holds particles and the codes its cross sections
        // are asked for.
        bool held[3] = {};
        float codes[3][FS_G5_COUNT];
    };
    const Mie& mie(int group, float tbar, const float* codes);
    const Mie* kept_mie(int group, float tbar, const float* codes) const;
    Mie& next_mie(int group, float tbar, const float* codes);
    const Database& database(float tbar);
    Database& database_entry(float t);
    const float* kept_gas(float tbar, float hbar) const;
    void database_key(const LayerInputs& in, const float* rhoeff);
    const Bins& mie_bins(const LayerInputs& in, bool (&numbers)[5]);
    void database_bins(const LayerInputs& in, bool (&numbers)[5]);
    void clear_database_bins();
    // The entry of these inputs among the first `used` of a cache (entry `first` looked at
    // first), or null; a fresh entry (reusing the storage of a forgotten one, so that a warm
    // model allocates nothing).
    static const Bins* find(const std::vector<Bins>& cache, std::size_t used, std::size_t first,
                            const float* key, int size);
    Bins& fresh(std::vector<Bins>& cache, std::size_t& used);
    // Keeps the database groups' part of par_'s bins under key_.
    void keep_database_bins(Bins& kept, const float* rbin, const float* nbin) const;

    LayerSetting s_{};
    float densfac_ = 0;  // the bin fillers' pressure factor (psfc / pbar)^0.4
    struct Bank {        // the cross sections kept for one frequency
        float freq = 0;
        std::vector<Mie> mie;
        std::size_t mie_next = 0;
        std::vector<Database> db;
        std::size_t db_next = 0;
    };
    std::vector<Bank> banks_;
    std::size_t banks_used_ = 0, bank_ = 0;
    std::vector<Bins> drp_bins_, par_bins_;
    std::size_t drp_used_ = 0, par_used_ = 0;
    struct Gas {  // absorb_ at a mean temperature and vapour density
        float t, h, k;
    };
    std::vector<Gas> gas_;
    float key_[par_key] = {};
    std::vector<float> an_, bn_;
    int nterm_[FS_NBIN] = {};
    Serial serial_ = 0;  // the last serial given

    // The evaluation's arrays, kept from one evaluation to the next: only the parts whose
    // entry changed are written again. What each part holds: the serial of the entry copied
    // into it, or 0 for zeros.
    float rbin_[FS_NBIN] = {}, nbin_[FS_NBIN] = {}, csbin_[2 * FS_NBIN] = {}, gbin_[FS_NBIN] = {},
          rhoeff_[FS_NBIN] = {};
    Serial drp_in_ = 0;                    // the Mie groups' bins
    Serial par_in_ = 0;                    // the database groups' bins
    std::size_t drp_at_ = 0, par_at_ = 0;  // their entries' places in the caches
    Serial par_rhoeff_[2] = {};            // the database groups' rhoeff that par_in_ was found for
    Serial mie_in_[3] = {};                // a Mie group's cross sections and asymmetry
    Serial db_in_[2] = {};  // a database group's cross sections, asymmetry and rhoeff
};

}  // namespace fourstream::adjoint
