// Size distributions of the reference set (drp, par) and a whole layer through the real
// companions and the library's optics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "companions/exponential.h"
#include "driver/radsub.h"
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

using namespace fourstream::companions;

// One layer's 80-bin arrays, filled with garbage so that unwritten bins show.
struct Bins {
    std::array<float, FS_NBIN> rbin, nbin, gbin, rhoeff;
    std::array<float, 2 * FS_NBIN> csbin{};
    std::array<int, FS_NBIN> nterm{};
    Bins() {
        rbin.fill(-123.4f);
        nbin.fill(5.5e5f);
        gbin.fill(0.0f);
        rhoeff.fill(0.7f);
    }
    // Bin k (1-based) of the 80.
    float code(int k) const { return rbin[k - 1]; }
    float number(int k) const { return nbin[k - 1]; }
};

struct Water {
    float liquid, frozen;
};

// The layer's water contents as the library's water sums count them.
Water contents(const Bins& b) {
    Water w{};
    totw_(b.rbin.data(), b.nbin.data(), &w.liquid, &w.frozen);
    return w;
}

// The database answers (rhoeff, cross sections) of both groups at 89 GHz, 250 K.
void database(Bins& b, float freq = 89.0f, float temp = 250.0f) {
    const int count = FS_G2_COUNT, dbsel = 1, dbase = 0;
    for (int first : {FS_G2_FIRST, FS_G4_FIRST}) {
        cspar_(&freq, &temp, &dbsel, &rz_[first - 1], &count, &b.csbin[2 * (first - 1)],
               &b.gbin[first - 1], &b.rhoeff[first - 1], &dbase);
    }
}

void drp(Bins& b, float rain, float n0, float graupel, float rho, float cloud) {
    const int drpopt = 0;
    const float densfac = 1.2f;
    drp_(b.rbin.data(), b.nbin.data(), &rain, &n0, &drpopt, &graupel, &rho, &cloud, &densfac);
}

void par(Bins& b, float ice, float temp, float snow, const std::string& spec2 = "F",
         const std::string& spec4 = "C") {
    const float densfac = 1.2f;
    par_(b.rbin.data(), b.nbin.data(), &ice, &temp, &snow, spec2.data(), spec4.data(),
         b.rhoeff.data(), &densfac, static_cast<int>(spec2.size()), static_cast<int>(spec4.size()));
}

// Slope (1/mm) of the exponential held by bins k1 and k2: n / dD ~ exp(-lambda D).
double slope(const Bins& b, int first, int count, int k1, int k2) {
    auto d = [&](int k) { return 2e-3 * rz_[k - 1]; };  // mm
    auto width = [&](int k) {
        const int lo = k == first ? k : k - 1, hi = k == first + count - 1 ? k : k + 1;
        return 0.5 * (d(hi) - d(lo));
    };
    const double ratio = (b.number(k1) / width(k1)) / (b.number(k2) / width(k2));
    return std::log(ratio) / (d(k2) - d(k1));
}

void expect_relative(double value, double reference, double tolerance) {
    EXPECT_NEAR(value, reference, tolerance * std::abs(reference));
}

TEST(Distributions, AllClearLayerLeavesEveryBinEmpty) {
    for (float content : {0.0f, -0.5f}) {
        Bins b;
        database(b);
        drp(b, content, 0.0f, content, 0.0f, content);
        par(b, content, 260.0f, content, "Mx2.000", "Mx2.000");
        for (int k = 1; k <= FS_NBIN; ++k) {
            EXPECT_EQ(b.code(k), 0.0f) << "bin " << k;
            EXPECT_EQ(b.number(k), 0.0f) << "bin " << k;
        }
    }
}

TEST(Distributions, SlopesFollowMarshallPalmerGraupelAndField) {
    const double pi = 3.141592653589793;
    struct Case {
        double n0, a, b, content, lambda;  // 1/m4, kg m^-b, -, g/m3, 1/mm
    };
    const double rain = 1000.0 * pi / 6.0, graupel = 400.0 * pi / 6.0;
    for (const Case& c :
         {Case{8e6, rain, 3, 0.1, 3.981621}, Case{8e6, rain, 3, 0.5, 2.662671},
          Case{8e6, rain, 3, 1.0, 2.239030}, Case{8e6, rain, 3, 2.0, 1.882793},
          Case{4e6, graupel, 3, 0.1, 2.662671}, Case{4e6, graupel, 3, 0.5, 1.780635},
          Case{4e6, graupel, 3, 1.0, 1.497330}, Case{1.302356e7, 0.0121, 1.9, 0.1, 1.827430},
          Case{2.223706e7, 0.0121, 1.9, 0.3, 1.504652},
          Case{6.482946e7, 0.0121, 1.9, 0.1, 3.178339},
          Case{9.447594e6, 0.0121, 1.9, 1.0, 0.739505}}) {
        expect_relative(exponential_slope(c.n0, c.a, c.b, c.content * 1e-3) * 1e-3, c.lambda, 1e-6);
    }
    // Field et al. 2005 intercept and the total numbers n0 / lambda of the snow table.
    struct Snow {
        float tc;
        double n0, lambda, total;
    };
    for (const Snow& s :
         {Snow{-5, 1.302356e7, 1.827430, 7126.7}, Snow{-10, 2.223706e7, 1.504652, 14779},
          Snow{-20, 6.482946e7, 3.178339, 20397}, Snow{-2, 9.447594e6, 0.739505, 12776}}) {
        const double n0 = field_intercept(273.15f + s.tc);
        expect_relative(n0, s.n0, 1e-5);
        expect_relative(n0 / (s.lambda * 1e3), s.total, 1e-4);
    }
    // Outside the fit's temperatures the intercept is held at its ends.
    EXPECT_EQ(field_intercept(280.0f), field_intercept(300.0f));
    EXPECT_EQ(field_intercept(280.0f), 13.5 * 5.65e5);
    EXPECT_EQ(field_intercept(150.0f), field_intercept(200.0f));
    EXPECT_GT(field_intercept(200.0f), field_intercept(220.0f));
}

TEST(Distributions, DrpFillsCloudRainAndGraupel) {
    Bins b;
    database(b);
    par(b, 0.0f, 250.0f, 0.0f);
    drp(b, 0.5f, 0.0f, 1.0f, 0.0f, 0.5f);
    // Cloud: the library's cldwtr on 5, 10, 25, 50, 100 um.
    const double cloud[] = {1.4481e6, 1.1031e7, 5.0427e6, 2.3370e5, 148.52};
    for (int k = 1; k <= FS_G1_COUNT; ++k) {
        EXPECT_EQ(b.code(k), rz_[k - 1]);
        expect_relative(b.number(k), cloud[k - 1], 1e-4);
    }
    // Rain: Marshall-Palmer slope 2.662671 /mm at 0.5 g/m3, liquid codes r.
    expect_relative(slope(b, FS_G3_FIRST, FS_G3_COUNT, 26, 33), 2.662671, 1e-5);
    expect_relative(slope(b, FS_G3_FIRST, FS_G3_COUNT, 27, 40), 2.662671, 1e-5);
    for (int k = FS_G3_FIRST; k < FS_G3_FIRST + FS_G3_COUNT; ++k) EXPECT_EQ(b.code(k), rz_[k - 1]);
    // Graupel: 1.497330 /mm at 1 g/m3, density 0.4, codes -(r + 0.4).
    expect_relative(slope(b, FS_G5_FIRST, FS_G5_COUNT, 61, 70), 1.497330, 1e-5);
    for (int k = FS_G5_FIRST; k < FS_G5_FIRST + FS_G5_COUNT; ++k) {
        EXPECT_EQ(b.code(k), -(rz_[k - 1] + 0.4f));
    }
    EXPECT_EQ(b.code(61), -50.4f);
    const Water w = contents(b);
    expect_relative(w.liquid, 1.0, 1e-5);
    expect_relative(w.frozen, 1.0, 1e-5);
}

TEST(Distributions, DrpTakesTheRainInterceptAndGraupelDensityGiven) {
    Bins b;
    database(b);
    par(b, 0.0f, 250.0f, 0.0f);
    // Slopes go as (rho n0)^(1/4): a quarter of the intercept, half the density.
    drp(b, 0.5f, 2e6f, 1.0f, 0.2f, 0.0f);
    expect_relative(slope(b, FS_G3_FIRST, FS_G3_COUNT, 26, 33), 2.662671 / std::sqrt(2.0), 1e-5);
    expect_relative(slope(b, FS_G5_FIRST, FS_G5_COUNT, 61, 70), 1.497330 * std::pow(0.5, 0.25),
                    1e-5);
    EXPECT_EQ(b.code(61), -50.2f);
    // Densities stay those of frozen codes: at most solid ice, fraction below 1.
    for (float rho : {0.95f, 1.0f, 1.5f, 400.0f}) {
        drp(b, 0.0f, 0.0f, 1.0f, rho, 0.0f);
        for (int k = FS_G5_FIRST; k < FS_G5_FIRST + FS_G5_COUNT; ++k) {
            const float r = -b.code(k);
            EXPECT_EQ(std::trunc(r), rz_[k - 1]) << rho;
            EXPECT_NEAR(r - std::trunc(r), 0.916f, 1e-3f) << rho;
        }
        expect_relative(contents(b).frozen, 1.0, 1e-5);
    }
}

TEST(Distributions, ParFillsFieldSnowAndCloudIceWithTheDatabaseDensities) {
    Bins b;
    database(b);
    const Bins before = b;
    par(b, 0.1f, 273.15f - 5.0f, 0.1f);
    // Snow: Field intercept at -5 C, slope 1.827430 /mm for 0.1 g/m3.
    expect_relative(slope(b, FS_G2_FIRST, FS_G2_COUNT, 6, 15), 1.827430, 1e-5);
    expect_relative(slope(b, FS_G2_FIRST, FS_G2_COUNT, 10, 22), 1.827430, 1e-5);
    // Codes -(r + rhoeff): the radius, and the density to the code's resolution.
    for (int k : {FS_G2_FIRST, FS_G4_FIRST}) {
        for (int i = k; i < k + FS_G2_COUNT; ++i) {
            const float r = -b.code(i);
            EXPECT_EQ(std::trunc(r), rz_[i - 1]) << i;
            EXPECT_NEAR(r - std::trunc(r), b.rhoeff[i - 1], 2.5e-4f) << i;
            EXPECT_LT(r - std::trunc(r), 1.0f);
            EXPECT_GT(b.number(i), 0.0f) << i;
        }
    }
    // The smallest snow particle is a solid-ice sphere.
    EXPECT_NEAR(-b.code(6) - 25.0f, 0.916f, 2e-6f);
    // The Mie bins are left as they were.
    for (int k : {1, 5, 26, 40, 61, 80}) {
        EXPECT_EQ(b.code(k), before.code(k));
        EXPECT_EQ(b.number(k), before.number(k));
    }
    drp(b, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    expect_relative(contents(b).frozen, 0.2, 1e-5);
}

TEST(Distributions, ParSelectsTheSnowInterceptAndTheIceDistributionByName) {
    Bins field, lin, cold;
    for (Bins* b : {&field, &lin, &cold}) {
        database(*b);
        drp(*b, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    par(field, 0.0f, 268.15f, 0.3f, "F");
    par(lin, 0.0f, 268.15f, 0.3f, "L");
    par(cold, 0.0f, 263.15f, 0.3f, "Field");
    // Lin et al. 1983: n0 = 3e6; slope (a n0 Gamma(2.9) / S)^(1/2.9).
    const double lin_slope = exponential_slope(3e6, 0.0121, 1.9, 0.3e-3) * 1e-3;
    expect_relative(slope(lin, FS_G2_FIRST, FS_G2_COUNT, 8, 18), lin_slope, 1e-5);
    expect_relative(slope(cold, FS_G2_FIRST, FS_G2_COUNT, 8, 18), 1.504652, 1e-5);
    EXPECT_GT(slope(field, FS_G2_FIRST, FS_G2_COUNT, 8, 18), lin_slope);
    for (const Bins* b : {&field, &lin, &cold}) expect_relative(contents(*b).frozen, 0.3, 1e-5);

    // Cloud ice through cldice: "M" coefficients; an intercept factor read by rdf.
    Bins m, x1, x2, shortname;
    for (Bins* b : {&m, &x1, &x2, &shortname}) {
        database(*b);
        drp(*b, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    par(m, 0.05f, 250.0f, 0.0f, "F", "M");
    par(x1, 0.05f, 250.0f, 0.0f, "F", "Mx1.000");
    par(x2, 0.05f, 250.0f, 0.0f, "F", "Mx2.000");
    par(shortname, 0.05f, 250.0f, 0.0f, "F", "");
    for (int k = FS_G4_FIRST; k < FS_G4_FIRST + FS_G4_COUNT; ++k) {
        EXPECT_EQ(x1.number(k), m.number(k)) << k;
        EXPECT_EQ(x1.code(k), m.code(k)) << k;
    }
    EXPECT_NE(x2.number(FS_G4_FIRST), m.number(FS_G4_FIRST));
    for (const Bins* b : {&m, &x2, &shortname}) expect_relative(contents(*b).frozen, 0.05, 1e-5);
}

TEST(Distributions, WholeLayerHoldsTheRequestedWaterThroughTheOpticsRoute) {
    // A layer with every species, through the calls and in the order of the column driver.
    const float freq = 89.0f, temp = 263.0f;
    const float cloud = 0.3f, snow = 0.2f, rain = 0.8f, graupel = 0.4f, ice = 0.05f;
    Bins b;
    b.csbin.fill(0.0f);
    drp(b, rain, 0.0f, graupel, 0.0f, cloud);
    const int nmax = FS_NMIE;
    struct Group {
        int first, count;
    };
    for (const Group& g : {Group{FS_G1_FIRST, FS_G1_COUNT}, Group{FS_G3_FIRST, FS_G3_COUNT},
                           Group{FS_G5_FIRST, FS_G5_COUNT}}) {
        const int first = g.first, count = g.count;
        absub_(&freq, &temp, &b.rbin[first - 1], reinterpret_cast<float*>(fourstream::an),
               reinterpret_cast<float*>(fourstream::bn), &count, &nmax, b.nterm.data(), "MG", 2);
        csdrp_(&freq, &count, &b.csbin[2 * (first - 1)], &b.gbin[first - 1],
               reinterpret_cast<const float*>(fourstream::an),
               reinterpret_cast<const float*>(fourstream::bn), b.nterm.data());
    }
    database(b, freq, temp);
    par(b, ice, temp, snow, "F", "C");
    const Water w = contents(b);
    expect_relative(w.liquid, cloud + rain, 1e-5);
    expect_relative(w.frozen, snow + graupel + ice, 1e-5);
    for (int k = 1; k <= FS_NBIN; ++k) {
        EXPECT_GT(b.number(k), 0.0f) << "bin " << k;
        EXPECT_GT(b.csbin[2 * (k - 1)], 0.0f) << "absorption, bin " << k;
        EXPECT_GT(b.csbin[2 * (k - 1) + 1], 0.0f) << "scattering, bin " << k;
        EXPECT_GE(b.gbin[k - 1], 0.0f) << "bin " << k;
        EXPECT_LT(b.gbin[k - 1], 1.0f) << "bin " << k;
    }
}

}  // namespace

namespace {

TEST(Distributions, IceInterceptFactorOfAnySizeKeepsTheContent) {
    // The name's factor multiplies the intercept; beyond single precision (1e35 and more
    // overflow the distribution's sums, 1e-40 underflows the intercept) the bins still hold
    // the requested content with finite, non-negative numbers, and the factor's only effect
    // is that the slope search ends at its bound: the steepest (many small particles) for a
    // huge factor, the flattest for a tiny one.
    const struct {
        const char* spec4;
        const char* same_as;  // a name that reaches the same bound, or nullptr
    } cases[] = {{"Mx1e35", "Mx1e38"},   {"Mx3e38", "Mx1e35"}, {"Hx1e30", "Mx1e35"},
                 {"Mx1e-40", "Mx1e-30"}, {"Mx2.500", nullptr}, {"M", nullptr}};
    for (const auto& c : cases) {
        for (float ice : {0.1f, 5.0f}) {
            Bins b;
            database(b);
            drp(b, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            par(b, ice, 250.0f, 0.0f, "F", c.spec4);
            for (int k = FS_G4_FIRST; k < FS_G4_FIRST + FS_G4_COUNT; ++k) {
                EXPECT_TRUE(std::isfinite(b.number(k))) << c.spec4 << " bin " << k;
                EXPECT_GE(b.number(k), 0.0f) << c.spec4 << " bin " << k;
            }
            EXPECT_NEAR(contents(b).frozen, ice, 1e-5f * ice) << c.spec4 << " " << ice;
            if (c.same_as) {
                Bins other;
                database(other);
                par(other, ice, 250.0f, 0.0f, "F", c.same_as);
                for (int k = FS_G4_FIRST; k < FS_G4_FIRST + FS_G4_COUNT; ++k)
                    EXPECT_NEAR(b.number(k), other.number(k), 1e-5f * other.number(k))
                        << c.spec4 << " bin " << k;
            }
        }
    }
    // A huge factor puts more of the content into the smallest particles than the default.
    Bins big, plain;
    database(big);
    database(plain);
    par(big, 5.0f, 250.0f, 0.0f, "F", "Mx1e35");
    par(plain, 5.0f, 250.0f, 0.0f, "F", "M");
    EXPECT_GT(big.number(FS_G4_FIRST), plain.number(FS_G4_FIRST));
}

}  // namespace
