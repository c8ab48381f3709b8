// Single-particle optics of the database bins, from the companion scattering database.
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

constexpr float floor_temp = 233.15f;  // K, the coldest temperature asked of the database

}  // namespace

extern "C" void cspar_(const float* freq, const float* temp, const int* dbsel, const float* radius,
                       const int* nr, float* csbin, float* gbin, float* rhoeff, const int* dbase) {
    // Raised to the floor when colder; a NaN passes unchanged.
    const float t = *temp < floor_temp ? floor_temp : *temp;
    const int count = *nr;
    if (count <= 0) return;

    for (int i = 1; i <= count; ++i) {
        float d = radius[i - 1] + radius[i - 1];
        float cabs = 0.0f, csca = 0.0f, q7 = 0.0f, g = 0.0f, s = 0.0f, q11 = 0.0f;
        float w50[50] = {};
        scatdb_(freq, &t, dbsel, &d, &cabs, &csca, &q7, &g, w50, &s, &q11, dbase);
        csbin[2 * (i - 1) + 1] = csca;
        gbin[i - 1] = g;
        csbin[2 * (i - 1)] = cabs;
        // 7.328 = 8 x 0.916: the density of a sphere of diameter d holding the mass of a
        // solid-ice sphere of radius s.
        rhoeff[i - 1] = 7.328f * (s * (s * s)) / (d * (d * d));
    }
}
