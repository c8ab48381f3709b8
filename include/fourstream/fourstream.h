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
 * Each routine below lists every argument on its own line: name, direction (in, out,
 * in,out; work: scratch space whose contents on exit are documented or not a result),
 * shape in terms of the other arguments (n = *nlayer, nr, nmu, ...), unit and meaning, and
 * "not read" where the routine ignores it; then an "On error:" and a "Thread safety:" line.
 * Units of the column profiles and the contracts of the routines the library calls:
 * companions.h. The size bins, their five groups and the bin codes: layout.h.
 *
 * Valid C and C++.
 */
#ifndef FOURSTREAM_FOURSTREAM_H
#define FOURSTREAM_FOURSTREAM_H

#include "fourstream/layout.h"
#include "fourstream/version.h"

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

/* ---- Layers without particles ---------------------------------------------------------- */

/* The zero-content rule: whether rad_, mwstrm4_ and mwstrm4m_ may take a database class of a
 * layer whose content is exactly zero (hyd2 for bins 6-25, hyd5 for bins 41-60; 0.0 or -0.0)
 * as holding no particles, as companions.h asks of par_. On (the default): no cspar_ call for
 * that group in that layer, and no par_ call at all for a layer with both contents zero (its
 * database bins are then empty: code 0, number 0, as par_ would leave them). A layer whose
 * bins are then all empty (code 0, number 0 in all 80) is computed without kcoef_, totw_ and
 * strmkw_, from what they give for empty bins, and its eigen-solution is the one every such
 * layer shares. Every result is the same, bit for bit, as with the rule off, for companions
 * that keep the promise; what changes is that scatdb_ is not asked for a class a layer does
 * not hold, so an unknown particle model (dbsel2, dbsel4) is reported only for a layer that
 * holds that class. Off: cspar_ and par_ are called for every layer, as for companions that
 * give particles (or rhoeff-dependent bins) for a content of zero.
 * fourstream_set_zero_content_rule(0) turns it off, any other value on, for the whole process
 * (atomic; set it before starting the threads that compute, as a call under way may still see
 * the previous value); fourstream_zero_content_rule() returns 1 (on) or 0 (off). */
void fourstream_set_zero_content_rule(int trust);
int fourstream_zero_content_rule(void);

/* ---- Column computation ---------------------------------------------------------------- */

/* rad_: brightness temperatures of one column at one frequency and viewing cosine.
 *
 * n = *nlayer layers, n+1 levels (level 1 the top of the atmosphere, level n+1 the surface;
 * layer i lies between levels i and i+1). Order of work: the surface (difemis_, then rsurf_
 * at mu); each layer from the top down (layer means, absorb_, drp_, absub_ and csdrp_ for
 * the Mie groups, cspar_ for the database groups, par_, totw_, kcoef_, optical depth and
 * albedo, hgpf_, delta-M scaling to order 3, bwt_ at both levels, strmkw_); then one solver
 * pass per requested polarisation (vertical first): gettb_ when the column's unscaled
 * scattering optical depth exceeds 0.01, else tbnosct_. The banded system of gettb_ depends
 * on the diffuse but not on the specular reflectivity: when both passes run gettb_, the
 * second keeps the solution of the first and redoes only the surface term and the upward
 * sweep (the companions see the same calls, the results the same bits). Steps of a layer are
 * left out where their result is known: absub_ and csdrp_ for a Mie group none of whose bins
 * holds a particle (a code of magnitude below 1 gives no terms, zero cross sections and
 * asymmetry, which the group then keeps; a bin of number zero is handed to absub_ as empty,
 * as its optics would only be multiplied by that zero); the cspar_ call of a database group whose
 * database temperature (the layer mean raised to 233.15 K) equals, bit for bit, that of the last
 * layer it was asked for: it keeps those optics and rhoeff, so scatdb_ must give the same answers
 * to the same arguments (the reference one does); and, under the zero-content rule (above, on by
 * default), cspar_ for a database class whose content is exactly zero, par_ for a layer with
 * neither, and kcoef_, totw_ and strmkw_ for a layer whose bins are then all empty (its
 * eigen-solution, the same for every such layer, is formed once per call from strmkw_'s own steps,
 * so legendre_ must give the same values for the same arguments). The units below are those of the
 * reference companions (companions.h); the core itself only needs height differences times
 * absorb_'s kgas and times nbin x cross section to be optical depths.
 *
 *   freq      in      float          frequency, > 0                                 GHz
 *   nlayer    in      int            n, number of layers, >= 1
 *   lout      in      int            output layer, 1..n                              -
 *   ipol      in      int            1: vertical only, 2: horizontal only, other: both
 *   mu        in      float          viewing cosine, 0 < |mu| <= 1; mu > 0: upward
 *                                    radiance at the top of layer lout (looking down);
 *                                    mu < 0: downward at its bottom (looking up)
 *   hyd1..8   in      float[n]       per-layer hydrometeor descriptions, not read here:
 *                                    hyd1, hyd3, hyd4, hyd7, hyd8 go to drp_, hyd2, hyd5,
 *                                    hyd6 to par_, element i for layer i. Reference
 *                                    set: hyd1 cloud liquid, hyd2 snow, hyd3 rain, hyd4
 *                                    graupel, hyd5 cloud ice (g/m3); hyd6 snow-intercept
 *                                    temperature (K), hyd7 rain intercept (1/m4), hyd8
 *                                    graupel density (g/cm3); see companions.h
 *   plev      in      float[n+1]     pressure at the levels                          hPa
 *   tlev      in      float[n+1]     temperature at the levels                       K
 *   hlev      in      float[n+1]     water-vapour density at the levels              g/m3
 *   zlev      in      float[n+1]     height of the levels, decreasing downward       m
 *                                    (layer i: dz = zlev(i) - zlev(i+1))
 *   tsfc      in      float          surface (skin) temperature                      K
 *   isfc      in      int            surface type: 0 ocean, 1 given emissivity, 2 sea ice,
 *                                    3 snow (see rsurf_)
 *   sfcpar    in      float          surface parameter of isfc (see rsurf_)
 *   wspd      in      float          wind speed at the surface, ocean only           m/s
 *   spec2     in      char[len_spec2]   not read here; handed to par_
 *   dbsel2    in      int            database model of bins 6-25, handed to cspar_
 *   spec4     in      char[len_spec4]   not read here; handed to par_
 *   dbsel4    in      int            database model of bins 41-60, handed to cspar_
 *   drpopt    in      int            not read here; handed to drp_
 *   mixrule   in      char[len_mixrule] ice-air mixing rule of the frozen Mie bins,
 *                                    handed to absub_ ("MG", "EV", "LL", "EM", ...)
 *   tb        out     float[2]       tb[0] vertical, tb[1] horizontal brightness
 *                                    temperature; only the elements ipol asks for are
 *                                    written                                          K
 *   lwp       out     float          liquid water path, sum of dz x wliq of totw_    g/m2
 *   iwp       out     float          frozen water path, sum of dz x wice of totw_    g/m2
 *   bandmat   work    float[64n]     band matrix 16 x 4n of gettb_; after a scattering
 *                                    pass rows 1 and 2 hold the view radiances (gettb_)
 *   rhs       out     float[4n]      after a scattering pass: the solution of gettb_
 *   eigval    out     float[2n]      per layer: eigenvalues of strmkw_       1/optical depth
 *   eigvec    out     float[8n]      per layer: eigenvectors of strmkw_
 *   tau       out     float[n]       per layer: delta-M scaled optical depth          1
 *   tbprof    work    4n words       after a non-scattering pass the boundary values of
 *                                    tbnosct_ (floats); after a scattering pass the pivot
 *                                    indices of gettb_ (ints)
 *   partsol   out     float[4n]      per layer: particular solution of strmkw_
 *   ssalb     out     float[n]       per layer: scaled single-scattering albedo; the raw
 *                                    albedo is first held in [1e-5, 0.99999] (below 1e-5,
 *                                    also without extinction, the asymmetry is set to 0)
 *   pmom      out     float[5n]      per layer l: scaled phase moments 0..3 at 5(l-1)+1..
 *                                    5(l-1)+4; the fifth place is not written
 *   btop      out     float[n]       per layer: Planck term at the top (bwt_ units)
 *   bslope    out     float[n]       per layer: its change per unit of scaled optical
 *                                    depth. A layer of scaled optical depth below 0.01 is
 *                                    taken at the mean of the Planck terms of its two
 *                                    levels (btop = that mean, bslope = 0), which keeps
 *                                    the solution sound however thin the layer
 *   reflkind  in,out  char[len_reflkind] surface reflection: first letter L or l
 *                                    Lambertian, anything else specular; all blanks:
 *                                    reflkind[0] is set to 'F' (specular)
 *   dbase     in      int            not read here; handed to cspar_
 *   len_*     in      int (by value) lengths of spec2, spec4, mixrule, reflkind
 *
 * freq must be positive: any positive frequency, however small, gives finite particle
 * optics (Mie spheres below size parameter 1e-4 through their small-particle limit); a
 * frequency of exactly 0 (also a positive decimal below 1.4e-45 read as a float) may give
 * NaN brightness temperatures, as the reference Planck function is 0/0 there.
 * On error: lout outside 1..n prints two lines on standard output, " LOUT MUST BE BETWEEN
 *   1 AND" with n and " CURRENT LOUT=" with lout (each in 12 columns), computes the layers
 *   as usual and sets the requested tb elements to NaN; no handler is called.
 *   An unknown surface type, a singular system or a companion's failure goes to the error
 *   handler (see Failures above); if it returns, the requested tb elements are NaN.
 * Thread safety: safe to call from several threads at once on separate arrays, when the
 *   companion routines linked are (the reference set is): the Mie coefficient arrays of the
 *   driver are per thread, and no other state survives a call. */
void rad_(const float *freq, const int *nlayer, const int *lout, const int *ipol, const float *mu,
          const float *hyd1, const float *hyd2, const float *hyd3, const float *hyd4,
          const float *hyd5, const float *hyd6, const float *hyd7, const float *hyd8,
          const float *plev, const float *tlev, const float *hlev, const float *zlev,
          const float *tsfc, const int *isfc, const float *sfcpar, const float *wspd,
          const char *spec2, const int *dbsel2, const char *spec4, const int *dbsel4,
          const int *drpopt, const char *mixrule, float *tb, float *lwp, float *iwp, float *bandmat,
          float *rhs, float *eigval, float *eigvec, float *tau, float *tbprof, float *partsol,
          float *ssalb, float *pmom, float *btop, float *bslope, char *reflkind, const int *dbase,
          int len_spec2, int len_spec4, int len_mixrule, int len_reflkind);

/* mwstrm4_: rad_ with one work area in place of its eleven per-layer arrays.
 *
 *   freq .. mixrule   as for rad_
 *   tb, lwp, iwp      out     as for rad_
 *   work      work    float[95n]   carved into the per-layer arrays of rad_, offsets in
 *                                  floats: bandmat 0, rhs 64n, eigval 68n, eigvec 70n,
 *                                  tau 78n, tbprof 79n, partsol 83n, ssalb 87n, pmom 88n,
 *                                  btop 93n, bslope 94n (FS_WORK_PER_LAYER = 95; the
 *                                  offsets are FS_WORK_BANDMAT .. FS_WORK_BSLOPE); on exit
 *                                  they hold what rad_ leaves in them. n <= 0: no space
 *   reflkind  in,out  as for rad_
 *   dbase, len_*      as for rad_
 *
 * On error: as rad_.
 * Thread safety: as rad_. */
void mwstrm4_(const float *freq, const int *nlayer, const int *lout, const int *ipol,
              const float *mu, const float *hyd1, const float *hyd2, const float *hyd3,
              const float *hyd4, const float *hyd5, const float *hyd6, const float *hyd7,
              const float *hyd8, const float *plev, const float *tlev, const float *hlev,
              const float *zlev, const float *tsfc, const int *isfc, const float *sfcpar,
              const float *wspd, const char *spec2, const int *dbsel2, const char *spec4,
              const int *dbsel4, const int *drpopt, const char *mixrule, float *tb, float *lwp,
              float *iwp, float *work, char *reflkind, const int *dbase, int len_spec2,
              int len_spec4, int len_mixrule, int len_reflkind);

/* mwstrm4m_: one column at several frequencies and viewing directions in one call. Every
 * result is, bit for bit, what mwstrm4_ gives for that frequency and view, and the per-layer
 * arrays in the first 95n floats of work hold what mwstrm4_ leaves there for the last
 * frequency (eigval .. bslope; rhs, tbprof and the rows of bandmat as the solver passes of
 * its last view leave them). The work that does not depend on frequency or view is done
 * once:
 *   - per frequency, the layers (absorb_, absub_, csdrp_, cspar_, kcoef_, strmkw_, ...), the
 *     diffuse emissivity (difemis_) and the banded system of the scattering solution, which
 *     depends neither on the view nor on the polarisation; per view, rsurf_ and the sweeps
 *     along the view (each gettb_ call after the first of a frequency keeps the solution);
 *   - once per layer for the whole call, drp_ (whose arguments do not depend on the
 *     frequency); par_ again only when the rhoeff that cspar_ gives a layer differs, in any
 *     bit, from the rhoeff of its last par_ call. The bins of the other frequencies are the
 *     ones those calls returned, so drp_ and par_ must give the same bins for the same
 *     arguments (the reference ones do).
 *   - the surface once per distinct value: difemis_ once per distinct frequency of the call
 *     and rsurf_ once per distinct frequency and viewing cosine (bit for bit; a result whose
 *     call reported a failure is not kept, so the failure is reported again where the routine
 *     is asked again);
 *   - a layer that the first frequency found without particles (under the zero-content rule)
 *     has its bins neither filled nor read at the other frequencies.
 * Per frequency the order of calls is difemis_ (unless kept), the layers, then per view
 * rsurf_ (unless kept) and the solver passes.
 *
 *   nfreq     in      int            number of frequencies, >= 0
 *   freq      in      float[nfreq]   frequencies, each > 0                           GHz
 *   nlayer    in      int            n, as for rad_
 *   nview     in      int            number of views, >= 0
 *   lout      in      int[nview]     output layer of each view, 1..n (as for rad_)
 *   ipol      in      int            as for rad_, for every view
 *   mu        in      float[nview]   viewing cosine of each view (as for rad_)
 *   hyd1 .. mixrule   as for rad_
 *   tb        out     float[2 nview nfreq]  tb[2 (v + nview f) + p] (v, f, p 0-based; p 0
 *                                    vertical, 1 horizontal): what tb[p] of mwstrm4_ is for
 *                                    frequency f and view v; elements that ipol does not
 *                                    ask for are not written
 *   lwp, iwp  out     float[nfreq]   water paths at each frequency (as for rad_)     g/m2
 *   solver    out     int[nview nfreq]  solver[v + nview f]: 0 no solver ran (a failure or
 *                                    lout outside the column), 1 the non-scattering
 *                                    solution (tbnosct_), 2 the scattering one (gettb_)
 *   work      work    float[295n]    (FS_WORKM_PER_LAYER = 295): floats 0 .. 95n - 1 as for
 *                                    mwstrm4_, then the bins kept between frequencies
 *   reflkind, dbase, len_*   as for rad_
 *
 * On error: as rad_, for each frequency and view. The lout warning is printed once per
 *   frequency and view, as separate mwstrm4_ calls print it. A failure of the surface or of
 *   a layer at one frequency gives NaN for that frequency's views only (the handler is
 *   called once per frequency for a layer, once per view for rsurf_); a singular system gives
 *   NaN for every view of its frequency and is reported once.
 * Thread safety: as rad_. */
void mwstrm4m_(const int *nfreq, const float *freq, const int *nlayer, const int *nview,
               const int *lout, const int *ipol, const float *mu, const float *hyd1,
               const float *hyd2, const float *hyd3, const float *hyd4, const float *hyd5,
               const float *hyd6, const float *hyd7, const float *hyd8, const float *plev,
               const float *tlev, const float *hlev, const float *zlev, const float *tsfc,
               const int *isfc, const float *sfcpar, const float *wspd, const char *spec2,
               const int *dbsel2, const char *spec4, const int *dbsel4, const int *drpopt,
               const char *mixrule, float *tb, float *lwp, float *iwp, int *solver, float *work,
               char *reflkind, const int *dbase, int len_spec2, int len_spec4, int len_mixrule,
               int len_reflkind);

/* mwstrm4k_: mwstrm4m_ (both polarisations) and, for every result, the derivatives of the
 * brightness temperature with respect to the column's inputs (the Jacobian, "K matrix"),
 * by the adjoint of the column's solution: per frequency one forward column, each layer's
 * optics differentiated alone, one banded solve shared by every view and polarisation and
 * one backward sweep per view (both polarisations). The cost is a fixed multiple of the
 * forward column's, whatever the number of layers. The chain of derivatives and the
 * branches it follows: docs/JACOBIAN.md.
 *
 *   nfreq .. mixrule  as for mwstrm4m_ (ipol is not an argument: both polarisations)
 *   tsnow     in      int            1: hyd6 is the layer's mean temperature (its derivative
 *                                    is folded into the temperatures'); 0: hyd6 held fixed
 *   fromzero  in      int[5]         per content hyd1 .. hyd5: nonzero computes the
 *                                    derivative where the layer's content is 0 (one-sided,
 *                                    toward positive contents); 0 writes 0 there and spares
 *                                    the cross sections an absent hydrometeor would need
 *                                    (most of the cost of a clear column)
 *   tb        out     float[2 nview nfreq]  as mwstrm4m_, bit for bit
 *   lwp, iwp, solver  out  as mwstrm4m_
 *   Result r = 2 (v + nview f) + p (v, f, p 0-based; p 0 vertical, 1 horizontal):
 *   ktlev     out     float[(n+1) 2 nview nfreq]  ktlev[(n+1) r + k]: d tb / d tlev(k+1)  K/K
 *   khlev     out     float[(n+1) 2 nview nfreq]  khlev[(n+1) r + k]: d tb / d hlev(k+1)
 *                                                                           K/(g/m3)
 *   khyd      out     float[5n 2 nview nfreq]  khyd[5n r + n c + i]: d tb / d hyd(c+1)(i+1)
 *                                    (c 0..4: hyd1 .. hyd5 of layer i+1), K per unit of hyd
 *   ksfc      out     float[3 2 nview nfreq]  ksfc[3 r + 0]: d tb / d tsfc (K/K); + 1:
 *                                    d tb / d wspd (K/(m/s); ocean only, else 0); + 2:
 *                                    d tb / d sfcpar (ocean: per unit salinity; emissivity
 *                                    surface: per unit emissivity; sea ice, snow: 0)
 *   work      work    float[295n]    as for mwstrm4m_: on exit the per-layer arrays of the
 *                                    last frequency
 *   reflkind, dbase, len_*   as for rad_
 *
 * Derivatives with respect to a content of 0 are one-sided (toward positive contents); a
 * layer whose albedo is held at its floor keeps albedo and asymmetry fixed; the solver, the
 * thin-layer source and the database temperature floor are those the forward column took.
 * Internal scratch (per thread) grows to the largest column seen and is then reused.
 * nlayer, nfreq or nview below 1: nothing is written.
 * On error: as mwstrm4m_; a result whose brightness temperature is NaN (or that no solver
 *   computed) has NaN derivatives.
 * Thread safety: as mwstrm4m_. */
void mwstrm4k_(const int *nfreq, const float *freq, const int *nlayer, const int *nview,
               const int *lout, const float *mu, const float *hyd1, const float *hyd2,
               const float *hyd3, const float *hyd4, const float *hyd5, const float *hyd6,
               const float *hyd7, const float *hyd8, const float *plev, const float *tlev,
               const float *hlev, const float *zlev, const float *tsfc, const int *isfc,
               const float *sfcpar, const float *wspd, const char *spec2, const int *dbsel2,
               const char *spec4, const int *dbsel4, const int *drpopt, const char *mixrule,
               const int *tsnow, const int *fromzero, float *tb, float *lwp, float *iwp,
               int *solver, float *ktlev, float *khlev, float *khyd, float *ksfc, float *work,
               char *reflkind, const int *dbase, int len_spec2, int len_spec4, int len_mixrule,
               int len_reflkind);

/* ---- Layer coefficients and diagnostics ------------------------------------------------ */

/* kcoef_: absorption, scattering and extinction coefficient and asymmetry of a layer from
 * its size bins and its gas absorption.
 *   count   in   int              number of bins m (the driver: 80)
 *   nbin    in   float[m]         number density per bin                        1/m3
 *   csbin   in   float[2m]        bin k: absorption at 2k-1, scattering at 2k   m2
 *   gbin    in   float[m]         asymmetry factor per bin                      1
 *   kgas    in   float            gas absorption coefficient                    1/m
 *   klay    out  float[3]         absorption (particles + kgas), scattering,
 *                                 extinction (their sum)                        1/m
 *   glay    out  float            scattering-weighted asymmetry factor; 0 when the
 *                                 scattering coefficient is not positive        1
 * (Any units whose product nbin x csbin is the unit of kgas.)
 * On error: none; count <= 0 gives klay = (kgas, 0, kgas), glay = 0.
 * Thread safety: pure; safe from any thread. */
void kcoef_(const int *count, const float *nbin, const float *csbin, const float *gbin,
            const float *kgas, float *klay, float *glay);

/* hgpf_: Legendre moments (2l + 1) g^l of the Henyey-Greenstein phase function.
 *   nmom  in   int              highest moment (the driver: 4)
 *   glay  in   float            asymmetry factor                                1
 *   chi   out  float[nmom+1]    chi[0] = 1, chi[l] = (2l+1) g^l; 0 for l >= 1 when g = 0
 * On error: none; nmom < 1 writes chi[0] only.
 * Thread safety: pure; safe from any thread. */
void hgpf_(const int *nmom, const float *glay, float *chi);

/* totw_: liquid and frozen water content of one layer's 80 bins (bin codes: see layout.h).
 *   rbin  in   float[80]   bin codes                                            -
 *   nbin  in   float[80]   number densities                                     1/m3
 *   wliq  out  float       liquid content of bins 1-5 and 26-40 (code = radius,
 *                          density 1 g/cm3)                                     g/m3
 *   wice  out  float       frozen content of bins 6-25, 41-60 and 61-80 (radius
 *                          and density from |code|); bins with nbin not > 0 skipped  g/m3
 * Each content is the sum over its bins of 4.18879 r^3 x rho x nbin, r the radius in cm
 * and rho the density in g/cm3.
 * On error: none.
 * Thread safety: pure; safe from any thread. */
void totw_(const float *rbin, const float *nbin, float *wliq, float *wice);

/* rr_cal_: rain rate of the rain bins 26-40.
 *   rbin  in   float[80]   bin codes; only 26-40 are read (drop radius)         um
 *   nbin  in   float[80]   number densities; only 26-40 are read                1/m3
 *   vfac  in   float       fall-speed factor, handed to vr_
 *   returns                sum of drop volume x nbin x vr_(radius, vfac)        mm/h
 * On error: none.
 * Thread safety: pure when vr_ is (the reference vr_ is); safe from any thread. */
float rr_cal_(const float *rbin, const float *nbin, const float *vfac);

/* ---- Solvers --------------------------------------------------------------------------- */

/* tbnosct_: brightness temperatures of a column that absorbs and emits but does not
 * scatter, integrated along |mu| with each layer at the mean temperature of its levels;
 * cold space (3 K) enters at the top. Works in kelvin throughout (no bwt_).
 *   nlayer    in   int             n, number of layers
 *   tsfc      in   float           surface temperature                           K
 *   rdif      in   float[2]        not read
 *   reflkind  in   char[len]       first letter L or l: Lambertian (the surface reflects
 *                                  the hemispheric sky of the quadrature strm4_), else
 *                                  specular (it reflects the sky along mu)
 *   rspec     in   float           surface reflectivity of this pass (1 - emissivity)
 *   nquad     in   int             quadrature cosines used for the Lambertian sky, at
 *                                  most 2 are used; not read when specular
 *   tau       in   float[n]        optical depth per layer                       1
 *   tlev      in   float[n+1]      level temperatures                            K
 *   tbout     out  float[2]        tbout[0] upward at the top of layer lout, tbout[1]
 *                                  downward at its bottom                         K
 *   lout      in   int             output layer, 1..n
 *   mu        in   float           viewing cosine; only |mu| is used, 0 < |mu| <= 1
 *   tbprof    out  float[4n]       per layer l at 4(l-1)+1..4: downward brightness
 *                                  temperature at its bottom, upward at its top (K), mean
 *                                  temperature (K), transmittance along |mu|
 *   len_reflkind in int (by value)
 * On error: none; n < 1 sets tbout to NaN and writes nothing else; lout outside 1..n
 *   fills tbprof and sets tbout to NaN.
 * Thread safety: pure; safe from any thread. */
void tbnosct_(const int *nlayer, const float *tsfc, const float *rdif, const char *reflkind,
              const float *rspec, const int *nquad, const float *tau, const float *tlev,
              float *tbout, const int *lout, const float *mu, float *tbprof, int len_reflkind);

/* strmkw_: four-stream eigen-solution of one homogeneous layer with a thermal source
 * linear in optical depth. Streams in the order (+mu1, +mu2, -mu1, -mu2) of strm4_ with
 * weights (w1, w2, w1, w2); the stream radiances are
 *   I_i(t) = sum_j [A_j eigvec_j(i) exp(-k_j t) + B_j eigvec_j(ibar) exp(-k_j (tau - t))]
 *            + partsol(i) + bslope t,   ibar the opposite stream.
 *   norder   in   int            highest phase moment used, 0..4 (the driver: 3)
 *   ssalb    in   float          single-scattering albedo, in (0, 1)               1
 *   eigval   out  float[2]       k_1 >= k_2 >= 0                           1/optical depth
 *   eigvec   out  float[8]       eigenvector of k_j over the four streams at 4(j-1)+1..4
 *   pmom     in   float[norder+1] phase moments 0..norder (chi[0] = 1)
 *   btop     in   float          Planck term at the layer top          bwt_ units (K)
 *   bslope   in   float          its change per unit of optical depth  bwt_ units
 *   partsol  out  float[4]       constant part of the particular solution per stream
 * Calls legendre_ at the four stream cosines.
 * On error: none; norder > 4 sets eigval, eigvec and partsol to NaN.
 * Thread safety: pure when legendre_ is (the reference legendre_ is); safe from any
 *   thread. */
void strmkw_(const int *norder, const float *ssalb, float *eigval, float *eigvec, const float *pmom,
             const float *btop, const float *bslope, float *partsol);

/* gettb_: scattering solution of the column and the brightness temperatures along mu.
 * The layers' eigen-solutions (strmkw_) are coupled into one banded system of 4n equations
 * (cold space, 3 K, at the top; continuity of the four streams at every interface;
 * reflection and emission at the surface), solved by LAPACK sgbsv (5 sub- and 5
 * super-diagonals); the radiance along |mu| is then integrated in closed form down from
 * cold space and up from the surface, and converted with tbb_.
 *   nlayer    in      int            n, number of layers, >= 1
 *   freq      in      float          frequency, for bwt_ and tbb_                  GHz
 *   tsfc      in      float          surface temperature                           K
 *   rdif      in      float[2]       diffuse reflectivity of the surface for the two
 *                                    quadrature cosines (specular: one each; Lambertian:
 *                                    only rdif[0] is read)
 *   reflkind  in      char[len]      first letter L or l Lambertian, else specular
 *   rspec     in      float          reflectivity at the viewing cosine, this pass
 *   pmom      in      float[(norder+2)n]  layer l's moments 0..norder from
 *                                    (norder+2)(l-1)+1 (the driver: 5 per layer)
 *   ssalb     in      float[n]       single-scattering albedo per layer            1
 *   btop      in      float[n]       Planck term at each layer top       bwt_ units
 *   bslope    in      float[n]       its change per unit of optical depth
 *   partsol   in      float[4n]      particular solutions (strmkw_), 4 per layer
 *   nquad     in      int            quadrature cosines per hemisphere; must be 2
 *   norder    in      int            highest phase moment, 0..4 (the driver: 3)
 *   eigval    in      float[2n]      eigenvalues (strmkw_), 2 per layer
 *   eigvec    in      float[8n]      eigenvectors (strmkw_), 8 per layer
 *   tau       in      float[n]       optical depth per layer                       1
 *   tbout     out     float[2]       tbout[0] upward at the top of layer lout, tbout[1]
 *                                    downward at its bottom                        K
 *   bandmat   out     float[16 x 4n] band storage (LDAB 16, first index fastest): on exit
 *                                    the LU factors, then row 1 column l = downward
 *                                    radiance at the bottom of layer l and row 2 column l
 *                                    = upward radiance at its top (bwt_ units), l = 1..n
 *   rhs       out     float[4n]      the solution: per layer the mode amplitudes
 *                                    (S_1, S_2, D_1, D_2)
 *   ipiv      out     int[4n]        pivot indices of sgbsv
 *   lout      in      int            output layer, 1..n
 *   mu        in      float          viewing cosine; only |mu| is used, 0 < |mu| <= 1
 *   len_reflkind in   int (by value)
 * On error: n < 1, nquad != 2 or norder > 4: tbout is NaN and nothing else is written;
 *   lout outside 1..n: tbout is NaN, the rest as usual. A singular system (sgbsv INFO > 0):
 *   the error handler ("gettb", INFO, "SGBSV INFO: ..."); if it returns, tbout, rows 1 and 2
 *   of bandmat and rhs are NaN.
 * Thread safety: safe from any thread on separate arrays when bwt_, tbb_, legendre_ and
 *   sgbsv are (the reference companions and reference LAPACK are). */
void gettb_(const int *nlayer, const float *freq, const float *tsfc, const float *rdif,
            const char *reflkind, const float *rspec, const float *pmom, const float *ssalb,
            const float *btop, const float *bslope, const float *partsol, const int *nquad,
            const int *norder, const float *eigval, const float *eigvec, const float *tau,
            float *tbout, float *bandmat, float *rhs, int *ipiv, const int *lout, const float *mu,
            int len_reflkind);

/* ---- Hydrometeor optics ---------------------------------------------------------------- */

/* absub_: Mie coefficients of nr bins given by their codes (layout.h): liquid water
 * spheres (mwater_), solid ice (mice_), or ice-air mixtures of the code's density by the
 * mixing rule. Wavelength 30 / freq cm; size parameter 2 pi r / wavelength.
 *   freq     in   float           frequency, > 0                                  GHz
 *   temp     in   float           particle temperature, for mwater_ and mice_     K
 *   rbin     in   float[nr]       bin codes                                       -
 *   an       out  float[2 nr nmax] complex a_n: bin i, term n at complex place
 *                                 (i-1) + nr (n-1) (bin fastest); the whole block is
 *                                 zeroed first, so term nterm+1 is 0
 *   bn       out  float[2 nr nmax] complex b_n, same layout
 *   nr       in   int             number of bins
 *   nmax     in   int             terms per bin in an, bn (the driver: FS_NMIE = 175)
 *   nterm    out  int[nr]         terms computed per bin (Wiscombe's criterion), at most
 *                                 nmax - 1; 0 for an empty bin
 *   mixrule  in   char[len]       "MG"/"mg" Maxwell Garnett (also any unknown code),
 *                                 "EV"/"ev" equal-mass sphere of solid ice, "LL"/"ll"/
 *                                 "DB"/"db" Lorentz-Lorenz, "EM"/"em"/"BR"/"br" Bruggeman;
 *                                 case-sensitive, trailing blanks ignored; read only for
 *                                 frozen codes of density below 0.916
 *   len_mixrule in int (by value)
 * Size parameters below 1e-4 (with |m| x below 0.01), down to 0, take the small-particle
 * limit of a_1, b_1, a_2, where the series loses its digits; absorbing spheres then never
 * absorb a negative amount.
 * Companion calls: mwater_ at most once per call (at the first liquid bin with a radius) and
 * mice_ at most once (at the first such frozen bin): every bin of a call has the same
 * frequency and temperature. A mixture's index is formed once for a run of bins of one
 * density.
 * The series of up to eight bins run together on the lanes of a vector of doubles (eight
 * with AVX-512, four with AVX2 or else a build for any x86-64: the widest the processor has,
 * chosen at run time), each lane with the operations and bits of the series of one sphere.
 * The column driver's own calls (its per-thread coefficient arrays, which only its csdrp_
 * call reads) skip the zeroing: there each bin's terms 1 .. nterm + 1 are written (the last
 * one 0) and nothing else; every other caller gets the whole block zeroed as above.
 * On error: none; nr < 1 writes nothing.
 * Thread safety: safe from any thread on separate arrays when mwater_ and mice_ are (the
 *   reference ones are). */
void absub_(const float *freq, const float *temp, const float *rbin, float *an, float *bn,
            const int *nr, const int *nmax, int *nterm, const char *mixrule, int len_mixrule);

/* csdrp_: absorption and scattering cross sections and asymmetry factors from an, bn.
 * Wavelength (30 / freq) x 0.01 m, so cross sections are in m2.
 *   freq   in   float           frequency                                       GHz
 *   nr     in   int             number of bins
 *   csbin  out  float[2nr]      bin i: absorption at 2i-1, scattering at 2i     m2
 *   gbin   out  float[nr]       asymmetry factor; 0 when scattering <= 1e-32 m2  1
 *   an     in   float[2 nr (max nterm + 1)]  complex a_n as absub_ leaves them; term
 *                               nterm+1 of each bin is read and must be 0
 *   bn     in   same            complex b_n
 *   nterm  in   int[nr]         terms per bin; <= 0 gives cross sections and g of 0
 * Bins whose coefficients are all zero get 0, also at frequencies whose wavelength
 * overflows a float.
 * On error: none; nr < 1 writes nothing.
 * Thread safety: pure; safe from any thread. */
void csdrp_(const float *freq, const int *nr, float *csbin, float *gbin, const float *an,
            const float *bn, const int *nterm);

/* bcsdrp_: backscattering cross sections |sum (-1)^n (2n+1)(a_n - b_n)|^2 lambda^2 / (4 pi).
 *   freq   in   float        frequency                                          GHz
 *   nr     in   int          number of bins
 *   bsbin  out  float[nr]    backscattering cross section per bin               m2
 *   an     in   float[2 nr max nterm]  complex a_n as absub_ leaves them
 *   bn     in   same         complex b_n
 *   nterm  in   int[nr]      terms per bin; <= 0 gives 0
 * On error: none; nr < 1 writes nothing.
 * Thread safety: pure; safe from any thread. */
void bcsdrp_(const float *freq, const int *nr, float *bsbin, const float *an, const float *bn,
             const int *nterm);

/* cspar_: optics of database particles of maximum dimension d = 2 x radius, one scatdb_
 * call per bin.
 *   freq    in   float        frequency, handed to scatdb_                       GHz
 *   temp    in   float        temperature, raised to 233.15 when colder (a NaN passes
 *                             unchanged), handed to scatdb_                      K
 *   dbsel   in   int          database model, handed to scatdb_
 *   radius  in   float[nr]    particle radius (half the maximum dimension)      um
 *   nr      in   int          number of bins
 *   csbin   out  float[2nr]   bin i: absorption at 2i-1, scattering at 2i (scatdb_'s
 *                             cabs, csca)                                        m2
 *   gbin    out  float[nr]    asymmetry factor (scatdb_'s g)                     1
 *   rhoeff  out  float[nr]    density of a sphere of diameter d holding the mass of
 *                             scatdb_'s equal-mass ice sphere, 0.916 (2s/d)^3   g/cm3
 *   dbase   in   int          handed to scatdb_
 * On error: none of its own; a failure of scatdb_ goes through the error handler, and if it
 *   returns the bin's values are what scatdb_ left (NaN for the reference one).
 * Thread safety: as scatdb_ (the reference one keeps per-thread tables: safe from any
 *   thread). */
void cspar_(const float *freq, const float *temp, const int *dbsel, const float *radius,
            const int *nr, float *csbin, float *gbin, float *rhoeff, const int *dbase);

/* cldwtr_: liquid cloud of water content lwc: a modified-gamma shape r^6 exp(-3.794733
 * sqrt(r)) (r in um, mode 10 um) times trapezoid widths over the radii, scaled so that the
 * bins hold lwc at 1 g/cm3.
 *   nr      in   int          number of bins
 *   radius  in   float[nr]    bin radii, ascending                               um
 *   rbin    out  float[nr]    bin codes: the radii (liquid)
 *   nbin    out  float[nr]    number densities                                   1/m3
 *   lwc     in   float        liquid water content                               g/m3
 * A single bin takes the whole content.
 * On error: none; lwc <= 0 gives codes and numbers of 0.
 * Thread safety: pure; safe from any thread. */
void cldwtr_(const int *nr, const float *radius, float *rbin, float *nbin, const float *lwc);

/* cldice_: ice cloud of content iwc: a gamma distribution in diameter
 * N(D) = N0 D^mu exp(-lambda D), mu = 0.076 lambda^0.8 - 2, N0 = a exp(b lambda) q, whose
 * slope lambda (1-200 1/cm) is searched so that the bins hold iwc.
 *   nr       in   int          number of bins
 *   radius   in   float[nr]    bin radii, ascending                              um
 *   rbin     out  float[nr]    bin codes -(radius + dens) (layout.h)
 *   nbin     out  float[nr]    number densities                                  1/m3
 *   psdname  in   char[len]    first letter M or m: coefficients (a, b) = (0.0586, 0.077),
 *                              else (0.0015, 0.112); second letter x: characters 3-7 and
 *                              a backslash are handed to rdf_ as a 6-character text, whose
 *                              factor q multiplies N0 (q = 1 otherwise)
 *   iwc      in   float        ice water content                                 g/m3
 *   dens     in   float[nr]    particle density per bin, 0 < dens <= 0.916      g/cm3
 *   len_psdname in int (by value)
 * An intercept (with the factor of rdf_) beyond single precision ends the search at its
 * slope bound and the bins hold iwc with finite numbers.
 * On error: none; iwc <= 0 gives codes and numbers of 0.
 * Thread safety: safe from any thread when rdf_ is (the reference rdf_ is). */
void cldice_(const int *nr, const float *radius, float *rbin, float *nbin, const char *psdname,
             const float *iwc, const float *dens, int len_psdname);

/* ---- Surface --------------------------------------------------------------------------- */

/* rsurf_: surface reflectivities (1 - emissivity) at nmu cosines. isfc 0 goes through
 * assea2_ (FASTEM-5), 1-3 through assean_.
 *   freq    in   float        frequency                                          GHz
 *   tsfc    in   float        surface temperature (ocean only)                   K
 *   isfc    in   int          0 ocean, 1 given emissivity, 2 sea ice, 3 snow
 *   sfcpar  in   float        isfc 0: salinity (practical salinity, e.g. 35);
 *                             1: the emissivity (negative: 0.9);
 *                             2: sea-ice class, rounded: 0, 1, 2 or more (negative: 2);
 *                             3: snow class, rounded: 0, 1, 2 or more (negative: 1)
 *   wspd    in   float        wind speed (ocean only)                            m/s
 *   mu      in   float[nmu]   cosines of the directions, in (0, 1]
 *   nmu     in   int          number of cosines
 *   refl    out  float[2nmu]  vertical at refl[0..nmu-1], then horizontal         1
 *
 * assean_: the non-ocean types; the emissivity depends on freq only, the same at every
 * cosine and in both polarisations.
 *   freq, isfc, sfcpar, nmu, refl   as for rsurf_
 *   tsfc, mu                        not read
 * An isfc other than 1-3 gives reflectivity 1 (emissivity 0), without a report.
 *
 * On error: rsurf_ with any other isfc calls the error handler ("rsurf", isfc, "Check,
 *   surface type: ..."); if it returns, refl is NaN. assean_: none.
 * Thread safety: safe from any thread when rttov_fastem5_ is (the reference one is). */
void rsurf_(const float *freq, const float *tsfc, const int *isfc, const float *sfcpar,
            const float *wspd, const float *mu, const int *nmu, float *refl);
void assean_(const float *freq, const float *tsfc, const int *isfc, const float *sfcpar,
             const float *mu, const int *nmu, float *refl);

/* difemis_: diffuse emissivity, the polarisation-averaged, cosine-weighted hemispheric
 * emissivity: sum over the 16-point gausqu2_ rule of (eV + eH) mu w, from rsurf_.
 *   freq, tsfc, isfc, sfcpar, wspd   in   as for rsurf_
 *   ediff   out  float        diffuse emissivity                                 1
 * On error: as rsurf_ (one report); if the handler returns, ediff is NaN.
 * Thread safety: as rsurf_. */
void difemis_(const float *freq, const float *tsfc, const int *isfc, const float *sfcpar,
              const float *wspd, float *ediff);

/* gausqu2_: nq-point Gauss-Legendre rule on [0, 1] (Newton iteration in double).
 *   nq  in   int         number of points
 *   xq  out  float[nq]   nodes, ascending
 *   wq  out  float[nq]   weights (sum 1)
 * On error: none; nq <= 0 writes nothing.
 * Thread safety: pure; safe from any thread. */
void gausqu2_(const int *nq, float *xq, float *wq);

/* assea2_: ocean reflectivities through rttov_fastem5_ (version 5, transmittance 1, no
 * wind-direction term) at zenith angle acos(mu) in degrees.
 *   freq    in   float        frequency                                          GHz
 *   tsfc    in   float        sea-surface temperature                            K
 *   sfcpar  in   float        salinity (practical salinity)
 *   wspd    in   float        wind speed                                         m/s
 *   mu      in   float[nmu]   cosines, in (0, 1]
 *   nmu     in   int          number of cosines
 *   refl    out  float[2nmu]  1 - emissivity, vertical then horizontal, kept in [0, 1]
 *                             (a foreign ocean routine may return emissivities outside
 *                             it beyond its fitted range); a NaN emissivity gives NaN
 * On error: none.
 * Thread safety: as rttov_fastem5_. */
void assea2_(const float *freq, const float *tsfc, const float *sfcpar, const float *wspd,
             const float *mu, const int *nmu, float *refl);

/* dilec4_, dilec2_: seawater permittivity, single Debye relaxation (two fits; dilec2_
 * with eps_inf 4.9).
 *   eps   out  float[2]   eps[0] real part, eps[1] imaginary part, negative for loss
 *   freq  in   float      frequency                                              GHz
 *   temp  in   float      water temperature                                      K
 *   sal   in   float      salinity (practical salinity)
 * On error: none.
 * Thread safety: pure; safe from any thread. */
void dilec4_(float *eps, const float *freq, const float *temp, const float *sal);
void dilec2_(float *eps, const float *freq, const float *temp, const float *sal);

/* ref_: flat-surface Fresnel reflectivities from a permittivity (outputs first, H before
 * V).
 *   refh  out  float      horizontal reflectivity                                1
 *   refv  out  float      vertical reflectivity                                  1
 *   eps   in   float[2]   permittivity, real then imaginary (negative for loss)
 *   mu    in   float      cosine of the incidence angle, in (0, 1]
 * On error: none.
 * Thread safety: pure; safe from any thread. */
void ref_(float *refh, float *refv, const float *eps, const float *mu);

/* fresnel_: flat-surface Fresnel emissivities from a refractive index.
 *   mu   in   float      cosine of the incidence angle, in (0, 1]
 *   cn   in   float[2]   refractive index n - i k, real then imaginary part
 *   emh  out  float      horizontal emissivity                                   1
 *   emv  out  float      vertical emissivity                                     1
 * On error: none.
 * Thread safety: pure; safe from any thread. */
void fresnel_(const float *mu, const float *cn, float *emh, float *emv);

/* assea_: flat sea (dilec4_ and ref_); assea1_: wind-roughened sea with foam.
 *   freq  in   float        frequency                                            GHz
 *   temp  in   float        sea-surface temperature                              K
 *   sal   in   float        salinity (assea1_: negative means 35)
 *   wspd  in   float        assea1_ only: wind speed; <= 0 gives the flat sea    m/s
 *   mu    in   float[nmu]   cosines, in (0, 1]
 *   nmu   in   int          number of cosines
 *   refl  out  float[2nmu]  1 - emissivity, vertical then horizontal             1
 * assea1_ limits the foam cover to 1 and keeps its reflectivities in [0, 1]: its roughness
 * and foam terms are fits that leave that range at high winds and frequencies.
 * On error: none.
 * Thread safety: pure; safe from any thread. */
void assea_(const float *freq, const float *temp, const float *sal, const float *mu, const int *nmu,
            float *refl);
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
