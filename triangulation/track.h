#pragma once
// One track: the point seen in k views, from normalised observations (pinhole views) or from
// directions with their angle pairs. The exported triangulations and the batch all come here,
// so that a batch gives each track exactly what the single-track call gives.
//
// Poses is a view list with `const double* rotation(int i)` (R, 9 doubles) and
// `const double* translation(int i)` (t, 3 doubles).

#include <cmath>
#include <limits>

#include "triangulation/linear_system.h"
#include "triangulation/refinement.h"
#include "triangulation/view_geometry.h"
#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// Views laid out view after view: R at 9i, t at 3i.
struct ContiguousPoses {
  const double* R;
  const double* t;
  const double* rotation(int i) const { return R + 9 * i; }
  const double* translation(int i) const { return t + 3 * i; }
};

// Two views with their own arrays.
struct PosePair {
  const double* R[2];
  const double* t[2];
  const double* rotation(int i) const { return R[i]; }
  const double* translation(int i) const { return t[i]; }
};

// The refinement stops when a step moves the point by at most this fraction of its distance
// from the origin.
const double kTrackTolerance = 1e-10;

// Whether every view has the centre C = -R0^T t0 of view 0: R_i C + t_i is zero to 1e-12 of
// the magnitudes of C and t_i. Such views see a point along one line through their common
// centre at any depth, so no point is defined.
template <class Poses>
bool views_share_centre(int k, const Poses& poses) {
  const double* R0 = poses.rotation(0);
  const double* t0 = poses.translation(0);
  double C[3];
  for (int j = 0; j < 3; j++) C[j] = -(R0[j] * t0[0] + R0[3 + j] * t0[1] + R0[6 + j] * t0[2]);
  const double c_max = larger(std::fabs(C[0]), larger(std::fabs(C[1]), std::fabs(C[2])));
  for (int i = 0; i < k; i++) {
    const double* R = poses.rotation(i);
    const double* t = poses.translation(i);
    double scale = c_max, e_max = 0;
    for (int r = 0; r < 3; r++) {
      const double e = R[3 * r] * C[0] + R[3 * r + 1] * C[1] + R[3 * r + 2] * C[2] + t[r];
      e_max = larger(e_max, std::fabs(e));
      scale = larger(scale, std::fabs(t[r]));
    }
    if (!(e_max <= 1e-12 * scale)) return false;
  }
  return true;
}

// The point and the sum of squares of its final residuals (*sum_of_squares), from the rows
// of direction(i) in view i and the refinement rows row(i, X, r, J). The linear estimate is
// the least-squares solution of the views' rows; when it is not finite (a system of lower
// rank) the point and the sum are NaN. When the residuals cannot be evaluated there (a point
// in a pinhole's plane z = 0), the point is the linear estimate and the sum infinite.
template <class Poses, class Direction, class Row>
Vec3 solve_track(int k, const Poses& poses, const Direction& direction, const Row& row,
                 double* sum_of_squares) {
  LinearLeastSquares system;
  for (int i = 0; i < k; i++) system.add_view(direction(i), poses.rotation(i), poses.translation(i));
  double X[3];
  system.solve(X);
  if (!std::isfinite(X[0] + X[1] + X[2])) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    *sum_of_squares = nan;
    return vec3_make(nan, nan, nan);
  }
  *sum_of_squares = detail::refine_point(k, row, X, kTrackTolerance);
  return vec3_make(X[0], X[1], X[2]);
}

// Pinhole views: normalised observations, reprojection residuals.
template <class Poses>
Vec3 solve_normalized_track(int k, const Vec2* observations, const Poses& poses,
                            double* sum_of_squares) {
  return solve_track(
      k, poses, [&](int i) { return pinhole_direction(observations[i]); },
      [&](int i, const double* x, double* r, double (*J)[3]) {
        return reprojection_row(observations[i], poses.rotation(i), poses.translation(i), x, r, J);
      },
      sum_of_squares);
}

// Direction views: directions for the linear rows, angle pairs for the residuals.
template <class Poses>
Vec3 solve_direction_track(int k, const Vec3* directions, const Vec2* angles, const Poses& poses,
                           double* sum_of_squares) {
  return solve_track(
      k, poses, [&](int i) { return directions[i]; },
      [&](int i, const double* x, double* r, double (*J)[3]) {
        return angular_row(angles[i], poses.rotation(i), poses.translation(i), x, r, J);
      },
      sum_of_squares);
}

}  // namespace detail
}  // namespace Zelkon
