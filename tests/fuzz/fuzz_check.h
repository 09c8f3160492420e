#pragma once
// Property checks for the fuzz targets: a failed check prints what failed and aborts, which
// libFuzzer reports as a crash and saves the input that caused it.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"

#define FUZZ_CHECK(cond, ...)                                                      \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                           \
      std::fprintf(stderr, "\n");                                                  \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

namespace Zelkon::fuzz {

inline bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

inline double max_abs(const double* v, int n) {
  double m = 0.0;
  for (int i = 0; i < n; i++) m = std::fmax(m, std::fabs(v[i]));
  return m;
}

inline double max_abs_diff(const double* a, const double* b, int n) {
  double m = 0.0;
  for (int i = 0; i < n; i++) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

// A rotation (row-major, 9 doubles) from a unit quaternion drawn from the input.
inline void random_rotation(FuzzInput& in, double R[9]) {
  double q[4], n2 = 0.0;
  for (double& c : q) {
    c = in.uniform(-1.0, 1.0);
    n2 += c * c;
  }
  if (n2 < 1e-12) {
    q[0] = 1.0;
    q[1] = q[2] = q[3] = 0.0;
    n2 = 1.0;
  }
  const double s = 1.0 / std::sqrt(n2);
  const double a = q[0] * s, b = q[1] * s, c = q[2] * s, d = q[3] * s;
  R[0] = a * a + b * b - c * c - d * d;
  R[1] = 2 * (b * c - a * d);
  R[2] = 2 * (b * d + a * c);
  R[3] = 2 * (b * c + a * d);
  R[4] = a * a - b * b + c * c - d * d;
  R[5] = 2 * (c * d - a * b);
  R[6] = 2 * (b * d - a * c);
  R[7] = 2 * (c * d + a * b);
  R[8] = a * a - b * b - c * c + d * d;
}

}  // namespace Zelkon::fuzz
