/*
 * Checks the conversions between rotation matrices, quaternions and two Euler angle orders, first
 * on matrices worked out by hand and then on random rotations. Matrices reach the quaternion
 * functions as nine doubles in row order, so a double[3][3] is passed through &R[0][0]. The fixed
 * cases pin the sign convention of the quaternion, which a round trip alone cannot do, since an
 * error made in both directions would cancel. Fixed seeds make a random failure repeatable.
 */
#include "zelkon/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Zelkon {
namespace {

const double kPi = std::acos(-1.0);

// A tol of 0 is allowed and demands equal entries, as DoesNotNormalise does.
void expect_matrix_near(const double* a, const double* b, double tol) {
  for (int i = 0; i < 9; i++) EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

struct QuatCase {
  const char* name;
  double R[9];
  double q[4];
};

// One matrix for each branch of Matrix2Quat, ties going to the later branch.
const QuatCase kQuatCases[] = {
    {"identity (trace > 0)", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0}},
    {"diag(1,-1,-1) (R00 largest)", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 1, 0, 0}},
    {"diag(-1,1,-1) (R11 largest)", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 1, 0}},
    {"diag(-1,-1,1) (R22 largest)", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}},
    {"zero matrix (last branch)", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0.5}},
    {"omega = pi/2", {1, 0, 0, 0, 0, -1, 0, 1, 0}, {std::sqrt(0.5), -std::sqrt(0.5), 0, 0}},
};

TEST(Matrix2Quat, EveryBranch) {
  for (const QuatCase& c : kQuatCases) {
    double q[4];
    Matrix2Quat(c.R, q);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(q[i], c.q[i], 1e-15) << c.name << " q" << i;
  }
}

TEST(Matrix2Quat, TieBetweenR00AndR11GoesToR11Branch) {
  // Rotation by pi about (1, 1, 0)/sqrt(2): R00 = R11 = 0 > R22 = -1, trace -1.
  const double R[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  double q[4];
  Matrix2Quat(R, q);
  EXPECT_NEAR(q[2], std::sqrt(0.5), 1e-15);  // the pivot of the R11 branch
  EXPECT_NEAR(q[1], std::sqrt(0.5), 1e-15);
  // Rebuilding the matrix also covers q[0] and q[3], which are not compared directly.
  double back[9];
  Quat2Matrix(q, back);
  expect_matrix_near(back, R, 1e-15);
}

// The entries are quadratic in q, so (2, 0, 0, 0) gives 2 * 2 = 4 on the diagonal; normalising
// first would give 1.
TEST(Quat2Matrix, DoesNotNormalise) {
  const double q[4] = {2, 0, 0, 0};
  double R[9];
  Quat2Matrix(q, R);
  const double four_I[9] = {4, 0, 0, 0, 4, 0, 0, 0, 4};
  expect_matrix_near(R, four_I, 0);
}

TEST(Quat2Matrix, UnitQuaternionTurnsByMinusTheAngle) {
  // (cos(t/2), u sin(t/2)) about z gives the rotation by -t about z.
  const double t = 0.7;
  const double q[4] = {std::cos(t / 2), 0, 0, std::sin(t / 2)};
  double R[9];
  Quat2Matrix(q, R);
  const double expected[9] = {std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t), 0, 0, 0, 1};
  expect_matrix_near(R, expected, 1e-15);
}

TEST(EulerAngles, OmegaQuarterTurn) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, kPi / 2, 0, 0);
  const double expected[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
  expect_matrix_near(&R[0][0], expected, 1e-15);
  double q[4], back[9];
  Matrix2Quat(&R[0][0], q);
  Quat2Matrix(q, back);
  expect_matrix_near(back, expected, 1e-15);
}

TEST(EulerAngles, IdentityGivesZeroAndPi) {
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double a[2], b[2], c[2];
  Matrix2EulerAngleOPK(I, a, b, c);
  // Index 0 holds the principal triple and index 1 the alternative. Half turns about x, y and z
  // multiply to the identity, so (pi, pi, pi) is as valid here as (0, 0, 0).
  for (double* angle : {a, b, c}) {
    EXPECT_EQ(std::fabs(angle[0]), 0.0);
    EXPECT_NEAR(angle[1], kPi, 1e-15);
  }
  Matrix2EulerAnglePOK(I, a, b, c);
  for (double* angle : {a, b, c}) {
    EXPECT_EQ(std::fabs(angle[0]), 0.0);
    EXPECT_NEAR(angle[1], kPi, 1e-15);
  }
}

using ToMatrix = void (*)(double[3][3], double, double, double);
using ToAngles = void (*)(const double[3][3], double*, double*, double*);

// Pairs the two directions of one angle order; both take the angles in the order of the name, so
// the round-trip test needs no knowledge of which axis comes first.
struct Sequence {
  const char* name;
  ToMatrix to_matrix;
  ToAngles to_angles;
};

const Sequence kSequences[] = {
    {"OPK", EulerAngleOPK2Matrix, Matrix2EulerAngleOPK},
    {"POK", EulerAnglePOK2Matrix, Matrix2EulerAnglePOK},
};

TEST(EulerAngles, RoundTripsGivePrincipalAndAlternativeTriples) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> outer(-kPi + 1e-3, kPi - 1e-3);
  // Staying inside +-pi/2 keeps the cosine of the middle angle positive, so the drawn triple is
  // the principal one, and avoids the limit where the outer two angles cannot be told apart.
  std::uniform_real_distribution<double> middle(-kPi / 2 + 1e-3, kPi / 2 - 1e-3);
  for (const Sequence& s : kSequences) {
    for (int trial = 0; trial < 200; trial++) {
      const double first = outer(rng), mid = middle(rng), last = outer(rng);
      double R[3][3];
      s.to_matrix(R, first, mid, last);
      double a[2], b[2], c[2];
      s.to_angles(R, a, b, c);
      ASSERT_NEAR(a[0], first, 1e-9) << s.name;
      ASSERT_NEAR(b[0], mid, 1e-9) << s.name;
      ASSERT_NEAR(c[0], last, 1e-9) << s.name;
      double alt[3][3];
      // The second triple has no drawn angles to compare with, so it is judged by the matrix it
      // rebuilds.
      s.to_matrix(alt, a[1], b[1], c[1]);
      expect_matrix_near(&alt[0][0], &R[0][0], 1e-12);
    }
  }
}

TEST(EulerAngles, EntryRoundingPastOneIsClamped) {
  // A quarter turn in the middle angle whose sine entry rounds just above 1.
  const double above = std::nextafter(1.0, 2.0);
  const double opk[3][3] = {{0, 0, above}, {0, 1, 0}, {-1, 0, 0}};
  double o[2], p[2], k[2];
  Matrix2EulerAngleOPK(opk, o, p, k);
  EXPECT_EQ(p[0], kPi / 2);
  EXPECT_NEAR(p[1], kPi / 2, 1e-15);

  const double pok[3][3] = {{1, 0, 0}, {0, 0, -above}, {0, 1, 0}};
  // The outputs follow the POK order, so omega is the middle angle here and comes from the negated
  // entry in row 1, column 2.
  Matrix2EulerAnglePOK(pok, p, o, k);
  EXPECT_EQ(o[0], kPi / 2);
}

TEST(Rotations, QuaternionRoundTripOnRandomRotations) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  for (int trial = 0; trial < 500; trial++) {
    double R[3][3];
    EulerAngleOPK2Matrix(R, angle(rng), angle(rng) / 2, angle(rng));
    double q[4], back[9];
    Matrix2Quat(&R[0][0], q);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-12);
    Quat2Matrix(q, back);
    // Matrices are compared because q and -q stand for the same rotation.
    expect_matrix_near(back, &R[0][0], 1e-12);
  }
}

}  // namespace
}  // namespace Zelkon
