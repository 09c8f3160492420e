#pragma once
// Vectors brought to a moderate size or to unit length without overflow or underflow.

#include <cmath>
#include <limits>

namespace Zelkon {

// v times the power of two that brings its largest component into [0.5, 1). With a largest
// component of zero or infinity v is copied as it is (its angle stays NaN), and so is a NaN.
inline void scale_to_unit_order(const double* v, double out[3]) {
  const double m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
  int exponent = 0;
  if (m > 0 && m <= std::numeric_limits<double>::max()) std::frexp(m, &exponent);
  for (int i = 0; i < 3; ++i) out[i] = std::ldexp(v[i], -exponent);
}

// v divided by its length, for a finite v with a non-zero component. It is scaled by a
// power of two first (exact), so that the squares neither overflow nor underflow.
inline void unit_vector(const double* v, double u[3]) {
  double s[3];
  scale_to_unit_order(v, s);
  const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (int i = 0; i < 3; ++i) u[i] = s[i] / length;
}

}  // namespace Zelkon
