#include "triangulation/observations.h"

#include <cmath>
#include <cstring>

#include "numeric/matrix.h"

namespace Zelkon {

namespace {

bool all_finite(const double* values, int count) {
  for (int i = 0; i < count; i++)
    if (!std::isfinite(values[i])) return false;
  return true;
}

bool pose_finite(const double* R, const double* t) { return all_finite(R, 9) && all_finite(t, 3); }

// An upper triangular matrix with a non-zero diagonal is its own LU factor (no row swap, no
// zero pivot), so LAPACK inverts it without a message.
bool inverts_silently(const double* K) {
  return K[3] == 0 && K[6] == 0 && K[7] == 0 && K[0] != 0 && K[4] != 0 && K[8] != 0;
}

}  // namespace

Vec2 ImagePointNormalizer::normalize(const double* K, const double* point) {
  if (!reusable_ || std::memcmp(K, K_, sizeof K_) != 0) {
    matrix_invert(3, K, Kinv_);
    reusable_ = inverts_silently(K);
    std::memcpy(K_, K, sizeof K_);
  }
  double n[3];
  const double h[3] = {point[0], point[1], negative_z_ ? -1.0 : 1.0};
  matrix_product(3, 3, 3, 1, Kinv_, h, n);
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
