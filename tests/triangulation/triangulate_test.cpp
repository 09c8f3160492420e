#include <gtest/gtest.h>

#include <cmath>

#include "triangulation/solvers.h"

namespace triangulation_test {
namespace {

const double kPoint[3] = {0.3, -0.2, 0.5};

// Noise-free observations give back the point, with two views and with five. The five views
// have different intrinsics, so this also shows each view normalised with its own K.
TEST(Triangulate, NoiseFreeViewsRecoverThePoint) {
  for (const Solver& solver : all_solvers()) {
    for (int k : {2, 5}) {
      if (k != 2 && !solver.many_view) continue;
      const Scene scene = make_scene(k);
      const std::vector<double> obs = solver.observe(scene, kPoint);
      double X[3], error = -1;
      solver.run(scene, obs, X, &error);
      for (int i = 0; i < 3; i++) EXPECT_NEAR(X[i], kPoint[i], 1e-9) << solver.name << " k=" << k;
      EXPECT_GE(error, 0.0) << solver.name;
      EXPECT_LT(error, 1e-9) << solver.name << " k=" << k;
    }
  }
}

// A view normalised with another view's K would no longer agree with the others.
TEST(Triangulate, EachViewUsesItsOwnIntrinsics) {
  const Scene scene = make_scene(5);
  const std::vector<double> uv = scene.pixels(kPoint);
  Scene shared = scene;
  for (int i = 1; i < shared.k; i++)
    std::copy(scene.K.begin(), scene.K.begin() + 9, shared.K.begin() + 9 * i);
  double X[3], own = -1, wrong = -1;
  Zelkon::triangulate_n(5, uv.data(), X, scene.K.data(), scene.R.data(), scene.t.data(), &own,
                        false);
  Zelkon::triangulate_n(5, uv.data(), X, shared.K.data(), shared.R.data(), shared.t.data(), &wrong,
                        false);
  EXPECT_LT(own, 1e-9);
  EXPECT_GT(wrong, 1e-4);
}

TEST(Triangulate, NullErrorPointerWritesTheSameResult) {
  const Scene scene = make_scene(3);
  const double noisy[3] = {0.31, -0.18, 0.52};
  for (const Solver& solver : all_solvers()) {
    std::vector<double> obs = solver.observe(scene, kPoint);
    const std::vector<double> other = solver.observe(scene, noisy);
    obs[1] = other[1];  // one inconsistent coordinate, so the error is not zero
    double with[3], without[3], error = -1;
    solver.run(scene, obs, with, &error);
    solver.run(scene, obs, without, nullptr);
    EXPECT_GT(error, 0.0) << solver.name;
    for (int i = 0; i < 3; i++) EXPECT_EQ(with[i], without[i]) << solver.name;
  }
}

// With K = I and negative_z, (u, v) stands for the normalised observation (-u, -v).
TEST(Triangulate, NegativeZWithIdentityIntrinsicsNegatesTheImagePoints) {
  Scene scene = make_scene(4);
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < scene.k; i++) std::copy(I, I + 9, scene.K.begin() + 9 * i);
  const std::vector<double> xy = scene.pixels(kPoint);
  std::vector<double> negated(xy);
  for (double& v : negated) v = -v;

  for (const Solver& solver : all_solvers()) {
    if (solver.kind != Observation::pixels) continue;
    double X[3], Xneg[3], e, eneg;
    solver.run(scene, xy, X, &e, false);
    solver.run(scene, negated, Xneg, &eneg, true);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(Xneg[i], kPoint[i], 1e-9) << solver.name;
      EXPECT_EQ(Xneg[i], X[i]) << solver.name;
    }
    EXPECT_EQ(eneg, e);
  }
}

}  // namespace
}  // namespace triangulation_test
