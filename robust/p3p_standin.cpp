/*
 * Finds the camera poses that place three world points on three viewing rays. The law of cosines
 * on the point distances and ray angles leads to a quartic in the ratio of two ray distances; each
 * usable root gives the three distances and hence the points in the camera frame. Matching the
 * world triangle's frame to the camera triangle's frame then gives rotation and translation.
 * Unusable input returns 0, while an unusable root is merely skipped.
 */
#include "robust/p3p_standin.h"

#include <cmath>

#include "resection/quartic.h"

namespace Zelkon {
namespace detail {

namespace {

inline double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// The negated test also rejects a NaN length. On failure v keeps its old values.
inline bool normalise(double* v) {
  const double n = std::sqrt(dot3(v, v));
  if (!(n > 0.0) || !std::isfinite(n)) return false;
  v[0] /= n;
  v[1] /= n;
  v[2] /= n;
  return true;
}

// Orthonormal frame (columns e1, e2, e3 stored as rows of F) of a triangle p0, p1, p2.
bool triad(const double* p0, const double* p1, const double* p2, double F[3][3]) {
  double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double d[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  if (!normalise(e1)) return false;
  double e3[3];
  cross3(e1, d, e3);
  // Collinear points make the cross product zero, so a triangle without a plane is refused here.
  if (!normalise(e3)) return false;
  double e2[3];
  cross3(e3, e1, e2);
  for (int i = 0; i < 3; ++i) {
    F[0][i] = e1[i];
    F[1][i] = e2[i];
    F[2][i] = e3[i];
  }
  return true;
}

}  // namespace

int p3p_standin(const double rays[3][3], const double points[3][3], CameraPose poses[4]) {
  double b[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) b[i][k] = rays[i][k];
    if (!normalise(b[i])) return 0;
  }
  auto sq = [&](int i, int j) {
    const double d[3] = {points[i][0] - points[j][0], points[i][1] - points[j][1],
                         points[i][2] - points[j][2]};
    return dot3(d, d);
  };
  // Each squared side lies opposite one point: a2 faces point 0, b2 point 1 and c2 point 2. The
  // cosines ca, cb and cg belong to the ray pairs spanning those same sides.
  const double a2 = sq(1, 2), b2 = sq(0, 2), c2 = sq(0, 1);
  if (!(a2 > 0.0 && b2 > 0.0 && c2 > 0.0)) return 0;
  const double ca = dot3(b[1], b[2]), cb = dot3(b[0], b[2]), cg = dot3(b[0], b[1]);
  const double A = (a2 - c2) / b2, B = (a2 + c2) / b2;
  const double A4 = (A - 1) * (A - 1) - 4 * c2 / b2 * ca * ca;
  const double A3 = 4 * (A * (1 - A) * cb - (1 - B) * ca * cg + 2 * c2 / b2 * ca * ca * cb);
  const double A2 = 2 * (A * A - 1 + 2 * A * A * cb * cb + 2 * (b2 - c2) / b2 * ca * ca -
                         4 * B * ca * cb * cg + 2 * (b2 - a2) / b2 * cg * cg);
  const double A1 = 4 * (-A * (1 + A) * cb + 2 * a2 / b2 * cg * cg * cb - (1 - B) * ca * cg);
  const double A0 = (1 + A) * (1 + A) - 4 * a2 / b2 * cg * cg;
  // The coefficients are divided by A4 next, so it must not vanish relative to the others. NaN
  // fails the test too.
  if (!(std::fabs(A4) > 1e-14 * (std::fabs(A3) + std::fabs(A2) + std::fabs(A1) + std::fabs(A0))))
    return 0;
  double roots[4];
  const int count = solve_quartic(A3 / A4, A2 / A4, A1 / A4, A0 / A4, roots);
  double Fp[3][3];
  if (!triad(points[0], points[1], points[2], Fp)) return 0;
  int found = 0;
  for (int r = 0; r < count; ++r) {
    const double v = roots[r];
    if (!(v > 0.0)) continue;
    const double den = 2 * (cg - v * ca);
    if (std::fabs(den) < 1e-12) continue;
    // v is the distance along ray 2 over that along ray 0, and u the same for ray 1. Subtracting
    // two cosine laws leaves u linear, hence this single division by den.
    const double u = ((-1 + A) * v * v - 2 * A * cb * v + 1 + A) / den;
    if (!(u > 0.0)) continue;
    const double q = 1 + v * v - 2 * v * cb;
    if (!(q > 0.0)) continue;
    // From b2 = s0^2 (1 + v^2 - 2 v cb): with b2 = 12, v = 2 and cb = 0.5, q is 3, s0 is 2 and the
    // distance along ray 2 is 4.
    const double s0 = std::sqrt(b2 / q), s[3] = {s0, u * s0, v * s0};
    double Q[3][3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) Q[i][k] = s[i] * b[i][k];
    double Fq[3][3];
    if (!triad(Q[0], Q[1], Q[2], Fq)) continue;
    CameraPose& pose = poses[found];
    // R maps the world triad onto the camera triad: R = Fq^T Fp (frames stored as rows).
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        pose.R[i][k] = Fq[0][i] * Fp[0][k] + Fq[1][i] * Fp[1][k] + Fq[2][i] * Fp[2][k];
    // Chosen so that points[0] lands on Q[0].
    for (int i = 0; i < 3; ++i)
      pose.t[i] = Q[0][i] - (pose.R[i][0] * points[0][0] + pose.R[i][1] * points[0][1] +
                             pose.R[i][2] * points[0][2]);
    if (++found == 4) break;
  }
  return found;
}

}  // namespace detail
}  // namespace Zelkon
