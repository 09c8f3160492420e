// Bad input to the DLT, the four projection refinements and the three-point solvers: counts
// below the minimum or too large for 32-bit sizes, null arrays, non-finite values and
// degenerate geometry.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "resection/refinement_scene.h"
#include "support/capture.h"
#include "zelkon/dlt.h"
#include "zelkon/p3p.h"
#include "zelkon/projection_refinement.h"

namespace {

using zelkon_test::Scene;
using Zelkon::testing_support::stdout_of;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kAxis[3] = {0.3, -1.0, 0.4};

enum class Outcome { all_nan, non_finite, finite };

bool matches(const double* P, Outcome outcome) {
  if (outcome == Outcome::non_finite) {
    for (int i = 0; i < 12; i++)
      if (!std::isfinite(P[i])) return true;
    return false;
  }
  for (int i = 0; i < 12; i++)
    if (outcome == Outcome::all_nan ? !std::isnan(P[i]) : !std::isfinite(P[i])) return false;
  return true;
}

// Largest image residual of P on the scene's points (model u = P0.X / P2.X).
double dlt_residual(const double* P, const Scene& s) {
  double worst = 0;
  for (int i = 0; i < s.n; i++) {
    double p[3];
    zelkon_test::apply_projection(P, &s.world[3 * i], p);
    worst = std::fmax(worst, std::fabs(p[0] / p[2] - s.image[2 * i]));
    worst = std::fmax(worst, std::fabs(p[1] / p[2] - s.image[2 * i + 1]));
  }
  return worst;
}

TEST(BadInput, Dlt) {
  struct Case {
    std::string name;
    int n;                           // passed to DLT; the scene has max(n, 0) points
    std::function<void(Scene&)> spoil;
    bool null_arrays;
    Outcome outcome;
    std::string printed;
  };
  const std::string nan_message = "[dgeev_driver] Error: nan encountered\n";
  const auto none = [](Scene&) {};
  const std::vector<Case> cases = {
      {"five points", 5, none, false, Outcome::all_nan, ""},
      {"no points, null arrays", 0, none, true, Outcome::all_nan, ""},
      {"negative count, null arrays", -1, none, true, Outcome::all_nan, ""},
      {"INT_MIN, null arrays", INT_MIN, none, true, Outcome::all_nan, ""},
      {"NaN world coordinate", 8, [](Scene& s) { s.world[4] = kNaN; }, false, Outcome::all_nan,
       nan_message},
      {"infinite image coordinate", 8, [](Scene& s) { s.image[3] = kInf; }, false,
       Outcome::all_nan, nan_message},
      // The other points collapse onto one after normalisation: the last entry of P vanishes.
      {"1e300 world coordinate", 8, [](Scene& s) { s.world[0] = 1e300; }, false,
       Outcome::all_nan, ""},
      // Degenerate world scatter (see dlt_test.cpp): NaN, inputs untouched, nothing printed.
      {"all world points equal", 8,
       [](Scene& s) {
         for (int i = 0; i < 24; i++) s.world[i] = i % 3;
       },
       false, Outcome::all_nan, ""},
      {"all image points equal", 8,
       [](Scene& s) {
         for (int i = 0; i < 16; i++) s.image[i] = 5;
       },
       false, Outcome::all_nan, nan_message},
      {"coplanar world points", 10,
       [](Scene& s) {
         for (int i = 0; i < 10; i++) s.world[3 * i + 2] = 1.0;
       },
       false, Outcome::all_nan, ""},
  };
  for (const Case& c : cases) {
    Scene s = zelkon_test::make_scene(c.n > 0 ? c.n : 0, kAxis, 0.6, 3);
    c.spoil(s);
    std::vector<double> u, v, X, Y, Z;
    for (int i = 0; i < s.n; i++) {
      u.push_back(s.image[2 * i]), v.push_back(s.image[2 * i + 1]);
      X.push_back(s.world[3 * i]), Y.push_back(s.world[3 * i + 1]), Z.push_back(s.world[3 * i + 2]);
    }
    const std::vector<double> u0 = u;
    double P[12];
    const std::string printed = stdout_of([&] {
      if (c.null_arrays)
        Zelkon::DLT(c.n, nullptr, nullptr, nullptr, nullptr, nullptr, P);
      else
        Zelkon::DLT(c.n, u.data(), v.data(), X.data(), Y.data(), Z.data(), P);
    });
    EXPECT_EQ(printed, c.printed) << c.name;
    EXPECT_TRUE(matches(P, c.outcome)) << c.name;
    if (c.n < 6) {
      EXPECT_EQ(u, u0) << c.name << ": inputs changed";
    }
  }
}

// A million correspondences: one pass, no memory that grows with n.
TEST(BadInput, DltOnAMillionPoints) {
  const Scene s = zelkon_test::make_scene(1000000, kAxis, 0.6, 4);
  std::vector<double> u, v, X, Y, Z;
  for (int i = 0; i < s.n; i++) {
    u.push_back(s.image[2 * i]), v.push_back(s.image[2 * i + 1]);
    X.push_back(s.world[3 * i]), Y.push_back(s.world[3 * i + 1]), Z.push_back(s.world[3 * i + 2]);
  }
  double P[12];
  Zelkon::DLT(s.n, u.data(), v.data(), X.data(), Y.data(), Z.data(), P);
  EXPECT_LT(dlt_residual(P, s), 1e-6);
}

// The four refinements behind one signature.
struct Refinement {
  std::string name;
  bool pose;       // refines [R | t]; otherwise the 11 entries
  bool panoramic;  // observations are bearings; otherwise image points and f
  int call(int n, const double* world, const double* obs, const double* P0, double* P,
           double f) const {
    if (panoramic && pose) return Zelkon::pano_find_projection_3x4_nonlinear_quat(n, world, obs, P0, P);
    if (panoramic) return Zelkon::pano_find_projection_3x4_nonlinear(n, world, obs, P0, P);
    if (pose) return Zelkon::find_projection_3x4_nonlinear_quat(n, world, obs, P0, P, f);
    return Zelkon::find_projection_3x4_nonlinear(n, world, obs, P0, P, f);
  }
};

const Refinement kRefinements[] = {{"pinhole entries", false, false},
                                   {"panoramic entries", false, true},
                                   {"pinhole pose", true, false},
                                   {"panoramic pose", true, true}};

// Counts that are refused: -1, nothing written, nothing read (null arrays are safe).
TEST(BadInput, RefinementCountsAreRefusedBeforeAnythingIsRead) {
  struct Case {
    int n;
    bool entries_refused, pose_refused;
  };
  // The entries forms need 24 n + 55 doubles of work space, the pose forms 14 n + 30.
  const Case cases[] = {{5, true, true},          {0, true, true},
                        {-1, true, true},         {INT_MIN, true, true},
                        {89478484, true, false},  {153391687, true, true},
                        {INT_MAX / 2 + 1, true, true}, {INT_MAX, true, true}};
  for (const Refinement& r : kRefinements)
    for (const Case& c : cases) {
      const bool refused = r.pose ? c.pose_refused : c.entries_refused;
      if (!refused) continue;  // would read n points
      double P0[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}, P[12];
      for (double& p : P) p = 42.0;
      EXPECT_EQ(r.call(c.n, nullptr, nullptr, P0, P, 800.0), -1) << r.name << " n=" << c.n;
      for (double p : P) EXPECT_EQ(p, 42.0) << r.name << " n=" << c.n;
    }
}

// A NaN or infinity among the values read gives twelve NaN and result 0 rather than the
// starting P handed back as if refined; degenerate geometry gives some finite P.
TEST(BadInput, RefinementValues) {
  struct Case {
    std::string name;
    std::function<void(Scene&, double* P0, double& f)> spoil;
    bool pinhole_only;  // f is not an input of the panoramic forms
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"NaN world coordinate", [](Scene& s, double*, double&) { s.world[4] = kNaN; }, false,
       Outcome::all_nan},
      {"infinite observation",
       [](Scene& s, double*, double&) { s.image[3] = kInf, s.bearings[3] = kInf; }, false,
       Outcome::all_nan},
      {"NaN in the initial P", [](Scene&, double* P0, double&) { P0[2] = kNaN; }, false,
       Outcome::all_nan},
      {"infinite focal length", [](Scene&, double*, double& f) { f = kInf; }, true,
       Outcome::all_nan},
      // The last entry is not read by the entries forms, and f not by the panoramic ones.
      {"all world points equal",
       [](Scene& s, double*, double&) {
         for (std::size_t i = 0; i < s.world.size(); i++) s.world[i] = 1.0 + i % 3;
       },
       false, Outcome::finite},
  };
  for (const Refinement& r : kRefinements)
    for (const Case& c : cases) {
      if (c.pinhole_only && r.panoramic) continue;
      Scene s = zelkon_test::make_scene(10, kAxis, 0.6, 3, r.panoramic);
      double P0[12], P[12], f = s.f;
      for (int i = 0; i < 12; i++) P0[i] = s.P[i];
      c.spoil(s, P0, f);
      const double* obs = r.panoramic ? s.bearings.data() : s.image.data();
      int result = 1;
      stdout_of([&] { result = r.call(s.n, s.world.data(), obs, P0, P, f); });
      EXPECT_EQ(result, 0) << r.name << ", " << c.name;
      EXPECT_TRUE(matches(P, c.outcome)) << r.name << ", " << c.name;
    }
  // The entries forms never read the twelfth entry: a NaN there changes nothing.
  for (const Refinement& r : kRefinements) {
    if (r.pose) continue;
    const Scene s = zelkon_test::make_scene(10, kAxis, 0.6, 3, r.panoramic);
    double P0[12], P[12];
    for (int i = 0; i < 12; i++) P0[i] = s.P[i];
    P0[11] = kNaN;
    const double* obs = r.panoramic ? s.bearings.data() : s.image.data();
    EXPECT_EQ(r.call(s.n, s.world.data(), obs, P0, P, s.f), 0) << r.name;
    EXPECT_TRUE(matches(P, Outcome::finite)) << r.name;
  }
}

// Infinite and huge object coordinates in the three-point solvers give no solution. (Missing
// pairs, more than three pairs, NaN, zero-length rays and
// collinear or coincident points are covered with the solvers' own tests.)
TEST(BadInput, ThreePointSolvers) {
  using P = Zelkon::Point3<float>;
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<P> rays = {P(0.1f, 0, 1), P(0, 0.1f, 1), P(-0.1f, -0.1f, 1)};
  const std::vector<P> points = {P(1, 0, 5), P(0, 1, 5), P(-1, -1, 5)};
  struct Case {
    std::string name;
    std::vector<P> rays, points;
    bool solvable;  // finite single-precision values: solved, at any size
  };
  const std::vector<Case> cases = {
      {"infinite ray", {P(inf, 0, 1), rays[1], rays[2]}, points, false},
      {"infinite point", rays, {P(0, -inf, 5), points[1], points[2]}, false},
      {"points near the float limit", rays, {P(3e38f, 0, 0), P(-3e38f, 0, 0), P(0, 3e38f, 0)},
       true},
  };
  for (const Case& c : cases) {
    Zelkon::ZGrunertSolver grunert(c.rays, c.points, 1e-5);
    Zelkon::ZFischlerSolver fischler(c.rays, c.points, 1e-5);
    for (Zelkon::ZP3PSolver* solver :
         {static_cast<Zelkon::ZP3PSolver*>(&grunert), static_cast<Zelkon::ZP3PSolver*>(&fischler)}) {
      EXPECT_EQ(stdout_of([&] { solver->Solve(); }), "") << c.name;
      double q[4], C[3], R[3][3];
      if (c.solvable) {
        EXPECT_GT(solver->GetRNum(), 0) << c.name;
        for (int i = 0; i < solver->GetRNum(); i++) {
          EXPECT_TRUE(solver->GetPHQCHorn(i, q, C, nullptr)) << c.name;
          for (double v : C) EXPECT_TRUE(std::isfinite(v)) << c.name;
        }
        continue;
      }
      EXPECT_EQ(solver->GetRNum(), 0) << c.name;
      EXPECT_FALSE(solver->GetPHQCHorn(0, q, C, nullptr)) << c.name;
      EXPECT_FALSE(solver->GetPHRCHorn(0, R, C)) << c.name;
      EXPECT_FALSE(solver->GetRCFischler(0, R, C)) << c.name;
    }
  }
}

}  // namespace
