// A small column for the driver tests: profiles, hydrometeor descriptions and every work and
// output array of rad_, with helpers to call rad_ (separate arrays) or mwstrm4_ (one work
// area).
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"

namespace drivertest {

constexpr float sentinel = -12345.0f;

struct Column {
    int n;
    float freq = 89.0f;
    int lout = 1;
    int ipol = 0;
    float mu = 0.7f;
    std::vector<float> hyd[8];  // hyd1 .. hyd8, per layer
    std::vector<float> plev, tlev, hlev, zlev;
    float tsfc = 285.0f;
    int isfc = 1;
    float sfcpar = 0.9f;
    float wspd = 7.0f;
    std::string spec2 = "GRAUP", spec4 = "SNOWAGG";
    int dbsel2 = 3, dbsel4 = 8;
    int drpopt = 2;
    std::string mixrule = "MG";
    std::string reflkind = "F";
    int dbase = 1;

    float tb[2] = {sentinel, sentinel};
    float lwp = sentinel, iwp = sentinel;

    // rad_'s eleven arrays, filled with a sentinel before each call.
    std::vector<float> bandmat, rhs, eigval, eigvec, tau, tbprof, partsol, ssalb, pmom, btop,
        bslope;
    std::vector<float> work;  // mwstrm4_'s work area

    // n layers between 1000 hPa at 0 km and 200 hPa at the top; per-layer descriptions
    // distinct in every layer (hydk(i) = 10 k + i).
    explicit Column(int layers) : n(layers) {
        for (int k = 0; k < 8; ++k)
            for (int i = 1; i <= n; ++i) hyd[k].push_back(10.0f * (k + 1) + float(i));
        for (int j = 0; j <= n; ++j) {
            const float frac = n > 0 ? float(j) / float(n) : 1.0f;
            plev.push_back(200.0f + 800.0f * frac);
            tlev.push_back(220.0f + 65.0f * frac);
            hlev.push_back(0.001f + 0.01f * frac);
            zlev.push_back(12.0f * (1.0f - frac));
        }
    }

    void reset_arrays() {
        const size_t m = n > 0 ? size_t(n) : 0;
        for (auto* a : {&bandmat, &rhs, &eigval, &eigvec, &tau, &tbprof, &partsol, &ssalb, &pmom,
                        &btop, &bslope})
            a->clear();
        bandmat.assign(64 * m, sentinel);
        rhs.assign(4 * m, sentinel);
        eigval.assign(2 * m, sentinel);
        eigvec.assign(8 * m, sentinel);
        tau.assign(m, sentinel);
        tbprof.assign(4 * m, sentinel);
        partsol.assign(4 * m, sentinel);
        ssalb.assign(m, sentinel);
        pmom.assign(5 * m, sentinel);
        btop.assign(m, sentinel);
        bslope.assign(m, sentinel);
        work.assign(95 * m, sentinel);
    }

    void rad() {
        reset_arrays();
        rad_(&freq, &n, &lout, &ipol, &mu, hyd[0].data(), hyd[1].data(), hyd[2].data(),
             hyd[3].data(), hyd[4].data(), hyd[5].data(), hyd[6].data(), hyd[7].data(), plev.data(),
             tlev.data(), hlev.data(), zlev.data(), &tsfc, &isfc, &sfcpar, &wspd, spec2.data(),
             &dbsel2, spec4.data(), &dbsel4, &drpopt, mixrule.data(), tb, &lwp, &iwp,
             bandmat.data(), rhs.data(), eigval.data(), eigvec.data(), tau.data(), tbprof.data(),
             partsol.data(), ssalb.data(), pmom.data(), btop.data(), bslope.data(), reflkind.data(),
             &dbase, int(spec2.size()), int(spec4.size()), int(mixrule.size()),
             int(reflkind.size()));
    }

    void mwstrm4() {
        reset_arrays();
        mwstrm4_(&freq, &n, &lout, &ipol, &mu, hyd[0].data(), hyd[1].data(), hyd[2].data(),
                 hyd[3].data(), hyd[4].data(), hyd[5].data(), hyd[6].data(), hyd[7].data(),
                 plev.data(), tlev.data(), hlev.data(), zlev.data(), &tsfc, &isfc, &sfcpar, &wspd,
                 spec2.data(), &dbsel2, spec4.data(), &dbsel4, &drpopt, mixrule.data(), tb, &lwp,
                 &iwp, work.data(), reflkind.data(), &dbase, int(spec2.size()), int(spec4.size()),
                 int(mixrule.size()), int(reflkind.size()));
    }

    // The piece of the work area that holds the array of `per` floats per layer at offset
    // `off` floats per layer.
    std::vector<float> piece(int off, int per) const {
        return {work.begin() + off * n, work.begin() + (off + per) * n};
    }
};

// Bitwise equality of two float arrays (NaN equal to NaN of the same bits).
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0) return false;
    return true;
}

}  // namespace drivertest
