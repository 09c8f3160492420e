#pragma once
// The distortion maps behind CameraModel, on normalised image coordinates. The coefficient
// arrays are in OpenCV's order: (k1, k2, p1, p2, k3) for the radial-tangential model and
// (k1, k2, k3, k4) for the fisheye. `limit` is the edge of the valid field (see the fold
// functions); every function returns false outside it.

namespace Zelkon {
namespace lens {

// The first undistorted radius r > 0 where r (1 + k1 r^2 + k2 r^4 + k3 r^6) stops growing;
// infinity when it never does.
double radial_fold_radius(double k1, double k2, double k3);
// The first angle theta in (0, pi] where theta (1 + k1 theta^2 + ... + k4 theta^8) stops
// growing; pi when it grows all the way.
double fisheye_fold_angle(const double k[4]);

// (a, b) -> distorted (a', b'); D, when not null, receives d(a', b')/d(a, b), 2x2 row-major.
bool radial_tangential(const double k[5], double limit, double a, double b, double out[2],
                       double* D);
// Inverse of radial_tangential: the (a, b) inside the valid field that maps within
// `tolerance` of d in each component (or within that component's rounding, when larger),
// with a positive Jacobian determinant on the way.
bool undistort_radial_tangential(const double k[5], double limit, const double d[2],
                                 double tolerance, double ab[2]);

// theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8).
double fisheye_distorted_radius(const double k[4], double theta);

// Camera-frame point -> distorted normalised point; J, when not null, receives its 2x3
// Jacobian with respect to the point.
bool fisheye_project(const double k[4], double limit, double x, double y, double z,
                     double out[2], double* J);
// Distorted normalised point -> unit bearing; limit_radius is the distorted radius at limit.
bool fisheye_unproject(const double k[4], double limit, double limit_radius, const double d[2],
                       double tolerance, double bearing[3]);

}  // namespace lens
}  // namespace Zelkon
