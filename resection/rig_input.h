#pragma once
// The checks of a rig that the rig calls share (the refinement and the robust estimator):
// the arrays, the camera count, each camera's model and placement, and every point's camera
// index. The pixels' values are checked by each call, in its own words.

#include "numeric/finite.h"
#include "resection/pose_refinement.h"
#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// nullptr when the rig is usable, else a static message naming the fault.
inline const char* rig_input_fault(int n, const double* pixels, const int* camera_index,
                                   int num_cameras, const CameraModel* cameras,
                                   const CameraPose* camera_from_rig) {
  if (pixels == nullptr) return "pixels is null";
  if (camera_index == nullptr) return "camera_index is null";
  if (num_cameras < 1) return "num_cameras must be at least 1";
  if (cameras == nullptr) return "cameras is null";
  if (camera_from_rig == nullptr) return "camera_from_rig is null";
  for (int c = 0; c < num_cameras; ++c) {
    if (!cameras[c].valid()) return cameras[c].error();
    double R[3][3];
    if (!all_finite(&camera_from_rig[c].R[0][0], 9) || !all_finite(camera_from_rig[c].t, 3))
      return "a camera_from_rig pose is not finite";
    if (!as_rotation(camera_from_rig[c].R, R))
      return "a camera_from_rig R is not a rotation (orthonormal, determinant +1, to 1e-6)";
  }
  for (long long k = 0; k < n; ++k)
    if (camera_index[k] < 0 || camera_index[k] >= num_cameras)
      return "a camera index is outside [0, num_cameras)";
  return nullptr;
}

}  // namespace detail
}  // namespace Zelkon
