#pragma once
// Nonlinear refinement of a 3x4 projection matrix, or of a pose [R | t], against
// correspondences between world points and observations (Levenberg-Marquardt with a
// forward-difference Jacobian, tolerance 1e-5).
//
// Camera models, with p = P (X, Y, Z, 1) for a world point (X, Y, Z):
// - pinhole: the camera looks along -z of its frame and has no principal point; the image
//   point is (f p0 / (-p2), f p1 / (-p2)), in the units of f;
// - panoramic: the direction p is compared with the observed bearing through their azimuths
//   atan2(y, x) and elevations atan2(z, sqrt(x^2 + y^2)), in radians. Bearings need not have
//   unit length. Azimuth differences are taken the short way round, across the +-pi seam.
//
// Layouts: world points 3n doubles (X, Y, Z per point); image points 2n doubles (u, v per
// point); bearings 3n doubles; projections 12 doubles, row-major 3x4. The initial P is copied
// before anything is written, so the same array may serve as initial and refined P.
//
// Every function returns -1 when n < 6, writing nothing, and 0 otherwise; 0 does not tell
// whether the search converged. -1 is also returned, before anything is read, when n is too
// large for the search's 32-bit sizes (its work array holds 2n (p + 1) + 5p doubles for p
// parameters: n above 89478483 for the 11-entry forms, above 153391686 for the pose forms).
// A NaN or infinity among the values read (world points, observations, f, and the entries of
// the initial P that the form uses), and for the panoramic functions a bearing of zero
// length, give a refined P of twelve NaN, with result 0 and nothing printed. The panoramic
// functions print "error" on a line of its own to standard output for every point whose
// azimuth or elevation difference exceeds 3.0 radians in magnitude, at every evaluation of
// the residuals. A point with p2 = 0 makes its pinhole residuals non-finite.
//
// The panoramic residuals are ill-conditioned for bearings near the poles of the camera
// frame (+z and -z): there a small turn of the camera moves a point's azimuth by a large
// angle, so those points dominate the fit and a start only a few hundredths of a radian off
// may converge to a wrong pose (the pose form) or diverge (the 11-entry form). For bearings
// in any direction, poles included, use refine_absolute_pose_bearings
// (zelkon/pose_refinement.h), whose residual is the angle between rays.
//
// The refinements keep no state of their own: calls on different threads are independent.

#include "zelkon/export.h"

namespace Zelkon {

// Refine the first 11 entries of P with P[11] fixed at 1. The 12th entry of initial_P is not
// read: an initial P whose last entry is not 1 starts from that matrix with its last entry
// replaced by 1 (not from a rescaled copy), so scale it to P[11] = 1 first (by a positive
// factor for the panoramic form, where the sign of p matters). The refined P has last entry
// exactly 1.0.
ZELKON_API int find_projection_3x4_nonlinear(int n, const double* world_points,
                                             const double* image_points,
                                             const double* initial_P, double* refined_P,
                                             double f);
ZELKON_API int pano_find_projection_3x4_nonlinear(int n, const double* world_points,
                                                  const double* bearings,
                                                  const double* initial_P, double* refined_P);

// Refine a pose: the left 3x3 block of initial_P must be a rotation R0 and its last column
// the translation t (camera coordinates R X + t). Six parameters are refined: t and the
// vector part v of a unit quaternion that turns the start, R = R(v) R0, with v = 0 at the
// start. R(v) is the rotation of the quaternion (sqrt(1 - |v|^2), v), or of (0, v / |v|) when
// |v| > 1 (see Quat2Matrix). The search thus starts at the given rotation and sees the same
// parameterisation around every start, half turns and rotations near them included. R0 is
// the rotation of the normalised quaternion of the block, so a block that is a rotation
// only to rounding is made exactly one. The refined P is [R | t] with R always a rotation.
// For a refinement of the usual camera (looking along +z, with a principal point) see
// refine_absolute_pose in zelkon/pose_refinement.h.
ZELKON_API int find_projection_3x4_nonlinear_quat(int n, const double* world_points,
                                                  const double* image_points,
                                                  const double* initial_P, double* refined_P,
                                                  double f);
ZELKON_API int pano_find_projection_3x4_nonlinear_quat(int n, const double* world_points,
                                                       const double* bearings,
                                                       const double* initial_P,
                                                       double* refined_P);

}  // namespace Zelkon
