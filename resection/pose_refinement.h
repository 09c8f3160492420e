#pragma once
// The pose refinement behind refine_absolute_pose, for callers inside the library that have
// checked their input already (the LO-RANSAC refines hypotheses on inlier subsets with it).
// Nothing is copied or allocated and nothing is checked: the points must be finite, the
// bearings non-zero, the intrinsics positive, the camera model valid, R a rotation and the
// options in range.

#include "zelkon/camera_model.h"
#include "zelkon/pose_refinement.h"

namespace Zelkon {
namespace detail {

// Refines over the points idx[0..m) (all points 0..m-1 when idx is null). world holds 3
// doubles per point, image 2 and bearings 3, indexed by the point's number. The search works
// about the subset's centroid, its translation in a power of two near the camera's distance,
// as refine_absolute_pose does. The fx, fy, cx, cy form does not test the result for points
// behind the camera (the public form does).
PoseRefinementResult refine_pinhole(const double* world, const double* image, const int* idx,
                                    int m, double fx, double fy, double cx, double cy,
                                    const CameraPose& initial,
                                    const PoseRefinementOptions& options);
// Pixels of the distorted image through `camera`, with the camera-model form's rules for
// points the model cannot image (see zelkon/pose_refinement.h). A PINHOLE model takes the
// arithmetic of refine_pinhole, with points behind the camera not imaged.
PoseRefinementResult refine_camera(const double* world, const double* image, const int* idx,
                                   int m, const CameraModel& camera, const CameraPose& initial,
                                   const PoseRefinementOptions& options);
PoseRefinementResult refine_bearings(const double* world, const double* bearings,
                                     const int* idx, int m, const CameraPose& initial,
                                     const PoseRefinementOptions& options);
// A rig (resection/rig_residual.h): observations (u, v, c) of the cameras rig[c], the pose
// x_rig = R X + t, with the camera-model form's rules for points a camera cannot image.
struct RigCamera;
PoseRefinementResult refine_rig(const double* world, const double* observations,
                                const int* idx, int m, const RigCamera* rig,
                                const CameraPose& initial, const PoseRefinementOptions& options);

// R made exactly orthonormal (two Newton steps of the polar decomposition) into out; false
// when R is not a rotation (orthonormal with determinant +1) to 1e-6.
bool as_rotation(const double R[3][3], double out[3][3]);

// The residual of one observation (pixel uv of world point X) at `pose` through `camera`,
// and its derivative with respect to the search's step (w, dt), where R <- exp([w]x) R and
// t <- t + dt: J is 2x6 row-major. False (r and J untouched) when the model cannot image
// the point. The refinement's own arithmetic, for tests.
bool camera_residual(const CameraModel& camera, const CameraPose& pose, const double X[3],
                     const double uv[2], double r[2], double J[12]);
// The same for the fx, fy, cx, cy form (false only for a point in the plane z = 0) and for
// the bearings form (b any non-zero bearing; false for x at the centre or exactly opposite b).
bool pinhole_residual(double fx, double fy, double cx, double cy, const CameraPose& pose,
                      const double X[3], const double uv[2], double r[2], double J[12]);
bool bearing_residual(const CameraPose& pose, const double X[3], const double b[3], double r[2],
                      double J[12]);

// The Gauss-Newton normal matrix J^T J (6x6, row-major) of `pose` over the points idx[0..m)
// (all points 0..m-1 when idx is null), from the refinement's own residuals and Jacobians:
// pixels for the pinhole and camera-model forms, radians for the bearings form, no robust
// loss. The parameters are the rotation as a vector w in radians, then the translation d:
// R <- exp([w]x) R turns the camera about the world point `pivot` (the camera centre when
// pivot is null), and d moves the pivot's camera-frame position R pivot + t; in camera
// coordinates x <- exp([w]x) (x - p) + p + d, with p the pivot's camera-frame position. With
// the noise variance sigma^2 of one residual component, sigma^2 H^-1 is the covariance of
// (w, d); a pivot at the points' centroid decouples the two blocks best, so the smallest
// eigenvalues of that H show which turn or depth the points do not fix. Points the model
// cannot observe at the pose (behind the camera for the camera-model form's PINHOLE and
// OPENCV, beyond a model's fold, a camera-frame point at the centre) are left out; the
// pinhole form takes a point behind the camera at its mirror image, as the refinement does.
// Returns the number of points that count. Inputs are not checked (as above).
int pose_normal_matrix_pinhole(const double* world, const double* image, const int* idx, int m,
                               double fx, double fy, double cx, double cy, const CameraPose& pose,
                               const double* pivot, double H[36]);
int pose_normal_matrix_camera(const double* world, const double* image, const int* idx, int m,
                              const CameraModel& camera, const CameraPose& pose,
                              const double* pivot, double H[36]);
int pose_normal_matrix_bearings(const double* world, const double* bearings, const int* idx,
                                int m, const CameraPose& pose, const double* pivot,
                                double H[36]);
// A rig's pose (x_rig = R X + t) from observations (u, v, c) through the cameras rig[c]
// (resection/rig_residual.h).
int pose_normal_matrix_rig(const double* world, const double* observations, const int* idx,
                           int m, const RigCamera* rig, const CameraPose& pose,
                           const double* pivot, double H[36]);

}  // namespace detail
}  // namespace Zelkon
