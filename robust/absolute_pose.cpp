#include "zelkon/absolute_pose.h"

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "robust/lo_ransac.h"
#include "robust/msac_scoring.h"
#include "robust/pose_estimators.h"
#include "robust/unit_vector.h"
#include "resection/pose_refinement.h"
#include "zelkon/p3p.h"

namespace Zelkon {

namespace {

constexpr double kHalfPi = 1.57079632679489661923;
// Levenberg-Marquardt iterations of a local optimisation and of the final refinement.
constexpr int kLocalSteps = 4;
constexpr int kFinalSteps = 25;

// Local optimisations: a few least-squares iterations on the inliers. The final refinement:
// a full convergence over the inliers and the points past the threshold that the noise of
// the inliers explains (within six noise scales, at most twice the threshold; see
// PoseEstimatorBase::support), with a Huber loss of the threshold's scale (quadratic within
// it, linear beyond).
constexpr double kSupportFactor = 2.0;
PoseRefinementOptions refinement_options(bool final, double threshold) {
  PoseRefinementOptions o;
  o.max_iterations = final ? kFinalSteps : kLocalSteps;
  if (final) {
    o.loss = RobustLoss::Huber;
    o.loss_scale = threshold;
  }
  return o;
}

// The three-point solver behind both estimators.
inline int solve_three_points(const double rays[3][3], const double points[3][3],
                              CameraPose poses[4]) {
  return p3p(rays, points, poses);
}

// Point k's squared pixel error through camera (PinholeProjection or ModelProjection).
template <class Projection>
inline double squared_pixel_error(const Projection& camera, const CameraPose& pose,
                                  const double* world, const double* image, int k) {
  double x[3];
  detail::pose_transform(pose, world + 3 * k, x);
  return camera.squared_error(x, image + 2 * k);
}

// Takes a refinement's pose when it succeeded; whether it did.
inline bool take_refined(const PoseRefinementResult& r, CameraPose* pose) {
  if (!r.success) return false;
  *pose = r.pose;
  return true;
}

// Samples of the unit rays (pinhole: through the pixels; bearings: the bearings scaled).
inline int generate_from_rays(const double* world, const double* rays, const int* sample,
                              CameraPose* models) {
  double r[3][3], X[3][3];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      r[i][k] = rays[3 * sample[i] + k];
      X[i][k] = world[3 * sample[i] + k];
    }
  return solve_three_points(r, X, models);
}

// The points of a run as coordinate columns for the vector scoring, padded to a multiple
// of four; allocated once per run.
struct Columns {
  std::vector<double> storage;
  detail::PointColumns view;

  // a and b (and c when given) from the second array, `stride` doubles per point.
  Columns(int n, const double* world, const double* second, int stride) {
    const int padded = (n + 3) / 4 * 4;
    const std::size_t p = static_cast<std::size_t>(padded);
    storage.assign(6 * p, 0.0);
    double* X = storage.data();
    double* columns[6] = {X, X + p, X + 2 * p, X + 3 * p, X + 4 * p, X + 5 * p};
    for (int k = 0; k < padded; ++k) {
      for (int i = 0; i < 3; ++i) columns[i][k] = k < n ? world[3 * k + i] : 0.0;
      // Padding: an undefined error, never an inlier.
      for (int i = 0; i < stride; ++i)
        columns[3 + i][k] = k < n ? second[stride * k + i] : std::nan("");
    }
    view = {columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], padded};
  }
};

struct PinholeEstimator : detail::PoseEstimatorBase<PinholeEstimator> {
  const double* image;
  const double* rays;  // unit rays through the pixels
  detail::PinholeProjection camera;
  const detail::PointColumns* columns;

  double score(const CameraPose& pose, double bound, int* inliers) const {
    return detail::msac_pinhole(pose, camera, *columns, threshold2, bound, inliers);
  }

  double squared_error(const CameraPose& pose, int k) const {
    return squared_pixel_error(camera, pose, world, image, k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_pinhole(world, image, idx, m, camera.fx, camera.fy,
                                               camera.cx, camera.cy, *pose,
                                               refinement_options(final, max_error)),
                        pose);
  }
};

// A camera model with distortion: samples on the bearings of the unprojected pixels,
// scoring and refinement in pixels through the model.
struct CameraEstimator : detail::PoseEstimatorBase<CameraEstimator> {
  const double* image;
  const double* bearings;  // unit bearings of the pixels
  const CameraModel* model;
  detail::ModelProjection camera;

  double squared_error(const CameraPose& pose, int k) const {
    return squared_pixel_error(camera, pose, world, image, k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, bearings, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_camera(world, image, idx, m, *model, *pose,
                                              refinement_options(final, max_error)),
                        pose);
  }
};

struct BearingEstimator : detail::PoseEstimatorBase<BearingEstimator> {
  const double* bearings;  // unit length
  const detail::PointColumns* columns;

  double score(const CameraPose& pose, double bound, int* inliers) const {
    return detail::msac_bearings(pose, *columns, threshold2, bound, inliers);
  }

  double squared_error(const CameraPose& pose, int k) const {
    double x[3];
    detail::pose_transform(pose, world + 3 * k, x);
    return detail::squared_tangent(x, bearings + 3 * k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, bearings, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_bearings(world, bearings, idx, m, *pose,
                                                refinement_options(final, max_error)),
                        pose);
  }
};

bool all_finite(const double* v, long long count) {
  for (long long i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

detail::RansacOptions loop_options(const AbsolutePoseOptions& o) {
  detail::RansacOptions r;
  r.confidence = o.confidence;
  r.max_iterations = o.max_iterations;
  r.min_iterations = o.min_iterations;
  r.seed = o.seed;
  r.final_refinement = o.refine;
  return r;
}

// The options shared by both forms; nullptr when usable.
const char* check_common(int n, const double* world, const AbsolutePoseOptions& o) {
  if (!(std::isfinite(o.max_error) && o.max_error > 0.0))
    return "max_error must be finite and positive";
  if (const char* fault = loop_options(o).check()) return fault;
  if (n < 3) return "at least 3 correspondences are needed";
  if (world == nullptr) return "world_points is null";
  if (!all_finite(world, 3ll * n)) return "world_points holds a non-finite coordinate";
  return nullptr;
}

AbsolutePoseResult refused(const char* message) {
  AbsolutePoseResult r;
  r.message = message;
  return r;
}

// True when the world points idx[0..m) lie on one line to rounding: the second moment about
// their centroid has a second eigenvalue below 1e-12 of the largest (a spread off the line
// below a millionth of the spread along it). Any rotation about such a line fits them all.
bool on_a_line(const double* world, const int* idx, int m) {
  double c[3] = {0, 0, 0};
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < 3; ++i) c[i] += world[3 * idx[j] + i];
  for (double& v : c) v /= m;
  Eigen::Matrix3d S = Eigen::Matrix3d::Zero();
  for (int j = 0; j < m; ++j) {
    const Eigen::Vector3d d(world[3 * idx[j]] - c[0], world[3 * idx[j] + 1] - c[1],
                            world[3 * idx[j] + 2] - c[2]);
    S += d * d.transpose();
  }
  const Eigen::Vector3d e = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(
                                S, Eigen::EigenvaluesOnly).eigenvalues();  // ascending
  return !(e[1] > 1e-12 * e[2]);
}

// Runs the loop and fills the result: inlier flags, count and rms (error_of gives the
// error of an inlier in the reported units).
template <class Estimator, class ErrorOf>
AbsolutePoseResult run(const Estimator& estimator, const AbsolutePoseOptions& options,
                       ErrorOf error_of) {
  const int n = estimator.n;
  AbsolutePoseResult result;
  std::vector<int> index(static_cast<std::size_t>(n));
  CameraPose best = result.pose;
  const detail::RansacReport report =
      detail::run_lo_ransac(estimator, loop_options(options), &best, index.data());
  result.iterations = report.iterations;
  result.inliers.assign(static_cast<std::size_t>(n), 0);
  if (!report.found) {
    result.message = "no pose with more than three inliers was found";
    return result;
  }
  const int m = estimator.inliers(best, index.data());
  if (m <= 3) {
    result.message = "no pose with more than three inliers was found";
    return result;
  }
  if (on_a_line(estimator.world, index.data(), m)) {
    result.message =
        "the inliers' world points lie on a line: the turn of the camera about it is undetermined";
    return result;
  }
  double sum = 0.0;
  for (int j = 0; j < m; ++j) {
    result.inliers[index[j]] = 1;
    const double e = error_of(best, index[j]);
    sum += e * e;
  }
  result.success = true;
  result.pose = best;
  result.inlier_count = m;
  result.rms = std::sqrt(sum / m);
  return result;
}

// The pinhole run, shared by the intrinsics form and the PINHOLE camera form (checked input).
AbsolutePoseResult run_pinhole(int n, const double* world_points, const double* image_points,
                               const detail::PinholeProjection& camera,
                               const AbsolutePoseOptions& options) {
  PinholeEstimator estimator;
  estimator.n = n;
  estimator.world = world_points;
  estimator.threshold2 = options.max_error * options.max_error;
  estimator.support_limit2 = estimator.threshold2 * kSupportFactor * kSupportFactor;
  estimator.max_error = options.max_error;
  estimator.image = image_points;
  estimator.camera = camera;
  std::vector<double> rays(3 * static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) estimator.camera.ray(image_points + 2 * k, &rays[3 * k]);
  estimator.rays = rays.data();
  const Columns columns(n, world_points, image_points, 2);
  estimator.columns = &columns.view;
  std::vector<double> scratch(static_cast<std::size_t>(n));
  estimator.scratch = scratch.data();
  return run(estimator, options, [&](const CameraPose& pose, int k) {
    return std::sqrt(estimator.squared_error(pose, k));
  });
}

// The run through a distorting model (checked input). Pixels that the model cannot unproject
// take no part: the run sees only the others, and its flags are spread back over all n.
AbsolutePoseResult run_camera(int n, const double* world_points, const double* image_points,
                              const CameraModel& model, const AbsolutePoseOptions& options) {
  std::vector<double> bearings(3 * static_cast<std::size_t>(n));
  std::vector<int> kept;  // the numbers of the usable points
  kept.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    if (model.unproject(image_points + 2 * k, &bearings[3 * kept.size()])) kept.push_back(k);
  const int usable = static_cast<int>(kept.size());
  const bool all = usable == n;
  // Too few usable pixels for a pose (with all of them usable, the run itself says so).
  if (usable < 4 && usable < n) {
    AbsolutePoseResult r;
    r.inliers.assign(static_cast<std::size_t>(n), 0);
    r.message = "fewer than four image points lie inside the camera model's valid field";
    return r;
  }
  // The usable points, packed (only when some pixel was not).
  std::vector<double> world, image;
  if (!all) {
    world.resize(3 * static_cast<std::size_t>(usable));
    image.resize(2 * static_cast<std::size_t>(usable));
    for (int j = 0; j < usable; ++j) {
      const int k = kept[j];
      for (int i = 0; i < 3; ++i) world[3 * j + i] = world_points[3 * k + i];
      for (int i = 0; i < 2; ++i) image[2 * j + i] = image_points[2 * k + i];
    }
  }
  CameraEstimator estimator;
  estimator.n = usable;
  estimator.world = all ? world_points : world.data();
  estimator.threshold2 = options.max_error * options.max_error;
  estimator.support_limit2 = estimator.threshold2 * kSupportFactor * kSupportFactor;
  estimator.max_error = options.max_error;
  estimator.image = all ? image_points : image.data();
  estimator.bearings = bearings.data();
  estimator.model = &model;
  estimator.camera = detail::ModelProjection{&model};
  std::vector<double> scratch(static_cast<std::size_t>(usable));
  estimator.scratch = scratch.data();
  AbsolutePoseResult result = run(estimator, options, [&](const CameraPose& pose, int k) {
    return std::sqrt(estimator.squared_error(pose, k));
  });
  if (!all) {
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < usable; ++j) flags[kept[j]] = result.inliers[j];
    result.inliers.swap(flags);
  }
  return result;
}

// The checks of the image points shared by both pixel forms; nullptr when usable.
const char* check_image(int n, const double* image_points) {
  if (image_points == nullptr) return "image_points is null";
  if (!all_finite(image_points, 2ll * n)) return "image_points holds a non-finite coordinate";
  return nullptr;
}

}  // namespace

AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                          const double* image_points, double fx, double fy,
                                          double cx, double cy,
                                          const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!(std::isfinite(fx) && std::isfinite(fy) && fx > 0.0 && fy > 0.0))
    return refused("fx and fy must be finite and positive");
  if (!(std::isfinite(cx) && std::isfinite(cy))) return refused("cx and cy must be finite");
  if (const char* fault = check_image(n, image_points)) return refused(fault);
  return run_pinhole(n, world_points, image_points, detail::PinholeProjection{fx, fy, cx, cy},
                     options);
}

AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                          const double* image_points, const CameraModel& camera,
                                          const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!camera.valid()) return refused(camera.error());
  if (const char* fault = check_image(n, image_points)) return refused(fault);
  if (camera.type() == CameraModelType::Pinhole) {
    const double* p = camera.params();
    return run_pinhole(n, world_points, image_points,
                       detail::PinholeProjection{p[0], p[1], p[2], p[3]}, options);
  }
  return run_camera(n, world_points, image_points, camera, options);
}

AbsolutePoseResult estimate_absolute_pose_bearings(int n, const double* world_points,
                                                   const double* bearings,
                                                   const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!(options.max_error < kHalfPi))
    return refused(
        "max_error is an angle in radians for bearings and must be below pi/2 (for p pixels "
        "at a focal length of f pixels pass about p / f)");
  if (bearings == nullptr) return refused("bearings is null");
  if (!all_finite(bearings, 3ll * n)) return refused("bearings holds a non-finite coordinate");

  std::vector<double> unit(3 * static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    const double* b = bearings + 3 * k;
    if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0) return refused("a bearing has zero length");
    unit_vector(b, &unit[3 * k]);
  }
  BearingEstimator estimator;
  estimator.n = n;
  estimator.world = world_points;
  const double tangent = std::tan(options.max_error);
  estimator.threshold2 = tangent * tangent;
  estimator.support_limit2 = estimator.threshold2 * kSupportFactor * kSupportFactor;
  estimator.max_error = options.max_error;
  estimator.bearings = unit.data();
  const Columns columns(n, world_points, unit.data(), 3);
  estimator.columns = &columns.view;
  std::vector<double> scratch(static_cast<std::size_t>(n));
  estimator.scratch = scratch.data();
  return run(estimator, options, [&](const CameraPose& pose, int k) {
    double x[3];
    detail::pose_transform(pose, world_points + 3 * k, x);
    const double* b = &unit[3 * k];
    const double c = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    const double s0 = b[1] * x[2] - b[2] * x[1], s1 = b[2] * x[0] - b[0] * x[2],
                 s2 = b[0] * x[1] - b[1] * x[0];
    return std::atan2(std::sqrt(s0 * s0 + s1 * s1 + s2 * s2), c);
  });
}

}  // namespace Zelkon
