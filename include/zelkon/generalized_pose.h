#pragma once
// Pose of a multi-camera rig (several cameras fixed to one body) from 2-D/3-D
// correspondences seen by any of its cameras: the generalised three-point pose gp3p, its
// robust estimator and the refinement of a rig pose.
//
//   // camera c: model cameras[c], placed by camera_from_rig[c] (x_cam = R_c x_rig + t_c)
//   Zelkon::AbsolutePoseOptions options;
//   options.max_error = 2.0;  // pixels, in the image of the camera that saw the point
//   Zelkon::AbsolutePoseResult r = Zelkon::estimate_generalized_absolute_pose(
//       n, world, pixels, camera_index, num_cameras, cameras, camera_from_rig, options);
//   if (r.success) {
//     // r.pose: x_rig = R X_world + t; camera c's pose is camera_from_rig[c] * r.pose
//   }
//
// Conventions: those of the single-camera calls (zelkon/absolute_pose.h), with the rig frame
// in place of the camera frame. Each camera looks along +z of its own frame; a rig need not
// have a camera at its origin. Pixels are in the (distorted) image of the camera that saw
// them, and max_error is in pixels of every camera.
//
// Method of the estimator: LO-RANSAC on the library's one loop. Samples of three
// correspondences become rig rays (each pixel unprojected by its camera's model and carried
// into the rig frame) and are solved by gp3p; each pose is scored by MSAC on the pixel errors
// through each camera's model; new best poses are refined on their inliers, and the best pose
// finally over the support of refine_absolute_pose's estimator (Huber loss of scale
// max_error). With one camera in the rig at its origin, the result is that of
// estimate_absolute_pose with that model, to rounding; placed elsewhere, the same inliers and
// iterations, and the pose within the refinement's tolerance (the searches turn about
// different origins). Nothing is printed: bad input is refused through the result.

#include "zelkon/absolute_pose.h"
#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"
#include "zelkon/export.h"
#include "zelkon/rig_resection.h"

namespace Zelkon {

// Robust rig pose from n world points (3n doubles) and their pixels (2n doubles); pixel k was
// taken by camera camera_index[k] (0 <= index < num_cameras) of model cameras[c] placed by
// camera_from_rig[c]. options as for estimate_absolute_pose (max_error in pixels). Refused
// (success false, message set, no sample drawn): n < 3, a null array, non-finite values,
// num_cameras < 1, a camera index out of range, an invalid camera model (its error()), a
// camera_from_rig that is not a rotation (to 1e-6) or has a non-finite translation, and
// options out of range. Pixels that their camera cannot unproject never take part (as in
// estimate_absolute_pose with a camera model).
ZELKON_API AbsolutePoseResult estimate_generalized_absolute_pose(
    int n, const double* world_points, const double* pixels, const int* camera_index,
    int num_cameras, const CameraModel* cameras, const CameraPose* camera_from_rig,
    const AbsolutePoseOptions& options);

}  // namespace Zelkon
