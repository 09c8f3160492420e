// Rotation conversions: angles -> matrix -> angles must give back the matrix (both angle
// triples), quaternion -> matrix -> quaternion must give back the rotation, and any finite
// matrix gives finite angles. Arbitrary bits (NaN, infinity) must not crash.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "zelkon/rotation.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

using ToMatrix = void (*)(double[3][3], double, double, double);
using ToAngles = void (*)(const double[3][3], double[2], double[2], double[2]);

// phi, the middle angle, is recovered by asin of an entry near +-1 when cos(phi) is small:
// the entry's rounding moves cos(phi) by up to about eps / |cos(phi)|, at most sqrt(2 eps).
double angle_round_trip_tolerance(double middle) {
  const double c = std::fabs(std::cos(middle));
  return 1e-13 + std::fmin(8 * DBL_EPSILON / std::fmax(c, 1e-300), 4 * std::sqrt(DBL_EPSILON));
}

void check_angle_round_trip(const char* name, ToMatrix to_matrix, ToAngles to_angles,
                            double a, double b, double c) {
  double R[3][3];
  to_matrix(R, a, b, c);
  FUZZ_CHECK(all_finite(&R[0][0], 9), "%s: angles (%.17g, %.17g, %.17g)", name, a, b, c);
  double x[2], y[2], z[2];
  to_angles(R, x, y, z);
  FUZZ_CHECK(all_finite(x, 2) && all_finite(y, 2) && all_finite(z, 2), "%s", name);
  FUZZ_CHECK(std::fabs(y[0]) <= M_PI / 2 + 1e-15, "%s: middle angle %.17g", name, y[0]);
  const double tol = angle_round_trip_tolerance(b);
  for (int k = 0; k < 2; k++) {
    double R2[3][3];
    to_matrix(R2, x[k], y[k], z[k]);
    const double err = max_abs_diff(&R[0][0], &R2[0][0], 9);
    FUZZ_CHECK(err <= tol, "%s: triple %d of (%.17g, %.17g, %.17g) is off by %g (tol %g)",
               name, k, a, b, c, err, tol);
  }
}

void check_quaternion_round_trip(FuzzInput& in) {
  double q[4], n2 = 0.0;
  for (double& c : q) {
    c = in.uniform(-1.0, 1.0);
    n2 += c * c;
  }
  if (n2 < 1e-20) return;
  for (double& c : q) c /= std::sqrt(n2);
  double R[9];
  Quat2Matrix(q, R);
  double q2[4];
  Matrix2Quat(R, q2);
  FUZZ_CHECK(all_finite(q2, 4), "Matrix2Quat of a rotation is not finite");
  double n2b = 0.0, dot = 0.0;
  for (int i = 0; i < 4; i++) {
    n2b += q2[i] * q2[i];
    dot += q[i] * q2[i];
  }
  FUZZ_CHECK(std::fabs(n2b - 1.0) <= 1e-13, "|q|^2 = %.17g", n2b);
  // q and -q are the same rotation.
  FUZZ_CHECK(std::fabs(std::fabs(dot) - 1.0) <= 1e-13, "q . q2 = %.17g", dot);
  double R2[9];
  Quat2Matrix(q2, R2);
  FUZZ_CHECK(max_abs_diff(R, R2, 9) <= 1e-13, "matrix round trip off by %g",
             max_abs_diff(R, R2, 9));
}

// Any finite matrix: the angles are finite (atan2 of finite values, asin of a clamped entry).
// Any bits at all: no crash, no undefined behaviour.
void check_any_matrix(FuzzInput& in) {
  double R[3][3];
  for (int i = 0; i < 9; i++) (&R[0][0])[i] = in.any_double();
  const bool finite = all_finite(&R[0][0], 9);
  double x[2], y[2], z[2];
  Matrix2EulerAngleOPK(R, x, y, z);
  if (finite) FUZZ_CHECK(all_finite(x, 2) && all_finite(y, 2) && all_finite(z, 2), "OPK");
  Matrix2EulerAnglePOK(R, x, y, z);
  if (finite) FUZZ_CHECK(all_finite(x, 2) && all_finite(y, 2) && all_finite(z, 2), "POK");
  double q[4], R2[9];
  Matrix2Quat(&R[0][0], q);
  Quat2Matrix(q, R2);
  EulerAngleOPK2Matrix(R, in.any_double(), in.any_double(), in.any_double());
  EulerAnglePOK2Matrix(R, in.any_double(), in.any_double(), in.any_double());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  switch (in.byte() % 4) {
    case 0: {
      // Angles of any finite size: sin and cos reduce them.
      const double a = in.flag() ? in.uniform(-4.0, 4.0) : in.scaled(-10, 10);
      const double b = in.flag() ? in.uniform(-2.0, 2.0) : in.scaled(-10, 10);
      const double c = in.flag() ? in.uniform(-4.0, 4.0) : in.scaled(-10, 10);
      check_angle_round_trip("OPK", EulerAngleOPK2Matrix, Matrix2EulerAngleOPK, a, b, c);
      check_angle_round_trip("POK", EulerAnglePOK2Matrix, Matrix2EulerAnglePOK, b, a, c);
      break;
    }
    case 1:
      check_quaternion_round_trip(in);
      break;
    case 2: {
      // Rotations from Euler angles through the quaternion and back.
      double R[3][3];
      EulerAngleOPK2Matrix(R, in.uniform(-4, 4), in.uniform(-2, 2), in.uniform(-4, 4));
      double q[4], R2[9];
      Matrix2Quat(&R[0][0], q);
      Quat2Matrix(q, R2);
      FUZZ_CHECK(max_abs_diff(&R[0][0], R2, 9) <= 1e-13, "Euler rotation through quaternion");
      break;
    }
    default:
      check_any_matrix(in);
      break;
  }
  return 0;
}
