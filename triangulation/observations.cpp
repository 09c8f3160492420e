/*
 * Checks the caller's values and converts them for the solver: image points become normalised
 * observations, by back substitution where K's form allows it and through the inverse otherwise,
 * and directions gain an angle pair.
 */
#include "triangulation/observations.h"

#include <cmath>

#include "numeric/matrix.h"
#include "triangulation/view_geometry.h"

namespace Zelkon {
namespace detail {

bool pose_finite(const double* R, const double* t) { return all_finite(R, 9) && all_finite(t, 3); }

bool is_calibration_matrix(const double* K) {
  // The zero tests are exact, and a NaN diagonal entry passes them, so finiteness needs its own
  // check.
  return K[3] == 0 && K[6] == 0 && K[7] == 0 && K[0] != 0 && K[4] != 0 && K[8] != 0;
}

Vec2 normalize_image_point(const double* K, const double* point, double w) {
  // K n = (u, v, w) by back substitution: the product of K^-1 with the lifted point, to
  // rounding.
  const double n2 = w / K[8];
  const double n1 = (point[1] - K[5] * n2) / K[4];
  const double n0 = (point[0] - K[1] * n1 - K[2] * n2) / K[0];
  // With fx = fy = 100, cx = 50, cy = 40, K[8] = 1 and w = 1, point (150, 90) gives n = (1, 0.5,
  // 1); with w = -1 it gives (-2, -1.3) after the division.
  return vec2_make(n0 / n2, n1 / n2);
}

Vec2 ImagePointNormalizer::normalize(const double* K, const double* point) const {
  if (is_calibration_matrix(K)) return normalize_image_point(K, point, w_);
  double Kinv[9], n[3];
  matrix_invert(3, K, Kinv);
  const double h[3] = {point[0], point[1], w_};
  matrix_product(3, 3, 3, 1, Kinv, h, n);
  n[0] /= n[2];
  n[1] /= n[2];
  return vec2_make(n[0], n[1]);
}

bool pinhole_view_finite(const double* point, const double* K, const double* R, const double* t) {
  return all_finite(point, 2) && all_finite(K, 9) && pose_finite(R, t);
}

bool direction_view_finite(const double* direction, const double* R, const double* t) {
  return all_finite(direction, 3) && pose_finite(R, t);
}

// Neither output is written when this returns false.
bool prepare_direction(const double* d, Vec3* direction, Vec2* angles) {
  if (!all_finite(d, 3)) return false;
  const double m = larger(std::fabs(d[0]), larger(std::fabs(d[1]), std::fabs(d[2])));
  if (m == 0) return false;
  double v[3] = {d[0], d[1], d[2]};
  int e = 0;
  std::frexp(m, &e);
  // frexp leaves m / 2^e in [0.5, 1): m = 2^600 gives e = 601, and the largest component becomes
  // 0.5.
  if (e > 500 || e < -500)
    for (double& x : v) x = std::ldexp(x, -e);
  *direction = vec3_make(v[0], v[1], v[2]);
  double a[2];
  bearing_angles(v, a);
  *angles = vec2_make(a[0], a[1]);
  return true;
}

}  // namespace detail
}  // namespace Zelkon
