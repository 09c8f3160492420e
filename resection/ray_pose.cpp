#include "resection/ray_pose.h"

#include <cmath>
#include <utility>

#include "resection/triangle_pose.h"

namespace Zelkon {
namespace detail {

namespace {

// An orthonormal pair (u, v) across the unit vector y.
void across(const double y[3], double u[3], double v[3]) {
  // Cross y with the axis along its smallest component: never close to parallel.
  const double ax = std::fabs(y[0]), ay = std::fabs(y[1]), az = std::fabs(y[2]);
  const double e[3] = {ax <= ay && ax <= az ? 1.0 : 0.0,
                       !(ax <= ay && ax <= az) && ay <= az ? 1.0 : 0.0,
                       !(ax <= ay && ax <= az) && !(ay <= az) ? 1.0 : 0.0};
  cross(y, e, u);
  const double inv = 1 / std::sqrt(dot(u, u));
  for (int j = 0; j < 3; j++) u[j] *= inv;
  cross(y, u, v);
}

// Solves the 6 x 6 system A x = b by Gaussian elimination with partial pivoting (A and b
// are overwritten). False when a pivot is zero or the solution is not finite.
bool solve6(double A[6][6], double b[6], double x[6]) {
  for (int c = 0; c < 6; c++) {
    int p = c;
    for (int r = c + 1; r < 6; r++)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    if (!(std::fabs(A[p][c]) > 0)) return false;
    if (p != c) {
      for (int j = 0; j < 6; j++) std::swap(A[p][j], A[c][j]);
      std::swap(b[p], b[c]);
    }
    for (int r = c + 1; r < 6; r++) {
      const double f = A[r][c] / A[c][c];
      for (int j = c; j < 6; j++) A[r][j] -= f * A[c][j];
      b[r] -= f * b[c];
    }
  }
  for (int r = 5; r >= 0; r--) {
    double s = b[r];
    for (int j = r + 1; j < 6; j++) s -= A[r][j] * x[j];
    x[r] = s / A[r][r];
    if (!std::isfinite(x[r])) return false;
  }
  return true;
}

// R <- R(w) R, R(w) the rotation of the unit quaternion along (1, w / 2).
void turn(const double w[3], double R[3][3]) {
  const double q[4] = {1, w[0] / 2, w[1] / 2, w[2] / 2};
  const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  const double a = q[0], b = q[1], c = q[2], d = q[3], s = 1 / n;
  const double T[3][3] = {{(a * a + b * b - c * c - d * d) * s, 2 * (b * c - a * d) * s,
                           2 * (b * d + a * c) * s},
                          {2 * (b * c + a * d) * s, (a * a - b * b + c * c - d * d) * s,
                           2 * (c * d - a * b) * s},
                          {2 * (b * d - a * c) * s, 2 * (c * d + a * b) * s,
                           (a * a - b * b - c * c + d * d) * s}};
  double M[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) M[i][j] = T[i][0] * R[0][j] + T[i][1] * R[1][j] + T[i][2] * R[2][j];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = M[i][j];
}

}  // namespace

double polish_pose_on_rays(const double X[3][3], const double y[3][3], double R[3][3],
                           double t[3], int maxSteps) {
  double best = worst_ray_sine2(X, y, R, t);
  double U[3][3], V[3][3];
  for (int k = 0; k < 3; k++) across(y[k], U[k], V[k]);
  double Rc[3][3], tc[3];
  for (int i = 0; i < 3; i++) {
    tc[i] = t[i];
    for (int j = 0; j < 3; j++) Rc[i][j] = R[i][j];
  }
  for (int step = 0; step < maxSteps && best > 0; step++) {
    // Residuals u . x_k, v . x_k; d x_k = w x a_k + dt with a_k = R X_k, and
    // u . (w x a_k) = w . (a_k x u).
    double J[6][6], r[6];
    for (int k = 0; k < 3; k++) {
      double a[3], x[3];
      for (int i = 0; i < 3; i++) {
        a[i] = dot(Rc[i], X[k]);
        x[i] = a[i] + tc[i];
      }
      const double* dirs[2] = {U[k], V[k]};
      for (int e = 0; e < 2; e++) {
        double au[3];
        cross(a, dirs[e], au);
        double* row = J[2 * k + e];
        for (int j = 0; j < 3; j++) {
          row[j] = au[j];
          row[3 + j] = dirs[e][j];
        }
        r[2 * k + e] = -dot(dirs[e], x);
      }
    }
    double d[6];
    if (!solve6(J, r, d)) break;
    turn(d, Rc);
    for (int i = 0; i < 3; i++) tc[i] += d[3 + i];
    const double s2 = worst_ray_sine2(X, y, Rc, tc);
    if (s2 < best) {
      best = s2;
      for (int i = 0; i < 3; i++) {
        t[i] = tc[i];
        for (int j = 0; j < 3; j++) R[i][j] = Rc[i][j];
      }
    }
  }
  return best;
}

}  // namespace detail
}  // namespace Zelkon
