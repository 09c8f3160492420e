// Nister's five-point method: the essential matrices of five matches.
#include <Eigen/Dense>
#include <cmath>

#include "relative/essential.h"
#include "relative/five_point.h"
#include "numeric/polynomial_roots.h"
#include "zelkon/two_view.h"

namespace Zelkon {
namespace detail {

namespace {

// The monomials of degree <= 3 in x, y, z, in the order of the elimination: the first ten
// are eliminated, the last ten remain.
//   0 x^3  1 y^3  2 x^2y  3 xy^2  4 x^2z  5 x^2  6 y^2z  7 y^2  8 xyz  9 xy
//   10 xz^2  11 xz  12 x  13 yz^2  14 yz  15 y  16 z^3  17 z^2  18 z  19 1
constexpr int kExponents[20][3] = {
    {3, 0, 0}, {0, 3, 0}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 0}, {0, 2, 1},
    {0, 2, 0}, {1, 1, 1}, {1, 1, 0}, {1, 0, 2}, {1, 0, 1}, {1, 0, 0}, {0, 1, 2},
    {0, 1, 1}, {0, 1, 0}, {0, 0, 3}, {0, 0, 2}, {0, 0, 1}, {0, 0, 0}};

// The monomials of degree <= 2, as indices into the list above.
constexpr int kQuadratic[10] = {5, 7, 9, 11, 12, 14, 15, 17, 18, 19};
// Index of the linear monomials x, y, z, 1.
constexpr int kLinear[4] = {12, 15, 18, 19};

constexpr int monomial_index(int e0, int e1, int e2) {
  for (int k = 0; k < 20; ++k)
    if (kExponents[k][0] == e0 && kExponents[k][1] == e1 && kExponents[k][2] == e2) return k;
  return -1;
}

// Product tables: linear times linear into the quadratics (their position in kQuadratic),
// quadratic times linear into the twenty monomials.
struct Tables {
  int lin_lin[4][4];
  int quad_lin[10][4];
  constexpr Tables() : lin_lin(), quad_lin() {
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) {
        const int* ea = kExponents[kLinear[a]];
        const int* eb = kExponents[kLinear[b]];
        const int k = monomial_index(ea[0] + eb[0], ea[1] + eb[1], ea[2] + eb[2]);
        for (int q = 0; q < 10; ++q)
          if (kQuadratic[q] == k) lin_lin[a][b] = q;
      }
    for (int q = 0; q < 10; ++q)
      for (int b = 0; b < 4; ++b) {
        const int* eq = kExponents[kQuadratic[q]];
        const int* eb = kExponents[kLinear[b]];
        quad_lin[q][b] = monomial_index(eq[0] + eb[0], eq[1] + eb[1], eq[2] + eb[2]);
      }
  }
};
constexpr Tables kTables;

// Quadratic (10 coefficients over kQuadratic) and cubic (20 over all monomials) polynomials.
using Quad = double[10];
using Cubic = double[20];

// out += a * b, a and b linear in (x, y, z, 1). Unrolled, so that the table's indices are
// constants.
inline void add_lin_lin(const double a[4], const double b[4], double sign, Quad out) {
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) out[kTables.lin_lin[i][j]] += sign * a[i] * b[j];
}

// out += q * b, q quadratic, b linear.
inline void add_quad_lin(const Quad q, const double b[4], double sign, Cubic out) {
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) out[kTables.quad_lin[i][j]] += sign * q[i] * b[j];
}

// Univariate polynomials in z, ascending.
inline void poly_mul(const double* a, int da, const double* b, int db, double* out) {
  for (int k = 0; k <= da + db; ++k) out[k] = 0.0;
  for (int i = 0; i <= da; ++i)
    for (int j = 0; j <= db; ++j) out[i + j] += a[i] * b[j];
}

inline double horner(const double* c, int d, double x) {
  double v = c[d];
  for (int i = d - 1; i >= 0; --i) v = v * x + c[i];
  return v;
}

// The ten cubic constraints of an essential matrix E = x X + y Y + z Z + W (each entry a
// linear polynomial, e[i][j][v] for v in x, y, z, 1): det E = 0 and 2 E E^T E - tr(E E^T) E
// = 0 (halved). Rows of M, 20 coefficients each.
void essential_constraints(const double e[3][3][4], double M[10][20]) {
  // E E^T, symmetric.
  Quad EEt[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      Quad sum = {};
      for (int k = 0; k < 3; ++k) add_lin_lin(e[i][k], e[j][k], 1.0, sum);
      for (int m = 0; m < 10; ++m) EEt[i][j][m] = EEt[j][i][m] = sum[m];
    }
  Quad half_trace;
  for (int m = 0; m < 10; ++m) half_trace[m] = 0.5 * (EEt[0][0][m] + EEt[1][1][m] + EEt[2][2][m]);
  // Row 3 i + j: (E E^T E)_ij - tr(E E^T) E_ij / 2.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double* row = M[3 * i + j];
      for (int m = 0; m < 20; ++m) row[m] = 0.0;
      add_quad_lin(half_trace, e[i][j], -1.0, row);
      for (int k = 0; k < 3; ++k) add_quad_lin(EEt[i][k], e[k][j], 1.0, row);
    }
  // det E by the first row, in row 9.
  Quad minor0 = {}, minor1 = {}, minor2 = {};
  add_lin_lin(e[1][1], e[2][2], 1.0, minor0);
  add_lin_lin(e[1][2], e[2][1], -1.0, minor0);
  add_lin_lin(e[1][2], e[2][0], 1.0, minor1);
  add_lin_lin(e[1][0], e[2][2], -1.0, minor1);
  add_lin_lin(e[1][0], e[2][1], 1.0, minor2);
  add_lin_lin(e[1][1], e[2][0], -1.0, minor2);
  double* det = M[9];
  for (int m = 0; m < 20; ++m) det[m] = 0.0;
  add_quad_lin(minor0, e[0][0], 1.0, det);
  add_quad_lin(minor1, e[0][1], 1.0, det);
  add_quad_lin(minor2, e[0][2], 1.0, det);
}

// Gauss-Jordan elimination of the first ten columns with partial pivoting; false when they
// are singular (a degenerate configuration). Only rows 4 to 9 and columns 10 to 19 are used
// afterwards, so a row below 4 is not updated once past its pivot, nor a column once
// eliminated (neither is read again: the rows used come out exactly as in the full
// elimination).
bool eliminate(double M[10][20]) {
  for (int c = 0; c < 10; ++c) {
    int p = c;
    for (int r = c + 1; r < 10; ++r)
      if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
    if (!(std::fabs(M[p][c]) > 0.0)) return false;
    if (p != c)
      for (int k = c; k < 20; ++k) std::swap(M[p][k], M[c][k]);
    const double inv = 1.0 / M[c][c];
    for (int k = c + 1; k < 20; ++k) M[c][k] *= inv;
    for (int r = c < 4 ? c + 1 : 4; r < 10; ++r) {
      if (r == c || M[r][c] == 0.0) continue;
      const double f = M[r][c];
      for (int k = c + 1; k < 20; ++k) M[r][k] -= f * M[c][k];
    }
  }
  return true;
}

// From the eliminated rows a (a monomial times z) and b (that monomial): a - z b, as the
// polynomials in z multiplying x (degree 3), y (degree 3) and 1 (degree 4).
void reduce_pair(const double* ea, const double* eb, double px[4], double py[4], double p1[5]) {
  const double* e = ea + 10;
  const double* f = eb + 10;
  px[0] = e[2]; px[1] = e[1] - f[2]; px[2] = e[0] - f[1]; px[3] = -f[0];
  py[0] = e[5]; py[1] = e[4] - f[5]; py[2] = e[3] - f[4]; py[3] = -f[3];
  p1[0] = e[9]; p1[1] = e[8] - f[9]; p1[2] = e[7] - f[8]; p1[3] = e[6] - f[7]; p1[4] = -f[6];
}

// J d = rhs by Gaussian elimination with partial pivoting (J and rhs are overwritten); false
// where J is singular or the solution is not finite.
bool solve5(double J[5][5], double rhs[5], double d[5]) {
  for (int c = 0; c < 5; ++c) {
    int p = c;
    for (int r = c + 1; r < 5; ++r)
      if (std::fabs(J[r][c]) > std::fabs(J[p][c])) p = r;
    if (p != c) {
      for (int k = c; k < 5; ++k) std::swap(J[p][k], J[c][k]);
      std::swap(rhs[p], rhs[c]);
    }
    if (!(J[c][c] != 0.0)) return false;
    for (int r = c + 1; r < 5; ++r) {
      const double f = J[r][c] / J[c][c];
      for (int k = c + 1; k < 5; ++k) J[r][k] -= f * J[c][k];
      rhs[r] -= f * rhs[c];
    }
  }
  bool finite = true;
  for (int r = 4; r >= 0; --r) {
    double s = rhs[r];
    for (int k = r + 1; k < 5; ++k) s -= J[r][k] * d[k];
    d[r] = s / J[r][r];
    finite = finite && std::isfinite(d[r]);
  }
  return finite;
}

// Newton steps on the five epipolar constraints b2^T [t]x R b1 = 0 over the rotation (three
// angles) and the direction of t (two angles across it). Keeps a step only when it lowers the
// largest residual (halving it until it does).
// Returns the largest residual left.
double polish(const double q1[5][3], const double q2[5][3], CameraPose* pose) {
  auto residuals = [&](const CameraPose& p, double r[5]) {
    double worst = 0.0;
    for (int i = 0; i < 5; ++i) {
      double a[3], ta[3];
      for (int k = 0; k < 3; ++k)
        a[k] = p.R[k][0] * q1[i][0] + p.R[k][1] * q1[i][1] + p.R[k][2] * q1[i][2];
      cross3(p.t, a, ta);
      r[i] = dot3(q2[i], ta);
      worst = std::fmax(worst, std::fabs(r[i]));
    }
    return worst;
  };
  double r[5];
  double worst = residuals(*pose, r);
  for (int it = 0; it < 8 && worst > 1e-15; ++it) {
    // A basis (b0, b1) across t.
    const double* t = pose->t;
    double helper[3] = {0, 0, 0};
    helper[std::fabs(t[0]) < std::fabs(t[1]) ? (std::fabs(t[0]) < std::fabs(t[2]) ? 0 : 2)
                                            : (std::fabs(t[1]) < std::fabs(t[2]) ? 1 : 2)] = 1.0;
    double b0[3], b1[3];
    cross3(t, helper, b0);
    const double n0 = 1.0 / std::sqrt(dot3(b0, b0));
    for (double& v : b0) v *= n0;
    cross3(t, b0, b1);
    double J[5][5], rhs[5];
    for (int i = 0; i < 5; ++i) {
      double a[3], g[3], dw[3], dt[3];
      for (int k = 0; k < 3; ++k)
        a[k] = pose->R[k][0] * q1[i][0] + pose->R[k][1] * q1[i][1] + pose->R[k][2] * q1[i][2];
      // r = (b2 x t) . (R b1): d r / d w = a x (b2 x t) for R <- (I + [w]x) R; d r / d t =
      // a x b2.
      cross3(q2[i], t, g);
      cross3(a, g, dw);
      cross3(a, q2[i], dt);
      J[i][0] = dw[0];
      J[i][1] = dw[1];
      J[i][2] = dw[2];
      J[i][3] = dot3(dt, b0);
      J[i][4] = dot3(dt, b1);
      rhs[i] = -r[i];
    }
    double d[5];
    if (!solve5(J, rhs, d)) return worst;
    // The Newton step, halved while it does not lower the largest residual: near a double
    // root the five constraints' Jacobian is close to singular and a full step overshoots.
    bool improved = false;
    for (int halving = 0; halving < 12 && !improved; ++halving) {
      const double f = std::ldexp(1.0, -halving);
      CameraPose next = *pose;
      // R <- exp([w]x) R by Rodrigues' formula.
      const double w[3] = {f * d[0], f * d[1], f * d[2]};
      const double th2 = dot3(w, w);
      const double th = std::sqrt(th2);
      const double sa = th2 < 1e-12 ? 1.0 - th2 / 6.0 : std::sin(th) / th;
      const double ca = th2 < 1e-12 ? 0.5 - th2 / 24.0 : (1.0 - std::cos(th)) / th2;
      const double W[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
      double Q[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          double W2 = 0.0;
          for (int k = 0; k < 3; ++k) W2 += W[i][k] * W[k][j];
          Q[i][j] = (i == j ? 1.0 : 0.0) + sa * W[i][j] + ca * W2;
        }
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          next.R[i][j] =
              Q[i][0] * pose->R[0][j] + Q[i][1] * pose->R[1][j] + Q[i][2] * pose->R[2][j];
      double tn[3];
      for (int k = 0; k < 3; ++k) tn[k] = t[k] + f * (d[3] * b0[k] + d[4] * b1[k]);
      const double nt = 1.0 / std::sqrt(dot3(tn, tn));
      for (int k = 0; k < 3; ++k) next.t[k] = tn[k] * nt;
      double rn[5];
      const double wn = residuals(next, rn);
      if (!(wn < worst)) continue;
      *pose = next;
      worst = wn;
      for (int i = 0; i < 5; ++i) r[i] = rn[i];
      improved = true;
    }
    if (!improved) return worst;
  }
  return worst;
}

// The largest epipolar residual |b2^T E b1| (unit bearings, |t| = 1) of a returned pose.
constexpr double kResidualTolerance = 1e-10;

// nearest_rotation; the fast iteration converges only from matrices near a rotation, so the
// others take the SVD (the nearest rotation, determinant +1). False for a non-finite matrix.
bool nearest_rotation_checked(double R[3][3]) {
  nearest_rotation(R);
  Eigen::Matrix3d M;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M(i, j) = R[i][j];
  if ((M * M.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() <= 1e-12) return true;
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
  D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1.0 : 1.0;
  const Eigen::Matrix3d Q = svd.matrixU() * D * svd.matrixV().transpose();
  if (!Q.allFinite()) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i][j] = Q(i, j);
  return true;
}

// The null space of the five epipolar constraints, E = x X + y Y + z Z + W (e[r][c][v] for v in
// x, y, z, 1), the three equations linear in x, y with coefficients in z (B, of degrees 3, 3
// and 4 in its columns) and their determinant, of degree 10 in z; false for a degenerate sample.
constexpr int kBDegree[3] = {3, 3, 4};

bool five_point_system(const double q1[5][3], const double q2[5][3], double e[3][3][4],
                       double B[3][3][5], double det[11]) {
  // The epipolar constraints q2^T E q1 = 0 as rows of a 5 x 9 system on E's entries; its
  // null space, from the Householder QR of the transpose, holds E = x X + y Y + z Z + W.
  Eigen::Matrix<double, 9, 5> At;
  for (int i = 0; i < 5; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) At(3 * r + c, i) = q2[i][r] * q1[i][c];
  const Eigen::HouseholderQR<Eigen::Matrix<double, 9, 5>> qr(At);
  // The last four columns of Q only: the reflections applied to those of the identity.
  Eigen::Matrix<double, 9, 4> N = Eigen::Matrix<double, 9, 4>::Zero();
  N.bottomRows<4>().setIdentity();
  N.applyOnTheLeft(qr.householderQ());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 4; ++v) e[r][c][v] = N(3 * r + c, v);

  double M[10][20];
  essential_constraints(e, M);
  if (!eliminate(M)) return false;

  // Rows 4..9 are x^2z, x^2, y^2z, y^2, xyz, xy: three pairs, three polynomial equations in
  // x, y (degree 1) with coefficients in z, whose 3 x 3 determinant vanishes at the roots.
  const int* degree = kBDegree;
  for (int k = 0; k < 3; ++k) {
    double px[4], py[4], p1[5];
    reduce_pair(M[4 + 2 * k], M[5 + 2 * k], px, py, p1);
    for (int i = 0; i < 4; ++i) {
      B[k][0][i] = px[i];
      B[k][1][i] = py[i];
    }
    B[k][0][4] = B[k][1][4] = 0.0;
    for (int i = 0; i < 5; ++i) B[k][2][i] = p1[i];
  }
  // Cofactor expansion along the first row (degrees 3 + 3 + 4 = 10).
  double m7a[8], m7b[8], m7c[8];
  for (int i = 0; i <= 10; ++i) det[i] = 0.0;
  auto minor = [&](int c0, int c1, double* out) {
    // B[1][c0] B[2][c1] - B[1][c1] B[2][c0]
    double a[9], b[9];
    poly_mul(B[1][c0], degree[c0], B[2][c1], degree[c1], a);
    poly_mul(B[1][c1], degree[c1], B[2][c0], degree[c0], b);
    for (int i = 0; i <= degree[c0] + degree[c1]; ++i) out[i] = a[i] - b[i];
  };
  minor(1, 2, m7a);  // degree 7
  minor(0, 2, m7b);  // degree 7
  minor(0, 1, m7c);  // degree 6
  double term[11];
  poly_mul(B[0][0], 3, m7a, 7, term);
  for (int i = 0; i <= 10; ++i) det[i] += term[i];
  poly_mul(B[0][1], 3, m7b, 7, term);
  for (int i = 0; i <= 10; ++i) det[i] -= term[i];
  poly_mul(B[0][2], 4, m7c, 6, term);
  for (int i = 0; i <= 10; ++i) det[i] += term[i];
  return true;
}

}  // namespace

bool five_point_polynomial(const double q1[5][3], const double q2[5][3],
                           double coefficients[11]) {
  double e[3][3][4], B[3][3][5];
  return five_point_system(q1, q2, e, B, coefficients);
}

int five_point_essentials(const double q1[5][3], const double q2[5][3], double E[10][3][3]) {
  double e[3][3][4], B[3][3][5], det[11];
  if (!five_point_system(q1, q2, e, B, det)) return 0;
  const int* degree = kBDegree;
  double roots[10];
  // Seeds only: each root's pose is polished on the five constraints below.
  const int nroots = real_polynomial_root_seeds(det, 10, roots);
  int count = 0;
  for (int s = 0; s < nroots; ++s) {
    const double z = roots[s];
    double b[3][3];
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) b[k][c] = horner(B[k][c], degree[c], z);
    // (x, y, 1) spans the null space of b: the largest cross product of two of its rows.
    double v[3][3];
    cross3(b[0], b[1], v[0]);
    cross3(b[0], b[2], v[1]);
    cross3(b[1], b[2], v[2]);
    int best = 0;
    for (int k = 1; k < 3; ++k)
      if (dot3(v[k], v[k]) > dot3(v[best], v[best])) best = k;
    if (!(v[best][2] != 0.0)) continue;
    const double x = v[best][0] / v[best][2], y = v[best][1] / v[best][2];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        E[count][r][c] = x * e[r][c][0] + y * e[r][c][1] + z * e[r][c][2] + e[r][c][3];
    ++count;
  }
  return count;
}

int five_point_poses(const double q1[5][3], const double q2[5][3], CameraPose poses[10]) {
  double E[10][3][3];
  const int ne = five_point_essentials(q1, q2, E);
  int count = 0;
  for (int s = 0; s < ne; ++s) {
    CameraPose motions[4];
    if (!essential_motions(E[s], motions)) continue;
    // The one motion that puts the first point in front of both cameras, then the others.
    for (int m = 0; m < 4; ++m) {
      if (!in_front(motions[m], q1[0], q2[0])) continue;
      CameraPose p = motions[m];
      if (!nearest_rotation_checked(p.R)) break;
      // A root that rounding moved off every solution does not polish down: not a pose of
      // the five matches.
      if (!(polish(q1, q2, &p) <= kResidualTolerance)) break;
      bool all = true;
      for (int i = 0; i < 5 && all; ++i) all = in_front(p, q1[i], q2[i]);
      if (!all) break;
      // Two roots may polish to one pose.
      bool repeated = false;
      for (int k = 0; k < count && !repeated; ++k) {
        double d = 0.0;
        for (int i = 0; i < 3; ++i) {
          d += std::fabs(poses[k].t[i] - p.t[i]);
          for (int j = 0; j < 3; ++j) d += std::fabs(poses[k].R[i][j] - p.R[i][j]);
        }
        repeated = d < 1e-9;
      }
      if (!repeated) poses[count++] = p;
      break;
    }
  }
  return count;
}

}  // namespace detail

int relative_pose_5pt(const double bearings1[5][3], const double bearings2[5][3],
                      CameraPose poses[10]) {
  double q1[5][3], q2[5][3];
  for (int i = 0; i < 5; ++i) {
    if (!detail::unit_bearing(bearings1[i], q1[i]) || !detail::unit_bearing(bearings2[i], q2[i]))
      return 0;
  }
  if (detail::has_coincident(q1) || detail::has_coincident(q2)) return 0;
  return detail::five_point_poses(q1, q2, poses);
}

}  // namespace Zelkon
