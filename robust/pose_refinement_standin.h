#pragma once
// Stand-in for the pose refinement over an index subset while the library's refinement is
// being written elsewhere: Gauss-Newton on x = R X + t with the rotation updated around the
// current estimate (R <- exp([w]) R, t <- exp([w]) t + dt), analytic Jacobians, no heap.

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// Pixel residuals (fx x / z + cx - u, fy y / z + cy - v) over world[3 idx[j]], image[2 idx[j]],
// j < m. Returns false (pose untouched) when nothing could be refined.
bool refine_pinhole_standin(const double* world, const double* image, const int* idx, int m,
                            double fx, double fy, double cx, double cy, int max_iterations,
                            CameraPose* pose);

// Tangent-plane residuals around each unit bearing (the tangent of the angle, split into two
// components) over world[3 idx[j]], bearings[3 idx[j]] (unit length), j < m.
bool refine_bearings_standin(const double* world, const double* unit_bearings, const int* idx,
                             int m, int max_iterations, CameraPose* pose);

}  // namespace detail
}  // namespace Zelkon
