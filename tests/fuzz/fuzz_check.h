#pragma once
// Property checks for the fuzz targets: a failed check prints what failed and aborts, which
// libFuzzer reports as a crash and saves the input that caused it.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "support/scene.h"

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

// A rotation (row-major, 9 doubles) from a quaternion drawn from the input; the shared
// conversion makes a vanishing quaternion the identity.
inline void random_rotation(FuzzInput& in, double R[9]) {
  double q[4];
  for (double& c : q) c = in.uniform(-1.0, 1.0);
  zelkon_scene::rotation_from_quaternion(q, R);
}

}  // namespace Zelkon::fuzz
