#pragma once
// What one view sees of a world point: camera coordinates, projections, angles.

#include <cmath>

#include "zelkon/vec.h"

namespace Zelkon {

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

}  // namespace Zelkon
