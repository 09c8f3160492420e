#pragma once
// Angular errors of a pose hypothesis: the angle between each observed ray and the direction
// from the camera centre to its object point, and the count of points whose angle is below a
// threshold.

#include <vector>

namespace Zelkon {
namespace detail {

// R (X - C) for one object point (three doubles), unnormalised, summed in the order of
// ZCVCamera::Bearings.
inline void camera_direction(const double R[3][3], const double C[3], const double* X,
                             double o[3]) {
  const double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
  for (int i = 0; i < 3; ++i) o[i] = R[i][0] * d[0] + R[i][1] * d[1] + R[i][2] * d[2];
}

// The angle in [0, pi] between direction o (normalised here, as Bearings does) and ray r
// (any length). The cosine is clamped into [-1, 1]; NaN when either vector has no length or
// is not finite. Vectors whose squared length would overflow or underflow (components beyond
// about 1e154 or below about 1e-145) are first scaled by a power of two, which is exact, so
// they get the angle of any moderately sized multiple. Angles below about 2e-8 rad read as 0:
// their cosine rounds to 1.
double angle_to_ray(const double o[3], const double* r);

// Number of the n points whose angle_to_ray under the pose (R, C) is strictly below the
// threshold; mask (already sized to n, all false) gets their flags. Decides most points
// on the cosine without acos; count and flags are exactly those of comparing the angles.
// With give_up_below > 0 the count may stop once the points left cannot lift it to that
// value; it then returns a count below give_up_below and a partial mask.
int count_angular_inliers(const double R[3][3], const double C[3], const double* points,
                          const double* rays, int n, double threshold, std::vector<bool>& mask,
                          int give_up_below = 0);

}  // namespace detail
}  // namespace Zelkon
