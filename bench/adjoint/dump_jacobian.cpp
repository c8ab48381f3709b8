// Every float output of mwstrm4k_ (brightness temperatures, water paths, solvers and all the
// derivatives) for the storm, light and clear columns over the ocean, an emissivity surface
// (specular and Lambertian), sea ice and snow (Lambertian), at four views (down at 52.8 degrees and
// at nadir from the top, down from inside the column, up from the surface), written to a file;
// given a second file written the same way (e.g. by another build), the two are compared value by
// value: how many differ and the largest relative difference.
//
//   dump_jacobian OUT [BASE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "driver/columns.h"
#include "fourstream/fourstream.h"

namespace {

constexpr int layers = 40;
constexpr int nfreq = 10;
constexpr int nview = 4;

std::vector<float> outputs(benchcol::Kind kind, int isfc, bool lambertian) {
    libcol::Column c = benchcol::column(kind, layers);
    c.isfc = isfc;
    if (isfc != 0) c.sfcpar = isfc == 1 ? 0.9f : 1.0f;  // emissivity, or class 1
    c.reflkind[0] = lambertian ? 'L' : 'F';
    const auto n = static_cast<std::size_t>(layers);
    const std::size_t nres = 2 * nfreq * nview;
    std::vector<float> work(FS_WORKM_PER_LAYER * n), tb(nres), lwp(nfreq), iwp(nfreq);
    std::vector<float> kt(nres * (n + 1)), kh(nres * (n + 1)), kc(nres * 5 * n), ks(nres * 3);
    std::vector<int> solver(nfreq * nview);
    const int nf = nfreq, nv = nview, tsnow = 1, all[5] = {1, 1, 1, 1, 1};
    const int lout[nview] = {1, 1, 20, layers};
    const float mu[nview] = {benchcol::mu_528, 1.0f, -0.8f, -benchcol::mu_528};
    mwstrm4k_(&nf, benchcol::imager, &c.n, &nv, lout, mu, c.hyd[0].data(), c.hyd[1].data(),
              c.hyd[2].data(), c.hyd[3].data(), c.hyd[4].data(), c.hyd[5].data(), c.hyd[6].data(),
              c.hyd[7].data(), c.plev.data(), c.tlev.data(), c.hlev.data(), c.zlev.data(), &c.tsfc,
              &c.isfc, &c.sfcpar, &c.wspd, c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel,
              &c.drpopt, c.mixrule.data(), &tsnow, all, tb.data(), lwp.data(), iwp.data(),
              solver.data(), kt.data(), kh.data(), kc.data(), ks.data(), work.data(),
              c.reflkind.data(), &c.dbase, 1, 1, 2, 1);
    std::vector<float> out;
    for (const auto* v : {&tb, &lwp, &iwp, &kt, &kh, &kc, &ks})
        out.insert(out.end(), v->begin(), v->end());
    for (const int s : solver) out.push_back(static_cast<float>(s));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dump_jacobian OUT [BASE]\n");
        return 1;
    }
    std::vector<float> all;
    for (const auto kind : {benchcol::Kind::storm, benchcol::Kind::light, benchcol::Kind::clear})
        for (const auto& [isfc, lambertian] :
             {std::pair{0, false}, std::pair{1, false}, std::pair{1, true}, std::pair{2, false},
              std::pair{3, true}}) {
            const std::vector<float> o = outputs(kind, isfc, lambertian);
            all.insert(all.end(), o.begin(), o.end());
        }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(all.data(), sizeof(float), all.size(), f) != all.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "dump_jacobian: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 2) return 0;
    std::vector<float> base(all.size());
    std::FILE* b = std::fopen(argv[2], "rb");
    if (b == nullptr || std::fread(base.data(), sizeof(float), base.size(), b) != base.size()) {
        std::fprintf(stderr, "dump_jacobian: cannot read %s\n", argv[2]);
        return 1;
    }
    std::fclose(b);
    std::size_t differ = 0, nans = 0;
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double x = all[i], y = base[i];
        if (std::isnan(x) || std::isnan(y)) {
            nans += std::isnan(x) != std::isnan(y);
            continue;
        }
        if (std::memcmp(&all[i], &base[i], sizeof(float)) == 0) continue;
        ++differ;
        const double rel = std::fabs(x - y) / std::max(std::fabs(x), std::fabs(y));
        if (rel > worst) {
            worst = rel;
            at = i;
        }
    }
    std::printf(
        "%zu values, %zu differ, %zu NaN mismatches, largest relative difference %.3g"
        " (value %zu: %.9g against %.9g)\n",
        all.size(), differ, nans, worst, at, static_cast<double>(all[at]),
        static_cast<double>(base[at]));
    return differ == 0 && nans == 0 ? 0 : 2;
}
