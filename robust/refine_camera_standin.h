/*
 * Improves a camera pose by repeatedly solving a damped 6x6 system and trying the step it gives.
 * The evaluate lambda is the one place where residuals, losses and derivatives are formed. The
 * loop after it keeps the pose, cost, matrix, gradient and squared sum as one set and replaces
 * them together when a step lowers the cost, so the returned pose never costs more than the
 * initial one. A run that accepts no step still reports success.
 */
#pragma once
// Temporary: the pose refinement through a camera model, until the refinement family's
// detail::refine_camera (resection/pose_refinement.h) is merged; this file goes then.
// Levenberg-Marquardt on pixel residuals through CameraModel::project and its Jacobian,
// R <- exp([w]x) R, t <- t + dt, robust losses by reweighting, as refine_pinhole does.

#include <Eigen/Dense>
#include <cmath>

#include "zelkon/camera_model.h"
#include "zelkon/pose_refinement.h"

namespace Zelkon {
namespace detail {

inline PoseRefinementResult refine_camera(const double* world, const double* image,
                                          const int* idx, int m, const CameraModel& camera,
                                          const CameraPose& initial,
                                          const PoseRefinementOptions& options) {
  using Mat6 = Eigen::Matrix<double, 6, 6>;
  using Vec6 = Eigen::Matrix<double, 6, 1>;
  const double k = options.loss_scale, k2 = k * k;
  auto evaluate = [&](const CameraPose& p, Mat6* H, Vec6* g, double* sum_sq) {
    double cost = 0.0;
    *sum_sq = 0.0;
    if (H) {
      H->setZero();
      g->setZero();
    }
    for (int j = 0; j < m; j++) {
      // A null idx means points 0 to m - 1; the wide type keeps 3 * i from overflowing an int.
      const long long i = idx ? idx[j] : j;
      const double* X = world + 3 * i;
      double y[3], x[3], px[2], J[6];
      for (int a = 0; a < 3; a++) {
        // The rotated point is kept apart from the translated one because the rotation derivative
        // below needs y, not x.
        y[a] = p.R[a][0] * X[0] + p.R[a][1] * X[1] + p.R[a][2] * X[2];
        x[a] = y[a] + p.t[a];
      }
      // One point that cannot be projected makes the whole pose infinitely costly. H and g are
      // then only partly summed, and the caller must not use them.
      if (!camera.project(x, px, H ? J : nullptr)) return HUGE_VAL;
      const double r[2] = {px[0] - image[2 * i], px[1] - image[2 * i + 1]};
      const double s = r[0] * r[0] + r[1] * r[1];
      double rho = s, w = 1.0;
      // With k = 1 and a residual of length 3, s = 9 gives rho = 5 and w = 1/3. At s = k2 both
      // branches give k2, so the cost has no jump.
      if (options.loss == RobustLoss::Huber && s > k2) {
        const double root = std::sqrt(s);
        rho = 2 * k * root - k2;
        w = k / root;
      } else if (options.loss == RobustLoss::Cauchy) {
        rho = k2 * std::log1p(s / k2);
        w = 1.0 / (1.0 + s / k2);
      }
      cost += 0.5 * rho;
      *sum_sq += s;
      if (!H) continue;
      for (int row = 0; row < 2; row++) {
        const double* a = J + 3 * row;
        Vec6 Jr;
        // A small turn w moves y by w x y, and a . (w x y) = w . (y x a), hence the cross product
        // in the first three entries.
        Jr << y[1] * a[2] - y[2] * a[1], y[2] * a[0] - y[0] * a[2], y[0] * a[1] - y[1] * a[0],
            a[0], a[1], a[2];
        *H += w * Jr * Jr.transpose();
        *g += w * r[row] * Jr;
      }
    }
    return std::isfinite(cost) ? cost : HUGE_VAL;
  };

  PoseRefinementResult result;
  result.success = false;
  result.pose = initial;
  result.iterations = 0;
  result.message = "";
  Mat6 H;
  Vec6 g;
  double sum_sq = 0.0;
  double cost = evaluate(initial, &H, &g, &sum_sq);
  result.initial_cost = result.final_cost = cost;
  if (cost == HUGE_VAL) {
    result.rms = HUGE_VAL;
    result.message = "the initial pose gives a non-finite cost (a point it cannot observe)";
    return result;
  }
  CameraPose pose = initial;
  double lambda = 1e-4;
  while (result.iterations < options.max_iterations && cost > 0.0) {
    result.iterations++;
    Mat6 A = H;
    // The floor of 1e-12 times the largest diagonal entry still damps a parameter with almost no
    // curvature.
    for (int p = 0; p < 6; p++) A(p, p) += lambda * std::fmax(H(p, p), 1e-12 * H.diagonal().maxCoeff());
    const Eigen::LLT<Mat6> llt(A);
    if (llt.info() != Eigen::Success) {
      lambda *= 10;
      if (lambda > 1e12) break;
      continue;
    }
    const Vec6 delta = llt.solve(-g);
    if (!delta.allFinite()) break;
    // The decrease promised by the quadratic model, taken with the undamped H; a negligible
    // promise ends the search.
    const double predicted = -g.dot(delta) - 0.5 * delta.dot(H * delta);
    if (predicted <= options.function_tolerance * cost) break;
    const Eigen::Vector3d w = delta.head<3>();
    const double angle = w.norm();
    const Eigen::Matrix3d E =
        angle > 0 ? Eigen::AngleAxisd(angle, w / angle).toRotationMatrix()
                  : Eigen::Matrix3d::Identity();
    CameraPose candidate;
    for (int a = 0; a < 3; a++) {
      for (int b = 0; b < 3; b++)
        candidate.R[a][b] = E(a, 0) * pose.R[0][b] + E(a, 1) * pose.R[1][b] + E(a, 2) * pose.R[2][b];
      candidate.t[a] = pose.t[a] + delta[3 + a];
    }
    Mat6 Hn;
    Vec6 gn;
    double sn = 0.0;
    const double next = evaluate(candidate, &Hn, &gn, &sn);
    // An infinite cost fails this test too, so a half-summed Hn or gn is never adopted.
    if (next < cost) {
      const double decrease = cost - next;
      const double before = cost;
      pose = candidate;
      cost = next;
      H = Hn;
      g = gn;
      sum_sq = sn;
      lambda = std::fmax(lambda * 0.1, 1e-12);
      if (decrease <= options.function_tolerance * before) break;
    } else {
      lambda *= 10;
      if (lambda > 1e12) break;
    }
  }
  result.pose = pose;
  result.final_cost = cost;
  result.rms = std::sqrt(sum_sq / m);
  result.success = true;
  return result;
}

}  // namespace detail
}  // namespace Zelkon
