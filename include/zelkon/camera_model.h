#pragma once
// Camera models of the double-precision layer: how a point in the camera frame (x = R X + t,
// the camera looking along +z) becomes a pixel, and back.
//
//   PINHOLE         fx, fy, cx, cy
//   OPENCV          fx, fy, cx, cy, k1, k2, p1, p2, k3      (OpenCV's radial-tangential model)
//   OPENCV_FISHEYE  fx, fy, cx, cy, k1, k2, k3, k4          (OpenCV's fisheye module)
//
// The parameters mean what they mean in OpenCV and come in OpenCV's order, so a calibration
// carries over unchanged: K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] and distCoeffs =
// (k1, k2, p1, p2, k3) or, for the fisheye module, D = (k1, k2, k3, k4).
//
//   OPENCV:          a = x/z, b = y/z, r2 = a^2 + b^2, g = 1 + k1 r2 + k2 r2^2 + k3 r2^3,
//                    a' = a g + 2 p1 a b + p2 (r2 + 2 a^2), b' = b g + p1 (r2 + 2 b^2) + 2 p2 a b,
//                    pixel = (fx a' + cx, fy b' + cy)
//   OPENCV_FISHEYE:  theta = angle between the point and +z, d = theta (1 + k1 theta^2 + k2 theta^4
//                    + k3 theta^6 + k4 theta^8), (a', b') = d (x, y) / |(x, y)|,
//                    pixel = (fx a' + cx, fy b' + cy)
//
// The valid field. A distorting model is invertible only while the distorted radius grows with
// the undistorted one: r (1 + k1 r^2 + k2 r^4 + k3 r^6) for OPENCV, d(theta) for the fisheye.
// Each model finds, once at construction, the first radius (or angle) where that growth stops,
// and treats everything beyond it as outside the image: `project` and `unproject` return false
// there instead of a pixel or a bearing that belongs to another point. Pinhole and OPENCV need
// z > 0; the fisheye accepts any direction whose angle from +z lies inside its field (up to
// pi, so lenses wider than 180 degrees work).
//
// A model is an immutable value: copy it freely and use it from any number of threads.

#include "zelkon/export.h"

namespace Zelkon {

enum class CameraModelType { Pinhole, OpenCV, OpenCVFisheye };

class ZELKON_API CameraModel {
 public:
  // The pinhole camera with fx = fy = 1 and the principal point at 0.
  CameraModel();
  // `params` holds parameter_count(type) doubles in the order above. Check valid() (or
  // error()) before use: NaN or infinite parameters, a focal length that is zero or negative,
  // or coefficients so large that the image folds at its very centre make an invalid model
  // whose project and unproject always return false.
  CameraModel(CameraModelType type, const double* params);

  static CameraModel pinhole(double fx, double fy, double cx, double cy);
  static CameraModel opencv(double fx, double fy, double cx, double cy, double k1, double k2,
                            double p1, double p2, double k3 = 0.0);
  static CameraModel opencv_fisheye(double fx, double fy, double cx, double cy, double k1,
                                    double k2, double k3, double k4);

  // 4, 9 and 8; 0 for a value outside the enumeration.
  static int parameter_count(CameraModelType type);
  // "PINHOLE", "OPENCV", "OPENCV_FISHEYE".
  static const char* type_name(CameraModelType type);

  CameraModelType type() const { return type_; }
  const double* params() const { return params_; }
  bool valid() const { return error_ == nullptr; }
  // Why the model is invalid (a static string), or nullptr when it is valid.
  const char* error() const { return error_; }
  // Edge of the valid field: the largest undistorted radius tan(angle) for OPENCV, the largest
  // angle from +z in radians for the fisheye; infinity when the model never folds (pinhole,
  // and OPENCV models whose radius keeps growing).
  double valid_limit() const { return limit_; }

  // Camera-frame point to pixel. jacobian, when not null, receives d(u, v)/d(x, y, z) as 2x3
  // row-major. Returns false, writing NaN to pixel (and jacobian), for a point outside the
  // valid field, a point at the camera centre, non-finite input, or an invalid model.
  bool project(const double point[3], double pixel[2], double* jacobian = nullptr) const;

  // Pixel to unit bearing (x, y, z) in the camera frame. The distorting models invert by
  // safeguarded Newton steps to within 1e-10 px. Returns false, writing NaN to bearing, for a
  // pixel that no point of the valid field reaches, non-finite input, or an invalid model.
  bool unproject(const double pixel[2], double bearing[3]) const;

 private:
  CameraModelType type_;
  double params_[9];
  double limit_;
  double limit_radius_;  // fisheye: the distorted radius reached at limit_
  double tolerance_;     // unproject's convergence bound, normalised units (1e-10 px)
  const char* error_;
};

}  // namespace Zelkon
