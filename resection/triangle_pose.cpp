#include "resection/triangle_pose.h"

#include <cmath>

#include "orientation/horn.h"

namespace Zelkon {
namespace detail {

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

bool triangle_similarity(const TriangleFrame& a, const double P[3][3], double q[4],
                         double R[3][3], double* scale, double centroid[3]) {
  double d1[3], d2[3], d3[3], m[3];
  for (int j = 0; j < 3; j++) {
    d1[j] = P[1][j] - P[0][j];
    d2[j] = P[2][j] - P[0][j];
    d3[j] = P[2][j] - P[1][j];
  }
  cross(d1, d2, m);
  const double l1 = dot(d1, d1), l2 = dot(d2, d2), area = dot(m, m);
  if (!has_plane(l1, l2, area)) return false;

  // The centred corners b_k of P: with the in-plane coordinates (x_k, y_k) of `a` summing to
  // zero, Bx = sum_k x_k b_k = x_1 d1 + x_2 d2 (By alike), and sum_k |b_k|^2 is a third of
  // the squared sides. These carry the whole fit. With P's unit normal n = m / |m| and its
  // in-plane basis (u', v') turned by the fit's angle, h u' = Bx - n x By and
  // h v' = By + n x Bx (b_k = x'_k b.u + y'_k b.v, n x b.u = b.v, n x b.v = -b.u), so
  // h R = h u' a.u^T + h v' a.v^T + h n a.n^T, h = |h u'| the correlation.
  double Bx[3], By[3];
  for (int j = 0; j < 3; j++) {
    Bx[j] = a.x[1] * d1[j] + a.x[2] * d2[j];
    By[j] = a.y[1] * d1[j] + a.y[2] * d2[j];
  }
  const double bb = (l1 + l2 + dot(d3, d3)) * (1.0 / 3);
  const double lm = std::sqrt(area), invn = 1 / lm;
  double n[3], mBx[3], mBy[3], up[3], vp[3];
  cross(m, Bx, mBx);
  cross(m, By, mBy);
  for (int j = 0; j < 3; j++) {
    n[j] = m[j] * invn;
    // |m| h u' and |m| h v': the normal's division is left out of the chain.
    up[j] = lm * Bx[j] - mBy[j];
    vp[j] = lm * By[j] + mBx[j];
  }
  // K = k R for the positive k = |m| h = |up|, as long as its square is well inside the
  // range of doubles (|up|^2 grows as |a|^2 |b|^6); otherwise k = h, without the scaling.
  double uu = dot(up, up), k;
  if (uu >= 1e-280 && uu <= 1e280) {
    k = std::sqrt(uu);
    if (scale) *scale = bb * lm / k;
  } else {
    double nBx[3], nBy[3];
    cross(n, Bx, nBx);
    cross(n, By, nBy);
    for (int j = 0; j < 3; j++) {
      up[j] = Bx[j] - nBy[j];
      vp[j] = By[j] + nBx[j];
    }
    k = std::sqrt(dot(up, up));
    if (scale) *scale = bb / k;
    if (!(k > 0)) {  // no preferred in-plane angle: theta = 0, as triangle_rotation takes it
      const double inv1 = 1 / std::sqrt(l1);
      for (int j = 0; j < 3; j++) up[j] = d1[j] * inv1;
      cross(n, up, vp);
      k = 1;
    }
  }
  for (int j = 0; j < 3; j++) centroid[j] = (P[0][j] + P[1][j] + P[2][j]) * (1.0 / 3);
  double K[3][3];  // k R, its k-term last: the rest is ready before k
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      K[i][j] = (up[i] * a.u[j] + vp[i] * a.v[j]) + k * (n[i] * a.n[j]);

  // Shepperd's combinations of R scaled by 2 r k (r the root of the chosen one): e.g. for the
  // trace, 2 r (r / 2, (R21 - R12) / (2 r), ...) = (1 + t, R21 - R12, ...).
  const double t = K[0][0] + K[1][1] + K[2][2];
  double v[4];
  if (t >= K[0][0] && t >= K[1][1] && t >= K[2][2]) {
    v[0] = k + t;
    v[1] = K[2][1] - K[1][2];
    v[2] = K[0][2] - K[2][0];
    v[3] = K[1][0] - K[0][1];
  } else if (K[0][0] >= K[1][1] && K[0][0] >= K[2][2]) {
    v[0] = K[2][1] - K[1][2];
    v[1] = k + K[0][0] - K[1][1] - K[2][2];
    v[2] = K[0][1] + K[1][0];
    v[3] = K[0][2] + K[2][0];
  } else if (K[1][1] >= K[2][2]) {
    v[0] = K[0][2] - K[2][0];
    v[1] = K[0][1] + K[1][0];
    v[2] = k - K[0][0] + K[1][1] - K[2][2];
    v[3] = K[1][2] + K[2][1];
  } else {
    v[0] = K[1][0] - K[0][1];
    v[1] = K[0][2] + K[2][0];
    v[2] = K[1][2] + K[2][1];
    v[3] = k - K[0][0] - K[1][1] + K[2][2];
  }
  // The rotation of v / |v| is quaternion_rotation(v) / |v|^2: R waits for a division only,
  // and q for its root beside it.
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
  const double inv2 = 1 / vv;
  quaternion_rotation(v, R);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] *= inv2;
  const double f = (v[0] < 0 ? -1.0 : 1.0) / std::sqrt(vv);
  for (int j = 0; j < 4; j++) q[j] = v[j] * f;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
