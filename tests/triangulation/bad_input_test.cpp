// Bad input to the triangulations beyond fewer than two views and non-finite values (see
// invalid_input_test.cpp): view counts too large for 32-bit sizes, and degenerate geometry.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "support/capture.h"
#include "triangulation/solvers.h"

namespace triangulation_test {
namespace {

using Zelkon::testing_support::stdout_of;

// Counts whose refinement work array (8k + 15 doubles) would overflow an int are refused like
// k < 2: NaN, nothing read (all arrays null), nothing printed.
TEST(BadInput, ViewCountsBeyondThirtyTwoBitSizesAreRefused) {
  for (int k : {268435455, INT_MAX / 2 + 1, INT_MAX}) {
    double X[3] = {1, 2, 3}, e = 4, Y[3] = {1, 2, 3}, f = 4;
    EXPECT_EQ(stdout_of([&] {
                Zelkon::triangulate_n(k, nullptr, X, nullptr, nullptr, nullptr, &e, false);
                Zelkon::triangulate_n(k, nullptr, Y, nullptr, nullptr, &f);
              }),
              "")
        << k;
    for (double v : {X[0], X[1], X[2], e, Y[0], Y[1], Y[2], f}) EXPECT_TRUE(std::isnan(v)) << k;
  }
}

bool all_nan(const double* X, double e) {
  return std::isnan(X[0]) && std::isnan(X[1]) && std::isnan(X[2]) && std::isnan(e);
}

// Views that share one centre see the point along one line at any depth: every form gives
// NaN in result and error, prints nothing, whatever the rotations and observations.
TEST(BadInput, ViewsThatShareOneCentreGiveNaN) {
  const double X[3] = {0.3, -0.2, 0.5};
  struct Case {
    std::string name;
    int k;
    void (*spoil)(Scene&);
  };
  const std::vector<Case> cases = {
      // Every view the same: one ray, no baseline.
      {"every view the same", 3,
       [](Scene& s) {
         for (int i = 1; i < s.k; i++) {
           std::copy(s.K.begin(), s.K.begin() + 9, s.K.begin() + 9 * i);
           std::copy(s.R.begin(), s.R.begin() + 9, s.R.begin() + 9 * i);
           std::copy(s.t.begin(), s.t.begin() + 3, s.t.begin() + 3 * i);
         }
       }},
      // All centres at the origin, turned differently: every ray passes through it.
      {"one common centre at the origin", 3,
       [](Scene& s) {
         for (double& v : s.t) v = 0;
       }},
      // Turned differently about the common centre (2, 1, -6): t = -R C for each view.
      {"one common centre, turned views", 4,
       [](Scene& s) {
         const double C[3] = {2, 1, -6};
         for (int i = 0; i < s.k; i++)
           for (int r = 0; r < 3; r++)
             s.t[3 * i + r] = -(s.R[9 * i + 3 * r] * C[0] + s.R[9 * i + 3 * r + 1] * C[1] +
                                s.R[9 * i + 3 * r + 2] * C[2]);
       }},
      // The reported case: K = [[800, 0, 320], [0, 800, 240], [0, 0, 1]], R = I,
      // t = (-1, 0, 0.2) in five identical views.
      {"five identical views", 5,
       [](Scene& s) {
         const double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
         const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
         const double t[3] = {-1, 0, 0.2};
         for (int i = 0; i < s.k; i++) {
           std::copy(K, K + 9, s.K.begin() + 9 * i);
           std::copy(I, I + 9, s.R.begin() + 9 * i);
           std::copy(t, t + 3, s.t.begin() + 3 * i);
         }
       }},
  };
  for (const Case& c : cases) {
    Scene s = make_scene(c.k);
    c.spoil(s);
    for (const Solver& solver : all_solvers()) {
      const std::string what = c.name + ", " + solver.name;
      std::vector<double> obs = solver.observe(s, X);
      for (std::size_t i = 0; i < obs.size(); i++) obs[i] *= 1 + 1e-4 * std::sin(3.0 * i);
      double r[3], e = 0;
      EXPECT_EQ(stdout_of([&] { solver.run(s, obs, r, &e); }), "") << what;
      EXPECT_TRUE(all_nan(r, e)) << what << ": " << r[0] << " " << r[1] << " " << r[2] << " " << e;
    }
  }
}

// Centres a millimetre apart still define the point (the test above is not a threshold on
// the baseline's size, only on rounding).
TEST(BadInput, CentresCloseTogetherStillTriangulate) {
  const double X[3] = {0.3, -0.2, 0.5};
  Scene s = make_scene(3);
  const double C0[3] = {2, 1, -6};
  for (int i = 0; i < s.k; i++) {
    const double C[3] = {C0[0] + 1e-3 * i, C0[1], C0[2] - 1e-3 * i};
    for (int r = 0; r < 3; r++)
      s.t[3 * i + r] = -(s.R[9 * i + 3 * r] * C[0] + s.R[9 * i + 3 * r + 1] * C[1] +
                         s.R[9 * i + 3 * r + 2] * C[2]);
  }
  for (const Solver& solver : all_solvers()) {
    double r[3], e = 0;
    solver.run(s, solver.observe(s, X), r, &e);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(r[i], X[i], 1e-6) << solver.name;
  }
}

// A direction of zero length points nowhere: NaN, whether one direction or all are zero.
// Directions of any other finite length, however small or large, see the same point.
TEST(BadInput, ZeroDirectionsGiveNaNAndAnyOtherLengthWorks) {
  const double X[3] = {0.3, -0.2, 0.5};
  const Scene s = make_scene(3);
  for (const Solver& solver : all_solvers()) {
    if (solver.kind != Observation::directions) continue;
    const std::vector<double> d = solver.observe(s, X);
    double expected[3], e0;
    solver.run(s, d, expected, &e0);
    // Zero directions.
    for (int zeros : {1, 2, 3}) {
      std::vector<double> z = d;
      for (int i = 0; i < zeros; i++) z[3 * i] = z[3 * i + 1] = z[3 * i + 2] = 0;
      double r[3], e = 0;
      EXPECT_EQ(stdout_of([&] { solver.run(s, z, r, &e); }), "") << solver.name;
      EXPECT_TRUE(all_nan(r, e)) << solver.name << " with " << zeros << " zero directions";
    }
    // Every direction, or only the first, scaled to the ends of the double range.
    for (double scale : {1e-300, 1e-170, 1e170, 1e300}) {
      for (bool all : {false, true}) {
        std::vector<double> scaled = d;
        for (std::size_t i = 0; i < (all ? scaled.size() : 3); i++) scaled[i] *= scale;
        double r[3], e = -1;
        solver.run(s, scaled, r, &e);
        for (int i = 0; i < 3; i++)
          EXPECT_NEAR(r[i], expected[i], 1e-9) << solver.name << " scale " << scale << " " << all;
        EXPECT_LT(e, 1e-12) << solver.name << " scale " << scale;
      }
    }
  }
}

}  // namespace
}  // namespace triangulation_test
