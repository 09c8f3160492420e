#include "relative/projective.h"

#include <Eigen/Dense>
#include <cmath>
#include <utility>

#include "numeric/polynomial_roots.h"
#include "numeric/quartic.h"

namespace Zelkon {
namespace detail {

namespace {

// Hartley's normalisation of the points idx[0..m): centroid to the origin, mean distance
// sqrt(2). False when the points coincide.
bool normalisation(const double* p, const int* idx, int m, Eigen::Matrix3d* T) {
  double cx = 0.0, cy = 0.0;
  for (int j = 0; j < m; ++j) {
    cx += p[2 * idx[j]];
    cy += p[2 * idx[j] + 1];
  }
  cx /= m;
  cy /= m;
  double mean = 0.0;
  for (int j = 0; j < m; ++j) {
    const double dx = p[2 * idx[j]] - cx, dy = p[2 * idx[j] + 1] - cy;
    mean += std::sqrt(dx * dx + dy * dy);  // pixels: no overflow to guard against
  }
  mean /= m;
  if (!(mean > 0.0) || !std::isfinite(mean)) return false;
  const double s = std::sqrt(2.0) / mean;
  *T << s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1;
  return true;
}

Eigen::Vector2d normalised(const Eigen::Matrix3d& T, const double* q) {
  return Eigen::Vector2d(T(0, 0) * q[0] + T(0, 2), T(1, 1) * q[1] + T(1, 2));
}

// The unit vector that minimises |A h| for the normal matrix A^T A.
Eigen::Matrix<double, 9, 1> smallest_eigenvector(const Eigen::Matrix<double, 9, 9>& AtA) {
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> es(AtA);
  return es.eigenvectors().col(0);
}

void store(const Eigen::Matrix3d& M, double out[9]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = M(i, j);
}

// H scaled to H[8] = 1, or to unit norm when H[8] is too small to divide by.
bool finish_homography(Eigen::Matrix3d H, double out[9]) {
  const double norm = H.norm();
  if (!(norm > 0.0) || !H.allFinite()) return false;
  if (std::fabs(H(2, 2)) > 1e-8 * norm)
    H /= H(2, 2);
  else
    H /= norm;
  store(H, out);
  return true;
}

// Rank 2 by zeroing the smallest singular value; Frobenius norm 1.
bool finish_fundamental(const Eigen::Matrix3d& F, double out[9]) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(F, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Vector3d s = svd.singularValues();
  s[2] = 0.0;
  Eigen::Matrix3d G = svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose();
  const double norm = G.norm();
  if (!(norm > 0.0) || !G.allFinite()) return false;
  store(G / norm, out);
  return true;
}

}  // namespace

bool has_collinear_triple(const double* p, const int* idx, int count) {
  double spread2 = 0.0;
  for (int a = 1; a < count; ++a) {
    const double dx = p[2 * idx[a]] - p[2 * idx[0]], dy = p[2 * idx[a] + 1] - p[2 * idx[0] + 1];
    spread2 = std::fmax(spread2, dx * dx + dy * dy);
  }
  if (!(spread2 > 0.0)) return true;
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count; ++b)
      for (int c = b + 1; c < count; ++c) {
        const double* A = p + 2 * idx[a];
        const double* B = p + 2 * idx[b];
        const double* C = p + 2 * idx[c];
        const double cross = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
        if (std::fabs(cross) <= 1e-8 * spread2) return true;
      }
  return false;
}

bool homography_sample_oriented(const double* p1, const double* p2, const int* idx) {
  // The triples (0 1 2), (0 1 3), (0 2 3), (1 2 3).
  static const int kTriples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  double sign = 0.0;
  for (const auto& t : kTriples) {
    double product = 1.0;
    for (const double* p : {p1, p2}) {
      const double* A = p + 2 * idx[t[0]];
      const double* B = p + 2 * idx[t[1]];
      const double* C = p + 2 * idx[t[2]];
      product *= (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
    }
    if (!(product != 0.0)) return false;
    if (sign == 0.0)
      sign = product;
    else if ((product > 0.0) != (sign > 0.0))
      return false;
  }
  return true;
}

bool fundamental_oriented(const double F[9], const double* p1, const double* p2, const int* idx,
                          int count) {
  // e2 is orthogonal to F's columns: the largest cross product of two of them.
  const double c[3][3] = {{F[0], F[3], F[6]}, {F[1], F[4], F[7]}, {F[2], F[5], F[8]}};
  double e[3] = {0.0, 0.0, 0.0}, best = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double* u = c[a];
    const double* v = c[(a + 1) % 3];
    const double x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double size = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    if (size > best) {
      best = size;
      for (int i = 0; i < 3; ++i) e[i] = x[i];
    }
  }
  if (!(best > 0.0)) return true;  // no epipole to orient by: left to the scoring
  double first = 0.0;
  for (int j = 0; j < count; ++j) {
    const double x = p1[2 * idx[j]], y = p1[2 * idx[j] + 1];
    const double u = p2[2 * idx[j]], v = p2[2 * idx[j] + 1];
    const double l0 = F[0] * x + F[1] * y + F[2], l1 = F[3] * x + F[4] * y + F[5];
    // (e2 x p2) . (F p1), with p2 = (u, v, 1); the third component of e2 x p2 is e0 v - e1 u.
    const double m0 = e[1] - e[2] * v, m1 = e[2] * u - e[0], m2 = e[0] * v - e[1] * u;
    const double s = m0 * l0 + m1 * l1 + m2 * (F[6] * x + F[7] * y + F[8]);
    if (s == 0.0) continue;  // a match on the epipole orients nothing
    if (first == 0.0)
      first = s;
    else if ((s > 0.0) != (first > 0.0))
      return false;
  }
  return true;
}

namespace {

// The map of the projective basis: A with columns l_i x_i (i = 0, 1, 2) such that
// A (1, 1, 1) = x_3, for four points no three of which are collinear. False otherwise.
bool basis_map(const double* p, const int* idx, Eigen::Matrix3d* A) {
  Eigen::Matrix3d X;
  for (int i = 0; i < 3; ++i) X.col(i) << p[2 * idx[i]], p[2 * idx[i] + 1], 1.0;
  const Eigen::Vector3d x3(p[2 * idx[3]], p[2 * idx[3] + 1], 1.0);
  const double det = X.determinant();
  if (!(std::fabs(det) > 0.0)) return false;
  const Eigen::Vector3d l = X.inverse() * x3;
  if (!l.allFinite() || l.cwiseAbs().minCoeff() == 0.0) return false;
  *A = X * l.asDiagonal();
  return true;
}

}  // namespace

bool homography_4pt(const double* p1, const double* p2, const int* idx, double H[9]) {
  Eigen::Matrix3d A, B;
  if (!basis_map(p1, idx, &A) || !basis_map(p2, idx, &B)) return false;
  const double det = A.determinant();
  if (!(std::fabs(det) > 0.0)) return false;
  return finish_homography(B * A.inverse(), H);
}

bool homography_dlt(const double* p1, const double* p2, const int* idx, int m, double H[9]) {
  Eigen::Matrix3d T1, T2;
  if (m < 4 || !normalisation(p1, idx, m, &T1) || !normalisation(p2, idx, m, &T2)) return false;
  Eigen::Matrix3d Hn;
  bool solved = false;
  if (m == 4) {
    // Exactly determined: the eight equations with Hn[8] = 1.
    Eigen::Matrix<double, 8, 8> A;
    Eigen::Matrix<double, 8, 1> b;
    for (int j = 0; j < 4; ++j) {
      const Eigen::Vector2d x = normalised(T1, p1 + 2 * idx[j]),
                            u = normalised(T2, p2 + 2 * idx[j]);
      A.row(2 * j) << x[0], x[1], 1, 0, 0, 0, -u[0] * x[0], -u[0] * x[1];
      A.row(2 * j + 1) << 0, 0, 0, x[0], x[1], 1, -u[1] * x[0], -u[1] * x[1];
      b[2 * j] = u[0];
      b[2 * j + 1] = u[1];
    }
    const Eigen::PartialPivLU<Eigen::Matrix<double, 8, 8>> lu(A);
    if (std::fabs(lu.determinant()) > 1e-12) {
      const Eigen::Matrix<double, 8, 1> h = lu.solve(b);
      if (h.allFinite()) {
        Hn << h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0;
        solved = true;
      }
    }
  }
  if (!solved) {
    Eigen::Matrix<double, 9, 9> AtA = Eigen::Matrix<double, 9, 9>::Zero();
    for (int j = 0; j < m; ++j) {
      const Eigen::Vector2d x = normalised(T1, p1 + 2 * idx[j]),
                            u = normalised(T2, p2 + 2 * idx[j]);
      Eigen::Matrix<double, 9, 1> r0, r1;
      r0 << x[0], x[1], 1, 0, 0, 0, -u[0] * x[0], -u[0] * x[1], -u[0];
      r1 << 0, 0, 0, x[0], x[1], 1, -u[1] * x[0], -u[1] * x[1], -u[1];
      AtA.selfadjointView<Eigen::Lower>().rankUpdate(r0);
      AtA.selfadjointView<Eigen::Lower>().rankUpdate(r1);
    }
    AtA.triangularView<Eigen::StrictlyUpper>() = AtA.transpose();
    const Eigen::Matrix<double, 9, 1> h = smallest_eigenvector(AtA);
    Hn << h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8];
  }
  return finish_homography(T2.inverse() * Hn * T1, H);
}

namespace {

// A basis of the null space of the 7 x 9 system A (row-major) by Gauss-Jordan elimination
// (row pivoting, full pivoting where a column falls small): the two free unknowns set to
// (1, 0) and (0, 1). False when A has rank below
// 7 (to 1e-10 of its largest entry): a sample that does not fix a pencil.
bool null_space_7x9(double A[7][9], double N[2][9]) {
  int column[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};  // unknown held in each column position
  double largest = 0.0;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 9; ++c)
      if (std::fabs(A[r][c]) > largest) largest = std::fabs(A[r][c]);
  if (!(largest > 0.0)) return false;
  for (int k = 0; k < 7; ++k) {
    // The largest entry of column k first (partial pivoting); the whole remaining block
    // only when that one is small beside the matrix's largest entry.
    int pr = k, pc = k;
    double pivot = 0.0;
    for (int r = k; r < 7; ++r)
      if (std::fabs(A[r][k]) > pivot) {
        pivot = std::fabs(A[r][k]);
        pr = r;
      }
    if (!(pivot > 1e-2 * largest))
      for (int r = k; r < 7; ++r)
        for (int c = k + 1; c < 9; ++c)
          if (std::fabs(A[r][c]) > pivot) {
            pivot = std::fabs(A[r][c]);
            pr = r;
            pc = c;
          }
    if (!(pivot > 1e-10 * largest)) return false;
    if (pr != k)
      for (int c = 0; c < 9; ++c) std::swap(A[k][c], A[pr][c]);
    if (pc != k) {
      for (int r = 0; r < 7; ++r) std::swap(A[r][k], A[r][pc]);
      std::swap(column[k], column[pc]);
    }
    const double inv = 1.0 / A[k][k];
    for (int c = k + 1; c < 9; ++c) A[k][c] *= inv;
    A[k][k] = 1.0;
    for (int r = 0; r < 7; ++r) {
      if (r == k || A[r][k] == 0.0) continue;
      const double f = A[r][k];
      for (int c = k + 1; c < 9; ++c) A[r][c] -= f * A[k][c];
      A[r][k] = 0.0;
    }
  }
  // A = [I | B] in the permuted unknowns: x_pivot = -B x_free.
  for (int q = 0; q < 2; ++q) {
    for (int r = 0; r < 7; ++r) N[q][column[r]] = -A[r][7 + q];
    N[q][column[7]] = q == 0 ? 1.0 : 0.0;
    N[q][column[8]] = q == 1 ? 1.0 : 0.0;
  }
  return true;
}

}  // namespace

int fundamental_7pt(const double* p1, const double* p2, const int* idx, double F[3][9]) {
  Eigen::Matrix3d T1, T2;
  if (!normalisation(p1, idx, 7, &T1) || !normalisation(p2, idx, 7, &T2)) return 0;
  double A[7][9];
  for (int j = 0; j < 7; ++j) {
    const Eigen::Vector2d x = normalised(T1, p1 + 2 * idx[j]), u = normalised(T2, p2 + 2 * idx[j]);
    const double row[9] = {u[0] * x[0], u[0] * x[1], u[0], u[1] * x[0], u[1] * x[1], u[1],
                           x[0],        x[1],        1.0};
    for (int c = 0; c < 9; ++c) A[j][c] = row[c];
  }
  double N[2][9];
  if (!null_space_7x9(A, N)) return 0;
  // Scaled to unit length each, as the cubic's conditioning prefers.
  for (auto& v : N) {
    double s = 0.0;
    for (int c = 0; c < 9; ++c) s += v[c] * v[c];
    s = 1.0 / std::sqrt(s);
    for (int c = 0; c < 9; ++c) v[c] *= s;
  }
  Eigen::Matrix3d F1, F2;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      F1(i, j) = N[0][3 * i + j];
      F2(i, j) = N[1][3 * i + j];
    }
  // det(F2 + a (F1 - F2)) = c0 + c1 a + c2 a^2 + c3 a^3, from its values at -1, 0, 1, 2.
  const Eigen::Matrix3d D = F1 - F2;
  const double d0 = F2.determinant(), d1 = (F2 + D).determinant(), dm = (F2 - D).determinant(),
               d2 = (F2 + 2 * D).determinant();
  const double c[4] = {d0, (-2 * dm - 3 * d0 + 6 * d1 - d2) / 6, (dm + d1) / 2 - d0,
                       (-dm + 3 * d0 - 3 * d1 + d2) / 6};
  double roots[3];
  int count;
  const double size = std::fmax(std::fmax(std::fabs(c[0]), std::fabs(c[1])),
                                std::fmax(std::fabs(c[2]), std::fabs(c[3])));
  if (std::fabs(c[3]) > 1e-10 * size)
    count = solve_cubic(c[2] / c[3], c[1] / c[3], c[0] / c[3], roots);
  else
    count = real_polynomial_roots(c, 2, roots);
  int out = 0;
  for (int r = 0; r < count; ++r) {
    if (!std::isfinite(roots[r])) continue;
    // det = 0 at the root: rank 2 already (to rounding); Frobenius norm 1.
    const Eigen::Matrix3d G = T2.transpose() * (F2 + roots[r] * D) * T1;
    const double norm = G.norm();
    if (!(norm > 0.0) || !G.allFinite()) continue;
    store(G / norm, F[out++]);
  }
  return out;
}

bool fundamental_8pt(const double* p1, const double* p2, const int* idx, int m, double F[9]) {
  Eigen::Matrix3d T1, T2;
  if (m < 8 || !normalisation(p1, idx, m, &T1) || !normalisation(p2, idx, m, &T2)) return false;
  Eigen::Matrix<double, 9, 9> AtA = Eigen::Matrix<double, 9, 9>::Zero();
  for (int j = 0; j < m; ++j) {
    const Eigen::Vector2d x = normalised(T1, p1 + 2 * idx[j]), u = normalised(T2, p2 + 2 * idx[j]);
    Eigen::Matrix<double, 9, 1> r;
    r << u[0] * x[0], u[0] * x[1], u[0], u[1] * x[0], u[1] * x[1], u[1], x[0], x[1], 1;
    AtA.selfadjointView<Eigen::Lower>().rankUpdate(r);
  }
  AtA.triangularView<Eigen::StrictlyUpper>() = AtA.transpose();
  const Eigen::Matrix<double, 9, 1> f = smallest_eigenvector(AtA);
  Eigen::Matrix3d Fn;
  Fn << f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8];
  // Rank 2 in normalised coordinates, then denormalised (which keeps the rank).
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(Fn, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Vector3d s = svd.singularValues();
  s[2] = 0.0;
  const Eigen::Matrix3d G = svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose();
  return finish_fundamental(T2.transpose() * G * T1, F);
}

}  // namespace detail
}  // namespace Zelkon
