#include "robust/pose_information.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "resection/pose_refinement.h"

namespace Zelkon {
namespace detail {

PoseInformation pinhole_information(const double* world, const double* image, const int* idx,
                                    int m, double fx, double fy, double cx, double cy,
                                    const CameraPose& pose, const double middle[3]) {
  PoseInformation info{};
  info.used = pose_normal_matrix_pinhole(world, image, idx, m, fx, fy, cx, cy, pose, middle,
                                         info.H);
  return info;
}

PoseInformation camera_information(const double* world, const double* image, const int* idx,
                                   int m, const CameraModel& camera, const CameraPose& pose,
                                   const double middle[3]) {
  PoseInformation info{};
  info.used = pose_normal_matrix_camera(world, image, idx, m, camera, pose, middle, info.H);
  return info;
}

PoseInformation bearing_information(const double* world, const double* bearings,
                                    const int* idx, int m, const CameraPose& pose,
                                    const double middle[3]) {
  PoseInformation info{};
  info.used = pose_normal_matrix_bearings(world, bearings, idx, m, pose, middle, info.H);
  return info;
}

PoseInformation rig_information(const double* world, const double* observations,
                                const int* idx, int m, const RigCamera* rig,
                                const CameraPose& pose, const double middle[3]) {
  PoseInformation info{};
  info.used = pose_normal_matrix_rig(world, observations, idx, m, rig, pose, middle, info.H);
  return info;
}

PoseSpread pose_spread(const PoseInformation& info, const CameraPose& pose,
                       const double middle[3], double sigma, double sigma_covariance,
                       double covariance[36]) {
  const double inf = std::numeric_limits<double>::infinity();
  PoseSpread spread{inf, inf};
  using Matrix6 = Eigen::Matrix<double, 6, 6>;
  const Matrix6 H = Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(info.H);
  // Equilibrated so that the conditioning does not depend on the units of w and d.
  Eigen::Matrix<double, 6, 1> s;
  for (int i = 0; i < 6; ++i) {
    if (!(H(i, i) > 0.0) || !std::isfinite(H(i, i))) return spread;
    s[i] = 1.0 / std::sqrt(H(i, i));
  }
  const Matrix6 S = s.asDiagonal() * H * s.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<Matrix6> eigen(S);
  if (eigen.info() != Eigen::Success) return spread;
  const Eigen::Matrix<double, 6, 1> lambda = eigen.eigenvalues();  // ascending
  // Rounding alone leaves the smallest eigenvalue about 1e-16 of the largest: below 1e-13
  // of it the information does not tell that direction apart from none.
  if (!(lambda[0] > 1e-13 * lambda[5])) return spread;
  // (J^T J)^-1 for (w, d): d moves the middle's camera-frame position p = R m + t.
  const Matrix6 inverse = s.asDiagonal() *
                          (eigen.eigenvectors() * lambda.cwiseInverse().asDiagonal() *
                           eigen.eigenvectors().transpose()) *
                          s.asDiagonal();
  // The turn: the largest eigenvalue of the rotation block (the turn's marginal covariance,
  // the same about any pivot).
  const Eigen::Matrix3d turn = inverse.topLeftCorner<3, 3>();
  const double turn_variance =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(turn, Eigen::EigenvaluesOnly)
          .eigenvalues()[2];
  Eigen::Vector3d Rm;
  for (int i = 0; i < 3; ++i)
    Rm[i] = pose.R[i][0] * middle[0] + pose.R[i][1] * middle[1] + pose.R[i][2] * middle[2];
  const Eigen::Vector3d p = Rm + Eigen::Vector3d(pose.t[0], pose.t[1], pose.t[2]);
  const double distance = p.norm();
  const Eigen::Vector3d u = p / distance;
  const double depth_variance = u.dot(inverse.bottomRightCorner<3, 3>() * u);
  spread.turn = sigma * std::sqrt(std::fmax(turn_variance, 0.0));
  spread.relative_depth = distance > 0.0
                              ? sigma * std::sqrt(std::fmax(depth_variance, 0.0)) / distance
                              : inf;
  // To (w, dt) with t <- t + dt: dp = dt + w x R m, so dt = d + [R m]x w.
  Matrix6 M = Matrix6::Identity();
  M(3, 1) = -Rm[2], M(3, 2) = Rm[1];
  M(4, 0) = Rm[2], M(4, 2) = -Rm[0];
  M(5, 0) = -Rm[1], M(5, 1) = Rm[0];
  const Matrix6 C = sigma_covariance * sigma_covariance * (M * inverse * M.transpose());
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) covariance[6 * i + j] = 0.5 * (C(i, j) + C(j, i));
  return spread;
}

}  // namespace detail
}  // namespace Zelkon
