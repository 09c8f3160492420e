/*
 * Implements the steps that Ceres takes on a unit quaternion and on a point held on a sphere. Plus
 * applies a tangent step and the Jacobians linearise the manifold at the current point. The
 * rotation side multiplies quaternions and shares one matrix, M, between its Jacobians and the
 * ambient conversion. The sphere side rebuilds its basis from x in every method, so the two
 * tangent values mean the same directions throughout at a given x. No method changes the objects,
 * whose only data are the sphere's centre and radius.
 */
#include "bundle/manifolds.h"

#include <cmath>

namespace Zelkon {
namespace detail {

namespace {

// p q, Hamilton's product, (w, x, y, z).
void quaternion_product(const double p[4], const double q[4], double out[4]) {
  out[0] = p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3];
  out[1] = p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2];
  out[2] = p[0] * q[2] - p[1] * q[3] + p[2] * q[0] + p[3] * q[1];
  out[3] = p[0] * q[3] + p[1] * q[2] - p[2] * q[1] + p[3] * q[0];
}

// M = dPlus/dw at w = 0, 4 x 3: 1/2 [-v^T; w I - [v]x] for q = (w, v).
void plus_jacobian(const double* q, double* M) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double m[12] = {-x, -y, -z,  //
                        w,  z,  -y,  //
                        -z, w,  x,   //
                        y,  -x, w};
  // Row-major, one row per quaternion component. At q = (1, 0, 0, 0) the top row is zero and the
  // rest is half the identity: a small step w changes the vector part by w / 2.
  for (int i = 0; i < 12; i++) M[i] = 0.5 * m[i];
}

}  // namespace

bool RotationManifold::Plus(const double* q, const double* w, double* out) const {
  const double theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  // Below 1e-8 the division by theta gives way to the series 1/2 - theta^2 / 48, which also covers
  // a zero step.
  const double theta = std::sqrt(theta2);
  // exp(w) as a quaternion: (cos(theta/2), sin(theta/2) w / theta).
  const double s = theta > 1e-8 ? std::sin(0.5 * theta) / theta : 0.5 - theta2 / 48.0;
  const double p[4] = {std::cos(0.5 * theta), s * w[0], s * w[1], s * w[2]};
  double r[4];
  // The step goes on the left because it is taken in the camera's frame. From q = (1, 0, 0, 0), w
  // = (0, 0, pi/2) gives about (0.707, 0, 0, 0.707).
  quaternion_product(p, q, r);
  // Renormalising keeps rounding errors from building up over many steps, since the Jacobians rely
  // on a unit q.
  const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  for (int i = 0; i < 4; i++) out[i] = r[i] / n;
  return std::isfinite(n) && n > 0;
}

bool RotationManifold::PlusJacobian(const double* q, double* jacobian) const {
  plus_jacobian(q, jacobian);
  return true;
}

bool RotationManifold::Minus(const double* y, const double* x, double* w) const {
  // The conjugate is the inverse only for a unit x; d is then the rotation that takes x to y.
  const double xi[4] = {x[0], -x[1], -x[2], -x[3]};
  double d[4];
  quaternion_product(y, xi, d);
  // d and -d are the same rotation, and the one with d[0] >= 0 has an angle of at most pi. For
  // (-0.707, 0, 0, 0.707) this gives a turn of -90 degrees instead of 270.
  if (d[0] < 0)
    for (double& v : d) v = -v;
  const double s = std::sqrt(d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
  const double angle = 2 * std::atan2(s, d[0]);
  // With d[0] near 1, angle / s tends to 2 as s goes to 0.
  const double k = s > 1e-12 ? angle / s : 2.0;
  for (int i = 0; i < 3; i++) w[i] = k * d[1 + i];
  return true;
}

bool RotationManifold::MinusJacobian(const double* q, double* jacobian) const {
  // The left inverse of M: 4 M^T.
  double M[12];
  plus_jacobian(q, M);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) jacobian[4 * r + c] = 4 * M[3 * c + r];
  return true;
}

void rotation_ambient_jacobian(const double q[4], const double* tangent, int rows,
                               double* ambient) {
  double M[12];
  plus_jacobian(q, M);
  // ambient must not overlap tangent, since each row is written while its inputs are still being
  // read.
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < 4; c++)
      ambient[4 * r + c] = 4 * (tangent[3 * r] * M[3 * c] + tangent[3 * r + 1] * M[3 * c + 1] +
                                tangent[3 * r + 2] * M[3 * c + 2]);
}

SphereManifold::SphereManifold(const double centre[3], double radius)
    : centre_{centre[0], centre[1], centre[2]}, radius_(radius) {}

void SphereManifold::tangent_basis(const double* x, double b1[3], double b2[3]) const {
  double u[3] = {x[0] - centre_[0], x[1] - centre_[1], x[2] - centre_[2]};
  const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& v : u) v /= n;
  // The axis least aligned with u, made perpendicular to it.
  int k = 0;
  for (int i = 1; i < 3; i++)
    if (std::fabs(u[i]) < std::fabs(u[k])) k = i;
  double e[3] = {0, 0, 0};
  e[k] = 1;
  const double d = u[k];
  double m = 0;
  // b1 has squared length 1 - d^2 before scaling. The smallest component of a unit vector has d^2
  // <= 1/3, so this is at least 2/3 and the division is well conditioned.
  for (int i = 0; i < 3; i++) {
    b1[i] = e[i] - d * u[i];
    m += b1[i] * b1[i];
  }
  m = std::sqrt(m);
  for (int i = 0; i < 3; i++) b1[i] /= m;
  b2[0] = u[1] * b1[2] - u[2] * b1[1];
  b2[1] = u[2] * b1[0] - u[0] * b1[2];
  b2[2] = u[0] * b1[1] - u[1] * b1[0];
}

// Steps in the tangent plane and then pulls the result back along the radius. With centre 0,
// radius 1, x = (0, 0, 1) and delta = (1, 0), v is (1, 0, 1) and out about (0.707, 0, 0.707).
bool SphereManifold::Plus(const double* x, const double* delta, double* out) const {
  double b1[3], b2[3];
  tangent_basis(x, b1, b2);
  double v[3];
  double n = 0;
  for (int i = 0; i < 3; i++) {
    v[i] = x[i] - centre_[i] + b1[i] * delta[0] + b2[i] * delta[1];
    n += v[i] * v[i];
  }
  n = std::sqrt(n);
  for (int i = 0; i < 3; i++) out[i] = centre_[i] + radius_ * v[i] / n;
  return std::isfinite(n) && n > 0;
}

// For x on the sphere the pull-back has no first-order effect on a tangent step, so the derivative
// at zero is just the basis, one vector per column.
bool SphereManifold::PlusJacobian(const double* x, double* jacobian) const {
  double b1[3], b2[3];
  tangent_basis(x, b1, b2);
  for (int i = 0; i < 3; i++) {
    jacobian[2 * i] = b1[i];
    jacobian[2 * i + 1] = b2[i];
  }
  return true;
}

bool SphereManifold::Minus(const double* y, const double* x, double* delta) const {
  double b1[3], b2[3];
  tangent_basis(x, b1, b2);
  const double d[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
  delta[0] = b1[0] * d[0] + b1[1] * d[1] + b1[2] * d[2];
  delta[1] = b2[0] * d[0] + b2[1] * d[1] + b2[2] * d[2];
  return true;
}

// The transpose of PlusJacobian, which is its left inverse because b1 and b2 are orthonormal.
bool SphereManifold::MinusJacobian(const double* x, double* jacobian) const {
  double b1[3], b2[3];
  tangent_basis(x, b1, b2);
  for (int i = 0; i < 3; i++) {
    jacobian[i] = b1[i];
    jacobian[3 + i] = b2[i];
  }
  return true;
}

}  // namespace detail
}  // namespace Zelkon
