#pragma once
// Synthetic scenes for the EPnP tests: a pose and world points with their camera-frame
// coordinates, from a seeded generator so that every run sees the same data.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "zelkon/rotation.h"

namespace Zelkon {
namespace test {

struct Scene {
  double R[3][3];
  double t[3];
  std::vector<double> world;   // 3 per point
  std::vector<double> camera;  // 3 per point, R world + t
  int size() const { return static_cast<int>(world.size() / 3); }
};

inline void add_camera_point(Scene& s, const double pc[3]) {
  // world = R^T (pc - t)
  for (int k = 0; k < 3; ++k) {
    s.world.push_back(s.R[0][k] * (pc[0] - s.t[0]) + s.R[1][k] * (pc[1] - s.t[1]) +
                      s.R[2][k] * (pc[2] - s.t[2]));
    s.camera.push_back(pc[k]);
  }
}

inline void add_world_point(Scene& s, const double pw[3]) {
  for (int k = 0; k < 3; ++k) {
    s.world.push_back(pw[k]);
    s.camera.push_back(s.R[k][0] * pw[0] + s.R[k][1] * pw[1] + s.R[k][2] * pw[2] + s.t[k]);
  }
}

inline void random_pose(std::mt19937& rng, Scene& s) {
  std::uniform_real_distribution<double> angle(-3.0, 3.0), half(-1.5, 1.5), shift(-2.0, 2.0);
  EulerAngleOPK2Matrix(s.R, angle(rng), half(rng), angle(rng));
  for (double& v : s.t) v = shift(rng);
}

// Points uniform in [-2,2] x [-2,2] x [4,8] in front of a pinhole camera.
inline Scene box_scene(unsigned seed, int n) {
  std::mt19937 rng(seed);
  Scene s;
  random_pose(rng, s);
  std::uniform_real_distribution<double> xy(-2.0, 2.0), z(4.0, 8.0);
  for (int i = 0; i < n; ++i) {
    const double pc[3] = {xy(rng), xy(rng), z(rng)};
    add_camera_point(s, pc);
  }
  return s;
}

// Points at distance 2 to 8 in every direction around the camera.
inline Scene sphere_scene(unsigned seed, int n) {
  std::mt19937 rng(seed);
  Scene s;
  random_pose(rng, s);
  std::normal_distribution<double> dir(0.0, 1.0);
  std::uniform_real_distribution<double> dist(2.0, 8.0);
  for (int i = 0; i < n; ++i) {
    double d[3] = {dir(rng), dir(rng), dir(rng)};
    const double scale = dist(rng) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double pc[3] = {d[0] * scale, d[1] * scale, d[2] * scale};
    add_camera_point(s, pc);
  }
  return s;
}

// A target in the world plane z = 0 ([-1,1]^2, or [-extent, extent]^2), seen from height
// `height` (negative: from below the plane), the camera looking at a point near the origin.
inline Scene plane_scene(unsigned seed, int n, double height, double extent = 1.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Scene s;
  const double C[3] = {1.5 * u(rng), 1.5 * u(rng), height};
  const double target[3] = {0.3 * u(rng), 0.3 * u(rng), 0.0};
  double z[3], x[3], y[3];
  double len = 0;
  for (int k = 0; k < 3; ++k) {
    z[k] = target[k] - C[k];
    len += z[k] * z[k];
  }
  for (double& v : z) v /= std::sqrt(len);
  // x: any direction across z, turned by a random roll.
  const double roll = 3.0 * u(rng);
  const double a[3] = {std::cos(roll), std::sin(roll), 0.0};
  x[0] = a[1] * z[2] - a[2] * z[1];
  x[1] = a[2] * z[0] - a[0] * z[2];
  x[2] = a[0] * z[1] - a[1] * z[0];
  len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (double& v : x) v /= len;
  y[0] = z[1] * x[2] - z[2] * x[1];
  y[1] = z[2] * x[0] - z[0] * x[2];
  y[2] = z[0] * x[1] - z[1] * x[0];
  for (int k = 0; k < 3; ++k) {
    s.R[0][k] = x[k];
    s.R[1][k] = y[k];
    s.R[2][k] = z[k];
  }
  for (int r = 0; r < 3; ++r) s.t[r] = -(s.R[r][0] * C[0] + s.R[r][1] * C[1] + s.R[r][2] * C[2]);
  for (int i = 0; i < n; ++i) {
    const double pw[3] = {extent * u(rng), extent * u(rng), 0.0};
    add_world_point(s, pw);
  }
  return s;
}

inline double max_abs_difference(const double A[3][3], const double B[3][3]) {
  double m = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m = std::fmax(m, std::fabs(A[i][j] - B[i][j]));
  return m;
}

inline double max_abs_difference(const double* a, const double* b, int n) {
  double m = 0;
  for (int i = 0; i < n; ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

// compute_pose returns the scene's pose with a near-zero error.
template <class Estimator>
void expect_pose(Estimator& e, const Scene& s, double tol = 1e-6) {
  double R[3][3], t[3];
  const double err = e.compute_pose(R, t);
  EXPECT_LT(err, tol);
  EXPECT_LT(max_abs_difference(R, s.R), tol);
  EXPECT_LT(max_abs_difference(t, s.t, 3), tol);
}

}  // namespace test
}  // namespace Zelkon
