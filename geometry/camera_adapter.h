#pragma once
// How the double-precision layer sees through a camera: pixel to unit bearing, camera-frame
// point to pixel with its 2x3 Jacobian, and the one rule for the points a camera images.
// Refiners, robust estimators and triangulation all take their cameras from here.
//
// The rule: a camera images a camera-frame point x when its CameraModel::project does, that
// is, inside the model's valid field (zelkon/camera_model.h). For the pinhole that is
// 0 < z < infinity with x / z and y / z finite: a point behind the camera, or in its plane
// z = 0, has no pixel.
//
// PinholeAdapter is the pinhole's fast path (fx, fy, cx, cy, no call through CameraModel);
// ModelAdapter any valid CameraModel. Both have
//   bool project(const double x[3], double uv[2], double J[2][3]) const;  // J may be null
//   bool bearing(const double uv[2], double b[3]) const;
//   double squared_error(const double x[3], const double uv[2]) const;   // +inf: not imaged
// CameraAdapter holds either, chosen at run time, and with_camera_adapter gives a function
// the one that fits a CameraModel (PINHOLE takes the fast path).

#include <cmath>

#include "zelkon/camera_model.h"

// The adapters run inside the refiners' loops over points: their arithmetic is inlined there.
#if defined(__GNUC__)
#define ZELKON_CAMERA_INLINE inline __attribute__((always_inline))
#else
#define ZELKON_CAMERA_INLINE inline
#endif

namespace Zelkon {
namespace detail {

struct PinholeAdapter {
  double fx, fy, cx, cy;

  // The rule above for the pinhole; iz = 1 / z and (a, b) = (x / z, y / z) when it holds.
  ZELKON_CAMERA_INLINE static bool images(const double x[3], double* iz, double* a, double* b) {
    if (!(x[2] > 0.0 && x[2] < HUGE_VAL)) return false;
    *iz = 1.0 / x[2];
    *a = x[0] * *iz;
    *b = x[1] * *iz;
    return std::isfinite(*a) && std::isfinite(*b);
  }

  ZELKON_CAMERA_INLINE bool project(const double x[3], double uv[2], double J[2][3]) const {
    double iz, a, b;
    if (!images(x, &iz, &a, &b)) return false;
    fill(a, b, iz, uv, J);
    return true;
  }

  // The projection without the rule: a point behind the camera gets the pixel of its
  // mirror image through the centre. False only in the plane z = 0.
  ZELKON_CAMERA_INLINE bool project_either_side(const double x[3], double uv[2],
                                                double J[2][3]) const {
    if (x[2] == 0.0) return false;
    const double iz = 1.0 / x[2];
    fill(x[0] * iz, x[1] * iz, iz, uv, J);
    return true;
  }

  // The normalised point ((u - cx) / fx, (v - cy) / fy) on the plane z = 1.
  void normalized(const double uv[2], double n[2]) const {
    n[0] = (uv[0] - cx) / fx;
    n[1] = (uv[1] - cy) / fy;
  }

  bool bearing(const double uv[2], double b[3]) const {
    const double x = (uv[0] - cx) / fx, y = (uv[1] - cy) / fy;
    const double inv = 1.0 / std::sqrt(x * x + y * y + 1.0);
    b[0] = x * inv;
    b[1] = y * inv;
    b[2] = inv;
    return std::isfinite(b[0]) && std::isfinite(b[1]) && inv > 0.0;
  }

  // The squared pixel error, in the arithmetic the robust scoring has always used.
  double squared_error(const double x[3], const double uv[2]) const {
    if (!(x[2] > 0.0 && x[2] < HUGE_VAL)) return HUGE_VAL;
    const double iz = 1.0 / x[2];
    const double du = fx * x[0] * iz + cx - uv[0];
    const double dv = fy * x[1] * iz + cy - uv[1];
    return du * du + dv * dv;
  }

 private:
  ZELKON_CAMERA_INLINE void fill(double a, double b, double iz, double uv[2],
                                 double J[2][3]) const {
    uv[0] = fx * a + cx;
    uv[1] = fy * b + cy;
    if (!J) return;
    J[0][0] = fx * iz;
    J[0][1] = 0.0;
    J[0][2] = -fx * a * iz;
    J[1][0] = 0.0;
    J[1][1] = fy * iz;
    J[1][2] = -fy * b * iz;
  }
};

struct ModelAdapter {
  const CameraModel* camera;  // valid

  bool project(const double x[3], double uv[2], double J[2][3]) const {
    return camera->project(x, uv, J ? &J[0][0] : nullptr);
  }
  bool bearing(const double uv[2], double b[3]) const { return camera->unproject(uv, b); }
  double squared_error(const double x[3], const double uv[2]) const {
    double pixel[2];
    if (!camera->project(x, pixel)) return HUGE_VAL;
    const double du = pixel[0] - uv[0], dv = pixel[1] - uv[1];
    return du * du + dv * dv;
  }
};

// The models without distortion (PINHOLE, SIMPLE_PINHOLE), which take the fast path.
inline bool is_undistorted(const CameraModel& camera) {
  return camera.type() == CameraModelType::Pinhole ||
         camera.type() == CameraModelType::SimplePinhole;
}

// An undistorted model's fast path: its focal length(s), then cx, cy.
inline PinholeAdapter pinhole_adapter(const CameraModel& camera) {
  const double* k = camera.params();
  const int f = camera.focal_count();
  return PinholeAdapter{k[0], k[f - 1], k[f], k[f + 1]};
}

// Either adapter, chosen once per camera; visit(f) calls f with the one it holds.
class CameraAdapter {
 public:
  CameraAdapter()
      : pinhole_{1.0, 1.0, 0.0, 0.0}, model_{nullptr}, fx_(1.0), fy_(1.0), is_pinhole_(true) {}
  // camera must be valid and outlive the adapter.
  explicit CameraAdapter(const CameraModel& camera)
      : pinhole_(is_undistorted(camera) ? pinhole_adapter(camera)
                                        : PinholeAdapter{1.0, 1.0, 0.0, 0.0}),
        model_{&camera},
        fx_(camera.params()[0]),
        fy_(camera.params()[camera.focal_count() - 1]),
        is_pinhole_(is_undistorted(camera)) {}

  bool is_pinhole() const { return is_pinhole_; }
  const PinholeAdapter& pinhole() const { return pinhole_; }
  // The model's focal lengths in pixels (the one focal length twice for the SIMPLE models).
  double focal_x() const { return fx_; }
  double focal_y() const { return fy_; }

  template <class F>
  auto visit(F&& f) const {
    if (is_pinhole_) return f(pinhole_);
    return f(model_);
  }

  bool project(const double x[3], double uv[2], double J[2][3]) const {
    return is_pinhole_ ? pinhole_.project(x, uv, J) : model_.project(x, uv, J);
  }
  bool bearing(const double uv[2], double b[3]) const {
    return is_pinhole_ ? pinhole_.bearing(uv, b) : model_.bearing(uv, b);
  }

 private:
  PinholeAdapter pinhole_;
  ModelAdapter model_;
  double fx_, fy_;
  bool is_pinhole_;
};

template <class F>
auto with_camera_adapter(const CameraModel& camera, F&& f) {
  return CameraAdapter(camera).visit(f);
}

}  // namespace detail
}  // namespace Zelkon
