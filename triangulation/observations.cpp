#include "triangulation/observations.h"

#include <cmath>

#include "numeric/matrix.h"

namespace Zelkon {

namespace {

bool all_finite(const double* values, int count) {
  for (int i = 0; i < count; i++)
    if (!std::isfinite(values[i])) return false;
  return true;
}

bool pose_finite(const double* R, const double* t) { return all_finite(R, 9) && all_finite(t, 3); }

}  // namespace

Vec2 normalize_image_point(const double* K, const double* point, bool negative_z) {
  double Kinv[9], n[3];
  matrix_invert(3, K, Kinv);
  const double h[3] = {point[0], point[1], negative_z ? -1.0 : 1.0};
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

}  // namespace Zelkon
