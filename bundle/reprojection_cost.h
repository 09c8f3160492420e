#pragma once
// The residual of one observation: the pixel its point projects to through its image's camera,
// minus the observed pixel. Parameter blocks: the image's rotation (a unit quaternion on
// RotationManifold), its centre C, the point X, the camera's parameters. x = R (X - C).

#include <ceres/cost_function.h>

#include "bundle/camera_adapter.h"

namespace Zelkon {
namespace detail {

// A camera as the solver sees it: its parameters (a Ceres block) and the model built from
// them, renewed before each evaluation when they are refined.
struct CameraSlot {
  CameraModel model;
  double params[kMaxCameraParameters];
  int count;
};

class ReprojectionCost final : public ceres::CostFunction {
 public:
  ReprojectionCost(const CameraSlot* camera, double u, double v);
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override;

 private:
  const CameraSlot* camera_;
  double u_, v_;
};

// The residual alone (no derivatives) at a rotation, centre and point; false where the camera
// cannot image the point.
bool reprojection_residual(const CameraModel& camera, const double q[4], const double C[3],
                           const double X[3], double u, double v, double residual[2]);

}  // namespace detail
}  // namespace Zelkon
