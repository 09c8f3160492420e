#pragma once
// How well inliers fix a pose: the normal matrix J^T J of the refinement's residuals over a
// subset (resection/pose_refinement.h), about the middle of the world points, and from it
// the covariance of the pose and the verdict on the turn about a line and the depth. The
// covariance is that of (w, dt) with R <- exp([w]x) R and t <- t + dt: w is a rotation
// vector in radians about the camera's axes.

#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

struct PoseInformation {
  double H[36];       // J^T J for (w, d), d moving the middle's camera-frame position
  int used;           // points with a residual
};

// Over the points idx[0..m): pixels of a pinhole, pixels through a camera model (distorted
// image), or the angular residuals of bearings (radians), as refine_absolute_pose has them.
// middle: the point the turn is taken about (the middle of the world points).
PoseInformation pinhole_information(const double* world, const double* image, const int* idx,
                                    int m, double fx, double fy, double cx, double cy,
                                    const CameraPose& pose, const double middle[3]);
PoseInformation camera_information(const double* world, const double* image, const int* idx,
                                   int m, const CameraModel& camera, const CameraPose& pose,
                                   const double middle[3]);
PoseInformation bearing_information(const double* world, const double* bearings,
                                    const int* idx, int m, const CameraPose& pose,
                                    const double middle[3]);
// A rig: observations (u, v, c) through the cameras rig[c] (resection/rig_residual.h).
struct RigCamera;
PoseInformation rig_information(const double* world, const double* observations,
                                const int* idx, int m, const RigCamera* rig,
                                const CameraPose& pose, const double middle[3]);

// The largest standard deviation of the turn (radians) over the axes, and that of the
// distance from the camera to the point `middle` (the middle of the world points, in the
// pose's coordinates) relative to that distance, for residuals of standard deviation sigma;
// +infinity when the information is singular. info must be taken about the same middle. The
// covariance sigma^2 (J^T J)^-1, carried to (w, dt), goes to covariance (row-major 6x6,
// sigma_covariance^2 in place of sigma^2) when the information is not singular.
struct PoseSpread {
  double turn;
  double relative_depth;
};
PoseSpread pose_spread(const PoseInformation& info, const CameraPose& pose,
                       const double middle[3], double sigma, double sigma_covariance,
                       double covariance[36]);

}  // namespace detail
}  // namespace Zelkon
