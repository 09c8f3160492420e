#include "resection/epnp_wide.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#define ZELKON_EPNP_WIDE 1
#include <immintrin.h>
#endif

namespace Zelkon {
namespace detail {

#if ZELKON_EPNP_WIDE

bool wide_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

}  // namespace detail
}  // namespace Zelkon

// Everything from here on is compiled for AVX2 and runs only where wide_available() holds. The
// arctangent header is included inside this region, so its functions (of internal linkage) are
// the AVX2 copies of this file alone.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "numeric/simd.h"
#include "resection/epnp_angles.h"

namespace Zelkon {
namespace detail {

namespace {

using detail::Double4;
using detail::Mask4;

// The points of lanes i..i+3, those past n repeating point n - 1; `valid` marks the others.
struct Lanes {
  int j[4];
  Mask4 valid;
  Lanes(int i, int n) {
    for (int l = 0; l < 4; ++l) j[l] = i + l < n ? i + l : n - 1;
    valid = Mask4{i < n ? -1 : 0, i + 1 < n ? -1 : 0, i + 2 < n ? -1 : 0, i + 3 < n ? -1 : 0};
  }
  // Element `offset` of each lane's record of `stride` doubles.
  Double4 gather(const double* base, int stride, int offset) const {
    return Double4{base[stride * j[0] + offset], base[stride * j[1] + offset],
                   base[stride * j[2] + offset], base[stride * j[3] + offset]};
  }
};

inline void gather_points(const double* pws, const Lanes& lanes, Double4 X[3]) {
  for (int k = 0; k < 3; ++k) X[k] = lanes.gather(pws, 3, k);
}

inline void camera_points(const double R[3][3], const double t[3], const Double4 X[3],
                          Double4 c[3]) {
  for (int r = 0; r < 3; ++r) c[r] = R[r][0] * X[0] + R[r][1] * X[1] + R[r][2] * X[2] + t[r];
}

inline double lane_sum(Double4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

}  // namespace

namespace {

// One pose's reprojection errors of the four lanes' points.
inline Double4 pinhole_lane_errors(const double R[3][3], const double t[3], const Double4 X[3],
                                   Double4 u, Double4 v, double uc, double vc, double fu,
                                   double fv) {
  Double4 c[3];
  camera_points(R, t, X, c);
  const Double4 inv_Zc = 1.0 / c[2];
  const Double4 ue = uc + (fu * c[0]) * inv_Zc;
  const Double4 ve = vc + (fv * c[1]) * inv_Zc;
  const Double4 du = u - ue, dv = v - ve;
  return sqrt_v(du * du + dv * dv);
}

}  // namespace

double pinhole_error_sum_wide(const double R[3][3], const double t[3], const double* pws,
                              const double* us, int n, double uc, double vc, double fu,
                              double fv) {
  Double4 acc = {0, 0, 0, 0};
  for (int i = 0; i < n; i += 4) {
    const Lanes lanes(i, n);
    Double4 X[3];
    gather_points(pws, lanes, X);
    const Double4 u = lanes.gather(us, 2, 0), v = lanes.gather(us, 2, 1);
    const Double4 e = pinhole_lane_errors(R, t, X, u, v, uc, vc, fu, fv);
    acc += select_v(lanes.valid, e, Double4{0, 0, 0, 0});
  }
  return lane_sum(acc);
}

void pinhole_error_sums_wide3(const double R[3][3][3], const double t[3][3], const double* pws,
                              const double* us, int n, double uc, double vc, double fu,
                              double fv, double sums[3]) {
  Double4 acc[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < n; i += 4) {
    const Lanes lanes(i, n);
    Double4 X[3];
    gather_points(pws, lanes, X);
    const Double4 u = lanes.gather(us, 2, 0), v = lanes.gather(us, 2, 1);
    for (int k = 0; k < 3; ++k) {
      const Double4 e = pinhole_lane_errors(R[k], t[k], X, u, v, uc, vc, fu, fv);
      acc[k] += select_v(lanes.valid, e, Double4{0, 0, 0, 0});
    }
  }
  for (int k = 0; k < 3; ++k) sums[k] = lane_sum(acc[k]);
}

double bearing_error_sum_wide(const double R[3][3], const double t[3], const double* pws,
                              const double* bearings, int stride, int n,
                              void (*report)(double g, double h)) {
  const double pi = 3.141592653589793, two_pi = 6.283185307179586;
  Double4 acc = {0, 0, 0, 0};
  for (int i = 0; i < n; i += 4) {
    const Lanes lanes(i, n);
    const Mask4 valid = lanes.valid;
    Double4 X[3], c[3];
    gather_points(pws, lanes, X);
    const Double4 azimuth_b = lanes.gather(bearings, stride, 3);
    const Double4 elevation_b = lanes.gather(bearings, stride, 4);
    camera_points(R, t, X, c);
    const Double4 azimuth = atan2_v(c[1], c[0]);
    const Double4 elevation = atan2_v(c[2], sqrt_v(c[0] * c[0] + c[1] * c[1]));
    Double4 g = abs_v(azimuth - azimuth_b);
    g = select_v(g >= two_pi, g - two_pi, g);
    g = select_v(g > pi, two_pi - g, g);
    const Double4 h = abs_v(elevation - elevation_b);
    const Mask4 large = ((g > 3.0) | (h > 3.0)) & valid;
    if (large[0] | large[1] | large[2] | large[3])
      for (int l = 0; l < 4; ++l)
        if (valid[l] && (g[l] > 3.0 || h[l] > 3.0)) report(g[l], h[l]);
    acc += select_v(valid, sqrt_v(g * g + h * h), Double4{0, 0, 0, 0});
  }
  return lane_sum(acc);
}

void householder_solve3_wide(double a_in[3][24], double b_in[3][6], double x_out[3][4],
                             bool singular[3]) {
  constexpr int nr = 6, nc = 4;
  Double4 a[24], b[6], A1[nc], A2[nc], x[nc];
  for (int i = 0; i < 24; ++i) a[i] = Double4{a_in[0][i], a_in[1][i], a_in[2][i], a_in[0][i]};
  for (int i = 0; i < 6; ++i) b[i] = Double4{b_in[0][i], b_in[1][i], b_in[2][i], b_in[0][i]};
  Mask4 dead = {0, 0, 0, 0};
  const Double4 zero = {0, 0, 0, 0};
  for (int k = 0; k < nc; ++k) {
    Double4 eta = abs_v(a[k * nc + k]);
    for (int i = k + 1; i < nr; ++i) {
      const Double4 v = abs_v(a[i * nc + k]);
      eta = select_v(v > eta, v, eta);
    }
    // A lane with a zero column stops there in qr_solve; here it runs on and is dropped.
    dead |= eta == zero;
    const Double4 inv_eta = 1.0 / eta;
    Double4 sum = zero;
    for (int i = k; i < nr; ++i) {
      a[i * nc + k] *= inv_eta;
      sum += a[i * nc + k] * a[i * nc + k];
    }
    Double4 sigma = sqrt_v(sum);
    sigma = select_v(a[k * nc + k] < zero, -sigma, sigma);
    a[k * nc + k] += sigma;
    A1[k] = sigma * a[k * nc + k];
    A2[k] = -eta * sigma;
    for (int j = k + 1; j < nc; ++j) {
      Double4 s = zero;
      for (int i = k; i < nr; ++i) s += a[i * nc + k] * a[i * nc + j];
      const Double4 tau = s / A1[k];
      for (int i = k; i < nr; ++i) a[i * nc + j] -= tau * a[i * nc + k];
    }
  }
  for (int j = 0; j < nc; ++j) {
    Double4 s = zero;
    for (int i = j; i < nr; ++i) s += a[i * nc + j] * b[i];
    const Double4 tau = s / A1[j];
    for (int i = j; i < nr; ++i) b[i] -= tau * a[i * nc + j];
  }
  x[nc - 1] = b[nc - 1] / A2[nc - 1];
  for (int i = nc - 2; i >= 0; --i) {
    Double4 s = zero;
    for (int j = i + 1; j < nc; ++j) s += a[i * nc + j] * x[j];
    x[i] = (b[i] - s) / A2[i];
  }
  for (int l = 0; l < 3; ++l) {
    singular[l] = dead[l] != 0;
    for (int j = 0; j < nc; ++j) x_out[l][j] = singular[l] ? 0.0 : x[j][l];
  }
  // Like qr_solve, the matrices and right-hand sides are left destroyed (reduced).
  for (int l = 0; l < 3; ++l) {
    for (int i = 0; i < 24; ++i) a_in[l][i] = a[i][l];
    for (int i = 0; i < 6; ++i) b_in[l][i] = b[i][l];
  }
}

namespace {

template <int NCP>
void weight_sums(const double* pws, int n, const double c[3], const double cci[9],
                 const double* us, double uc, double vc, double sums[4][10]) {
  constexpr int pairs = NCP * (NCP + 1) / 2;
  Double4 acc[4][pairs];
  for (auto& row : acc)
    for (Double4& v : row) v = Double4{0, 0, 0, 0};
  for (int i = 0; i < n; i += 4) {
    const Lanes lanes(i, n);
    Double4 X[3];
    gather_points(pws, lanes, X);
    const Double4 d[3] = {X[0] - c[0], X[1] - c[1], X[2] - c[2]};
    Double4 a[4];
    for (int j = 0; j < 3; ++j)
      a[1 + j] = cci[3 * j] * d[0] + cci[3 * j + 1] * d[1] + cci[3 * j + 2] * d[2];
    a[0] = 1.0 - a[1] - a[2] - a[3];
    const Double4 zero = {0, 0, 0, 0};
    for (Double4& v : a) v = select_v(lanes.valid, v, zero);  // lanes past n weigh nothing
    const Double4 du = uc - lanes.gather(us, 2, 0), dv = vc - lanes.gather(us, 2, 1);
    const Double4 q = du * du + dv * dv;
    int p = 0;
    for (int y = 0; y < NCP; ++y)
      for (int x = 0; x <= y; ++x, ++p) {
        const Double4 product = a[x] * a[y];
        acc[0][p] += product;  // the weight 1
        acc[1][p] += du * product;
        acc[2][p] += dv * product;
        acc[3][p] += q * product;
      }
  }
  for (int m = 0; m < 4; ++m)
    for (int p = 0; p < 10; ++p) sums[m][p] = p < pairs ? lane_sum(acc[m][p]) : 0.0;
}

}  // namespace

void pinhole_weight_sums_wide(const double* pws, int n, const double c[3], const double cci[9],
                              int ncp, const double* us, double uc, double vc,
                              double sums[4][10]) {
  if (ncp == 4)
    weight_sums<4>(pws, n, c, cci, us, uc, vc, sums);
  else
    weight_sums<3>(pws, n, c, cci, us, uc, vc, sums);
}

}  // namespace detail
}  // namespace Zelkon

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else  // no AVX2 on this target: wide_available() is false and the two-lane forms run

bool wide_available() { return false; }

double pinhole_error_sum_wide(const double[3][3], const double[3], const double*, const double*,
                              int, double, double, double, double) {
  return std::nan("");
}

double bearing_error_sum_wide(const double[3][3], const double[3], const double*, const double*,
                              int, int, void (*)(double, double)) {
  return std::nan("");
}

void pinhole_error_sums_wide3(const double[3][3][3], const double[3][3], const double*,
                              const double*, int, double, double, double, double, double sums[3]) {
  for (int k = 0; k < 3; ++k) sums[k] = std::nan("");
}

void householder_solve3_wide(double[3][24], double[3][6], double x[3][4], bool singular[3]) {
  for (int l = 0; l < 3; ++l) {
    singular[l] = true;
    for (int j = 0; j < 4; ++j) x[l][j] = std::nan("");
  }
}

void pinhole_weight_sums_wide(const double*, int, const double[3], const double[9], int,
                              const double*, double, double, double sums[4][10]) {
  for (int m = 0; m < 4; ++m)
    for (int p = 0; p < 10; ++p) sums[m][p] = std::nan("");
}

}  // namespace detail
}  // namespace Zelkon

#endif
