// Camera conversions. On finite, meaningful input: CamTran gives finite matrices with the
// pose in mv and the frustum's values in p; addTrans2CamT keeps the camera's view of the
// moved world, also when its outputs are its inputs; decompositeP of compositeP gives P back
// and the factors up to the signs of the RQ factorisation. Any bits: no crash.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/camera_transforms.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

void fill(FuzzInput& in, double* v, int n, bool special, double lo = -1e3, double hi = 1e3) {
  for (int i = 0; i < n; i++) v[i] = special ? in.any_double() : in.uniform(lo, hi);
}

void check_cam_tran(FuzzInput& in) {
  const bool special = in.flag();
  const bool offset = in.flag();
  double R[3][3], t[3];
  if (special) {
    fill(in, &R[0][0], 9, true);
  } else {
    random_rotation(in, &R[0][0]);
  }
  fill(in, t, 3, special);
  const double f = special ? in.any_double() : std::fabs(in.scaled(-2, 6));
  const double w = special ? in.any_double() : std::fabs(in.scaled(0, 5));
  const double h = special ? in.any_double() : std::fabs(in.scaled(0, 5));
  const double cx = special ? in.any_double() : in.uniform(-1e4, 1e4);
  const double cy = special ? in.any_double() : in.uniform(-1e4, 1e4);
  double mv[4][4], p[4][4];
  if (offset)
    CamTran(R, t, f, w, h, mv, p, cx, cy);
  else
    CamTran(R, t, f, w, h, mv, p);
  if (special) return;

  FUZZ_CHECK(all_finite(&mv[0][0], 16) && all_finite(&p[0][0], 16), "non-finite matrices");
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) FUZZ_CHECK(mv[i][j] == R[i][j], "mv[%d][%d] is not R", i, j);
    // R R^T t = t for a rotation.
    FUZZ_CHECK(std::fabs(mv[i][3] - t[i]) <= 1e-12 * (1 + max_abs(t, 3)), "mv[%d][3]", i);
    FUZZ_CHECK(mv[3][i] == 0.0, "mv[3][%d]", i);
  }
  FUZZ_CHECK(mv[3][3] == 1.0, "mv[3][3]");

  // The principal point is kept in single precision.
  const double cu = offset ? static_cast<double>(static_cast<float>((w - 1) / 2)) + cx
                           : static_cast<double>(static_cast<float>(w / 2));
  const double cv = offset ? static_cast<double>(static_cast<float>((h - 1) / 2)) - cy
                           : static_cast<double>(static_cast<float>(h / 2));
  const double expected[4][4] = {{2 * f / w, 0, (w - 2 * cu) / w, 0},
                                 {0, 2 * f / h, (2 * cv - h) / h, 0},
                                 {0, 0, -1001.0 / 999.0, -2000.0 / 999.0},
                                 {0, 0, -1, 0}};
  // The frustum's width r - l and height t - b are differences of edges that may lie far
  // off-centre, which costs up to (|cu| / w) ulps of the width; its centre term gains that
  // much again.
  const double eps = 8 * DBL_EPSILON;
  const double ou = 1 + std::fabs(cu) / w, ov = 1 + std::fabs(cv) / h;
  const double tol[4][4] = {{eps * ou * 2 * f / w, 0, eps * ou * ou, 0},
                            {0, eps * ov * 2 * f / h, eps * ov * ov, 0},
                            {0, 0, 1e-15, 1e-15},
                            {0, 0, 0, 0}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      FUZZ_CHECK(std::fabs(p[i][j] - expected[i][j]) <= tol[i][j],
                 "p[%d][%d] = %.17g, expected %.17g (f %g, w %g, h %g, cx %g, cy %g)", i, j,
                 p[i][j], expected[i][j], f, w, h, cx, cy);
}

void check_add_trans(FuzzInput& in) {
  const bool special = in.flag();
  double R[3][3], R2[3][3], t[3], t2[3], X[3];
  if (special) {
    fill(in, &R[0][0], 9, true);
    fill(in, &R2[0][0], 9, true);
  } else {
    random_rotation(in, &R[0][0]);
    random_rotation(in, &R2[0][0]);
  }
  fill(in, t, 3, special);
  fill(in, t2, 3, special);
  fill(in, X, 3, false);
  const double s = special ? in.any_double() : in.scaled(-6, 6);

  double Rout[3][3], tout[3];
  addTrans2CamT(R, t, s, R2, t2, Rout, tout);
  // The outputs may be the inputs.
  double Ra[3][3], ta[3];
  std::memcpy(Ra, R, sizeof(R));
  std::memcpy(ta, t, sizeof(t));
  addTrans2CamT(Ra, ta, s, R2, t2, Ra, ta);
  FUZZ_CHECK(std::memcmp(Ra, Rout, sizeof(Ra)) == 0 && std::memcmp(ta, tout, sizeof(ta)) == 0,
             "aliased outputs differ");
  if (special) return;

  FUZZ_CHECK(all_finite(&Rout[0][0], 9) && all_finite(tout, 3), "non-finite pose");
  // X' = s R2 X + t2 must satisfy Rout X' + tout = s (R X + t).
  double R2X[3], RX[3], Xm[3], RoutXm[3];
  detail::matrix_vector_product3(&R2[0][0], X, R2X);
  detail::matrix_vector_product3(&R[0][0], X, RX);
  for (int i = 0; i < 3; i++) Xm[i] = s * R2X[i] + t2[i];
  detail::matrix_vector_product3(&Rout[0][0], Xm, RoutXm);
  const double scale = std::fabs(s) * (max_abs(X, 3) + max_abs(t, 3)) + max_abs(t2, 3);
  for (int i = 0; i < 3; i++) {
    const double lhs = RoutXm[i] + tout[i], rhs = s * (RX[i] + t[i]);
    FUZZ_CHECK(std::fabs(lhs - rhs) <= 1e-12 * (1 + scale), "view moved: %.17g vs %.17g", lhs,
               rhs);
  }
}

double condition3(const double K[9]) {
  double U[9], S[3], VT[9];
  if (!detail::dgesvd_driver(3, 3, K, U, S, VT) || S[2] <= 0.0) return INFINITY;
  return S[0] / S[2];
}

void check_composite(FuzzInput& in) {
  const bool special = in.flag();
  double P[3][4], K[3][3], R[3][3], t[3];
  if (special) {
    fill(in, &P[0][0], 12, true);
  } else {
    std::memset(K, 0, sizeof(K));
    for (int i = 0; i < 3; i++) {
      K[i][i] = in.scaled(-2, 4);
      for (int j = i + 1; j < 3; j++) K[i][j] = in.uniform(-1e3, 1e3);
    }
    random_rotation(in, &R[0][0]);
    fill(in, t, 3, false);
    compositeP(P, K, R, t);
  }
  double K2[3][3], R2[3][3], t2[3];
  decompositeP(P, K2, R2, t2);
  // Entries near the largest double overflow the factorisation's norms.
  if (!all_finite(&P[0][0], 12) || max_abs(&P[0][0], 12) > 1e150) return;

  FUZZ_CHECK(all_finite(&K2[0][0], 9) && all_finite(&R2[0][0], 9),
             "non-finite factors of P with rows\n%.17g %.17g %.17g %.17g\n"
             "%.17g %.17g %.17g %.17g\n%.17g %.17g %.17g %.17g",
             P[0][0], P[0][1], P[0][2], P[0][3], P[1][0], P[1][1], P[1][2], P[1][3], P[2][0],
             P[2][1], P[2][2], P[2][3]);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < i; j++) FUZZ_CHECK(K2[i][j] == 0.0, "K not upper triangular");
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, &R2[0][0], &R2[0][0], RRt);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      FUZZ_CHECK(std::fabs(RRt[3 * i + j] - (i == j)) <= 1e-12, "R not orthogonal");
  if (K2[0][0] == 0.0 || K2[1][1] == 0.0 || K2[2][2] == 0.0) {
    for (double v : t2) FUZZ_CHECK(std::isnan(v), "singular K but t = %g", v);
    return;
  }
  if (special) return;

  // compositeP(decompositeP(P)) = P, whatever signs the factorisation chose.
  const double cond = condition3(&K[0][0]);
  if (cond > 1e8) return;
  double P2[3][4];
  compositeP(P2, K2, R2, t2);
  const double pscale = max_abs(&P[0][0], 12);
  const double perr = max_abs_diff(&P[0][0], &P2[0][0], 12);
  FUZZ_CHECK(perr <= 1e-13 * cond * pscale, "P rebuilt off by %g (cond %g)", perr, cond);
  // The factors agree up to D = diag(+-1): K2 = K D, R2 = D R, t2 = D t.
  const double kscale = max_abs(&K[0][0], 9);
  for (int i = 0; i < 3; i++) {
    const double d = (K2[i][i] > 0) == (K[i][i] > 0) ? 1.0 : -1.0;
    for (int r = 0; r < 3; r++)
      FUZZ_CHECK(std::fabs(K2[r][i] * d - K[r][i]) <= 1e-13 * cond * kscale, "K column %d", i);
    for (int c = 0; c < 3; c++)
      FUZZ_CHECK(std::fabs(R2[i][c] * d - R[i][c]) <= 1e-13 * cond, "R row %d", i);
    FUZZ_CHECK(std::fabs(t2[i] * d - t[i]) <= 1e-13 * cond * (1 + max_abs(t, 3)),
               "t[%d] = %.17g, expected %.17g", i, t2[i] * d, t[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  switch (in.byte() % 3) {
    case 0:
      check_cam_tran(in);
      break;
    case 1:
      check_add_trans(in);
      break;
    default:
      check_composite(in);
      break;
  }
  return 0;
}
