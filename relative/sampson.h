#pragma once
// The Sampson error of an essential matrix on unit bearings, measured in the units of the
// observations (pixels through the camera models, or radians on the bearings' tangent
// planes), and its refinement over the essential manifold.
//
// Each match carries unit bearings b1, b2 and the 3x2 Jacobians J1, J2 of the bearings with
// respect to the observations (pixels). For the epipolar residual c = b2^T E b1 the Sampson
// error is the first-order distance of the observations to c = 0:
//   e^2 = c^2 / (|J1^T E^T b2|^2 + |J2^T E b1|^2).

#include <cmath>

#include "relative/essential.h"
#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// The matches of a two-view problem: unit bearings (3 doubles each) and their Jacobians with
// respect to the observations (3x2 row-major, 6 doubles each).
struct BearingMatches {
  int n = 0;
  const double* b1 = nullptr;
  const double* b2 = nullptr;
  const double* J1 = nullptr;
  const double* J2 = nullptr;
};

// Squared Sampson error of match k; writes c and the squared gradient norm when asked.
inline double sampson_squared(const double E[3][3], const BearingMatches& m, int k) {
  const double* b1 = m.b1 + 3 * k;
  const double* b2 = m.b2 + 3 * k;
  const double* J1 = m.J1 + 6 * k;
  const double* J2 = m.J2 + 6 * k;
  double Eb1[3], Etb2[3];
  for (int i = 0; i < 3; ++i) {
    Eb1[i] = E[i][0] * b1[0] + E[i][1] * b1[1] + E[i][2] * b1[2];
    Etb2[i] = E[0][i] * b2[0] + E[1][i] * b2[1] + E[2][i] * b2[2];
  }
  const double c = b2[0] * Eb1[0] + b2[1] * Eb1[1] + b2[2] * Eb1[2];
  const double g0 = J1[0] * Etb2[0] + J1[2] * Etb2[1] + J1[4] * Etb2[2];
  const double g1 = J1[1] * Etb2[0] + J1[3] * Etb2[1] + J1[5] * Etb2[2];
  const double h0 = J2[0] * Eb1[0] + J2[2] * Eb1[1] + J2[4] * Eb1[2];
  const double h1 = J2[1] * Eb1[0] + J2[3] * Eb1[1] + J2[5] * Eb1[2];
  const double s = g0 * g0 + g1 * g1 + h0 * h0 + h1 * h1;
  if (!(s > 0.0)) return c == 0.0 ? 0.0 : INFINITY;
  return c * c / s;
}

// The 3x2 Jacobian J of a unit bearing b with respect to the observation, from P = d(obs) /
// d(point) (2x3) at b: J = T (P T)^-1 for an orthonormal basis T of the plane across b (the
// bearing moves on the sphere). False when P T is singular.
bool bearing_jacobian(const double b[3], const double P[6], double J[6]);

// An orthonormal basis (the columns of T, 3x2 row-major) of the plane across the unit b: the
// Levenberg-Marquardt engine's tangent basis, the one its steps on the sphere move along.
void tangent_frame(const double b[3], double T[6]);

// Refinement options of the Sampson refinement.
struct SampsonRefinement {
  int max_iterations = 10;
  // Scale of Huber's loss in the error's units; 0 for plain least squares.
  double scale = 0.0;
};

// Refines the motion (x2 = R x1 + t, |t| = 1) on the matches idx[0..m) by Levenberg-Marquardt
// on the Sampson errors, R on SO(3) and t on the unit sphere. Returns false (pose untouched)
// when no step could be taken from a non-finite start; otherwise the pose with the lowest
// cost seen.
bool refine_relative_pose(const BearingMatches& matches, const int* idx, int m,
                          const SampsonRefinement& options, CameraPose* pose);

// Sampson residual r = c / sqrt(s) of match k at the motion, and its derivatives with respect
// to the five parameters of the refinement (rotation increment w: R <- exp([w]x) R; t <-
// normalise(t + d0 T0 + d1 T1) for a tangent basis T of t, e.g. tangent_frame's). For tests
// and the refiner.
double sampson_residual(const CameraPose& pose, const double T[6], const BearingMatches& m,
                        int k, double jacobian[5]);

}  // namespace detail
}  // namespace Zelkon
