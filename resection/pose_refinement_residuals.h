#pragma once
// The residuals of the pose refinement: for a camera-frame point x, the residual of one
// observation and its derivative with respect to x. The cameras come from the camera adapter
// (geometry/camera_adapter.h).
//
// A residual model has
//   static constexpr int kObservationSize;   // doubles per observation
//   static constexpr bool kSkipsUnimaged;    // see below
//   bool residual(const double x[3], const double* observation, double r[2],
//                 double J[2][3]) const;      // false: x cannot be observed
// When residual returns false, a model with kSkipsUnimaged false makes the cost at that pose
// infinite (the pinhole of fx, fy, cx, cy and the bearings); one with it true (the camera
// models) leaves the point without a residual there.

#include <cmath>

#include "geometry/camera_adapter.h"
#include "numeric/levenberg_marquardt.h"

namespace Zelkon {
namespace detail {

// Predicted minus observed pixel through `camera` (its project(x, uv, J)); kSkips as above.
template <class Camera, bool kSkips>
struct PixelResidual {
  static constexpr int kObservationSize = 2;
  static constexpr bool kSkipsUnimaged = kSkips;
  Camera camera;

  ZELKON_LM_INLINE bool residual(const double x[3], const double* uv, double r[2],
                                double J[2][3]) const {
    double pixel[2];
    if (!camera.project(x, pixel, J)) return false;
    r[0] = pixel[0] - uv[0];
    r[1] = pixel[1] - uv[1];
    return true;
  }
};

// The pinhole of fx, fy, cx, cy does not test points for lying in front: a point behind the
// camera has the residual of its mirrored projection.
struct EitherSidePinhole {
  PinholeAdapter pinhole;
  ZELKON_LM_INLINE bool project(const double x[3], double uv[2], double J[2][3]) const {
    return pinhole.project_either_side(x, uv, J);
  }
};
using PinholeModel = PixelResidual<EitherSidePinhole, false>;

// A camera model through its adapter (PinholeAdapter for a PINHOLE model, ModelAdapter for
// the others), pixels of the distorted image, no residual where the camera does not image.
template <class Adapter>
using CameraResidual = PixelResidual<Adapter, true>;

// Bearings: the residual is the rotation that carries the observed unit bearing b onto the
// direction of x, as a vector in the plane perpendicular to b (basis e1, e2): with
// p = (e1 . x, e2 . x), c = b . x and s = |p|, r = (theta / s) p with theta = atan2(s, c),
// the angle between b and x.
struct BearingModel {
  static constexpr int kObservationSize = 3;
  static constexpr bool kSkipsUnimaged = false;

  ZELKON_LM_INLINE bool residual(const double x[3], const double* bearing, double r[2],
                                double J[2][3]) const {
    double b[3], e1[3], e2[3];
    unit_and_basis(bearing, b, e1, e2);
    const double p0 = e1[0] * x[0] + e1[1] * x[1] + e1[2] * x[2];
    const double p1 = e2[0] * x[0] + e2[1] * x[1] + e2[2] * x[2];
    const double c = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    const double s2 = p0 * p0 + p1 * p1, s = std::sqrt(s2);
    // k = theta / s and kd = (dk / ds) / s.
    double k, kd;
    if (c > 0.0 && s < 0.03 * c) {
      // Series in q = (s / c)^2, where the closed forms cancel; the terms kept leave an error
      // below 1e-16 relative for s / c < 0.03.
      const double q = s2 / (c * c), ic = 1.0 / c;
      k = (1.0 + q * (-1.0 / 3 + q * (1.0 / 5 + q * (-1.0 / 7 + q * (1.0 / 9 - q / 11))))) * ic;
      kd = 2.0 * ic * ic * ic *
           (-1.0 / 3 + q * (2.0 / 5 + q * (-3.0 / 7 + q * (4.0 / 9 - q * 5.0 / 11))));
    } else {
      if (s == 0.0) return false;  // x at the centre, or exactly opposite the bearing
      const double theta = std::atan2(s, c);
      k = theta / s;
      kd = (c / (s2 + c * c) - k) / s2;
    }
    r[0] = k * p0;
    r[1] = k * p1;
    // dr/dx = (k I + kd p p^T) [e1; e2] - p b^T / (s^2 + c^2).
    const double h = 1.0 / (s2 + c * c);
    double pe[3];
    for (int j = 0; j < 3; j++) pe[j] = p0 * e1[j] + p1 * e2[j];
    for (int j = 0; j < 3; j++) {
      J[0][j] = k * e1[j] + kd * p0 * pe[j] - p0 * h * b[j];
      J[1][j] = k * e2[j] + kd * p1 * pe[j] - p1 * h * b[j];
    }
    return true;
  }

  // b = bearing / |bearing| (scaled first by its largest component when its squared length
  // could overflow or underflow), and e1, e2 completing a right-handed orthonormal basis
  // (tangent_basis, the sphere step's own).
  ZELKON_LM_INLINE static void unit_and_basis(const double* bearing, double b[3], double e1[3],
                                              double e2[3]) {
    const double l2 = bearing[0] * bearing[0] + bearing[1] * bearing[1] + bearing[2] * bearing[2];
    if (l2 > 1e-150 && l2 < 1e150) {
      const double il = 1.0 / std::sqrt(l2);
      for (int j = 0; j < 3; j++) b[j] = bearing[j] * il;
    } else {
      const double m = std::fmax(std::fabs(bearing[0]),
                                 std::fmax(std::fabs(bearing[1]), std::fabs(bearing[2])));
      for (int j = 0; j < 3; j++) b[j] = bearing[j] / m;
      const double l = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
      for (int j = 0; j < 3; j++) b[j] /= l;
    }
    tangent_basis(b, e1, e2);
  }
};

}  // namespace detail
}  // namespace Zelkon
