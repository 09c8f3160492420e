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

// Degenerate views: the call returns, prints nothing, and either gives a point that fits
// every observation (error near 0) or non-finite coordinates.
TEST(BadInput, DegenerateGeometry) {
  const double X[3] = {0.3, -0.2, 0.5};
  struct Case {
    std::string name;
    void (*spoil)(Scene&);
    // Per solver, in the order of all_solvers(): true when the result is not finite.
    std::vector<bool> non_finite;
  };
  const std::vector<Case> cases = {
      // Every view the same: one ray, no baseline. The pinhole pair's 4x3 system has rank 2.
      {"every view the same",
       [](Scene& s) {
         for (int i = 1; i < s.k; i++) {
           std::copy(s.K.begin(), s.K.begin() + 9, s.K.begin() + 9 * i);
           std::copy(s.R.begin(), s.R.begin() + 9, s.R.begin() + 9 * i);
           std::copy(s.t.begin(), s.t.begin() + 3, s.t.begin() + 3 * i);
         }
       },
       {true, false, false, false}},
      // All centres at the origin, turned differently: every ray meets there.
      {"one common centre",
       [](Scene& s) {
         for (double& v : s.t) v = 0;
       },
       {false, false, false, false}},
  };
  const std::vector<Solver> solvers = all_solvers();
  for (const Case& c : cases) {
    Scene s = make_scene(3);
    c.spoil(s);
    for (std::size_t j = 0; j < solvers.size(); j++) {
      const std::string what = c.name + ", " + solvers[j].name;
      const std::vector<double> obs = solvers[j].observe(s, X);
      double r[3], e = 0;
      EXPECT_EQ(stdout_of([&] { solvers[j].run(s, obs, r, &e); }), "") << what;
      const bool finite = std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]);
      EXPECT_EQ(!finite, c.non_finite[j]) << what;
      if (finite && std::isfinite(e)) {
        EXPECT_LT(e, 1e-6) << what;
      }
    }
  }
}

}  // namespace
}  // namespace triangulation_test
