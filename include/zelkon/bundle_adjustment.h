#pragma once
// Bundle adjustment: every pose, point and (optionally) intrinsic of a reconstruction refined
// together against its observations, and COLMAP's text models read and written.
//
// The residual of an observation is the pixel its point projects to through the image's
// CameraModel (zelkon/camera_model.h) minus the observed pixel, in pixels of the distorted
// image. The cost is
//   cost = 1/2 sum_i rho(|r_i|^2),
// with rho(s) = s (None), s or 2 k sqrt(s) - k^2 beyond s = k^2 (Huber), k^2 log(1 + s / k^2)
// (Cauchy), k = loss_scale: the losses of refine_absolute_pose.
//
// Poses are x_cam = R X + t (zelkon/camera_pose.h). The solver holds each rotation as
// R = exp([w]x) R0 about the start's R0 (with the exact derivative in w) and each camera by its
// centre C = -R^T t, all positions relative to the mean camera centre, so that world
// coordinates far from the origin (geo-referenced models) converge as well as local ones.
// The solver is Ceres' Levenberg-Marquardt with analytic Jacobians and the Schur complement
// (the points eliminated first; dense for few images, sparse Cholesky beyond).
//
// The gauge. A reconstruction is defined only up to a similarity; bundle_adjust holds the
// images in fixed_images constant. With fixed_images empty it holds the first image, and with
// fix_scale also the distance between the centres of the first two images (the second centre
// moves on the sphere around the first). Images, points and cameras that no observation
// names are left as they are.
//
// The input is checked before anything is computed. A refused input gives success false, a
// static message saying why and the problem unchanged bit for bit. Nothing is printed (Ceres'
// own logging is off), no state is kept between calls. On one thread the same input gives the
// same result bit for bit; on several (problems of 50,000 observations or more, see threads)
// Ceres adds the parallel sums in the order the threads finish, so two runs agree to rounding
// only (the final cost to about 1e-14 relative), not bit for bit: ask for one thread where a
// run must repeat exactly.
//
//   Zelkon::BundleOptions options;
//   options.refine_focal = true;
//   Zelkon::BundleResult r = Zelkon::bundle_adjust(problem, options);
//   if (r.success) report(r.final_rms);   // pixels
//
// COLMAP's text models (read_colmap_text, write_colmap_text): the folder's cameras.txt,
// images.txt and points3D.txt. COLMAP's poses are the same cam_from_world (qw qx qy qz, then
// t). COLMAP puts the centre of the top-left pixel at (0.5, 0.5) where OpenCV and Zelkon put it
// at (0, 0): the reader subtracts 0.5 from the principal point (and from every 2D point), the
// writer adds it back, and nothing else in the library shifts pixels.

#include <functional>
#include <string>
#include <vector>

#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"
#include "zelkon/export.h"

namespace Zelkon {

// A pixel (u, v) of point `point` seen in image `image` (indices into BundleProblem).
struct BundleObservation {
  int image;
  int point;
  double u, v;
};

struct BundleProblem {
  std::vector<CameraModel> cameras;  // intrinsics, shared by the images that name them
  std::vector<int> image_camera;     // per image: index into cameras
  std::vector<CameraPose> poses;     // per image: x_cam = R X + t
  std::vector<double> points;        // 3 per point
  std::vector<BundleObservation> observations;
};

struct BundleOptions {
  // Robust loss and its scale k in pixels; the scale must be finite and positive with a loss
  // (it is not read with None, but a negative one is refused).
  enum class Loss { None, Huber, Cauchy } loss = Loss::None;
  double loss_scale = 1.0;
  // Which intrinsics of the observed cameras are refined: the focal length(s), the principal
  // point, the remaining (distortion) parameters. Those not refined stay bit-identical.
  bool refine_focal = false, refine_principal_point = false, refine_distortion = false;
  // Images whose poses are held constant (bit-identical); empty: the first image.
  std::vector<int> fixed_images;
  // With fixed_images empty: also hold the distance between the first two centres.
  bool fix_scale = true;
  // Upper bound on the solver's iterations; 0 only evaluates the start.
  int max_iterations = 100;
  // Threads for the evaluation and the linear solves; 0: every core. Problems with fewer
  // than 50,000 observations run on one thread, which is faster there.
  int threads = 1;
  // The solver stops when an iteration lowers the cost by less than this share of it.
  double function_tolerance = 1e-6;
  // Optional: called once per iteration (0 is the start) with the cost of the estimate kept.
  std::function<void(int iteration, double cost)> progress;
};

struct BundleResult {
  // false: refused (message says why; the problem is unchanged), or the solver found no
  // usable solution (the problem is unchanged too). Running out of iterations still succeeds.
  bool success = false;
  // Solver iterations run (steps tried, kept or not).
  int iterations = 0;
  // 1/2 sum rho(|r_i|^2) at the start and at the result.
  double initial_cost = 0, final_cost = 0;
  // Pixels: sqrt(sum |r_i|^2 / N) over the N observations, no loss applied (as
  // refine_absolute_pose's rms).
  double initial_rms = 0, final_rms = 0;
  // "" on success; otherwise a static string saying why.
  const char* message = "";
};

// Refines problem in place. Refused (success false, problem unchanged): no observations;
// image_camera and poses of different sizes; points not a multiple of 3; an index out of range
// (an observation's image or point, an image's camera, a fixed image); a non-finite value in a
// pose, a point or an observation; a pose rotation that is not a rotation (orthonormal with
// determinant +1, to 1e-6); an invalid camera model; an observation without a finite residual
// at the start (its point behind its camera or beyond its model's fold, or a residual or
// derivative beyond double's range); options out of range (a negative or non-finite loss
// scale, with a loss one outside [1e-150, 1e150], max_iterations or threads negative, a
// negative or non-finite function tolerance, an unknown loss). A step that would take a point
// out of its camera's field, or a value beyond double's range, is rejected during the search.
ZELKON_API BundleResult bundle_adjust(BundleProblem& problem, const BundleOptions& options);

// A COLMAP model: the problem and what COLMAP's files hold beside it. Cameras, images and
// points are numbered in increasing COLMAP id; the observations come image by image, each
// image's in the order of its 2D points (keypoints that name no 3D point are not kept).
// Colours and COLMAP's per-point error are not kept either.
struct ColmapModel {
  BundleProblem problem;
  std::vector<std::string> image_names;  // per image
  std::vector<long long> point_ids;      // per point; empty when written: 1, 2, ...
  std::vector<int> camera_ids;           // per camera; empty when written: 1, 2, ...
  std::vector<int> image_ids;            // per image; empty when written: 1, 2, ...
  // Per camera, in pixels; empty when written: the nearest integers to twice the principal
  // point in COLMAP's convention (cx + 0.5, cy + 0.5), at least 1.
  std::vector<int> camera_widths, camera_heights;
};

// Reads folder/cameras.txt, images.txt and points3D.txt. On failure returns false, leaves
// model unchanged and, when error is not null, sets it to "<file>:<line>: <what was wrong>"
// (an unknown camera model, a malformed or truncated line, a number out of range, an invalid
// camera, a pose that is not finite, an id named twice or never defined, a track that
// disagrees with images.txt).
ZELKON_API bool read_colmap_text(const std::string& folder, ColmapModel& model,
                                 std::string* error);

// Writes the three files into folder (which must exist), each number in the shortest form that
// reads back as the same double, so that reading back gives the model again to the rounding of
// the half-pixel shift. Refused (false, error set, nothing written): a problem whose sizes or
// indices bundle_adjust would refuse, non-finite values, an invalid camera, per-item vectors
// that are neither empty nor of the right size, image names that are empty, hold white space
// or control characters or repeat, ids that are negative or repeat.
ZELKON_API bool write_colmap_text(const std::string& folder, const ColmapModel& model,
                                  std::string* error);

}  // namespace Zelkon
