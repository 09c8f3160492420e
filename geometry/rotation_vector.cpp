#include "zelkon/rotation_vector.h"

#include <cmath>
#include <limits>

namespace Zelkon {
namespace detail {
namespace {

bool finite(const double* v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// |v| without underflow or overflow of the squares; the plain square root elsewhere (it
// rounds the way cv::Rodrigues does, so both give the same bits more often).
double norm3(const double v[3]) {
  const double m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
  if (m == 0.0 || (m > 1e-150 && m < 1e150))
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double a = v[0] / m, b = v[1] / m, c = v[2] / m;
  return m * std::sqrt(a * a + b * b + c * c);
}

// Orthonormal with determinant +1, to 1e-6 in every entry of R^T R - I.
bool is_rotation(const double R[3][3]) {
  double worst = 0.0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double d = 0.0;
      for (int k = 0; k < 3; k++) d += R[k][i] * R[k][j];
      worst = std::fmax(worst, std::fabs(d - (i == j ? 1.0 : 0.0)));
    }
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  return worst <= 1e-6 && det > 0.0;
}

}  // namespace
}  // namespace detail

bool rotation_from_rvec(const double rvec[3], double R[3][3]) {
  if (!detail::finite(rvec, 3)) {
    for (int i = 0; i < 9; i++) (&R[0][0])[i] = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  double a = detail::norm3(rvec);
  if (a == 0.0) {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) R[i][j] = i == j ? 1.0 : 0.0;
    return true;
  }
  double k[3] = {rvec[0] / a, rvec[1] / a, rvec[2] / a};
  if (!std::isfinite(a)) {
    // |rvec| beyond the range of double: the axis from the vector scaled down, and an angle
    // reduced by whole turns first. (Its rounding there exceeds a turn anyway: any angle is
    // as right.)
    const double m = std::fmax(std::fabs(rvec[0]), std::fmax(std::fabs(rvec[1]), std::fabs(rvec[2])));
    const double u[3] = {rvec[0] / m, rvec[1] / m, rvec[2] / m};
    const double n = detail::norm3(u);
    for (int i = 0; i < 3; i++) k[i] = u[i] / n;
    a = std::fmod(m, 6.283185307179586) * n;  // 2 pi
  }
  const double c = std::cos(a), s = std::sin(a);
  // 1 - cos(a), from the half angle where cos(a) has rounded away most of it.
  const double half = std::sin(0.5 * a);
  const double c1 = c > 0.5 ? 2.0 * half * half : 1.0 - c;
  const double W[3][3] = {{0.0, -k[2], k[1]}, {k[2], 0.0, -k[0]}, {-k[1], k[0], 0.0}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = ((i == j ? c : 0.0) + c1 * (k[i] * k[j])) + s * W[i][j];
  return true;
}

bool rvec_from_rotation(const double R[3][3], double rvec[3]) {
  if (!detail::finite(&R[0][0], 9) || !detail::is_rotation(R)) {
    for (int i = 0; i < 3; i++) rvec[i] = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  // v = 2 sin(a) k from the skew part, c = cos(a) from the trace.
  const double v[3] = {R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
  const double s2 = detail::norm3(v);
  const double c = 0.5 * (R[0][0] + R[1][1] + R[2][2] - 1.0);
  const double a = std::atan2(0.5 * s2, c);
  if (c > -0.5) {  // angle below 2 pi / 3: sin(a) is far enough from 0 to give the axis
    if (s2 == 0.0) {
      rvec[0] = rvec[1] = rvec[2] = 0.0;
      return true;
    }
    const double scale = a / s2;
    for (int i = 0; i < 3; i++) rvec[i] = v[i] * scale;
    return true;
  }
  // Near pi: (R + R^T) / 2 - c I = (1 - c) k k^T. Its column of the largest diagonal entry
  // is along k; the skew part gives the sign.
  int j = 0;
  double B[3][3];
  for (int r = 0; r < 3; r++)
    for (int q = 0; q < 3; q++) B[r][q] = 0.5 * (R[r][q] + R[q][r]) - (r == q ? c : 0.0);
  for (int r = 1; r < 3; r++)
    if (B[r][r] > B[j][j]) j = r;
  double k[3] = {B[0][j], B[1][j], B[2][j]};
  const double norm = detail::norm3(k);
  for (double& x : k) x /= norm;
  double side = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  if (side == 0.0) {  // exactly pi: the largest component positive
    int m = 0;
    for (int r = 1; r < 3; r++)
      if (std::fabs(k[r]) > std::fabs(k[m])) m = r;
    side = k[m];
  }
  const double sign = side < 0.0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; i++) rvec[i] = sign * a * k[i];
  return true;
}

}  // namespace Zelkon
