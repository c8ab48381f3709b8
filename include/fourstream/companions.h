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
 * The size bins these routines fill, their five groups and the bin codes: layout.h.
 *
 * Each entry lists every argument with its direction (in / out / in,out), shape, unit (the
 * reference set's) and meaning, then "On error:" and "Thread safety:" lines: what the core
 * requires of any replacement, and what the reference set does.
 */
#ifndef FOURSTREAM_COMPANIONS_H
#define FOURSTREAM_COMPANIONS_H

#ifdef __cplusplus
extern "C" {
#endif

/* absorb_: gas absorption coefficient of one layer, called once per layer by rad_ with the
 * layer means of the level profiles.
 *   opt   in   int     model selector; the core passes 0
 *   t     in   float   mean temperature (tlev(i) + tlev(i+1)) / 2 of layer i     K
 *   p     in   float   mean pressure, in the unit of plev                         hPa
 *   h     in   float   mean humidity, in the unit of hlev                         g/m3
 *   freq  in   float   frequency                                                  GHz
 *   kgas  out  float   absorption coefficient, in the inverse of the unit of zlev
 *                      differences (the core multiplies it by zlev(i) - zlev(i+1)) 1/m
 * Reference set: Rosenkranz 2017 (oxygen lines with line mixing and the non-resonant term,
 * water-vapour lines and continuum, dry-air continuum); p in hPa, h water-vapour density in
 * g/m3 (negative counts as 0), freq in GHz, kgas the power absorption coefficient in Np/m
 * (the model's Np/km x 1e-3); opt 0 is this model. 0-900 GHz.
 * On error: none in the reference set.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
void absorb_(const int *opt, const float *t, const float *p, const float *h, const float *freq,
             float *kgas);

/* drp_: fills the Mie bins 1-5, 26-40 and 61-80 of one layer (groups and bin codes:
 * layout.h); called once per layer, before the Mie optics.
 *   rbin     in,out  float[80]   bin codes; the Mie bins must be written, the others are
 *                                the caller's (leave them)
 *   nbin     in,out  float[80]   number densities, same bins                      1/m3
 *   hyd3     in      float       layer i of rad_'s hyd3
 *   hyd7     in      float       layer i of hyd7
 *   drpopt   in      int         rad_'s drpopt, passed through
 *   hyd4     in      float       layer i of hyd4
 *   hyd8     in      float       layer i of hyd8
 *   hyd1     in      float       layer i of hyd1
 *   densfac  in      float       (plev(n+1) / pbar)^0.4 of the layer: surface pressure
 *                                over the layer's mean pressure, to the power 0.4
 * Reference set: cloud hyd1 through the core's cldwtr_ on 5-100 um; rain hyd3 exponential
 * (Marshall-Palmer, n0 8e6 1/m4 or hyd7); graupel hyd4 exponential (n0 4e6 1/m4, density
 * hyd8 or 0.4 g/cm3, at most 0.916), codes -(r + rho). The binned content (as totw_ counts
 * it) equals the requested one; a content <= 0 leaves its bins empty (code 0, number 0).
 * Contents in g/m3, nbin per m3. drpopt and densfac are not read.
 * On error: none in the reference set.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
void drp_(float *rbin, float *nbin, const float *hyd3, const float *hyd7, const int *drpopt,
          const float *hyd4, const float *hyd8, const float *hyd1, const float *densfac);

/* par_: fills the database bins 6-25 and 41-60 of one layer (layout.h); called once per
 * layer, after the database optics, leaving the other bins as they are.
 *   rbin     in,out  float[80]   bin codes; bins 6-25 and 41-60 must be written
 *   nbin     in,out  float[80]   number densities, same bins                      1/m3
 *   hyd5     in      float       layer i of rad_'s hyd5
 *   hyd6     in      float       layer i of hyd6
 *   hyd2     in      float       layer i of hyd2
 *   spec2    in      char[len_spec2]   rad_'s spec2, passed through
 *   spec4    in      char[len_spec4]   rad_'s spec4, passed through
 *   rhoeff   in      float[80]   database densities of bins 6-25 and 41-60 from
 *                                cspar_ (the other places are 0)                  g/cm3
 *   densfac  in      float       as for drp_
 *   len_spec2, len_spec4  in  int (by value)
 * Reference set: snow hyd2 exponential in maximum dimension with the intercept chosen by
 * spec2 (Field et al. 2005 at the temperature hyd6, or Lin et al. 1983); cloud ice hyd5
 * through the core's cldice_ named spec4. Densities rhoeff (kept in [0, 0.916]), codes
 * -(r + rhoeff); binned contents equal the requested ones; contents <= 0 give empty bins.
 * densfac is not read.
 * Zero contents (required while the zero-content rule of fourstream.h is on, the default): a
 *   content exactly zero (hyd2 for bins 6-25, hyd5 for bins 41-60; 0.0 or -0.0) gives that
 *   group no particles, whatever the other arguments and the rhoeff of its bins: number 0
 *   and code 0 in each of its bins. The core relies on it: for such a group it does not call
 *   cspar_ (its rhoeff places then hold 0), and for a layer with both contents zero it does
 *   not call par_ and writes those empty bins itself. A set that gives particles (or other
 *   codes) for a content of zero must turn the rule off (fourstream_set_zero_content_rule(0))
 *   before computing. Reference set: keeps it (a content <= 0 gives empty bins).
 * On error: none in the reference set.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: safe (cldice_ and rdf_ are). */
void par_(float *rbin, float *nbin, const float *hyd5, const float *hyd6, const float *hyd2,
          const char *spec2, const char *spec4, const float *rhoeff, const float *densfac,
          int len_spec2, int len_spec4);

/* bwt_: black-body radiance, in the one unit every solver value uses (btop, bslope, the
 * view radiances of gettb_).
 *   freq  in   float   frequency                                                  GHz
 *   temp  in   float   temperature, > 0                                           K
 *   returns            radiance; bwt_ and tbb_ must be exact inverses
 * Reference set: the Planck radiance as its Rayleigh-Jeans equivalent,
 * B c^2 / (2 k f^2) = (h f / k) / (exp(h f / k T) - 1), in K (0/0 at freq 0).
 * On error: none.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
float bwt_(const float *freq, const float *temp);

/* tbb_: brightness temperature of a radiance: the inverse of bwt_ at the same freq.
 *   freq      in   float   frequency                                              GHz
 *   radiance  in   float   radiance in bwt_'s unit
 *   returns                brightness temperature                                 K
 * On error: none.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
float tbb_(const float *freq, const float *radiance);

/* legendre_: Legendre polynomials at x.
 *   n  in   int         highest degree, 0..4 (the core asks for 0..norder)
 *   x  in   float       argument, [-1, 1]; not modified
 *   p  out  float[n+1]  p[0..n] = P0(x) .. Pn(x)
 * Must give the same values for the same arguments: the eigen-solution of a layer without
 *   particles is formed once per call and kept for the others.
 * On error: none; the reference set writes at most P0..P4 and nothing for n < 0.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
void legendre_(const int *n, const float *x, float *p);

/* mwater_: complex refractive index of liquid water, m = n - i k (k >= 0). absub_ calls it
 * at most once per call, at its first liquid bin with a radius (every bin of a call has the
 * same frequency and temperature), and uses the index for all its liquid bins; mice_ the same
 * for the frozen bins. Both must therefore give the same index for the same arguments.
 *   freq  in   float      frequency                                               GHz
 *   temp  in   float      temperature                                             K
 *   m     out  float[2]   m[0] = n, m[1] = -k
 * Reference set: Turner, Kneifel and Cadeddu 2016 (valid for supercooled water), 0.5-500
 * GHz, -40 to +50 C.
 * On error: none.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
void mwater_(const float *freq, const float *temp, float *m);

/* mice_: complex refractive index of solid ice (density 0.916 g/cm3), m = n - i k.
 *   freq  in   float      frequency                                               GHz
 *   temp  in   float      temperature                                             K
 *   m     out  float[2]   m[0] = n, m[1] = -k
 * Reference set: Maetzler 2006, 1-300 GHz, 200-273 K; below 0.01 GHz the index of 0.01 GHz.
 * On error: none.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
void mice_(const float *freq, const float *temp, float *m);

/* scatdb_: optics of one database particle, called by cspar_ once per bin. The column driver
 * calls cspar_ for a database group of a layer only when the layer holds that class (under
 * the zero-content rule, see par_) and its database temperature differs from that of the last
 * layer the group was asked for (every layer colder than 233.15 K is asked at 233.15 K: the
 * driver keeps the answers), so scatdb_ must give the same results for the same arguments,
 * and a particle model (dbsel) is asked about only where a layer holds its class.
 *   freq   in   float      frequency                                              GHz
 *   temp   in   float      temperature, at least 233.15 from the core             K
 *   dbsel  in   int        particle model (rad_'s dbsel2 or dbsel4)
 *   d      in   float      maximum dimension (2 x the bin radius)                 um
 *   cabs   out  float      absorption cross section                               m2
 *   csca   out  float      scattering cross section                               m2
 *   q7     out  float      not read by the core
 *   g      out  float      asymmetry factor                                       1
 *   w50    out  float[50]  not read by the core (zeroed by cspar_ before its first call;
 *                          later calls of the group see what the previous one left)
 *   s      out  float      radius of the solid-ice sphere of the particle's mass   um
 *   q11    out  float      not read by the core
 *   dbase  in   int        rad_'s dbase, passed through
 * Reference set: dbsel 1 = aggregate snowflakes (Hogan and Westbrook 2014) in the
 * self-similar Rayleigh-Gans approximation; q7 the backscattering cross section (m2), q11
 * the particle mass (kg), w50 and dbase not read. Its frequency- and size-only parts are
 * stored per thread and reused.
 * On error: the reference set reports any other dbsel through fourstream_error ("scatdb",
 *   dbsel, "SCATDB: UNKNOWN PARTICLE MODEL, DBSEL=" and dbsel in 12 columns; by default a
 *   message on standard output and exit status 1); when an installed handler returns,
 *   cabs, csca, q7, g, s and q11 are NaN.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: safe (per-thread tables). */
void scatdb_(const float *freq, const float *temp, const int *dbsel, const float *d, float *cabs,
             float *csca, float *q7, float *g, float *w50, float *s, float *q11, const int *dbase);

/* rdf_: intercept factor of the ice size distribution, read from a text; called by
 * cldice_ for a distribution name whose second character is x.
 *   text      in      char[len_text]  characters 3-7 of the name, then a backslash
 *   q         in,out  float           1.0 on entry; the factor that multiplies the
 *                                     distribution's intercept on exit              1
 *   len_text  in      int (by value)  6 from cldice_
 * Reference set: the first five characters read as a decimal number (for the name "Mx2.500"
 * cldice_ hands "2.500" and a backslash: 2.5); anything that is not a positive finite
 * number leaves q unchanged. Opens no file.
 * On error: none (q unchanged).
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
void rdf_(const char *text, float *q, int len_text);

/* vr_: fall speed of a rain drop, called by rr_cal_ for bins 26-40.
 *   r     in   float   drop radius (the bin code)                                 um
 *   vfac  in   float   rr_cal_'s vfac, passed through
 *   returns            fall speed                                                 m/s
 * Reference set: Atlas et al. 1973, 9.65 - 10.3 exp(-0.6 D) (D in mm), clipped at 0, times
 * vfac.
 * On error: none.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
float vr_(const float *r, const float *vfac);

/* rttov_fastem5_: FASTEM-5 ocean emissivity, called by assea2_ once per cosine.
 *   version   in   int        model version; the core passes 5
 *   freq      in   float      frequency                                           GHz
 *   theta     in   float      zenith angle                                        degrees
 *   tsfc      in   float      sea-surface temperature                             K
 *   sal       in   float      salinity (practical salinity)
 *   wspd      in   float      wind speed                                          m/s
 *   emis      out  float[4]   emissivity in Stokes order: emis[0] vertical, emis[1]
 *                             horizontal (the core reads these two), then 3rd and 4th
 *   refl_out  out  float[4]   reflectivity, same order; not read by the core
 *   tr        in   float      transmittance; the core passes 1.0 (no downwelling
 *                             correction)
 *   rea       in   float      relative wind azimuth; the core passes 365.0 (outside
 *                             +-360 degrees: no wind-direction term)                degrees
 * No input is modified.
 * Reference set: FASTEM-5 (Liu, Weng and English 2011) as published inside 1.4-200 GHz,
 * 0-35 m/s and 0-70 degrees; outside, the large-scale correction holds frequency and wind
 * at the fitted limits and fades beyond 70 degrees, the foam cover is at most 1, and both
 * emissivities are kept in [0, 1]. Seawater temperatures 271-313 K. The parts that do not
 * depend on the angle (permittivity, roughness and foam terms) of the last frequency,
 * temperature, salinity, wind and version are kept per thread for the next call with the
 * same arguments (a diffuse emissivity asks for 16 angles at once); the results are those of
 * a call without them, bit for bit.
 * On error: none.
 * Thread safety (required): the core calls it on the thread that computes the column; if
 *   columns are computed in parallel it must be safe to call from several threads at once.
 *   Reference set: pure. */
void rttov_fastem5_(const int *version, const float *freq, const float *theta, const float *tsfc,
                    const float *sal, const float *wspd, float *emis, float *refl_out,
                    const float *tr, const float *rea);

#ifdef __cplusplus
}
#endif

#endif
