// One benchmark column (columns.h) at the imager's ten frequencies, `repeat` times, through
// the driver on its plain path, every shortcut off ("old"), the library's driver one mwstrm4_
// call per frequency ("new") or one mwstrm4m_ call for all ten ("multi"): a program to run
// under `valgrind --tool=callgrind`, whose instruction counts repeat exactly from run to run.
//   profile_column storm|light|clear LAYERS old|new|multi [REPEAT]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "columns.h"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"
#include "support/plain_driver.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: profile_column storm|light|clear LAYERS old|new|multi [REPEAT]\n");
        return 1;
    }
    const std::string k = argv[1], path = argv[3];
    const benchcol::Kind kind = k == "storm"   ? benchcol::Kind::storm
                                : k == "light" ? benchcol::Kind::light
                                               : benchcol::Kind::clear;
    const int n = std::atoi(argv[2]);
    const int repeat = argc > 4 ? std::atoi(argv[4]) : 1;
    if (n < 1 || repeat < 1 || (path != "old" && path != "new" && path != "multi")) {
        std::fprintf(stderr, "profile_column: bad arguments\n");
        return 1;
    }
    const libcol::Column c = benchcol::column(kind, n);
    const libcol::Mwstrm4 f = path == "old" ? plain::mwstrm4 : mwstrm4_;
    double sum = 0.0;
    std::vector<float> work(std::size_t(FS_WORKM_PER_LAYER) * n), tb(20), lwp(10), iwp(10);
    std::vector<int> solver(10);
    for (int r = 0; r < repeat; ++r) {
        if (path == "multi") {
            const int nf = 10, nv = 1, lout = 1, ipol = 0;
            char reflkind[] = "F";
            mwstrm4m_(&nf, benchcol::imager, &c.n, &nv, &lout, &ipol, &benchcol::mu_528,
                      c.hyd[0].data(), c.hyd[1].data(), c.hyd[2].data(), c.hyd[3].data(),
                      c.hyd[4].data(), c.hyd[5].data(), c.hyd[6].data(), c.hyd[7].data(),
                      c.plev.data(), c.tlev.data(), c.hlev.data(), c.zlev.data(), &c.tsfc, &c.isfc,
                      &c.sfcpar, &c.wspd, c.spec2.data(), &c.dbsel, c.spec4.data(), &c.dbsel,
                      &c.drpopt, c.mixrule.data(), tb.data(), lwp.data(), iwp.data(), solver.data(),
                      work.data(), reflkind, &c.dbase, 1, 1, 2, 1);
            for (int k = 0; k < 10; ++k)
                sum += double(tb[2 * k]) + double(tb[2 * k + 1]) + double(lwp[k]) + double(iwp[k]);
            continue;
        }
        for (const float freq : benchcol::imager) {
            const libcol::Outcome o = libcol::call(f, c, freq, 1, 0, benchcol::mu_528);
            sum += double(o.tb[0]) + double(o.tb[1]) + double(o.lwp) + double(o.iwp);
        }
    }
    std::printf("%s %d %s: checksum %.9g\n", k.c_str(), n, path.c_str(), sum);
    return 0;
}
