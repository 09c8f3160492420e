#pragma once
// Refinement of a camera pose against correspondences between world points and their
// observations, for the usual camera (x_camera = R X + t, looking along +z; see
// zelkon/camera_pose.h).
//
// - refine_absolute_pose with fx, fy, cx, cy: a pinhole camera with focal lengths fx, fy and
//   principal point (cx, cy), all in pixels. The residual of a point is its predicted image
//   point (fx x0 / x2 + cx, fy x1 / x2 + cy) minus the observed one, in pixels.
// - refine_absolute_pose with a CameraModel (zelkon/camera_model.h: pinhole, OpenCV's
//   radial-tangential model, OpenCV's fisheye): the residual of a point is the pixel the model
//   projects it to minus the observed pixel, in pixels of the distorted image (the image as
//   the camera took it; nothing is undistorted). A point the model cannot image at a pose
//   (behind a pinhole or OPENCV camera, beyond the model's fold, at the camera centre, or
//   where its pixel or derivative overflows) contributes no residual there; `unobserved` counts them at the returned pose. A step is
//   judged on the points that stay in the image: one that takes a point out of it is kept
//   only when it lowers the cost of the others (a residual that vanishes is no gain), the
//   residuals of points that come into view count against it, and it must leave at least 3
//   points imaged. With a PINHOLE model the result is that of the fx, fy, cx, cy form
//   whenever every point stays in front of the camera; that form does not test points for
//   lying in front (a point behind the camera has the residual of its mirrored projection).
// - refine_absolute_pose_bearings: observed directions in the camera frame (any non-zero
//   length). The residual of a point is the angle, in radians, between its observed bearing
//   and the direction to its predicted camera-frame point x, as a vector in the plane
//   perpendicular to the bearing (its length is that angle, up to pi). It is well defined in
//   every direction, the poles and the camera's back included.
//
// The search is Levenberg-Marquardt with an analytic Jacobian. Each step turns the rotation
// about the current estimate, R <- exp([w]x) R, and moves the translation; no rotation is
// ever far from the parameterisation's origin, so starts near a half turn converge as well
// as any other. The search works in a frame of its own: the world points about their
// centroid (when the world origin lies farther from them than 16 times their spread; nearer,
// about the world origin itself), with the translation measured in a power of two s near the
// camera's distance to them, so that the rotation turns about the points and no unit is
// special. The pose is mapped back at the end (t = t' / s - R c, R unchanged). A geo-referenced world (UTM coordinates, 1e7 from the
// origin) and any unit (1e-30 to 1e30) refine as the same scene near the origin does, to
// rounding of the coordinates. An optional robust loss (Huber or Cauchy with a scale) is
// applied by iteratively reweighted least squares: the weights are recomputed at every
// evaluation, and a step is kept only when it lowers the robust cost
//   cost = 1/2 sum_i rho(|r_i|^2),
// with rho(s) = s (None), s or 2 k sqrt(s) - k^2 beyond s = k^2 (Huber), k^2 log(1 + s / k^2)
// (Cauchy), k = loss_scale. Every finite positive k works: below about 1e-90 the search
// evaluates the loss in units of k (Huber) or k^2 (Cauchy), which leaves its steps unchanged;
// where k^2 overflows, Cauchy is the square.
//
// The input is checked before anything is computed; a refused input gives success == false,
// the initial pose back and a message that says why. Nothing is printed, nothing is
// allocated, no state is kept: calls on different threads are independent.
//
//   Zelkon::PoseRefinementResult r =
//       Zelkon::refine_absolute_pose(n, world, pixels, fx, fy, cx, cy, start);
//   if (r.success) use(r.pose);   // r.rms is the reprojection rms in pixels
//
//   // An OpenCV calibration, K and distCoeffs = (k1, k2, p1, p2, k3), used unchanged:
//   const Zelkon::CameraModel camera =
//       Zelkon::CameraModel::opencv(fx, fy, cx, cy, k1, k2, p1, p2, k3);
//   r = Zelkon::refine_absolute_pose(n, world, distorted_pixels, camera, start);

#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"
#include "zelkon/export.h"

namespace Zelkon {

enum class RobustLoss { None, Huber, Cauchy };

struct PoseRefinementOptions {
  // Upper bound on the number of iterations (one linear solve and one evaluation of the
  // residuals each, whether the step is kept or not). 0 only evaluates the start.
  int max_iterations = 50;
  // Robust loss and its scale k: pixels for the pinhole and camera-model forms (pixels of the
  // distorted image), radians for the bearings form.
  // The scale must be finite and positive when a loss is chosen; with None it is not read.
  RobustLoss loss = RobustLoss::None;
  double loss_scale = 1.0;
  // The search stops after a kept step that lowers the cost by less than this share of it.
  double function_tolerance = 1e-10;
  // ... or after a kept step whose rotation is below this angle (radians) and whose
  // translation is below this share of the distance from the camera to the frame's centre
  // (|t| when the search turns about the world origin, see above), plus the tolerance
  // itself for a distance near 0.
  double parameter_tolerance = 1e-10;
};

struct PoseRefinementResult {
  // false: the input was refused (message says why), the start has no finite cost, (the
  // camera-model form) the model images fewer than 3 points at the start, or (the fx, fy, cx,
  // cy form) the refined pose puts points behind the camera ("the refined pose puts points
  // behind the camera": the mirrored residuals of such points can lead a start turned by
  // more than about 90 degrees to the mirror image of the pose). A search that runs out of
  // iterations still succeeds, with the best pose it reached.
  bool success;
  // The refined pose; the initial pose when success is false.
  CameraPose pose;
  // Iterations run (see max_iterations).
  int iterations;
  // Robust cost, 1/2 sum rho(|r_i|^2), at the start and at the returned pose (over the points
  // imaged there, for the camera-model form). With a Cauchy scale below about 1e-154 it
  // underflows to 0 (k^2 does), while the search still runs.
  double initial_cost, final_cost;
  // sqrt(sum |r_i|^2 / m) at the returned pose, in pixels or radians (no loss applied), over
  // the m points that have a residual there (all n but the camera-model form's unobserved).
  double rms;
  // "" on success; otherwise a static string saying why.
  const char* message;
  // Camera-model form: the points the model cannot image at the returned pose (they have no
  // residual there), or at the start when it images fewer than 3. 0 for the other forms, which
  // refuse a start that cannot observe a point and never step to such a pose.
  int unobserved;
};

// world_points: 3n doubles (X, Y, Z per point); image_points: 2n doubles (u, v per point).
// Refused: n < 3, a null array, a non-finite value, fx or fy not positive, an initial R that
// is not a rotation (orthonormal with determinant +1, to 1e-6; a start within that is made
// exactly orthonormal first), and options out of range (max_iterations < 0, a negative or
// non-finite tolerance, a loss scale that is not finite and positive, an unknown loss).
ZELKON_API PoseRefinementResult refine_absolute_pose(
    int n, const double* world_points, const double* image_points, double fx, double fy,
    double cx, double cy, const CameraPose& initial,
    const PoseRefinementOptions& options = PoseRefinementOptions());

// The camera-model form: image_points are pixels of the distorted image, as the camera took
// them. Refused as above (without the intrinsics checks), and an invalid camera model, with
// its own error() as the message.
ZELKON_API PoseRefinementResult refine_absolute_pose(
    int n, const double* world_points, const double* image_points, const CameraModel& camera,
    const CameraPose& initial, const PoseRefinementOptions& options = PoseRefinementOptions());

// bearings: 3n doubles, one direction per point in the camera frame, of any non-zero finite
// length. Refused as above, and a zero-length bearing.
ZELKON_API PoseRefinementResult refine_absolute_pose_bearings(
    int n, const double* world_points, const double* bearings, const CameraPose& initial,
    const PoseRefinementOptions& options = PoseRefinementOptions());

}  // namespace Zelkon
