#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "resection/p3p_test_scene.h"
#include "zelkon/p3p.h"

namespace Zelkon {
namespace {

using testing_p3p::ClosestSolution;
using testing_p3p::MakeScene;
using testing_p3p::P;
using testing_p3p::Scene;

// Exposes the protected steps.
struct Grunert : ZGrunertSolver {
  using ZGrunertSolver::CalPolyParas;
  using ZGrunertSolver::SolveLength;
  using ZGrunertSolver::SolveUV;
  using ZGrunertSolver::ZGrunertSolver;
};

double Horner(const double* c, double x) {
  return (((c[4] * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
}

const Scene& GeneralScene() {
  static const Scene s = MakeScene(0.4, -0.3, 1.2, {1, -2, -7},
                                   {P(-1, 0.5f, 0), P(1.5f, 1, 1), P(0.2f, -1.5f, 2)});
  return s;
}

TEST(GrunertSolver, StepsGiveTheTrueRatiosAndSolveRunsThemInOrder) {
  const Scene& s = GeneralScene();
  Grunert g(s.rays, s.points, 0);
  g.CalPolyParas();
  ASSERT_EQ(g.coefficients.size(), 5u);
  const double v = s.distances[2] / s.distances[0];
  const double scale = std::fabs(g.coefficients[4]) + std::fabs(g.coefficients[0]);
  EXPECT_NEAR(Horner(g.coefficients.data(), v) / scale, 0, 1e-5);
  const int n = g.SolveUV();
  EXPECT_EQ(n, g.rNum);
  EXPECT_EQ(g.uvSolutions.size(), static_cast<size_t>(n));
  g.SolveLength();
  const auto stepwise = g.solutions;

  Grunert fresh(s.rays, s.points, 0);
  EXPECT_EQ(fresh.Solve(), n);
  EXPECT_EQ(fresh.solutions, stepwise);
  EXPECT_EQ(fresh.uvSolutions.size(), fresh.solutions.size());
  for (const auto& uv : fresh.uvSolutions) EXPECT_TRUE(uv.first > 0 && uv.second > 0);
}

TEST(FischlerSolver, StepsGiveTheTrueRatio) {
  const Scene& s = GeneralScene();
  ZFischlerSolver f(s.rays, s.points, 1e-5);
  f.CalPolyParas();
  const double x = s.distances[1] / s.distances[0];
  const double scale = std::fabs(f.coefficients[4]) + std::fabs(f.coefficients[0]);
  EXPECT_NEAR(Horner(f.coefficients, x) / scale, 0, 1e-5);
  const int n = f.SolveXAB();
  EXPECT_EQ(n, f.rNum);
  ASSERT_EQ(f.xabSolutions.size(), static_cast<size_t>(n));
  for (const auto& xab : f.xabSolutions) {
    EXPECT_GT(xab[0], 0);
    EXPECT_DOUBLE_EQ(xab[2], xab[0] * xab[1]);
  }
  EXPECT_EQ(f.SolveABC(), f.rNum);
  double err;
  ASSERT_GE(ClosestSolution(f, s, &err), 0);
  EXPECT_LT(err, 1e-5);
}

// A camera on the symmetry plane of an isosceles triangle: s0 = s1 and |P1P2| = |P0P2|, so
// the two side equations in s2 become dependent (x = 1, K1 = 1) and the direct b-side solve
// takes over.
TEST(FischlerSolver, IllConditionedEliminationSolvesTheSideDirectly) {
  const Scene s = MakeScene(0.2, 0.1, 0.0, {0, 0.5, -6}, {P(-1, 0, 0), P(1, 0, 0), P(0, 2, 0)});
  ZFischlerSolver f(s.rays, s.points, 1e-5);
  f.Solve();
  double err;
  const int i = ClosestSolution(f, s, &err);
  ASSERT_GE(i, 0);
  EXPECT_LT(err, 1e-5);

  // The triple behind the true solution did take the ill-conditioned branch.
  const double K1 = f.sqDist12 / f.sqDist02, K2 = f.sqDist12 / f.sqDist01;
  bool illConditioned = false;
  for (const auto& xab : f.xabSolutions) {
    if (std::fabs(xab[1] - f.solutions[i][0]) > 1e-12) continue;
    const double x = xab[0];
    const double q = x * x - K1, m = 1 - K1;
    const double q1 = x * x * (1 - K2) + 2 * K2 * x * f.cos01 - K2;
    illConditioned = std::fabs(q - m * q1) < f.tolerance;
  }
  EXPECT_TRUE(illConditioned);

  double R[3][3], C[3];
  ASSERT_TRUE(f.GetPHRCHorn(i, R, C));
  for (int k = 0; k < 3; k++) EXPECT_NEAR(C[k], s.C[k], 1e-3);
}

// The ill-conditioned branch solves the b-side directly and keeps both of its candidates
// that fit the a-side: two solutions sharing s0 and s1, with different s2, from one triple.
// On the isosceles scene the tolerance 1e-5 takes it for the triples of the near-double
// root; with tolerance 0 the regular elimination serves every triple (at most one solution
// each, none sharing its s0 and s1 with another), and the true solution is still among them.
TEST(FischlerSolver, ZeroToleranceNeverTakesTheIllConditionedBranch) {
  const Scene s = MakeScene(0.2, 0.1, 0.0, {0, 0.5, -6}, {P(-1, 0, 0), P(1, 0, 0), P(0, 2, 0)});
  // Pairs of solutions with the same s0 and s1 but different s2.
  auto branch_pairs = [](const ZFischlerSolver& f) {
    int pairs = 0;
    for (std::size_t i = 0; i < f.solutions.size(); i++)
      for (std::size_t j = i + 1; j < f.solutions.size(); j++)
        pairs += f.solutions[i][0] == f.solutions[j][0] && f.solutions[i][1] == f.solutions[j][1] &&
                 f.solutions[i][2] != f.solutions[j][2];
    return pairs;
  };
  ZFischlerSolver loose(s.rays, s.points, 1e-5);
  loose.Solve();
  ASSERT_GT(branch_pairs(loose), 0) << "the scene no longer takes the ill-conditioned branch";

  ZFischlerSolver f(s.rays, s.points, 0);
  const int n = f.Solve();
  EXPECT_EQ(branch_pairs(f), 0);
  EXPECT_LE(n, static_cast<int>(f.xabSolutions.size()));
  double err;
  ASSERT_GE(ClosestSolution(f, s, &err), 0);
  EXPECT_LT(err, 1e-5);
}

// The same values bit for bit, NaN included.
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Solve runs each solver's steps in one pass (Fischler: CalPolyParas, SolveXAB, SolveABC;
// Grunert: CalPolyParas, SolveUV, SolveLength) on values kept between them. It must leave
// the solver exactly as the steps run one by one do: coefficients, intermediate solutions,
// solutions and rNum, bit for bit, on random scenes and on the edge cases of each step.
TEST(ThreePointSolvers, SolveLeavesWhatItsStepsLeave) {
  struct Case {
    std::string name;
    std::vector<P> rays, points;
    double tolerance;
  };
  std::vector<Case> cases;
  std::mt19937_64 rng(20261224);
  std::uniform_real_distribution<double> angle(-3.1, 3.1), centre(-8, 8), coord(-3, 3);
  for (int i = 0; i < 300; i++) {
    std::vector<P> points;
    for (int k = 0; k < 3; k++)
      points.push_back(P(static_cast<float>(coord(rng)), static_cast<float>(coord(rng)),
                         static_cast<float>(coord(rng))));
    const Scene sc = MakeScene(angle(rng), angle(rng), angle(rng),
                               {centre(rng), centre(rng), centre(rng) - 12}, points);
    cases.push_back({"random " + std::to_string(i), sc.rays, sc.points, 1e-5});
  }
  const Scene iso = MakeScene(0.2, 0.1, 0.0, {0, 0.5, -6}, {P(-1, 0, 0), P(1, 0, 0), P(0, 2, 0)});
  cases.push_back({"isosceles, ill-conditioned elimination", iso.rays, iso.points, 1e-5});
  cases.push_back({"isosceles, tolerance 0", iso.rays, iso.points, 0});
  const Scene far = MakeScene(0.3, -0.2, 0.1, {0.1, 0.2, -400},
                              {P(-0.5f, 0.1f, 0), P(0.4f, 0.3f, 0.2f), P(0.1f, -0.4f, 0.1f)});
  cases.push_back({"distant camera", far.rays, far.points, 1e-5});
  const Scene g = GeneralScene();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cases.push_back({"collinear points", g.rays, {P(0, 0, 0), P(1, 1, 1), P(2, 2, 2)}, 1e-5});
  cases.push_back({"coincident rays", {g.rays[0], g.rays[0], g.rays[2]}, g.points, 1e-5});
  cases.push_back({"zero-length ray", {g.rays[0], P(0, 0, 0), g.rays[2]}, g.points, 1e-5});
  cases.push_back({"NaN point", g.rays, {g.points[0], P(nan, 0, 0), g.points[2]}, 1e-5});
  cases.push_back({"two rays", {g.rays[0], g.rays[1]}, g.points, 1e-5});
  // Found by the fuzzer: two rays whose cosine rounds to just above 1 leave undefined (NaN)
  // distances among Fischler's triples (a square root of c^2 / (2 - 2 cos gamma) < 0).
  cases.push_back({"cosine above 1",
                   {P(-0.000981092569f, -0.000529112935f, -0.00993768033f),
                    P(-0.0111408234f, -0.00600835634f, -0.112847604f),
                    P(9.22500039e-05f, 0.00238970318f, -0.187010229f)},
                   {P(-1, -1, -1), P(-1, -1, -0.999999881f),
                    P(0.238667801f, -0.0648107082f, -0.186282143f)},
                   0.506794578746705});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZFischlerSolver fused(c.rays, c.points, c.tolerance), steps(c.rays, c.points, c.tolerance);
    const int n = fused.Solve();
    if (steps.rays.size() >= 3 && steps.objectPoints.size() >= 3) {
      steps.CalPolyParas();
      steps.SolveXAB();
      steps.SolveABC();
    }
    EXPECT_EQ(n, fused.rNum);
    EXPECT_EQ(fused.rNum, steps.rNum);
    EXPECT_EQ(std::memcmp(fused.coefficients, steps.coefficients, sizeof steps.coefficients), 0);
    EXPECT_TRUE(SameBits(fused.xabSolutions, steps.xabSolutions));
    EXPECT_TRUE(SameBits(fused.solutions, steps.solutions));

    Grunert gFused(c.rays, c.points, c.tolerance), gSteps(c.rays, c.points, c.tolerance);
    const int m = gFused.Solve();
    if (gSteps.rays.size() >= 3 && gSteps.objectPoints.size() >= 3) {
      gSteps.CalPolyParas();
      gSteps.SolveUV();
      gSteps.SolveLength();
    }
    EXPECT_EQ(m, gFused.rNum);
    EXPECT_EQ(gFused.rNum, gSteps.rNum);
    EXPECT_TRUE(SameBits(gFused.coefficients, gSteps.coefficients));
    EXPECT_TRUE(SameBits(gFused.uvSolutions, gSteps.uvSolutions));
    EXPECT_TRUE(SameBits(gFused.solutions, gSteps.solutions));
  }
}

}  // namespace
}  // namespace Zelkon
