#pragma once
// The absolute-pose estimators of the LO-RANSAC loop (robust/lo_ransac.h): three-point
// samples solved by p3p, MSAC scoring of pixel or angular errors, and refinement on an
// index subset. The pinhole projection lives in PinholeProjection alone and the projection
// through a camera model (distortion included) in ModelProjection.

#include <cmath>
#include <limits>

#include "robust/residual_estimator.h"
#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// x = R X + t for one world point.
inline void pose_transform(const CameraPose& p, const double* X, double* x) {
  x[0] = p.R[0][0] * X[0] + p.R[0][1] * X[1] + p.R[0][2] * X[2] + p.t[0];
  x[1] = p.R[1][0] * X[0] + p.R[1][1] * X[1] + p.R[1][2] * X[2] + p.t[1];
  x[2] = p.R[2][0] * X[0] + p.R[2][1] * X[1] + p.R[2][2] * X[2] + p.t[2];
}

// The pinhole camera: u = fx x / z + cx, v = fy y / z + cy, the camera looking along +z.
struct PinholeProjection {
  double fx, fy, cx, cy;

  // Squared pixel error of camera-frame point x against pixel uv; +infinity (never an
  // inlier) for a point that is not in front of the camera.
  double squared_error(const double* x, const double* uv) const {
    if (!(x[2] > 0.0)) return std::numeric_limits<double>::infinity();
    const double iz = 1.0 / x[2];
    const double du = fx * x[0] * iz + cx - uv[0];
    const double dv = fy * x[1] * iz + cy - uv[1];
    return du * du + dv * dv;
  }
  // The unit ray through pixel uv.
  void ray(const double* uv, double* r) const {
    const double x = (uv[0] - cx) / fx, y = (uv[1] - cy) / fy;
    const double inv = 1.0 / std::sqrt(x * x + y * y + 1.0);
    r[0] = x * inv;
    r[1] = y * inv;
    r[2] = inv;
  }
};

// Projection through a camera model: the squared pixel error in the model's (distorted)
// image; +infinity (never an inlier) for a point the model cannot image (behind a PINHOLE or
// OPENCV camera, beyond the model's fold).
struct ModelProjection {
  const CameraModel* camera;

  double squared_error(const double* x, const double* uv) const {
    double pixel[2];
    if (!camera->project(x, pixel)) return std::numeric_limits<double>::infinity();
    const double du = pixel[0] - uv[0], dv = pixel[1] - uv[1];
    return du * du + dv * dv;
  }
};

// Squared tangent of the angle between unit bearing b and direction x (the gnomonic error
// around b); +infinity when the angle is pi/2 or more. Monotone in the angle below pi/2, so
// comparing it with tan^2 of a threshold is comparing the angle.
inline double squared_tangent(const double* x, const double* b) {
  const double c = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
  if (!(c > 0.0)) return std::numeric_limits<double>::infinity();
  const double s0 = b[1] * x[2] - b[2] * x[1];
  const double s1 = b[2] * x[0] - b[0] * x[2];
  const double s2 = b[0] * x[1] - b[1] * x[0];
  return (s0 * s0 + s1 * s1 + s2 * s2) / (c * c);
}

// The absolute-pose estimators' shared part: three-point samples, up to four poses each
// (p3p), the pose as the model, MSAC scoring, inliers and support from the derived
// estimator's squared_error(pose, k), and both refinements from its
// refine_pose(idx, m, pose, final) (final: to convergence, else a few steps).
template <class Derived>
struct PoseEstimatorBase : ResidualEstimatorBase<Derived, CameraPose> {
  static constexpr int kSampleSize = 3;
  static constexpr int kMaxModels = 4;

  const double* world;  // in the run's frame (robust/world_frame.h)
  const double* rays;   // the unit rays the samples are solved on
  double max_error;     // the threshold itself (pixels or radians)

  // Skips samples with two coincident world points or two equal rays (to 1e-12 in the
  // working coordinates, of unit order within 2^20, and in the unit rays): p3p has no
  // single answer for them, and
  // repeated correspondences would give poses that fit their copies alone.
  bool accept_sample(const int* sample) const {
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j)
        if (close(world, sample[i], sample[j]) || close(rays, sample[i], sample[j]))
          return false;
    return true;
  }
  static bool close(const double* v, int a, int b) {
    const double* p = v + 3 * static_cast<long long>(a);
    const double* q = v + 3 * static_cast<long long>(b);
    return std::fabs(p[0] - q[0]) <= 1e-12 && std::fabs(p[1] - q[1]) <= 1e-12 &&
           std::fabs(p[2] - q[2]) <= 1e-12;
  }

  bool local_optimize(const int* idx, int m, CameraPose* pose) const {
    return static_cast<const Derived&>(*this).refine_pose(idx, m, pose, false);
  }
  bool refine(const int* idx, int m, CameraPose* pose) const {
    return static_cast<const Derived&>(*this).refine_pose(idx, m, pose, true);
  }
};

}  // namespace detail
}  // namespace Zelkon
