#pragma once
// What bundle adjustment asks of a CameraModel: its parameter layout (focal lengths first,
// then cx, cy, then the distortion terms), a model of the same kind with new parameters, and
// projection with the derivatives in the point and in the parameters.

#include "zelkon/camera_model.h"

namespace Zelkon {
namespace detail {

// The largest parameter count of any model.
constexpr int kMaxCameraParameters = 12;

int camera_parameter_count(const CameraModel& camera);
// 1 or 2: the leading parameters that are focal lengths.
int camera_focal_count(const CameraModel& camera);
// A model of camera's kind (and parameter count) with these parameters.
CameraModel camera_with_parameters(const CameraModel& camera, const double* params);
// CameraModel::project, and when parameter_jacobian is not null d(u, v)/d(parameters) as
// 2 x camera_parameter_count() row-major.
bool project_with_jacobians(const CameraModel& camera, const double point[3], double pixel[2],
                            double* point_jacobian, double* parameter_jacobian);

}  // namespace detail
}  // namespace Zelkon
