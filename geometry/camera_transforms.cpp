/*
 * Converts between camera descriptions: pose and focal length to rendering matrices, one pose to
 * another, and K, R, t to a 3x4 projection matrix and back. Both CamTran overloads end in a
 * detail::GLView, whose matrices copy_view hands out. The functions share no mutable state and
 * return their results through array parameters.
 */
#include "zelkon/camera_transforms.h"

#include <cstring>
#include <limits>

#include "geometry/camera_params.h"
#include "geometry/gl_view.h"
#include "numeric/matrix.h"

namespace Zelkon {

namespace {

const double kNear = 1.0;
const double kFar = 1000.0;

void copy_view(const detail::GLView& view, double mv[4][4], double p[4][4]) {
  std::memcpy(mv, view.mv, sizeof(view.mv));
  std::memcpy(p, view.p, sizeof(view.p));
}

}  // namespace

void CamTran(const double R[3][3], const double t[3], double f, double width, double height,
             double mv[4][4], double p[4][4]) {
  copy_view(detail::CameraParams(f, 0, 0, R, t).ToView(width, height, kNear, kFar), mv, p);
}

void CamTran(const double R[3][3], const double t[3], double f, double width, double height,
             double mv[4][4], double p[4][4], double cx, double cy) {
  double K[9];
  // cx and cy are offsets from pp, not pixel positions: GLView adds cx to pp.x and subtracts cy
  // from pp.y.
  detail::MakeK(f, cx, cy, K);
  // For width 640 this gives 319.5, where the other overload uses 320.
  const Point2<float> pp(static_cast<float>((width - 1) / 2), static_cast<float>((height - 1) / 2));
  double C[3];
  // Column i of R times t, negated: the same centre that CameraParams derives.
  for (int i = 0; i < 3; i++) C[i] = -(R[0][i] * t[0] + R[1][i] * t[1] + R[2][i] * t[2]);
  const ZCVCamera camera(K, &R[0][0], C, pp, 0);
  copy_view(detail::GLView(camera, width, height, kNear, kFar), mv, p);
}

void addTrans2CamT(const double R[3][3], const double t[3], double s, const double R2[3][3],
                   const double t2[3], double Rout[3][3], double tout[3]) {
  // Work on copies so that the outputs may share storage with the inputs.
  double Rn[9], Rt2[3], tn[3];
  detail::matrix_product_transpose(3, 3, 3, 3, &R[0][0], &R2[0][0], Rn);
  detail::matrix_vector_product3(Rn, t2, Rt2);
  // With R2 a rotation, a point moved to s R2 X + t2 gets s times its old camera coordinates R X +
  // t, so its image stays put.
  for (int i = 0; i < 3; i++) tn[i] = s * t[i] - Rt2[i];
  std::memcpy(Rout, Rn, sizeof(Rn));
  std::memcpy(tout, tn, sizeof(tn));
}

void compositeP(double P[3][4], const double K[3][3], const double R[3][3], const double t[3]) {
  double KR[9], Kt[3];
  detail::matrix_product(3, 3, 3, 3, &K[0][0], &R[0][0], KR);
  detail::matrix_vector_product3(&K[0][0], t, Kt);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) P[i][j] = KR[3 * i + j];
    P[i][3] = Kt[i];
  }
}

void decompositeP(const double P[3][4], double K[3][3], double R[3][3], double t[3]) {
  double M[9], p4[3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) M[3 * i + j] = P[i][j];
    p4[i] = P[i][3];
  }
  detail::dgeqrf_driver(3, 3, M, &K[0][0], &R[0][0]);

  double Kinv[9];
  detail::matrix_invert(3, &K[0][0], Kinv);
  // K is triangular: it is singular exactly when a diagonal entry is zero, and then the
  // inversion above has reported it and left no inverse to use.
  if (K[0][0] == 0.0 || K[1][1] == 0.0 || K[2][2] == 0.0) {
    // The function returns no status, so a NaN in t is the caller's sign of a singular K; K and R
    // have been written by then.
    for (int i = 0; i < 3; i++) t[i] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  detail::matrix_vector_product3(Kinv, p4, t);
}

}  // namespace Zelkon
