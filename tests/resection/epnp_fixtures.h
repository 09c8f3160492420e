#pragma once
// The EPnP tests' choice of the shared point sets (support/pose_scenes.h), each drawn from
// its own seed, and the check that an estimator returns a scene's pose.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/pose_scenes.h"

namespace Zelkon {
namespace test {

using Scene = zelkon_scene::PointScene;
using zelkon_scene::add_camera_point;
using zelkon_scene::add_world_point;

// Points in [-2,2] x [-2,2] x [4,8] in front of a pinhole camera; t (the world origin in the
// camera frame) in [-2,2]^3.
inline Scene box_scene(unsigned seed, int n) {
  zelkon_scene::Rng rng(seed);
  zelkon_scene::BoxSceneOptions o;
  for (int i = 0; i < 3; ++i) o.t_lo[i] = -2, o.t_hi[i] = 2;
  return zelkon_scene::box_scene(rng, n, o);
}

// Points at distance 2 to 8 in every direction around the camera.
inline Scene sphere_scene(unsigned seed, int n) {
  zelkon_scene::Rng rng(seed);
  zelkon_scene::SphereSceneOptions o;
  o.r_lo = 2;
  for (int i = 0; i < 3; ++i) o.t_lo[i] = -2, o.t_hi[i] = 2;
  return zelkon_scene::sphere_scene(rng, n, o);
}

// A target in the world plane z = 0 ([-1,1]^2, or [-extent, extent]^2), seen from about
// `height` above it (negative: from below), within about 1.5 sideways of its centre,
// the camera looking at a point near the centre.
inline Scene plane_scene(unsigned seed, int n, double height, double extent = 1.0) {
  zelkon_scene::Rng rng(seed);
  zelkon_scene::PlanarSceneOptions o;
  const double h = std::fabs(height);
  o.half = extent;
  o.d_lo = h;
  o.d_hi = std::sqrt(h * h + 4.5);
  o.max_tilt = std::atan(1.5 * std::sqrt(2.0) / h);
  o.aim_jitter = 0.3;
  o.side = height > 0 ? 1 : -1;
  return zelkon_scene::planar_scene(rng, n, o);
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
  EXPECT_LT(max_abs_difference(R, s.pose.R), tol);
  EXPECT_LT(max_abs_difference(t, s.pose.t, 3), tol);
}

}  // namespace test
}  // namespace Zelkon
