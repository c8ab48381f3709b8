// Recording test doubles of the library routines the column driver calls (surface, optics,
// solvers). Linked as objects before the library, they replace the real routines in the
// executable that links them; each appends a fakes::Call to fakes::calls(), so companion
// and library calls land in one ordered record.
#pragma once

#include <functional>
#include <vector>

namespace doubles {

struct Settings {
    float ediff = 0.9f;                   // difemis
    float refl_v = 0.25f, refl_h = 0.5f;  // rsurf: reflectivities at the viewing cosine
    // csdrp: cross sections and asymmetry of a Mie group (default: all zero).
    std::function<void(int nr, float* csbin, float* gbin)> csdrp;
    // cspar: cross sections, asymmetry and rhoeff of a database group (default: zero
    // optics, rhoeff 0.5).
    std::function<void(int dbsel, int nr, float* csbin, float* gbin, float* rhoeff)> cspar;
    // Solvers: tbout = (up + rspec, down + rspec), so a result shows its solver and pass.
    float gettb_up = 200.0f, gettb_down = 210.0f;
    float tbnosct_up = 100.0f, tbnosct_down = 110.0f;
    // Failures, reported as the real routines report them (fourstream_error, then NaN
    // results when the handler returns): an unknown surface type in difemis and rsurf, and a
    // singular system in the gettb call of this number (1 = the first; 0 = none).
    bool surface_fails = false;
    int gettb_fails_on_call = 0;
};

Settings& settings();
void reset();  // restores the defaults (and calls fakes::reset())

// What the driver asked of its internal entries, in call order: per Mie group whether the
// whole coefficient block was zeroed and whether the plain path was asked for (absub), the
// plain flag of each csdrp and cspar, and the band solves.
struct Choices {
    std::vector<bool> mie_whole_block, mie_plain, csdrp_plain, cspar_plain;
    int band_solves = 0;
};
Choices& choices();

}  // namespace doubles
