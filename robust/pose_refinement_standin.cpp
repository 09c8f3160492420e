/*
 * Refines a camera pose by Gauss-Newton on a chosen subset of points, minimising the sum of
 * squared residuals. One templated loop serves both entry points; the residual functor passed in
 * supplies two residuals per point and their gradients, either in pixels or on the plane
 * perpendicular to a bearing. Each iteration builds 6x6 normal equations, solves for a rotation
 * and translation step, and halves the step until the cost does not rise. The caller's pose is the
 * starting point and is overwritten only on success.
 */
#include "robust/pose_refinement_standin.h"

#include <Eigen/Dense>
#include <cmath>

namespace Zelkon {
namespace detail {

namespace {

inline void transform(const CameraPose& p, const double* X, double* x) {
  for (int i = 0; i < 3; ++i) x[i] = p.R[i][0] * X[0] + p.R[i][1] * X[1] + p.R[i][2] * X[2] + p.t[i];
}

// exp([w]) by Rodrigues' formula.
void rotation_of(const double w[3], double E[3][3]) {
  const double theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  const double theta = std::sqrt(theta2);
  double a, b;
  // Near zero the quotients below would become 0/0, so the leading series terms replace them. A
  // zero vector gives a = 1, b = 0.5 and E equal to the identity.
  if (theta < 1e-8) {
    a = 1.0 - theta2 / 6.0;
    b = 0.5 - theta2 / 24.0;
  } else {
    a = std::sin(theta) / theta;
    b = (1.0 - std::cos(theta)) / theta2;
  }
  const double K[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      double kk = 0;
      for (int j = 0; j < 3; ++j) kk += K[i][j] * K[j][k];
      E[i][k] = (i == k ? 1.0 : 0.0) + a * K[i][k] + b * kk;
    }
}

// The increment acts on the left, in the camera frame: a point x moves to E x plus the last three
// entries of delta. The Jacobian in refine relies on this convention and on rotation coming first.
CameraPose updated(const CameraPose& p, const double delta[6]) {
  double E[3][3];
  rotation_of(delta, E);
  CameraPose q;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k)
      q.R[i][k] = E[i][0] * p.R[0][k] + E[i][1] * p.R[1][k] + E[i][2] * p.R[2][k];
    q.t[i] = E[i][0] * p.t[0] + E[i][1] * p.t[1] + E[i][2] * p.t[2] + delta[3 + i];
  }
  return q;
}

// One residual pair of a point: r (two values) and its gradients g0, g1 with respect to the
// camera-frame point x. Returns false when the point cannot contribute (behind the camera).
template <class Residual>
bool refine(const Residual& residual, const int* idx, int m, int max_iterations,
            CameraPose* pose) {
  // Six unknowns need at least three points at two residuals each. The pose is left untouched on a
  // false return.
  if (m < 3) return false;
  auto cost_of = [&](const CameraPose& p) {
    double c = 0.0;
    for (int j = 0; j < m; ++j) {
      double r[2], g[2][3];
      if (!residual(p, idx[j], r, g, false)) continue;
      c += r[0] * r[0] + r[1] * r[1];
    }
    return c;
  };
  CameraPose current = *pose;
  double cost = cost_of(current);
  if (!std::isfinite(cost)) return false;
  for (int it = 0; it < max_iterations; ++it) {
    Eigen::Matrix<double, 6, 6> H = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> b = Eigen::Matrix<double, 6, 1>::Zero();
    for (int j = 0; j < m; ++j) {
      double r[2], g[2][3];
      if (!residual(current, idx[j], r, g, true)) continue;
      double x[3];
      transform(current, residual.world + 3 * idx[j], x);
      for (int e = 0; e < 2; ++e) {
        Eigen::Matrix<double, 6, 1> J;
        // A small rotation w moves x by w cross x, so the rotation part of the gradient is x cross
        // g and the translation part is g itself. For x = (0, 0, 2) and g = (5, 0, 0) the rotation
        // part is (0, 10, 0).
        J << x[1] * g[e][2] - x[2] * g[e][1], x[2] * g[e][0] - x[0] * g[e][2],
            x[0] * g[e][1] - x[1] * g[e][0], g[e][0], g[e][1], g[e][2];
        H.selfadjointView<Eigen::Lower>().rankUpdate(J);
        b += J * r[e];
      }
    }
    // Only the lower triangle was accumulated; this mirrors it into the upper one before
    // factorising.
    H = H.selfadjointView<Eigen::Lower>();
    Eigen::LDLT<Eigen::Matrix<double, 6, 6>> ldlt(H);
    if (ldlt.info() != Eigen::Success) break;
    Eigen::Matrix<double, 6, 1> step = -ldlt.solve(b);
    if (!step.allFinite()) break;
    bool improved = false;
    // Tries the full step, then 1/2 down to 1/32 of it. If none is accepted, current stays as it
    // was and the iteration ends.
    for (int halving = 0; halving < 6; ++halving) {
      double delta[6];
      for (int i = 0; i < 6; ++i) delta[i] = step[i];
      const CameraPose next = updated(current, delta);
      const double c = cost_of(next);
      // A NaN cost fails this test, so such a step is halved like one that raises the cost.
      if (c <= cost) {
        const bool small = step.norm() < 1e-12 * (1.0 + std::fabs(current.t[0]) +
                                                  std::fabs(current.t[1]) +
                                                  std::fabs(current.t[2]));
        current = next;
        const double previous = cost;
        cost = c;
        // A tiny step or a relative gain of no more than 1e-12 is still kept, but it ends the
        // loop.
        improved = !small && c < previous * (1.0 - 1e-12);
        break;
      }
      step *= 0.5;
    }
    if (!improved) break;
  }
  *pose = current;
  return true;
}

struct PinholeResidual {
  const double* world;
  const double* image;
  double fx, fy, cx, cy;
  // On a false return r and g are not filled in, so callers must skip the point. Cost evaluations
  // pass grad as false to avoid the derivative work.
  bool operator()(const CameraPose& p, int k, double r[2], double g[2][3], bool grad) const {
    double x[3];
    transform(p, world + 3 * k, x);
    if (!(x[2] > 0.0)) return false;
    const double iz = 1.0 / x[2];
    r[0] = fx * x[0] * iz + cx - image[2 * k];
    r[1] = fy * x[1] * iz + cy - image[2 * k + 1];
    if (grad) {
      g[0][0] = fx * iz, g[0][1] = 0.0, g[0][2] = -fx * x[0] * iz * iz;
      g[1][0] = 0.0, g[1][1] = fy * iz, g[1][2] = -fy * x[1] * iz * iz;
    }
    return true;
  }
};

struct BearingResidual {
  const double* world;
  const double* bearings;
  bool operator()(const CameraPose& p, int k, double r[2], double g[2][3], bool grad) const {
    double x[3];
    transform(p, world + 3 * k, x);
    const double* bk = bearings + 3 * k;
    // A basis e1, e2 of the plane perpendicular to the bearing.
    const double ax = std::fabs(bk[0]), ay = std::fabs(bk[1]), az = std::fabs(bk[2]);
    double a[3] = {0, 0, 0};
    // Picks the axis on which the bearing is smallest, which keeps the cross product below well
    // away from zero length. The basis depends on the bearing alone, so residuals stay comparable
    // from pose to pose.
    a[ax <= ay && ax <= az ? 0 : (ay <= az ? 1 : 2)] = 1.0;
    double e1[3] = {bk[1] * a[2] - bk[2] * a[1], bk[2] * a[0] - bk[0] * a[2],
                    bk[0] * a[1] - bk[1] * a[0]};
    const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& v : e1) v /= n1;
    const double e2[3] = {bk[1] * e1[2] - bk[2] * e1[1], bk[2] * e1[0] - bk[0] * e1[2],
                          bk[0] * e1[1] - bk[1] * e1[0]};
    const double c = bk[0] * x[0] + bk[1] * x[1] + bk[2] * x[2];
    if (!(c > 0.0)) return false;
    const double ic = 1.0 / c;
    const double p1 = e1[0] * x[0] + e1[1] * x[1] + e1[2] * x[2];
    const double p2 = e2[0] * x[0] + e2[1] * x[1] + e2[2] * x[2];
    // The squares of the two residuals add up to the squared tangent of the angle. Bearing (0, 0,
    // 1) and x = (1, 0, 2) give r = (0, -0.5), whose squares sum to 0.25.
    r[0] = p1 * ic;
    r[1] = p2 * ic;
    if (grad) {
      for (int i = 0; i < 3; ++i) {
        // Quotient rule for p1 / c, where the gradient of p1 is e1 and that of c is the bearing.
        g[0][i] = (e1[i] - r[0] * bk[i]) * ic;
        g[1][i] = (e2[i] - r[1] * bk[i]) * ic;
      }
    }
    return true;
  }
};

}  // namespace

// idx selects points by number: entry k reads world at 3k and image at 2k.
bool refine_pinhole_standin(const double* world, const double* image, const int* idx, int m,
                            double fx, double fy, double cx, double cy, int max_iterations,
                            CameraPose* pose) {
  return refine(PinholeResidual{world, image, fx, fy, cx, cy}, idx, m, max_iterations, pose);
}

// The bearings must have unit length, since e2 takes its length from them and is not normalised.
bool refine_bearings_standin(const double* world, const double* unit_bearings, const int* idx,
                             int m, int max_iterations, CameraPose* pose) {
  return refine(BearingResidual{world, unit_bearings}, idx, m, max_iterations, pose);
}

}  // namespace detail
}  // namespace Zelkon
