#pragma once
// Pinhole views on an arc about a point cloud at the origin, for the triangulation tests and
// benchmarks: view after view, K (9 doubles), R (9) and t (3), row-major, x = R X + t.
// Camera i sits at (d sin a_i, h_i, -d cos a_i), turned by the omega-phi-kappa angles
// (omega_i, a_i, kappa_i), so that it faces the origin from its place on the arc.

#include <cmath>
#include <vector>

#include "zelkon/rotation.h"

namespace zelkon_scene {

struct Views {
  int k = 0;
  std::vector<double> K, R, t;  // 9, 9 and 3 doubles per view

  // Camera coordinates R_i X + t_i.
  void camera_point(int i, const double* X, double* c) const {
    for (int r = 0; r < 3; r++)
      c[r] = R[9 * i + 3 * r] * X[0] + R[9 * i + 3 * r + 1] * X[1] + R[9 * i + 3 * r + 2] * X[2] +
             t[3 * i + r];
  }
};

// Appends the view at angle a (radians) on the arc of radius `distance`, at height h.
inline void add_arc_view(Views& v, const double K[9], double distance, double a, double h, double omega,
                         double kappa) {
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, omega, a, kappa);
  const double C[3] = {distance * std::sin(a), h, -distance * std::cos(a)};
  for (int r = 0; r < 3; r++) v.R.insert(v.R.end(), R[r], R[r] + 3);
  for (int r = 0; r < 3; r++) v.t.push_back(-(R[r][0] * C[0] + R[r][1] * C[1] + R[r][2] * C[2]));
  v.K.insert(v.K.end(), K, K + 9);
  ++v.k;
}

}  // namespace zelkon_scene
