// Internal: the side equations themselves.
#include "resection/side_equations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Zelkon {
namespace {

// A camera at the origin and three points at known distances along three rays.
struct Triangle {
  detail::SideEquations eq;
  double distances[3];
};

// Builds the equations from known geometry so that the distances 10, 11 and 9.5 solve them up to
// rounding. Each pair obeys the law of cosines written with the versine v = 1 - cos: (si - sj)^2 +
// 2 si sj v = side^2. For points 0 and 1, v is about 0.0143, so 1 + 220 v gives about 4.149.
Triangle MakeTriangle() {
  const double rays[3][3] = {{0.1, 0.0, 1.0}, {-0.05, 0.08, 1.0}, {0.02, -0.1, 1.0}};
  Triangle t{{}, {10.0, 11.0, 9.5}};
  double X[3][3];
  for (int i = 0; i < 3; i++) {
    const double len = std::sqrt(rays[i][0] * rays[i][0] + rays[i][1] * rays[i][1] + 1.0);
    for (int k = 0; k < 3; k++) X[i][k] = rays[i][k] / len * t.distances[i];
  }
  // Fixes the slot order shared by versines and squaredSides: slot 0 is the side 0-1, slot 1 is
  // 0-2 and slot 2 is 1-2.
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int p = 0; p < 3; p++) {
    const int i = pairs[p][0], j = pairs[p][1];
    double dot = 0, ni = 0, nj = 0, side2 = 0;
    for (int k = 0; k < 3; k++) {
      dot += X[i][k] * X[j][k];
      ni += X[i][k] * X[i][k];
      nj += X[j][k] * X[j][k];
      side2 += (X[i][k] - X[j][k]) * (X[i][k] - X[j][k]);
    }
    t.eq.versines[p] = 1 - dot / std::sqrt(ni * nj);
    t.eq.squaredSides[p] = side2;
  }
  return t;
}

TEST(RefineDistances, ConvergesFromNearbyDistancesAndRefusesTheRest) {
  const Triangle t = MakeTriangle();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double start[3];
    bool refined;
  } cases[] = {
      {"exact", {10.0, 11.0, 9.5}, true},
      {"within a few percent", {10.3, 10.8, 9.7}, true},
      {"twice the distances", {20.0, 22.0, 19.0}, false},
      {"a zero distance", {10.0, 0.0, 9.5}, false},
      {"a negative distance", {10.0, -11.0, 9.5}, false},
      {"NaN", {10.0, nan, 9.5}, false},
      {"infinity", {inf, 11.0, 9.5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double s[3] = {c.start[0], c.start[1], c.start[2]};
    EXPECT_EQ(c.refined, detail::refine_distances(t.eq, s));
    for (int k = 0; k < 3; k++) {
      if (c.refined) {
        // Relative to the distance: about 1e-11 for a distance of 10.
        EXPECT_NEAR(t.distances[k], s[k], 1e-12 * t.distances[k]);
      } else if (!std::isnan(c.start[k])) {
        EXPECT_EQ(c.start[k], s[k]) << "moved although refused";
      }
    }
  }
}

TEST(RefineDistances, RefusesUndefinedEquations) {
  const Triangle good = MakeTriangle();
  struct Case {
    const char* name;
    int slot;
    bool side;  // the squared side rather than the versine
    double value;
  } cases[] = {
      {"zero side", 1, true, 0.0},
      {"negative side", 2, true, -1.0},
      {"NaN side", 0, true, std::numeric_limits<double>::quiet_NaN()},
      {"NaN versine", 1, false, std::numeric_limits<double>::quiet_NaN()},
      {"infinite versine", 2, false, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One slot of a valid system is replaced in a copy, so the other equations stay solvable.
    detail::SideEquations eq = good.eq;
    (c.side ? eq.squaredSides : eq.versines)[c.slot] = c.value;
    // The same start that the test above refines successfully, so a refusal here must come from
    // the damaged equation.
    double s[3] = {10.3, 10.8, 9.7};
    EXPECT_FALSE(detail::refine_distances(eq, s));
    EXPECT_EQ(10.3, s[0]);
    EXPECT_EQ(10.8, s[1]);
    EXPECT_EQ(9.7, s[2]);
  }
}

}  // namespace
}  // namespace Zelkon
