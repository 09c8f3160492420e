// Bad input to the single-track triangulations, in two tables: view counts that are refused,
// and inputs that define no point. Both give NaN in result and error and print nothing. Then
// what must still work next to them (close centres, directions of any length), and the one
// input that prints (a singular K).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/capture.h"
#include "triangulation/solvers.h"

namespace triangulation_test {
namespace {

using Zelkon::testing_support::stdout_of;

const double kPoint[3] = {0.3, -0.2, 0.5};

bool all_nan(const double* X, double e) {
  return std::isnan(X[0]) && std::isnan(X[1]) && std::isnan(X[2]) && std::isnan(e);
}

// Counts below two define no point; counts whose refinement work array (8k + 15 doubles)
// would overflow an int are refused alike. Both forms give NaN in result and error (or in
// result alone without an error output), print nothing and read nothing: the arrays are null,
// or sized for the one view given, so that reading past them is caught by the sanitizers.
TEST(BadInput, RefusedViewCountsGiveNaNAndReadNothing) {
  struct Case {
    int k;
    bool one_view_arrays;  // arrays of one view; otherwise null
  };
  const Scene one = make_scene(1);
  const std::vector<double> uv = one.pixels(kPoint), d = one.directions(kPoint);
  for (const Case c : {Case{0, false}, Case{1, true}, Case{-2, false}, Case{268435455, false},
                       Case{INT_MAX / 2 + 1, false}, Case{INT_MAX, false}}) {
    const std::string what = "k=" + std::to_string(c.k);
    const bool sized = c.one_view_arrays;
    const double* K = sized ? one.K.data() : nullptr;
    const double* R = sized ? one.R.data() : nullptr;
    const double* t = sized ? one.t.data() : nullptr;
    double X[3] = {1, 2, 3}, e = 4, Y[3] = {1, 2, 3}, f = 4, Z[3] = {1, 2, 3};
    EXPECT_EQ(stdout_of([&] {
                Zelkon::triangulate_n(c.k, sized ? uv.data() : nullptr, X, K, R, t, &e, false);
                Zelkon::triangulate_n(c.k, sized ? d.data() : nullptr, Y, R, t, &f);
                Zelkon::triangulate_n(c.k, nullptr, Z, nullptr, nullptr, nullptr, nullptr, true);
              }),
              "")
        << what;
    EXPECT_TRUE(all_nan(X, e)) << what << " pinhole";
    EXPECT_TRUE(all_nan(Y, f)) << what << " directions";
    for (double v : Z) EXPECT_TRUE(std::isnan(v)) << what << " without error";
  }
}

// One input that defines no point: views spoilt before they observe the point (`scene`),
// or values spoilt after (`after`); a case may apply to one kind of observation only.
struct NoPointCase {
  std::string name;
  int k;
  std::function<void(Scene&)> scene;
  std::function<void(Scene&, std::vector<double>& obs, Observation)> after;
  bool directions_only = false;
  bool pixels_only = false;
};

// Sets every view's translation so that its centre is C: t = -R C.
void put_centre(Scene& s, const double* C, int view) {
  for (int r = 0; r < 3; r++)
    s.t[3 * view + r] = -(s.R[9 * view + 3 * r] * C[0] + s.R[9 * view + 3 * r + 1] * C[1] +
                          s.R[9 * view + 3 * r + 2] * C[2]);
}

std::vector<NoPointCase> no_point_cases() {
  std::vector<NoPointCase> cases;
  // A NaN or infinity in any observation, K, R or t: always a value of view 1, which every
  // form reads; the last element of its block.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    const std::string v = std::to_string(bad);
    cases.push_back({"observation " + v, 3, nullptr,
                     [bad](Scene&, std::vector<double>& obs, Observation kind) {
                       obs[kind == Observation::pixels ? 3 : 5] = bad;
                     }});
    NoPointCase intrinsics{"K " + v, 3, nullptr,
                           [bad](Scene& s, std::vector<double>&, Observation) { s.K[17] = bad; }};
    intrinsics.pixels_only = true;
    cases.push_back(intrinsics);
    cases.push_back({"R " + v, 3, nullptr,
                     [bad](Scene& s, std::vector<double>&, Observation) { s.R[13] = bad; }});
    cases.push_back({"t " + v, 3, nullptr,
                     [bad](Scene& s, std::vector<double>&, Observation) { s.t[5] = bad; }});
  }
  // A direction of zero length points nowhere, whether one direction or all are zero.
  for (int zeros : {1, 2, 3}) {
    NoPointCase zero{std::to_string(zeros) + " zero directions", 3, nullptr,
                     [zeros](Scene&, std::vector<double>& obs, Observation) {
                       for (int i = 0; i < zeros; i++) obs[3 * i] = obs[3 * i + 1] = obs[3 * i + 2] = 0;
                     }};
    zero.directions_only = true;
    cases.push_back(zero);
  }
  // Views that share one centre see the point along one line at any depth, whatever the
  // rotations and observations.
  cases.push_back({"every view the same", 3, [](Scene& s) {
                     for (int i = 1; i < s.k; i++) {
                       std::copy(s.K.begin(), s.K.begin() + 9, s.K.begin() + 9 * i);
                       std::copy(s.R.begin(), s.R.begin() + 9, s.R.begin() + 9 * i);
                       std::copy(s.t.begin(), s.t.begin() + 3, s.t.begin() + 3 * i);
                     }
                   }, nullptr});
  // All centres at the origin, turned differently: every ray passes through it.
  cases.push_back({"one common centre at the origin", 3, [](Scene& s) {
                     for (double& v : s.t) v = 0;
                   }, nullptr});
  cases.push_back({"one common centre, turned views", 4, [](Scene& s) {
                     const double C[3] = {2, 1, -6};
                     for (int i = 0; i < s.k; i++) put_centre(s, C, i);
                   }, nullptr});
  // The reported case: K = [[800, 0, 320], [0, 800, 240], [0, 0, 1]], R = I,
  // t = (-1, 0, 0.2) in five identical views.
  cases.push_back({"five identical views", 5, [](Scene& s) {
                     const double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
                     const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                     const double t[3] = {-1, 0, 0.2};
                     for (int i = 0; i < s.k; i++) {
                       std::copy(K, K + 9, s.K.begin() + 9 * i);
                       std::copy(I, I + 9, s.R.begin() + 9 * i);
                       std::copy(t, t + 3, s.t.begin() + 3 * i);
                     }
                   }, nullptr});
  return cases;
}

// Every form gives NaN in result and error and prints nothing, never a crash or a finite
// point. The observations are disturbed a little, so that no case is an exact fit.
TEST(BadInput, InputsThatDefineNoPointGiveNaN) {
  for (const NoPointCase& c : no_point_cases()) {
    for (const Solver& solver : all_solvers()) {
      if (c.directions_only && solver.kind != Observation::directions) continue;
      if (c.pixels_only && solver.kind != Observation::pixels) continue;
      Scene s = make_scene(c.k);
      if (c.scene) c.scene(s);
      std::vector<double> obs = solver.observe(s, kPoint);
      for (std::size_t i = 0; i < obs.size(); i++) obs[i] *= 1 + 1e-4 * std::sin(3.0 * i);
      if (c.after) c.after(s, obs, solver.kind);
      const std::string what = c.name + ", " + solver.name;
      double r[3], e = 0;
      EXPECT_EQ(stdout_of([&] { solver.run(s, obs, r, &e); }), "") << what;
      EXPECT_TRUE(all_nan(r, e)) << what << ": " << r[0] << " " << r[1] << " " << r[2] << " " << e;
    }
  }
}

// Centres a millimetre apart still define the point (the shared-centre test is not a
// threshold on the baseline's size, only on rounding).
TEST(BadInput, CentresCloseTogetherStillTriangulate) {
  Scene s = make_scene(3);
  const double C0[3] = {2, 1, -6};
  for (int i = 0; i < s.k; i++) {
    const double C[3] = {C0[0] + 1e-3 * i, C0[1], C0[2] - 1e-3 * i};
    put_centre(s, C, i);
  }
  for (const Solver& solver : all_solvers()) {
    double r[3], e = 0;
    solver.run(s, solver.observe(s, kPoint), r, &e);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(r[i], kPoint[i], 1e-6) << solver.name;
  }
}

// Directions of any finite non-zero length, however small or large, see the same point:
// every direction, or only the first, scaled to the ends of the double range.
TEST(BadInput, DirectionsOfAnyNonZeroLengthSeeThePoint) {
  const Scene s = make_scene(3);
  for (const Solver& solver : all_solvers()) {
    if (solver.kind != Observation::directions) continue;
    const std::vector<double> d = solver.observe(s, kPoint);
    double expected[3], e0;
    solver.run(s, d, expected, &e0);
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

// Views that share a K still report a singular one once per view, as every view's inversion
// runs and fails.
TEST(BadInput, SingularIntrinsicsReportedForEveryView) {
  Scene scene = make_scene(3);
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  for (int i = 0; i < scene.k; i++) std::copy(singular, singular + 9, scene.K.begin() + 9 * i);
  const std::string once = "[matrix_invert] Error[dgetrf]: 2\n[matrix_invert] Error[dgetri]: 2\n";
  for (const Solver& solver : all_solvers()) {
    if (solver.kind != Observation::pixels) continue;
    double X[3];
    const std::string printed =
        stdout_of([&] { solver.run(scene, solver.observe(scene, kPoint), X, nullptr); });
    EXPECT_EQ(printed, solver.many_view ? once + once + once : once + once) << solver.name;
  }
}

}  // namespace
}  // namespace triangulation_test
