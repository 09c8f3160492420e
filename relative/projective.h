#pragma once
// Homographies and fundamental matrices of pixel matches: the linear solvers (normalised
// four-point and n-point DLT, seven- and eight-point methods), their errors, the degenerate
// samples they skip, and the refinements. Matrices are row-major 3x3 (double[9]); matches are
// pixels, p1 and p2 with 2 doubles per match.

#include <cmath>

#include "zelkon/two_view.h"

namespace Zelkon {
namespace detail {

// decompose_homography of a Euclidean homography (between normalised image points, any
// scale and sign): the motions that pass the visibility test, at most 4.
int decompose_euclidean_homography(const double H[9], HomographyMotion motions[4]);

// Whether three of the points idx[0..count) lie on one line (or two coincide), to within
// 1e-8 of the spread of the sample: such a sample cannot fix a homography.
bool has_collinear_triple(const double* p, const int* idx, int count);

// Whether the four matches idx[0..4) can come from a plane seen in front of both cameras: a
// homography with the four points on one side of its vanishing line keeps or reverses the
// turning sense of every triple alike, so the products of the triples' orientations in the two
// images must share one sign. Cheap enough to run before the four-point solver; false also
// for a triple collinear in either image.
bool homography_sample_oriented(const double* p1, const double* p2, const int* idx);

// The oriented epipolar constraint on the matches idx[0..count): with the epipole e2 of image
// 2 (F^T e2 = 0), the lines e2 x p2 and F p1 point the same way up to one common sign for
// matches in front of both cameras. False when a match breaks it, so that the models a
// contaminated seven-point sample gives are mostly dropped before they are scored.
bool fundamental_oriented(const double F[9], const double* p1, const double* p2, const int* idx,
                          int count);

// The homography of four matches (no three points collinear in either image) by the map of
// the projective basis: H = B A^-1 with A and B taking the basis and (1, 1, 1) to the points.
// False for a degenerate sample.
bool homography_4pt(const double* p1, const double* p2, const int* idx, double H[9]);

// Normalised DLT of the matches idx[0..m) (m >= 4): p2 ~ H p1, scaled so that H[8] = 1 when
// it is not too small (else |H| = 1). False for a degenerate set.
bool homography_dlt(const double* p1, const double* p2, const int* idx, int m, double H[9]);

// Squared transfer error in image 2 of match k: |p2 - H p1|^2 (H p1 dehomogenised); +infinity
// when H p1 lies at infinity. Inline: the scoring runs it on every match of every sample.
inline double transfer_squared(const double H[9], const double* p1, const double* p2, int k) {
  const double x = p1[2 * k], y = p1[2 * k + 1];
  const double w = H[6] * x + H[7] * y + H[8];
  if (!(std::fabs(w) > 0.0)) return INFINITY;
  const double iw = 1.0 / w;
  const double u = (H[0] * x + H[1] * y + H[2]) * iw - p2[2 * k];
  const double v = (H[3] * x + H[4] * y + H[5]) * iw - p2[2 * k + 1];
  const double e = u * u + v * v;
  return std::isfinite(e) ? e : INFINITY;
}

// The fundamental matrices (up to three) of seven matches: the cubic det(a F1 + (1 - a) F2)
// = 0 of the two-dimensional null space, in normalised coordinates. Each has Frobenius norm
// 1. Returns the count.
int fundamental_7pt(const double* p1, const double* p2, const int* idx, double F[3][9]);

// The normalised eight-point method on the matches idx[0..m) (m >= 8), rank 2 enforced,
// Frobenius norm 1. False for a degenerate set.
bool fundamental_8pt(const double* p1, const double* p2, const int* idx, int m, double F[9]);

// Squared Sampson error of match k in pixels: (p2^T F p1)^2 over the squared gradient.
inline double fundamental_sampson_squared(const double F[9], const double* p1, const double* p2,
                                          int k) {
  const double x = p1[2 * k], y = p1[2 * k + 1], u = p2[2 * k], v = p2[2 * k + 1];
  const double a0 = F[0] * x + F[1] * y + F[2], a1 = F[3] * x + F[4] * y + F[5],
               a2 = F[6] * x + F[7] * y + F[8];
  const double b0 = F[0] * u + F[3] * v + F[6], b1 = F[1] * u + F[4] * v + F[7];
  const double c = u * a0 + v * a1 + a2;
  const double s = a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1;
  if (!(s > 0.0)) return c == 0.0 ? 0.0 : INFINITY;
  const double e = c * c / s;
  return std::isfinite(e) ? e : INFINITY;
}

// Levenberg-Marquardt refinements on the matches idx[0..m), Huber's loss at `huber` (0: plain
// least squares): the eight parameters of H (H[8] held at 1) on the transfer error, and F on
// the rank-2 manifold (F = U diag(1, s, 0) V^T) on the Sampson error. False leaves the model
// untouched.
bool refine_homography(const double* p1, const double* p2, const int* idx, int m, double huber,
                       int iterations, double H[9]);
bool refine_fundamental(const double* p1, const double* p2, const int* idx, int m, double huber,
                        int iterations, double F[9]);

// The refiners' residuals and Jacobians, for the refiners and the tests. Homography: r = H p1
// (dehomogenised) - p2 and its derivative with respect to h[0..7]. Fundamental matrix F = U
// diag(1, s, 0) V^T: the signed Sampson residual and its derivative with respect to U's angles
// (U <- exp([w]x) U), V's angles and s. False where the residual is not defined.
bool homography_residual(const double h[9], const double* p1, const double* p2, int k,
                         double r[2], double J[2][8]);
bool fundamental_residual(const double U[3][3], const double V[3][3], double s, const double* p1,
                          const double* p2, int k, double* residual, double J[7]);

}  // namespace detail
}  // namespace Zelkon
