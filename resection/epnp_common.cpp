#include "resection/epnp_common.h"

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "numeric/scratch.h"
#include "resection/epnp_angles.h"
#include "resection/epnp_linalg.h"
#include "resection/epnp_wide.h"

namespace Zelkon {
namespace detail {

namespace {

// A scatter whose smallest variance is below this share of the largest is planar: its
// fourth control point would sit on the centroid and the barycentric weights degenerate.
// When the middle variance is below it too, the points are collinear (or all equal): the
// turn about their line is free, and no control points span them.
constexpr double kPlanarShare = 1e-10;

// Far from the origin, points that agree but for their last bits leave centred coordinates
// that are rounding noise in every direction, so no share of the variances tells them from a
// real cloud. A spread (standard deviation along a principal direction) below this share of
// the centroid's magnitude is known to fewer than about three digits and counts as none.
constexpr double kRoundingShare = 1e-12;

// Column of L that multiplies B_x B_y.
inline int product_index(int x, int y) { return x <= y ? y * (y + 1) / 2 + x : x * (x + 1) / 2 + y; }

// Null vector k: row dim - 1 - k of ut, the singular vectors sorted by decreasing value.
inline const double* null_vector(const double* ut, int ncp, int k) {
  const int dim = 3 * ncp;
  return ut + dim * (dim - 1 - k);
}

// Control points of each pair, in the order (0,1), (0,2), (0,3), (1,2), (1,3), (2,3).
void control_point_pairs(int ncp, int first[6], int second[6]) {
  int p = 0;
  for (int a = 0; a < ncp; ++a)
    for (int b = a + 1; b < ncp; ++b) {
      first[p] = a;
      second[p] = b;
      ++p;
    }
}

int beta_count(const CvMat* L) { return L->cols == product_count(4) ? 4 : 3; }

// Out of the solve's way: it is the rare path.
[[gnu::cold, gnu::noinline]] void report_singular() {
  std::cerr << "God damnit, A is singular, this shouldn't happen." << std::endl;
}

// Least-squares solution b of L[:, columns] b = rho.
void solve_columns(const CvMat* L, const CvMat* Rho, const int* columns, int count,
                   double* b) {
  double sub[6 * 5];
  const double* l = L->data.db;
  for (int r = 0; r < L->rows; ++r)
    for (int c = 0; c < count; ++c) sub[r * count + c] = l[r * L->cols + columns[c]];
  least_squares(sub, L->rows, count, Rho->data.db, b);
}

// B0 and B1 from b = (B0^2, B0 B1, B1^2); a square of the wrong sign gives 0, not NaN.
void first_two_betas(const double* b, double* betas) {
  if (b[0] < 0) {
    betas[0] = std::sqrt(-b[0]);
    betas[1] = (b[2] < 0) ? std::sqrt(-b[2]) : 0.0;
  } else {
    betas[0] = std::sqrt(b[0]);
    betas[1] = (b[2] > 0) ? std::sqrt(b[2]) : 0.0;
  }
  if (b[1] < 0) betas[0] = -betas[0];
}

}  // namespace

namespace {

// Largest |coordinate|; NaN is passed over (it reaches the pose anyway).
double largest_magnitude(const double* pws, int n) {
  double m[4] = {0, 0, 0, 0};
  int i = 0;
  for (; i + 3 < 3 * n; i += 4)
    for (int l = 0; l < 4; ++l) {
      const double v = std::fabs(pws[i + l]);
      m[l] = v > m[l] ? v : m[l];
    }
  for (; i < 3 * n; ++i) {
    const double v = std::fabs(pws[i]);
    m[0] = v > m[0] ? v : m[0];
  }
  const double a = m[0] > m[1] ? m[0] : m[1], b = m[2] > m[3] ? m[2] : m[3];
  return a > b ? a : b;
}

}  // namespace

int world_exponent(const double* pws, int n) {
  const double m = largest_magnitude(pws, n);
  return m > 0 && std::isfinite(m) ? std::ilogb(m) : 0;
}

int scale_pose_for_errors(const double* pws, int n, const double R[3][3], const double t[3],
                          double Rs[3][3], double ts[3]) {
  double m = largest_magnitude(pws, n);
  for (int k = 0; k < 3; ++k)
    if (std::fabs(t[k]) > m) m = std::fabs(t[k]);
  if (!(m > 0) || !std::isfinite(m) || (m >= 0x1p-100 && m <= 0x1p100)) return 0;
  const int e = std::ilogb(m);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) Rs[r][c] = std::ldexp(R[r][c], -e);
    ts[r] = std::ldexp(t[r], -e);
  }
  return e;
}

int choose_control_points(const double* pws, int n, double cws[4][3], WorldScatter* scatter) {
  // Sums and the largest magnitude two points (six doubles) at a time: lanes (x0, y0),
  // (z0, x1), (y1, z1).
  Double2 acc[3] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  Double2 top[3] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  int i = 0;
  for (; i + 1 < n; i += 2)
    for (int k = 0; k < 3; ++k) {
      const Double2 v = {pws[3 * i + 2 * k], pws[3 * i + 2 * k + 1]};
      acc[k] += v;
      const Double2 a = abs_v(v);
      // NaN is passed over, as by fmax.
      top[k] = select_v(a > top[k], a, top[k]);
    }
  double sum[3] = {acc[0][0] + acc[1][1], acc[0][1] + acc[2][0], acc[1][0] + acc[2][1]};
  double big = 0;
  for (const Double2& m : top)
    for (int l = 0; l < 2; ++l)
      if (m[l] > big) big = m[l];
  for (; i < n; ++i)
    for (int j = 0; j < 3; ++j) {
      const double v = pws[3 * i + j];
      sum[j] += v;
      if (std::fabs(v) > big) big = std::fabs(v);
    }
  // 2^-100 and 2^100: squared and cubed sums of such coordinates stay well inside double.
  if (std::isfinite(big) && big > 0 && (big < 0x1p-100 || big > 0x1p100)) return -1;
  for (int j = 0; j < 3; ++j) cws[0][j] = sum[j] / n;

  // Scatter of the centred points, summed directly rather than through an n x 3 product,
  // two points at a time (one per lane).
  const double* c = cws[0];
  Double2 p00 = {0.0, 0.0}, p01 = p00, p02 = p00, p11 = p00, p12 = p00, p22 = p00, qx = p00,
          qy = p00, qz = p00;
  i = 0;
  for (; i + 1 < n; i += 2) {
    const double* a = pws + 3 * i;
    const Double2 x = Double2{a[0], a[3]} - c[0], y = Double2{a[1], a[4]} - c[1],
                  z = Double2{a[2], a[5]} - c[2];
    p00 += x * x;
    p01 += x * y;
    p02 += x * z;
    p11 += y * y;
    p12 += y * z;
    p22 += z * z;
    qx += x;
    qy += y;
    qz += z;
  }
  double s00 = p00[0] + p00[1], s01 = p01[0] + p01[1], s02 = p02[0] + p02[1],
         s11 = p11[0] + p11[1], s12 = p12[0] + p12[1], s22 = p22[0] + p22[1];
  double sx = qx[0] + qx[1], sy = qy[0] + qy[1], sz = qz[0] + qz[1];
  for (; i < n; ++i) {
    const double x = pws[3 * i] - c[0], y = pws[3 * i + 1] - c[1], z = pws[3 * i + 2] - c[2];
    s00 += x * x;
    s01 += x * y;
    s02 += x * z;
    s11 += y * y;
    s12 += y * z;
    s22 += z * z;
    sx += x;
    sy += y;
    sz += z;
  }
  if (scatter != nullptr) {
    const double values[9] = {s00, s01, s02, s11, s12, s22, sx, sy, sz};
    std::copy(values, values + 6, scatter->s);
    std::copy(values + 6, values + 9, scatter->sum);
  }
  double s[9] = {s00, s01, s02, s01, s11, s12, s02, s12, s22};
  // The general SVD here, not symmetric_svd: the control points sit on the principal axes at
  // the signs this routine gives them, and with noisy data the pose depends on that side (it
  // is no rounding matter: another eigen-solver's signs moved the median errors by up to 5 %
  // against the described method's). One 3 x 3 decomposition per pose.
  double dc[3], uct[9];
  symmetric_svd_general(s, 3, dc, uct);

  const bool planar = dc[2] <= kPlanarShare * dc[0];
  for (int i = 1; i < 4; ++i) {
    const double k = (planar && i == 3) ? 0.0 : std::sqrt(dc[i - 1] / n);
    for (int j = 0; j < 3; ++j) cws[i][j] = cws[0][j] + k * uct[3 * (i - 1) + j];
  }
  // An overflowed scatter (infinite largest variance) has no meaningful shares; it goes on
  // and its pose comes out non-finite.
  const double magnitude =
      std::fmax(std::fabs(cws[0][0]), std::fmax(std::fabs(cws[0][1]), std::fabs(cws[0][2])));
  const double noise = kRoundingShare * magnitude;
  const bool collinear =
      std::isfinite(dc[0]) && (dc[1] <= kPlanarShare * dc[0] || dc[1] / n <= noise * noise);
  if (collinear) return 0;
  return planar ? 3 : 4;
}

void control_frame_inverse(const double cws[4][3], int ncp, double cci[9]) {
  double cc[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 1; j < 4; ++j) cc[3 * i + j - 1] = cws[j][i] - cws[0][i];
  invert_control_frame(cc, cci);
  if (ncp == 3)
    for (int k = 0; k < 3; ++k) cci[6 + k] = 0;  // no fourth control point
}

void moments_from_scatter(const WorldScatter& scatter, const double cci[9], int n,
                          double moments[4][3], double mean_alphas[4]) {
  const double* s = scatter.s;
  const double S[3][3] = {{s[0], s[1], s[2]}, {s[1], s[3], s[4]}, {s[2], s[4], s[5]}};
  mean_alphas[0] = 1.0;
  for (int k = 0; k < 3; ++k) moments[0][k] = 0;
  for (int j = 1; j < 4; ++j) {
    const double* c = cci + 3 * (j - 1);
    mean_alphas[j] = dot(c, scatter.sum) / n;
    mean_alphas[0] -= mean_alphas[j];
    for (int k = 0; k < 3; ++k) {
      moments[j][k] = dot(S[k], c) - mean_alphas[j] * scatter.sum[k];
      moments[0][k] -= moments[j][k];
    }
  }
}

void compute_barycentric_coordinates(const double* pws, int n, const double cws[4][3],
                                     int ncp, double* alphas, double moments[4][3],
                                     double mean_alphas[4]) {
  double cci[9];
  control_frame_inverse(cws, ncp, cci);

  // Per control point j: (sum a_j d_x, sum a_j d_y) and (sum a_j d_z, sum a_j).
  Double2 q_xy[4], q_z1[4], s_xy = {0.0, 0.0}, s_z = {0.0, 0.0};
  for (int j = 0; j < 4; ++j) q_xy[j] = q_z1[j] = s_xy;
  for (int i = 0; i < n; ++i) {
    const double* pi = pws + 3 * i;
    double* a = alphas + 4 * i;
    const double d[3] = {pi[0] - cws[0][0], pi[1] - cws[0][1], pi[2] - cws[0][2]};
    for (int j = 0; j < 3; ++j)
      a[1 + j] = cci[3 * j] * d[0] + cci[3 * j + 1] * d[1] + cci[3 * j + 2] * d[2];
    a[0] = 1.0 - a[1] - a[2] - a[3];
    const Double2 xy = {d[0], d[1]}, z1 = {d[2], 1.0};
    for (int j = 0; j < 4; ++j) {
      const Double2 aj = {a[j], a[j]};
      q_xy[j] += aj * xy;
      q_z1[j] += aj * z1;
    }
    s_xy += xy;
    s_z += z1;
  }
  const double s[3] = {s_xy[0], s_xy[1], s_z[0]};
  for (int j = 0; j < 4; ++j) {
    mean_alphas[j] = q_z1[j][1] / n;
    const double q[3] = {q_xy[j][0], q_xy[j][1], q_z1[j][0]};
    for (int k = 0; k < 3; ++k) moments[j][k] = q[k] - mean_alphas[j] * s[k];
  }
}

void compute_L(const double* ut, int ncp, double* l) {
  int first[6], second[6];
  control_point_pairs(ncp, first, second);
  const int cols = product_count(ncp);
  for (int p = 0; p < pair_count(ncp); ++p) {
    double dv[4][3];
    for (int k = 0; k < ncp; ++k) {
      const double* v = null_vector(ut, ncp, k);
      for (int c = 0; c < 3; ++c) dv[k][c] = v[3 * first[p] + c] - v[3 * second[p] + c];
    }
    double* row = l + p * cols;
    for (int y = 0; y < ncp; ++y)
      for (int x = 0; x <= y; ++x) row[product_index(x, y)] = (x == y ? 1 : 2) * dot(dv[x], dv[y]);
  }
}

void compute_rho(const double cws[4][3], int ncp, double* rho) {
  int first[6], second[6];
  control_point_pairs(ncp, first, second);
  for (int p = 0; p < pair_count(ncp); ++p) rho[p] = dist2(cws[first[p]], cws[second[p]]);
}

// b = B0 (B0, B1, B2[, B3]): columns of L for B0^2, B0 B1, B0 B2[, B0 B3].
void find_betas_approx_1(const CvMat* L, const CvMat* Rho, double* betas) {
  const int nb = beta_count(L);
  int columns[4];
  for (int y = 0; y < nb; ++y) columns[y] = product_index(0, y);
  double b[4];
  solve_columns(L, Rho, columns, nb, b);
  const double sign = b[0] < 0 ? -1.0 : 1.0;
  betas[0] = std::sqrt(sign * b[0]);
  for (int i = 1; i < 4; ++i) betas[i] = i < nb ? sign * b[i] / betas[0] : 0.0;
}

// b = (B0^2, B0 B1, B1^2).
void find_betas_approx_2(const CvMat* L, const CvMat* Rho, double* betas) {
  const int columns[3] = {0, 1, 2};
  double b[3];
  solve_columns(L, Rho, columns, 3, b);
  first_two_betas(b, betas);
  betas[2] = betas[3] = 0;
}

// b = (B0^2, B0 B1, B1^2, B0 B2, B1 B2). With three pairs only (planar form) five products
// are not determined, so that candidate takes B0 alone: b = (B0^2).
void find_betas_approx_3(const CvMat* L, const CvMat* Rho, double* betas) {
  betas[1] = betas[2] = betas[3] = 0;
  if (beta_count(L) == 3) {
    const int columns[1] = {0};
    double b[1];
    solve_columns(L, Rho, columns, 1, b);
    betas[0] = std::sqrt(std::fabs(b[0]));
    return;
  }
  const int columns[5] = {0, 1, 2, 3, 4};
  double b[5];
  solve_columns(L, Rho, columns, 5, b);
  first_two_betas(b, betas);
  betas[2] = b[3] / betas[0];
}

bool gauss_newton(const CvMat* L, const CvMat* Rho, double betas[4], int free) {
  const int nb = beta_count(L), nf = std::min(nb, free);
  double a[6 * 4], b[6], x[4];
  CvMat A = cvMat(L->rows, nb, CV_64FC1, a);
  CvMat B = cvMat(L->rows, 1, CV_64FC1, b);
  CvMat Af = cvMat(L->rows, nf, CV_64FC1, a);  // the columns of the free betas, packed
  CvMat X = cvMat(nf, 1, CV_64FC1, x);
  bool solved = true;
  for (int k = 0; k < 5; ++k) {
    compute_A_and_b_gauss_newton(L->data.db, Rho->data.db, betas, &A, &B);
    if (nf < nb)
      for (int r = 0; r < L->rows; ++r)
        for (int c = 0; c < nf; ++c) a[r * nf + c] = a[r * nb + c];
    if (!qr_solve(&Af, &B, &X)) solved = false;
    for (int i = 0; i < nf; ++i) betas[i] += x[i];
  }
  return solved;
}

void gauss_newton_three(const CvMat* L, const CvMat* Rho, double betas[3][4],
                        const int free[3], bool solved[3]) {
  const int nb = beta_count(L);
  double a[3][6 * 4], b[3][6], x[3][4];
  int nf[3];
  for (int c = 0; c < 3; ++c) {
    nf[c] = std::min(nb, free[c]);
    solved[c] = true;
  }
  // Three 6 x 4 systems (all four betas free): one solve in three lanes where the processor
  // has AVX2, with each lane's arithmetic that of qr_solve.
  const bool lanes = L->rows == 6 && nb == 4 && nf[0] == 4 && nf[1] == 4 && nf[2] == 4 &&
                     wide_available();
  for (int k = 0; k < 5; ++k) {
    for (int c = 0; c < 3; ++c) {
      CvMat A = cvMat(L->rows, nb, CV_64FC1, a[c]);
      CvMat B = cvMat(L->rows, 1, CV_64FC1, b[c]);
      compute_A_and_b_gauss_newton(L->data.db, Rho->data.db, betas[c], &A, &B);
      if (lanes) continue;
      if (nf[c] < nb)
        for (int r = 0; r < L->rows; ++r)
          for (int j = 0; j < nf[c]; ++j) a[c][r * nf[c] + j] = a[c][r * nb + j];
      CvMat Af = cvMat(L->rows, nf[c], CV_64FC1, a[c]);
      CvMat X = cvMat(nf[c], 1, CV_64FC1, x[c]);
      if (!qr_solve(&Af, &B, &X)) solved[c] = false;
      for (int i = 0; i < nf[c]; ++i) betas[c][i] += x[c][i];
    }
    if (!lanes) continue;
    bool singular[3];
    householder_solve3_wide(a, b, x, singular);
    for (int c = 0; c < 3; ++c) {
      if (singular[c]) {
        report_singular();
        solved[c] = false;
      }
      for (int i = 0; i < 4; ++i) betas[c][i] += x[c][i];
    }
  }
}

void compute_A_and_b_gauss_newton(const double* l, const double* rho, const double cb[4],
                                  CvMat* A, CvMat* b) {
  const int nb = A->cols, cols = product_count(nb);
  // Column of L for each (x, y), and the products of betas each column multiplies.
  int index[4][4];
  double products[10];
  for (int y = 0; y < nb; ++y)
    for (int x = 0; x < nb; ++x) index[x][y] = product_index(x, y);
  for (int y = 0; y < nb; ++y)
    for (int x = 0; x <= y; ++x) products[index[x][y]] = cb[x] * cb[y];
  for (int r = 0; r < A->rows; ++r) {
    const double* lr = l + r * cols;
    double* ar = A->data.db + r * nb;
    for (int x = 0; x < nb; ++x) {
      double sum = 0;
      for (int y = 0; y < nb; ++y) sum += (x == y ? 2 * lr[index[x][y]] : lr[index[x][y]]) * cb[y];
      ar[x] = sum;
    }
    double model = 0;
    for (int c = 0; c < cols; ++c) model += lr[c] * products[c];
    b->data.db[r] = rho[r] - model;
  }
}

namespace {

// Sizes of the least-squares problem: fixed for the two shapes that the solve uses (the
// loops then unroll), or as given.
template <int R, int C>
struct FixedSize {
  static constexpr int rows = R, cols = C;
};
struct GivenSize {
  int rows, cols;
};


// The two work arrays: on the stack for the fixed shapes, per call otherwise, so that
// estimators on different threads never share them.
template <class Size>
struct WorkArrays {
  explicit WorkArrays(int) {}
  double A1[Size::cols], A2[Size::cols];
};
template <>
struct WorkArrays<GivenSize> {
  explicit WorkArrays(int nr) : A1(nr), A2(nr) {}
  Scratch<double, 16> A1, A2;
};

template <class Size>
bool householder_solve(Size size, double* a, double* pb, double* x) {
  const int nr = size.rows, nc = size.cols;
  WorkArrays<Size> work(nr);
  auto& A1 = work.A1;
  auto& A2 = work.A2;

  for (int k = 0; k < nc; ++k) {
    double eta = std::fabs(a[k * nc + k]);
    for (int i = k + 1; i < nr; ++i) {
      const double v = std::fabs(a[i * nc + k]);
      if (v > eta) eta = v;
    }
    if (eta == 0) {
      A1[k] = A2[k] = 0.0;
      report_singular();
      for (int j = 0; j < nc; ++j) x[j] = 0.0;  // the caller then takes no step
      return false;
    }
    const double inv_eta = 1.0 / eta;
    double sum = 0;
    for (int i = k; i < nr; ++i) {
      a[i * nc + k] *= inv_eta;
      sum += a[i * nc + k] * a[i * nc + k];
    }
    double sigma = std::sqrt(sum);
    if (a[k * nc + k] < 0) sigma = -sigma;
    a[k * nc + k] += sigma;
    A1[k] = sigma * a[k * nc + k];
    A2[k] = -eta * sigma;
    for (int j = k + 1; j < nc; ++j) {
      double s = 0;
      for (int i = k; i < nr; ++i) s += a[i * nc + k] * a[i * nc + j];
      const double tau = s / A1[k];
      for (int i = k; i < nr; ++i) a[i * nc + j] -= tau * a[i * nc + k];
    }
  }

  for (int j = 0; j < nc; ++j) {
    double s = 0;
    for (int i = j; i < nr; ++i) s += a[i * nc + j] * pb[i];
    const double tau = s / A1[j];
    for (int i = j; i < nr; ++i) pb[i] -= tau * a[i * nc + j];
  }

  x[nc - 1] = pb[nc - 1] / A2[nc - 1];
  for (int i = nc - 2; i >= 0; --i) {
    double s = 0;
    for (int j = i + 1; j < nc; ++j) s += a[i * nc + j] * x[j];
    x[i] = (pb[i] - s) / A2[i];
  }
  return true;
}

}  // namespace

bool qr_solve(CvMat* A, CvMat* b, CvMat* X) {
  double* a = A->data.db;
  if (A->rows == 6 && A->cols == 4)
    return householder_solve(FixedSize<6, 4>(), a, b->data.db, X->data.db);
  if (A->rows == 3 && A->cols == 3)
    return householder_solve(FixedSize<3, 3>(), a, b->data.db, X->data.db);
  return householder_solve(GivenSize{A->rows, A->cols}, a, b->data.db, X->data.db);
}

void compute_ccs(const double* betas, const double* ut, int ncp, double ccs[4][3]) {
  for (int j = 0; j < 4; ++j)
    for (int c = 0; c < 3; ++c) ccs[j][c] = 0;
  for (int k = 0; k < ncp; ++k) {
    const double* v = null_vector(ut, ncp, k);
    for (int j = 0; j < ncp; ++j)
      for (int c = 0; c < 3; ++c) ccs[j][c] += betas[k] * v[3 * j + c];
  }
  if (ncp == 3)
    for (int c = 0; c < 3; ++c) ccs[3][c] = ccs[0][c];  // as cws[3]: the centroid
}

void compute_pcs(const double* alphas, const double ccs[4][3], int n, double* pcs) {
  for (int i = 0; i < n; ++i) {
    const double* a = alphas + 4 * i;
    double* pc = pcs + 3 * i;
    for (int j = 0; j < 3; ++j)
      pc[j] = a[0] * ccs[0][j] + a[1] * ccs[1][j] + a[2] * ccs[2][j] + a[3] * ccs[3][j];
  }
}

void negate_solution(double ccs[4][3], double* pcs, int n) {
  for (int j = 0; j < 4; ++j)
    for (int c = 0; c < 3; ++c) ccs[j][c] = -ccs[j][c];
  for (int i = 0; i < 3 * n; ++i) pcs[i] = -pcs[i];
}

void estimate_R_and_t(const double moments[4][3], const double mean_alphas[4],
                      const double ccs[4][3], const double pw0[3], bool planar, double R[3][3],
                      double t[3]) {
  double pc0[3];
  for (int k = 0; k < 3; ++k)
    pc0[k] = mean_alphas[0] * ccs[0][k] + mean_alphas[1] * ccs[1][k] +
             mean_alphas[2] * ccs[2][k] + mean_alphas[3] * ccs[3][k];

  double abt[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The moments sum to zero over j, so control point 0 can be taken off every ccs[j]: that
  // keeps the sum free of the cancellation of the common depth.
  for (int j = 1; j < 4; ++j)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) abt[3 * r + c] += (ccs[j][r] - ccs[0][r]) * moments[j][c];
  rotation_from_cross_covariance(abt, planar, R);

  for (int i = 0; i < 3; ++i) t[i] = pc0[i] - dot(R[i], pw0);
}

void copy_R_and_t(const double R_src[3][3], const double t_src[3], double R_dst[3][3],
                  double t_dst[3]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R_dst[i][j] = R_src[i][j];
    t_dst[i] = t_src[i];
  }
}

int choose_candidate(const double err[3]) {
  int N = 0;
  if (err[0] > err[1]) N = 1;
  if (err[N] > err[2]) N = 2;
  return N;
}

int choose_solved_candidate(const double err[3], const bool solved[3]) {
  double e[3];
  for (int i = 0; i < 3; ++i) e[i] = solved[i] ? err[i] : std::numeric_limits<double>::infinity();
  const int N = choose_candidate(e);
  return solved[N] ? N : -1;
}

void pose_angles_and_centre(const double R[3][3], const double t[3], double* angles,
                            double* centre) {
  for (int r = 0; r < 3; ++r) centre[r] = -(R[0][r] * t[0] + R[1][r] * t[1] + R[2][r] * t[2]);
  double M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[i][j] = (j == 0 ? 1.0 : -1.0) * R[j][i];
  const double s = std::fmax(-1.0, std::fmin(1.0, M[1][2]));  // rounding may pass +-1
  angles[0] = std::atan2(-M[0][2], M[2][2]);
  angles[1] = -std::asin(s);
  angles[2] = std::atan2(M[1][0], M[1][1]);
}

void mat_to_quat(const double R[3][3], double q[4]) {
  const double tr = R[0][0] + R[1][1] + R[2][2];
  double pivot;
  if (tr > 0.0) {
    q[0] = R[1][2] - R[2][1];
    q[1] = R[2][0] - R[0][2];
    q[2] = R[0][1] - R[1][0];
    q[3] = tr + 1.0;
    pivot = q[3];
  } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
    q[0] = 1.0 + R[0][0] - R[1][1] - R[2][2];
    q[1] = R[1][0] + R[0][1];
    q[2] = R[2][0] + R[0][2];
    q[3] = R[1][2] - R[2][1];
    pivot = q[0];
  } else if (R[1][1] > R[2][2]) {
    q[0] = R[1][0] + R[0][1];
    q[1] = 1.0 + R[1][1] - R[0][0] - R[2][2];
    q[2] = R[2][1] + R[1][2];
    q[3] = R[2][0] - R[0][2];
    pivot = q[1];
  } else {
    q[0] = R[2][0] + R[0][2];
    q[1] = R[2][1] + R[1][2];
    q[2] = 1.0 + R[2][2] - R[0][0] - R[1][1];
    q[3] = R[0][1] - R[1][0];
    pivot = q[2];
  }
  const double scale = 0.5 / std::sqrt(pivot);
  for (int i = 0; i < 4; ++i) q[i] *= scale;
}

void relative_error(double& rot_err, double& transl_err, const double R_ref[3][3],
                    const double t_ref[3], const double R_est[3][3], const double t_est[3]) {
  double qr[4], qe[4];
  mat_to_quat(R_ref, qr);
  mat_to_quat(R_est, qe);
  double diff = 0, sum = 0, norm = 0;
  for (int i = 0; i < 4; ++i) {
    diff += (qr[i] - qe[i]) * (qr[i] - qe[i]);
    sum += (qr[i] + qe[i]) * (qr[i] + qe[i]);
    norm += qr[i] * qr[i];
  }
  const double e1 = std::sqrt(diff) / std::sqrt(norm);
  const double e2 = std::sqrt(sum) / std::sqrt(norm);
  rot_err = e2 < e1 ? e2 : e1;

  double dt = 0, nt = 0;
  for (int i = 0; i < 3; ++i) {
    dt += (t_ref[i] - t_est[i]) * (t_ref[i] - t_est[i]);
    nt += t_ref[i] * t_ref[i];
  }
  transl_err = std::sqrt(dt) / std::sqrt(nt);
}

void print_pose(std::ostream& out, const double R[3][3], const double t[3]) {
  for (int i = 0; i < 3; ++i)
    out << R[i][0] << " " << R[i][1] << " " << R[i][2] << " " << t[i] << std::endl;
}

}  // namespace detail
}  // namespace Zelkon
