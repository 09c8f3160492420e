// relative_pose_5pt against synthetic truth, the essential-matrix motions it is built from,
// refused input, and the Sampson residual's Jacobian.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "relative/essential.h"
#include "relative/five_point.h"
#include "relative/sampson.h"
#include "zelkon/rotation.h"
#include "zelkon/two_view.h"

namespace Zelkon {
namespace {

// Takes the relative rotation A B^T and reads the sine of its angle from the antisymmetric part
// and the cosine from the trace. A quarter turn about z gives sz = 2 and trace 1, so atan2(1, 0) =
// 90. An arccosine of the trace would be too coarse near zero for the 1e-9 degree tolerance used
// below.
double RotationErrorDeg(const double A[3][3], const double B[3][3]) {
  double M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M[i][j] = A[i][0] * B[j][0] + A[i][1] * B[j][1] + A[i][2] * B[j][2];
  const double sx = M[2][1] - M[1][2], sy = M[0][2] - M[2][0], sz = M[1][0] - M[0][1];
  return std::atan2(0.5 * std::sqrt(sx * sx + sy * sy + sz * sz),
                    0.5 * (M[0][0] + M[1][1] + M[2][2] - 1.0)) *
         180.0 / M_PI;
}

// The lengths of a and b cancel in atan2, so neither has to be a unit vector. Opposite vectors
// give 180, which makes a translation of the wrong sign a miss.
double AngleDeg(const double* a, const double* b) {
  double c[3];
  detail::cross3(a, b, c);
  return std::atan2(std::sqrt(detail::dot3(c, c)), detail::dot3(a, b)) * 180.0 / M_PI;
}

// A motion x2 = R x1 + t (|t| = 1) and five points in front of both cameras.
struct Problem {
  CameraPose truth;
  // Matching bearings in the frames of camera 1 and camera 2, row k of both belonging to the same
  // point; they are not normalised.
  double b1[5][3], b2[5][3];
};

enum class Layout { General, Sideways, Forward, LargeRotation, Planar };

// Draws from the caller's generator, so a problem depends on the seed and on everything drawn
// before it, rejected points included.
Problem MakeProblem(Layout layout, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem p;
  const double turn = layout == Layout::LargeRotation ? 1.5 : 0.3;
  EulerAngleOPK2Matrix(p.truth.R, turn * u(rng), turn * u(rng), turn * u(rng));
  double t[3] = {u(rng), u(rng), u(rng)};
  if (layout == Layout::Sideways) t[2] = 0.05 * u(rng);
  // The sideways parts are at most 0.05 against 1 along z, so the motion stays within about 4
  // degrees of the viewing axis.
  if (layout == Layout::Forward) t[0] *= 0.05, t[1] *= 0.05, t[2] = 1.0;
  const double norm = std::sqrt(detail::dot3(t, t));
  for (int i = 0; i < 3; ++i) p.truth.t[i] = t[i] / norm;
  const double plane[3] = {0.2 * u(rng), 0.2 * u(rng), 1.0};  // plane . X = 6
  for (int k = 0; k < 5;) {
    double X[3] = {2 * u(rng), 2 * u(rng), 6 + 2 * u(rng)};
    if (layout == Layout::Planar) {
      // Slides X along its ray from camera 1 onto the plane. The divisor is at least 4 - 0.4 - 0.4
      // = 3.2, so s is positive and the point stays in front. For plane (0.2, 0, 1) and X = (1, 0,
      // 5) it is 5.2 and s is about 1.154.
      const double s = 6.0 / (plane[0] * X[0] + plane[1] * X[1] + plane[2] * X[2]);
      for (double& v : X) v *= s;
    }
    double x2[3];
    for (int i = 0; i < 3; ++i)
      x2[i] = p.truth.R[i][0] * X[0] + p.truth.R[i][1] * X[1] + p.truth.R[i][2] * X[2] +
              p.truth.t[i];
    // Camera 1 sees positive depth by construction, but the motion can bring a point close to or
    // behind camera 2. Such a point is redrawn: k advances after an accepted one.
    if (x2[2] < 0.5) continue;
    for (int i = 0; i < 3; ++i) {
      p.b1[k][i] = X[i] * (1.0 + 0.3 * k);  // any length
      p.b2[k][i] = x2[i];
    }
    ++k;
  }
  return p;
}

TEST(FivePoint, FindsTheTruePoseAndOnlyValidOnes) {
  // The method misses the true pose in about 7 of 100000 random problems and, with the
  // points on a plane, in about 13 of 10000 (bench/report_two_view measures the rates).
  const struct {
    const char* name;
    Layout layout;
    // The rates above predict about 0.14 misses in 2000 trials for general problems and 2.6 for
    // planar ones, so the limits leave room for chance.
    int most_missed;  // of 2000
  } cases[] = {{"general", Layout::General, 2},
               {"sideways motion", Layout::Sideways, 2},
               {"forward motion", Layout::Forward, 2},
               {"large rotation", Layout::LargeRotation, 2},
               {"points on a plane", Layout::Planar, 12}};
  // One generator runs through all the layouts, so adding, reordering or resizing a case changes
  // the problems of the cases after it.
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int trials = 2000;
    int found = 0;
    for (int trial = 0; trial < trials; ++trial) {
      const Problem p = MakeProblem(c.layout, rng);
      // Five points admit at most ten real essential matrices, which sets the array size; the
      // assertion on n stops the test before the loop could read past it.
      CameraPose poses[10];
      const int n = relative_pose_5pt(p.b1, p.b2, poses);
      ASSERT_LE(n, 10);
      bool hit = false;
      for (int s = 0; s < n; ++s) {
        const CameraPose& q = poses[s];
        // A rotation, |t| = 1, the five epipolar constraints met and every point in front.
        double RRt = 0.0, det = 0.0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            RRt = std::fmax(RRt, std::fabs(q.R[i][0] * q.R[j][0] + q.R[i][1] * q.R[j][1] +
                                           q.R[i][2] * q.R[j][2] - (i == j)));
        double c0[3];
        detail::cross3(q.R[0], q.R[1], c0);
        det = detail::dot3(c0, q.R[2]);
        EXPECT_LT(RRt, 1e-12);
        EXPECT_NEAR(det, 1.0, 1e-12);
        EXPECT_NEAR(detail::dot3(q.t, q.t), 1.0, 1e-12);
        double E[3][3];
        detail::essential_from_pose(q, E);
        for (int k = 0; k < 5; ++k) {
          double u1[3], u2[3];
          // With unit bearings the epipolar residual does not grow with the input lengths, so one
          // threshold suits all five points.
          ASSERT_TRUE(detail::unit_bearing(p.b1[k], u1) && detail::unit_bearing(p.b2[k], u2));
          double Eb[3];
          for (int i = 0; i < 3; ++i) Eb[i] = detail::dot3(E[i], u1);
          EXPECT_LT(std::fabs(detail::dot3(u2, Eb)), 1e-9);
          EXPECT_TRUE(detail::in_front(q, u1, u2));
        }
        // Several solutions may be returned, and it is enough that one of them is the truth; a
        // trial counts once however many match.
        hit |= RotationErrorDeg(q.R, p.truth.R) < 1e-6 && AngleDeg(q.t, p.truth.t) < 1e-6;
      }
      found += hit;
    }
    EXPECT_GE(found, trials - c.most_missed);
  }
}

TEST(FivePoint, RefusesInputItCannotSolve) {
  std::mt19937 rng(9);
  const Problem good = MakeProblem(Layout::General, rng);
  const struct {
    const char* name;
    int point;
    int camera;
    double value[3];
  } cases[] = {
      {"zero bearing", 2, 1, {0, 0, 0}},
      {"NaN bearing", 0, 2, {NAN, 0, 1}},
      {"infinite bearing", 4, 1, {0, INFINITY, 1}},
      {"a bearing repeated in camera 1", 3, 1, {0, 0, 0}},  // filled below
      {"a bearing repeated (reversed) in camera 2", 1, 2, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = good;
    // Points into the copy p, so each case spoils one bearing of an otherwise solvable problem and
    // good stays intact for the next.
    double(*b)[3] = c.camera == 1 ? p.b1 : p.b2;
    const std::string name = c.name;
    for (int i = 0; i < 3; ++i) {
      double v = c.value[i];
      // The case name selects the repeated bearing: "repeated in" matches the camera 1 case alone,
      // since the other name has "(reversed)" in between. Renaming a case would leave its zeros in
      // place and merely test a zero bearing again. The factors 2 and -1 make the copy parallel to
      // bearing 0 without being equal to it.
      if (name.find("repeated in") != std::string::npos) v = 2.0 * b[0][i];
      if (name.find("reversed") != std::string::npos) v = -b[0][i];
      b[c.point][i] = v;
    }
    CameraPose poses[10];
    EXPECT_EQ(relative_pose_5pt(p.b1, p.b2, poses), 0);
  }
}

// An essential matrix fixes the motion up to four candidates, two rotations each with either sign
// of t. Exactly one match shows that the truth is there and is not duplicated.
TEST(FivePoint, EssentialMotionsHoldTheTrueMotionOnce) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 100; ++trial) {
    const Problem p = MakeProblem(Layout::LargeRotation, rng);
    double E[3][3];
    detail::essential_from_pose(p.truth, E);
    for (auto& row : E)
      for (double& v : row) v *= -3.5;  // any scale and sign
    CameraPose m[4];
    ASSERT_TRUE(detail::essential_motions(E, m));
    int matches = 0;
    for (const CameraPose& q : m)
      matches += RotationErrorDeg(q.R, p.truth.R) < 1e-9 && AngleDeg(q.t, p.truth.t) < 1e-9;
    EXPECT_EQ(matches, 1);
  }
  double zero[3][3] = {};
  CameraPose m[4];
  EXPECT_FALSE(detail::essential_motions(zero, m));
}

TEST(SampsonRefinement, ResidualJacobianMatchesFiniteDifferences) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Problem p = MakeProblem(Layout::General, rng);
  // Perturbed matches with pixel Jacobians of a focal length of 500.
  std::vector<double> b1(15), b2(15), J1(30), J2(30);
  CameraModel camera = CameraModel::opencv(500, 520, 320, 240, -0.2, 0.05, 0.001, -0.002);
  for (int k = 0; k < 5; ++k) {
    double x1[3], x2[3];
    // Moving x1 off the exact match keeps the residual away from zero. At zero, the part of the
    // derivative that comes from the Sampson denominator would vanish and go unchecked.
    for (int i = 0; i < 3; ++i) x1[i] = p.b1[k][i] + 0.01 * u(rng), x2[i] = p.b2[k][i];
    detail::unit_bearing(x1, &b1[3 * k]);
    detail::unit_bearing(x2, &b2[3 * k]);
    double px[2], P[6];
    ASSERT_TRUE(camera.project(&b1[3 * k], px, P));
    ASSERT_TRUE(detail::bearing_jacobian(&b1[3 * k], P, &J1[6 * k]));
    ASSERT_TRUE(camera.project(&b2[3 * k], px, P));
    ASSERT_TRUE(detail::bearing_jacobian(&b2[3 * k], P, &J2[6 * k]));
  }
  // The struct borrows the vectors' storage, so they must outlive it and must not be resized while
  // it is in use.
  detail::BearingMatches m;
  m.n = 5;
  m.b1 = b1.data();
  m.b2 = b2.data();
  m.J1 = J1.data();
  m.J2 = J2.data();
  // T is 3x2, stored by rows; its two columns are the directions in which the unit vector t may
  // move. With three rotation parameters this makes the five columns of J.
  double T[6];
  detail::tangent_frame(p.truth.t, T);
  for (int k = 0; k < 5; ++k) {
    double J[5];
    const double r = detail::sampson_residual(p.truth, T, m, k, J);
    // The residual squared is the Sampson error.
    double E[3][3];
    detail::essential_from_pose(p.truth, E);
    EXPECT_NEAR(r * r, detail::sampson_squared(E, m, k), 1e-12 * (1.0 + r * r));
    for (int q = 0; q < 5; ++q) {
      // The error of a central difference falls with h squared while rounding grows as 1/h; at
      // 1e-6 both stay well below the tolerance of the comparison.
      const double h = 1e-6;
      double plus[5] = {}, minus[5] = {};
      plus[q] = h;
      minus[q] = -h;
      // Moves as the refiner does: R <- exp([w]x) R, t <- normalise(t + T d).
      auto move = [&](const double* d) {
        CameraPose q2 = p.truth;
        double W[3][3] = {{0, -d[2], d[1]}, {d[2], 0, -d[0]}, {-d[1], d[0], 0}};
        double angle = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double Q[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            double W2 = 0.0;
            for (int l = 0; l < 3; ++l) W2 += W[i][l] * W[l][j];
            // Rodrigues' formula, with the limits 1 and 0.5 at angle zero, which is reached when d
            // moves the translation alone. At an angle of 1e-6 the subtraction in b loses digits,
            // but b multiplies W2, about 1e-12, so the loss does not matter.
            const double a = angle > 0 ? std::sin(angle) / angle : 1.0;
            const double b = angle > 0 ? (1 - std::cos(angle)) / (angle * angle) : 0.5;
            Q[i][j] = (i == j) + a * W[i][j] + b * W2;
          }
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            q2.R[i][j] = Q[i][0] * p.truth.R[0][j] + Q[i][1] * p.truth.R[1][j] +
                         Q[i][2] * p.truth.R[2][j];
        double t[3];
        for (int i = 0; i < 3; ++i) t[i] = p.truth.t[i] + d[3] * T[2 * i] + d[4] * T[2 * i + 1];
        detail::unit_bearing(t, q2.t);
        double Tq[6];
        // The frame belongs to one particular t, so it is rebuilt for the moved translation.
        detail::tangent_frame(q2.t, Tq);
        return detail::sampson_residual(q2, Tq, m, k, nullptr);
      };
      const double numeric = (move(plus) - move(minus)) / (2 * h);
      EXPECT_NEAR(J[q], numeric, 1e-6 * (1.0 + std::fabs(numeric))) << "parameter " << q;
    }
  }
}

}  // namespace
}  // namespace Zelkon
