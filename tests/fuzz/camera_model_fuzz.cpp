// CameraModel, every model (OPENCV with eight parameters and with nine): a model is valid
// exactly when its parameters are finite with positive focal lengths and its coefficients do
// not fold the image at the centre. project and unproject either succeed, with a finite pixel
// (and point and parameter Jacobians) or a unit bearing, or fail writing NaN. The parameter
// Jacobian's focal and principal-point columns are what the pixel says they must be.
// A bearing from unproject projects back onto its pixel, to 1e-10 px or the rounding that the
// pixel's and the Jacobian's magnitudes allow (pixels, principal points and normalised
// coordinates beyond 1e300, where that rounding can overflow, are exempt). For a plausible
// lens, a point well inside the valid field projects, and its pixel unprojects.
// Any parameters, points and pixels (NaN, infinity, huge, denormal, zero): no crash or hang.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "zelkon/camera_model.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

// The first input word picks one: the three original models keep the numbers 0 to 2 that
// the older seeds use, 7 is OPENCV with eight parameters.
const CameraModelType kTypes[8] = {
    CameraModelType::Pinhole,       CameraModelType::OpenCV,       CameraModelType::OpenCVFisheye,
    CameraModelType::SimplePinhole, CameraModelType::SimpleRadial, CameraModelType::Radial,
    CameraModelType::FullOpenCV,    CameraModelType::OpenCV};

bool all_nan(const double* v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isnan(v[i])) return false;
  return true;
}

// The model, for a failure message.
const char* describe(const CameraModel& m) {
  static char text[640];
  int used = std::snprintf(text, sizeof text, "%s (", CameraModel::type_name(m.type()));
  for (int i = 0; i < m.parameter_count() && used < 560; i++)
    used += std::snprintf(text + used, sizeof text - used, "%s%.17g", i ? ", " : "", m.params()[i]);
  std::snprintf(text + used, sizeof text - used, "; limit %.17g)", m.valid_limit());
  return text;
}

// A lens as calibrations give them: focal lengths over a wide range of scales, the principal
// point near the image, coefficients of decreasing size.
void plausible_params(FuzzInput& in, CameraModelType type, int nf, double* p) {
  const double f = std::pow(10.0, in.uniform(-2, 6));
  p[0] = f;
  if (nf == 2) p[1] = f * in.uniform(0.5, 2.0);
  p[nf] = f * in.uniform(-1, 1);
  p[nf + 1] = f * in.uniform(-1, 1);
  if (type == CameraModelType::SimpleRadial || type == CameraModelType::Radial) {
    p[3] = in.uniform(-0.6, 0.6);
    if (type == CameraModelType::Radial) p[4] = in.uniform(-0.3, 0.3);
  } else if (type == CameraModelType::FullOpenCV) {
    // A rational factor near what wide lenses calibrate to: numerator and denominator close.
    p[4] = in.uniform(-0.6, 2.0);
    p[5] = in.uniform(-0.3, 0.6);
    p[6] = in.uniform(-0.01, 0.01);
    p[7] = in.uniform(-0.01, 0.01);
    p[8] = in.uniform(-0.1, 0.1);
    p[9] = p[4] + in.uniform(-0.3, 0.3);
    p[10] = p[5] + in.uniform(-0.1, 0.1);
    p[11] = p[8] + in.uniform(-0.05, 0.05);
  } else if (type == CameraModelType::OpenCV) {
    p[4] = in.uniform(-0.6, 0.6);
    p[5] = in.uniform(-0.3, 0.3);
    p[6] = in.uniform(-0.01, 0.01);
    p[7] = in.uniform(-0.01, 0.01);
    p[8] = in.uniform(-0.1, 0.1);
  } else if (type == CameraModelType::OpenCVFisheye) {
    p[4] = in.uniform(-0.2, 0.2);
    p[5] = in.uniform(-0.05, 0.05);
    p[6] = in.uniform(-0.01, 0.01);
    p[7] = in.uniform(-0.002, 0.002);
  }
}

// The pixel error that rounding alone can leave in a round trip through the bearing b: the
// pixel's own rounding, and b's rounding (relative, per component) carried by the projection's
// Jacobian J.
double round_trip_bound(const CameraModel& m, const double u[2], const double b[3],
                        const double J[6]) {
  const double* p = m.params();
  const int nf = m.focal_count();
  double scale = std::fabs(u[0]) + std::fabs(u[1]) + std::fabs(p[nf]) + std::fabs(p[nf + 1]) +
                 std::fmax(p[0], p[nf - 1]);
  for (int i = 0; i < 6; i++) scale += std::fabs(J[i] * b[i % 3]);
  return 1e-10 + 256 * DBL_EPSILON * scale;
}

// Unproject u; on success the bearing is unit length and projects back onto u.
bool check_unproject(const CameraModel& m, const double u[2]) {
  double b[3];
  if (!m.unproject(u, b)) {
    FUZZ_CHECK(all_nan(b, 3), "a failed unproject leaves (%g, %g, %g)", b[0], b[1], b[2]);
    return false;
  }
  FUZZ_CHECK(all_finite(b, 3), "unproject of (%.17g, %.17g) gave (%g, %g, %g) through %s",
             u[0], u[1], b[0], b[1], b[2], describe(m));
  const double len = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  FUZZ_CHECK(std::fabs(len - 1) <= 1e-14, "bearing length %.17g", len);
  // Within rounding of double's range the way back can overflow.
  const double* p = m.params();
  const int nf = m.focal_count();
  const double normalised =
      std::fmax(std::fabs(u[0] - p[nf]) / p[0], std::fabs(u[1] - p[nf + 1]) / p[nf - 1]);
  if (!(max_abs(u, 2) < 1e300 && max_abs(p + nf, 2) < 1e300 && normalised < 1e300)) return true;
  double back[2], again[2], J[6];
  FUZZ_CHECK(m.project(b, back),
             "the bearing (%.17g, %.17g, %.17g) of pixel (%.17g, %.17g) does not project through "
             "%s", b[0], b[1], b[2], u[0], u[1], describe(m));
  // The derivative may overflow where the pixel does not (a bearing nearly in the image plane,
  // a huge focal length); then nothing bounds the rounding.
  if (!m.project(b, again, J)) return true;
  const double err = std::fmax(std::fabs(back[0] - u[0]), std::fabs(back[1] - u[1]));
  FUZZ_CHECK(err <= round_trip_bound(m, u, b, J),
             "pixel (%.17g, %.17g) comes back as (%.17g, %.17g), %g px off, through %s", u[0],
             u[1], back[0], back[1], err, describe(m));
  return true;
}

// Project X; on success the pixel and both Jacobians are finite, the pixel does not depend on
// which Jacobians are asked for, and the parameter Jacobian's columns for the focal length(s)
// and the principal point are (u - cx, v - cy) / f and the unit vectors.
bool check_project(const CameraModel& m, const double X[3], double u[2]) {
  double J[6], P[2 * CameraModel::kMaxParameters];
  const int n = m.parameter_count();
  if (!m.project(X, u, J, P)) {
    FUZZ_CHECK(all_nan(u, 2) && all_nan(J, 6) && all_nan(P, 2 * n),
               "a failed project leaves (%g, %g)", u[0], u[1]);
    return false;
  }
  FUZZ_CHECK(all_finite(u, 2) && all_finite(J, 6) && all_finite(P, 2 * n),
             "project of (%.17g, %.17g, %.17g) gave (%g, %g) with Jacobian [%g %g %g; %g %g %g]",
             X[0], X[1], X[2], u[0], u[1], J[0], J[1], J[2], J[3], J[4], J[5]);
  double again[2], J_again[6];
  FUZZ_CHECK(m.project(X, again) && again[0] == u[0] && again[1] == u[1],
             "the pixel depends on whether the Jacobian was asked for");
  FUZZ_CHECK(m.project(X, again, J_again) && again[0] == u[0] && again[1] == u[1] &&
                 std::memcmp(J, J_again, sizeof J) == 0,
             "the pixel or its Jacobian depends on whether the parameter Jacobian was asked for");
  const double* p = m.params();
  const int nf = m.focal_count();
  const double* row_v = P + n;
  FUZZ_CHECK(P[nf] == 1 && P[nf + 1] == 0 && row_v[nf] == 0 && row_v[nf + 1] == 1,
             "principal-point columns (%g, %g; %g, %g) through %s", P[nf], P[nf + 1], row_v[nf],
             row_v[nf + 1], describe(m));
  // u - cx = fx a' to rounding of the pixel and the principal point.
  const double du = P[0] * p[0] - (u[0] - p[nf]);
  const double dv = row_v[nf - 1] * p[nf - 1] - (u[1] - p[nf + 1]);
  const double round_u = 8 * DBL_EPSILON * (std::fabs(u[0]) + std::fabs(p[nf]));
  const double round_v = 8 * DBL_EPSILON * (std::fabs(u[1]) + std::fabs(p[nf + 1]));
  FUZZ_CHECK(std::fabs(du) <= round_u && std::fabs(dv) <= round_v,
             "focal columns off by (%g, %g) px at (%.17g, %.17g, %.17g) through %s", du, dv, X[0],
             X[1], X[2], describe(m));
  return true;
}

// A direction at angle theta from +z (below the model's limit), with a random azimuth.
void direction_at(FuzzInput& in, const CameraModel& m, double X[3]) {
  const double limit = m.valid_limit();
  double theta;
  if (m.type() == CameraModelType::OpenCVFisheye) {
    theta = in.uniform(0, 0.9) * limit;
  } else {
    const double r_max = std::isinf(limit) ? 3.0 : 0.9 * limit;
    theta = std::atan(in.uniform(0, 1) * r_max);
  }
  const double phi = in.uniform(-M_PI, M_PI);
  const double depth = std::pow(10.0, in.uniform(-3, 3));
  X[0] = depth * std::sin(theta) * std::cos(phi);
  X[1] = depth * std::sin(theta) * std::sin(phi);
  X[2] = depth * std::cos(theta);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int pick = in.in_range(0, 7);
  const CameraModelType type = kTypes[pick];
  const int count = pick == 7 ? 8 : CameraModel::parameter_count(type);
  const int nf = type == CameraModelType::SimplePinhole || type == CameraModelType::SimpleRadial ||
                         type == CameraModelType::Radial
                     ? 1
                     : 2;
  const bool plausible = in.flag();
  double params[CameraModel::kMaxParameters] = {0};
  if (plausible) {
    plausible_params(in, type, nf, params);
  } else {
    for (int i = 0; i < count; i++) params[i] = in.flag() ? in.any_double() : in.uniform(-2, 2);
    if (in.flag()) params[0] = params[nf - 1] = std::fabs(in.any_double());
  }
  for (int i = count; i < CameraModel::kMaxParameters; i++) params[i] = 0;
  const CameraModel m(type, params, count);
  FUZZ_CHECK(m.parameter_count() == count && m.focal_count() == nf,
             "%s keeps %d parameters and %d focal lengths", describe(m), m.parameter_count(),
             m.focal_count());
  for (int i = 0; i < count; i++)
    FUZZ_CHECK(std::memcmp(&m.params()[i], &params[i], sizeof(double)) == 0,
               "parameter %d is not kept", i);

  bool finite = true;
  for (int i = 0; i < count; i++) finite = finite && std::isfinite(params[i]);
  const bool expected_valid = finite && params[0] > 0 && params[nf - 1] > 0;
  FUZZ_CHECK((m.error() == nullptr) == m.valid(), "valid() and error() disagree");
  FUZZ_CHECK(!m.valid() || expected_valid, "parameters that are not valid make a valid model");
  // Valid parameters make a valid model, unless the coefficients fold the image at its centre.
  FUZZ_CHECK(!expected_valid || m.valid() ||
                 (type != CameraModelType::Pinhole && type != CameraModelType::SimplePinhole &&
                  !plausible &&
                  std::strcmp(m.error(), "the distortion coefficients leave no valid field") == 0),
             "valid parameters are refused: %s", m.error());

  // Hostile points and pixels.
  for (int trial = 0; trial < 4; trial++) {
    double X[3] = {in.any_double(), in.any_double(), in.any_double()}, u[2];
    if (check_project(m, X, u)) check_unproject(m, u);
    const double pixel[2] = {in.any_double(), in.any_double()};
    check_unproject(m, pixel);
  }
  if (!m.valid() || !plausible) return 0;

  // Well inside the valid field of a plausible lens: every point images, and its pixel
  // unprojects back onto it.
  for (int trial = 0; trial < 4; trial++) {
    double X[3], u[2];
    direction_at(in, m, X);
    FUZZ_CHECK(check_project(m, X, u), "(%.17g, %.17g, %.17g) inside the field does not project",
               X[0], X[1], X[2]);
    FUZZ_CHECK(check_unproject(m, u),
               "pixel (%.17g, %.17g) of (%.17g, %.17g, %.17g), inside the field of %s, does not "
               "unproject", u[0], u[1], X[0], X[1], X[2], describe(m));
  }
  return 0;
}
