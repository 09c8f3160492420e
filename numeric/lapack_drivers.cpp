// The LAPACK drivers: row-major in, column-major working copies, row-major out.
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "numeric/fortran.h"
#include "numeric/matrix.h"
#include "numeric/scratch.h"

namespace Zelkon {
namespace detail {

namespace {

// Column-major copy of a row-major m x n matrix (leading dimension m).
void to_column_major(int m, int n, const double* A, double* buf) {
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) buf[i + static_cast<std::size_t>(j) * m] = A[i * n + j];
}

// LAPACK's workspace answer depends only on the dimensions, so each thread remembers the
// last one it got: the same size is used as with a fresh query, without paying for it.
struct WorkspaceQuery {
  int m = -1, n = -1, nrhs = -1, lwork = 0;
  bool matches(int m_, int n_, int nrhs_) const { return m == m_ && n == n_ && nrhs == nrhs_; }
};
thread_local WorkspaceQuery last_dgeev_query, last_dgelsy_query;

std::size_t size_of(int m, int n) {
  return static_cast<std::size_t>(m < 0 ? 0 : m) * static_cast<std::size_t>(n < 0 ? 0 : n);
}

}  // namespace

// A zero or negative dimension is never handed to LAPACK: its error handler ends the
// process on an invalid argument (a leading dimension of 0 is one). Each driver settles
// empty sizes itself.

void matrix_invert(int n, const double* A, double* Ainv) {
  if (n <= 0) return;
  Scratch<double> buf(size_of(n, n));
  Scratch<int, 16> ipiv(size_of(n, 1));
  const int lwork = 512 * n;
  Scratch<double, 2048> work(size_of(lwork, 1));
  to_column_major(n, n, A, buf.data());

  int info = 0;
  dgetrf_(&n, &n, buf.data(), &n, ipiv.data(), &info);
  if (info != 0) printf("[matrix_invert] Error[dgetrf]: %d\n", info);
  dgetri_(&n, buf.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) printf("[matrix_invert] Error[dgetri]: %d\n", info);

  // The buffer is column-major: transpose it back.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) Ainv[i * n + j] = buf[i + static_cast<std::size_t>(j) * n];
}

void matrix_invert_inplace(int n, double* A) {
  if (n <= 0) return;
  Scratch<int, 16> ipiv(size_of(n, 1));
  const int lwork = 512 * n;
  Scratch<double, 2048> work(size_of(lwork, 1));
  int info = 0;
  dgetrf_(&n, &n, A, &n, ipiv.data(), &info);
  dgetri_(&n, A, &n, ipiv.data(), work.data(), &lwork, &info);
}

int dgeev_driver(int n, const double* A, double* evec, double* eval) {
  if (n <= 0) return 0;
  Scratch<double> buf(size_of(n, n));
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      const double a = A[i * n + j];
      if (a != a) {
        printf("[dgeev_driver] Error: nan encountered\n");
        return 0;
      }
      buf[i + static_cast<std::size_t>(j) * n] = a;
    }
  }
  // LAPACK's balancing step rejects an infinity as an invalid argument, and its error
  // handler then ends the process.
  for (int i = 0; i < n * n; i++) {
    if (std::isinf(A[i])) {
      printf("[dgeev_driver] Error: infinity encountered\n");
      return 0;
    }
  }

  Scratch<double, 16> wr(size_of(n, 1)), wi(size_of(n, 1));
  Scratch<double> vr(size_of(n, n));
  double vl = 0.0;
  const int ldvl = 1;
  int info = 0;
  if (!last_dgeev_query.matches(n, n, 0)) {
    double query = 0.0;
    int lwork_query = -1;
    dgeev_("N", "V", &n, buf.data(), &n, wr.data(), wi.data(), &vl, &ldvl, vr.data(), &n,
           &query, &lwork_query, &info, 1, 1);
    last_dgeev_query = {n, n, 0, static_cast<int>(query)};
  }
  int lwork = last_dgeev_query.lwork;
  Scratch<double, 1024> work(size_of(lwork < 1 ? 1 : lwork, 1));
  dgeev_("N", "V", &n, buf.data(), &n, wr.data(), wi.data(), &vl, &ldvl, vr.data(), &n,
         work.data(), &lwork, &info, 1, 1);
  if (info < 0)
    printf("Error in call to dgeev (argument %d was invalid\n", -info);
  else if (info > 0)
    printf("Error: not all eigenvalues have converged\n");

  int k = 0;
  for (int i = 0; i < n; i++) {
    if (wi[i] != 0.0) continue;
    eval[k] = wr[i];
    for (int j = 0; j < n; j++) evec[k * n + j] = vr[j + static_cast<std::size_t>(i) * n];
    k++;
  }
  return k;
}

int dgesvd_driver(int m, int n, const double* A, double* U, double* S, double* VT) {
  const int mn = m < n ? m : n;
  const int mx = m > n ? m : n;
  const int a = 3 * mn + mx, b = 5 * mn;
  const int lwork = 10 * (a > b ? a : b);
  if (m < 0 || n < 0) {
    printf("[dgesvd_driver] An error occurred\n");
    return 0;
  }
  if (mn == 0) {
    // Nothing to decompose: any orthogonal U and VT will do.
    for (int i = 0; i < m; i++)
      for (int j = 0; j < m; j++) U[i * m + j] = i == j ? 1.0 : 0.0;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) VT[i * n + j] = i == j ? 1.0 : 0.0;
    return 1;
  }

  // LAPACK's bidiagonal QR iteration never ends on a NaN or an infinity: refuse them.
  for (int i = 0; i < m * n; i++) {
    if (!std::isfinite(A[i])) {
      printf("[dgesvd_driver] An error occurred\n");
      const double nan = std::nan("");
      for (int k = 0; k < m * m; k++) U[k] = nan;
      for (int k = 0; k < mn; k++) S[k] = nan;
      for (int k = 0; k < n * n; k++) VT[k] = nan;
      return 0;
    }
  }

  Scratch<double> buf(size_of(m, n)), u(size_of(m, m)), vt(size_of(n, n));
  Scratch<double> work(size_of(lwork < 1 ? 1 : lwork, 1));
  to_column_major(m, n, A, buf.data());

  int info = 0;
  dgesvd_("a", "a", &m, &n, buf.data(), &m, S, u.data(), &m, vt.data(), &n, work.data(),
          &lwork, &info, 1, 1);
  if (info != 0) printf("[dgesvd_driver] An error occurred\n");

  for (int i = 0; i < m; i++)
    for (int j = 0; j < m; j++) U[i * m + j] = u[i + static_cast<std::size_t>(j) * m];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) VT[i * n + j] = vt[i + static_cast<std::size_t>(j) * n];
  return info == 0 ? 1 : 0;
}

void dgeqrf_driver(int m, int n, const double* A, double* R, double* Q) {
  if (m <= 0 || n <= 0) return;
  Scratch<double> buf(size_of(m, n));
  Scratch<double, 16> tau(size_of(n, 1));
  const int lwork = 64 * n;
  Scratch<double> work(size_of(lwork < 1 ? 1 : lwork, 1));
  to_column_major(m, n, A, buf.data());

  int info = 0;
  dgerqf_(&m, &n, buf.data(), &m, tau.data(), work.data(), &lwork, &info);
  if (info < 0) {
    printf("[dgeqrf_driver] An error occurred.\n");
    return;
  }

  auto factored = [&](int i, int j) { return buf[i + static_cast<std::size_t>(j) * m]; };
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) R[i * n + j] = j < i ? 0.0 : factored(i, j);

  // Q = H(0) H(1) ... H(n-1), H(ii) = I - tau[ii] v v^T.
  Scratch<double, 16> v(size_of(n, 1));
  Scratch<double> H(size_of(n, n)), I(size_of(n, n)), tmp(size_of(n, n));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) I[static_cast<std::size_t>(i) * n + j] = i == j ? 1.0 : 0.0;
  for (int ii = 0; ii < n; ii++) {
    for (int j = 0; j < n; j++) v[j] = j < ii ? factored(ii, j) : (j == ii ? 1.0 : 0.0);
    matrix_product_transpose(n, 1, n, 1, v.data(), v.data(), H.data());
    matrix_scale(n, n, H.data(), tau[ii], H.data());
    matrix_difference(n, n, n, n, I.data(), H.data(), H.data());
    if (ii == 0) {
      for (int k = 0; k < n * n; k++) Q[k] = H[k];
    } else {
      matrix_product(n, n, n, n, Q, H.data(), tmp.data());
      for (int k = 0; k < n * n; k++) Q[k] = tmp[k];
    }
  }
}

void dgelsy_driver(const double* A, const double* b, double* x, int m, int n, int nrhs) {
  if (m < n) {
    printf("Error: driver now only works when m >= n\n");
    return;
  }
  if (n <= 0 || nrhs <= 0) return;  // x has no entries
  Scratch<double> abuf(size_of(m, n)), bbuf(size_of(m, nrhs));
  Scratch<int, 16> jpvt(size_of(n, 1));
  to_column_major(m, n, A, abuf.data());
  to_column_major(m, nrhs, b, bbuf.data());
  for (int j = 0; j < n; j++) jpvt[j] = 0;

  const double rcond = -1.0;
  int rank = 0, info = 0;
  if (!last_dgelsy_query.matches(m, n, nrhs)) {
    double query = 0.0;
    int lwork_query = -1;
    dgelsy_(&m, &n, &nrhs, abuf.data(), &m, bbuf.data(), &m, jpvt.data(), &rcond, &rank, &query,
            &lwork_query, &info);
    last_dgelsy_query = {m, n, nrhs, static_cast<int>(query)};
  }
  int lwork = last_dgelsy_query.lwork;
  Scratch<double, 1024> work(size_of(lwork < 1 ? 1 : lwork, 1));
  dgelsy_(&m, &n, &nrhs, abuf.data(), &m, bbuf.data(), &m, jpvt.data(), &rcond, &rank,
          work.data(), &lwork, &info);
  if (info != 0) printf("Error [%d] in call to dgelsy\n", info);

  for (int i = 0; i < n; i++)
    for (int j = 0; j < nrhs; j++) x[i * nrhs + j] = bbuf[i + static_cast<std::size_t>(j) * m];
}

}  // namespace detail
}  // namespace Zelkon
