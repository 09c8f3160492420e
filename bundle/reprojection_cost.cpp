#include "bundle/reprojection_cost.h"

#include "bundle/manifolds.h"
#include "bundle/quaternion.h"

namespace Zelkon {
namespace detail {

namespace {

// x = R (X - C), returning R through Rout.
void camera_point(const double q[4], const double C[3], const double X[3], double R[3][3],
                  double x[3]) {
  rotation_of_quaternion(q, R);
  const double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
  for (int i = 0; i < 3; i++) x[i] = R[i][0] * d[0] + R[i][1] * d[1] + R[i][2] * d[2];
}

}  // namespace

ReprojectionCost::ReprojectionCost(const CameraSlot* camera, double u, double v)
    : camera_(camera), u_(u), v_(v) {
  set_num_residuals(2);
  std::vector<int32_t>* sizes = mutable_parameter_block_sizes();
  sizes->reserve(4);
  sizes->push_back(4);
  sizes->push_back(3);
  sizes->push_back(3);
  sizes->push_back(camera->count);
}

bool ReprojectionCost::Evaluate(double const* const* parameters, double* residuals,
                                double** jacobians) const {
  const double* q = parameters[0];
  double R[3][3], x[3], pixel[2], Jx[6];
  camera_point(q, parameters[1], parameters[2], R, x);
  const bool want = jacobians != nullptr;
  double* Jk = want ? jacobians[3] : nullptr;
  if (!camera_->model.project(x, pixel, want ? Jx : nullptr, Jk)) return false;
  residuals[0] = pixel[0] - u_;
  residuals[1] = pixel[1] - v_;
  if (!want) return true;
  if (jacobians[0]) {
    // d x / d w = -[x]x for R <- exp([w]x) R.
    double Jw[6];
    for (int r = 0; r < 2; r++) {
      const double* j = Jx + 3 * r;
      Jw[3 * r + 0] = -j[1] * x[2] + j[2] * x[1];
      Jw[3 * r + 1] = j[0] * x[2] - j[2] * x[0];
      Jw[3 * r + 2] = -j[0] * x[1] + j[1] * x[0];
    }
    rotation_ambient_jacobian(q, Jw, 2, jacobians[0]);
  }
  if (jacobians[1] || jacobians[2]) {
    double JR[6];
    for (int r = 0; r < 2; r++)
      for (int c = 0; c < 3; c++)
        JR[3 * r + c] = Jx[3 * r] * R[0][c] + Jx[3 * r + 1] * R[1][c] + Jx[3 * r + 2] * R[2][c];
    if (jacobians[1])
      for (int i = 0; i < 6; i++) jacobians[1][i] = -JR[i];
    if (jacobians[2])
      for (int i = 0; i < 6; i++) jacobians[2][i] = JR[i];
  }
  return true;
}

bool reprojection_residual(const CameraModel& camera, const double q[4], const double C[3],
                           const double X[3], double u, double v, double residual[2]) {
  double R[3][3], x[3], pixel[2];
  camera_point(q, C, X, R, x);
  if (!camera.project(x, pixel)) return false;
  residual[0] = pixel[0] - u;
  residual[1] = pixel[1] - v;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
