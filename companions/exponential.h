// Exponential size distributions on fixed bins, shared by the reference drp and par.
#pragma once

namespace fourstream::companions {

// Density of solid ice, g/cm3: the upper limit of every frozen bin density.
constexpr float solid_ice = 0.916f;

// A bin density (g/cm3) usable in a frozen bin code -(r + rho): kept in [0, 0.916] (a NaN
// becomes 0), so that its fractional part is the density.
float bin_density(float rho);

// Slope lambda (1/m) of n(D) = n0 exp(-lambda D) (n0 in 1/m4, D in m) that holds the mass
// content w (kg/m3) of particles of mass a D^b (kg): lambda = (a n0 Gamma(b + 1) / w)^(1/(b + 1)).
double exponential_slope(double n0, double a, double b, double w);

// Intercept n0 (1/m4) of an exponential snow distribution in maximum dimension at the
// temperature t (K), from the moment-normalised intercept of Field et al. (2005),
// N0,23 = 5.65e5 exp(-0.107 Tc), and N0,23 = (2/27) n0 for an exponential distribution.
// Tc is held in [-60, 0] C, the range of the fit's data.
double field_intercept(float t);

// Fills count (<= 20) bins of radii radius[] (um, increasing) with n(D) ~ exp(-lambda D),
// D = 2 radius, weighted by trapezoid widths over D, then scales the number densities (1/m3)
// so that the bins hold content (g/m3) as the library's water sums count it: liquid
// (density == nullptr) with codes r, or frozen with codes -(r + density[i]) and the density
// that the code carries. A content that is not positive, or no representable mass, leaves
// the bins empty (code 0, number 0).
void fill_exponential(int count, const float* radius, const float* density, double lambda,
                      float content, float* rbin, float* nbin);

// Code 0 and number 0 in count bins.
void empty_bins(int count, float* rbin, float* nbin);

}  // namespace fourstream::companions
