// A column in the library's own arrays (top of the atmosphere first, the reference companions'
// units) and one mwstrm4_-shaped call on it, for the tests and benchmarks that run the same
// column through two implementations of the column driver and compare every result.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fourstream/layout.h"

namespace libcol {

struct Column {
    int n = 0;                                  // layers
    std::vector<float> hyd[8];                  // hyd1 .. hyd8, per layer
    std::vector<float> plev, tlev, hlev, zlev;  // per level, top first
    float tsfc = 288.0f;
    int isfc = 0;
    float sfcpar = 35.0f;
    float wspd = 5.0f;
    std::string spec2 = "F", spec4 = "H", mixrule = "MG", reflkind = "F";
    int dbsel = 1, drpopt = 0, dbase = 0;
};

// The signature of mwstrm4_.
using Mwstrm4 = void (*)(const float*, const int*, const int*, const int*, const float*,
                         const float*, const float*, const float*, const float*, const float*,
                         const float*, const float*, const float*, const float*, const float*,
                         const float*, const float*, const float*, const int*, const float*,
                         const float*, const char*, const int*, const char*, const int*, const int*,
                         const char*, float*, float*, float*, float*, char*, const int*, int, int,
                         int, int);

// Everything a call hands back: both brightness temperatures (a sentinel where not asked),
// the water paths, the whole work area and the reflection text.
struct Outcome {
    float tb[2];
    float lwp, iwp;
    std::vector<float> work;
    std::string reflkind;
};

// One call at freq, output layer lout, polarisations ipol, cosine mu; tb and the work area
// start filled with `fill`.
// call() into an existing Outcome, whose work area keeps its storage from call to call.
inline void call_into(Outcome& o, Mwstrm4 f, const Column& c, float freq, int lout, int ipol,
                      float mu, float fill = -12345.0f) {
    o.tb[0] = o.tb[1] = fill;
    o.lwp = o.iwp = fill;
    o.work.assign(FS_WORK_PER_LAYER * static_cast<std::size_t>(c.n), fill);
    o.reflkind = c.reflkind;
    f(&freq, &c.n, &lout, &ipol, &mu, c.hyd[0].data(), c.hyd[1].data(), c.hyd[2].data(),
      c.hyd[3].data(), c.hyd[4].data(), c.hyd[5].data(), c.hyd[6].data(), c.hyd[7].data(),
      c.plev.data(), c.tlev.data(), c.hlev.data(), c.zlev.data(), &c.tsfc, &c.isfc, &c.sfcpar,
      &c.wspd, c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel, &c.drpopt, c.mixrule.data(),
      o.tb, &o.lwp, &o.iwp, o.work.data(), o.reflkind.data(), &c.dbase,
      static_cast<int>(c.spec2.size()), static_cast<int>(c.spec4.size()),
      static_cast<int>(c.mixrule.size()), static_cast<int>(o.reflkind.size()));
}

inline Outcome call(Mwstrm4 f, const Column& c, float freq, int lout, int ipol, float mu,
                    float fill = -12345.0f) {
    Outcome o;
    call_into(o, f, c, freq, lout, ipol, mu, fill);
    return o;
}

}  // namespace libcol
