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

/* Dimensions that the routines pass to one another. */
enum fourstream_layout {
    FS_NBIN = 80,          /* size bins per layer */
    FS_NMIE = 175,         /* Mie series dimension: terms per bin in an, bn */

    /* The five bin groups: first bin (1-based) and count. */
    FS_G1_FIRST = 1,  FS_G1_COUNT = 5,  /* Mie, liquid (cloud)            */
    FS_G2_FIRST = 6,  FS_G2_COUNT = 20, /* database, first frozen species */
    FS_G3_FIRST = 26, FS_G3_COUNT = 15, /* Mie, liquid (rain)             */
    FS_G4_FIRST = 41, FS_G4_COUNT = 20, /* database, second frozen species*/
    FS_G5_FIRST = 61, FS_G5_COUNT = 20, /* Mie, frozen                    */

    FS_NMOM = 4,           /* highest Henyey-Greenstein moment per layer (0..4) */
    FS_NORDER = 3,         /* highest moment used by the four-stream solution (0..3) */
    FS_NQUAD = 2,          /* quadrature cosines per hemisphere */
    FS_NMU_VIEW = 1,       /* cosines asked of the surface at the viewing angle */

    /* Per-layer storage of the column arrays. */
    FS_PMOM_PER_LAYER = 5,
    FS_TBPROF_PER_LAYER = 4,
    FS_EIGVAL_PER_LAYER = 2,
    FS_EIGVEC_PER_LAYER = 8,
    FS_PARTSOL_PER_LAYER = 4,
    FS_BAND_ROWS = 16,     /* band matrix: 16 rows of 4 columns per layer */
    FS_BAND_PER_LAYER = 64,
    FS_WORK_PER_LAYER = 95 /* floats per layer in the work area of mwstrm4 */
};

#ifdef __cplusplus
}
#endif

#endif
