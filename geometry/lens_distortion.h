#pragma once
// The distortion maps behind CameraModel, on normalised image coordinates. The
// radial-tangential coefficients come in OpenCV's order (k1, k2, p1, p2, k3, k4, k5, k6);
// `rational` (or Rational) says whether the denominator 1 + k4 r^2 + k5 r^4 + k6 r^6 takes
// part (without it k4 to k6 are never read). The fisheye's are (k1, k2, k3, k4). `limit` is
// the edge of the valid field (see the fold functions); every function returns false outside it.

namespace Zelkon {
namespace detail {

// The edge of the radial-tangential field: the first undistorted radius r > 0 where the
// Jacobian of the map stops being positive definite on the circle of that radius (without
// tangential terms: where r g(r^2) stops growing), or where the denominator of g reaches 0.
// Infinity when neither happens. Inside, the map is one to one.
double radial_tangential_fold_radius(const double k[8], bool rational);
// The first angle theta in (0, pi] where theta (1 + k1 theta^2 + ... + k4 theta^8) stops
// growing; pi when it grows all the way.
double fisheye_fold_angle(const double k[4]);

// (a, b) -> distorted (a', b'); D, when not null, receives d(a', b')/d(a, b), 2x2 row-major.
// The polynomial models (Rational false: the denominator is never read), and the rational one.
// Inline: project calls it once per point.
template <bool Rational>
inline bool radial_tangential(const double k[8], double limit, double a, double b, double out[2],
                              double* D) {
  const double k1 = k[0], k2 = k[1], p1 = k[2], p2 = k[3], k3 = k[4];
  const double r2 = a * a + b * b;
  if (!(r2 < limit * limit)) return false;
  double g = 1 + r2 * (k1 + r2 * (k2 + r2 * k3)), den = 1;
  if (Rational) {
    den = 1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7]));
    g /= den;
  }
  out[0] = a * g + 2 * p1 * a * b + p2 * (r2 + 2 * a * a);
  out[1] = b * g + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b;
  if (D) {
    double gr = k1 + r2 * (2 * k2 + r2 * 3 * k3);  // dg/d(r2)
    if (Rational) gr = (gr - g * (k[5] + r2 * (2 * k[6] + r2 * 3 * k[7]))) / den;
    const double cross = 2 * a * b * gr + 2 * p1 * a + 2 * p2 * b;
    D[0] = g + 2 * a * a * gr + 2 * p1 * b + 6 * p2 * a;
    D[1] = cross;
    D[2] = cross;
    D[3] = g + 2 * b * b * gr + 6 * p1 * b + 2 * p2 * a;
  }
  return true;
}



// d(a', b')/d(k1, k2, p1, p2, k3, k4, k5, k6) at (a, b), 2x8 row-major (the last three 0
// unless rational).
void radial_tangential_coefficient_jacobian(const double k[8], bool rational, double a,
                                            double b, double dk[16]);
// Inverse of radial_tangential: the (a, b) inside the valid field that maps within
// `tolerance` of d in each component (or within that component's rounding, when larger),
// with a positive Jacobian determinant on the way.
bool undistort_radial_tangential(const double k[8], bool rational, double limit,
                                 const double d[2], double tolerance, double ab[2]);

// theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8).
double fisheye_distorted_radius(const double k[4], double theta);

// Camera-frame point -> distorted normalised point; J, when not null, receives its 2x3
// Jacobian with respect to the point, and dk, when not null, the 2x4 Jacobian with respect to
// (k1, k2, k3, k4).
bool fisheye_project(const double k[4], double limit, double x, double y, double z,
                     double out[2], double* J, double* dk = nullptr);
// Distorted normalised point -> unit bearing; limit_radius is the distorted radius at limit.
bool fisheye_unproject(const double k[4], double limit, double limit_radius, const double d[2],
                       double tolerance, double bearing[3]);

}  // namespace detail
}  // namespace Zelkon
