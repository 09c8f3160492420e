#include "triangulation/model_camera.h"

#include <cmath>

namespace Zelkon {

ModelCamera::ModelCamera(const CameraModel* model)
    : model_(model),
      pinhole_(model->type() == CameraModelType::Pinhole),
      fx_(model->params()[0]),
      fy_(model->params()[model->focal_count() - 1]) {
  const double* p = model->params();  // read as K only for PINHOLE (fx, fy, cx, cy)
  const double K[9] = {p[0], 0, p[2], 0, p[1], p[3], 0, 0, 1};
  for (int i = 0; i < 9; i++) K_[i] = K[i];
}

bool ModelCamera::ray(const double* pixel, ModelObservation* out) const {
  if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return false;
  if (pinhole_) {
    out->observed = PinholeCamera{K_}.ray(pixel);
    out->direction = pinhole_direction(out->observed);
    return std::isfinite(out->observed.x) && std::isfinite(out->observed.y);
  }
  double b[3];
  if (!model_->unproject(pixel, b)) return false;
  out->direction = vec3_make(b[0], b[1], b[2]);
  out->observed = vec2_make(pixel[0], pixel[1]);
  return true;
}

}  // namespace Zelkon
