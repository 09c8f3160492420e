#pragma once
// Synthetic scenes for the DLT and projection refinement tests: a pose [R | t], world points
// and their exact observations.

#include <cmath>
#include <random>
#include <vector>

#include "support/scene.h"

namespace zelkon_test {

// R turns vectors by `angle` about the unit vector along `axis` (row-major).
inline void rotation_about_axis(const double* axis, double angle, double* R) {
  zelkon_scene::rotation_about_axis(axis, angle, *reinterpret_cast<double(*)[3][3]>(R));
}

inline void apply_projection(const double* P, const double* X, double* p) {
  for (int r = 0; r < 3; r++)
    p[r] = P[r * 4] * X[0] + P[r * 4 + 1] * X[1] + P[r * 4 + 2] * X[2] + P[r * 4 + 3];
}

struct Scene {
  int n = 0;
  double f = 800.0;
  double P[12];                  // [R | t]
  std::vector<double> world;     // 3n
  std::vector<double> image;     // 2n, pinhole looking along -z
  std::vector<double> bearings;  // 3n, of varied lengths
};

// Camera-frame points in front of a pinhole camera that looks along -z, or, when
// `all_around`, in every direction from the camera; then carried into the world frame.
// The pose's rotation is R (row-major).
inline Scene make_scene_with_rotation(int n, const double* R, unsigned seed,
                                      bool all_around = false) {
  Scene s;
  s.n = n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), depth(4.0, 8.0), length(0.5, 2.0);
  const double t[3] = {0.3, -0.2, 1.5};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) s.P[i * 4 + j] = R[i * 3 + j];
    s.P[i * 4 + 3] = t[i];
  }
  for (int k = 0; k < n; k++) {
    double p[3];
    if (all_around) {
      const double az = M_PI * unit(rng), el = 1.2 * unit(rng), d = depth(rng);
      p[0] = d * std::cos(el) * std::cos(az);
      p[1] = d * std::cos(el) * std::sin(az);
      p[2] = d * std::sin(el);
    } else {
      const double d = depth(rng);
      p[0] = 0.6 * d * unit(rng);
      p[1] = 0.45 * d * unit(rng);
      p[2] = -d;
    }
    // X = R^T (p - t)
    for (int j = 0; j < 3; j++) {
      double x = 0;
      for (int i = 0; i < 3; i++) x += R[i * 3 + j] * (p[i] - t[i]);
      s.world.push_back(x);
    }
    s.image.push_back(s.f * p[0] / (-p[2]));
    s.image.push_back(s.f * p[1] / (-p[2]));
    const double l = length(rng);
    for (int i = 0; i < 3; i++) s.bearings.push_back(l * p[i]);
  }
  return s;
}

inline Scene make_scene(int n, const double* axis, double angle, unsigned seed,
                        bool all_around = false) {
  double R[9];
  rotation_about_axis(axis, angle, R);
  return make_scene_with_rotation(n, R, seed, all_around);
}

}  // namespace zelkon_test
