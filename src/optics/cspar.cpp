// Single-particle optics of the database bins, from the companion scattering database.
#include <algorithm>

#include "constants.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "optics/absub.h"

namespace {

// 8 x the solid-ice density (exactly 7.328f: scaling by 8 keeps the float nearest 0.916 the
// float nearest 7.328): the density of a sphere of diameter d holding the mass of a solid-ice
// sphere of radius s is 8 rho_ice (s / d)^3.
constexpr float eight_ice_density = 8.0f * fourstream::ice_density;
static_assert(eight_ice_density == 7.328f);

}  // namespace

void fourstream::detail::database_cross_sections(const float* freq, const float* temp,
                                                 const int* dbsel, const float* radius,
                                                 const int* nr, float* csbin, float* gbin,
                                                 float* rhoeff, const int* dbase, bool plain) {
    // Raised to the floor when colder; a NaN passes unchanged.
    const float t = fourstream::database_temperature(*temp);
    const int count = *nr;
    if (count <= 0) return;

    // The database's work array, never read here: cleared once (on the plain path before
    // every bin), so that scatdb_ never sees undefined values.
    float w50[50] = {};
    for (int i = 1; i <= count; ++i) {
        if (plain && i > 1) std::fill(w50, w50 + 50, 0.0f);
        float d = radius[i - 1] + radius[i - 1];
        float cabs = 0.0f, csca = 0.0f, q7 = 0.0f, g = 0.0f, s = 0.0f, q11 = 0.0f;
        scatdb_(freq, &t, dbsel, &d, &cabs, &csca, &q7, &g, w50, &s, &q11, dbase);
        csbin[2 * (i - 1) + 1] = csca;
        gbin[i - 1] = g;
        csbin[2 * (i - 1)] = cabs;
        // The density of a sphere of diameter d holding the mass of a solid-ice sphere of
        // radius s.
        rhoeff[i - 1] = eight_ice_density * (s * (s * s)) / (d * (d * d));
    }
}

extern "C" void cspar_(const float* freq, const float* temp, const int* dbsel, const float* radius,
                       const int* nr, float* csbin, float* gbin, float* rhoeff, const int* dbase) {
    fourstream::detail::database_cross_sections(freq, temp, dbsel, radius, nr, csbin, gbin, rhoeff,
                                                dbase, false);
}
