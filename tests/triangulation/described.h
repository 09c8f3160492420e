#pragma once
// The triangulations as first described, built from the numeric kernel: K^-1 by LU
// (matrix_invert), the linear estimate by dgelsy_driver and the refinement by MINPACK's
// forward-difference Levenberg-Marquardt (lmdif_driver), tolerance 1e-10 for two views and
// 1e-5 for many. The library's faster path is tested against these.

#include <cmath>
#include <vector>

#include "numeric/lmdif.h"
#include "numeric/matrix.h"
#include "triangulation/linear_system.h"
#include "triangulation/view_geometry.h"

namespace triangulation_test {
namespace described {

using Zelkon::Vec2;
using Zelkon::Vec3;

struct Views {
  int k;
  const Vec2* observations;  // normalised points or angle pairs
  const double* R;           // 9 per view
  const double* t;           // 3 per view
};

inline void reprojection_residuals(int, int, const double* x, double* fvec, void* context) {
  const Views& v = *static_cast<const Views*>(context);
  for (int i = 0; i < v.k; i++)
    Zelkon::detail::reprojection_residual(v.observations[i], v.R + 9 * i, v.t + 3 * i, x,
                                          fvec + 2 * i);
}

inline void angular_residuals(int, int, const double* x, double* fvec, void* context) {
  const Views& v = *static_cast<const Views*>(context);
  for (int i = 0; i < v.k; i++)
    Zelkon::detail::angular_residual(v.observations[i],
                                     Zelkon::detail::transform_point(v.R + 9 * i, v.t + 3 * i, x),
                                     fvec + 2 * i);
}

// The sum of squares of the residuals fcn gives at X.
inline double sum_of_squares(Zelkon::detail::lmdif_residual fcn, Views& v, const double* X) {
  std::vector<double> r(2 * v.k);
  fcn(2 * v.k, 3, X, r.data(), &v);
  double sum = 0;
  for (double e : r) sum += e * e;
  return sum;
}

// The linear estimate: rows of k directions, solved by dgelsy_driver.
inline void linear_estimate(int k, const Vec3* directions, const double* R, const double* t,
                            double* X) {
  std::vector<double> A(6 * k), b(2 * k);
  for (int i = 0; i < k; i++)
    Zelkon::detail::direction_rows(directions[i], R + 9 * i, t + 3 * i, &A[6 * i], &b[2 * i]);
  Zelkon::detail::dgelsy_driver(A.data(), b.data(), X, 2 * k, 3, 1);
}

// The normalised observation of an image point: K^-1 (u, v, w) by matrix_invert.
inline Vec2 normalize(const double* K, const double* uv, bool negative_z) {
  double Kinv[9], n[3];
  Zelkon::detail::matrix_invert(3, K, Kinv);
  const double h[3] = {uv[0], uv[1], negative_z ? -1.0 : 1.0};
  Zelkon::detail::matrix_product(3, 3, 3, 1, Kinv, h, n);
  return Zelkon::vec2_make(n[0] / n[2], n[1] / n[2]);
}

// k pinhole views (pixels, K, R, t laid out view after view). Returns the sum of squares of
// the final residuals.
inline double pinhole(int k, const double* pixels, const double* K, const double* R,
                      const double* t, double tol, double* X, bool negative_z = false) {
  std::vector<Vec2> obs(k);
  std::vector<Vec3> dirs(k);
  for (int i = 0; i < k; i++) {
    obs[i] = normalize(K + 9 * i, pixels + 2 * i, negative_z);
    dirs[i] = Zelkon::vec3_make(obs[i].x, obs[i].y, 1.0);
  }
  linear_estimate(k, dirs.data(), R, t, X);
  Views v{k, obs.data(), R, t};
  Zelkon::detail::lmdif_driver(reprojection_residuals, 2 * k, 3, X, tol, &v);
  return sum_of_squares(reprojection_residuals, v, X);
}

// k direction views (3 doubles each). Returns the sum of squared angle differences.
inline double directions(int k, const double* d, const double* R, const double* t, double tol,
                         double* X) {
  std::vector<Vec2> angles(k);
  std::vector<Vec3> dirs(k);
  for (int i = 0; i < k; i++) {
    dirs[i] = Zelkon::vec3_make(d[3 * i], d[3 * i + 1], d[3 * i + 2]);
    double a[2];
    Zelkon::detail::bearing_angles(d + 3 * i, a);
    angles[i] = Zelkon::vec2_make(a[0], a[1]);
  }
  linear_estimate(k, dirs.data(), R, t, X);
  Views v{k, angles.data(), R, t};
  Zelkon::detail::lmdif_driver(angular_residuals, 2 * k, 3, X, tol, &v);
  return sum_of_squares(angular_residuals, v, X);
}

}  // namespace described
}  // namespace triangulation_test
