/* fourstream: four-stream microwave radiative transfer for one atmospheric column.
 *
 * Every routine is callable from C, C++ and Fortran (gfortran, implicit interfaces):
 * linked name = routine name + one underscore, every argument by address, the lengths of
 * character arguments appended as int after the last ordinary argument, in the order of
 * the character arguments. A complex value is two floats, real part first. Arrays are
 * documented 1-based; multi-value layer arrays keep value k of layer i at m*(i-1)+k.
 * Level 1 is the top of the atmosphere, level n+1 the surface. A positive cosine is an
 * upward direction: an instrument looking down sees the radiance travelling at mu > 0.
 *
 * Valid C and C++.
 */
#ifndef FOURSTREAM_FOURSTREAM_H
#define FOURSTREAM_FOURSTREAM_H

#include "fourstream/layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Failures ------------------------------------------------------------------------- */

/* Three conditions have no result: an unknown surface type (rsurf_, and through it
 * difemis_, rad_, mwstrm4_), a banded system that the LU factorisation finds singular
 * (gettb_, sgbsv's INFO > 0), and, in the reference companions, an unknown particle model of
 * the snowflake database (scatdb_). The routine that meets one calls the error handler with
 *   routine  its name without the underscore: "rsurf", "gettb", "scatdb";
 *   code     the offending value: the surface type isfc, sgbsv's INFO, the selector dbsel;
 *   message  its one-line message, without the leading blank of the printed line:
 *            "Check, surface type: " and isfc in 11 columns;
 *            "SGBSV INFO:" and INFO in 12 columns;
 *            "SCATDB: UNKNOWN PARTICLE MODEL, DBSEL=" and dbsel in 12 columns.
 * The strings live only during the call.
 *
 * Default handler: writes a blank and the message as one line on standard output, flushes
 * it, and ends the program with exit status 1 (what a Fortran program that computes one
 * column expects).
 *
 * An installed handler may:
 * - return. The failing routine then returns normally, with every result it would have
 *   written set to NaN: gettb_ tbout[0..1] and its view radiances (rows 1 and 2 of bandmat,
 *   columns 1..L) and the solution rhs; rsurf_ all 2*nmu values of refl; difemis_ ediff;
 *   scatdb_ cabs, csca, q7, g, s, q11. rad_ and mwstrm4_ set every requested tb element to
 *   NaN and run no solver pass after the failure; besides:
 *     surface failure: the layers are still computed (they do not depend on the surface):
 *       lwp, iwp and the per-layer arrays are valid; rsurf_ is not called a second time;
 *     failure inside layer i (a companion such as scatdb_): the layer loop stops after the
 *       database optics or at the end of that layer; lwp and iwp are NaN, and so are tau,
 *       ssalb, pmom, btop, bslope, eigval, eigvec and partsol from layer i down;
 *     solver failure in one polarisation pass: the other pass is not run; lwp, iwp and the
 *       per-layer arrays are valid.
 *   So the caller sees the failure in the numbers as well as in the handler. The handler is
 *   called once per failed call (scatdb_ fails for each of the bins cspar_ asks for).
 * - throw (C++ only). The exception leaves the failing routine and every library routine
 *   above it; the library holds no resource and no lock, so nothing leaks. The routines are
 *   C++ with unwind tables; C or Fortran frames of the caller's own (a companion routine that
 *   calls back into the library, say) must allow unwinding (C: -fexceptions). sgbsv
 *   (Fortran) has returned before gettb_ calls the handler. Outputs written before the
 *   failure keep their values, the others are left as they were: none of them is a result.
 * It must not longjmp out of the library (C++ frames would be skipped without unwinding).
 *
 * The handler is process-wide and is called on the thread whose computation failed, so it
 * must be safe to call from several threads at once if columns are computed in parallel.
 * Installing one is an atomic exchange, safe from any thread; install it before starting
 * the threads that compute, since a call already under way may still see the previous one. */
typedef void (*fourstream_error_handler)(const char *routine, int code, const char *message);

/* Installs handler for the whole process and returns the one it replaces (NULL: the
 * default was in effect). NULL restores the default. */
fourstream_error_handler fourstream_set_error_handler(fourstream_error_handler handler);

/* Reports a failure through the installed handler (or the default), as the library's own
 * routines do; for companion routines, which have no other way to fail. routine, code and
 * message are passed on (a NULL routine or message as ""). Returns only if an installed
 * handler returns; the caller must then give NaN results. */
void fourstream_error(const char *routine, int code, const char *message);

/* ---- Column computation ---------------------------------------------------------------- */

/* Brightness temperatures tb[0] (vertical), tb[1] (horizontal) of one column at frequency
 * freq (GHz) and viewing cosine mu, at layer lout (mu > 0: upward at its top; mu <= 0:
 * downward at its bottom). ipol 1: vertical only, 2: horizontal only, other: both.
 * hyd1..hyd8 (per layer) are handed to the bin-filling companions; plev, tlev, hlev, zlev
 * are level profiles (n+1). Work and per-layer outputs: bandmat 64n, rhs 4n, eigval 2n,
 * eigvec 8n, tau n, tbprof 4n words, partsol 4n, ssalb n, pmom 5n, btop n, bslope n.
 * btop, bslope: each layer's Planck term at its top and its change per unit of scaled
 * optical depth; a layer of scaled optical depth below 0.01 is taken at the mean of the
 * Planck terms of its two levels (btop = that mean, bslope = 0), which keeps the solution
 * sound however thin the layer.
 * reflkind: first letter L/l Lambertian, otherwise specular; all blanks become "F".
 * freq must be positive: any positive frequency, however small, gives finite particle
 * optics (Mie spheres below size parameter 1e-4 through their small-particle limit); a
 * frequency of exactly 0 (also a positive decimal below 1.4e-45 read as a float) may give
 * NaN brightness temperatures, as the reference Planck function is 0/0 there.
 * On failure (unknown surface type, singular system, a companion's failure): the error
 * handler (see Failures above); if it returns, the requested tb elements are NaN. */
void rad_(const float *freq, const int *nlayer, const int *lout, const int *ipol,
          const float *mu, const float *hyd1, const float *hyd2, const float *hyd3,
          const float *hyd4, const float *hyd5, const float *hyd6, const float *hyd7,
          const float *hyd8, const float *plev, const float *tlev, const float *hlev,
          const float *zlev, const float *tsfc, const int *isfc, const float *sfcpar,
          const float *wspd, const char *spec2, const int *dbsel2, const char *spec4,
          const int *dbsel4, const int *drpopt, const char *mixrule, float *tb, float *lwp,
          float *iwp, float *bandmat, float *rhs, float *eigval, float *eigvec, float *tau,
          float *tbprof, float *partsol, float *ssalb, float *pmom, float *btop,
          float *bslope, char *reflkind, const int *dbase, int len_spec2, int len_spec4,
          int len_mixrule, int len_reflkind);

/* As rad_, with one work area of at least 95n floats carved into the eleven per-layer
 * arrays of rad_ (offsets in floats: bandmat 0, rhs 64n, eigval 68n, eigvec 70n, tau 78n,
 * tbprof 79n, partsol 83n, ssalb 87n, pmom 88n, btop 93n, bslope 94n). */
void mwstrm4_(const float *freq, const int *nlayer, const int *lout, const int *ipol,
              const float *mu, const float *hyd1, const float *hyd2, const float *hyd3,
              const float *hyd4, const float *hyd5, const float *hyd6, const float *hyd7,
              const float *hyd8, const float *plev, const float *tlev, const float *hlev,
              const float *zlev, const float *tsfc, const int *isfc, const float *sfcpar,
              const float *wspd, const char *spec2, const int *dbsel2, const char *spec4,
              const int *dbsel4, const int *drpopt, const char *mixrule, float *tb,
              float *lwp, float *iwp, float *work, char *reflkind, const int *dbase,
              int len_spec2, int len_spec4, int len_mixrule, int len_reflkind);

/* ---- Layer coefficients and diagnostics ------------------------------------------------ */

/* klay[0..2] = absorption (particles + kgas), scattering, extinction coefficient of count
 * bins; glay = scattering-weighted asymmetry factor. csbin holds (absorption, scattering)
 * pairs per bin. */
void kcoef_(const int *count, const float *nbin, const float *csbin, const float *gbin,
            const float *kgas, float *klay, float *glay);

/* chi[0..nmom] = Henyey-Greenstein Legendre moments (2l+1) g^l. */
void hgpf_(const int *nmom, const float *glay, float *chi);

/* Liquid and frozen water content of one layer's 80 bins. */
void totw_(const float *rbin, const float *nbin, float *wliq, float *wice);

/* Rain rate (mm/h) of the rain bins 26-40; vfac is handed to vr_. */
float rr_cal_(const float *rbin, const float *nbin, const float *vfac);

/* ---- Solvers --------------------------------------------------------------------------- */

/* Non-scattering brightness temperatures: tbout[0] upward at the top of layer lout,
 * tbout[1] downward at its bottom; tbprof (4 per layer) holds the boundary values. */
void tbnosct_(const int *nlayer, const float *tsfc, const float *rdif, const char *reflkind,
              const float *rspec, const int *nquad, const float *tau, const float *tlev,
              float *tbout, const int *lout, const float *mu, float *tbprof,
              int len_reflkind);

/* Four-stream eigen-solution of one layer: eigval[2], eigvec[8], partsol[4]. */
void strmkw_(const int *norder, const float *ssalb, float *eigval, float *eigvec,
             const float *pmom, const float *btop, const float *bslope, float *partsol);

/* Scattering solution of the column (banded system solved with sgbsv) and the brightness
 * temperatures at the viewing cosine: tbout as for tbnosct_. bandmat 16 x 4L, rhs 4L,
 * ipiv 4L; rows 1 and 2 of bandmat keep the down- and upwelling radiances of every layer.
 * A singular system (sgbsv INFO > 0): the error handler ("gettb", INFO, "SGBSV INFO: ...");
 * if it returns, tbout, rows 1 and 2 of bandmat and rhs are NaN. */
void gettb_(const int *nlayer, const float *freq, const float *tsfc, const float *rdif,
            const char *reflkind, const float *rspec, const float *pmom, const float *ssalb,
            const float *btop, const float *bslope, const float *partsol, const int *nquad,
            const int *norder, const float *eigval, const float *eigvec, const float *tau,
            float *tbout, float *bandmat, float *rhs, int *ipiv, const int *lout,
            const float *mu, int len_reflkind);

/* ---- Hydrometeor optics ---------------------------------------------------------------- */

/* Mie coefficients an, bn (complex, nr x nmax, bin fastest) and term counts of nr bins
 * given by their radius codes, for the mixing rule mixrule (MG, EV, LL/DB, EM/BR).
 * Size parameters below 1e-4 (with |m| x below 0.01), down to 0, take the small-particle
 * limit of a_1, b_1, a_2, where the series loses its digits; absorbing spheres then never
 * absorb a negative amount. */
void absub_(const float *freq, const float *temp, const float *rbin, float *an, float *bn,
            const int *nr, const int *nmax, int *nterm, const char *mixrule, int len_mixrule);

/* Absorption/scattering cross sections (m2) and asymmetry factors from an, bn. Bins whose
 * coefficients are all zero get 0, also at frequencies whose wavelength overflows a float. */
void csdrp_(const float *freq, const int *nr, float *csbin, float *gbin, const float *an,
            const float *bn, const int *nterm);

/* Backscattering cross sections (m2) from an, bn. */
void bcsdrp_(const float *freq, const int *nr, float *bsbin, const float *an,
             const float *bn, const int *nterm);

/* Database particles of diameter 2 * radius: cross sections, asymmetry and rhoeff. */
void cspar_(const float *freq, const float *temp, const int *dbsel, const float *radius,
            const int *nr, float *csbin, float *gbin, float *rhoeff, const int *dbase);

/* Liquid cloud of water content lwc over the radii (um): codes and number densities. */
void cldwtr_(const int *nr, const float *radius, float *rbin, float *nbin, const float *lwc);

/* Ice cloud of content iwc: gamma distribution with a searched slope. An intercept (with
 * the factor of rdf_) beyond single precision ends the search at its slope bound and the
 * bins hold iwc with finite numbers. */
void cldice_(const int *nr, const float *radius, float *rbin, float *nbin,
             const char *psdname, const float *iwc, const float *dens, int len_psdname);

/* ---- Surface --------------------------------------------------------------------------- */

/* Reflectivities (1 - emissivity) at nmu cosines: refl[0..nmu-1] vertical, then horizontal.
 * isfc 0 ocean (sfcpar salinity), 1 given emissivity, 2 sea ice, 3 snow. Any other isfc: the
 * error handler ("rsurf", isfc, "Check, surface type: ..."); if it returns, refl is NaN. */
void rsurf_(const float *freq, const float *tsfc, const int *isfc, const float *sfcpar,
            const float *wspd, const float *mu, const int *nmu, float *refl);
void assean_(const float *freq, const float *tsfc, const int *isfc, const float *sfcpar,
             const float *mu, const int *nmu, float *refl);

/* Polarisation-averaged, cosine-weighted hemispheric emissivity; NaN after a failure of
 * rsurf_ that the error handler returned from. */
void difemis_(const float *freq, const float *tsfc, const int *isfc, const float *sfcpar,
              const float *wspd, float *ediff);

/* nq-point Gauss-Legendre nodes and weights on [0, 1], nodes ascending. */
void gausqu2_(const int *nq, float *xq, float *wq);

/* Ocean reflectivities through rttov_fastem5_: 1 - emissivity, kept in [0, 1] (a foreign
 * ocean routine may return emissivities outside it beyond its fitted range); a NaN
 * emissivity gives a NaN reflectivity. */
void assea2_(const float *freq, const float *tsfc, const float *sfcpar, const float *wspd,
             const float *mu, const int *nmu, float *refl);

/* Seawater permittivity (eps[0] real, eps[1] imaginary, negative for loss). */
void dilec4_(float *eps, const float *freq, const float *temp, const float *sal);
void dilec2_(float *eps, const float *freq, const float *temp, const float *sal);

/* Flat-surface Fresnel reflectivities from a permittivity (outputs first, H before V). */
void ref_(float *refh, float *refv, const float *eps, const float *mu);

/* Flat-surface Fresnel emissivities from a refractive index. */
void fresnel_(const float *mu, const float *cn, float *emh, float *emv);

/* Flat sea, and wind-roughened sea with foam. assea1_ limits the foam cover to 1 and keeps
 * its reflectivities in [0, 1]: its roughness and foam terms are fits that leave that range
 * at high winds and frequencies. */
void assea_(const float *freq, const float *temp, const float *sal, const float *mu,
            const int *nmu, float *refl);
void assea1_(const float *freq, const float *temp, const float *sal, const float *wspd,
             const float *mu, const int *nmu, float *refl);

/* The FASTEM-5 coefficient tables (module mod_rttov_fastem5_coef), read-only. */
extern const float mod_rttov_fastem5_coef_a_coef[39];
extern const float mod_rttov_fastem5_coef_b_coef[120];
extern const float mod_rttov_fastem5_coef_coef_mk_azi[72];
extern const float mod_rttov_fastem5_coef_fr_coeff[9];
extern const float mod_rttov_fastem5_coef_lcoef4[36];
extern const float mod_rttov_fastem5_coef_lcoef5[36];
extern const float mod_rttov_fastem5_coef_scoef[8];
extern const float mod_rttov_fastem5_coef_t_c4[45];
extern const float mod_rttov_fastem5_coef_t_c5[45];
extern const float mod_rttov_fastem5_coef_x[9];
extern const float mod_rttov_fastem5_coef_y[9];

#ifdef __cplusplus
}
#endif

#endif
