// Tables and work areas of the column driver shared inside the library, and its internal
// entry.
#pragma once

#include <complex>

#include "driver/solver_choice.h"
#include "fourstream/layout.h"

namespace fourstream {

// Mie coefficient work areas: filled by absub for one bin group and read straight
// afterwards by csdrp. Layout (bin, term), bin fastest, leading dimension = group count.
// One pair per thread, so that columns may be computed on several threads at once; on one
// thread they behave as single static areas.
extern thread_local std::complex<float> an[FS_NBIN * FS_NMIE];
extern thread_local std::complex<float> bn[FS_NBIN * FS_NMIE];

}  // namespace fourstream

namespace fourstream::detail {

// mwstrm4_ (the same arguments and results), returning which solver its passes ran: none
// when no pass ran (an output layer outside the column, or a failure).
SolverChoice mwstrm4(const float* freq, const int* nlayer, const int* lout, const int* ipol,
                     const float* mu, const float* hyd1, const float* hyd2, const float* hyd3,
                     const float* hyd4, const float* hyd5, const float* hyd6, const float* hyd7,
                     const float* hyd8, const float* plev, const float* tlev, const float* hlev,
                     const float* zlev, const float* tsfc, const int* isfc, const float* sfcpar,
                     const float* wspd, const char* spec2, const int* dbsel2, const char* spec4,
                     const int* dbsel4, const int* drpopt, const char* mixrule, float* tb,
                     float* lwp, float* iwp, float* work, char* reflkind, const int* dbase,
                     int len_spec2, int len_spec4, int len_mixrule, int len_reflkind);

// What the column driver computed for one layer at one frequency of an mwstrm4m call, as it
// had it at the end of the layer (bins numbered from 0; the pointers are valid only while
// the sink is being told).
struct LayerRecord {
    int frequency;  // index into the call's frequencies
    int layer;      // 1 .. n from the top
    float kgas;     // absorb_ at the layer's mean temperature and vapour density
    // Whether the bins and their optics below are the layer's: false for a layer that an
    // earlier frequency of the call found without particles (nothing filled or looked at).
    bool filled;
    // Codes and numbers of the 80 bins: the Mie groups' from drp_, the database groups' from
    // par_ (par) or empty (no database class at all under the zero-content rule).
    const float* rbin;
    const float* nbin;
    bool par;
    // The bins' cross sections (2 per bin) and asymmetry: a Mie group's from csdrp_ for the
    // bins that hold particles (0 elsewhere); database group g's (bins 6-25, 41-60) and their
    // rhoeff from cspar_ at the layer's database temperature where database[g].
    const float* csbin;
    const float* gbin;
    const float* rhoeff;
    bool database[2];
    // Scaled optical depth, albedo and phase moments 1..3: what the solution is given.
    float optics[5];
};

// Told, during an mwstrm4m call, each layer's record once the layer is complete (not for a
// layer that failed, nor on the plain path) and each view's surface reflectivities (rdif;
// rspec: vertical, horizontal) when difemis_ and rsurf_ did not fail.
class LayerSink {
  public:
    virtual void layer(const LayerRecord& record) = 0;
    virtual void surface(int frequency, int view, float rdif, const float* rspec) = 0;

  protected:
    LayerSink() = default;
    LayerSink(const LayerSink&) = default;
    LayerSink& operator=(const LayerSink&) = default;
    ~LayerSink() = default;
};

// mwstrm4m_ (the same arguments and results) telling sink (when not null) what it computed.
void mwstrm4m(const int* nfreq, const float* freq, const int* nlayer, const int* nview,
              const int* lout, const int* ipol, const float* mu, const float* hyd1,
              const float* hyd2, const float* hyd3, const float* hyd4, const float* hyd5,
              const float* hyd6, const float* hyd7, const float* hyd8, const float* plev,
              const float* tlev, const float* hlev, const float* zlev, const float* tsfc,
              const int* isfc, const float* sfcpar, const float* wspd, const char* spec2,
              const int* dbsel2, const char* spec4, const int* dbsel4, const int* drpopt,
              const char* mixrule, float* tb, float* lwp, float* iwp, int* solver, float* work,
              char* reflkind, const int* dbase, int len_spec2, int len_spec4, int len_mixrule,
              int len_reflkind, LayerSink* sink);

}  // namespace fourstream::detail
