/*
 * Converts between rotation matrices and quaternions stored as (w, x, y, z), and tests whether a
 * matrix is a rotation. The functions are independent and keep no state. Neither conversion checks
 * its input, so callers must pass a unit quaternion or a matrix that is_rotation accepts.
 */
#include "bundle/quaternion.h"

#include <cmath>

namespace Zelkon {
namespace detail {

// For q about (0.707, 0, 0, 0.707) this gives R[0][0] = 0, R[0][1] = -1 and R[1][0] = 1, a quarter
// turn about z.
void rotation_of_quaternion(const double q[4], double R[3][3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  R[0][0] = 1 - 2 * (y * y + z * z);
  R[0][1] = 2 * (x * y - w * z);
  R[0][2] = 2 * (x * z + w * y);
  R[1][0] = 2 * (x * y + w * z);
  R[1][1] = 1 - 2 * (x * x + z * z);
  R[1][2] = 2 * (y * z - w * x);
  R[2][0] = 2 * (x * z - w * y);
  R[2][1] = 2 * (y * z + w * x);
  R[2][2] = 1 - 2 * (x * x + y * y);
}

void quaternion_of_rotation(const double R[3][3], double q[4]) {
  // From the largest of 1 + trace and the diagonal pivots, for accuracy.
  const double t = R[0][0] + R[1][1] + R[2][2];
  double v[4];
  // Picks the largest component of q, so that s is not near zero. For a half turn about x the
  // diagonal is (1, -1, -1) and t = -1, where this branch would divide by zero; the next one has s
  // = 4 and gives (0, 1, 0, 0).
  if (t >= R[0][0] && t >= R[1][1] && t >= R[2][2]) {
    const double s = std::sqrt(1 + t) * 2;
    v[0] = s / 4;
    v[1] = (R[2][1] - R[1][2]) / s;
    v[2] = (R[0][2] - R[2][0]) / s;
    v[3] = (R[1][0] - R[0][1]) / s;
  } else if (R[0][0] >= R[1][1] && R[0][0] >= R[2][2]) {
    const double s = std::sqrt(1 + R[0][0] - R[1][1] - R[2][2]) * 2;
    v[0] = (R[2][1] - R[1][2]) / s;
    v[1] = s / 4;
    v[2] = (R[0][1] + R[1][0]) / s;
    v[3] = (R[0][2] + R[2][0]) / s;
  } else if (R[1][1] >= R[2][2]) {
    const double s = std::sqrt(1 + R[1][1] - R[0][0] - R[2][2]) * 2;
    v[0] = (R[0][2] - R[2][0]) / s;
    v[1] = (R[0][1] + R[1][0]) / s;
    v[2] = s / 4;
    v[3] = (R[1][2] + R[2][1]) / s;
  } else {
    const double s = std::sqrt(1 + R[2][2] - R[0][0] - R[1][1]) * 2;
    v[0] = (R[1][0] - R[0][1]) / s;
    v[1] = (R[0][2] + R[2][0]) / s;
    v[2] = (R[1][2] + R[2][1]) / s;
    v[3] = s / 4;
  }
  // Scaling removes what is left of the matrix's deviation from orthonormal, and the sign makes w
  // non-negative, since q and -q are the same rotation.
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
  const double sign = v[0] < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 4; i++) q[i] = sign * v[i] / n;
}

bool is_rotation(const double R[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double d = 0.0;
      for (int k = 0; k < 3; k++) d += R[k][i] * R[k][j];
      // The negated <= also rejects NaN.
      if (!(std::fabs(d - (i == j ? 1.0 : 0.0)) <= 1e-6)) return false;
    }
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  // Orthonormal columns already put the determinant near +1 or -1, so its sign is enough to
  // exclude reflections.
  return det > 0;
}

}  // namespace detail
}  // namespace Zelkon
