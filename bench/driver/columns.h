// The columns of the driver benchmarks, in the library's arrays (support/library_column.h):
//   storm  the tropical storm "TROP40" at 40 layers: cloud liquid 0.3 g/m3 at 1-4 km, rain
//          0.5 g/m3 below 4.5 km, snow 0.3 and graupel 0.2 g/m3 at 5-9 km, cloud ice
//          0.05 g/m3 at 9-12 km (each by the layer's mid-height);
//   light  cloud liquid 0.1 g/m3 at 1-3 km only;
//   clear  no hydrometeors;
// over the ocean (salinity 35, 7 m/s, 300 K), 0-20 km in n equal layers: temperature
// 300 K falling 6.5 K/km to 200 K, pressure 1010 hPa with a 7.6 km scale height, vapour
// 20 g/m3 with a 2.2 km scale height. The ten frequencies of the default imager (10.65 ...
// 166 GHz and both sidebands of 183.31 +- 3 and +- 7 GHz), seen at 52.8 degrees.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "support/library_column.h"

namespace benchcol {

enum class Kind { storm, light, clear };

inline const char* name(Kind k) {
    return k == Kind::storm ? "storm" : (k == Kind::light ? "light" : "clear");
}

constexpr float imager[10] = {10.65f, 18.7f,   23.8f,   36.64f,  89.0f,
                              166.0f, 180.31f, 186.31f, 176.31f, 190.31f};
constexpr float mu_528 = 0.6045991f;  // cos(52.8 deg)

inline libcol::Column column(Kind kind, int n) {
    libcol::Column c;
    c.n = n;
    for (int j = 0; j <= n; ++j) {
        const float z = 20.0f * (1.0f - float(j) / float(n));  // km, top first
        c.zlev.push_back(1000.0f * z);
        c.plev.push_back(1010.0f * std::exp(-z / 7.6f));
        c.tlev.push_back(std::max(300.0f - 6.5f * z, 200.0f));
        c.hlev.push_back(20.0f * std::exp(-z / 2.2f));
    }
    for (auto& h : c.hyd) h.assign(n, 0.0f);
    for (int i = 0; i < n; ++i) {
        const float z = 0.5f * (c.zlev[i] + c.zlev[i + 1]) / 1000.0f;  // mid-height, km
        if (kind == Kind::storm) {
            if (z >= 1.0f && z <= 4.0f) c.hyd[0][i] = 0.3f;    // cloud liquid
            if (z < 4.5f) c.hyd[2][i] = 0.5f;                  // rain
            if (z >= 5.0f && z <= 9.0f) c.hyd[1][i] = 0.3f;    // snow
            if (z >= 5.0f && z <= 9.0f) c.hyd[3][i] = 0.2f;    // graupel
            if (z >= 9.0f && z <= 12.0f) c.hyd[4][i] = 0.05f;  // cloud ice
        } else if (kind == Kind::light) {
            if (z >= 1.0f && z <= 3.0f) c.hyd[0][i] = 0.1f;
        }
        c.hyd[5][i] = (c.tlev[i] + c.tlev[i + 1]) * 0.5f;
    }
    c.tsfc = 300.0f;
    c.isfc = 0;
    c.sfcpar = 35.0f;
    c.wspd = 7.0f;
    return c;
}

}  // namespace benchcol
