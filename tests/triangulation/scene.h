#pragma once
// Views of known points for the triangulation tests: k cameras around the origin, their
// intrinsics, rotations and translations laid out view after view.

#include <cmath>
#include <vector>

#include "zelkon/rotation.h"

namespace triangulation_test {

struct Scene {
  int k = 0;
  std::vector<double> K, R, t;  // 9, 9 and 3 doubles per view

  // Camera coordinates R_i * X + t_i.
  void camera_point(int i, const double* X, double* c) const {
    for (int r = 0; r < 3; r++)
      c[r] = R[9 * i + 3 * r] * X[0] + R[9 * i + 3 * r + 1] * X[1] + R[9 * i + 3 * r + 2] * X[2] +
             t[3 * i + r];
  }
  // Pixel (u, v) of X in view i, for a camera looking along +z.
  std::vector<double> pixels(const double* X) const {
    std::vector<double> uv;
    for (int i = 0; i < k; i++) {
      double c[3];
      camera_point(i, X, c);
      const double x = c[0] / c[2], y = c[1] / c[2];
      const double* Ki = &K[9 * i];
      uv.push_back(Ki[0] * x + Ki[1] * y + Ki[2]);
      uv.push_back(Ki[4] * y + Ki[5]);
    }
    return uv;
  }
  // Directions R_i * X + t_i, scaled by a different factor per view (length must not matter).
  std::vector<double> directions(const double* X) const {
    std::vector<double> d;
    for (int i = 0; i < k; i++) {
      double c[3];
      camera_point(i, X, c);
      for (double v : c) d.push_back(v * (0.5 + i));
    }
    return d;
  }
};

// k views about `distance` (6 unless given) from the origin, each turned a little
// differently; view i has focal length 800 + 40 i, a small skew and its own principal point.
inline Scene make_scene(int k, double distance = 6) {
  Scene s;
  s.k = k;
  for (int i = 0; i < k; i++) {
    const double a = 0.25 * i - 0.5;
    double R[3][3];
    Zelkon::EulerAngleOPK2Matrix(R, 0.1 * std::sin(1.3 * i), a, 0.05 * i);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) s.R.push_back(R[r][c]);
    // Centre C = (d sin a, 0.2 i - 0.4, -d cos a) seen from the rotation: t = -R C.
    const double C[3] = {distance * std::sin(a), 0.2 * i - 0.4, -distance * std::cos(a)};
    for (int r = 0; r < 3; r++) s.t.push_back(-(R[r][0] * C[0] + R[r][1] * C[1] + R[r][2] * C[2]));
    const double f = 800 + 40 * i;
    const double K[9] = {f, 0.5 * i, 320.0 + 3 * i, 0, f * 1.01, 240.0 - 2 * i, 0, 0, 1};
    s.K.insert(s.K.end(), K, K + 9);
  }
  return s;
}

}  // namespace triangulation_test
