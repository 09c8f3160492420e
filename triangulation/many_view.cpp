/*
 * Triangulates one track from k views: view sets that define no point come back as NaN, and the
 * others go to the track solver, whose residual sum of squares is then turned into the error.
 */
#include "triangulation/many_view.h"

#include <cmath>
#include <limits>

#include "triangulation/track.h"

namespace Zelkon {
namespace detail {

Vec3 undefined_point(double* error) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (error) *error = nan;
  return vec3_make(nan, nan, nan);
}

double many_view_pinhole_error(double sum_of_squares, int k) { return std::sqrt(sum_of_squares / k); }

// With k = 2 and a sum of 0.02 this gives sqrt(0.02), about 0.141, where the pinhole measure gives
// 0.1.
double many_view_direction_error(double sum_of_squares, int k) {
  return std::sqrt(2 * sum_of_squares / k);
}

Vec3 triangulate_n_normalized(int k, const Vec2* observations, const double* R, const double* t,
                              double* error) {
  const ContiguousPoses poses{R, t};
  // The count is tested first, so that with k < 2 the poses are never read.
  if (k < 2 || views_share_centre(k, poses)) return undefined_point(error);
  double sum;
  const Vec3 X = solve_normalized_track(k, observations, poses, &sum);
  if (error) *error = many_view_pinhole_error(sum, k);
  return X;
}

Vec3 triangulate_n_bearings(int k, const Vec3* directions, const Vec2* angles, const double* R,
                            const double* t, double* error) {
  const ContiguousPoses poses{R, t};
  if (k < 2 || views_share_centre(k, poses)) return undefined_point(error);
  double sum;
  const Vec3 X = solve_direction_track(k, directions, angles, poses, &sum);
  if (error) *error = many_view_direction_error(sum, k);
  return X;
}

}  // namespace detail
}  // namespace Zelkon
