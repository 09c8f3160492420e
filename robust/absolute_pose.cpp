#include "zelkon/absolute_pose.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "robust/msac_scoring.h"
#include "robust/pose_estimators.h"
#include "robust/pose_run.h"
#include "robust/unit_vector.h"
#include "resection/pose_refinement.h"
#include "zelkon/p3p.h"

namespace Zelkon {

namespace {

using detail::all_finite;
using detail::check_common;
using detail::in_world;
using detail::kSupportFactor;
using detail::refinement_options;
using detail::refused;
using detail::run_pose_estimator;
using detail::set_threshold;
using detail::take_refined;

// The largest bearings threshold: larger values are pixel counts passed by mistake.
constexpr double kLargestAngle = 0.2;

// The three-point solver behind both estimators.
inline int solve_three_points(const double rays[3][3], const double points[3][3],
                              CameraPose poses[4]) {
  return p3p(rays, points, poses);
}

// The offset of point k in an array of `stride` doubles per point, without int overflow.
inline std::size_t at(long long k, int stride) {
  return static_cast<std::size_t>(k) * static_cast<std::size_t>(stride);
}

// Point k's squared pixel error through camera (PinholeProjection or ModelProjection).
template <class Projection>
inline double squared_pixel_error(const Projection& camera, const CameraPose& pose,
                                  const double* world, const double* image, int k) {
  double x[3];
  detail::pose_transform(pose, world + at(k, 3), x);
  return camera.squared_error(x, image + at(k, 2));
}

// Samples of the unit rays (pinhole: through the pixels; bearings: the bearings scaled).
inline int generate_from_rays(const double* world, const double* rays, const int* sample,
                              CameraPose* models) {
  double r[3][3], X[3][3];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      r[i][k] = rays[at(sample[i], 3) + k];
      X[i][k] = world[at(sample[i], 3) + k];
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
    const long long padded = (static_cast<long long>(n) + 3) / 4 * 4;
    const std::size_t p = static_cast<std::size_t>(padded);
    storage.assign(6 * p, 0.0);
    double* X = storage.data();
    double* columns[6] = {X, X + p, X + 2 * p, X + 3 * p, X + 4 * p, X + 5 * p};
    for (long long k = 0; k < padded; ++k) {
      for (int i = 0; i < 3; ++i) columns[i][k] = k < n ? world[at(k, 3) + i] : 0.0;
      // Padding: an undefined error, never an inlier.
      for (int i = 0; i < stride; ++i)
        columns[3 + i][k] = k < n ? second[at(k, stride) + i] : std::nan("");
    }
    view = {columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], padded};
  }
};

struct PinholeEstimator : detail::PoseEstimatorBase<PinholeEstimator> {
  static constexpr int kObservationSize = 2;
  const double* image;
  detail::PinholeProjection camera;
  const detail::PointColumns* columns;

  const double* observations() const { return image; }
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
  detail::PoseInformation information(const int* idx, int m, const CameraPose& pose) const {
    return detail::pinhole_information(world, image, idx, m, camera.fx, camera.fy, camera.cx,
                                       camera.cy, pose);
  }
  double error(const CameraPose& pose, int k) const { return std::sqrt(squared_error(pose, k)); }
};

// A camera model with distortion: samples on the bearings of the unprojected pixels,
// scoring and refinement in pixels through the model.
struct CameraEstimator : detail::PoseEstimatorBase<CameraEstimator> {
  static constexpr int kObservationSize = 2;
  const double* image;
  const CameraModel* model;
  detail::ModelProjection camera;

  const double* observations() const { return image; }
  double squared_error(const CameraPose& pose, int k) const {
    return squared_pixel_error(camera, pose, world, image, k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_camera(world, image, idx, m, *model, *pose,
                                              refinement_options(final, max_error)),
                        pose);
  }
  detail::PoseInformation information(const int* idx, int m, const CameraPose& pose) const {
    return detail::camera_information(world, image, idx, m, *model, pose);
  }
  double error(const CameraPose& pose, int k) const { return std::sqrt(squared_error(pose, k)); }
};

// Bearings: the rays are the unit bearings themselves.
struct BearingEstimator : detail::PoseEstimatorBase<BearingEstimator> {
  static constexpr int kObservationSize = 3;
  const detail::PointColumns* columns;

  const double* observations() const { return rays; }
  double score(const CameraPose& pose, double bound, int* inliers) const {
    return detail::msac_bearings(pose, *columns, threshold2, bound, inliers);
  }
  double squared_error(const CameraPose& pose, int k) const {
    double x[3];
    detail::pose_transform(pose, world + at(k, 3), x);
    return detail::squared_tangent(x, rays + at(k, 3));
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_bearings(world, rays, idx, m, *pose,
                                                refinement_options(final, max_error)),
                        pose);
  }
  detail::PoseInformation information(const int* idx, int m, const CameraPose& pose) const {
    return detail::bearing_information(world, rays, idx, m, pose);
  }
  // The angle between bearing and predicted direction.
  double error(const CameraPose& pose, int k) const {
    double x[3];
    detail::pose_transform(pose, world + at(k, 3), x);
    const double* b = rays + at(k, 3);
    const double c = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    const double s0 = b[1] * x[2] - b[2] * x[1], s1 = b[2] * x[0] - b[0] * x[2],
                 s2 = b[0] * x[1] - b[1] * x[0];
    return std::atan2(std::sqrt(s0 * s0 + s1 * s1 + s2 * s2), c);
  }
};









// The pinhole run, shared by the intrinsics form and the PINHOLE camera form (checked input).
AbsolutePoseResult run_pinhole(int n, const double* world_points, const double* image_points,
                               const detail::PinholeProjection& camera,
                               const AbsolutePoseOptions& options) {
  std::vector<double> local, scratch;
  const detail::WorldFrame frame = detail::make_world_frame(n, world_points, &local);
  PinholeEstimator estimator;
  set_threshold(&estimator, n, local.data(), options.max_error, options.max_error, &scratch);
  estimator.image = image_points;
  estimator.camera = camera;
  std::vector<double> rays(at(n, 3));
  for (long long k = 0; k < n; ++k) estimator.camera.ray(image_points + at(k, 2), &rays[at(k, 3)]);
  estimator.rays = rays.data();
  const Columns columns(n, local.data(), image_points, 2);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      run_pose_estimator(estimator, options, detail::pixel_chance(n, image_points, options.max_error), &pose,
          covariance);
  return in_world(r, frame, pose, covariance);
}

// The run through a distorting model (checked input). Pixels that the model cannot unproject
// take no part: the run sees only the others, and its flags are spread back over all n.
AbsolutePoseResult run_camera(int n, const double* world_points, const double* image_points,
                              const CameraModel& model, const AbsolutePoseOptions& options) {
  std::vector<double> bearings(at(n, 3));
  std::vector<int> kept;  // the numbers of the usable points
  kept.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    if (model.unproject(image_points + at(k, 2), &bearings[at(kept.size(), 3)])) kept.push_back(k);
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
    world.resize(at(usable, 3));
    image.resize(at(usable, 2));
    for (int j = 0; j < usable; ++j) {
      const int k = kept[j];
      for (int i = 0; i < 3; ++i) world[at(j, 3) + i] = world_points[at(k, 3) + i];
      for (int i = 0; i < 2; ++i) image[at(j, 2) + i] = image_points[at(k, 2) + i];
    }
  }
  std::vector<double> local, scratch;
  const detail::WorldFrame frame =
      detail::make_world_frame(usable, all ? world_points : world.data(), &local);
  CameraEstimator estimator;
  set_threshold(&estimator, usable, local.data(), options.max_error, options.max_error,
                &scratch);
  estimator.image = all ? image_points : image.data();
  estimator.rays = bearings.data();
  estimator.model = &model;
  estimator.camera = detail::ModelProjection{&model};
  CameraPose pose;
  double covariance[36];
  AbsolutePoseResult result =
      run_pose_estimator(estimator, options, detail::pixel_chance(usable, estimator.image, options.max_error),
          &pose, covariance);
  if (!all) {
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < usable; ++j) flags[kept[j]] = result.inliers[j];
    result.inliers.swap(flags);
  }
  return in_world(result, frame, pose, covariance);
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
  if (!(options.max_error <= kLargestAngle))
    return refused(
        "max_error is an angle in radians for bearings and must not exceed 0.2 (11.5 "
        "degrees); for p pixels at a focal length of f pixels pass about p / f");
  if (bearings == nullptr) return refused("bearings is null");
  if (!all_finite(bearings, 3ll * n)) return refused("bearings holds a non-finite coordinate");

  std::vector<double> unit(at(n, 3));
  for (long long k = 0; k < n; ++k) {
    const double* b = bearings + at(k, 3);
    if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0) return refused("a bearing has zero length");
    unit_vector(b, &unit[at(k, 3)]);
  }
  std::vector<double> local, scratch;
  const detail::WorldFrame frame = detail::make_world_frame(n, world_points, &local);
  BearingEstimator estimator;
  set_threshold(&estimator, n, local.data(), options.max_error, std::tan(options.max_error),
                &scratch);
  estimator.rays = unit.data();
  const Columns columns(n, local.data(), unit.data(), 3);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      run_pose_estimator(estimator, options, detail::bearing_chance(n, unit.data(), options.max_error), &pose,
          covariance);
  return in_world(r, frame, pose, covariance);
}

}  // namespace Zelkon
