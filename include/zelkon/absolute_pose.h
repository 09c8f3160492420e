#pragma once
// Robust camera pose from 2-D/3-D correspondences, some of them wrong: the recommended path
// from matches to a pose.
//
//   Zelkon::AbsolutePoseOptions options;
//   options.max_error = 2.0;  // pixels
//   Zelkon::AbsolutePoseResult r = Zelkon::estimate_absolute_pose(
//       n, world, pixels, fx, fy, cx, cy, options);
//   // or, for a lens with distortion (an OpenCV calibration, parameters in OpenCV's order):
//   //   Zelkon::CameraModel camera = Zelkon::CameraModel::opencv(fx, fy, cx, cy, k1, k2, p1, p2, k3);
//   //   r = Zelkon::estimate_absolute_pose(n, world, pixels, camera, options);
//   if (r.success) {
//     // r.pose: x_camera = R * X_world + t, the camera looks along +z
//     // r.inliers[k] == 1: correspondence k fits within max_error
//   } else {
//     // r.message says what was refused, or why no pose was found
//   }
//
// Method: LO-RANSAC. Samples of three correspondences are solved by the double-precision
// three-point solver (p3p); each pose is scored by MSAC (the sum over all points of the
// squared error, truncated at max_error squared), with an early exit once a pose can no
// longer beat the best. Whenever a new best pose appears it is refined on its inliers
// (local optimisation) and scored again. The number of samples adapts to the inlier ratio
// of the best pose at the requested confidence. The best pose is finally refined to
// convergence (Levenberg-Marquardt with pixel residuals, or angular residuals for bearings)
// over the points within twice max_error, with a Huber loss of scale max_error, so that
// inliers whose noise took them just past the threshold still count. A run that ends at
// max_iterations short of its confidence (95 % outliers and more) may hold a near miss, the
// pose of a sample with one outlier: 100 more samples are drawn among the points within 16
// times max_error of its best pose, where the inliers are far denser, and the best pose
// found is refined over a reach that narrows from 16 to 2 times max_error; the result is
// kept when its MSAC cost is lower. The inlier flags and the rms are those of max_error at
// the returned pose.
//
// The run works on the world points about their coordinate-wise median (of at most 64
// spread evenly through them), scaled by a power of two, and maps the pose back at the end
// (the same R; t = 2^e t_local - R c): a map in geo-referenced coordinates (1e7 from the
// origin) or at any scale (1e-30 to 1e30) gives the accuracy of one near the origin. World
// points already about the origin at unit order (their median within 64 spreads of it, the
// spread within 2^-20 to 2^20) are used as they are, which gives the same result. Samples
// with two coincident world points or two equal rays are skipped.
//
// Success means a pose. The best pose is reported only when
// - it has at least min_inliers distinct inliers (a correspondence repeated any number of
//   times counts once: the smaller of the numbers of distinct world points and of distinct
//   observations);
// - they are more than chance gives: with p the chance that a wrong correspondence falls
//   within max_error of its prediction (a disc of radius max_error over the bounding box of
//   the pixels, or a cap of angle max_error over the cone about the mean bearing that holds
//   all bearings) and three inliers taken by the sample, the probability of at least that
//   many among the other n - 3 (binomial), times the four poses per sample drawn, is below
//   1e-6;
// - the inliers fix it: from the final normal equations J^T J over the distinct inliers and
//   the noise their residuals show (at least 1 % of max_error), the standard deviation of
//   the turn about the worst axis is at most 0.01 rad, and that of the distance from the
//   camera to the middle of the world points at most 5 % of it. Points on or near one line
//   leave the turn about it free; points seen along almost one ray, the distance.
// Otherwise success is false and the message says which test failed.
//
// With a camera model (zelkon/camera_model.h) the threshold, the errors and the rms stay in
// pixels of the image as the lens forms it (the distorted image). Each pixel is unprojected
// once per call to a unit bearing, on which the three-point samples are drawn; a pixel that
// the model cannot unproject (outside its valid field) is an outlier for the whole run: it is
// never sampled and never flagged. Poses are scored by projecting every world point through
// the model and measuring the pixel error; a point the model cannot image at that pose
// (behind an OPENCV camera, beyond the model's fold) is an outlier of that pose. The local
// optimisations and the final refinement minimise pixel errors through the model. A PINHOLE
// model gives the same result as the form with fx, fy, cx, cy, at the same speed.
//
// Conventions (the double-precision layer): x_camera = R X_world + t; the camera looks along
// +z; pixels are u = fx x / z + cx, v = fy y / z + cy. A point must lie in front of the
// camera (z > 0) to be an inlier (with a fisheye model: inside its field, which may reach
// behind the camera). Arrays are row-major doubles: world points n * (X, Y, Z),
// image points n * (u, v), bearings n * (x, y, z) in the camera frame, of any non-zero length.
//
// Determinism and threads: the same input and seed give the same result, on any thread and
// any machine with the same floating-point arithmetic. Nothing is shared between calls: any
// number of threads may call these functions at once. Nothing is printed: bad input is
// refused through the result (success false and a message).

#include <vector>

#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"
#include "zelkon/export.h"

namespace Zelkon {

struct AbsolutePoseOptions {
  // Inlier threshold: in pixels (reprojection error) for estimate_absolute_pose, in radians
  // (angle between the observed bearing and the predicted direction) for
  // estimate_absolute_pose_bearings. It must be finite and positive; the bearings form also
  // refuses more than 0.2 rad (11.5 degrees), which is a pixel count passed by mistake. The
  // default, 4 pixels, suits the pixel forms only: the bearings form refuses it, so set an
  // angle there, about p / f for p pixels at a focal length of f pixels.
  double max_error = 4.0;
  // Wanted probability that the run draws at least one sample of three inliers; in (0, 1).
  double confidence = 0.9999;
  // Cap on the number of three-point samples; at least 1.
  int max_iterations = 10000;
  // Seed of the sample sequence: the same seed gives the same result.
  unsigned long long seed = 0;
  // Refine the best pose at the end (see above; local optimisation during the run happens
  // either way).
  bool refine = true;
  // Fewest samples drawn before the adaptive stop may end the run; 0 to max_iterations.
  int min_iterations = 0;
  // Fewest distinct inliers of a reported pose (a correspondence repeated counts once); at
  // least 4. Below 6 a pose has barely more measurements than unknowns.
  int min_inliers = 6;
};

struct AbsolutePoseResult {
  // True when a pose passed the tests above (min_inliers distinct inliers, more than chance,
  // fixed by them); false for refused input or when no such pose was found (see message).
  bool success = false;
  // The pose (x_camera = R X + t); identity and zero when success is false.
  CameraPose pose = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
  // One entry per correspondence: 1 for an inlier of the returned pose, else 0. Empty when
  // the input was refused.
  std::vector<char> inliers;
  int inlier_count = 0;
  // Three-point samples drawn.
  int iterations = 0;
  // Root mean square error over the inliers: pixels (pinhole) or radians (bearings).
  double rms = 0.0;
  // "" on success; otherwise a static string saying what was refused or why no pose was
  // found.
  const char* message = "";
  // Covariance of the pose, for the parameters (w, t): w is the rotation vector (radians,
  // camera axes) of a small turn applied as R <- exp([w]x) R, t the translation in world
  // units. It is sigma^2 (J^T J)^-1 over the distinct inliers with the pixel (pinhole,
  // camera model) or angular (bearings) residuals of the final refinement, sigma^2 their
  // sum of squares over 2 m - 6 for m inliers. Far from the world origin the translation
  // is almost all turn about it (t = -R C): its block is large and nearly singular there,
  // and with world coordinates beyond about 1e150 its entries may overflow (infinity or
  // NaN). All zero when success is false.
  double covariance[6][6] = {};
};

// Robust pose from n world points (3n doubles) and their pixels (2n doubles) in a pinhole
// camera with focal lengths fx, fy (finite, positive) and principal point cx, cy (finite).
// options.max_error is in pixels. Refused (success false, message set, no sample drawn):
// n < 3, a null array, non-finite coordinates or intrinsics, and options out of range
// (min_inliers below 4 among them). n is an int; the arrays are indexed in 64 bits.
ZELKON_API AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                                     const double* image_points, double fx,
                                                     double fy, double cx, double cy,
                                                     const AbsolutePoseOptions& options);

// Robust pose from n world points (3n doubles) and their pixels (2n doubles) in the image of
// `camera` (PINHOLE, OPENCV or OPENCV_FISHEYE; see zelkon/camera_model.h). options.max_error
// is in pixels of that image. Refused as the form above, and an invalid model (message: the
// model's error()). Some pixels outside the model's valid field and fewer than four inside it:
// success false with a message saying so, n zero flags and no sample drawn.
ZELKON_API AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                                     const double* image_points,
                                                     const CameraModel& camera,
                                                     const AbsolutePoseOptions& options);

// Robust pose from n world points (3n doubles) and the camera-frame bearings that observe
// them (3n doubles, any non-zero finite length). options.max_error is an angle in radians,
// at most 0.2. Refused as above, and for a bearing of zero length.
ZELKON_API AbsolutePoseResult estimate_absolute_pose_bearings(int n, const double* world_points,
                                                              const double* bearings,
                                                              const AbsolutePoseOptions& options);

}  // namespace Zelkon
