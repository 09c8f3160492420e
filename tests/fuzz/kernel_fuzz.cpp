// LAPACK drivers of the numeric kernel on small matrices of any content (NaN, infinity,
// huge, denormal): never crash. On finite input each result must reconstruct its matrix.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

// Output buffers are filled with this value before a call, so an entry that still holds it was not
// written. It has to be finite: a NaN would never compare equal to itself in the checks.
const double kSentinel = -12345.678;
// Inclusive, and the lower bound drawn is 0, so empty matrices reach the drivers too.
const int kMaxDim = 8;

// Row-major, entries read in order. Once the input runs out, ordinary entries all become -10 (the
// low end of the range) and special ones 0, so a short input gives a constant matrix of rank at
// most one.
std::vector<double> matrix_from(FuzzInput& in, int rows, int cols, bool special) {
  std::vector<double> A(static_cast<size_t>(rows) * cols);
  for (double& a : A) a = special ? in.any_double() : in.uniform(-10.0, 10.0);
  return A;
}

// Frobenius norm.
double norm(const std::vector<double>& A) {
  double s = 0.0;
  for (double a : A) s += a * a;
  return std::sqrt(s);
}

// max |(M M^T - I)_ij| for an n x n M.
double orthogonality_error(const double* M, int n) {
  double e = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      // Dot product of rows i and j. An empty matrix skips the loops and gives error 0.
      double s = 0.0;
      for (int k = 0; k < n; k++) s += M[i * n + k] * M[j * n + k];
      e = std::fmax(e, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  return e;
}

// Condition number from the singular values (infinite when singular).
double condition(const std::vector<double>& A, int m, int n) {
  // Must come first: with a zero dimension S is empty and back() below would be undefined.
  if (m == 0 || n == 0) return 1.0;
  std::vector<double> U(m * m), S(m < n ? m : n), VT(n * n);
  // A failed decomposition counts as singular, so callers that give up above a condition limit
  // skip the case.
  if (!detail::dgesvd_driver(m, n, A.data(), U.data(), S.data(), VT.data())) return INFINITY;
  // The last value is the smallest because the driver returns them in non-increasing order, which
  // fuzz_dgesvd checks.
  const double smin = S.back();
  return smin > 0.0 ? S.front() / smin : INFINITY;
}

// The driver returns the number k of real eigenvalues. Only the first k entries of eval and the
// first k rows of evec are read, one eigenvector per row.
void fuzz_dgeev(FuzzInput& in, int n, bool special) {
  std::vector<double> A = matrix_from(in, n, n, special);
  std::vector<double> evec(n * n, kSentinel), eval(n, kSentinel);
  const int k = detail::dgeev_driver(n, A.data(), evec.data(), eval.data());
  FUZZ_CHECK(k >= 0 && k <= n, "dgeev_driver returned %d for n = %d", k, n);
  if (!all_finite(A.data(), n * n)) {
    FUZZ_CHECK(k == 0, "non-finite input gave %d eigenvalues", k);
    for (double v : evec) FUZZ_CHECK(v == kSentinel, "non-finite input wrote evec");
    for (double v : eval) FUZZ_CHECK(v == kSentinel, "non-finite input wrote eval");
    return;
  }
  // Finite special matrices stop here: entries such as 1e300 overflow when squared in the norm,
  // which would make the tolerances meaningless.
  if (special) return;
  // Complex eigenvalues come in conjugate pairs.
  FUZZ_CHECK((n - k) % 2 == 0, "%d real eigenvalues of a %d x %d matrix", k, n, n);
  // Makes the residual bound relative to the matrix. A 2 x 2 matrix of -10s has norm 20, so the
  // bound is 2.1e-11.
  const double scale = norm(A);
  for (int e = 0; e < k; e++) {
    const double* v = &evec[e * n];
    double vn = 0.0, res = 0.0;
    for (int i = 0; i < n; i++) {
      double s = -eval[e] * v[i];
      for (int j = 0; j < n; j++) s += A[i * n + j] * v[j];
      res = std::fmax(res, std::fabs(s));
      vn += v[i] * v[i];
    }
    // Unit length also rules out a zero vector, which would pass the residual check for any
    // eigenvalue.
    FUZZ_CHECK(std::fabs(vn - 1.0) <= 1e-12, "eigenvector %d has |v|^2 = %.17g", e, vn);
    FUZZ_CHECK(res <= 1e-12 * (1.0 + scale), "|A v - l v| = %g for eigenvalue %.17g", res,
               eval[e]);
  }
}

void fuzz_dgesvd(FuzzInput& in, int m, int n, bool special) {
  std::vector<double> A = matrix_from(in, m, n, special);
  const int mn = m < n ? m : n;
  std::vector<double> U(m * m), S(mn), VT(n * n);
  const int ok = detail::dgesvd_driver(m, n, A.data(), U.data(), S.data(), VT.data());
  if (!all_finite(A.data(), m * n)) {
    FUZZ_CHECK(ok == 0, "dgesvd_driver reported success on a non-finite matrix");
    return;
  }
  if (special) return;
  FUZZ_CHECK(ok == 1, "dgesvd_driver failed on a finite %d x %d matrix", m, n);
  for (int i = 0; i < mn; i++) {
    FUZZ_CHECK(S[i] >= 0.0, "negative singular value %g", S[i]);
    if (i > 0) FUZZ_CHECK(S[i] <= S[i - 1], "singular values not non-increasing");
  }
  FUZZ_CHECK(orthogonality_error(U.data(), m) <= 1e-12, "U not orthogonal");
  FUZZ_CHECK(orthogonality_error(VT.data(), n) <= 1e-12, "VT not orthogonal");
  double err = 0.0;
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) {
      double s = 0.0;
      // U has stride m and VT stride n, and only the first mn columns of U and rows of VT
      // contribute. For a 3 x 2 matrix the third column of U is covered by the orthogonality check
      // alone.
      for (int k = 0; k < mn; k++) s += U[i * m + k] * S[k] * VT[k * n + j];
      err = std::fmax(err, std::fabs(s - A[i * n + j]));
    }
  FUZZ_CHECK(err <= 1e-12 * (1.0 + norm(A)), "U S VT differs from A by %g", err);
}

// The factors are checked in the order A = R Q, with R upper triangular on the left, not as Q R.
void fuzz_dgeqrf(FuzzInput& in, int n, bool special) {
  std::vector<double> A = matrix_from(in, n, n, special);
  std::vector<double> R(n * n, kSentinel), Q(n * n, kSentinel);
  detail::dgeqrf_driver(n, n, A.data(), R.data(), Q.data());
  if (special) return;
  // The comparison is exact: the driver must store zeros below the diagonal itself, since a
  // sentinel left there fails.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < i; j++) FUZZ_CHECK(R[i * n + j] == 0.0, "R[%d][%d] = %g", i, j, R[i * n + j]);
  FUZZ_CHECK(orthogonality_error(Q.data(), n) <= 1e-12, "Q not orthogonal");
  std::vector<double> RQ(n * n);
  detail::matrix_product(n, n, n, n, R.data(), Q.data(), RQ.data());
  double err = 0.0;
  for (int i = 0; i < n * n; i++) err = std::fmax(err, std::fabs(RQ[i] - A[i]));
  FUZZ_CHECK(err <= 1e-12 * (1.0 + norm(A)), "R Q differs from A by %g", err);
}

// Builds b from a known solution, so the system is consistent even when m > n and the
// least-squares answer can be compared with x_true directly.
void fuzz_dgelsy(FuzzInput& in, int m, int n, int nrhs, bool special) {
  std::vector<double> A = matrix_from(in, m, n, special);
  std::vector<double> x_true = matrix_from(in, n, nrhs, special);
  std::vector<double> b(m * nrhs, 0.0), x(n * nrhs, kSentinel);
  detail::matrix_product(m, n, n, nrhs, A.data(), x_true.data(), b.data());
  detail::dgelsy_driver(A.data(), b.data(), x.data(), m, n, nrhs);
  if (m < n) {
    for (double v : x) FUZZ_CHECK(v == kSentinel, "x written although m < n");
    return;
  }
  if (special) return;
  // A consistent system: a well-conditioned A gives back the solution it was made from.
  const double cond = condition(A, m, n);
  // Also drops singular matrices, whose condition is infinite and whose solution is not unique.
  if (cond > 1e8) return;
  const double err = max_abs_diff(x.data(), x_true.data(), n * nrhs);
  // The allowed error grows with the condition number: cond 1e3 and a solution of norm 9 allow
  // 1e-9.
  FUZZ_CHECK(err <= 1e-13 * cond * (1.0 + norm(x_true)), "x off by %g (cond %g)", err, cond);
}

void fuzz_invert(FuzzInput& in, int n, bool special) {
  std::vector<double> A = matrix_from(in, n, n, special);
  std::vector<double> Ainv(n * n);
  detail::matrix_invert(n, A.data(), Ainv.data());
  if (special) return;
  const double cond = condition(A, n, n);
  // At this limit with n = 8 the bound below is already 8e-4; a singular matrix has no inverse to
  // test.
  if (cond > 1e8) return;
  std::vector<double> I(n * n);
  detail::matrix_product(n, n, n, n, A.data(), Ainv.data(), I.data());
  double err = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) err = std::fmax(err, std::fabs(I[i * n + j] - (i == j)));
  // The residual of an inverse through LU grows with the pivots as well as with cond: an
  // accurate inverse (forward error near eps cond) may leave 1e4 eps cond here.
  FUZZ_CHECK(err <= 1e-12 * cond * n, "A A^-1 differs from I by %g (cond %g)", err, cond);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  // The choice, the flag and both sizes take ten bytes in a fixed order, and matrix entries
  // follow. Both sizes are read even for square problems, which ignore m, so the layout does not
  // depend on the driver; changing the order changes what saved inputs mean.
  const int which = in.byte() % 5;
  const bool special = in.flag();
  const int m = in.in_range(0, kMaxDim);
  const int n = in.in_range(0, kMaxDim);
  switch (which) {
    case 0:
      fuzz_dgeev(in, n, special);
      break;
    case 1:
      fuzz_dgesvd(in, m, n, special);
      break;
    case 2:
      fuzz_dgeqrf(in, n, special);
      break;
    case 3:
      // The number of right-hand sides is drawn before the call, so its four bytes precede the
      // entries of A.
      fuzz_dgelsy(in, m, n, in.in_range(1, 3), special);
      break;
    default:
      fuzz_invert(in, n, special);
      break;
  }
  return 0;
}
