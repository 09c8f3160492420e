/*
 * Carries a world point into a camera's frame and compares what the view would see with what it
 * observed, as image coordinates or as angles. The reprojection path starts from the world point
 * and applies the pose itself, while angular_residual expects a point already in camera
 * coordinates.
 */
#include "triangulation/view_geometry.h"

#include <cmath>

#include "numeric/matrix.h"

namespace Zelkon {
namespace detail {

Vec3 transform_point(const double* R, const double* t, const double* X) {
  double c[3];
  matrix_vector_product3(R, X, c);
  matrix_sum(3, 1, 3, 1, c, t, c);
  return vec3_make(c[0], c[1], c[2]);
}

Vec2 project_point(const double* R, const double* t, const double* X) {
  const Vec3 c = transform_point(R, t, X);
  return vec2_make(c.x / c.z, c.y / c.z);
}

void bearing_angles(const double* direction, double* out) {
  const double x = direction[0], y = direction[1], z = direction[2];
  out[0] = std::atan2(y, x);
  out[1] = std::atan2(z, std::sqrt(x * x + y * y));
}

double angular_residual(Vec2 observed, Vec3 c, double* r) {
  const double pi = std::acos(-1.0);
  const double direction[3] = {c.x, c.y, c.z};
  double predicted[2];
  bearing_angles(direction, predicted);
  r[0] = observed.x - predicted[0];
  r[1] = observed.y - predicted[1];
  for (int k = 0; k < 2; k++) {
    // One turn is enough when both angles lie in [-pi, pi]: observed 3.1 against predicted -3.1
    // gives 6.2, which becomes about -0.083. A difference of exactly pi goes to -pi and back, so
    // both ends of the range yield +pi.
    if (r[k] >= pi) r[k] -= 2 * pi;
    if (r[k] <= -pi) r[k] += 2 * pi;
  }
  return r[0] * r[0] + r[1] * r[1];
}

void reprojection_residual(Vec2 observed, const double* R, const double* t, const double* X,
                           double* r) {
  const Vec2 predicted = project_point(R, t, X);
  r[0] = observed.x - predicted.x;
  r[1] = observed.y - predicted.y;
}

}  // namespace detail
}  // namespace Zelkon
