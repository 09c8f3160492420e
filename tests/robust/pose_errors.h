#pragma once
// Errors of an estimated pose against the true one, for the robust-pose tests.

#include <cmath>

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace testing_pose {

// Angle of R_a R_b^T in degrees (acos resolves no angle below about 1e-6 degrees).
inline double RotationErrorDeg(const CameraPose& a, const CameraPose& b) {
  double trace = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += a.R[i][k] * b.R[i][k];
  return std::acos(std::fmax(-1.0, std::fmin(1.0, (trace - 1.0) / 2.0))) * 180.0 / M_PI;
}

// |t_a - t_b|.
inline double TranslationError(const CameraPose& a, const CameraPose& b) {
  return std::sqrt((a.t[0] - b.t[0]) * (a.t[0] - b.t[0]) + (a.t[1] - b.t[1]) * (a.t[1] - b.t[1]) +
                   (a.t[2] - b.t[2]) * (a.t[2] - b.t[2]));
}

}  // namespace testing_pose
}  // namespace Zelkon
