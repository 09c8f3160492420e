#pragma once
// The distortion maps behind CameraModel, on normalised image coordinates. The
// radial-tangential coefficients come in OpenCV's order (k1, k2, p1, p2, k3, k4, k5, k6);
// `rational` says whether the denominator 1 + k4 r^2 + k5 r^4 + k6 r^6 takes part (without it
// k4 to k6 are never read). The fisheye's are (k1, k2, k3, k4). `limit` is the edge of the
// valid field (see the fold functions); every function returns false outside it.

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
bool radial_tangential(const double k[8], bool rational, double limit, double a, double b,
                       double out[2], double* D);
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
