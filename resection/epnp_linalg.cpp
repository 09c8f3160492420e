#include "resection/epnp_linalg.h"

#include <opencv2/core/core_c.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "numeric/finite.h"

namespace Zelkon {
namespace detail {

namespace {

using detail::all_finite;

template <int N>
bool eigen_symmetric_svd(const double* a, double* d, double* ut) {
  using Matrix = Eigen::Matrix<double, N, N>;
  // a is symmetric, so its row-major array is also its column-major one.
  const Matrix A = Eigen::Map<const Matrix>(a);
  const Eigen::SelfAdjointEigenSolver<Matrix> solver(A);
  if (solver.info() != Eigen::Success) return false;
  // Singular values of a symmetric matrix are its eigenvalues' magnitudes (a semi-definite
  // matrix may have some of rounding size and either sign); decreasing, as cvSVD orders them.
  int order[N];
  for (int i = 0; i < N; ++i) order[i] = i;
  const auto& values = solver.eigenvalues();
  std::stable_sort(order, order + N, [&values](int x, int y) {
    return std::fabs(values[x]) > std::fabs(values[y]);
  });
  const Matrix& vectors = solver.eigenvectors();
  for (int r = 0; r < N; ++r) {
    d[r] = std::fabs(values[order[r]]);
    for (int c = 0; c < N; ++c) ut[r * N + c] = vectors(c, order[r]);
  }
  return true;
}

// m scaled by a power of two (exact) so that its largest magnitude lies in [1, 2); a zero or
// non-finite m is copied as it is.
inline void scale_to_unit(const double m[9], double out[9]) {
  double big = 0;
  for (int i = 0; i < 9; ++i) big = std::fmax(big, std::fabs(m[i]));
  const int k = big > 0 && std::isfinite(big) ? std::ilogb(big) : 0;
  for (int i = 0; i < 9; ++i) out[i] = std::ldexp(m[i], -k);
}

inline double det3(const double m[9]) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Cofactor matrix of m: cof(m) = det(m) m^-T.
inline void cofactors3(const double m[9], double c[9]) {
  c[0] = m[4] * m[8] - m[5] * m[7];
  c[1] = m[5] * m[6] - m[3] * m[8];
  c[2] = m[3] * m[7] - m[4] * m[6];
  c[3] = m[2] * m[7] - m[1] * m[8];
  c[4] = m[0] * m[8] - m[2] * m[6];
  c[5] = m[1] * m[6] - m[0] * m[7];
  c[6] = m[1] * m[5] - m[2] * m[4];
  c[7] = m[2] * m[3] - m[0] * m[5];
  c[8] = m[0] * m[4] - m[1] * m[3];
}

inline double squared_norm9(const double m[9]) {
  double s = 0;
  for (int i = 0; i < 9; ++i) s += m[i] * m[i];
  return s;
}

// The orthogonal polar factor of a nonsingular 3 x 3 matrix (U V^T of its SVD) by Newton's
// iteration X <- (g X + X^-T / g) / 2, with the norm scaling g while far from convergence; it
// converges quadratically, keeps the sign of the determinant and is as accurate as the SVD.
// False, with q unspecified, for a matrix that is singular to rounding or not finite, or when
// 30 steps do not converge.
bool polar_factor(const double a[9], double q[9]) {
  double x[9];
  scale_to_unit(a, x);  // the polar factor of s a is that of a
  const double norm0 = std::sqrt(squared_norm9(x));
  if (!(norm0 > 0) || !std::isfinite(norm0)) return false;
  // Relative to the scale of a: a determinant this small leaves no rotation of its own.
  if (!(std::fabs(det3(x)) > 1e-14 * norm0 * norm0 * norm0)) return false;
  bool scaled = true, last = false;
  for (int step = 0; step < 30; ++step) {
    double c[9];
    cofactors3(x, c);
    const double det = x[0] * c[0] + x[1] * c[1] + x[2] * c[2];
    if (!(det != 0) || !std::isfinite(det)) return false;
    const double inv_det = 1.0 / det;
    for (double& v : c) v *= inv_det;  // c = x^-T
    double g = 1.0;
    if (scaled) g = std::sqrt(std::sqrt(squared_norm9(c) / squared_norm9(x)));
    double diff = 0;
    for (int i = 0; i < 9; ++i) {
      const double y = 0.5 * (g * x[i] + c[i] / g);
      diff += (y - x[i]) * (y - x[i]);
      x[i] = y;
    }
    if (last) {
      std::copy(x, x + 9, q);
      return true;
    }
    if (diff < 1e-4) scaled = false;
    // A step of 1e-8 leaves an error of about 1e-16 after the next one.
    if (diff < 1e-16) last = true;
  }
  return false;
}

// Pivoted Householder least squares for the small systems; false where the general solve is
// to decide (rank-deficient, estimated condition above 1e8, non-finite values).
bool householder_least_squares(const double* a_in, int rows, int cols, const double* b_in,
                               double* x) {
  double a[36], b[6];
  int perm[6];
  std::copy(a_in, a_in + rows * cols, a);
  std::copy(b_in, b_in + rows, b);
  for (int j = 0; j < cols; ++j) perm[j] = j;
  double r00 = 0;
  for (int k = 0; k < cols; ++k) {
    // Pivot: the remaining column with the largest norm below row k.
    int p = k;
    double best = -1;
    for (int j = k; j < cols; ++j) {
      double s = 0;
      for (int i = k; i < rows; ++i) s += a[i * cols + j] * a[i * cols + j];
      if (s > best) best = s, p = j;
    }
    if (!(best > 0) || !std::isfinite(best)) return false;
    if (p != k) {
      for (int i = 0; i < rows; ++i) std::swap(a[i * cols + k], a[i * cols + p]);
      std::swap(perm[k], perm[p]);
    }
    const double s = std::sqrt(best);
    const double akk = a[k * cols + k];
    const double alpha = akk > 0 ? -s : s;  // R[k][k]
    if (k == 0) r00 = std::fabs(alpha);
    if (!(s > 1e-8 * r00)) return false;
    // v = column k below the diagonal with v[k] = akk - alpha; H = I - v v^T / (s (s + |akk|)).
    a[k * cols + k] = akk - alpha;
    const double inv_h = 1.0 / (s * (s + std::fabs(akk)));
    for (int j = k + 1; j < cols; ++j) {
      double t = 0;
      for (int i = k; i < rows; ++i) t += a[i * cols + k] * a[i * cols + j];
      t *= inv_h;
      for (int i = k; i < rows; ++i) a[i * cols + j] -= t * a[i * cols + k];
    }
    double t = 0;
    for (int i = k; i < rows; ++i) t += a[i * cols + k] * b[i];
    t *= inv_h;
    for (int i = k; i < rows; ++i) b[i] -= t * a[i * cols + k];
    a[k * cols + k] = alpha;
  }
  double y[6];
  for (int i = cols - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < cols; ++j) s -= a[i * cols + j] * y[j];
    y[i] = s / a[i * cols + i];
  }
  for (int j = 0; j < cols; ++j) x[perm[j]] = y[j];
  return true;
}

}  // namespace

void symmetric_svd_general(const double* a, int dim, double* d, double* ut) {
  double copy[144];
  std::copy(a, a + dim * dim, copy);
  CvMat A = cvMat(dim, dim, CV_64FC1, copy);
  CvMat D = cvMat(dim, 1, CV_64FC1, d);
  CvMat Ut = cvMat(dim, dim, CV_64FC1, ut);
  cvSVD(&A, &D, &Ut, nullptr, CV_SVD_MODIFY_A | CV_SVD_U_T);
}

void symmetric_svd(const double* a, int dim, int kernel, double* d, double* ut) {
  bool done = false;
  if (all_finite(a, dim * dim)) {
    if (dim == 12) done = eigen_symmetric_svd<12>(a, d, ut);
    if (dim == 9) done = eigen_symmetric_svd<9>(a, d, ut);
    if (dim == 3) done = eigen_symmetric_svd<3>(a, d, ut);
  }
  const int edge = dim - 1 - kernel;
  if (done && edge >= 0 && !(d[edge] > 1e-12 * d[0])) done = false;
  if (!done) symmetric_svd_general(a, dim, d, ut);
}

void least_squares_general(const double* a, int rows, int cols, const double* b, double* x) {
  double a_copy[36], b_copy[6];
  std::copy(a, a + rows * cols, a_copy);
  std::copy(b, b + rows, b_copy);
  CvMat A = cvMat(rows, cols, CV_64FC1, a_copy);
  CvMat B = cvMat(rows, 1, CV_64FC1, b_copy);
  CvMat X = cvMat(cols, 1, CV_64FC1, x);
  cvSolve(&A, &B, &X, CV_SVD);
}

void least_squares(const double* a, int rows, int cols, const double* b, double* x) {
  if (cols > rows || rows > 6 || !householder_least_squares(a, rows, cols, b, x))
    least_squares_general(a, rows, cols, b, x);
}

void invert_control_frame_general(const double cc[9], double cci[9]) {
  double copy[9];
  std::copy(cc, cc + 9, copy);
  CvMat CC = cvMat(3, 3, CV_64FC1, copy);
  CvMat CCi = cvMat(3, 3, CV_64FC1, cci);
  cvInvert(&CC, &CCi, CV_SVD);
}

void invert_control_frame(const double cc[9], double cci[9]) {
  // The columns are the principal axes scaled by the deviations, orthogonal but for the
  // rounding of the control points: the transpose with each row divided by its squared length
  // is the inverse of the unrounded matrix (a zero column gives a zero row, the pseudo-inverse
  // in the planar form), and one Newton-Schulz step X <- 2X - X cc X takes it to cc's own.
  double x0[9];
  for (int j = 0; j < 3; ++j) {
    const double n2 = cc[j] * cc[j] + cc[3 + j] * cc[3 + j] + cc[6 + j] * cc[6 + j];
    const double w = n2 > 0 ? 1.0 / n2 : 0.0;
    for (int k = 0; k < 3; ++k) x0[3 * j + k] = w * cc[3 * k + j];
  }
  if (!all_finite(x0, 9)) {
    invert_control_frame_general(cc, cci);
    return;
  }
  double p[9];  // x0 cc
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      p[3 * i + j] = x0[3 * i] * cc[j] + x0[3 * i + 1] * cc[3 + j] + x0[3 * i + 2] * cc[6 + j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      cci[3 * i + j] = 2 * x0[3 * i + j] - (p[3 * i] * x0[j] + p[3 * i + 1] * x0[3 + j] +
                                            p[3 * i + 2] * x0[6 + j]);
}

void rotation_from_cross_covariance_general(const double abt[9], bool planar,
                                            double R[3][3]) {
  // Scaled by a power of two first: U and V do not change, and the SVD then meets no
  // squares beyond the range of double (it turned matrices of 1e80 into no rotation).
  double a[9], d[3], u[9], v[9];
  scale_to_unit(abt, a);
  CvMat A = cvMat(3, 3, CV_64FC1, a);
  CvMat D = cvMat(3, 1, CV_64FC1, d);
  CvMat U = cvMat(3, 3, CV_64FC1, u);
  CvMat V = cvMat(3, 3, CV_64FC1, v);
  cvSVD(&A, &D, &U, &V, CV_SVD_MODIFY_A);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R[i][j] = u[3 * i] * v[3 * j] + u[3 * i + 1] * v[3 * j + 1] + u[3 * i + 2] * v[3 * j + 2];
  const double det = R[0][0] * R[1][1] * R[2][2] + R[0][1] * R[1][2] * R[2][0] +
                     R[0][2] * R[1][0] * R[2][1] - R[0][2] * R[1][1] * R[2][0] -
                     R[0][1] * R[1][0] * R[2][2] - R[0][0] * R[1][2] * R[2][1];
  if (det < 0) {
    if (planar) {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] -= 2 * u[3 * i + 2] * v[3 * j + 2];
    } else {
      for (int j = 0; j < 3; ++j) R[2][j] = -R[2][j];
    }
  }
}

void rotation_from_cross_covariance(const double abt[9], bool planar, double R[3][3]) {
  double a[9];
  scale_to_unit(abt, a);
  if (planar) {
    // abt = U diag(s1, s2, s3) V^T with s3 of rounding size. Its cofactor matrix is
    // det(U) det(V) U diag(s2 s3, s1 s3, s1 s2) V^T, so abt + cof(abt) / |abt| has the same
    // singular vectors and the values s1 + e s2 s3 / |abt|, s2 + e s1 s3 / |abt| and
    // s3 + e s1 s2 / |abt| with e = det(U) det(V): the first two stay positive and the third
    // takes the sign of e. Its polar factor is therefore U diag(1, 1, e) V^T, the rotation
    // that the planar rule gives, and the matrix is no worse conditioned than s1 / s2.
    double c[9];
    cofactors3(a, c);
    const double norm = std::sqrt(squared_norm9(a));
    for (int i = 0; i < 9; ++i) a[i] += c[i] / norm;
  }
  double q[9];
  if (!polar_factor(a, q)) {
    rotation_from_cross_covariance_general(abt, planar, R);
    return;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i][j] = q[3 * i + j];
  // The polar factor keeps the sign of det(abt); a planar one is proper by construction.
  if (!planar && det3(q) < 0)
    for (int j = 0; j < 3; ++j) R[2][j] = -R[2][j];
}

}  // namespace detail
}  // namespace Zelkon
