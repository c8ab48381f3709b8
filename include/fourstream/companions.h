/* fourstream: routines the library calls but does not contain.
 *
 * An application links them beside the library: the project's reference set
 * (library fourstream_companions, companions/) or its own. Every argument is passed by
 * address; character lengths follow the last ordinary argument as int. Valid C and C++.
 *
 * Below, for each routine: what the core relies on, then (after "Reference set:") what the
 * project's own routine does. The reference set fixes the units of the column profiles the
 * application hands to mwstrm4_/rad_:
 *   plev  pressure, hPa
 *   tlev  temperature, K
 *   hlev  water-vapour density, g/m3
 *   zlev  height, m (level 1 at the top of the atmosphere)
 * absorb_ then returns nepers per metre, and every cross section is in m2 with number
 * densities per m3, so that a height difference times an extinction is an optical depth.
 * Per-layer hydrometeor descriptions (contents in g/m3):
 *   hyd1 cloud liquid water, hyd2 snow, hyd3 rain, hyd4 graupel, hyd5 cloud ice,
 *   hyd6 temperature (K) of the snow intercept, hyd7 rain intercept (1/m4; <= 0: 8e6),
 *   hyd8 graupel density (g/cm3; <= 0: 0.4).
 * spec2: snow intercept, "F..." Field et al. 2005 (default), "L..." Lin et al. 1983.
 * spec4: the name of the cloud-ice distribution handed to the core's cldice_ ("M..." its
 * second coefficient pair; "?x1.500" an intercept factor 1.5 read by rdf_).
 * dbsel2, dbsel4: 1, the snowflake aggregates of scatdb_ (the only model of the set).
 * drpopt and dbase: reserved, 0. All of these are 32-bit integers.
 */
#ifndef FOURSTREAM_COMPANIONS_H
#define FOURSTREAM_COMPANIONS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Gas absorption of a layer: kgas = absorption coefficient at mean temperature t (K),
 * pressure p and humidity h, in the inverse length unit in which height differences times
 * extinction are optical depths. opt is the integer 0 from the driver.
 * Reference set: Rosenkranz 2017 (oxygen lines with line mixing and the non-resonant term,
 * water-vapour lines and continuum, dry-air continuum); p in hPa, h in g/m3 (negative counts
 * as 0), freq in GHz, kgas in Np/m; opt 0 is this model. 0-900 GHz. */
void absorb_(const int *opt, const float *t, const float *p, const float *h,
             const float *freq, float *kgas);

/* Fills rbin (bin codes) and nbin (number densities) of the Mie bins 1-5, 26-40, 61-80
 * of the 80-bin arrays from the layer's hydrometeor descriptions.
 * Reference set: cloud hyd1 through the core's cldwtr_ on 5-100 um; rain hyd3 exponential
 * (Marshall-Palmer, n0 8e6 1/m4 or hyd7); graupel hyd4 exponential (n0 4e6 1/m4, density
 * hyd8 or 0.4 g/cm3, at most 0.916), codes -(r + rho). The binned content equals the
 * requested one; a content <= 0 leaves its bins empty (code 0, number 0). nbin per m3.
 * drpopt and densfac are not used. */
void drp_(float *rbin, float *nbin, const float *hyd3, const float *hyd7, const int *drpopt,
          const float *hyd4, const float *hyd8, const float *hyd1, const float *densfac);

/* Fills rbin and nbin of the database bins 6-25 and 41-60, leaving the others as they are;
 * rhoeff holds the database density factors of those bins.
 * Reference set: snow hyd2 exponential in maximum dimension with the intercept chosen by
 * spec2 (Field et al. 2005 at the temperature hyd6, or Lin et al. 1983); cloud ice hyd5
 * through the core's cldice_ named spec4. Densities rhoeff (kept below 0.916), codes
 * -(r + rhoeff); binned contents equal the requested ones; contents <= 0 give empty bins.
 * densfac is not used. */
void par_(float *rbin, float *nbin, const float *hyd5, const float *hyd6, const float *hyd2,
          const char *spec2, const char *spec4, const float *rhoeff, const float *densfac,
          int len_spec2, int len_spec4);

/* Black-body radiance at freq (GHz) and temperature (K), in the one unit every solver value
 * uses. The reference set returns the Planck radiance as its Rayleigh-Jeans equivalent,
 * B * c^2 / (2 k f^2), in K. */
float bwt_(const float *freq, const float *temp);

/* Brightness temperature (K) of a radiance: the exact inverse of bwt_ at the same freq. */
float tbb_(const float *freq, const float *radiance);

/* p[0..n] = P0(x) .. Pn(x), Legendre polynomials, n <= 4; x is not modified. */
void legendre_(const int *n, const float *x, float *p);

/* Complex refractive index of liquid water, m = n - i k (k >= 0): m[0] real, m[1] imaginary.
 * Reference set: Turner, Kneifel and Cadeddu 2016 (valid for supercooled water), 0.5-500
 * GHz, -40 to +50 C. */
void mwater_(const float *freq, const float *temp, float *m);

/* Complex refractive index of solid ice (density 0.916 g/cm3), same convention.
 * Reference set: Maetzler 2006, 1-300 GHz, 200-273 K; below 0.01 GHz the index of 0.01 GHz. */
void mice_(const float *freq, const float *temp, float *m);

/* Scattering database: absorption and scattering cross sections (m2), asymmetry g and the
 * equal-mass solid-ice radius s (unit of d) of a particle of diameter d (um) at temp (K,
 * at least 233.15 from the core). q7, w50 (50 floats) and q11 are never read by the core.
 * Reference set: dbsel 1 = aggregate snowflakes (Hogan and Westbrook 2014) in the
 * self-similar Rayleigh-Gans approximation; q7 the backscattering cross section (m2), q11
 * the particle mass (kg), w50 not used; dbase reserved (0). Any other dbsel is reported
 * through fourstream_error ("scatdb", dbsel; by default a message on standard output and exit
 * status 1); when an installed handler returns, cabs, csca, q7, g, s and q11 are NaN. Its
 * frequency- and size-only parts are stored per thread and reused. */
void scatdb_(const float *freq, const float *temp, const int *dbsel, const float *d,
             float *cabs, float *csca, float *q7, float *g, float *w50, float *s, float *q11,
             const int *dbase);

/* Intercept factor for the ice size distribution from a 6-character text; q is 1.0 on
 * entry and multiplies the distribution's intercept afterwards.
 * Reference set: the first five characters read as a decimal number (for the name "Mx2.500"
 * cldice_ hands "2.500" and a backslash: 2.5); anything that is not a positive finite number
 * leaves q unchanged. Opens no file. */
void rdf_(const char *text, float *q, int len_text);

/* Fall speed (m/s) of a rain drop of radius r (um); vfac is handed through from rr_cal_.
 * Reference set: Atlas et al. 1973, 9.65 - 10.3 exp(-0.6 D) (D in mm), clipped at 0, times
 * vfac. */
float vr_(const float *r, const float *vfac);

/* FASTEM-5 ocean emissivity: emis[0] vertical, emis[1] horizontal emissivity at frequency
 * freq (GHz), zenith angle theta (degrees), surface temperature tsfc (K), salinity sal,
 * wind speed wspd (m/s). version is 5, tr 1.0, rea 365.0; refl_out is never read by the
 * core; no input is modified.
 * Reference set: FASTEM-5 (Liu, Weng and English 2011) as published inside 1.4-200 GHz,
 * 0-35 m/s and 0-70 degrees; outside, the large-scale correction holds frequency and wind
 * at the fitted limits and fades beyond 70 degrees, the foam cover is at most 1, and both
 * emissivities are kept in [0, 1]. Seawater temperatures 271-313 K. */
void rttov_fastem5_(const int *version, const float *freq, const float *theta,
                    const float *tsfc, const float *sal, const float *wspd, float *emis,
                    float *refl_out, const float *tr, const float *rea);

#ifdef __cplusplus
}
#endif

#endif
