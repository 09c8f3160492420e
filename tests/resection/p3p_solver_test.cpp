#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "resection/p3p_test_scene.h"
#include "zelkon/abs_orien.h"
#include "zelkon/p3p.h"

namespace Zelkon {
namespace {

using testing_p3p::ClosestSolution;
using testing_p3p::MakeScene;
using testing_p3p::P;
using testing_p3p::Scene;

enum class Method { kGrunert, kFischler };

std::unique_ptr<ZP3PSolver> MakeSolver(Method m, const std::vector<P>& rays,
                                       const std::vector<P>& points, double tol = 1e-5) {
  if (m == Method::kGrunert) return std::make_unique<ZGrunertSolver>(rays, points, tol);
  return std::make_unique<ZFischlerSolver>(rays, points, tol);
}

std::vector<Scene> Scenes() {
  return {
      MakeScene(0.1, -0.2, 0.3, {0.5, -1, -6}, {P(-1, 0.5f, 0), P(1.5f, 1, 1), P(0.2f, -1.5f, 2)}),
      MakeScene(2.8, 0.4, -1.2, {3, 2, 8}, {P(2, 1, 1), P(4, 3, 2), P(1, 4, 0)}),
      MakeScene(-0.7, 1.1, 2.5, {-4, 6, 1}, {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)}),
      MakeScene(0.0, 3.0, 0.2, {1, 1, 9}, {P(0, 0, 5), P(3, -2, 0), P(-2, 1, 3)}),
  };
}

void ExpectPose(const double (&R)[3][3], const double (&C)[3], const Scene& s, double rtol,
                double ctol) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(R[i][j], s.R[i][j], rtol);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(C[i], s.C[i], ctol);
}

class P3PSolverTest : public testing::TestWithParam<Method> {};

TEST_P(P3PSolverTest, FindsTrueDistancesAndPose) {
  for (const Scene& s : Scenes()) {
    auto solver = MakeSolver(GetParam(), s.rays, s.points);
    const int n = solver->Solve();
    EXPECT_EQ(n, solver->GetRNum());
    EXPECT_EQ(n, static_cast<int>(solver->solutions.size()));
    EXPECT_LE(n, GetParam() == Method::kGrunert ? 4 : 8);
    double err;
    const int i = ClosestSolution(*solver, s, &err);
    ASSERT_GE(i, 0);
    EXPECT_LT(err, 1e-4);

    double R[3][3], C[3], q[4], R9[9], Cq[3];
    ASSERT_TRUE(solver->GetPHRCHorn(i, R, C));
    ExpectPose(R, C, s, 1e-4, 1e-3);
    ASSERT_TRUE(solver->GetPHQCHorn(i, q, Cq, R9));
    EXPECT_EQ(std::memcmp(R9, R, sizeof R9), 0);
    EXPECT_EQ(std::memcmp(Cq, C, sizeof C), 0);
    // q is the quaternion of R in the absolute-orientation convention.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    EXPECT_NEAR(R[0][1], 2 * (x * y - w * z), 1e-12);
    EXPECT_NEAR(R[2][1], 2 * (y * z + w * x), 1e-12);

    // Null R: q and the centre are still written.
    double q2[4], C2[3];
    ASSERT_TRUE(solver->GetPHQCHorn(i, q2, C2, nullptr));
    EXPECT_EQ(std::memcmp(q2, q, sizeof q), 0);
    EXPECT_EQ(std::memcmp(C2, C, sizeof C), 0);
  }
}

TEST_P(P3PSolverTest, UnnormalisedRaysGiveTheSamePoses) {
  for (const Scene& s : Scenes()) {
    std::vector<P> scaled;
    const float factors[3] = {0.01f, 3.0f, 250.0f};
    for (int k = 0; k < 3; k++) scaled.push_back(s.rays[k] * factors[k]);
    auto unit = MakeSolver(GetParam(), s.rays, s.points);
    auto other = MakeSolver(GetParam(), scaled, s.points);
    EXPECT_NEAR(unit->cos01, other->cos01, 1e-7);
    EXPECT_NEAR(unit->cos02, other->cos02, 1e-7);
    EXPECT_NEAR(unit->cos12, other->cos12, 1e-7);
    double err;
    other->Solve();
    const int i = ClosestSolution(*other, s, &err);
    ASSERT_GE(i, 0);
    EXPECT_LT(err, 1e-4);
    double R[3][3], C[3];
    ASSERT_TRUE(other->GetPHRCHorn(i, R, C));
    ExpectPose(R, C, s, 1e-4, 1e-3);
  }
}

TEST_P(P3PSolverTest, SolveIsRepeatable) {
  const Scene s = Scenes()[1];
  auto solver = MakeSolver(GetParam(), s.rays, s.points);
  solver->Solve();
  const auto first = solver->solutions;
  EXPECT_EQ(solver->Solve(), static_cast<int>(first.size()));
  EXPECT_EQ(solver->solutions, first);
}

TEST_P(P3PSolverTest, NoSolutionIndexBeforeSolveOrOutOfRange) {
  const Scene s = Scenes()[0];
  auto solver = MakeSolver(GetParam(), s.rays, s.points);
  EXPECT_EQ(solver->rNum, 0);
  EXPECT_EQ(solver->GetRNum(), 0);
  double R[3][3] = {{7}}, C[3] = {7, 7, 7}, q[4] = {7, 7, 7, 7};
  EXPECT_FALSE(solver->GetPHRCHorn(0, R, C));
  EXPECT_EQ(solver->ZP3PSolver::Solve(), 0);  // the base body solves nothing
  const int n = solver->Solve();
  ASSERT_GT(n, 0);
  for (int i : {-1, n, n + 5}) {
    EXPECT_FALSE(solver->GetPHRCHorn(i, R, C));
    EXPECT_FALSE(solver->GetPHQCHorn(i, q, C, &R[0][0]));
    EXPECT_FALSE(solver->GetRCFischler(i, R, C));
  }
  EXPECT_EQ(R[0][0], 7);
  EXPECT_EQ(C[2], 7);
  EXPECT_EQ(q[3], 7);
}

// A distance triple that yields no orientation is refused rather than reported with a
// made-up pose.
TEST_P(P3PSolverTest, UnusableSolutionIsRefused) {
  const Scene s = Scenes()[0];
  auto solver = MakeSolver(GetParam(), s.rays, s.points);
  ASSERT_GT(solver->Solve(), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  solver->solutions[0] = {nan, 1, 1};
  double R[3][3] = {{7}}, C[3] = {7, 7, 7}, q[4] = {7, 7, 7, 7};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(solver->GetPHQCHorn(0, q, C, &R[0][0]));
  EXPECT_FALSE(solver->GetPHRCHorn(0, R, C));
  EXPECT_FALSE(solver->GetRCFischler(0, R, C));
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[dgeev_driver] Error: nan encountered\n", 0), 0u) << out;
  EXPECT_EQ(R[0][0], 7);
  EXPECT_EQ(C[0], 7);
  EXPECT_EQ(q[0], 7);
}

// The pose from intersecting the distance spheres agrees with the one by absolute
// orientation, and lies on the side of the object plane that the rays see.
TEST_P(P3PSolverTest, FischlerPoseAgreesWithHornPose) {
  for (const Scene& s : Scenes()) {
    auto solver = MakeSolver(GetParam(), s.rays, s.points);
    const int n = solver->Solve();
    double err;
    const int best = ClosestSolution(*solver, s, &err);
    ASSERT_GE(best, 0);
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE("solution " + std::to_string(i));
      double Rh[3][3], Ch[3], Rf[3][3], Cf[3];
      ASSERT_TRUE(solver->GetPHRCHorn(i, Rh, Ch));
      ASSERT_TRUE(solver->GetRCFischler(i, Rf, Cf));
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(Rf[r][c], Rh[r][c], 1e-3);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(Cf[k], Ch[k], 1e-2);
      if (i == best) ExpectPose(Rf, Cf, s, 1e-4, 1e-3);
    }
  }
}

TEST_P(P3PSolverTest, UsesOnlyTheFirstThreePairs) {
  const Scene s = Scenes()[2];
  std::vector<P> rays = s.rays, points = s.points;
  rays.push_back(P(0, 0, 1));
  points.push_back(P(9, 9, 9));
  points.push_back(P(-9, 9, 9));
  auto more = MakeSolver(GetParam(), rays, points);
  auto three = MakeSolver(GetParam(), s.rays, s.points);
  EXPECT_EQ(more->rays.size(), 3u);
  EXPECT_EQ(more->objectPoints.size(), 3u);
  ASSERT_EQ(more->Solve(), three->Solve());
  EXPECT_EQ(more->solutions, three->solutions);
  double R1[3][3], C1[3], R2[3][3], C2[3];
  ASSERT_TRUE(more->GetPHRCHorn(0, R1, C1));
  ASSERT_TRUE(three->GetPHRCHorn(0, R2, C2));
  EXPECT_EQ(std::memcmp(R1, R2, sizeof R1), 0);
  EXPECT_EQ(std::memcmp(C1, C2, sizeof C1), 0);
}

// Degenerate inputs: no crash, no out-of-bounds read, and nothing finite made from undefined
// values: every solution is positive and finite, every pose either refused or finite.
TEST_P(P3PSolverTest, DegenerateInputsNeverGiveGarbage) {
  const Scene s = Scenes()[0];
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<P> rays, points;
    bool noSolutions;
  } cases[] = {
      {"two rays", {s.rays[0], s.rays[1]}, s.points, true},
      {"no points", s.rays, {}, true},
      {"zero-length ray", {s.rays[0], P(0, 0, 0), s.rays[2]}, s.points, true},
      {"NaN ray", {s.rays[0], P(nan, 0, 1), s.rays[2]}, s.points, true},
      {"NaN point", s.rays, {s.points[0], P(0, nan, 0), s.points[2]}, true},
      {"coincident rays", {s.rays[0], s.rays[0], s.rays[2]}, s.points, false},
      // Only collinear points can lie on one ray: the near-singular quartic solves nothing.
      {"all rays equal", {s.rays[1], s.rays[1], s.rays[1]}, s.points, true},
      {"collinear points", s.rays, {P(0, 0, 0), P(1, 1, 1), P(2, 2, 2)}, false},
      {"coincident points", s.rays, {P(1, 2, 3), P(1, 2, 3), P(0, 0, 1)}, false},
      {"all points equal", s.rays, {P(1, 2, 3), P(1, 2, 3), P(1, 2, 3)}, false},
      // Grunert's first distance comes from the near-zero side here; its ratios must not be
      // turned into distances that miss the two long sides.
      {"two points almost on one ray",
       {P(-0.00301511353f, -0.00301511353f, -0.00904534012f),
        P(-0.0342382006f, -0.0342382006f, -0.102714613f),
        P(0.201452985f, -0.0936312601f, -0.7079193f)},
       {P(-1, -1, -1), P(-1, -1, -0.999999881f), P(-0.99856931f, 0.247119874f, 0.442645848f)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto solver = MakeSolver(GetParam(), c.rays, c.points);
    testing::internal::CaptureStdout();
    const int n = solver->Solve();
    EXPECT_EQ(n, static_cast<int>(solver->solutions.size()));
    if (c.noSolutions) {
      EXPECT_EQ(n, 0);
    }
    for (const auto& sol : solver->solutions) {
      for (double d : sol) EXPECT_TRUE(std::isfinite(d) && d > 0) << d;
      // Valid for the degenerate problem: the three side equations hold.
      const double sides[3][4] = {{sol[0], sol[1], solver->cos01, solver->sqDist01},
                                  {sol[0], sol[2], solver->cos02, solver->sqDist02},
                                  {sol[1], sol[2], solver->cos12, solver->sqDist12}};
      for (const auto& e : sides)
        EXPECT_NEAR(e[0] * e[0] + e[1] * e[1] - 2 * e[0] * e[1] * e[2], e[3], 1e-3 * e[3]);
    }
    for (int i = -1; i <= n; i++) {
      double R[3][3], C[3], q[4];
      if (solver->GetPHQCHorn(i, q, C, &R[0][0])) {
        for (double v : q) EXPECT_TRUE(std::isfinite(v));
        for (double v : C) EXPECT_TRUE(std::isfinite(v));
      }
      if (solver->GetRCFischler(i, R, C)) {
        for (double v : C) EXPECT_TRUE(std::isfinite(v));
        for (int r = 0; r < 9; r++) EXPECT_TRUE(std::isfinite(R[r / 3][r % 3]));
      }
    }
    fflush(stdout);
    testing::internal::GetCapturedStdout();
  }
}

// Cameras 15 to 30 times farther from the points than the triangle is wide: the quartic's
// roots crowd together, and the distances that follow from them through near-cancelling
// divisions miss the side equations unless they are refined onto them.
TEST_P(P3PSolverTest, DistantCameraKeepsTheTrueSolution) {
  struct Case {
    const char* name;
    std::vector<P> rays, points;
    double distances[3];
  } cases[] = {
      {"ratios of two roots near 1",
       {P(-0.00067047897f, 0.000633127405f, -0.0214915816f),
        P(0.00015039045f, 0.000983816222f, -0.0238710139f),
        P(-0.00281195203f, 0.00244422047f, -0.12812826f)},
       {P(-0.0140679935f, 0.792030811f, -0.156233475f),
        P(0.54019618f, 0.491462946f, 0.245742723f),
        P(-0.0140679935f, 0.533322036f, -0.156233534f)},
       {18.6285614, 18.4579438, 18.6264275}},
      {"true root beside a complex pair",
       {P(8.66103649f, -4.0540328f, -97.3059845f), P(1.66616583f, 1.33486366f, -31.4078484f),
        P(11.8784513f, -5.27299547f, -99.1518936f)},
       {P(0.749019623f, 0.749019623f, 0.742470384f), P(0.74899292f, -0.250976562f, 0.749019623f),
        P(0.749019623f, 1, 1)},
       {10.9610173, 10.8554807, 11.0087607}},
      {"true root beside a shallow complex pair",
       {P(8.66932011f, -4.03222847f, -97.3061523f), P(1.65922558f, 1.33340549f, -31.4082775f),
        P(3.74883389f, -1.66415501f, -31.2119808f)},
       {P(0.749019623f, 0.745052338f, 0.742470384f),
        P(0.74899292f, -0.250976562f, 0.744791687f), P(0.749019623f, 1, 1)},
       {10.9325386, 10.8274597, 10.9809838}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto solver = MakeSolver(GetParam(), c.rays, c.points);
    const int n = solver->Solve();
    bool found = false;
    for (int i = 0; i < n; i++) {
      bool close = true;
      for (int k = 0; k < 3; k++)
        close &= std::fabs(solver->solutions[i][k] - c.distances[k]) <= 1e-4 * c.distances[k];
      found |= close;
    }
    EXPECT_TRUE(found) << n << " solutions";
  }
}

// Rays of any finite non-zero length in single precision: their length carries no
// information. The pose recovery normalises them in double precision, where squared lengths
// from 1e-45 to 3e38 neither underflow nor overflow; in single precision rays of 1e19 and
// more, or 1e-25 and less, lost their poses (and printed the eigen-solver's NaN message).
TEST_P(P3PSolverTest, LongAndShortRaysGiveTheSamePoses) {
  const Scene s = Scenes()[0];
  auto unit = MakeSolver(GetParam(), s.rays, s.points);
  const int n = unit->Solve();
  ASSERT_GT(n, 0);
  for (float factor : {1e19f, 1e30f, 1e38f, 1e-25f, 1e-36f}) {
    SCOPED_TRACE(factor);
    std::vector<P> rays;
    for (const P& r : s.rays) rays.push_back(r * factor);
    auto scaled = MakeSolver(GetParam(), rays, s.points);
    testing::internal::CaptureStdout();
    const int m = scaled->Solve();
    bool granted[4] = {false, false, false, false};
    double q[4], R[4][9], C[4][3];
    for (int i = 0; i < m && i < 4; i++) granted[i] = scaled->GetPHQCHorn(i, q, C[i], R[i]);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(m, n);
    for (int i = 0; i < n; i++) {
      double qu[4], Ru[9], Cu[3];
      ASSERT_TRUE(granted[i]);
      ASSERT_TRUE(unit->GetPHQCHorn(i, qu, Cu, Ru));
      for (int k = 0; k < 9; k++) EXPECT_NEAR(R[i][k], Ru[k], 1e-6);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(C[i][k], Cu[k], 1e-5);
    }
  }
}

// Points whose squared sides leave the normal single-precision range (below about 1.2e-38,
// where their terms lose digits to underflow, or above 3.4e38, where they overflow): the
// sides are taken in double precision there, so the true solution is found and every
// reported triple solves the side equations of the points as given.
TEST_P(P3PSolverTest, SidesOutsideTheSingleNormalRange) {
  // The triple satisfies the side equations of the single-precision points, their sides
  // taken in double precision.
  auto solves_sides = [](const std::vector<P>& rays, const std::vector<P>& points,
                         const std::array<double, 3>& d) {
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pr : pairs) {
      const Vec3 a = rays[pr[0]].ToVec3(), b = rays[pr[1]].ToVec3();
      const Vec3 A = points[pr[0]].ToVec3(), B = points[pr[1]].ToVec3();
      const double cosine = (a.x * b.x + a.y * b.y + a.z * b.z) /
                            std::sqrt((a.x * a.x + a.y * a.y + a.z * a.z) *
                                      (b.x * b.x + b.y * b.y + b.z * b.z));
      const double dx = A.x - B.x, dy = A.y - B.y, dz = A.z - B.z;
      const double side2 = dx * dx + dy * dy + dz * dz;
      const double si = d[pr[0]], sj = d[pr[1]];
      const double lhs = si * si + sj * sj - 2 * si * sj * cosine;
      if (!(std::fabs(lhs - side2) <= 2e-3 * side2 + 1e-14 * (si * si + sj * sj))) return false;
    }
    return true;
  };
  // Found by the fuzzer: the squared side 02 (2.98e-45) was stored as the denormal 2.80e-45,
  // and Fischler reported distances that missed that side.
  const std::vector<P> fuzzRays = {P(-2.31742525f, 1.63198745f, -1.02495277f),
                                   P(-4.52631521f, -2.24474239f, 6.65982533f),
                                   P(-76887952.f, 54146372.f, -34006068.f)};
  const std::vector<P> fuzzPoints = {P(-9.97529113e-18f, -2.46592778e18f, 7.92416096f),
                                     P(1.14336173e14f, 2.0304687f, 4.3397665f),
                                     P(-9.97534572e-18f, -2.46592778e18f, 7.92416096f)};
  {
    SCOPED_TRACE("fuzz finding");
    auto solver = MakeSolver(GetParam(), fuzzRays, fuzzPoints);
    const int n = solver->Solve();
    for (int i = 0; i < n; i++)
      EXPECT_TRUE(solves_sides(fuzzRays, fuzzPoints, solver->solutions[i])) << i;
  }
  for (double scale : {1e-23, 1e20}) {
    SCOPED_TRACE(scale);
    const Scene unit = Scenes()[0];
    std::vector<P> points;
    for (const P& p : unit.points)
      points.push_back(P(static_cast<float>(p.x() * scale), static_cast<float>(p.y() * scale),
                         static_cast<float>(p.z() * scale)));
    auto solver = MakeSolver(GetParam(), unit.rays, points);
    const int n = solver->Solve();
    bool found = false;
    for (int i = 0; i < n; i++) {
      EXPECT_TRUE(solves_sides(unit.rays, points, solver->solutions[i])) << i;
      bool close = true;
      for (int k = 0; k < 3; k++)
        close &= std::fabs(solver->solutions[i][k] - unit.distances[k] * scale) <=
                 1e-4 * unit.distances[k] * scale;
      found |= close;
      double R[3][3], C[3];
      if (close) {
        ASSERT_TRUE(solver->GetPHRCHorn(i, R, C));
        for (int r = 0; r < 3; r++)
          for (int c = 0; c < 3; c++) EXPECT_NEAR(R[r][c], unit.R[r][c], 1e-4);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(C[k] / scale, unit.C[k], 1e-3);
      }
    }
    EXPECT_TRUE(found) << n << " solutions";
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, P3PSolverTest,
                         testing::Values(Method::kGrunert, Method::kFischler),
                         [](const testing::TestParamInfo<Method>& info) {
                           return info.param == Method::kGrunert ? "Grunert" : "Fischler";
                         });

// The pose recovery of three pairs takes the closed form (resection/triangle_pose.h) in
// double precision; the described routine is ZAbsOrien on single-precision point sets of the
// solved camera-frame points. Both agree to the single-precision rounding of those points
// and of ZAbsOrien's centroids (about 3e-8 here): 3e-7 in rotation and quaternion (up to its
// sign), 3e-7 of the scene's size in the centre.
TEST(P3PPoseRecovery, AgreesWithAbsoluteOrientationOfPointSets) {
  for (const Scene& s : Scenes()) {
    for (Method m : {Method::kGrunert, Method::kFischler}) {
      auto solver = MakeSolver(m, s.rays, s.points);
      const int n = solver->Solve();
      ASSERT_GT(n, 0);
      double size = 0;
      for (int k = 0; k < 3; k++) size = std::fmax(size, std::fabs(s.C[k]));
      for (const P& p : s.points) size = std::fmax(size, p.Length());
      for (int i = 0; i < n; i++) {
        std::vector<P> cam;
        for (int k = 0; k < 3; k++) {
          const float f = static_cast<float>(solver->solutions[i][k] /
                                             static_cast<double>(s.rays[k].Length()));
          cam.push_back(s.rays[k] * f);
        }
        ZAbsOrien orient(true);
        ASSERT_TRUE(orient.DoAbsOrien(ZPointSet(s.points, false), ZPointSet(cam, false)));
        double C[3];
        for (int r = 0; r < 3; r++) {
          C[r] = 0;
          for (int k = 0; k < 3; k++) C[r] += orient.rotation[k][r] * orient.translation[k];
          C[r] = -C[r];
        }
        double q[4], R[9], Cs[3];
        ASSERT_TRUE(solver->GetPHQCHorn(i, q, Cs, R));
        const double sign = q[0] * orient.quaternion[0] + q[1] * orient.quaternion[1] +
                                        q[2] * orient.quaternion[2] + q[3] * orient.quaternion[3] <
                                    0
                                ? -1.0
                                : 1.0;
        for (int k = 0; k < 4; k++) EXPECT_NEAR(sign * q[k], orient.quaternion[k], 3e-7);
        for (int k = 0; k < 9; k++) EXPECT_NEAR(R[k], (&orient.rotation[0][0])[k], 3e-7);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(Cs[k], C[k], 3e-7 * size);
      }
    }
  }
}

}  // namespace
}  // namespace Zelkon
