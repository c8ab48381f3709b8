// The eigen-solution of one homogeneous four-stream layer and its particular solution for a
// thermal source linear in optical depth: the two halves of strmkw_ (strmeig.cpp), in a
// module of their own so that the column driver can call them apart.
//
// Streams in the order (+mu1, +mu2, -mu1, -mu2) with weights (w1, w2, w1, w2). The equations
// dI/dt = -A I - (1 - omega) B(t) / mu, with A(i, j) = ((omega / 2) wj p(mu_i, mu_j) - delta_ij)
// / mu_i, have the block form A = [[alpha, beta], [-beta, -alpha]]. With the sum and
// difference blocks S = alpha + beta and D = alpha - beta the halves U = I_up + I_down and
// W = I_up - I_down obey U'' = D S U, so the eigenvalues are the square roots of the two
// eigenvalues of the 2 x 2 matrix M = D S, and everything else follows from 2 x 2 inverses.
#include "solver/strmeig_steps.h"

#include <cmath>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"

namespace {

constexpr int nstream = 2 * FS_NQUAD;  // four streams
constexpr int maxorder = 4;            // one Legendre table of five values per stream

}  // namespace

namespace fourstream::detail {

void eigen_blocks(const int* norder, float omega, const float* pmom, EigenBlocks& e) {
    const int n = *norder;
    float* const eigval = e.eigval;
    float* const eigvec = e.eigvec;

    // 1. Stream cosines and weights; the downward cosines are exact negations.
    const float w1 = strm4_[0], w2 = strm4_[1], mu1 = strm4_[2], mu2 = strm4_[3];
    const float mu[nstream] = {mu1, mu2, -mu1, -mu2};
    const float w[nstream] = {w1, w2, w1, w2};

    // 2. Legendre values P_k(mu_i), k = 0 .. n, one table per stream.
    float p[nstream][maxorder + 1];
    for (int i = 0; i < nstream; ++i) legendre_(norder, &mu[i], p[i]);

    // 3. The first two rows of A (the other two follow from the block symmetry).
    float a[2][nstream];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < nstream; ++j) {
            float sigma = 0.0f;
            for (int k = 0; k <= n; ++k) sigma = sigma + (p[i][k] * pmom[k]) * p[j][k];
            float aij = ((omega * sigma) * 0.5f) * w[j];
            if (i == j) aij = aij - 1.0f;
            a[i][j] = aij / mu[i];
        }
    }

    // 4. Sum and difference blocks S = alpha + beta, D = alpha - beta.
    const float s11 = a[0][0] + a[0][2], s12 = a[0][1] + a[0][3];
    const float s21 = a[1][0] + a[1][2], s22 = a[1][1] + a[1][3];
    const float d11 = a[0][0] - a[0][2], d12 = a[0][1] - a[0][3];
    const float d21 = a[1][0] - a[1][2], d22 = a[1][1] - a[1][3];

    // 5. M = D S.
    const float m11 = s21 * d12 + s11 * d11;
    const float m12 = s22 * d12 + s12 * d11;
    const float m21 = d22 * s21 + d21 * s11;
    const float m22 = s22 * d22 + d21 * s12;

    // 6. Eigenvalues: k1^2 >= k2^2 are the eigenvalues of M.
    const float t = m22 + m11;
    const float r = std::sqrt(4.0f * (m12 * m21 - m11 * m22) + t * t);
    eigval[0] = std::sqrt((r + t) * 0.5f);
    eigval[1] = std::sqrt((t - r) * 0.5f);

    // 7. Determinant of D.
    const float delta = d22 * d11 - d21 * d12;

    // 8. Eigenvectors: (g, 1) is the eigenvector of M for k^2, (h, q) = k D^-1 (g, 1) the
    //    difference half; the stream halves are (U + W) / 2 and (U - W) / 2.
    for (int j = 0; j < FS_NQUAD; ++j) {
        const float k = eigval[j];
        const float g = (k * k - m22) / m21;
        const float h = ((d22 * g - d12) / delta) * k;
        const float q = ((d11 - g * d21) / delta) * k;
        float* v = eigvec + nstream * j;
        v[0] = (h + g) * 0.5f;
        v[1] = (q + 1.0f) * 0.5f;
        v[2] = (g - h) * 0.5f;
        v[3] = (1.0f - q) * 0.5f;
    }

    // Blocks kept for the particular solution.
    e.s11 = s11;
    e.s12 = s12;
    e.s21 = s21;
    e.s22 = s22;
    e.d11 = d11;
    e.d12 = d12;
    e.d21 = d21;
    e.d22 = d22;
    e.delta = delta;
}

void particular_solution(const EigenBlocks& b, float omega, float btop, float bslope,
                         float* partsol) {
    const float mu1 = strm4_[2], mu2 = strm4_[3];
    const float s11 = b.s11, s12 = b.s12, s21 = b.s21, s22 = b.s22;
    const float d11 = b.d11, d12 = b.d12, d21 = b.d21, d22 = b.d22;
    const float delta = b.delta;
    // 9. Particular solution: S y = -(1 - omega) btop / mu for the constant sum part,
    //    D z = -bslope (1, 1) for the difference part.
    const float e = -((1.0f - omega) * btop);
    const float e1 = e / mu1;
    const float e2 = e / mu2;
    const float y1 = (e1 * s22 - e2 * s12) / (s22 * s11 - s21 * s12);
    const float y2 = (s21 * e1 - s11 * e2) / (s21 * s12 - s22 * s11);
    const float v = -bslope;
    const float z1 = (d22 * v - d12 * v) / delta;
    const float z2 = (d21 * v - d11 * v) / (d21 * d12 - d22 * d11);
    partsol[0] = y1 + z1;
    partsol[1] = y2 + z2;
    partsol[2] = y1 - z1;
    partsol[3] = y2 - z2;
}

}  // namespace fourstream::detail
