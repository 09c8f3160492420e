// What the reported error measures: a root of a sum of squares for pinhole views, a sum of
// squares for two direction views, and the per-view root mean square of the many-view forms.
#include <gtest/gtest.h>

#include <cmath>

#include "triangulation/solvers.h"

namespace triangulation_test {
namespace {

const double kPoint[3] = {0.3, -0.2, 0.5};

// Two views whose best point leaves the residuals (0.1, 0, 0, 0): one coordinate of view 0
// does not change with the point (the projection's x is always kAlpha; for directions the
// azimuth is always 0), so that residual stays at 0.1 while the other three are fitted.
const double kAlpha = 0.05;

Scene blind_scene(Observation kind) {
  Scene s = make_scene(2);
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(I, I + 9, s.K.begin());
  std::copy(I, I + 9, s.K.begin() + 9);
  const double t0[3] = {5, 0.7, 5};
  std::copy(I, I + 9, s.R.begin());
  std::copy(t0, t0 + 3, s.t.begin());
  if (kind == Observation::pixels) {  // c.x = kAlpha * c.z
    for (int j = 0; j < 3; j++) s.R[j] = kAlpha * s.R[6 + j];
    s.t[0] = kAlpha * s.t[2];
  } else {  // c.y = 0 with c.x > 0
    for (int j = 0; j < 3; j++) s.R[3 + j] = 0;
    s.t[1] = 0;
  }
  return s;
}

std::vector<double> blind_observations(const Scene& s, Observation kind) {
  if (kind == Observation::pixels) {
    std::vector<double> uv = s.pixels(kPoint);
    uv[0] += 0.1;
    return uv;
  }
  // Azimuth 0.1 where 0 is seen, at the same elevation.
  std::vector<double> d = s.directions(kPoint);
  const double elevation = std::atan2(d[2], d[0]);
  d[0] = std::cos(elevation) * std::cos(0.1);
  d[1] = std::cos(elevation) * std::sin(0.1);
  d[2] = std::sin(elevation);
  return d;
}

TEST(TriangulationError, ResidualsOfPointOneInOneComponent) {
  struct Case {
    const char* solver;
    double expected;
  };
  const Case cases[] = {
      {"two-view pinhole", 0.1},                    // sqrt(0.1^2)
      {"two-view direction", 0.01},                 // 0.1^2, no root
      {"many-view pinhole", 0.1 / std::sqrt(2.0)},  // sqrt(0.1^2 / 2)
      {"many-view direction", 0.1},                 // sqrt(2 * 0.1^2 / 2)
  };
  for (const Solver& solver : all_solvers()) {
    const Case* c = nullptr;
    for (const Case& each : cases)
      if (solver.name == each.solver) c = &each;
    ASSERT_NE(c, nullptr);
    const Scene scene = blind_scene(solver.kind);
    double X[3], error = -1;
    solver.run(scene, blind_observations(scene, solver.kind), X, &error);
    EXPECT_NEAR(error, c->expected, 1e-9) << solver.name;
    // The constant residual dominates the sum of squares, so the refinement stops early.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(X[i], kPoint[i], 1e-4) << solver.name;
  }
}

// On the same noisy data, triangulate_n with k = 2 finds the same point to rounding (both
// refine to the same tolerance) and reports the two-view pinhole error divided by sqrt(2),
// and the square root of the two-view direction error.
TEST(TriangulationError, TwoViewsThroughTheManyViewForm) {
  const Scene scene = make_scene(2);
  const double moved[3] = {0.32, -0.17, 0.46};
  for (Observation kind : {Observation::pixels, Observation::directions}) {
    const Solver two{"two", kind, false}, many{"many", kind, true};
    std::vector<double> obs = two.observe(scene, kPoint);
    const std::vector<double> other = two.observe(scene, moved);
    obs[1] = other[1];
    obs[2] = other[2];
    double X2[3], Xn[3], e2 = -1, en = -1;
    two.run(scene, obs, X2, &e2);
    many.run(scene, obs, Xn, &en);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(Xn[i], X2[i], 1e-14);
    const double expected = kind == Observation::pixels ? e2 / std::sqrt(2.0) : std::sqrt(e2);
    EXPECT_GT(en, 1e-4);
    EXPECT_NEAR(en, expected, 1e-12 * expected);
  }
}

}  // namespace
}  // namespace triangulation_test
