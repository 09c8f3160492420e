#pragma once
// The five-point solver's internals, for the robust estimators and the tests.

#include <cmath>

#include "relative/essential.h"
#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// v / |v| for a finite, non-zero v (scaled by a power of two first, so that no square over-
// or underflows); false otherwise.
inline bool unit_bearing(const double* v, double u[3]) {
  if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))) return false;
  const double m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
  if (!(m > 0.0)) return false;
  int exponent = 0;
  std::frexp(m, &exponent);
  // By a multiplication where 2^-exponent is a double (the same value, exactly, without the
  // calls).
  const double factor = exponent >= -1000 ? std::ldexp(1.0, -exponent) : 0.0;
  double s[3];
  for (int i = 0; i < 3; ++i) s[i] = factor != 0.0 ? v[i] * factor : std::ldexp(v[i], -exponent);
  const double inv = 1.0 / std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (int i = 0; i < 3; ++i) u[i] = s[i] * inv;
  return true;
}

// Whether two of the five unit bearings are parallel (the same or opposite direction to
// within 1e-10 rad): their epipolar constraints coincide and the sample is degenerate.
inline bool has_coincident(const double q[5][3]) {
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j) {
      double c[3];
      cross3(q[i], q[j], c);
      if (dot3(c, c) < 1e-20) return true;
    }
  return false;
}

// The essential matrices (arbitrary scale) of five unit-bearing matches at the real roots of
// the degree-10 polynomial, unpolished; returns the count (at most 10).
int five_point_essentials(const double q1[5][3], const double q2[5][3], double E[10][3][3]);

// The degree-10 polynomial in z (lowest degree first) whose real roots five_point_essentials
// takes, for the benchmark of the root solver; false for a degenerate sample.
bool five_point_polynomial(const double q1[5][3], const double q2[5][3],
                           double coefficients[11]);

// relative_pose_5pt on unit bearings that passed the checks.
int five_point_poses(const double q1[5][3], const double q2[5][3], CameraPose poses[10]);

}  // namespace detail
}  // namespace Zelkon
