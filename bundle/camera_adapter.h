#pragma once
// What bundle adjustment asks of a CameraModel beyond its public interface: a model of the
// same kind with new parameters.

#include "zelkon/camera_model.h"

namespace Zelkon {
namespace detail {

constexpr int kMaxCameraParameters = CameraModel::kMaxParameters;

// A model of camera's kind and parameter count with these parameters.
inline CameraModel camera_with_parameters(const CameraModel& camera, const double* params) {
  return CameraModel(camera.type(), params, camera.parameter_count());
}

}  // namespace detail
}  // namespace Zelkon
