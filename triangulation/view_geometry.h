#pragma once
// What one view sees of a world point: camera coordinates, projections, angles.

#include <cmath>

#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// The larger of a and b; a NaN b leaves a (as std::fmax does for an accumulator that starts at
// a number), and unlike std::fmax this is inlined.
inline double larger(double a, double b) { return b > a ? b : a; }

// c = R*X + t, R row-major 3x3.
Vec3 transform_point(const double* R, const double* t, const double* X);

// (c.x / c.z, c.y / c.z) with c = R*X + t. Divides by c.z with its sign: no test of which side
// of the camera the point lies on.
Vec2 project_point(const double* R, const double* t, const double* X);

// out = (azimuth, elevation) = (atan2(y, x), atan2(z, sqrt(x^2 + y^2))).
void bearing_angles(const double* direction, double* out);

// r = observed angle pair - angles of c, each brought within pi of zero by a whole turn.
// Returns r[0]^2 + r[1]^2.
double angular_residual(Vec2 observed, Vec3 c, double* r);

// r = observed normalised point - project_point(R, t, X).
void reprojection_residual(Vec2 observed, const double* R, const double* t, const double* X,
                           double* r);

// The rows of the refinement (see triangulation/refinement.h): the two residuals of a view at
// X, observed minus predicted as above, and their derivatives by X. False when any of them is
// not finite (a point in the camera's plane z = 0, or on its z axis for the angles).

inline bool reprojection_row(Vec2 observed, const double* R, const double* t, const double* X,
                             double* r, double (*J)[3]) {
  const double cx = R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0];
  const double cy = R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1];
  const double cz = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2];
  const double px = cx / cz, py = cy / cz;
  r[0] = observed.x - px;
  r[1] = observed.y - py;
  // d(cx / cz) = (dcx - px dcz) / cz, and r is its negative.
  const double w = 1.0 / cz;
  for (int j = 0; j < 3; j++) {
    J[0][j] = (px * R[6 + j] - R[j]) * w;
    J[1][j] = (py * R[6 + j] - R[3 + j]) * w;
  }
  return std::isfinite(r[0] + r[1] + J[0][0] + J[0][1] + J[0][2] + J[1][0] + J[1][1] + J[1][2]);
}

inline bool angular_row(Vec2 observed, const double* R, const double* t, const double* X,
                        double* r, double (*J)[3]) {
  const double c[3] = {R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0],
                       R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1],
                       R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2]};
  const double rho2 = c[0] * c[0] + c[1] * c[1];
  const double rho = std::sqrt(rho2);
  const double pi = 3.141592653589793;  // acos(-1), as angular_residual takes it
  r[0] = observed.x - std::atan2(c[1], c[0]);
  r[1] = observed.y - std::atan2(c[2], rho);
  for (int e = 0; e < 2; e++) {
    if (r[e] >= pi) r[e] -= 2 * pi;
    if (r[e] <= -pi) r[e] += 2 * pi;
  }
  // Azimuth: d atan2(y, x) = (x dy - y dx) / rho^2. Elevation: d atan2(z, rho) =
  // (rho dz - z drho) / (rho^2 + z^2) with drho = (x dx + y dy) / rho. r is their negative.
  // On the z axis (rho = 0) neither angle has a derivative; the rows are taken as zero there,
  // so that the other views move the point off the axis.
  if (rho2 == 0) {
    for (int j = 0; j < 3; j++) J[0][j] = J[1][j] = 0;
    return std::isfinite(r[0] + r[1]);
  }
  const double inv_rho = 1.0 / rho;
  const double wa = inv_rho * inv_rho;
  const double we = 1.0 / (rho2 + c[2] * c[2]);
  const double ga[3] = {c[1] * wa, -c[0] * wa, 0.0};
  const double ze = c[2] * inv_rho * we;
  const double ge[3] = {c[0] * ze, c[1] * ze, -rho * we};
  for (int j = 0; j < 3; j++) {
    J[0][j] = ga[0] * R[j] + ga[1] * R[3 + j];
    J[1][j] = ge[0] * R[j] + ge[1] * R[3 + j] + ge[2] * R[6 + j];
  }
  return std::isfinite(r[0] + r[1] + J[0][0] + J[0][1] + J[0][2] + J[1][0] + J[1][1] + J[1][2]);
}

// The observed direction of a tangent row: the unit direction y and an orthonormal pair
// (u, v) across it. The residual of a point is the pair of components of its unit direction
// across y, about the angle between them in the tangent plane at y (its sine, in the
// direction of the miss): no direction is a pole.
struct TangentFrame {
  double y[3], u[3], v[3];
};

// The frame of a direction d, already scaled (observations.h's prepare_direction gives it
// so): false when d has no length.
inline bool tangent_frame(const double* d, TangentFrame* f) {
  const double n2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (!(n2 > 0) || !std::isfinite(n2)) return false;
  const double inv = 1 / std::sqrt(n2);
  for (int j = 0; j < 3; j++) f->y[j] = d[j] * inv;
  // u: y crossed with the axis of its smallest component, never nearly parallel to y.
  const double* y = f->y;
  const double a[3] = {std::fabs(y[0]), std::fabs(y[1]), std::fabs(y[2])};
  const int m = a[0] <= a[1] && a[0] <= a[2] ? 0 : a[1] <= a[2] ? 1 : 2;
  double e[3] = {0, 0, 0};
  e[m] = 1;
  double u[3] = {y[1] * e[2] - y[2] * e[1], y[2] * e[0] - y[0] * e[2], y[0] * e[1] - y[1] * e[0]};
  const double iu = 1 / std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (int j = 0; j < 3; j++) f->u[j] = u[j] * iu;
  f->v[0] = y[1] * f->u[2] - y[2] * f->u[1];
  f->v[1] = y[2] * f->u[0] - y[0] * f->u[2];
  f->v[2] = y[0] * f->u[1] - y[1] * f->u[0];
  return true;
}

// The tangent row of a direction view: r = -(u . c', v . c') for the unit direction c' of
// c = R X + t (observed minus predicted, the observed direction giving 0), and its
// derivatives by X: d c' = (I - c' c'^T) dc / |c|. False when they are not finite (a point at
// the camera centre).
inline bool tangent_row(const TangentFrame& f, const double* R, const double* t, const double* X,
                        double* r, double (*J)[3]) {
  const double c[3] = {R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0],
                       R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1],
                       R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2]};
  const double inv = 1 / std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const double h[3] = {c[0] * inv, c[1] * inv, c[2] * inv};
  const double* axes[2] = {f.u, f.v};
  for (int e = 0; e < 2; e++) {
    const double* a = axes[e];
    const double p = a[0] * h[0] + a[1] * h[1] + a[2] * h[2];
    r[e] = -p;
    // -(a - p h)^T R / |c|
    const double g[3] = {(p * h[0] - a[0]) * inv, (p * h[1] - a[1]) * inv, (p * h[2] - a[2]) * inv};
    for (int j = 0; j < 3; j++) J[e][j] = g[0] * R[j] + g[1] * R[3 + j] + g[2] * R[6 + j];
  }
  return std::isfinite(r[0] + r[1] + J[0][0] + J[0][1] + J[0][2] + J[1][0] + J[1][1] + J[1][2]);
}

}  // namespace detail
}  // namespace Zelkon
