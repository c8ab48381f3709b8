/* fourstream: routines the library calls but does not contain.
 *
 * An application links them beside the library: the project's reference set
 * (library fourstream_companions) or its own. Every argument is passed by address;
 * character lengths follow the last ordinary argument as int. Valid C and C++.
 *
 * What the core relies on, routine by routine:
 */
#ifndef FOURSTREAM_COMPANIONS_H
#define FOURSTREAM_COMPANIONS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Gas absorption of a layer: kgas = absorption coefficient at mean temperature t (K),
 * pressure p and humidity h, in the inverse length unit in which height differences times
 * extinction are optical depths. opt is the integer 0 from the driver. */
void absorb_(const int *opt, const float *t, const float *p, const float *h,
             const float *freq, float *kgas);

/* Fills rbin (bin codes) and nbin (number densities) of the Mie bins 1-5, 26-40, 61-80
 * of the 80-bin arrays from the layer's hydrometeor descriptions. */
void drp_(float *rbin, float *nbin, const float *hyd3, const float *hyd7, const int *drpopt,
          const float *hyd4, const float *hyd8, const float *hyd1, const float *densfac);

/* Fills rbin and nbin of the database bins 6-25 and 41-60, leaving the others as they are;
 * rhoeff holds the database density factors of those bins. */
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

/* Complex refractive index of liquid water, m = n - i k (k >= 0): m[0] real, m[1] imaginary. */
void mwater_(const float *freq, const float *temp, float *m);

/* Complex refractive index of solid ice (density 0.916 g/cm3), same convention. */
void mice_(const float *freq, const float *temp, float *m);

/* Scattering database: absorption and scattering cross sections (m2), asymmetry g and the
 * equal-mass solid-ice radius s (unit of d) of a particle of diameter d (um) at temp (K,
 * at least 233.15 from the core). q7, w50 (50 floats) and q11 are never read by the core. */
void scatdb_(const float *freq, const float *temp, const int *dbsel, const float *d,
             float *cabs, float *csca, float *q7, float *g, float *w50, float *s, float *q11,
             const int *dbase);

/* Intercept factor for the ice size distribution from a 6-character text; q is 1.0 on
 * entry and multiplies the distribution's intercept afterwards. */
void rdf_(const char *text, float *q, int len_text);

/* Fall speed (m/s) of a rain drop of radius r (um); vfac is handed through from rr_cal_. */
float vr_(const float *r, const float *vfac);

/* FASTEM-5 ocean emissivity: emis[0] vertical, emis[1] horizontal emissivity at frequency
 * freq (GHz), zenith angle theta (degrees), surface temperature tsfc (K), salinity sal,
 * wind speed wspd (m/s). version is 5, tr 1.0, rea 365.0; refl_out is never read by the
 * core; no input is modified. */
void rttov_fastem5_(const int *version, const float *freq, const float *theta,
                    const float *tsfc, const float *sal, const float *wspd, float *emis,
                    float *refl_out, const float *tr, const float *rea);

#ifdef __cplusplus
}
#endif

#endif
