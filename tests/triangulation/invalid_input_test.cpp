// Inputs that define no point: fewer than two views, and non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "triangulation/solvers.h"

namespace triangulation_test {
namespace {

const double kPoint[3] = {0.3, -0.2, 0.5};

void expect_undefined(const double* X, double error, const std::string& what) {
  for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isnan(X[i])) << what << " X[" << i << "]";
  EXPECT_TRUE(std::isnan(error)) << what;
}

// No linear solution exists: NaN in result and error, nothing read beyond the given views
// (exactly sized arrays, or none at all), nothing printed.
TEST(TriangulateN, FewerThanTwoViewsGiveNaNAndReadNothing) {
  const Scene one = make_scene(1);
  const std::vector<double> uv = one.pixels(kPoint), d = one.directions(kPoint);
  struct Case {
    int k;
    bool null_arrays;
  };
  for (const Case c : {Case{0, true}, Case{1, false}, Case{-2, true}}) {
    const double* K = c.null_arrays ? nullptr : one.K.data();
    const double* R = c.null_arrays ? nullptr : one.R.data();
    const double* t = c.null_arrays ? nullptr : one.t.data();
    const std::string what = "k=" + std::to_string(c.k);
    double X[3] = {1, 2, 3}, error = 4;
    testing::internal::CaptureStdout();
    Zelkon::triangulate_n(c.k, c.null_arrays ? nullptr : uv.data(), X, K, R, t, &error, false);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << what;
    expect_undefined(X, error, what + " pinhole");

    double Y[3] = {1, 2, 3}, error_d = 4;
    testing::internal::CaptureStdout();
    Zelkon::triangulate_n(c.k, c.null_arrays ? nullptr : d.data(), Y, R, t, &error_d);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << what;
    expect_undefined(Y, error_d, what + " direction");

    double Z[3] = {1, 2, 3};
    Zelkon::triangulate_n(c.k, nullptr, Z, nullptr, nullptr, nullptr, nullptr, true);
    for (double v : Z) EXPECT_TRUE(std::isnan(v)) << what << " without error";
  }
}

// A NaN or infinity in any observation, K, R or t gives NaN, never a crash or a finite point.
TEST(Triangulate, NonFiniteInputGivesNaN) {
  const Scene scene = make_scene(3);
  enum Array { observation, intrinsics, rotation, translation };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Solver& solver : all_solvers()) {
    for (Array array : {observation, intrinsics, rotation, translation}) {
      if (array == intrinsics && solver.kind == Observation::directions) continue;
      for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        Scene s = scene;
        std::vector<double> obs = solver.observe(s, kPoint);
        // Always a value of view 1, which every form reads; the last element of its block.
        switch (array) {
          case observation:
            obs[solver.kind == Observation::pixels ? 3 : 5] = bad;
            break;
          case intrinsics:
            s.K[17] = bad;
            break;
          case rotation:
            s.R[13] = bad;
            break;
          case translation:
            s.t[5] = bad;
            break;
        }
        double X[3], error = 0;
        solver.run(s, obs, X, &error);
        expect_undefined(
            X, error, solver.name + " array " + std::to_string(array) + " " + std::to_string(bad));
      }
    }
  }
}

// Views that share a K still report a singular one once per view, as every view's inversion
// runs and fails.
TEST(Triangulate, SingularIntrinsicsReportedForEveryView) {
  Scene scene = make_scene(3);
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  for (int i = 0; i < scene.k; i++) std::copy(singular, singular + 9, scene.K.begin() + 9 * i);
  const std::string once = "[matrix_invert] Error[dgetrf]: 2\n[matrix_invert] Error[dgetri]: 2\n";
  for (const Solver& solver : all_solvers()) {
    if (solver.kind != Observation::pixels) continue;
    double X[3];
    testing::internal::CaptureStdout();
    solver.run(scene, solver.observe(scene, kPoint), X, nullptr);
    fflush(stdout);
    const std::string expected = solver.many_view ? once + once + once : once + once;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << solver.name;
  }
}

}  // namespace
}  // namespace triangulation_test
