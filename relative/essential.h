#pragma once
// Essential-matrix algebra shared by the five-point solver and the robust estimators:
// E = [t]x R for the motion x2 = R x1 + t, so that b2^T E b1 = 0 for bearings b1, b2 of one
// point.

#include <cmath>

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

inline void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
inline double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// E = [t]x R.
inline void essential_from_pose(const CameraPose& p, double E[3][3]) {
  const double* t = p.t;
  for (int j = 0; j < 3; ++j) {
    const double r[3] = {p.R[0][j], p.R[1][j], p.R[2][j]};
    double c[3];
    cross3(t, r, c);
    for (int i = 0; i < 3; ++i) E[i][j] = c[i];
  }
}

// Whether the point seen along b1 (camera 1) and b2 (camera 2) lies in front of both cameras
// under the motion (R, t): the depths l1, l2 of l2 b2 = l1 R b1 + t are both positive.
// Parallel rays (no triangulation) count as in front: their depth sign is undetermined.
inline bool in_front(const CameraPose& p, const double* b1, const double* b2) {
  double a[3];
  for (int i = 0; i < 3; ++i) a[i] = p.R[i][0] * b1[0] + p.R[i][1] * b1[1] + p.R[i][2] * b1[2];
  double ab[3], tb[3], ta[3];
  cross3(a, b2, ab);
  cross3(p.t, b2, tb);
  cross3(p.t, a, ta);
  // Crossing with b2 and with a: l1 (a x b2) = -(t x b2) and l2 (a x b2) = -(t x a).
  const double d1 = -dot3(tb, ab);
  const double d2 = -dot3(ta, ab);
  return d1 >= 0.0 && d2 >= 0.0;
}

// The four motions of an essential matrix (any scale or sign; rank 2 with equal singular
// values, to rounding), |t| = 1: (Ra, t), (Ra, -t), (Rb, t), (Rb, -t). Returns false when E is
// zero or t cannot be read off it.
bool essential_motions(const double E[3][3], CameraPose motions[4]);

// Rotation closest to M (orthonormalised by the polar decomposition); for a matrix already
// close to a rotation.
void nearest_rotation(double M[3][3]);

}  // namespace detail
}  // namespace Zelkon
