#pragma once
// The three absolute-pose estimators of the LO-RANSAC loop (robust/lo_ransac.h) behind
// estimate_absolute_pose: pinhole pixels, pixels through a camera model, and bearings. Each
// takes its world points in the run's local frame (robust/world_frame.h).

#include <cmath>
#include <cstddef>
#include <vector>

#include "resection/pose_refinement.h"
#include "robust/msac_scoring.h"
#include "robust/pose_estimators.h"
#include "robust/pose_information.h"
#include "zelkon/p3p.h"

namespace Zelkon {
namespace detail {

// Levenberg-Marquardt iterations of a local optimisation and of the final refinement.
constexpr int kLocalSteps = 4;
constexpr int kFinalSteps = 25;

// Local optimisations: a few least-squares iterations on the inliers. The final refinement:
// a full convergence over the inliers and the points past the threshold that the noise of
// the inliers explains (within six noise scales, at most twice the threshold; see
// PoseEstimatorBase::support), with a Huber loss of the threshold's scale (quadratic within
// it, linear beyond).
constexpr double kSupportFactor = 2.0;
inline PoseRefinementOptions refinement_options(bool final, double threshold) {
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

// The offset of point k in an array of `stride` doubles per point, without int overflow.
inline std::size_t point_offset(long long k, int stride) {
  return static_cast<std::size_t>(k) * static_cast<std::size_t>(stride);
}

// Point k's squared pixel error through camera (PinholeAdapter or ModelAdapter).
template <class Projection>
inline double squared_pixel_error(const Projection& camera, const CameraPose& pose,
                                  const double* world, const double* image, int k) {
  double x[3];
  camera_point(pose, world + point_offset(k, 3), x);
  return camera.squared_error(x, image + point_offset(k, 2));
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
      r[i][k] = rays[point_offset(sample[i], 3) + k];
      X[i][k] = world[point_offset(sample[i], 3) + k];
    }
  return solve_three_points(r, X, models);
}

// The points of a run as coordinate columns for the vector scoring, padded to a multiple
// of four; allocated once per run.
struct Columns {
  std::vector<double> storage;
  PointColumns view;

  // a and b (and c when given) from the second array, `stride` doubles per point.
  Columns(int n, const double* world, const double* second, int stride) {
    const long long padded = (static_cast<long long>(n) + 3) / 4 * 4;
    const std::size_t p = static_cast<std::size_t>(padded);
    storage.assign(6 * p, 0.0);
    double* X = storage.data();
    double* columns[6] = {X, X + p, X + 2 * p, X + 3 * p, X + 4 * p, X + 5 * p};
    for (long long k = 0; k < padded; ++k) {
      for (int i = 0; i < 3; ++i) columns[i][k] = k < n ? world[point_offset(k, 3) + i] : 0.0;
      // Padding: an undefined error, never an inlier.
      for (int i = 0; i < stride; ++i)
        columns[3 + i][k] = k < n ? second[point_offset(k, stride) + i] : std::nan("");
    }
    view = {columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], padded};
  }
};

struct PinholeEstimator : PoseEstimatorBase<PinholeEstimator> {
  static constexpr int kObservationSize = 2;
  const double* image;
  PinholeAdapter camera;
  const PointColumns* columns;

  const double* observations() const { return image; }
  double score(const CameraPose& pose, double bound, int* inliers) const {
    return msac_pinhole(pose, camera, *columns, threshold2, bound, inliers);
  }
  double squared_error(const CameraPose& pose, int k) const {
    return squared_pixel_error(camera, pose, world, image, k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(refine_pinhole(world, image, idx, m, camera.fx, camera.fy,
                                               camera.cx, camera.cy, *pose,
                                               refinement_options(final, max_error)),
                        pose);
  }
  PoseInformation information(const int* idx, int m, const CameraPose& pose,
                              const double middle[3]) const {
    return pinhole_information(world, image, idx, m, camera.fx, camera.fy, camera.cx,
                               camera.cy, pose, middle);
  }
  double error(const CameraPose& pose, int k) const { return std::sqrt(squared_error(pose, k)); }
};

// A camera model with distortion: samples on the bearings of the unprojected pixels,
// scoring and refinement in pixels through the model.
struct CameraEstimator : PoseEstimatorBase<CameraEstimator> {
  static constexpr int kObservationSize = 2;
  const double* image;
  const CameraModel* model;
  ModelAdapter camera;

  const double* observations() const { return image; }
  double squared_error(const CameraPose& pose, int k) const {
    return squared_pixel_error(camera, pose, world, image, k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(refine_camera(world, image, idx, m, *model, *pose,
                                              refinement_options(final, max_error)),
                        pose);
  }
  PoseInformation information(const int* idx, int m, const CameraPose& pose,
                              const double middle[3]) const {
    return camera_information(world, image, idx, m, *model, pose, middle);
  }
  double error(const CameraPose& pose, int k) const { return std::sqrt(squared_error(pose, k)); }
};

// Bearings: the rays are the unit bearings themselves.
struct BearingEstimator : PoseEstimatorBase<BearingEstimator> {
  static constexpr int kObservationSize = 3;
  const PointColumns* columns;

  const double* observations() const { return rays; }
  double score(const CameraPose& pose, double bound, int* inliers) const {
    return msac_bearings(pose, *columns, threshold2, bound, inliers);
  }
  double squared_error(const CameraPose& pose, int k) const {
    double x[3];
    camera_point(pose, world + point_offset(k, 3), x);
    return squared_tangent(x, rays + point_offset(k, 3));
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(refine_bearings(world, rays, idx, m, *pose,
                                                refinement_options(final, max_error)),
                        pose);
  }
  PoseInformation information(const int* idx, int m, const CameraPose& pose,
                              const double middle[3]) const {
    return bearing_information(world, rays, idx, m, pose, middle);
  }
  // The angle between bearing and predicted direction.
  double error(const CameraPose& pose, int k) const {
    double x[3];
    camera_point(pose, world + point_offset(k, 3), x);
    const double* b = rays + point_offset(k, 3);
    const double c = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    const double s0 = b[1] * x[2] - b[2] * x[1], s1 = b[2] * x[0] - b[0] * x[2],
                 s2 = b[0] * x[1] - b[1] * x[0];
    return std::atan2(std::sqrt(s0 * s0 + s1 * s1 + s2 * s2), c);
  }
};

}  // namespace detail
}  // namespace Zelkon
