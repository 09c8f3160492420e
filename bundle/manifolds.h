#pragma once
// The manifolds of bundle adjustment's parameter blocks.
//
// RotationManifold: a unit quaternion q, stepped by R <- exp([w]x) R (w in the world frame
// of the camera, three tangent values). The residuals give their derivative in w directly;
// they hand Ceres the "ambient" derivative 4 J_w M^T, with M = PlusJacobian(q), which Ceres
// multiplies by M again: M^T M = I / 4 for a unit q, so Ceres sees exactly J_w.
//
// SphereManifold: a camera centre held at a fixed distance from a fixed point (the scale
// gauge), two tangent values.

#include <ceres/manifold.h>

namespace Zelkon {
namespace detail {

class RotationManifold final : public ceres::Manifold {
 public:
  int AmbientSize() const override { return 4; }
  int TangentSize() const override { return 3; }
  bool Plus(const double* q, const double* w, double* out) const override;
  bool PlusJacobian(const double* q, double* jacobian) const override;
  bool Minus(const double* y, const double* x, double* w) const override;
  bool MinusJacobian(const double* q, double* jacobian) const override;
};

// d(residuals)/dw (rows x 3, row-major) to the ambient form described above (rows x 4).
void rotation_ambient_jacobian(const double q[4], const double* tangent, int rows,
                               double* ambient);

class SphereManifold final : public ceres::Manifold {
 public:
  SphereManifold(const double centre[3], double radius);
  int AmbientSize() const override { return 3; }
  int TangentSize() const override { return 2; }
  bool Plus(const double* x, const double* delta, double* out) const override;
  bool PlusJacobian(const double* x, double* jacobian) const override;
  bool Minus(const double* y, const double* x, double* delta) const override;
  bool MinusJacobian(const double* x, double* jacobian) const override;

 private:
  // Two unit vectors perpendicular to x - centre and to each other.
  void tangent_basis(const double* x, double b1[3], double b2[3]) const;
  double centre_[3];
  double radius_;
};

}  // namespace detail
}  // namespace Zelkon
