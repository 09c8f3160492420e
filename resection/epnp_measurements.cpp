#include "resection/epnp_measurements.h"

#include "resection/epnp_common.h"

namespace Zelkon {
namespace detail {

namespace {

// Each control-point block of M^T M is a_j a_k G_i summed over correspondences, with G_i a
// symmetric 3 x 3 matrix that is linear in W per-correspondence weights. So it is enough to
// sum a_j a_k w_m for the pairs j <= k (ordered (0,0), (0,1), (1,1), (0,2), ...).
constexpr int kMaxPairs = 10;

template <int NCP, int W, class Weights>
void sum_weighted_pairs(const double* alphas, int n, Weights weights,
                        double sums[W][kMaxPairs]) {
  constexpr int P = NCP * (NCP + 1) / 2;  // 10 or 6: even
  constexpr int V = P / 2;
  Double2 acc[W][V];
  for (int m = 0; m < W; ++m)
    for (int k = 0; k < V; ++k) acc[m][k] = Double2{0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    const double* a = alphas + 4 * i;
    double p[P];
    int c = 0;
    for (int y = 0; y < NCP; ++y)
      for (int x = 0; x <= y; ++x) p[c++] = a[x] * a[y];
    Double2 pv[V];
    for (int k = 0; k < V; ++k) pv[k] = Double2{p[2 * k], p[2 * k + 1]};
    double w[W];
    weights(i, w);
    for (int m = 0; m < W; ++m) {
      const Double2 wm = {w[m], w[m]};
      for (int k = 0; k < V; ++k) acc[m][k] += wm * pv[k];
    }
  }
  for (int m = 0; m < W; ++m)
    for (int k = 0; k < V; ++k) {
      sums[m][2 * k] = acc[m][k][0];
      sums[m][2 * k + 1] = acc[m][k][1];
    }
}

template <int W, class Weights>
void sum_weighted_pairs(const double* alphas, int n, int ncp, Weights weights,
                        double sums[W][kMaxPairs]) {
  if (ncp == 4)
    sum_weighted_pairs<4, W>(alphas, n, weights, sums);
  else
    sum_weighted_pairs<3, W>(alphas, n, weights, sums);
}

// Writes the symmetric block g at control points (j, k) and (k, j).
void place_block(double* MtM, int dim, int j, int k, const double g[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      MtM[(3 * j + r) * dim + 3 * k + c] = g[r][c];
      MtM[(3 * k + r) * dim + 3 * j + c] = g[c][r];
    }
}

}  // namespace

void fill_pinhole_rows(double* rows, const double* alphas, double u, double v, double uc,
                       double vc, double fu, double fv) {
  double* M1 = rows;
  double* M2 = rows + 12;
  for (int j = 0; j < 4; ++j) {
    M1[3 * j] = alphas[j] * fu;
    M1[3 * j + 1] = 0.0;
    M1[3 * j + 2] = alphas[j] * (uc - u);
    M2[3 * j] = 0.0;
    M2[3 * j + 1] = alphas[j] * fv;
    M2[3 * j + 2] = alphas[j] * (vc - v);
  }
}

void fill_bearing_rows(double* rows, const double* alphas, double bx, double by, double bz) {
  double* M1 = rows;
  double* M2 = rows + 12;
  double* M3 = rows + 24;
  for (int j = 0; j < 4; ++j) {
    const double a = alphas[j];
    M1[3 * j] = 0.0;
    M1[3 * j + 1] = -bz * a;
    M1[3 * j + 2] = by * a;
    M2[3 * j] = bz * a;
    M2[3 * j + 1] = 0.0;
    M2[3 * j + 2] = -bx * a;
    M3[3 * j] = -by * a;
    M3[3 * j + 1] = bx * a;
    M3[3 * j + 2] = 0.0;
  }
}

void pinhole_MtM(const double* alphas, const double* us, int n, int ncp, double uc, double vc,
                 double fu, double fv, double* MtM) {
  // Rows a (fu, 0, du) and a (0, fv, dv) give G = [fu^2 0 fu du; 0 fv^2 fv dv;
  // fu du fv dv du^2 + dv^2]: weights 1, du, dv, du^2 + dv^2.
  double s[4][kMaxPairs];
  sum_weighted_pairs<4>(alphas, n, ncp, [us, uc, vc](int i, double* w) {
    const double du = uc - us[2 * i], dv = vc - us[2 * i + 1];
    w[0] = 1.0;
    w[1] = du;
    w[2] = dv;
    w[3] = du * du + dv * dv;
  }, s);
  pinhole_MtM_from_sums(s, ncp, fu, fv, MtM);
}

void pinhole_MtM_from_sums(const double s[4][10], int ncp, double fu, double fv,
                           double* MtM) {
  const int dim = 3 * ncp;
  int c = 0;
  for (int k = 0; k < ncp; ++k)
    for (int j = 0; j <= k; ++j, ++c) {
      const double g[3][3] = {{fu * fu * s[0][c], 0.0, fu * s[1][c]},
                              {0.0, fv * fv * s[0][c], fv * s[2][c]},
                              {fu * s[1][c], fv * s[2][c], s[3][c]}};
      place_block(MtM, dim, j, k, g);
    }
}

void bearing_MtM(const double* alphas, const double* bearings, int stride, int n, int ncp,
                 double* MtM) {
  // The cross-product matrix B of a bearing b gives G = B^T B = |b|^2 I - b b^T.
  double s[6][kMaxPairs];
  sum_weighted_pairs<6>(alphas, n, ncp, [bearings, stride](int i, double* w) {
    const double* b = bearings + stride * i;
    const double xx = b[0] * b[0], yy = b[1] * b[1], zz = b[2] * b[2];
    w[0] = yy + zz;
    w[1] = xx + zz;
    w[2] = xx + yy;
    w[3] = -b[0] * b[1];
    w[4] = -b[0] * b[2];
    w[5] = -b[1] * b[2];
  }, s);
  const int dim = 3 * ncp;
  int c = 0;
  for (int k = 0; k < ncp; ++k)
    for (int j = 0; j <= k; ++j, ++c) {
      const double g[3][3] = {{s[0][c], s[3][c], s[4][c]},
                              {s[3][c], s[1][c], s[5][c]},
                              {s[4][c], s[5][c], s[2][c]}};
      place_block(MtM, dim, j, k, g);
    }
}

}  // namespace detail
}  // namespace Zelkon
