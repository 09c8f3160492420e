// The closed-form pose of three point pairs (resection/triangle_pose.h), which p3p and the
// three-point classes share, against the described routine it replaces: Horn's absolute
// orientation by the eigenvector of the largest eigenvalue of his 4x4 matrix (dgeev_driver),
// both in double precision on the same points. triangle_motion (p3p's) and
// triangle_similarity (the classes') are each held to it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Internal: the triangle pose against Horn's solution.
#include "orientation/horn.h"
#include "resection/triangle_pose.h"
#include "support/scene.h"
#include "zelkon/vec.h"

namespace Zelkon {
namespace {

using zelkon_scene::random_rotation;

struct Reference {
  double R[3][3], t[3], scale;
};

// Horn's method on the centred pairs, with the eigen-solver; scale and translation as
// ZAbsOrien takes them.
bool horn_reference(const double a[3][3], const double b[3][3], Reference& out) {
  double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 3; j++) {
      ca[j] += a[k][j] / 3;
      cb[j] += b[k][j] / 3;
    }
  Vec3 u[3], v[3];
  for (int k = 0; k < 3; k++) {
    u[k] = Vec3{a[k][0] - ca[0], a[k][1] - ca[1], a[k][2] - ca[2]};
    v[k] = Vec3{b[k][0] - cb[0], b[k][1] - cb[1], b[k][2] - cb[2]};
  }
  double M[4][4], q[4];
  detail::horn_matrix(u, v, 3, M);
  if (!detail::horn_quaternion(M, q)) return false;
  detail::quaternion_rotation(q, out.R);
  double bb = 0, bra = 0;
  for (int k = 0; k < 3; k++) {
    const double x[3] = {u[k].x, u[k].y, u[k].z}, y[3] = {v[k].x, v[k].y, v[k].z};
    for (int r = 0; r < 3; r++) {
      bb += y[r] * y[r];
      bra += y[r] * (out.R[r][0] * x[0] + out.R[r][1] * x[1] + out.R[r][2] * x[2]);
    }
  }
  out.scale = bb / bra;
  for (int r = 0; r < 3; r++)
    out.t[r] = cb[r] - out.scale * (out.R[r][0] * ca[0] + out.R[r][1] * ca[1] + out.R[r][2] * ca[2]);
  return true;
}

struct Case {
  std::string name;
  double a[3][3], b[3][3];
  double tolerance;  // relative to the size of the triangles (rotation entries: absolute)
  // Against Horn's method, whose eigenvector loses digits on a thin triangle; 0: `tolerance`.
  double horn_tolerance = 0;
  double R[3][3], scale, noise;  // the true motion; without noise the fit must return it
};

// b = s R a + t, each corner of b then moved by up to `noise` (relative to the triangle).
Case make_case(std::mt19937_64& rng, const std::string& name, const double a[3][3], double s,
               double noise, double tolerance, const double (*R0)[3] = nullptr) {
  Case c;
  c.name = name;
  c.tolerance = tolerance;
  c.noise = noise;
  c.scale = s;
  double(&R)[3][3] = c.R;
  if (R0) {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) R[i][j] = R0[i][j];
  } else {
    random_rotation(rng, R);
  }
  std::uniform_real_distribution<double> u(-1, 1);
  const double t[3] = {5 * u(rng), 5 * u(rng), 5 * u(rng)};
  for (int k = 0; k < 3; k++)
    for (int r = 0; r < 3; r++) {
      c.a[k][r] = a[k][r];
      c.b[k][r] = s * (R[r][0] * a[k][0] + R[r][1] * a[k][1] + R[r][2] * a[k][2]) + t[r] +
                  noise * u(rng);
    }
  return c;
}

// triangle_similarity of `a` onto the corners b against Horn's method: the rotation (as R and
// as the quaternion, whose rotation R is, and whose sign makes w >= 0), the scale and the
// centroid of b, to `tolerance` (rotation entries absolute, the scale relative, the centroid
// relative to `size`).
void expect_similarity_matches(const detail::TriangleFrame& a, const double b[3][3],
                               const Reference& ref, double tolerance, double size) {
  double q[4], R[3][3], s, c[3];
  ASSERT_TRUE(detail::triangle_similarity(a, b, q, R, &s, c));
  double Rq[3][3];
  detail::quaternion_rotation(q, Rq);
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-15);
  EXPECT_GE(q[0], 0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      EXPECT_NEAR(R[i][j], ref.R[i][j], tolerance);
      EXPECT_NEAR(R[i][j], Rq[i][j], 1e-15);
    }
  EXPECT_NEAR(s, ref.scale, tolerance * ref.scale);
  for (int r = 0; r < 3; r++)
    EXPECT_NEAR(c[r], (b[0][r] + b[1][r] + b[2][r]) / 3, 1e-15 * size);
  double q2[4], R2[3][3], c2[3];
  ASSERT_TRUE(detail::triangle_similarity(a, b, q2, R2, nullptr, c2));  // the scale is optional
  for (int k = 0; k < 4; k++) EXPECT_EQ(q2[k], q[k]);
}

TEST(TrianglePose, AgreesWithHornsEigenvectorSolution) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<Case> cases;
  for (int i = 0; i < 200; i++) {
    double a[3][3];
    for (auto& p : a)
      for (double& x : p) x = u(rng);
    cases.push_back(make_case(rng, "random congruent " + std::to_string(i), a, 1.0, 0.0, 1e-12));
    // 3e-12: the reference's Horn sums (two pairs per step) round a little differently.
    cases.push_back(make_case(rng, "random similar " + std::to_string(i), a, 2.5, 0.0, 3e-12));
    // Corners off by up to 1e-3: the least-squares fit, not an exact motion.
    cases.push_back(make_case(rng, "random noisy " + std::to_string(i), a, 1.0, 1e-3, 1e-12));
  }
  const double triangle[3][3] = {{-1, 0.5, 0}, {1.5, 1, 1}, {0.2, -1.5, 2}};
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double halfTurn[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const double quarterTurn[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  cases.push_back(make_case(rng, "identity", triangle, 1.0, 0.0, 1e-12, identity));
  cases.push_back(make_case(rng, "half turn", triangle, 1.0, 0.0, 1e-12, halfTurn));
  cases.push_back(make_case(rng, "half turn, noisy", triangle, 1.0, 1e-3, 1e-12, halfTurn));
  cases.push_back(make_case(rng, "quarter turn about the normal axis", triangle, 1.0, 0.0, 1e-12,
                            quarterTurn));
  const double thin[3][3] = {{-1, 0, 0}, {1, 0, 0}, {0.3, 1e-3, 0}};
  cases.push_back(make_case(rng, "thin triangle", thin, 1.0, 0.0, 1e-12));
  cases.back().horn_tolerance = 3e-9;
  const double far[3][3] = {{1e4 - 1, 0.5, 0}, {1e4 + 1.5, 1, 1}, {1e4 + 0.2, -1.5, 2}};
  cases.push_back(make_case(rng, "triangle far from the origin", far, 1.0, 0.0, 1e-8));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reference ref;
    ASSERT_TRUE(horn_reference(c.a, c.b, ref));
    detail::TriangleFrame fa, fb;
    ASSERT_TRUE(detail::triangle_frame(c.a, fa));
    ASSERT_TRUE(detail::triangle_frame(c.b, fb));
    double R[3][3], t[3], s;
    detail::triangle_motion(fa, fb, true, R, t, &s);
    double size = 0;
    for (int k = 0; k < 3; k++)
      for (int r = 0; r < 3; r++) size = std::fmax(size, std::fabs(c.b[k][r]));
    if (c.noise == 0) {
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(R[i][j], c.R[i][j], c.tolerance);
      EXPECT_NEAR(s, c.scale, c.tolerance * c.scale);
    }
    const double horn = c.horn_tolerance > 0 ? c.horn_tolerance : c.tolerance;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(R[i][j], ref.R[i][j], horn);
    EXPECT_NEAR(s, ref.scale, horn * ref.scale);
    for (int r = 0; r < 3; r++) EXPECT_NEAR(t[r], ref.t[r], horn * size);
    expect_similarity_matches(fa, c.b, ref, horn, size);
  }
}

// Triangles of any size within the range of doubles: the similarity takes a scaled form where
// the squares of its terms stay well inside the range, and the plain form beyond. Both agree
// with Horn's method; 1e-12 relative, as for triangles of unit size.
TEST(TrianglePose, SimilarityAtAnySize) {
  std::mt19937_64 rng(20261223);
  const double triangle[3][3] = {{-1, 0.5, 0}, {1.5, 1, 1}, {0.2, -1.5, 2}};
  for (double sa : {1e-75, 1e-30, 1.0, 1e30, 1e75}) {
    for (double sb : {1e-75, 1e-20, 1.0, 1e20, 1e75}) {
      SCOPED_TRACE(std::to_string(sa) + " onto " + std::to_string(sb));
      double a[3][3];
      for (int k = 0; k < 3; k++)
        for (int r = 0; r < 3; r++) a[k][r] = triangle[k][r] * sa;
      // b = (sb / sa) R a + sb t, its corners moved by up to 1e-3 sb.
      Case c;
      c.tolerance = 1e-12;
      double R[3][3];
      random_rotation(rng, R);
      std::uniform_real_distribution<double> u(-1, 1);
      for (int k = 0; k < 3; k++)
        for (int r = 0; r < 3; r++) {
          c.a[k][r] = a[k][r];
          c.b[k][r] = sb * ((R[r][0] * triangle[k][0] + R[r][1] * triangle[k][1] +
                             R[r][2] * triangle[k][2]) +
                            (r + 1) + 1e-3 * u(rng));
        }
      Reference ref;
      ASSERT_TRUE(horn_reference(c.a, c.b, ref));
      detail::TriangleFrame fa;
      ASSERT_TRUE(detail::triangle_frame(c.a, fa));
      expect_similarity_matches(fa, c.b, ref, c.tolerance, 3 * sb);
    }
  }
}

// Without scale the motion is rigid, and for congruent triangles exact.
TEST(TrianglePose, RigidMotionOfCongruentTriangles) {
  std::mt19937_64 rng(7);
  const double triangle[3][3] = {{-1, 0.5, 0}, {1.5, 1, 1}, {0.2, -1.5, 2}};
  double R0[3][3];
  random_rotation(rng, R0);
  const Case c = make_case(rng, "congruent", triangle, 1.0, 0.0, 1e-12, R0);
  detail::TriangleFrame fa, fb;
  ASSERT_TRUE(detail::triangle_frame(c.a, fa));
  ASSERT_TRUE(detail::triangle_frame(c.b, fb));
  double R[3][3], t[3];
  detail::triangle_motion(fa, fb, false, R, t, nullptr);
  for (int k = 0; k < 3; k++)
    for (int r = 0; r < 3; r++) {
      const double x = R[r][0] * c.a[k][0] + R[r][1] * c.a[k][1] + R[r][2] * c.a[k][2] + t[r];
      EXPECT_NEAR(x, c.b[k][r], 1e-13);
    }
}

TEST(TrianglePose, NoFrameWithoutAPlane) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    const char* name;
    double P[3][3];
  } cases[] = {
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
      {"collinear, off the origin", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"two corners equal", {{1, 2, 3}, {1, 2, 3}, {0, 0, 1}}},
      {"all corners equal", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
      {"NaN", {{0, 0, 0}, {1, nan, 0}, {0, 1, 0}}},
      {"infinity", {{0, 0, 0}, {1, 0, 0}, {0, HUGE_VAL, 0}}},
  };
  const double good[3][3] = {{-1, 0.5, 0}, {1.5, 1, 1}, {0.2, -1.5, 2}};
  detail::TriangleFrame from;
  ASSERT_TRUE(detail::triangle_frame(good, from));
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    detail::TriangleFrame f;
    EXPECT_FALSE(detail::triangle_frame(b.P, f));
    // The similarity onto such a triangle is refused the same way, and writes nothing.
    double q[4] = {7, 7, 7, 7}, R[3][3] = {{7}}, s = 7, c[3] = {7, 7, 7};
    EXPECT_FALSE(detail::triangle_similarity(from, b.P, q, R, &s, c));
    EXPECT_EQ(q[0], 7);
    EXPECT_EQ(R[0][0], 7);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(c[0], 7);
  }
}

}  // namespace
}  // namespace Zelkon
