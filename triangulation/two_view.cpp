/*
 * Adapts two views with separate pose arrays to the general track solver. Both functions wrap the
 * caller's pointers in a PosePair without copying the matrices, reject a shared centre, then
 * solve; they differ in their residuals and in how they report the error.
 */
#include "triangulation/two_view.h"

#include <cmath>

#include "triangulation/many_view.h"
#include "triangulation/track.h"

namespace Zelkon {
namespace detail {

Vec3 triangulate_normalized(Vec2 p, Vec2 q, const double* R0, const double* t0, const double* R1,
                            const double* t1, double* error) {
  const PosePair poses{{R0, R1}, {t0, t1}};
  if (views_share_centre(2, poses)) return undefined_point(error);
  const Vec2 observations[2] = {p, q};
  double sum;
  const Vec3 X = solve_normalized_track(2, observations, poses, &sum);
  // Residuals 0.03, 0, 0.04, 0 sum to 0.0025 squared and give 0.05 here; a NaN or infinite sum
  // passes through the root unchanged.
  if (error) *error = std::sqrt(sum);
  return X;
}

Vec3 triangulate_bearings(Vec3 d0, Vec3 d1, Vec2 a0, Vec2 a1, const double* R0, const double* t0,
                          const double* R1, const double* t1, double* error) {
  const PosePair poses{{R0, R1}, {t0, t1}};
  if (views_share_centre(2, poses)) return undefined_point(error);
  const Vec3 directions[2] = {d0, d1};
  const Vec2 angles[2] = {a0, a1};
  double sum;
  const Vec3 X = solve_direction_track(2, directions, angles, poses, &sum);
  if (error) *error = sum;
  return X;
}

}  // namespace detail
}  // namespace Zelkon
