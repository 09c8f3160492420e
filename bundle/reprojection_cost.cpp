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
  const bool want = jacobians != nullptr;
  if (!camera_->model.project(x, pixel, want ? Jx : nullptr, want ? jacobians[2] : nullptr))
    return false;
  residuals[0] = pixel[0] - u_;
  residuals[1] = pixel[1] - v_;
  if (!want) return true;
  // d pixel / d X = Jx R.
  double JR[6];
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 3; c++)
      JR[3 * r + c] = Jx[3 * r] * s.R[0][c] + Jx[3 * r + 1] * s.R[1][c] + Jx[3 * r + 2] * s.R[2][c];
  if (jacobians[0]) {
    double* J = jacobians[0];
    for (int r = 0; r < 2; r++) {
      // d x / d w = -[x]x J(w); d x / d block[3..5] = -R dC.
      const double* j = Jx + 3 * r;
      const double a[3] = {-j[1] * x[2] + j[2] * x[1], j[0] * x[2] - j[2] * x[0],
                           -j[0] * x[1] + j[1] * x[0]};
      for (int c = 0; c < 3; c++) {
        J[6 * r + c] = a[0] * s.J[0][c] + a[1] * s.J[1][c] + a[2] * s.J[2][c];
        const double* g = JR + 3 * r;
        J[6 * r + 3 + c] = -(g[0] * s.dC[0][c] + g[1] * s.dC[1][c] + g[2] * s.dC[2][c]);
      }
    }
  }
  if (jacobians[1])
    for (int i = 0; i < 6; i++) jacobians[1][i] = JR[i];
  return true;
}

bool reprojection_residual(const ImageState& image, const CameraModel& camera, const double X[3],
                           double u, double v, double residual[2]) {
  double x[3], pixel[2];
  camera_point(image, X, x);
  if (!camera.project(x, pixel)) return false;
  residual[0] = pixel[0] - u;
  residual[1] = pixel[1] - v;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
