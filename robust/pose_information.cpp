#include "robust/pose_information.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include <type_traits>

#include "geometry/camera_adapter.h"
#include "resection/pose_refinement_residuals.h"
#include "resection/rig_residual.h"

namespace Zelkon {
namespace detail {

namespace {

// Accumulates J^T J and the squared residuals of one observation model (the refinement's,
// resection/pose_refinement_residuals.h) over the subset.
template <class Model>
PoseInformation accumulate(const Model& model, const double* world, const double* obs,
                           const int* idx, int m, const CameraPose& pose) {
  PoseInformation info{};
  for (int j = 0; j < m; ++j) {
    const long long k = idx[j];
    const double* X = world + 3 * k;
    double y[3], x[3];
    for (int i = 0; i < 3; ++i) {
      y[i] = pose.R[i][0] * X[0] + pose.R[i][1] * X[1] + pose.R[i][2] * X[2];
      x[i] = y[i] + pose.t[i];
    }
    double r[2], Jx[2][3];
    if (!model.residual(x, obs + Model::kObservationSize * k, r, Jx)) continue;
    ++info.used;
    for (int row = 0; row < 2; ++row) {
      // d x / d w = -[y]x, d x / d t = I.
      const double* a = Jx[row];
      const double J[6] = {y[1] * a[2] - y[2] * a[1], y[2] * a[0] - y[0] * a[2],
                           y[0] * a[1] - y[1] * a[0], a[0], a[1], a[2]};
      for (int p = 0; p < 6; ++p)
        for (int q = p; q < 6; ++q) info.H[6 * p + q] += J[p] * J[q];
      info.sum_sq += r[row] * r[row];
    }
  }
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < p; ++q) info.H[6 * p + q] = info.H[6 * q + p];
  return info;
}

}  // namespace

PoseInformation pinhole_information(const double* world, const double* image, const int* idx,
                                    int m, double fx, double fy, double cx, double cy,
                                    const CameraPose& pose) {
  return accumulate(PinholeModel{{{fx, fy, cx, cy}}}, world, image, idx, m, pose);
}

PoseInformation camera_information(const double* world, const double* image, const int* idx,
                                   int m, const CameraModel& camera, const CameraPose& pose) {
  return with_camera_adapter(camera, [&](const auto& adapter) {
    using Adapter = std::decay_t<decltype(adapter)>;
    return accumulate(CameraResidual<Adapter>{adapter}, world, image, idx, m, pose);
  });
}

PoseInformation bearing_information(const double* world, const double* bearings,
                                    const int* idx, int m, const CameraPose& pose) {
  return accumulate(BearingModel{}, world, bearings, idx, m, pose);
}

PoseInformation rig_information(const double* world, const double* observations,
                                const int* idx, int m, const RigCamera* rig,
                                const CameraPose& pose) {
  return accumulate(RigResidual{rig}, world, observations, idx, m, pose);
}

PoseSpread pose_spread(const PoseInformation& info, const CameraPose& pose,
                       const double middle[3], double sigma, double sigma_covariance,
                       double covariance[36]) {
  const double inf = std::numeric_limits<double>::infinity();
  PoseSpread spread{inf, inf};
  using Matrix6 = Eigen::Matrix<double, 6, 6>;
  const Matrix6 H = Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(info.H);
  // Equilibrated so that the conditioning does not depend on the units of w and t.
  Eigen::Matrix<double, 6, 1> d;
  for (int i = 0; i < 6; ++i) {
    if (!(H(i, i) > 0.0) || !std::isfinite(H(i, i))) return spread;
    d[i] = 1.0 / std::sqrt(H(i, i));
  }
  const Matrix6 S = d.asDiagonal() * H * d.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<Matrix6> eigen(S);
  if (eigen.info() != Eigen::Success) return spread;
  const Eigen::Matrix<double, 6, 1> lambda = eigen.eigenvalues();  // ascending
  // Rounding alone leaves the smallest eigenvalue about 1e-16 of the largest: below 1e-13
  // of it the information does not tell that direction apart from none.
  if (!(lambda[0] > 1e-13 * lambda[5])) return spread;
  const Matrix6 inverse =
      d.asDiagonal() * (eigen.eigenvectors() * lambda.cwiseInverse().asDiagonal() *
                        eigen.eigenvectors().transpose()) *
      d.asDiagonal();
  // The turn: the largest eigenvalue of the rotation block (the turn's marginal covariance).
  const Eigen::Matrix3d turn = inverse.topLeftCorner<3, 3>();
  const double turn_variance =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(turn, Eigen::EigenvaluesOnly)
          .eigenvalues()[2];
  // The middle sits at p = R m + t in the camera frame, moved by dp = dt - (R m) x w.
  const Eigen::Vector3d Rm(
      pose.R[0][0] * middle[0] + pose.R[0][1] * middle[1] + pose.R[0][2] * middle[2],
      pose.R[1][0] * middle[0] + pose.R[1][1] * middle[1] + pose.R[1][2] * middle[2],
      pose.R[2][0] * middle[0] + pose.R[2][1] * middle[1] + pose.R[2][2] * middle[2]);
  const Eigen::Vector3d p = Rm + Eigen::Vector3d(pose.t[0], pose.t[1], pose.t[2]);
  const double distance = p.norm();
  const Eigen::Vector3d u = p / distance;
  // dp . u = dt . u + w . (R m x u): the row a = (R m x u, u).
  Eigen::Matrix<double, 6, 1> a;
  a << Rm.cross(u), u;
  const double depth_variance = a.dot(inverse * a);
  spread.turn = sigma * std::sqrt(std::fmax(turn_variance, 0.0));
  spread.relative_depth = distance > 0.0
                              ? sigma * std::sqrt(std::fmax(depth_variance, 0.0)) / distance
                              : inf;
  const double s2 = sigma_covariance * sigma_covariance;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) covariance[6 * i + j] = s2 * inverse(i, j);
  return spread;
}

}  // namespace detail
}  // namespace Zelkon
