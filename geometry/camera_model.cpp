#include "zelkon/camera_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The distortion maps (CameraModel::distortion_).
enum Distortion : int {
  kNone,              // the pinholes
  kRadialTangential,  // OPENCV, SIMPLE_RADIAL, RADIAL, FULL_OPENCV without denominator
  kRational,          // FULL_OPENCV with k4, k5 or k6
  kFisheye
};

int focal_count_of(CameraModelType type) {
  switch (type) {
    case CameraModelType::SimplePinhole:
    case CameraModelType::SimpleRadial:
    case CameraModelType::Radial: return 1;
    default: return 2;
  }
}

}  // namespace

CameraModel::CameraModel()
    : type_(CameraModelType::Pinhole), count_(4), focal_count_(2), distortion_(kNone),
      params_{1, 1, 0, 0}, intrinsics_{1, 1, 0, 0}, coefficients_{}, limit_(kInf),
      limit_radius_(kInf), tolerance_(kPixelTolerance), error_(nullptr) {}

CameraModel::CameraModel(CameraModelType type, const double* params)
    : CameraModel(type, params, parameter_count(type)) {}

CameraModel::CameraModel(CameraModelType type, const double* params, int count)
    : type_(type), count_(0), focal_count_(focal_count_of(type)), distortion_(kNone), params_{},
      intrinsics_{}, coefficients_{}, limit_(kInf), limit_radius_(kInf), tolerance_(0),
      error_(nullptr) {
  const int full = parameter_count(type);
  if (full == 0) {
    error_ = "unknown camera model";
    return;
  }
  if (!(count == full || (type == CameraModelType::OpenCV && count == 8))) {
    error_ = "wrong number of camera parameters for the model";
    return;
  }
  count_ = count;
  if (params == nullptr) {
    error_ = "camera parameters missing";
    return;
  }
  for (int i = 0; i < count; i++) {
    params_[i] = params[i];
    if (!std::isfinite(params[i])) error_ = "camera parameters must be finite";
  }
  if (error_) return;
  const int nf = focal_count_;
  const double fx = params_[0], fy = params_[nf - 1];
  if (!(fx > 0 && fy > 0)) {
    error_ = nf == 1 ? "the focal length f must be positive"
                     : "focal lengths fx and fy must be positive";
    return;
  }
  intrinsics_[0] = fx;
  intrinsics_[1] = fy;
  intrinsics_[2] = params_[nf];
  intrinsics_[3] = params_[nf + 1];
  // The extra parameters come in the internal maps' order: (k1, k2, p1, p2, k3, k4, k5, k6)
  // for the radial-tangential models, of which SIMPLE_RADIAL and RADIAL have the first one or
  // two, and (k1, k2, k3, k4) for the fisheye. A FULL_OPENCV model with k4 = k5 = k6 = 0 is
  // the OPENCV model, to the bit.
  for (int i = nf + 2; i < count; i++) coefficients_[i - nf - 2] = params_[i];
  switch (type_) {
    case CameraModelType::OpenCV:
    case CameraModelType::SimpleRadial:
    case CameraModelType::Radial: distortion_ = kRadialTangential; break;
    case CameraModelType::FullOpenCV:
      distortion_ = coefficients_[5] != 0 || coefficients_[6] != 0 || coefficients_[7] != 0
                        ? kRational
                        : kRadialTangential;
      break;
    case CameraModelType::OpenCVFisheye: distortion_ = kFisheye; break;
    default: distortion_ = kNone; break;
  }
  // Convergence is judged in pixels: the larger focal length turns a normalised error into
  // the larger pixel error. Focal lengths below 1 (normalised or metric units) keep the
  // tolerance at 1e-10 in normalised units, so that a vanishing focal length cannot make
  // any point count as converged.
  tolerance_ = kPixelTolerance / std::max({fx, fy, 1.0});
  if (distortion_ == kRadialTangential || distortion_ == kRational) {
    limit_ = detail::radial_tangential_fold_radius(coefficients_, distortion_ == kRational);
  } else if (distortion_ == kFisheye) {
    limit_ = detail::fisheye_fold_angle(coefficients_);
    limit_radius_ = detail::fisheye_distorted_radius(coefficients_, limit_);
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

CameraModel CameraModel::simple_pinhole(double f, double cx, double cy) {
  const double p[3] = {f, cx, cy};
  return CameraModel(CameraModelType::SimplePinhole, p);
}

CameraModel CameraModel::simple_radial(double f, double cx, double cy, double k) {
  const double p[4] = {f, cx, cy, k};
  return CameraModel(CameraModelType::SimpleRadial, p);
}

CameraModel CameraModel::radial(double f, double cx, double cy, double k1, double k2) {
  const double p[5] = {f, cx, cy, k1, k2};
  return CameraModel(CameraModelType::Radial, p);
}

CameraModel CameraModel::full_opencv(double fx, double fy, double cx, double cy, double k1,
                                     double k2, double p1, double p2, double k3, double k4,
                                     double k5, double k6) {
  const double p[12] = {fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6};
  return CameraModel(CameraModelType::FullOpenCV, p);
}

int CameraModel::parameter_count(CameraModelType type) {
  switch (type) {
    case CameraModelType::Pinhole: return 4;
    case CameraModelType::OpenCV: return 9;
    case CameraModelType::OpenCVFisheye: return 8;
    case CameraModelType::SimplePinhole: return 3;
    case CameraModelType::SimpleRadial: return 4;
    case CameraModelType::Radial: return 5;
    case CameraModelType::FullOpenCV: return 12;
  }
  return 0;
}

const char* CameraModel::type_name(CameraModelType type) {
  switch (type) {
    case CameraModelType::Pinhole: return "PINHOLE";
    case CameraModelType::OpenCV: return "OPENCV";
    case CameraModelType::OpenCVFisheye: return "OPENCV_FISHEYE";
    case CameraModelType::SimplePinhole: return "SIMPLE_PINHOLE";
    case CameraModelType::SimpleRadial: return "SIMPLE_RADIAL";
    case CameraModelType::Radial: return "RADIAL";
    case CameraModelType::FullOpenCV: return "FULL_OPENCV";
  }
  return "";
}

bool CameraModel::type_from_name(const char* name, CameraModelType* type) {
  if (name == nullptr || type == nullptr) return false;
  constexpr CameraModelType kAll[] = {
      CameraModelType::Pinhole,       CameraModelType::OpenCV,       CameraModelType::OpenCVFisheye,
      CameraModelType::SimplePinhole, CameraModelType::SimpleRadial, CameraModelType::Radial,
      CameraModelType::FullOpenCV};
  for (CameraModelType t : kAll)
    if (std::strcmp(name, type_name(t)) == 0) {
      *type = t;
      return true;
    }
  return false;
}

bool CameraModel::project(const double point[3], double pixel[2], double* jacobian,
                          double* parameter_jacobian) const {
  // A tail call, so that the common call without it keeps the point projection's registers.
  if (parameter_jacobian != nullptr)
    return project_with_parameters(point, pixel, jacobian, parameter_jacobian);
  const double x = point[0], y = point[1], z = point[2];
  const double fx = intrinsics_[0], fy = intrinsics_[1];
  // The distorted normalised point and its Jacobian d(d)/d(a, b), the pinholes' identity.
  double d[2], D[4] = {1, 0, 0, 1};
  double J[6];
  bool ok = false;
  if (error_ == nullptr && std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
    if (distortion_ == kFisheye) {
      ok = detail::fisheye_project(coefficients_, limit_, x, y, z, d, jacobian ? J : nullptr);
    } else if (z > 0) {
      const double a = x / z, b = y / z;
      if (distortion_ == kNone) {
        d[0] = a;
        d[1] = b;
        ok = true;
      } else {
        // Four inlined calls, each with its D known: a D pointer chosen at run time cost the
        // Jacobian calls a quarter of their time.
        const double* k = coefficients_;
        if (distortion_ == kRational)
          ok = jacobian ? detail::radial_tangential<true>(k, limit_, a, b, d, D)
                        : detail::radial_tangential<true>(k, limit_, a, b, d, nullptr);
        else
          ok = jacobian ? detail::radial_tangential<false>(k, limit_, a, b, d, D)
                        : detail::radial_tangential<false>(k, limit_, a, b, d, nullptr);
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
  pixel[0] = fx * d[0] + intrinsics_[2];
  pixel[1] = fy * d[1] + intrinsics_[3];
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

[[gnu::noinline]] bool CameraModel::project_with_parameters(const double point[3],
                                                           double pixel[2], double* jacobian,
                                                           double* out) const {
  auto refuse = [&] {
    if (jacobian) fail(jacobian, 6);
    fail(out, 2 * count_);
    return fail(pixel, 2);
  };
  const double x = point[0], y = point[1], z = point[2];  // before pixel may overwrite them
  const double p[3] = {x, y, z};
  if (!project(p, pixel, jacobian, nullptr)) return refuse();
  double d[2];
  double dk[16];  // d(d)/d(distortion coefficients), 2 rows of 8
  if (distortion_ == kFisheye) {
    detail::fisheye_project(coefficients_, limit_, x, y, z, d, nullptr, dk);
    for (int i = 0; i < 4; i++) dk[8 + i] = dk[4 + i];  // rows of 8, as the others
  } else {
    const double a = x / z, b = y / z;
    d[0] = a;
    d[1] = b;
    if (distortion_ != kNone) {
      const bool rational = distortion_ == kRational;
      if (rational)
        detail::radial_tangential<true>(coefficients_, limit_, a, b, d, nullptr);
      else
        detail::radial_tangential<false>(coefficients_, limit_, a, b, d, nullptr);
      detail::radial_tangential_coefficient_jacobian(coefficients_, rational, a, b, dk);
    }
  }
  // Columns: the focal length(s), cx, cy, then the distortion coefficients, whose model order
  // is the order of dk's columns.
  const int n = count_, nf = focal_count_;
  const double fx = intrinsics_[0], fy = intrinsics_[1];
  double* row_u = out;
  double* row_v = out + n;
  for (int i = 0; i < n; i++) row_u[i] = row_v[i] = 0;
  row_u[0] = d[0];
  row_v[nf - 1] = d[1];
  row_u[nf] = 1;
  row_v[nf + 1] = 1;
  for (int e = 0; e < n - nf - 2; e++) {
    row_u[nf + 2 + e] = fx * dk[e];
    row_v[nf + 2 + e] = fy * dk[8 + e];
  }
  // A derivative beyond double's range: no pixel to give, as for the point Jacobian.
  for (int i = 0; i < 2 * n; i++)
    if (!std::isfinite(out[i])) return refuse();
  return true;
}

bool CameraModel::unproject(const double pixel[2], double bearing[3]) const {
  if (error_ != nullptr || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
    return fail(bearing, 3);
  const double d[2] = {(pixel[0] - intrinsics_[2]) / intrinsics_[0],
                       (pixel[1] - intrinsics_[3]) / intrinsics_[1]};
  // A pixel so far out (or a focal length so small) that no direction is representable.
  if (!std::isfinite(d[0]) || !std::isfinite(d[1])) return fail(bearing, 3);
  switch (distortion_) {
    case kNone:
      return unit_bearing(d[0], d[1], bearing);
    case kRadialTangential:
    case kRational: {
      double ab[2];
      // The radial-tangential inverse bounds each component by its own rounding.
      if (!detail::undistort_radial_tangential(coefficients_, distortion_ == kRational, limit_,
                                               d, tolerance_, ab))
        return fail(bearing, 3);
      return unit_bearing(ab[0], ab[1], bearing);
    }
    case kFisheye: {
      // Never below what rounding of the distorted radius allows.
      const double rounding = 8 * std::numeric_limits<double>::epsilon() *
                              std::max(std::fabs(d[0]), std::fabs(d[1]));
      if (!detail::fisheye_unproject(coefficients_, limit_, limit_radius_, d,
                                     std::max(tolerance_, rounding), bearing))
        return fail(bearing, 3);
      return true;
    }
  }
  return fail(bearing, 3);
}

}  // namespace Zelkon
