// p3p, the double-precision three-point pose: the true pose among the solutions on a table of
// configurations (near-degenerate ones included), every reported pose consistent with the
// rays, and zero poses for degenerate or non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/scene.h"
#include "zelkon/p3p.h"

namespace Zelkon {
namespace {

constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A problem made from a known pose: rays[k] = length[k] (R X_k + t).
struct Problem {
  CameraPose truth;
  double points[3][3];
  double rays[3][3];
};

Problem make_problem(const double axis[3], double angle, const double t[3],
                     const std::vector<std::vector<double>>& X,
                     const double lengths[3] = nullptr) {
  Problem p;
  zelkon_scene::rotation_about_axis(axis, angle, p.truth.R);
  for (int j = 0; j < 3; j++) p.truth.t[j] = t[j];
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 3; j++) p.points[k][j] = X[k][j];
    double x[3];
    zelkon_scene::to_camera(p.truth, p.points[k], x);
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    const double len = lengths ? lengths[k] : 1.0;
    for (int r = 0; r < 3; r++) p.rays[k][r] = x[r] / n * len;
  }
  return p;
}

// |a.t - b.t| relative to |b.t|, or absolute when b.t is zero.
double translation_error(const CameraPose& a, const CameraPose& b) {
  double d = 0, n = 0;
  for (int j = 0; j < 3; j++) {
    d += (a.t[j] - b.t[j]) * (a.t[j] - b.t[j]);
    n += b.t[j] * b.t[j];
  }
  return std::sqrt(d / (n > 0 ? n : 1.0));
}

// Largest angle between a ray and the direction R X + t of its point under the pose.
double worst_ray_angle(const Problem& p, const CameraPose& pose) {
  double worst = 0;
  for (int k = 0; k < 3; k++) {
    const double* r = p.rays[k];
    const double m = std::fmax(std::fabs(r[0]), std::fmax(std::fabs(r[1]), std::fabs(r[2])));
    const double y[3] = {r[0] / m, r[1] / m, r[2] / m};
    double x[3];
    for (int r = 0; r < 3; r++)
      x[r] = pose.R[r][0] * p.points[k][0] + pose.R[r][1] * p.points[k][1] +
             pose.R[r][2] * p.points[k][2] + pose.t[r];
    const double cr[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                          x[0] * y[1] - x[1] * y[0]};
    const double sine = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
    const double cosine = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    worst = std::fmax(worst, std::atan2(sine, cosine));  // pi for a point behind its ray
  }
  return worst;
}

void expect_rotation(const double R[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double d = 0;
      for (int k = 0; k < 3; k++) d += R[i][k] * R[j][k];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
    }
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  EXPECT_NEAR(det, 1.0, 1e-12);
}

const double kAxis[3] = {0.3, -1.0, 0.4};
const double kT[3] = {0.5, -0.2, 6.0};
const std::vector<std::vector<double>> kTriangle = {{-1, 0.5, 0}, {1.5, 1, 1}, {0.2, -1.5, 2}};

struct Case {
  std::string name;
  Problem problem;
  double rotationTol;     // radians
  double translationTol;  // relative to |t|
};

std::vector<Case> solvable_cases() {
  const double deg = kPi / 180;
  std::vector<Case> cases;
  cases.push_back({"general pinhole", make_problem(kAxis, 0.7, kT, kTriangle), 1e-12, 1e-12});
  {
    // Points all around the camera: ahead, beside and behind.
    const double t[3] = {0, 0, 0};
    cases.push_back({"all-around bearings",
                     make_problem(kAxis, 2.0, t, {{3, 0.5, 1}, {-2, 2, -1}, {0.5, -1, -4}}),
                     1e-12, 1e-12});
  }
  {
    const double lengths[3] = {1e-200, 3.0, 1e250};
    cases.push_back({"rays of very different lengths",
                     make_problem(kAxis, 0.7, kT, kTriangle, lengths), 1e-12, 1e-12});
  }
  {
    const double t[3] = {5e-150, -2e-150, 6e-149};
    std::vector<std::vector<double>> X = kTriangle;
    for (auto& x : X)
      for (double& v : x) v *= 1e-149;
    cases.push_back({"world at 1e-149", make_problem(kAxis, 0.7, t, X), 1e-12, 1e-12});
  }
  {
    const double t[3] = {5e150, -2e150, 6e151};
    std::vector<std::vector<double>> X = kTriangle;
    for (auto& x : X)
      for (double& v : x) v *= 1e151;
    cases.push_back({"world at 1e151", make_problem(kAxis, 0.7, t, X), 1e-12, 1e-12});
  }
  {
    // The general problem moved a million units away from the world origin.
    std::vector<std::vector<double>> X = kTriangle;
    for (auto& x : X) x[0] += 1e6;
    double R[3][3], t[3];
    zelkon_scene::rotation_about_axis(kAxis, 0.7, R);
    for (int r = 0; r < 3; r++) t[r] = kT[r] - R[r][0] * 1e6;
    cases.push_back({"triangle far from the world origin", make_problem(kAxis, 0.7, t, X), 1e-9,
                     1e-9});
  }
  cases.push_back({"rotation by half a turn", make_problem(kAxis, kPi, kT, kTriangle), 1e-12,
                   1e-12});
  cases.push_back({"identity rotation", make_problem(kAxis, 0.0, kT, kTriangle), 1e-12, 1e-12});
  {
    // The camera on the symmetry plane of an isosceles triangle: two solutions coincide in
    // pairs, where the quartic of the classical methods has double roots.
    const double t[3] = {0, 0.5, 6};
    cases.push_back({"isosceles, camera on its symmetry plane",
                     make_problem(kAxis, 0.0, t, {{-1, 0, 0}, {1, 0, 0}, {0, 2, 0}}), 1e-7,
                     1e-7});
  }
  {
    // Camera right above the centre of an equilateral triangle.
    const double h = std::sqrt(3.0) / 2;
    const double t[3] = {0, 0, 4};
    cases.push_back({"equilateral, camera above its centre",
                     make_problem(kAxis, 0.0, t, {{1, 0, 0}, {-0.5, h, 0}, {-0.5, -h, 0}}), 1e-12,
                     1e-12});
  }
  {
    // A thin triangle: its smallest angle is about 0.06 degrees.
    cases.push_back({"thin triangle",
                     make_problem(kAxis, 0.7, kT, {{-1, 0, 0}, {1, 0, 0}, {0.3, 1e-3, 0.001}}),
                     1e-8, 1e-8});
  }
  {
    // Two rays 0.01 degrees apart.
    const double t[3] = {0, 0, 5};
    const double e = 5 * std::tan(0.01 * deg);
    cases.push_back({"nearly coincident rays",
                     make_problem(kAxis, 0.0, t, {{0, 0, 0}, {e, 0, 0}, {1, 2, 1}}), 1e-8, 1e-8});
  }
  {
    // Camera 500 times as far from the points as their triangle is wide.
    const double t[3] = {0.1, -0.2, 500};
    cases.push_back({"distant camera (500 x)",
                     make_problem(kAxis, 0.3, t, {{-0.5, -0.3, 0}, {0.5, -0.2, 0.1}, {0, 0.5, -0.2}}),
                     1e-9, 1e-9});
  }
  {
    // Camera 0.1 % off the danger cylinder (through the three points, axis normal to their
    // plane), where the side equations are singular at the solution.
    const double t[3] = {0, 0, 3};
    const double r = 1.001;
    std::vector<std::vector<double>> X = {{r, 0, 0}, {-r / 2, r * std::sqrt(3.0) / 2, 0},
                                          {-r / 2, -r * std::sqrt(3.0) / 2, 0}};
    for (auto& x : X) x[0] -= 1.0;  // the camera's foot on the plane lies near the circle
    cases.push_back({"near the danger cylinder", make_problem(kAxis, 0.0, t, X), 1e-10,
                     1e-10});
  }
  return cases;
}

TEST(P3P, FindsTheTruePoseOnATableOfConfigurations) {
  for (const Case& c : solvable_cases()) {
    SCOPED_TRACE(c.name);
    CameraPose poses[4];
    const int n = p3p(c.problem.rays, c.problem.points, poses);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 4);
    double bestR = HUGE_VAL, bestT = HUGE_VAL;
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE("pose " + std::to_string(i));
      expect_rotation(poses[i].R);
      // Every pose sees every point along its ray, in front.
      EXPECT_LT(worst_ray_angle(c.problem, poses[i]), 1e-6);
      const double er = zelkon_scene::rotation_angle(poses[i].R, c.problem.truth.R);
      const double et = translation_error(poses[i], c.problem.truth);
      if (std::fmax(er / c.rotationTol, et / c.translationTol) <
          std::fmax(bestR / c.rotationTol, bestT / c.translationTol)) {
        bestR = er;
        bestT = et;
      }
    }
    EXPECT_LE(bestR, c.rotationTol);
    EXPECT_LE(bestT, c.translationTol);
  }
}

// The same problem, the rays scaled by positive factors: the same poses.
TEST(P3P, RayLengthsDoNotMatter) {
  const Problem p = make_problem(kAxis, 0.7, kT, kTriangle);
  CameraPose unit[4], scaled[4];
  const int n = p3p(p.rays, p.points, unit);
  ASSERT_GT(n, 0);
  for (double factor : {1e-300, 1e-30, 7.0, 1e30, 1e300}) {
    SCOPED_TRACE(factor);
    double rays[3][3];
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < 3; j++) rays[k][j] = p.rays[k][j] * factor * (k + 1);
    ASSERT_EQ(p3p(rays, p.points, scaled), n);
    for (int i = 0; i < n; i++) {
      EXPECT_LT(zelkon_scene::rotation_angle(unit[i].R, scaled[i].R), 1e-13);
      for (int j = 0; j < 3; j++) EXPECT_NEAR(unit[i].t[j], scaled[i].t[j], 1e-12);
    }
  }
}

// Points behind the camera give no pose: reversing one ray turns its point into a point
// behind, and the problem has no solution with every point in front along its ray.
TEST(P3P, RaysPointingAwayFromTheirPointsGiveNoFalsePose) {
  Problem p = make_problem(kAxis, 0.7, kT, kTriangle);
  for (int j = 0; j < 3; j++) p.rays[1][j] = -p.rays[1][j];
  CameraPose poses[4];
  const int n = p3p(p.rays, p.points, poses);
  for (int i = 0; i < n; i++) EXPECT_LT(worst_ray_angle(p, poses[i]), 1e-6);
  for (int i = 0; i < n; i++) EXPECT_GT(zelkon_scene::rotation_angle(poses[i].R, p.truth.R), 1e-3);
}

TEST(P3P, DegenerateOrNonFiniteInputGivesNoPose) {
  const Problem good = make_problem(kAxis, 0.7, kT, kTriangle);
  struct Bad {
    const char* name;
    int ray;    // -1: spoil a point instead
    int index;  // which ray or point
    double value[3];
  } cases[] = {
      {"zero-length ray", 1, 1, {0, 0, 0}},
      {"NaN in a ray", 1, 0, {kNaN, 0, 1}},
      {"infinite ray", 1, 2, {kInf, 0, 1}},
      {"NaN in a point", -1, 2, {0, kNaN, 0}},
      {"infinite point", -1, 0, {0, 0, -kInf}},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    Problem p = good;
    double* target = b.ray >= 0 ? p.rays[b.index] : p.points[b.index];
    std::memcpy(target, b.value, sizeof b.value);
    CameraPose poses[4];
    EXPECT_EQ(p3p(p.rays, p.points, poses), 0);
  }

  struct Geometry {
    const char* name;
    std::vector<std::vector<double>> points;
  } geometries[] = {
      {"collinear points", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
      {"two coincident points", {{1, 2, 3}, {1, 2, 3}, {0, 0, 1}}},
      {"all points equal", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
  };
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(g.name);
    Problem p = good;
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < 3; j++) p.points[k][j] = g.points[k][j];
    CameraPose poses[4];
    EXPECT_EQ(p3p(p.rays, p.points, poses), 0);
  }
  {
    SCOPED_TRACE("three equal rays");
    Problem p = good;
    for (int k = 1; k < 3; k++) std::memcpy(p.rays[k], p.rays[0], sizeof p.rays[0]);
    CameraPose poses[4];
    EXPECT_EQ(p3p(p.rays, p.points, poses), 0);
  }
}

// Configurations the fuzzer found, extreme but finite: whatever p3p reports is a proper
// rotation that sees every point along its ray (to 1e-6 rad), or nothing.
TEST(P3P, ExtremeConfigurationsGiveConsistentPosesOrNone) {
  struct Extreme {
    const char* name;
    double rays[3][3], points[3][3];
  } cases[] = {
      // Two solutions merged into a complex pair that rounding leaves nearly real: Newton's
      // method stalls on distances that miss a side (and gave a pose 0.016 rad off its rays).
      {"solutions merged into a complex pair",
       {{0.16887133050458492, 2.3018210249256423, 0.56880099616649826},
        {-1.2752689438488041e-05, -2.0205329799034044e-05, -3.0020516073973249e-05},
        {6.0551003236446522e-10, 3.4843764183647152e-10, -5.054604760316219e-10}},
       {{-4.4498045056541692e-10, -2648528060.4136844, -1.0895387927427647e-129},
        {4.3480625592543394, 8.3308241353219401, -4.9406564584124654e-324},
        {-9.1061051860916216, -6.5883904126962882, -6.1058074935375899}}},
      // A triangle whose angle at P0 has a sine of 5e-15: its normal was made of rounding
      // errors, and the rotation was not orthonormal.
      {"triangle thinner than rounding",
       {{0.21211936455290814, 0.61054129730054985, -1.3861259125681866},
        {-0.20276676558691256, 0.032749016767249346, -1.5155571538859747},
        {1.901786791508503e+120, 5.175853695263582e+120, -1.1053972578436067e+121}},
       {{1.5294117647058805, 1.5294117647058805, 7.4901051240808805},
        {1.5294117647058805, 1.5294117647058414, -1},
        {1.5294117647058805, 1.5294117647058805, 8.0204094292830277}}},
      // The camera near a point by the world origin, another point 1e20 away: t taken at the
      // far point cancelled to the rounding of its coordinates.
      {"translation beside a far point",
       {{-1.3319441187024124, -1.9453472844629107, 0.4154354696204684},
        {-0.27182709944584704, 0.58095187515215985, 1.8488903872887186},
        {-4.9406564584124654e-324, -0.0, -0.0}},
       {{8.8337271825674648, -6.498176740007553, -9.9999999999986909e+19},
        {1.0032079467823908e+18, 0.006132304936610166, 0},
        {4.2547888870295321, -5.8179136745578974, -7.1721622352196901}}},
      // Sides of 1.6e19 beside one of 3.9e10, the camera 1.9e6 from a point: the squared
      // sides cannot carry the short one to the precision the pose needs.
      {"short side beside long ones",
       {{1.0896585312951635e+17, -9713383844132952, -679216132339187},
        {-0.0, -4.9406564584124654e-324, 0},
        {7075115551.0747776, 45543198010.859589, 483403137602.12183}},
       {{1.5293853734816238, 1.6392441123043793e+19, -0.0},
        {-2.0804698046605381, 9.4359388200872587, -38746750857.269012},
        {25214.664847229131, 9.9999999999999694e-311, -6.1058070753134945}}},
  };
  for (const Extreme& e : cases) {
    SCOPED_TRACE(e.name);
    Problem p;
    std::memcpy(p.rays, e.rays, sizeof p.rays);
    std::memcpy(p.points, e.points, sizeof p.points);
    CameraPose poses[4];
    const int n = p3p(p.rays, p.points, poses);
    for (int i = 0; i < n; i++) {
      expect_rotation(poses[i].R);
      EXPECT_LT(worst_ray_angle(p, poses[i]), 1e-6);
    }
  }
}

// Only poses[0 .. count-1] are written.
TEST(P3P, WritesOnlyTheReportedPoses) {
  const Problem p = make_problem(kAxis, 0.7, kT, kTriangle);
  CameraPose poses[4];
  std::memset(poses, 0x5a, sizeof poses);
  CameraPose untouched;
  std::memset(&untouched, 0x5a, sizeof untouched);
  const int n = p3p(p.rays, p.points, poses);
  ASSERT_GT(n, 0);
  for (int i = n; i < 4; i++) EXPECT_EQ(std::memcmp(&poses[i], &untouched, sizeof untouched), 0);
}

}  // namespace
}  // namespace Zelkon
