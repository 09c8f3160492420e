#pragma once
// The absolute-pose estimators' shared part for the LO-RANSAC loop (robust/lo_ransac.h):
// three-point samples solved by p3p, MSAC scoring of pixel or angular errors, and refinement
// on an index subset. The cameras are the library's adapters (geometry/camera_adapter.h):
// PinholeAdapter for the pinhole, ModelAdapter through a camera model.

#include <cmath>
#include <limits>

#include "geometry/camera_adapter.h"
#include "geometry/pose_transform.h"
#include "robust/residual_estimator.h"
#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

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
