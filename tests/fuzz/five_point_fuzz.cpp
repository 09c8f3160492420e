// relative_pose_5pt on random five-point problems: a true motion and five points in front of
// both cameras, bearings of random lengths, at times spoiled by NaN, infinity, zero, huge or
// tiny values, repeated or reversed bearings, or points on a plane or a line. Properties:
// at most ten poses; every pose is a rotation with |t| = 1, finite, meets the five epipolar
// constraints and puts all five points in front of both cameras (for bearings the library
// accepts). Anything: no crash, no hang.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "relative/essential.h"
#include "relative/five_point.h"
#include "zelkon/two_view.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  double R[9];
  random_rotation(in, R);
  double t[3] = {in.uniform(-1, 1), in.uniform(-1, 1), in.uniform(-1, 1)};
  const int layout = in.byte() % 8;  // 0: a plane, 1: a line, else spread
  double b1[5][3], b2[5][3];
  for (int k = 0; k < 5; ++k) {
    double X[3] = {in.uniform(-2, 2), in.uniform(-2, 2), in.uniform(2, 10)};
    if (layout == 0) X[2] = 6.0 + 0.2 * X[0];
    if (layout == 1) X[1] = 0.5 * X[0], X[2] = 6.0 + 0.1 * X[0];
    const double length = std::fabs(in.scaled(-3, 3));
    for (int i = 0; i < 3; ++i) {
      const double x2 = R[3 * i] * X[0] + R[3 * i + 1] * X[1] + R[3 * i + 2] * X[2] + t[i];
      b1[k][i] = X[i] * length;
      b2[k][i] = x2;
    }
  }
  if (in.byte() % 4 == 0) {
    const int count = in.in_range(1, 4);
    for (int c = 0; c < count; ++c) {
      double(*b)[3] = in.flag() ? b1 : b2;
      const int k = in.in_range(0, 4);
      switch (in.byte() % 4) {
        case 0: b[k][in.in_range(0, 2)] = in.any_double(); break;
        case 1: b[k][0] = b[k][1] = b[k][2] = 0.0; break;
        case 2: std::memcpy(b[k], b[(k + 1) % 5], sizeof b[k]); break;
        default:
          for (int i = 0; i < 3; ++i) b[k][i] = -b[(k + 2) % 5][i];
      }
    }
  }
  CameraPose poses[10];
  const int n = relative_pose_5pt(b1, b2, poses);
  FUZZ_CHECK(n >= 0 && n <= 10, "%d poses", n);
  double q1[5][3], q2[5][3];
  bool usable = true;
  for (int k = 0; k < 5; ++k)
    usable = usable && detail::unit_bearing(b1[k], q1[k]) && detail::unit_bearing(b2[k], q2[k]);
  if (!usable) {
    FUZZ_CHECK(n == 0, "%d poses from unusable bearings", n);
    return 0;
  }
  for (int s = 0; s < n; ++s) {
    const CameraPose& p = poses[s];
    FUZZ_CHECK(all_finite(&p.R[0][0], 9) && all_finite(p.t, 3), "pose %d not finite", s);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double d = p.R[i][0] * p.R[j][0] + p.R[i][1] * p.R[j][1] + p.R[i][2] * p.R[j][2];
        FUZZ_CHECK(std::fabs(d - (i == j)) < 1e-9, "pose %d: R R^T off by %g", s, d - (i == j));
      }
    double c[3];
    detail::cross3(p.R[0], p.R[1], c);
    FUZZ_CHECK(detail::dot3(c, p.R[2]) > 0, "pose %d: a reflection", s);
    FUZZ_CHECK(std::fabs(detail::dot3(p.t, p.t) - 1.0) < 1e-9, "pose %d: |t|^2 = %g", s,
               detail::dot3(p.t, p.t));
    double E[3][3];
    detail::essential_from_pose(p, E);
    for (int k = 0; k < 5; ++k) {
      double Eb[3];
      for (int i = 0; i < 3; ++i) Eb[i] = detail::dot3(E[i], q1[k]);
      FUZZ_CHECK(std::fabs(detail::dot3(q2[k], Eb)) <= 1e-9, "pose %d misses point %d by %g", s,
                 k, detail::dot3(q2[k], Eb));
      FUZZ_CHECK(detail::in_front(p, q1[k], q2[k]), "pose %d puts point %d behind", s, k);
    }
  }
  return 0;
}
