#pragma once
// Errors of an estimated pose against the true one, for the robust-pose tests.

#include <cmath>

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace testing_pose {

// Angle of R_a R_b^T in degrees.
inline double RotationErrorDeg(const CameraPose& a, const CameraPose& b) {
  // The angle of M = A B^T from its skew part and its trace: atan2 keeps its digits for small
  // angles, where acos of the trace alone cannot resolve below about 1e-6 degrees.
  double M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M[i][j] = a.R[i][0] * b.R[j][0] + a.R[i][1] * b.R[j][1] + a.R[i][2] * b.R[j][2];
  const double sx = M[2][1] - M[1][2], sy = M[0][2] - M[2][0], sz = M[1][0] - M[0][1];
  const double sine = 0.5 * std::sqrt(sx * sx + sy * sy + sz * sz);
  const double cosine = 0.5 * (M[0][0] + M[1][1] + M[2][2] - 1.0);
  return std::atan2(sine, cosine) * 180.0 / M_PI;
}

// |t_a - t_b|.
inline double TranslationError(const CameraPose& a, const CameraPose& b) {
  return std::sqrt((a.t[0] - b.t[0]) * (a.t[0] - b.t[0]) + (a.t[1] - b.t[1]) * (a.t[1] - b.t[1]) +
                   (a.t[2] - b.t[2]) * (a.t[2] - b.t[2]));
}

}  // namespace testing_pose
}  // namespace Zelkon
