#include "bundle/reprojection_cost.h"

namespace Zelkon {
namespace detail {

namespace {

void camera_point(const ImageState& s, const double X[3], double x[3]) {
  const double d[3] = {X[0] - s.C[0], X[1] - s.C[1], X[2] - s.C[2]};
  for (int i = 0; i < 3; i++) x[i] = s.R[i][0] * d[0] + s.R[i][1] * d[1] + s.R[i][2] * d[2];
}

}  // namespace

ReprojectionCost::ReprojectionCost(const ImageState* image, const CameraSlot* camera, double u,
                                   double v)
    : image_(image), camera_(camera), u_(u), v_(v) {
  set_num_residuals(2);
  std::vector<int32_t>* sizes = mutable_parameter_block_sizes();
  sizes->reserve(3);
  sizes->push_back(6);
  sizes->push_back(3);
  sizes->push_back(camera->count);
}

bool ReprojectionCost::Evaluate(double const* const* parameters, double* residuals,
                                double** jacobians) const {
  const ImageState& s = *image_;
  double x[3], pixel[2], Jx[6];
  camera_point(s, parameters[1], x);
  // The point and pose derivatives are formed even when only the residual is asked for: a point
  // whose derivatives overflow must fail both evaluations alike, so that the solver never
  // accepts a step whose Jacobian it then cannot evaluate. (The camera parameters' derivatives,
  // formed only when they are refined, overflow before the pixel does only for absurd
  // coefficients; the solver then stops and bundle_adjust reports that it found no solution.)
  double Jpose[12], Jpoint[6];
  if (!camera_->model.project(x, pixel, Jx, jacobians ? jacobians[2] : nullptr)) return false;
  residuals[0] = pixel[0] - u_;
  residuals[1] = pixel[1] - v_;
  // d pixel / d X = Jx R.
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 3; c++)
      Jpoint[3 * r + c] = Jx[3 * r] * s.R[0][c] + Jx[3 * r + 1] * s.R[1][c] + Jx[3 * r + 2] * s.R[2][c];
  for (int r = 0; r < 2; r++) {
    // d x / d w = -[x]x J(w); d x / d block[3..5] = -R dC.
    const double* j = Jx + 3 * r;
    const double a[3] = {-j[1] * x[2] + j[2] * x[1], j[0] * x[2] - j[2] * x[0],
                         -j[0] * x[1] + j[1] * x[0]};
    const double* g = Jpoint + 3 * r;
    for (int c = 0; c < 3; c++) {
      Jpose[6 * r + c] = a[0] * s.J[0][c] + a[1] * s.J[1][c] + a[2] * s.J[2][c];
      Jpose[6 * r + 3 + c] = -(g[0] * s.dC[0][c] + g[1] * s.dC[1][c] + g[2] * s.dC[2][c]);
    }
  }
  // NaN when a value is not finite, or the squared residual overflows.
  double check = (residuals[0] * residuals[0] + residuals[1] * residuals[1]) * 0;
  for (double v : Jpose) check += v * 0;
  if (!(check == 0)) return false;
  if (!jacobians) return true;
  if (jacobians[0])
    for (int i = 0; i < 12; i++) jacobians[0][i] = Jpose[i];
  if (jacobians[1])
    for (int i = 0; i < 6; i++) jacobians[1][i] = Jpoint[i];
  return true;
}

}  // namespace detail
}  // namespace Zelkon
