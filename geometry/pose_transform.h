#pragma once
// x = R X + t for a CameraPose (zelkon/camera_pose.h): the double-precision layer writes it
// out here only.

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// y = R X.
inline void rotate_point(const CameraPose& p, const double X[3], double y[3]) {
  for (int j = 0; j < 3; j++) y[j] = p.R[j][0] * X[0] + p.R[j][1] * X[1] + p.R[j][2] * X[2];
}

// x = R X + t, summed as (R X) + t.
inline void camera_point(const CameraPose& p, const double X[3], double x[3]) {
  for (int j = 0; j < 3; j++)
    x[j] = p.R[j][0] * X[0] + p.R[j][1] * X[1] + p.R[j][2] * X[2] + p.t[j];
}

}  // namespace detail
}  // namespace Zelkon
