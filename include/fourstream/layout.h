/* fourstream: shared tables and dimensions.
 *
 * Valid C and C++. Arrays in the comments are numbered from 1, as the routines
 * document them; in C the element k is at index k - 1.
 */
#ifndef FOURSTREAM_LAYOUT_H
#define FOURSTREAM_LAYOUT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The angular quadrature of the four-stream method, read-only:
 * strm4_[0], strm4_[1] = Gauss weights w1, w2; strm4_[2], strm4_[3] = cosines mu1, mu2
 * (the positive nodes of the 4-point Gauss-Legendre rule on [-1, 1]; weight k goes with
 * cosine k). Linked as a Fortran common block /strm4/ would be. */
extern const float strm4_[4];

/* Radii in micrometres of the 80 size bins (groups below). The driver hands bins 6 and 41
 * onward to the database optics; the other groups reach the optics through the bin codes. */
extern const float rz_[80];

/* ---- The size bins of a layer ----------------------------------------------------------
 *
 * Every layer is described by 80 size bins in five fixed groups. Per bin k (1..80) the
 * driver keeps
 *   rbin(k)    the bin code (below)                       written by drp_ / par_
 *   nbin(k)    number density of the bin's particles      per m3 with the reference set
 *   csbin      (absorption, scattering) cross section,    m2 with the reference set
 *              the pair of bin k at 2k-1, 2k
 *   gbin(k)    asymmetry factor                           1
 *   rhoeff(k)  density of a database particle             g/cm3, from cspar_
 *   nterm(k)   Mie terms of a Mie bin                     from absub_
 * The unit of nbin times csbin must be that of absorb_'s kgas (an inverse length), and
 * height differences of zlev times it optical depths (companions.h).
 *
 *   bins    count  group      species (reference set)       optics                 codes by
 *   1-5       5    FS_G1      cloud liquid, radii 5-100 um  Mie: absub_, csdrp_    drp_ (cldwtr_)
 *   6-25     20    FS_G2      first database species:       database: cspar_ at    par_
 *                             snow (dbsel2)                 the radii rz_, scatdb_
 *   26-40    15    FS_G3      rain, radii 30-5000 um        Mie: absub_, csdrp_    drp_
 *   41-60    20    FS_G4      second database species:      database: cspar_ at    par_ (cldice_)
 *                             cloud ice (dbsel4)            the radii rz_, scatdb_
 *   61-80    20    FS_G5      frozen Mie particles:         Mie with the mixing    drp_
 *                             graupel, radii 50-7000 um     rule: absub_, csdrp_
 *
 * In every layer the driver calls drp_ first (it must fill groups 1, 3 and 5), runs the Mie
 * optics of those three groups (5, 15 and 20 bins) and the database optics of groups 2 and 4
 * (the database optics read the radii rz_, never the codes; they give rhoeff), then par_
 * (it must fill groups 2 and 4, and may use rhoeff). totw_ then reads the codes of all 80
 * bins, rr_cal_ those of group 3.
 *
 * Bin code. One float per bin gives the particles' radius and what they are made of:
 *   r             (> 0)  liquid water spheres of radius r micrometres;
 *   -(r + rho)    (< 0)  frozen particles of radius r micrometres and bulk density rho
 *                        g/cm3, 0 < rho <= 0.916 (the density of solid ice);
 *   0                    an empty bin (its number density is 0).
 * r is a whole number of micrometres (1 or more): a reader takes the radius as the integer
 * part of |code| and the density as its fractional part, so a density of 1 g/cm3 or more
 * cannot be coded. Readers:
 *   absub_  (groups 1, 3, 5): a positive code is liquid water (mwater_); a negative one ice
 *           (mice_), solid when rho >= 0.916 as the float carries it, else an ice-air
 *           mixture of density rho by the mixing rule; |code| below 1, or NaN, is an empty
 *           bin (no Mie terms).
 *   totw_   groups 1 and 3 take the code itself as the radius at 1 g/cm3; groups 2, 4 and 5
 *           take radius and density from |code|, whatever its sign, and skip bins whose
 *           number density is not positive.
 *   rr_cal_ group 3, the code itself as the drop radius.
 * The fractional part of a float near 5000 carries the density to about 5e-4 g/cm3; the
 * reference producers meet the content with the density the code carries.
 */

/* Dimensions that the routines pass to one another. */
enum fourstream_layout {
    FS_NBIN = 80,  /* size bins per layer */
    FS_NMIE = 175, /* Mie series dimension nmax: terms per bin in an, bn */

    /* The five bin groups (table above): first bin (1-based) and count. */
    FS_G1_FIRST = 1,
    FS_G1_COUNT = 5, /* Mie, liquid (cloud)            */
    FS_G2_FIRST = 6,
    FS_G2_COUNT = 20, /* database, first frozen species */
    FS_G3_FIRST = 26,
    FS_G3_COUNT = 15, /* Mie, liquid (rain)             */
    FS_G4_FIRST = 41,
    FS_G4_COUNT = 20, /* database, second frozen species*/
    FS_G5_FIRST = 61,
    FS_G5_COUNT = 20, /* Mie, frozen                    */

    FS_NMOM = 4,     /* highest Henyey-Greenstein moment per layer (0..4) */
    FS_NORDER = 3,   /* highest moment used by the four-stream solution (0..3) */
    FS_NQUAD = 2,    /* quadrature cosines per hemisphere */
    FS_NMU_VIEW = 1, /* cosines asked of the surface at the viewing angle */

    /* Per-layer storage of the column arrays. */
    FS_PMOM_PER_LAYER = 5,
    FS_TBPROF_PER_LAYER = 4,
    FS_EIGVAL_PER_LAYER = 2,
    FS_EIGVEC_PER_LAYER = 8,
    FS_PARTSOL_PER_LAYER = 4,
    FS_BAND_ROWS = 16, /* band matrix: 16 rows of 4 columns per layer */
    FS_BAND_PER_LAYER = 64,
    FS_WORK_PER_LAYER = 95, /* floats per layer in the work area of mwstrm4 */
    /* Where each per-layer array of rad_ starts in the work area of mwstrm4 and mwstrm4m
     * (nlayer layers): at work + FS_WORK_x * nlayer, in this order, each holding its
     * FS_x_PER_LAYER floats per layer (rhs 4, tau, ssalb, btop and bslope 1). tbprof also
     * holds the pivots of the banded solve. */
    FS_WORK_BANDMAT = 0,
    FS_WORK_RHS = 64,
    FS_WORK_EIGVAL = 68,
    FS_WORK_EIGVEC = 70,
    FS_WORK_TAU = 78,
    FS_WORK_TBPROF = 79,
    FS_WORK_PARTSOL = 83,
    FS_WORK_SSALB = 87,
    FS_WORK_PMOM = 88,
    FS_WORK_BTOP = 93,
    FS_WORK_BSLOPE = 94,
    /* floats per layer in the work area of mwstrm4m: those of mwstrm4, then the size bins
     * of every layer kept from one frequency to the next (codes and numbers of the 40 Mie
     * and the 40 database bins, the 40 rhoeff par_ was given) */
    FS_WORKM_PER_LAYER = 295
};

#ifdef __cplusplus
}
#endif

#endif
