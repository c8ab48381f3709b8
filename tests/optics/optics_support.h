// Helpers shared by the optics tests: one call of the Mie route on a set of radius codes.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"

namespace optics_test {

using Cf = std::complex<float>;

// The result of one absub_ call on nr bins with term dimension nmax.
struct MieGroup {
    int nr = 0;
    int nmax = FS_NMIE;
    std::vector<Cf> an, bn;
    std::vector<int> nterm;

    // Coefficient (i, n), both 1-based, with leading dimension nr.
    Cf a(int i, int n) const { return an[(i - 1) + nr * (n - 1)]; }
    Cf b(int i, int n) const { return bn[(i - 1) + nr * (n - 1)]; }
};

// Runs absub_ on the codes; the arrays start filled with a sentinel so that every element
// the call leaves alone shows.
inline MieGroup run_absub(const std::vector<float>& codes, float freq, float temp = 273.0f,
                          const std::string& mixrule = "MG", int nmax = FS_NMIE) {
    MieGroup g;
    g.nr = static_cast<int>(codes.size());
    g.nmax = nmax;
    const std::size_t size = codes.size() * static_cast<std::size_t>(std::max(nmax, 1));
    g.an.assign(size, Cf(-7.0f, 7.0f));
    g.bn.assign(size, Cf(-7.0f, 7.0f));
    g.nterm.assign(codes.size(), -7);
    absub_(&freq, &temp, codes.data(), reinterpret_cast<float*>(g.an.data()),
           reinterpret_cast<float*>(g.bn.data()), &g.nr, &g.nmax, g.nterm.data(), mixrule.data(),
           static_cast<int>(mixrule.size()));
    return g;
}

// Cross sections of every bin of a group.
struct Optics {
    std::vector<float> csbin, gbin, bsbin;
};

inline Optics cross_sections(const MieGroup& g, float freq) {
    Optics o;
    o.csbin.assign(2 * g.nterm.size(), -7.0f);
    o.gbin.assign(g.nterm.size(), -7.0f);
    o.bsbin.assign(g.nterm.size(), -7.0f);
    const float* an = reinterpret_cast<const float*>(g.an.data());
    const float* bn = reinterpret_cast<const float*>(g.bn.data());
    csdrp_(&freq, &g.nr, o.csbin.data(), o.gbin.data(), an, bn, g.nterm.data());
    bcsdrp_(&freq, &g.nr, o.bsbin.data(), an, bn, g.nterm.data());
    return o;
}

}  // namespace optics_test
