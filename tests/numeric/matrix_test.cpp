// Internal: the kernel itself.
#include "numeric/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/capture.h"

namespace Zelkon {
namespace {

using testing_support::stdout_of;

TEST(MatrixProducts, AccumulateInOrder) {
  const double A[6] = {1, 2, 3, 4, 5, 6};       // 2 x 3
  const double B[6] = {7, 8, 9, 10, 11, 12};    // 3 x 2
  double R[4];
  // Storage is row by row: R[0] = 1*7 + 2*9 + 3*11 = 58.
  detail::matrix_product(2, 3, 3, 2, A, B, R);
  EXPECT_EQ(R[0], 58); EXPECT_EQ(R[1], 64); EXPECT_EQ(R[2], 139); EXPECT_EQ(R[3], 154);

  double AAt[4];
  const double C[4] = {1, 0, 0, 2};
  double AtC[6];  // A^T (3 x 2) C (2 x 2)
  // C is diag(1, 2), so the product is A^T with its second column doubled: row (1, 4) becomes (1,
  // 8).
  detail::matrix_transpose_product(2, 3, 2, 2, A, C, AtC);
  const double expect_AtC[6] = {1, 8, 2, 10, 3, 12};
  for (int i = 0; i < 6; i++) EXPECT_EQ(AtC[i], expect_AtC[i]) << i;

  // Entries are dot products of the rows of A: 1 + 4 + 9 = 14, 4 + 10 + 18 = 32 and 16 + 25 + 36 =
  // 77.
  detail::matrix_product_transpose(2, 3, 2, 3, A, A, AAt);
  EXPECT_EQ(AAt[0], 14); EXPECT_EQ(AAt[1], 32); EXPECT_EQ(AAt[2], 32); EXPECT_EQ(AAt[3], 77);

  double At[6];
  detail::matrix_transpose(2, 3, A, At);
  const double expect_At[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; i++) EXPECT_EQ(At[i], expect_At[i]);
}

TEST(MatrixProducts, SumDifferenceScaleMayWriteInPlace) {
  double A[4] = {1, 2, 3, 4};
  const double B[4] = {10, 20, 30, 40};
  // The output is also the first operand in these three calls. The last entry goes 4, 44, 4, -2,
  // each step starting from the result of the one before.
  detail::matrix_sum(2, 2, 2, 2, A, B, A);
  EXPECT_EQ(A[3], 44);
  detail::matrix_difference(2, 2, 2, 2, A, B, A);
  EXPECT_EQ(A[3], 4);
  detail::matrix_scale(2, 2, A, -0.5, A);
  EXPECT_EQ(A[0], -0.5);
  EXPECT_EQ(A[3], -2);
  const double M[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const double v[3] = {1, -1, 2};
  double out[3];
  // First row: 1*1 + 2*(-1) + 3*2 = 5.
  detail::matrix_vector_product3(M, v, out);
  EXPECT_EQ(out[0], 5); EXPECT_EQ(out[1], 11); EXPECT_EQ(out[2], 19);
}

// One bad call and the exact text it must print. The lambdas capture nothing, so they convert to
// plain function pointers; the result buffer comes in as R.
struct MismatchCase {
  const char* name;
  void (*call)(double* R);
  const char* message;
};

const double kA[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const double kB[2] = {1, 2};

// A is 3 x 3 throughout. B is 2 x 1 except in the difference case, where 3 x 1 makes the rows
// agree and leaves only the columns to differ. A new entry must keep its result within the nine
// doubles of R.
const MismatchCase kMismatches[] = {
    {"product", [](double* R) { detail::matrix_product(3, 3, 2, 1, kA, kB, R); },
     "[matrix_product] Error: the number of columns of A and the number of rows of B must be "
     "equal\n"},
    {"transpose_product",
     [](double* R) { detail::matrix_transpose_product(3, 3, 2, 1, kA, kB, R); },
     "Error: the number of rows of A and the number of rows of B must be equal\n"},
    {"product_transpose",
     [](double* R) { detail::matrix_product_transpose(3, 3, 2, 1, kA, kB, R); },
     "Error: the number of columns of A and the number of columns of B must be equal\n"},
    {"sum", [](double* R) { detail::matrix_sum(3, 3, 2, 1, kA, kB, R); },
     "[matrix_sum] Error: mismatched dimensions\n"},
    {"difference", [](double* R) { detail::matrix_difference(3, 3, 3, 1, kA, kB, R); },
     "[matrix_difference] Error: mismatched dimensions\n"},
};

TEST(MatrixProducts, DimensionMismatchPrintsAndLeavesResult) {
  for (const MismatchCase& c : kMismatches) {
    double R[9];
    // A marker that must survive the call: a refused product may not write even part of its
    // result.
    for (double& r : R) r = -7;
    EXPECT_EQ(stdout_of([&] { c.call(R); }), c.message) << c.name;
    for (double r : R) EXPECT_EQ(r, -7) << c.name;
  }
}

TEST(MatrixInvert, IdentityIsSilent) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double inv[9];
  EXPECT_EQ(stdout_of([&] { detail::matrix_invert(3, I, inv); }), "");
  for (int i = 0; i < 9; i++) EXPECT_EQ(inv[i], I[i]);
}

TEST(MatrixInvert, GeneralMatrixBothForms) {
  const double A[9] = {4, 7, 2, 3, 6, 1, 2, 5, 3};
  double inv[9];
  detail::matrix_invert(3, A, inv);
  double copy[9];
  for (int i = 0; i < 9; i++) copy[i] = A[i];
  // Overwrites its argument, hence the copy. A itself is still needed for the product check below.
  detail::matrix_invert_inplace(3, copy);
  double prod[9];
  detail::matrix_product(3, 3, 3, 3, A, inv, prod);
  // The determinant is 9, so the inverse exists. i == j converts to 1 on the diagonal and 0
  // elsewhere.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(prod[i * 3 + j], i == j, 1e-12);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(copy[i], inv[i], 1e-12);
}

TEST(MatrixInvert, SingularPrintsBothMessages) {
  // The second row is twice the first. Elimination with 2 as the first pivot leaves 2 - 0.5*4 = 0
  // as the second, which is why both LAPACK steps report 2. The inversion step is expected to run
  // and report even after the factorization has failed.
  const double S[4] = {1, 2, 2, 4};
  double inv[4];
  EXPECT_EQ(stdout_of([&] { detail::matrix_invert(2, S, inv); }),
            "[matrix_invert] Error[dgetrf]: 2\n[matrix_invert] Error[dgetri]: 2\n");
}

TEST(Dgeev, RotationBy90DegreesHasNoRealEigenvalue) {
  const double A[4] = {0, -1, 1, 0};
  // The eigenvalues are +-i, so the driver returns a count of 0 and must leave both arrays at
  // their marker value 5.
  double evec[4] = {5, 5, 5, 5}, eval[2] = {5, 5};
  EXPECT_EQ(detail::dgeev_driver(2, A, evec, eval), 0);
  for (double v : evec) EXPECT_EQ(v, 5);
  for (double v : eval) EXPECT_EQ(v, 5);
}

TEST(Dgeev, OneRealAndAComplexPair) {
  // Rotation by 90 degrees about z, scaled by 2 along z: eigenvalues +-i and 2.
  const double A[9] = {0, -1, 0, 1, 0, 0, 0, 0, 2};
  double evec[9], eval[3];
  // The return value counts the real eigenpairs, and they are packed from slot 0. Only eval[0] and
  // evec[0..2] are read here, as the complex pair yields no entry.
  ASSERT_EQ(detail::dgeev_driver(3, A, evec, eval), 1);
  EXPECT_NEAR(eval[0], 2, 1e-12);
  // An eigenvector is fixed only up to sign, so the z component may be 1 or -1.
  EXPECT_NEAR(std::fabs(evec[2]), 1, 1e-12);
  EXPECT_NEAR(evec[0], 0, 1e-12);
  EXPECT_NEAR(evec[1], 0, 1e-12);
}

TEST(Dgeev, SymmetricFourByFourKeepsLapackOrderAndUnitVectors) {
  const double A[16] = {4, 1, 0.5, 0.2, 1, 3, 0.3, 0.1, 0.5, 0.3, 2, 0.4, 0.2, 0.1, 0.4, 1};
  double evec[16], eval[4];
  ASSERT_EQ(detail::dgeev_driver(4, A, evec, eval), 4);
  for (int k = 0; k < 4; k++) {
    double norm = 0;
    for (int j = 0; j < 4; j++) {
      double Av = 0;
      // Eigenvector k is row k of evec, not a column. The loop checks A v = lambda v one component
      // at a time.
      for (int c = 0; c < 4; c++) Av += A[j * 4 + c] * evec[k * 4 + c];
      EXPECT_NEAR(Av, eval[k] * evec[k * 4 + j], 1e-12);
      norm += evec[k * 4 + j] * evec[k * 4 + j];
    }
    EXPECT_NEAR(norm, 1, 1e-12);
  }
  double trace = 0;
  for (double v : eval) trace += v;
  // The eigenvalues must add up to the trace, 4 + 3 + 2 + 1 = 10; this catches one eigenpair
  // reported twice in place of another.
  EXPECT_NEAR(trace, 10, 1e-12);
}

TEST(Dgesvd, ThreeByFourReconstructs) {
  const double A[12] = {1, 2, 3, 4, -1, 0.5, 2, 1, 3, -2, 1, 0.25};
  double U[9], S[3], VT[16];
  ASSERT_EQ(detail::dgesvd_driver(3, 4, A, U, S, VT), 1);
  EXPECT_GE(S[0], S[1]);
  EXPECT_GE(S[1], S[2]);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) {
      double a = 0;
      // Only three singular values exist, so the fourth row of VT takes no part in the sum. The
      // orthogonality check below is what covers it.
      for (int k = 0; k < 3; k++) a += U[i * 3 + k] * S[k] * VT[k * 4 + j];
      EXPECT_NEAR(a, A[i * 4 + j], 1e-12) << i << "," << j;
    }
  // VT is orthogonal: its rows are the right singular vectors.
  double VVt[16];
  detail::matrix_product_transpose(4, 4, 4, 4, VT, VT, VVt);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_NEAR(VVt[i * 4 + j], i == j, 1e-12);
}

TEST(Dgeqrf, RqOfAGeneralMatrix) {
  const double A[9] = {500, 2, 320, 0.1, 480, 240, 0.3, -0.2, 1};
  double R[9], Q[9];
  // The factors multiply as A = R Q, with the triangular factor on the left. The entries below the
  // diagonal of R must be exactly zero, not merely small.
  detail::dgeqrf_driver(3, 3, A, R, Q);
  EXPECT_EQ(R[3], 0.0);
  EXPECT_EQ(R[6], 0.0);
  EXPECT_EQ(R[7], 0.0);
  double RQ[9], QQt[9];
  detail::matrix_product(3, 3, 3, 3, R, Q, RQ);
  detail::matrix_product_transpose(3, 3, 3, 3, Q, Q, QQt);
  for (int i = 0; i < 9; i++) {
    // Looser than the check on Q because the entries of A reach 500, and rounding grows with them.
    EXPECT_NEAR(RQ[i], A[i], 1e-9);
    EXPECT_NEAR(QQt[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-12);
  }
}

TEST(Dgeqrf, NegativeDiagonalIsKept) {
  const double A[9] = {-2, 0, 0, 0, 3, 0, 0, 0, 4};
  double R[9], Q[9];
  // Moving the minus sign into Q would also satisfy R Q = A. This pins the choice: R keeps -2 and
  // Q stays the identity, so no sign is normalized.
  detail::dgeqrf_driver(3, 3, A, R, Q);
  for (int i = 0; i < 9; i++) {
    EXPECT_NEAR(R[i], A[i], 1e-15) << i;
    EXPECT_NEAR(Q[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-15) << i;
  }
}

TEST(Dgelsy, ConsistentOverdeterminedSystemIsSolvedExactly) {
  const double A[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const double x_true[3] = {1, -2, 3};
  double b[4];
  // b becomes (1, -2, 3, 2). The fourth equation agrees with the other three, so the least-squares
  // solution is x_true itself.
  detail::matrix_product(4, 3, 3, 1, A, x_true, b);
  double x[3];
  EXPECT_EQ(stdout_of([&] { detail::dgelsy_driver(A, b, x, 4, 3, 1); }), "");
  for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], x_true[i], 1e-12);
}

TEST(Dgelsy, TwoRightHandSides) {
  const double A[6] = {2, 0, 0, 4, 1, 1};       // 3 x 2
  const double x_true[4] = {1, 2, 1, -1};       // 2 x 2
  double b[6];
  detail::matrix_product(3, 2, 2, 2, A, x_true, b);
  double x[4];
  // The sizes after the pointers are rows, columns and right-hand sides. Each right-hand side is a
  // column of b, stored row by row as {2, 4, 4, -4, 2, 1}, and x uses the same layout.
  detail::dgelsy_driver(A, b, x, 3, 2, 2);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(x[i], x_true[i], 1e-12) << i;
}

TEST(Dgelsy, UnderdeterminedIsRefused) {
  const double A[6] = {1, 2, 3, 4, 5, 6};
  const double b[2] = {1, 2};
  double x[3] = {9, 9, 9};
  // Two equations in three unknowns: the driver must print its message and leave x at the marker
  // value 9.
  EXPECT_EQ(stdout_of([&] { detail::dgelsy_driver(A, b, x, 2, 3, 1); }),
            "Error: driver now only works when m >= n\n");
  for (double v : x) EXPECT_EQ(v, 9);
}

}  // namespace
}  // namespace Zelkon
