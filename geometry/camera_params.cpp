/*
 * Packs focal length, distortion and pose into a record and hands it on as a type 0 camera. C is
 * derived in one constructor and ToCamera passes on the stored value, so code that edits R or t
 * must update C too.
 */
#include "geometry/camera_params.h"

#include <cstring>

#include "numeric/matrix.h"

namespace Zelkon {
namespace detail {

void MakeK(double f, double cx, double cy, double K[9]) {
  std::memset(K, 0, sizeof(double) * 9);
  K[0] = f;
  K[2] = cx;
  K[4] = f;
  K[5] = cy;
  K[8] = -1.0;
}

CameraParams::CameraParams() : f(1.0), k1(0.0), k2(0.0), R{}, t{}, C{} {}

CameraParams::CameraParams(double f_, double k1_, double k2_, const double R_[3][3],
                           const double t_[3])
    : f(f_), k1(k1_), k2(k2_) {
  std::memcpy(R, R_, sizeof(R));
  std::memcpy(t, t_, sizeof(t));
  // R^T t, then negated in place: an identity R with t = (1, 2, 3) gives C = (-1, -2, -3).
  matrix_transpose_product(3, 3, 3, 1, &R[0][0], t, C);
  matrix_scale(3, 1, C, -1.0, C);
}

ZCVCamera CameraParams::ToCamera(double width, double height) const {
  return ToCamera(Point2<float>(static_cast<float>(width / 2), static_cast<float>(height / 2)));
}

ZCVCamera CameraParams::ToCamera(Point2<float> pp) const {
  double K[9];
  MakeK(f, 0.0, 0.0, K);
  return ZCVCamera(K, &R[0][0], C, pp, 0);
}

}  // namespace detail
}  // namespace Zelkon
