#pragma once
// Two-view geometry: the relative pose of two calibrated cameras, the homography between two
// views of a plane and the fundamental matrix of two uncalibrated views, from matched image
// points of which some are wrong.
//
//   Zelkon::CameraModel camera = Zelkon::CameraModel::pinhole(800, 800, 320, 240);
//   Zelkon::TwoViewOptions options;            // max_error = 1 pixel (Sampson error)
//   Zelkon::RelativePoseResult r =
//       Zelkon::estimate_relative_pose(n, pixels1, pixels2, camera, camera, options);
//   if (r.success) {
//     // x2 = R x1 + t: a point x1 in camera 1's frame is x2 in camera 2's; |t| = 1
//   } else {
//     // r.message: what was refused, or why no pose was found (a pure rotation, ...)
//   }
//
// Conventions (the double-precision layer): cameras look along +z; pixels are u = fx x / z
// + cx, v = fy y / z + cy (or through a CameraModel, distortion included); arrays are
// row-major doubles: pixels n * (u, v), bearings n * (x, y, z) of any non-zero length. The
// relative pose is that of recoverPose: x2 = R x1 + t, camera 1 to camera 2, with |t| = 1
// (the scale of a two-view reconstruction is unknown). Thresholds are in pixels: the Sampson
// error (the first-order distance of a match to its epipolar constraint, in pixels of both
// images) for the essential and fundamental matrices, the transfer error in image 2 for the
// homography; in radians for the bearings form.
//
// Methods:
// - relative_pose_5pt: Nister's five-point method (2004). The essential matrices of five
//   matches span the null space of their epipolar constraints; the ten cubic constraints
//   of an essential matrix are reduced by Gauss-Jordan elimination to a 3x3 polynomial
//   matrix whose determinant is a degree-10 polynomial in one unknown. Its real roots give
//   the essential matrices; each is split into the pose that puts the five points in front
//   of both cameras and polished by Newton steps on the five epipolar constraints.
// - estimate_relative_pose: LO-RANSAC over five-point samples, MSAC on the Sampson error in
//   pixels through the camera models, local optimisation and a final refinement on the
//   essential manifold (R, and t on the unit sphere) minimising the Sampson error. The sign
//   of t and the choice among the four poses of an essential matrix are made by the
//   cheirality (points in front of both cameras) of the inliers. A scene whose inliers lie
//   on a plane is recognised by a homography that explains them; the poses of its
//   decompositions then compete with the essential matrix's by cheirality and residuals.
//   A pure rotation (no baseline) leaves t undetermined: success false, with a message.
// - estimate_homography: LO-RANSAC over normalised four-point DLT samples, MSAC on the
//   transfer error in image 2, local optimisation by the normalised DLT on the inliers and a
//   final Levenberg-Marquardt refinement of the eight parameters (H[2][2] = 1).
// - estimate_fundamental: LO-RANSAC over seven-point samples (up to three matrices), MSAC on
//   the Sampson error, local optimisation by the normalised eight-point method and a final
//   refinement that keeps rank 2.
// - decompose_homography: the analytic decomposition of Malis and Vargas (2007) of the
//   Euclidean homography K2^-1 H K1 into rotation, translation direction and plane normal,
//   with the visibility test (the reference points must lie in front of the plane).
//
// Input checks: too few matches (5, 4, 7), a null array, non-finite values, options out of
// range and invalid camera models are refused through the result: success false, a static
// message, empty inlier flags. Samples whose points are coincident or collinear in an image
// are skipped, not solved. Nothing is printed, nothing is shared between calls (any number of
// threads may call at once), and the same input and seed give the same result.

#include <vector>

#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"
#include "zelkon/export.h"

namespace Zelkon {

// The options of every two-view estimator; their meaning is that of AbsolutePoseOptions.
struct TwoViewOptions {
  // Inlier threshold, finite and positive: pixels (Sampson error for E and F, transfer error
  // in image 2 for H); radians below pi/2 for estimate_relative_pose_bearings (the Sampson
  // error of the bearings on their tangent planes, about the angle). The default suits the
  // pixel forms: set an angle for bearings, about p / f for p pixels at a focal length f.
  double max_error = 1.0;
  // Wanted probability of at least one all-inlier sample; in (0, 1).
  double confidence = 0.9999;
  // Cap on the number of samples; at least 1.
  int max_iterations = 10000;
  // Fewest samples drawn before the adaptive stop may end the run; 0 to max_iterations.
  int min_iterations = 0;
  // Seed of the sample sequence: the same seed gives the same result.
  unsigned long long seed = 0;
  // Refine the best model at the end (local optimisation during the run happens either way).
  bool refine = true;
};

struct RelativePoseResult {
  // True when a pose with more inliers than a sample was found.
  bool success = false;
  // x2 = R x1 + t, |t| = 1; identity and zero when success is false.
  CameraPose pose = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
  // One entry per match: 1 for an inlier (Sampson error below max_error and the point in
  // front of both cameras). Empty when the input was refused.
  std::vector<char> inliers;
  int inlier_count = 0;
  // Samples drawn.
  int iterations = 0;
  // Root mean square Sampson error over the inliers (pixels, or radians for bearings).
  double rms = 0.0;
  // "" on success; else a static string saying what was refused or why no pose was found.
  const char* message = "";
};

struct HomographyResult {
  // True when a homography with more inliers than a sample was found.
  bool success = false;
  // p2 ~ H p1 in pixels, H[2][2] = 1 (when representable; else |H| = 1).
  double H[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<char> inliers;
  int inlier_count = 0;
  int iterations = 0;
  // Root mean square transfer error in image 2 over the inliers, pixels.
  double rms = 0.0;
  const char* message = "";
};

struct FundamentalResult {
  // True when a fundamental matrix with more inliers than a sample was found.
  bool success = false;
  // p2^T F p1 = 0 in homogeneous pixels, rank 2, Frobenius norm 1; zero when success is false.
  double F[3][3] = {};
  std::vector<char> inliers;
  int inlier_count = 0;
  int iterations = 0;
  // Root mean square Sampson error over the inliers, pixels.
  double rms = 0.0;
  const char* message = "";
};

// One decomposition of a homography: the motion x2 = R x1 + t with |t| = 1 (t is the
// translation over the plane's distance, normalised) and the plane's unit normal in camera 1
// (points X on it satisfy normal . X = d > 0).
struct HomographyMotion {
  CameraPose pose;
  double normal[3];
};

// Every pose (x2 = R x1 + t, |t| = 1) of the essential matrices of five matches that puts
// all five points in front of both cameras; at most 10, written to poses. bearings1[i] and
// bearings2[i] observe one point from camera 1 and camera 2 (any non-zero length). Returns
// the count; 0 for non-finite or zero-length bearings and for coincident bearings in either
// camera. No heap, no state.
ZELKON_API int relative_pose_5pt(const double bearings1[5][3], const double bearings2[5][3],
                                 CameraPose poses[10]);

// Robust relative pose from n matches: pixels1 (2n doubles) in the image of camera1 and
// pixels2 (2n) in that of camera2. options.max_error is the Sampson error in pixels. Refused:
// n < 5, a null array, non-finite pixels, options out of range, an invalid model (message:
// the model's error()). Pixels the models cannot unproject are outliers.
ZELKON_API RelativePoseResult estimate_relative_pose(int n, const double* pixels1,
                                                     const double* pixels2,
                                                     const CameraModel& camera1,
                                                     const CameraModel& camera2,
                                                     const TwoViewOptions& options);

// The same from bearings (3n doubles each, any non-zero length); options.max_error in
// radians, below pi/2.
ZELKON_API RelativePoseResult estimate_relative_pose_bearings(int n, const double* bearings1,
                                                              const double* bearings2,
                                                              const TwoViewOptions& options);

// Robust homography p2 ~ H p1 from n pixel matches (2n doubles each); options.max_error is
// the transfer error in image 2, pixels. Refused: n < 4 and the checks above.
ZELKON_API HomographyResult estimate_homography(int n, const double* pixels1,
                                                const double* pixels2,
                                                const TwoViewOptions& options);

// Robust fundamental matrix p2^T F p1 = 0 from n pixel matches; options.max_error is the
// Sampson error, pixels. Refused: n < 7 and the checks above.
ZELKON_API FundamentalResult estimate_fundamental(int n, const double* pixels1,
                                                  const double* pixels2,
                                                  const TwoViewOptions& options);

// The motions of a homography H (pixels of camera1 to pixels of camera2, PINHOLE models:
// only fx, fy, cx, cy are used) that pass the visibility test, at most 4 (2 for a general
// motion, 1 for a plane seen head-on without rotation...). Returns the count; 0 for a
// non-finite or singular H, invalid models, and a homography without translation (a pure
// rotation: no plane can be recovered).
ZELKON_API int decompose_homography(const double H[3][3], const CameraModel& camera1,
                                    const CameraModel& camera2, HomographyMotion motions[4]);

}  // namespace Zelkon
