// The closed-form eigenvector of Horn's matrix against the general eigen-solver (dgeev) it
// stands in for: the same unit quaternion up to sign, to about 1e-12 where the largest
// eigenvalue is well separated, and the general solver's own answer (bit for bit, with its
// message) wherever the closed form declines: ties, NaN, a zero matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Internal: the eigen-solver itself.
#include "orientation/horn.h"
#include "zelkon/abs_orien.h"
#include "support/capture.h"
#include "support/scene.h"

namespace Zelkon {
namespace {

using testing_support::stdout_of;

struct Pairs {
  std::vector<Vec3> a, b;
};

// b = R a + noise for a random rotation R; a uniform in a box with the given extents.
Pairs random_pairs(std::mt19937_64& rng, int n, const double extent[3], double noise) {
  std::normal_distribution<double> g(0, 1);
  double q[4], R[3][3];
  for (double& c : q) c = g(rng);
  zelkon_scene::rotation_from_quaternion(q, &R[0][0]);
  Pairs p;
  for (int i = 0; i < n; i++) {
    const double a[3] = {extent[0] * g(rng), extent[1] * g(rng), extent[2] * g(rng)};
    double b[3];
    for (int r = 0; r < 3; r++)
      b[r] = R[r][0] * a[0] + R[r][1] * a[1] + R[r][2] * a[2] + noise * g(rng);
    p.a.push_back({a[0], a[1], a[2]});
    p.b.push_back({b[0], b[1], b[2]});
  }
  return p;
}

// Eigenvalues of a symmetric 4x4 matrix (Jacobi rotations), descending.
std::vector<double> eigenvalues(const double M[4][4]) {
  double A[4][4];
  std::memcpy(A, M, sizeof A);
  for (int sweep = 0; sweep < 50; sweep++)
    for (int p = 0; p < 3; p++)
      for (int q = p + 1; q < 4; q++) {
        if (A[p][q] == 0) continue;
        const double theta = 0.5 * std::atan2(2 * A[p][q], A[q][q] - A[p][p]);
        const double c = std::cos(theta), s = std::sin(theta);
        for (int k = 0; k < 4; k++) {
          const double kp = A[k][p], kq = A[k][q];
          A[k][p] = c * kp - s * kq;
          A[k][q] = s * kp + c * kq;
        }
        for (int k = 0; k < 4; k++) {
          const double pk = A[p][k], qk = A[q][k];
          A[p][k] = c * pk - s * qk;
          A[q][k] = s * pk + c * qk;
        }
      }
  std::vector<double> ev = {A[0][0], A[1][1], A[2][2], A[3][3]};
  std::sort(ev.rbegin(), ev.rend());
  return ev;
}

// Distance between two unit quaternions up to sign.
double quaternion_distance(const double p[4], const double q[4]) {
  double plus = 0, minus = 0;
  for (int i = 0; i < 4; i++) {
    plus += (p[i] + q[i]) * (p[i] + q[i]);
    minus += (p[i] - q[i]) * (p[i] - q[i]);
  }
  return std::sqrt(std::fmin(plus, minus));
}

double frobenius(const double M[4][4]) {
  double s = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) s += M[i][j] * M[i][j];
  return std::sqrt(s);
}

// Random well-spread, flat, nearly collinear and scaled sets of 3 to 1000 pairs, noise-free
// and noisy: wherever the closed form answers, it is the general solver's eigenvector to
// 1e-13 |M| / gap (1e-12 and better for the well-spread sets).
TEST(HornEigen, ClosedFormMatchesGeneralSolver) {
  std::mt19937_64 rng(17);
  struct Family {
    const char* name;
    double extent[3];
    double noise;
    double magnitude;
  };
  const Family families[] = {
      {"spread", {1, 1, 1}, 0, 1},          {"spread, noisy", {1, 2, 0.5}, 0.05, 1},
      {"flat", {1, 1, 0}, 0.01, 1},         {"nearly collinear", {1, 1e-4, 1e-4}, 0, 1},
      {"thin and noisy", {1, 1e-3, 0}, 1e-4, 1}, {"huge", {1, 1, 1}, 0.01, 1e150},
      {"tiny", {1, 1, 1}, 0.01, 1e-150},    {"pure noise", {1e-9, 1e-9, 1e-9}, 1, 1},
  };
  const int sizes[] = {3, 4, 7, 100, 1000};
  for (const Family& f : families)
    for (int n : sizes)
      for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(std::string(f.name) + ", n = " + std::to_string(n));
        Pairs p = random_pairs(rng, n, f.extent, f.noise);
        for (Vec3& v : p.a) v = {v.x * f.magnitude, v.y * f.magnitude, v.z * f.magnitude};
        double M[4][4];
        detail::horn_matrix(p.a.data(), p.b.data(), p.a.size(), M);
        double general[4], fast[4], chosen[4];
        ASSERT_TRUE(detail::horn_quaternion_general(M, general));
        ASSERT_TRUE(detail::horn_quaternion(M, chosen));
        const std::vector<double> ev = eigenvalues(M);
        const double gap = ev[0] - ev[1], norm = frobenius(M);
        if (!detail::symmetric4_top_eigenvector(M, fast)) {
          // Declined only for a gap near 1e-6 |M| or below.
          EXPECT_LT(gap, 1e-5 * norm);
          EXPECT_EQ(std::memcmp(chosen, general, sizeof general), 0);
          continue;
        }
        EXPECT_EQ(std::memcmp(chosen, fast, sizeof fast), 0);
        EXPECT_GE(fast[0], 0.0);
        double n2 = 0;
        for (double c : fast) n2 += c * c;
        EXPECT_NEAR(n2, 1, 1e-14);
        const double tol = 1e-13 * norm / gap;
        EXPECT_LE(quaternion_distance(fast, general), std::fmax(tol, 1e-14))
            << "gap / |M| = " << gap / norm;
        if (gap > 0.1 * norm) {
          EXPECT_LE(quaternion_distance(fast, general), 1e-12);
        }
      }
}

// General symmetric matrices (not trace-free, as Horn's always is) take the same route.
TEST(HornEigen, GeneralSymmetricMatrices) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  int fastCount = 0;
  for (int trial = 0; trial < 2000; trial++) {
    double M[4][4];
    for (int i = 0; i < 4; i++)
      for (int j = i; j < 4; j++) M[i][j] = M[j][i] = u(rng) + (i == j ? 0.5 : 0.0);
    double general[4], fast[4];
    const bool haveGeneral = detail::horn_quaternion_general(M, general);
    if (!detail::symmetric4_top_eigenvector(M, fast)) continue;
    fastCount++;
    ASSERT_TRUE(haveGeneral);
    const std::vector<double> ev = eigenvalues(M);
    EXPECT_GT(ev[0], 0);
    EXPECT_LE(quaternion_distance(fast, general), 1e-13 * frobenius(M) / (ev[0] - ev[1]))
        << trial;
  }
  EXPECT_GT(fastCount, 1900);
}

// Where the closed form declines, horn_quaternion is the general solver's answer, message
// included: repeated largest eigenvalues (collinear or coincident points, a multiple of the
// identity), no positive eigenvalue, a zero matrix, NaN, and a matrix that is not symmetric.
TEST(HornEigen, DeclinedCasesKeepTheGeneralAnswer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Vec3> line = {{-1, -1, -1}, {0, 0, 0}, {1, 1, 1}};
  std::vector<Vec3> moved = {{1, -2, 0}, {0, 0, 0}, {-1, 2, 0}};
  double collinear[4][4];
  detail::horn_matrix(line.data(), moved.data(), 3, collinear);
  struct Case {
    const char* name;
    double M[4][4];
    bool solved;
    const char* printed;
  };
  std::vector<Case> cases = {
      {"zero", {}, true, ""},
      {"identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, true, ""},
      {"negative definite", {{-2, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -3, 0}, {0, 0, 0, -1.5}}, true, ""},
      {"top eigenvalue twice", {{2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, -2}}, true,
       ""},
      {"not symmetric", {{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, true, ""},
      {"NaN", {{nan, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, false,
       "[dgeev_driver] Error: nan encountered\n"},
  };
  Case c{"collinear points", {}, true, ""};
  std::memcpy(c.M, collinear, sizeof collinear);
  cases.push_back(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double fast[4];
    EXPECT_FALSE(detail::symmetric4_top_eigenvector(k.M, fast));
    double general[4] = {7, 7, 7, 7}, chosen[4] = {7, 7, 7, 7};
    bool generalOk = false, chosenOk = false;
    EXPECT_EQ(stdout_of([&] { generalOk = detail::horn_quaternion_general(k.M, general); }),
              k.printed);
    EXPECT_EQ(stdout_of([&] { chosenOk = detail::horn_quaternion(k.M, chosen); }), k.printed);
    EXPECT_EQ(generalOk, k.solved);
    EXPECT_EQ(chosenOk, k.solved);
    EXPECT_EQ(std::memcmp(chosen, general, sizeof general), 0);
  }
}

// The whole of DoAbsOrien against the described steps written out plainly: Horn's matrix pair
// by pair, dgeev and the selection rule, scale = sum b.b / sum b.(R a) pair by pair, the
// residuals summed x^2, y^2, z^2 in order. Same results to about 1e-12 of each quantity (the
// quaternion and rotation to 1e-13 |M| / gap where the largest eigenvalue is closer to the next).
TEST(HornEigen, DoAbsOrienMatchesTheDescribedSteps) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> g(0, 1);
  for (int n : {3, 4, 5, 7, 50, 1001}) {
    for (int trial = 0; trial < 20; trial++) {
      const double extent[3] = {1, 0.5 + trial * 0.05, 0.2};
      Pairs p = random_pairs(rng, n, extent, trial % 2 ? 0.01 : 0.0);
      const double scale = 0.5 + 0.1 * trial;
      std::vector<Point3<float>> a, b;
      for (int i = 0; i < n; i++) {
        a.emplace_back(float(p.a[i].x + 3), float(p.a[i].y - 1), float(p.a[i].z));
        b.emplace_back(float(scale * p.b[i].x + 10), float(scale * p.b[i].y), float(scale * p.b[i].z - 5));
      }
      ZAbsOrien o;
      ASSERT_TRUE(o.DoAbsOrien(ZPointSet(a, false), ZPointSet(b, false)));

      // The described steps on the same centred sets.
      const std::vector<Point3<float>>& A = o.source.points;
      const std::vector<Point3<float>>& B = o.target.points;
      double M[4][4] = {};
      for (int i = 0; i < n; i++) {
        const double ax = A[i].x(), ay = A[i].y(), az = A[i].z();
        const double bx = B[i].x(), by = B[i].y(), bz = B[i].z();
        const double Am[4][4] = {{0, -ax, -ay, -az}, {ax, 0, az, -ay}, {ay, -az, 0, ax}, {az, ay, -ax, 0}};
        const double Bm[4][4] = {{0, -bx, -by, -bz}, {bx, 0, -bz, by}, {by, bz, 0, -bx}, {bz, -by, bx, 0}};
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 4; c++)
            for (int k = 0; k < 4; k++) M[r][c] += Am[k][r] * Bm[k][c];
      }
      double q[4], R[3][3];
      ASSERT_TRUE(detail::horn_quaternion_general(M, q));
      detail::quaternion_rotation(q, R);
      double bb = 0, bra = 0;
      for (int i = 0; i < n; i++) {
        const double v[3] = {B[i].x(), B[i].y(), B[i].z()}, u[3] = {A[i].x(), A[i].y(), A[i].z()};
        for (int j = 0; j < 3; j++) {
          bb += v[j] * v[j];
          bra += v[j] * (R[j][0] * u[0] + R[j][1] * u[1] + R[j][2] * u[2]);
        }
      }
      const double s = bb / bra;
      double sum = 0;
      for (int i = 0; i < n; i++) {
        const double v[3] = {B[i].x(), B[i].y(), B[i].z()}, u[3] = {A[i].x(), A[i].y(), A[i].z()};
        for (int j = 0; j < 3; j++) {
          const double r = v[j] - s * (R[j][0] * u[0] + R[j][1] * u[1] + R[j][2] * u[2]);
          sum += r * r;
        }
      }
      const double norm = frobenius(M);
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_NEAR(o.M[r][c], M[r][c], 1e-13 * norm);
      // The eigenvector's own condition |M| / gap, as in ClosedFormMatchesGeneralSolver.
      const std::vector<double> ev = eigenvalues(M);
      const double qTol = std::fmax(1e-12, 1e-13 * norm / (ev[0] - ev[1]));
      SCOPED_TRACE("n = " + std::to_string(n) + ", trial " + std::to_string(trial) +
                   ", gap / |M| = " + std::to_string((ev[0] - ev[1]) / norm));
      EXPECT_LE(quaternion_distance(o.quaternion, q), qTol);
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(o.rotation[r][c], R[r][c], 2 * qTol);
      EXPECT_NEAR(o.scale, s, 1e-12 * s);
      EXPECT_NEAR(o.residualSum, sum, 1e-10 * sum + 1e-20 * bb);
      EXPECT_NEAR(o.rms, std::sqrt(sum / (n - 1)), 1e-10 * o.rms + 1e-10 * std::sqrt(bb / n));
    }
  }
}

// A symmetric matrix with an infinity is refused without a message, as before.
TEST(HornEigen, InfinityIsRefusedSilently) {
  double M[4][4] = {};
  M[1][2] = M[2][1] = std::numeric_limits<double>::infinity();
  double q[4];
  bool ok = true;
  EXPECT_EQ(stdout_of([&] { ok = detail::horn_quaternion(M, q); }), "");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace Zelkon
