#include "zelkon/camera_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/lens_distortion.h"

namespace Zelkon {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A pixel counts as reached when the model maps the found point within this of it.
constexpr double kPixelTolerance = 1e-10;

bool fail(double* out, int count) {
  for (int i = 0; i < count; i++) out[i] = kNaN;
  return false;
}

// (x, y, 1) / |(x, y, 1)|. False where the bearing's z would no longer be a normal number
// (|(x, y)| beyond about 4e307), whose pixel it could not give back.
bool unit_bearing(double x, double y, double bearing[3]) {
  double len2 = x * x + y * y + 1.0;
  double z = 1.0;
  if (!(len2 < 1e300)) {  // scaled by the larger magnitude, which is at least 1e150 here
    const double m = std::max(std::fabs(x), std::fabs(y));
    x /= m;
    y /= m;
    z /= m;
    len2 = x * x + y * y + z * z;
  }
  const double len = std::sqrt(len2);
  bearing[0] = x / len;
  bearing[1] = y / len;
  bearing[2] = z / len;
  return bearing[2] >= std::numeric_limits<double>::min() || fail(bearing, 3);
}

}  // namespace

CameraModel::CameraModel()
    : type_(CameraModelType::Pinhole), params_{1, 1, 0, 0}, limit_(kInf), limit_radius_(kInf),
      tolerance_(kPixelTolerance), error_(nullptr) {}

CameraModel::CameraModel(CameraModelType type, const double* params)
    : type_(type), params_{}, limit_(kInf), limit_radius_(kInf), tolerance_(0), error_(nullptr) {
  const int count = parameter_count(type);
  if (count == 0) {
    error_ = "unknown camera model";
    return;
  }
  if (params == nullptr) {
    error_ = "camera parameters missing";
    return;
  }
  for (int i = 0; i < count; i++) {
    params_[i] = params[i];
    if (!std::isfinite(params[i])) error_ = "camera parameters must be finite";
  }
  if (error_) return;
  if (!(params_[0] > 0 && params_[1] > 0)) {
    error_ = "focal lengths fx and fy must be positive";
    return;
  }
  // Convergence is judged in pixels: the larger focal length turns a normalised error into
  // the larger pixel error. Focal lengths below 1 (normalised or metric units) keep the
  // tolerance at 1e-10 in normalised units, so that a vanishing focal length cannot make
  // any point count as converged.
  tolerance_ = kPixelTolerance / std::max({params_[0], params_[1], 1.0});
  if (type_ == CameraModelType::OpenCV) {
    limit_ = lens::radial_fold_radius(params_[4], params_[5], params_[8]);
  } else if (type_ == CameraModelType::OpenCVFisheye) {
    limit_ = lens::fisheye_fold_angle(params_ + 4);
    limit_radius_ = lens::fisheye_distorted_radius(params_ + 4, limit_);
  }
  // Coefficients so large that the image folds at its very centre.
  if (!(limit_ > 0)) error_ = "the distortion coefficients leave no valid field";
}

CameraModel CameraModel::pinhole(double fx, double fy, double cx, double cy) {
  const double p[4] = {fx, fy, cx, cy};
  return CameraModel(CameraModelType::Pinhole, p);
}

CameraModel CameraModel::opencv(double fx, double fy, double cx, double cy, double k1, double k2,
                                double p1, double p2, double k3) {
  const double p[9] = {fx, fy, cx, cy, k1, k2, p1, p2, k3};
  return CameraModel(CameraModelType::OpenCV, p);
}

CameraModel CameraModel::opencv_fisheye(double fx, double fy, double cx, double cy, double k1,
                                        double k2, double k3, double k4) {
  const double p[8] = {fx, fy, cx, cy, k1, k2, k3, k4};
  return CameraModel(CameraModelType::OpenCVFisheye, p);
}

int CameraModel::parameter_count(CameraModelType type) {
  switch (type) {
    case CameraModelType::Pinhole: return 4;
    case CameraModelType::OpenCV: return 9;
    case CameraModelType::OpenCVFisheye: return 8;
  }
  return 0;
}

const char* CameraModel::type_name(CameraModelType type) {
  switch (type) {
    case CameraModelType::Pinhole: return "PINHOLE";
    case CameraModelType::OpenCV: return "OPENCV";
    case CameraModelType::OpenCVFisheye: return "OPENCV_FISHEYE";
  }
  return "";
}

bool CameraModel::project(const double point[3], double pixel[2], double* jacobian) const {
  const double x = point[0], y = point[1], z = point[2];
  const double fx = params_[0], fy = params_[1];
  double d[2], D[4];  // distorted normalised point and d(d)/d(point) through (a, b) or angles
  double J[6];
  bool ok = false;
  if (error_ == nullptr && std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
    if (type_ == CameraModelType::OpenCVFisheye) {
      ok = lens::fisheye_project(params_ + 4, limit_, x, y, z, d, jacobian ? J : nullptr);
    } else if (z > 0) {
      const double a = x / z, b = y / z;
      if (type_ == CameraModelType::Pinhole) {
        d[0] = a;
        d[1] = b;
        D[0] = 1; D[1] = 0; D[2] = 0; D[3] = 1;
        ok = true;
      } else {
        ok = lens::radial_tangential(params_ + 4, limit_, a, b, d, jacobian ? D : nullptr);
      }
      if (ok && jacobian) {
        // (a, b) = (x/z, y/z): d(a, b)/d(x, y, z) = [[1/z, 0, -a/z], [0, 1/z, -b/z]].
        const double iz = 1.0 / z;
        J[0] = D[0] * iz; J[1] = D[1] * iz; J[2] = -(D[0] * a + D[1] * b) * iz;
        J[3] = D[2] * iz; J[4] = D[3] * iz; J[5] = -(D[2] * a + D[3] * b) * iz;
      }
    }
  }
  if (!ok || !std::isfinite(d[0]) || !std::isfinite(d[1])) {
    if (jacobian) fail(jacobian, 6);
    return fail(pixel, 2);
  }
  pixel[0] = fx * d[0] + params_[2];
  pixel[1] = fy * d[1] + params_[3];
  bool finite = std::isfinite(pixel[0]) && std::isfinite(pixel[1]);
  if (jacobian)
    for (int c = 0; c < 3; c++) {
      jacobian[c] = fx * J[c];
      jacobian[3 + c] = fy * J[3 + c];
      finite = finite && std::isfinite(jacobian[c]) && std::isfinite(jacobian[3 + c]);
    }
  // A pixel (or a derivative) beyond double's range: no pixel to give.
  if (!finite) {
    if (jacobian) fail(jacobian, 6);
    return fail(pixel, 2);
  }
  return true;
}

bool CameraModel::unproject(const double pixel[2], double bearing[3]) const {
  if (error_ != nullptr || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
    return fail(bearing, 3);
  const double d[2] = {(pixel[0] - params_[2]) / params_[0], (pixel[1] - params_[3]) / params_[1]};
  // A pixel so far out (or a focal length so small) that no direction is representable.
  if (!std::isfinite(d[0]) || !std::isfinite(d[1])) return fail(bearing, 3);
  switch (type_) {
    case CameraModelType::Pinhole:
      return unit_bearing(d[0], d[1], bearing);
    case CameraModelType::OpenCV: {
      double ab[2];
      // The radial-tangential inverse bounds each component by its own rounding.
      if (!lens::undistort_radial_tangential(params_ + 4, limit_, d, tolerance_, ab))
        return fail(bearing, 3);
      return unit_bearing(ab[0], ab[1], bearing);
    }
    case CameraModelType::OpenCVFisheye: {
      // Never below what rounding of the distorted radius allows.
      const double rounding = 8 * std::numeric_limits<double>::epsilon() *
                              std::max(std::fabs(d[0]), std::fabs(d[1]));
      if (!lens::fisheye_unproject(params_ + 4, limit_, limit_radius_, d,
                                   std::max(tolerance_, rounding), bearing))
        return fail(bearing, 3);
      return true;
    }
  }
  return fail(bearing, 3);
}

}  // namespace Zelkon
