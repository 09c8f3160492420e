/*
 * Turns a pixel into the direction for the linear rows and the observation for the residuals, by
 * normalisation for pinhole models and by unprojection for the others.
 */
#include "triangulation/model_camera.h"

#include <cmath>

namespace Zelkon {
namespace detail {

bool ModelCamera::ray(const double* pixel, ModelObservation* out) const {
  if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return false;
  if (camera_.is_pinhole()) {
    double n[2];
    camera_.pinhole().normalized(pixel, n);
    const Vec2 normal = vec2_make(n[0], n[1]);
    out->direction = pinhole_direction(normal);
    out->observed = normalized_ ? normal : vec2_make(pixel[0], pixel[1]);
    // out is already filled when this is false, so callers must go by the result.
    return std::isfinite(normal.x) && std::isfinite(normal.y);
  }
  double b[3];
  if (!camera_.bearing(pixel, b)) return false;
  out->direction = vec3_make(b[0], b[1], b[2]);
  out->observed = vec2_make(pixel[0], pixel[1]);
  return true;
}

}  // namespace detail
}  // namespace Zelkon
