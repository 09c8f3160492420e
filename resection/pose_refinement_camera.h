#pragma once
// The observation models of the pose refinement: for a camera-frame point x, the residual of
// one observation and its derivative with respect to x. This is the one place that knows
// how a camera sees.
//
// A model has
//   static constexpr int kObservationSize;   // doubles per observation
//   static constexpr bool kSkipsUnimaged;    // see below
//   bool residual(const double x[3], const double* observation, double r[2],
//                 double J[2][3]) const;      // false: x cannot be observed
// and the refinement calls nothing else. When residual returns false, a model with
// kSkipsUnimaged false makes the cost at that pose infinite (the pinhole of fx, fy, cx, cy
// and the bearings); one with it true (the camera models) leaves the point without a residual
// there.

#include <cmath>

#include "zelkon/camera_model.h"

namespace Zelkon {
namespace detail {

// Pinhole camera looking along +z: residual (fx x0 / x2 + cx - u, fy x1 / x2 + cy - v).
// Points behind the camera are not tested for: they have the residual of their mirrored
// projection.
struct PinholeModel {
  static constexpr int kObservationSize = 2;
  static constexpr bool kSkipsUnimaged = false;
  double fx, fy, cx, cy;

  bool residual(const double x[3], const double* uv, double r[2], double J[2][3]) const {
    if (x[2] == 0.0) return false;
    const double iz = 1.0 / x[2];
    const double a = x[0] * iz, b = x[1] * iz;
    fill(a, b, iz, uv, r, J);
    return true;
  }

  void fill(double a, double b, double iz, const double* uv, double r[2], double J[2][3]) const {
    r[0] = fx * a + cx - uv[0];
    r[1] = fy * b + cy - uv[1];
    J[0][0] = fx * iz;
    J[0][1] = 0.0;
    J[0][2] = -fx * a * iz;
    J[1][0] = 0.0;
    J[1][1] = fy * iz;
    J[1][2] = -fy * b * iz;
  }
};

// A PINHOLE CameraModel: the pinhole's arithmetic, with the points CameraModel::project
// refuses (not in front, 0 < z < infinity; a non-finite point or normalised point) not
// imaged.
struct FrontPinholeModel {
  static constexpr int kObservationSize = 2;
  static constexpr bool kSkipsUnimaged = true;
  PinholeModel pinhole;

  bool residual(const double x[3], const double* uv, double r[2], double J[2][3]) const {
    if (!(x[2] > 0.0 && x[2] < HUGE_VAL)) return false;
    const double iz = 1.0 / x[2];
    const double a = x[0] * iz, b = x[1] * iz;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    pinhole.fill(a, b, iz, uv, r, J);
    return true;
  }
};

// Any CameraModel (a valid one) through its project and Jacobian.
struct DistortingModel {
  static constexpr int kObservationSize = 2;
  static constexpr bool kSkipsUnimaged = true;
  const CameraModel* camera;

  bool residual(const double x[3], const double* uv, double r[2], double J[2][3]) const {
    double pixel[2];
    if (!camera->project(x, pixel, &J[0][0])) return false;
    r[0] = pixel[0] - uv[0];
    r[1] = pixel[1] - uv[1];
    return true;
  }
};

// Bearings: the residual is the rotation that carries the observed unit bearing b onto the
// direction of x, as a vector in the plane perpendicular to b (basis e1, e2): with
// p = (e1 . x, e2 . x), c = b . x and s = |p|, r = (theta / s) p with theta = atan2(s, c),
// the angle between b and x.
struct BearingModel {
  static constexpr int kObservationSize = 3;
  static constexpr bool kSkipsUnimaged = false;

  bool residual(const double x[3], const double* bearing, double r[2], double J[2][3]) const {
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
  // could overflow or underflow), and e1, e2 completing a right-handed orthonormal basis.
  static void unit_and_basis(const double* bearing, double b[3], double e1[3], double e2[3]) {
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
    // e1 = a x b / |a x b| with a the axis least aligned with b.
    const double ax = std::fabs(b[0]), ay = std::fabs(b[1]), az = std::fabs(b[2]);
    if (ax <= ay && ax <= az) {  // a = x
      e1[0] = 0.0;
      e1[1] = -b[2];
      e1[2] = b[1];
    } else if (ay <= az) {  // a = y
      e1[0] = b[2];
      e1[1] = 0.0;
      e1[2] = -b[0];
    } else {  // a = z
      e1[0] = -b[1];
      e1[1] = b[0];
      e1[2] = 0.0;
    }
    const double il1 = 1.0 / std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (int j = 0; j < 3; j++) e1[j] *= il1;
    e2[0] = b[1] * e1[2] - b[2] * e1[1];
    e2[1] = b[2] * e1[0] - b[0] * e1[2];
    e2[2] = b[0] * e1[1] - b[1] * e1[0];
  }
};

}  // namespace detail
}  // namespace Zelkon
