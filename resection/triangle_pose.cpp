#include "resection/triangle_pose.h"

#include <cmath>
#include <limits>

namespace Zelkon {

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

bool triangle_frame(const double P[3][3], TriangleFrame& f) {
  double d1[3], d2[3];
  for (int j = 0; j < 3; j++) {
    d1[j] = P[1][j] - P[0][j];
    d2[j] = P[2][j] - P[0][j];
  }
  double n[3];
  cross(d1, d2, n);
  const double l1 = dot(d1, d1), l2 = dot(d2, d2), area = dot(n, n);  // squared
  // The rounding error of the cross product is about 1e-16 |d1| |d2|: below this sine of
  // the angle between the edges the normal's direction is not known to 1e-4 (NaN fails too).
  constexpr double kFlat = 1e-12;
  if (!(area > kFlat * kFlat * l1 * l2) || !(area <= std::numeric_limits<double>::max())) {
    return false;
  }
  const double inv1 = 1 / std::sqrt(l1);
  for (int j = 0; j < 3; j++) f.u[j] = d1[j] * inv1;
  // n is normal to u but for rounding, about 1e-16 over the sine: for thin triangles it is
  // made normal exactly, so that the frame stays orthonormal. Then v = n x u.
  double nn = area;
  if (area < 1e-8 * l1 * l2) {
    const double nu = dot(n, f.u);
    for (int j = 0; j < 3; j++) n[j] -= nu * f.u[j];
    nn = dot(n, n);
  }
  const double invn = 1 / std::sqrt(nn);
  for (int j = 0; j < 3; j++) f.n[j] = n[j] * invn;
  cross(f.n, f.u, f.v);
  for (int j = 0; j < 3; j++) f.c[j] = (P[0][j] + P[1][j] + P[2][j]) * (1.0 / 3);
  for (int k = 0; k < 3; k++) {
    const double a[3] = {P[k][0] - f.c[0], P[k][1] - f.c[1], P[k][2] - f.c[2]};
    f.x[k] = dot(a, f.u);
    f.y[k] = dot(a, f.v);
  }
  return true;
}

double triangle_rotation(const TriangleFrame& a, const TriangleFrame& b, double R[3][3]) {
  // In-plane angle theta of the best fit: maximises cos(theta) C + sin(theta) S.
  double C = 0, S = 0;
  for (int k = 0; k < 3; k++) {
    C += a.x[k] * b.x[k] + a.y[k] * b.y[k];
    S += a.x[k] * b.y[k] - a.y[k] * b.x[k];
  }
  const double h = std::sqrt(C * C + S * S);
  const double c = h > 0 ? C / h : 1.0, s = h > 0 ? S / h : 0.0;
  // R = u' a.u^T + v' a.v^T + b.n a.n^T, where (u', v') is b's in-plane basis turned by theta.
  for (int i = 0; i < 3; i++) {
    const double up = c * b.u[i] + s * b.v[i], vp = c * b.v[i] - s * b.u[i];
    for (int j = 0; j < 3; j++) R[i][j] = up * a.u[j] + vp * a.v[j] + b.n[i] * a.n[j];
  }
  return h;
}

void triangle_motion(const TriangleFrame& a, const TriangleFrame& b, bool withScale,
                     double R[3][3], double t[3], double* s) {
  const double h = triangle_rotation(a, b, R);
  double scale = 1;
  if (withScale) {
    double bb = 0;
    for (int k = 0; k < 3; k++) bb += b.x[k] * b.x[k] + b.y[k] * b.y[k];
    scale = bb / h;
    *s = scale;
  }
  for (int r = 0; r < 3; r++) t[r] = b.c[r] - scale * dot(R[r], a.c);
}

}  // namespace Zelkon
