// Absolute orientation in double precision: the similarity between two point arrays.
#include "zelkon/absolute_orientation.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "orientation/horn.h"

namespace Zelkon {

namespace {

AbsoluteOrientationResult refused(const char* why) {
  AbsoluteOrientationResult r;
  r.message = why;
  return r;
}

// Largest coordinate magnitude of 3 n values; false when one is NaN or infinite.
bool finite_extent(const double* p, std::size_t m, double* extent) {
  double big = 0;
  bool finite = true;
  for (std::size_t i = 0; i < m; i++) {
    const double a = std::fabs(p[i]);
    finite = finite && a <= DBL_MAX;
    big = a > big ? a : big;
  }
  *extent = big;
  return finite;
}

// Centroid of the points scaled by g, as the first point plus the mean offset from it (the
// offsets are small where the coordinates are large, so their sum keeps its digits).
void centroid(const double* p, std::size_t n, double g, double c[3]) {
  const double p0[3] = {g * p[0], g * p[1], g * p[2]};
  double sx = 0, sy = 0, sz = 0;
  for (std::size_t i = 0; i < n; i++) {
    sx += g * p[3 * i] - p0[0];
    sy += g * p[3 * i + 1] - p0[1];
    sz += g * p[3 * i + 2] - p0[2];
  }
  const double inv = 1.0 / static_cast<double>(n);
  c[0] = p0[0] + sx * inv;
  c[1] = p0[1] + sy * inv;
  c[2] = p0[2] + sz * inv;
}

// The eigenvector of Horn's matrix for its largest eigenvalue: the closed form, or where it
// declines (a repeated largest eigenvalue: collinear points) Eigen's fixed-size solver.
void largest_eigenvector(const double M[4][4], double q[4]) {
  if (symmetric4_top_eigenvector(M, q)) return;
  Eigen::Matrix4d A;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) A(i, j) = M[i][j];
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(A);
  const Eigen::Vector4d v = solver.eigenvectors().col(3).normalized();
  const double sign = v(0) < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 4; i++) q[i] = sign * v(i);
}

}  // namespace

AbsoluteOrientationResult absolute_orientation(int n, const double* source,
                                               const double* target, bool with_scale) {
  if (n < (with_scale ? 3 : 2))
    return refused("too few points: n must be at least 3, or 2 without scale");
  if (source == nullptr || target == nullptr) return refused("null point array");
  const std::size_t count = static_cast<std::size_t>(n);
  double extentS = 0, extentT = 0;
  const bool finiteS = finite_extent(source, 3 * count, &extentS);
  if (!finite_extent(target, 3 * count, &extentT) || !finiteS)
    return refused("non-finite coordinate");
  if (extentS == 0) return refused("source points coincide");
  if (extentT == 0) return refused("target points coincide");

  // Each set is scaled by a power of two (exact) to a largest magnitude in [1, 2), so that
  // no sum below overflows or underflows; without scale both share one factor, so that the
  // fixed scale stays 1 in the scaled units too.
  int ks = std::ilogb(extentS), kt = std::ilogb(extentT);
  if (!with_scale) ks = kt = ks > kt ? ks : kt;
  const double gs = std::ldexp(1.0, -ks), gt = std::ldexp(1.0, -kt);

  double cs[3], ct[3];
  centroid(source, count, gs, cs);
  centroid(target, count, gt, ct);

  // Pair sums of the centred points: S[j][k] = sum a_j b_k, sum |a|^2, sum |b|^2.
  double xx = 0, xy = 0, xz = 0, yx = 0, yy = 0, yz = 0, zx = 0, zy = 0, zz = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < count; i++) {
    const double* p = source + 3 * i;
    const double* r = target + 3 * i;
    const double ax = gs * p[0] - cs[0], ay = gs * p[1] - cs[1], az = gs * p[2] - cs[2];
    const double bx = gt * r[0] - ct[0], by = gt * r[1] - ct[1], bz = gt * r[2] - ct[2];
    xx += ax * bx;
    xy += ax * by;
    xz += ax * bz;
    yx += ay * bx;
    yy += ay * by;
    yz += ay * bz;
    zx += az * bx;
    zy += az * by;
    zz += az * bz;
    aa += ax * ax + ay * ay + az * az;
    bb += bx * bx + by * by + bz * bz;
  }
  // Coincident: a root mean square spread within 16 epsilons of the largest magnitude.
  const double nd = static_cast<double>(count);
  const double limitS = 16 * DBL_EPSILON * gs * extentS, limitT = 16 * DBL_EPSILON * gt * extentT;
  if (!(aa > nd * limitS * limitS)) return refused("source points coincide");
  if (!(bb > nd * limitT * limitT)) return refused("target points coincide");

  const double S[3][3] = {{xx, xy, xz}, {yx, yy, yz}, {zx, zy, zz}};
  double M[4][4], q[4], R[3][3];
  horn_matrix_from_sums(S, M);
  largest_eigenvector(M, q);
  quaternion_rotation(q, R);

  // Least-squares scale sum b . R a / sum |a|^2 (in the scaled units), or the fixed 1.
  double s = 1.0;
  if (with_scale) {
    double bra = 0;
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) bra += R[j][k] * S[k][j];
    s = bra / aa;
  }
  double t[3];
  for (int j = 0; j < 3; j++) t[j] = ct[j] - s * (R[j][0] * cs[0] + R[j][1] * cs[1] + R[j][2] * cs[2]);

  // Residuals target - (s R source + t) = b - s R a, summed directly (no cancellation).
  double sR[3][3];
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) sR[j][k] = s * R[j][k];
  double rr0 = 0, rr1 = 0;
  for (std::size_t i = 0; i < count; i++) {
    const double* p = source + 3 * i;
    const double* r = target + 3 * i;
    const double ax = gs * p[0] - cs[0], ay = gs * p[1] - cs[1], az = gs * p[2] - cs[2];
    const double ex = gt * r[0] - ct[0] - (sR[0][0] * ax + sR[0][1] * ay + sR[0][2] * az);
    const double ey = gt * r[1] - ct[1] - (sR[1][0] * ax + sR[1][1] * ay + sR[1][2] * az);
    const double ez = gt * r[2] - ct[2] - (sR[2][0] * ax + sR[2][1] * ay + sR[2][2] * az);
    (i & 1 ? rr1 : rr0) += ex * ex + ey * ey + ez * ez;
  }

  // Back to the caller's units: target = (s gs / gt) R source + t / gt.
  AbsoluteOrientationResult out;
  out.scale = with_scale ? std::ldexp(s, kt - ks) : 1.0;
  for (int j = 0; j < 3; j++) out.t[j] = std::ldexp(t[j], kt);
  out.rms = std::ldexp(std::sqrt((rr0 + rr1) / (nd - 1)), kt);
  if (!std::isfinite(out.scale) || !std::isfinite(out.t[0]) || !std::isfinite(out.t[1]) ||
      !std::isfinite(out.t[2]) || !std::isfinite(out.rms))
    return refused("scale or translation out of the range of double");
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) out.R[j][k] = R[j][k];
  for (int j = 0; j < 4; j++) out.quaternion[j] = q[j];
  out.success = true;
  out.message = "";
  return out;
}

}  // namespace Zelkon
