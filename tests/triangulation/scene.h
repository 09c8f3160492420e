#pragma once
// Views of known points for the triangulation tests: k cameras on the shared arc about the
// origin (support/arc_views.h), each with its own intrinsics, and the observations of a point.

#include <cmath>
#include <vector>

#include "support/arc_views.h"

namespace triangulation_test {

struct Scene : zelkon_scene::Views {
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
  for (int i = 0; i < k; i++) {
    const double f = 800 + 40 * i;
    const double K[9] = {f, 0.5 * i, 320.0 + 3 * i, 0, f * 1.01, 240.0 - 2 * i, 0, 0, 1};
    zelkon_scene::add_arc_view(s, K, distance, 0.25 * i - 0.5, 0.2 * i - 0.4, 0.1 * std::sin(1.3 * i), 0.05 * i);
  }
  return s;
}

}  // namespace triangulation_test
