#pragma once
// What the residual routines of the projection refinement need, passed to them by the
// least-squares driver as its context pointer. Each refinement call owns one on its stack.

namespace Zelkon {
namespace detail {

struct RefinementContext {
  int point_count;
  const double* world_points;  // 3n doubles, the caller's array
  const double* measurements;  // 2n image points or 3n bearings, the caller's array
  double focal_length;         // pinhole only
  // Panoramic only: azimuth and elevation of each bearing (2n doubles), computed once per
  // refinement rather than at every evaluation.
  const double* observed_angles;
  // Pose forms only: the start's rotation R0 (9 doubles, row-major); the rotation at the
  // parameters is R(v) R0. Null stands for the identity.
  const double* start_rotation;
};

// Azimuth atan2(y, x) and elevation atan2(z, sqrt(x^2 + y^2)) of n bearings (3n doubles) into
// angles (2n doubles).
void bearing_angles(int n, const double* bearings, double* angles);

// Residual routines (m = 2 * point_count; context is a RefinementContext). Each writes
// prediction minus observation, fvec[2i] and fvec[2i + 1], for every point i.
// 11 parameters: the first 11 entries of P, P[11] = 1.
void projection_residuals(int m, int n, const double* x, double* fvec, void* context);
void pano_projection_residuals(int m, int n, const double* x, double* fvec, void* context);
// 6 parameters: translation, then the vector part of a unit quaternion.
void pose_residuals(int m, int n, const double* x, double* fvec, void* context);
void pano_pose_residuals(int m, int n, const double* x, double* fvec, void* context);

// The start of the pose search: R0, the rotation of the unit quaternion of P's left 3x3
// block (normalised, so R0 is a rotation even when the block is one only to rounding), and
// the parameters x = (t, 0, 0, 0), the vector part 0 standing for R0 itself.
void pose_start_from_projection(const double* P, double* R0, double* x);
// P = [R(v) R0 | t] from pose parameters x = (t, v), R0 null for the identity. R(v) is the
// rotation of the unit quaternion rebuilt from its vector part v: the scalar part is
// sqrt(1 - |v|^2) for |v| <= 1, and (0, v / |v|) is used when |v| > 1, so R is always a
// rotation.
void projection_from_pose_parameters(const double* x, const double* R0, double* P);

// Azimuth difference a - b folded into (-pi, pi], for a and b in [-pi, pi].
double fold_azimuth_difference(double difference);

}  // namespace detail
}  // namespace Zelkon
