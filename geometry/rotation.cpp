/*
 * Converts between rotation matrices, Euler angles in radians applied in two different orders, and
 * quaternions stored scalar first. Each extractor inverts the composer of the same order and
 * returns two angle triples for one matrix. The two quaternion functions share a sign convention,
 * so for unit quaternions they undo each other up to overall sign.
 */
#include "zelkon/rotation.h"

#include <cmath>

namespace Zelkon {

namespace {

// asin with its argument clamped to [-1, 1]: a rotation entry that rounds past +-1 is +-1.
double clamped_asin(double v) {
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  return std::asin(v);
}

}  // namespace

void EulerAngleOPK2Matrix(double R[3][3], double omega, double phi, double kappa) {
  const double co = std::cos(omega), so = std::sin(omega);
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double ck = std::cos(kappa), sk = std::sin(kappa);
  // The product Rx(omega) Ry(phi) Rz(kappa), multiplied out.
  R[0][0] = cp * ck;
  R[0][1] = -cp * sk;
  R[0][2] = sp;
  R[1][0] = co * sk + so * sp * ck;
  R[1][1] = co * ck - so * sp * sk;
  R[1][2] = -so * cp;
  R[2][0] = so * sk - co * sp * ck;
  R[2][1] = so * ck + co * sp * sk;
  R[2][2] = co * cp;
}

void EulerAnglePOK2Matrix(double R[3][3], double phi, double omega, double kappa) {
  const double co = std::cos(omega), so = std::sin(omega);
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double ck = std::cos(kappa), sk = std::sin(kappa);
  // Here phi turns the opposite way from the OPK form: sin(phi) enters with a minus in the top row
  // and a plus in the bottom one.
  R[0][0] = cp * ck - sp * so * sk;
  R[0][1] = -cp * sk - sp * so * ck;
  R[0][2] = -sp * co;
  R[1][0] = co * sk;
  R[1][1] = co * ck;
  R[1][2] = -so;
  R[2][0] = sp * ck + cp * so * sk;
  R[2][1] = -sp * sk + cp * so * ck;
  R[2][2] = cp * co;
}

void Matrix2EulerAngleOPK(const double R[3][3], double omega[2], double phi[2],
                          double kappa[2]) {
  const double pi = std::acos(-1.0);
  phi[0] = clamped_asin(R[0][2]);
  // Entries with the same index belong together and must not be mixed. Replacing phi by pi - phi
  // keeps its sine and negates its cosine, which half a turn in both omega and kappa cancels.
  phi[1] = pi - phi[0];
  // Both arguments carry the factor cos(phi), which is not negative for phi[0], so it drops out
  // unless it is zero.
  omega[0] = std::atan2(-R[1][2], R[2][2]);
  omega[1] = pi + omega[0];
  kappa[0] = std::atan2(-R[0][1], R[0][0]);
  kappa[1] = pi + kappa[0];
}

void Matrix2EulerAnglePOK(const double R[3][3], double phi[2], double omega[2],
                          double kappa[2]) {
  const double pi = std::acos(-1.0);
  omega[0] = -clamped_asin(R[1][2]);
  omega[1] = pi - omega[0];
  phi[0] = std::atan2(-R[0][2], R[2][2]);
  phi[1] = pi + phi[0];
  kappa[0] = std::atan2(R[1][0], R[1][1]);
  kappa[1] = pi + kappa[0];
}

void Quat2Matrix(const double* q, double* R) {
  const double a = q[0], b = q[1], c = q[2], d = q[3];
  // Nothing is normalised: the matrix scales with the squared length of q, so q must be a unit
  // quaternion to give a rotation.
  R[0] = a * a + b * b - c * c - d * d;
  R[1] = 2 * (b * c + a * d);
  R[2] = 2 * (b * d - a * c);
  R[3] = 2 * (b * c - a * d);
  R[4] = a * a - b * b + c * c - d * d;
  R[5] = 2 * (c * d + a * b);
  R[6] = 2 * (b * d + a * c);
  R[7] = 2 * (c * d - a * b);
  R[8] = a * a - b * b - c * c + d * d;
}

void Matrix2Quat(const double* R, double* q) {
  const double R00 = R[0], R01 = R[1], R02 = R[2];
  const double R10 = R[3], R11 = R[4], R12 = R[5];
  const double R20 = R[6], R21 = R[7], R22 = R[8];
  const double T = R00 + R11 + R22;
  double p;
  // Each branch computes four times the square of one component and takes the others from sums or
  // differences of entries. The tests pick a component for which p is at least 1 on a rotation, so
  // the division below stays well conditioned. For diag(1, -1, -1), T = -1, q[1] = 4 and s = 0.25,
  // giving (0, 1, 0, 0).
  if (T > 0) {
    q[0] = T + 1;
    q[1] = R12 - R21;
    q[2] = R20 - R02;
    q[3] = R01 - R10;
    p = q[0];
  } else if (R00 > R11 && R00 > R22) {
    q[0] = R12 - R21;
    q[1] = 1 + R00 - R11 - R22;
    q[2] = R10 + R01;
    q[3] = R20 + R02;
    p = q[1];
  } else if (R11 > R22) {
    q[0] = R20 - R02;
    q[1] = R10 + R01;
    q[2] = 1 + R11 - R00 - R22;
    q[3] = R21 + R12;
    p = q[2];
  } else {
    q[0] = R01 - R10;
    q[1] = R20 + R02;
    q[2] = R21 + R12;
    q[3] = 1 + R22 - R00 - R11;
    p = q[3];
  }
  const double s = 0.5 / std::sqrt(p);
  for (int i = 0; i < 4; i++) q[i] *= s;
}

}  // namespace Zelkon
