#pragma once
// The residual of one observation: the pixel its point projects to through its image's camera,
// minus the observed pixel. Parameter blocks: the image's six values (bundle/image_state.h),
// the point X, the camera's parameters. x = R (X - C), R and C read from the image's state,
// which the evaluation callback renews before every evaluation.

#include <ceres/cost_function.h>

#include "bundle/camera_adapter.h"
#include "bundle/image_state.h"

namespace Zelkon {
namespace detail {

// A camera as the solver sees it: its parameters (a Ceres block, in the solver's parameter
// storage) and the model built from them, renewed before each evaluation when they are refined.
struct CameraSlot {
  CameraModel model;
  double* params;
  int count;
};

class ReprojectionCost final : public ceres::CostFunction {
 public:
  ReprojectionCost(const ImageState* image, const CameraSlot* camera, double u, double v);
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override;

 private:
  const ImageState* image_;
  const CameraSlot* camera_;
  double u_, v_;
};

}  // namespace detail
}  // namespace Zelkon
