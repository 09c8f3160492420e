#pragma once
// Camera models of the double-precision layer: how a point in the camera frame (x = R X + t,
// the camera looking along +z) becomes a pixel, and back.
//
// Every model orders its parameters the same way: the focal length(s), then the principal
// point cx, cy, then its own extra parameters. focal_count() says whether there is one focal
// length f (fx = fy = f) or two.
//
//   PINHOLE         fx, fy, cx, cy
//   OPENCV          fx, fy, cx, cy, k1, k2, p1, p2[, k3]       (OpenCV's radial-tangential model)
//   OPENCV_FISHEYE  fx, fy, cx, cy, k1, k2, k3, k4             (OpenCV's fisheye module)
//   SIMPLE_PINHOLE  f, cx, cy
//   SIMPLE_RADIAL   f, cx, cy, k                                (OPENCV with k1 = k, the rest 0)
//   RADIAL          f, cx, cy, k1, k2                           (OPENCV with k1, k2, the rest 0)
//   FULL_OPENCV     fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6   (OpenCV's rational model)
//
// The parameters mean what they mean in OpenCV and come in OpenCV's order, so a calibration
// carries over unchanged: K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] and distCoeffs =
// (k1, k2, p1, p2[, k3[, k4, k5, k6]]) or, for the fisheye module, D = (k1, k2, k3, k4).
// OPENCV takes eight parameters (k3 = 0, four distortion coefficients) or nine.
//
//   radial-tangential (OPENCV, SIMPLE_RADIAL, RADIAL, FULL_OPENCV):
//                    a = x/z, b = y/z, r2 = a^2 + b^2,
//                    g = (1 + k1 r2 + k2 r2^2 + k3 r2^3) / (1 + k4 r2 + k5 r2^2 + k6 r2^3),
//                    a' = a g + 2 p1 a b + p2 (r2 + 2 a^2), b' = b g + p1 (r2 + 2 b^2) + 2 p2 a b,
//                    pixel = (fx a' + cx, fy b' + cy); coefficients a model lacks are 0
//   OPENCV_FISHEYE:  theta = angle between the point and +z, d = theta (1 + k1 theta^2 + k2 theta^4
//                    + k3 theta^6 + k4 theta^8), (a', b') = d (x, y) / |(x, y)|,
//                    pixel = (fx a' + cx, fy b' + cy)
//
// The valid field. A distorting model is invertible only while the map from (a, b) (or the
// angle) to the distorted point keeps turning the same way and stays one to one. Each model
// finds, once at construction, where that first ends, and treats everything beyond as outside
// the image: `project` and `unproject` return false there instead of a pixel or a bearing that
// belongs to another point. For the radial-tangential models the field is the disc r < limit
// on which the map's Jacobian (a symmetric 2x2 matrix) is positive definite: there the map is
// one to one, and without tangential terms the limit is where r g(r^2) stops growing (or the
// denominator of g reaches 0). For the fisheye it is the angles below the first fold of
// d(theta). The radial-tangential models need z > 0; the fisheye accepts any direction whose
// angle from +z lies inside its field (up to pi, so lenses wider than 180 degrees work).
//
// A model is an immutable value: copy it freely and use it from any number of threads.

#include "zelkon/export.h"

namespace Zelkon {

// The values are stable: new models are appended.
enum class CameraModelType {
  Pinhole,
  OpenCV,
  OpenCVFisheye,
  SimplePinhole,
  SimpleRadial,
  Radial,
  FullOpenCV
};

class ZELKON_API CameraModel {
 public:
  // The most parameters any model has.
  static constexpr int kMaxParameters = 12;

  // The pinhole camera with fx = fy = 1 and the principal point at 0.
  CameraModel();
  // `params` holds parameter_count(type) doubles in the order above. Check valid() (or
  // error()) before use: NaN or infinite parameters, a focal length that is zero or negative,
  // or coefficients so large that the image folds at its very centre make an invalid model
  // whose project and unproject always return false.
  CameraModel(CameraModelType type, const double* params);
  // The same with `count` parameters: parameter_count(type), or 8 for OPENCV (k3 = 0). Any
  // other count makes an invalid model.
  CameraModel(CameraModelType type, const double* params, int count);

  static CameraModel pinhole(double fx, double fy, double cx, double cy);
  // Nine parameters; CameraModel(CameraModelType::OpenCV, params, 8) makes the eight-parameter
  // form, which projects exactly as this one with k3 = 0.
  static CameraModel opencv(double fx, double fy, double cx, double cy, double k1, double k2,
                            double p1, double p2, double k3 = 0.0);
  static CameraModel opencv_fisheye(double fx, double fy, double cx, double cy, double k1,
                                    double k2, double k3, double k4);
  static CameraModel simple_pinhole(double f, double cx, double cy);
  static CameraModel simple_radial(double f, double cx, double cy, double k);
  static CameraModel radial(double f, double cx, double cy, double k1, double k2);
  static CameraModel full_opencv(double fx, double fy, double cx, double cy, double k1,
                                 double k2, double p1, double p2, double k3, double k4,
                                 double k5, double k6);

  // The full count of each model: 4, 9, 8, 3, 4, 5, 12 in the enumeration's order; 0 for a
  // value outside the enumeration.
  static int parameter_count(CameraModelType type);
  // "PINHOLE", "OPENCV", "OPENCV_FISHEYE", "SIMPLE_PINHOLE", "SIMPLE_RADIAL", "RADIAL",
  // "FULL_OPENCV"; "" for a value outside the enumeration.
  static const char* type_name(CameraModelType type);
  // The model named exactly `name` (one of type_name's names): true and *type set; false,
  // *type unchanged, for any other name or a null pointer.
  static bool type_from_name(const char* name, CameraModelType* type);

  CameraModelType type() const { return type_; }
  // This model's own count: 8 or 9 for OPENCV, parameter_count(type()) otherwise (0 for an
  // unknown type).
  int parameter_count() const { return count_; }
  // 1 for SIMPLE_PINHOLE, SIMPLE_RADIAL and RADIAL (params()[0] is f), 2 for the others
  // (fx, fy). The principal point is params()[focal_count()] and params()[focal_count() + 1].
  int focal_count() const { return focal_count_; }
  // parameter_count() values in the order above (the array holds kMaxParameters, the rest 0).
  const double* params() const { return params_; }
  bool valid() const { return error_ == nullptr; }
  // Why the model is invalid (a static string), or nullptr when it is valid.
  const char* error() const { return error_; }
  // Edge of the valid field: the largest undistorted radius tan(angle) for the
  // radial-tangential models, the largest angle from +z in radians for the fisheye; infinity
  // when the model never folds (the pinholes, and radial-tangential models that stay one to
  // one all the way out).
  double valid_limit() const { return limit_; }

  // Camera-frame point to pixel. jacobian, when not null, receives d(u, v)/d(x, y, z) as 2x3
  // row-major; parameter_jacobian, when not null, receives d(u, v)/d(params) as
  // 2 x parameter_count() row-major, in the order of params(). Returns false, writing NaN to
  // pixel (and to each Jacobian asked for), for a point outside the valid field, a point at the
  // camera centre, non-finite input, an invalid model, or a pixel or Jacobian entry beyond
  // double's range.
  bool project(const double point[3], double pixel[2], double* jacobian = nullptr,
               double* parameter_jacobian = nullptr) const;

  // Pixel to unit bearing (x, y, z) in the camera frame. The distorting models invert by
  // safeguarded Newton steps to within 1e-10 px. Returns false, writing NaN to bearing, for a
  // pixel that no point of the valid field reaches, non-finite input, or an invalid model.
  bool unproject(const double pixel[2], double bearing[3]) const;

 private:
  // project with the parameter Jacobian (project itself handles the calls without it).
  bool project_with_parameters(const double point[3], double pixel[2], double* jacobian,
                               double* parameter_jacobian) const;

  CameraModelType type_;
  int count_;
  int focal_count_;
  int distortion_;  // which distortion map project and unproject apply
  double params_[kMaxParameters];
  // What project and unproject read, filled from params_ at construction: fx, fy, cx, cy,
  // and the distortion coefficients in the order of the internal maps.
  double intrinsics_[4];
  double coefficients_[8];
  double limit_;
  double limit_radius_;  // fisheye: the distorted radius reached at limit_
  double tolerance_;     // unproject's convergence bound, normalised units (1e-10 px)
  const char* error_;
};

}  // namespace Zelkon
