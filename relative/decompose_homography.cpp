// decompose_homography: the analytic decomposition of Faugeras and Lustman (1988), in the
// SVD form of Ma, Soatto, Kosecka and Sastry (An Invitation to 3-D Vision, 5.3).
#include <Eigen/Dense>
#include <cmath>

#include "relative/projective.h"
#include "zelkon/two_view.h"

namespace Zelkon {

namespace {

// K^-1 of a camera model's pinhole part (focal lengths, principal point).
Eigen::Matrix3d inverse_intrinsics(const CameraModel& c) {
  const double* p = c.params();
  const int f = c.focal_count();
  const double fx = p[0], fy = p[f - 1], cx = p[f], cy = p[f + 1];
  Eigen::Matrix3d K;
  K << fx, 0, cx, 0, fy, cy, 0, 0, 1;
  return K.inverse();
}

}  // namespace

namespace detail {

int decompose_euclidean_homography(const double H_in[9], HomographyMotion motions[4]) {
  Eigen::Matrix3d H;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) H(i, j) = H_in[3 * i + j];
  if (!H.allFinite()) return 0;
  // Scaled so that the middle singular value is 1 and the determinant positive (the cameras
  // on one side of the plane).
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Vector3d sv = svd.singularValues();
  if (!(sv[1] > 0.0) || !(sv[2] > 1e-12 * sv[0])) return 0;  // singular
  H /= sv[1];
  if (H.determinant() < 0) H = -H;
  const double s1 = (sv[0] / sv[1]) * (sv[0] / sv[1]), s3 = (sv[2] / sv[1]) * (sv[2] / sv[1]);
  // No translation: H is a rotation, no plane can be recovered.
  if (!(s1 - s3 > 1e-12)) return 0;
  Eigen::Matrix3d V = svd.matrixV();
  if (V.determinant() < 0) V = -V;
  const Eigen::Vector3d v1 = V.col(0), v2 = V.col(1), v3 = V.col(2);
  const double a = std::sqrt(std::fmax(0.0, 1.0 - s3)), b = std::sqrt(std::fmax(0.0, s1 - 1.0));
  const double c = 1.0 / std::sqrt(s1 - s3);
  int count = 0;
  for (int branch = 0; branch < 2; ++branch) {
    const Eigen::Vector3d u = (a * v1 + (branch == 0 ? b : -b) * v3) * c;
    Eigen::Matrix3d U, W;
    U << v2, u, v2.cross(u);
    const Eigen::Vector3d Hv2 = H * v2, Hu = H * u;
    W << Hv2, Hu, Hv2.cross(Hu);
    const Eigen::Matrix3d R = W * U.transpose();
    const Eigen::Vector3d N = v2.cross(u);
    const Eigen::Vector3d T = (H - R) * N;  // H = R + T N^T, T = t / d
    if (!(T.norm() > 0.0) || !R.allFinite()) continue;
    for (int sign = 1; sign >= -1; sign -= 2) {
      // The visibility test: the plane in front of camera 1 along its optical axis, the
      // normal pointing away from the camera (normal . X = d > 0 for its points).
      const Eigen::Vector3d n = sign * N, t = (sign * T).normalized();
      if (!(n.z() > 0.0)) continue;
      HomographyMotion& m = motions[count++];
      for (int i = 0; i < 3; ++i) {
        m.pose.t[i] = t[i];
        m.normal[i] = n[i];
        for (int j = 0; j < 3; ++j) m.pose.R[i][j] = R(i, j);
      }
    }
  }
  return count;
}

}  // namespace detail

int decompose_homography(const double H_in[3][3], const CameraModel& camera1,
                         const CameraModel& camera2, HomographyMotion motions[4]) {
  if (!camera1.valid() || !camera2.valid()) return 0;
  Eigen::Matrix3d G;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) G(i, j) = H_in[i][j];
  if (!G.allFinite()) return 0;
  Eigen::Matrix3d K1;
  {
    const double* p = camera1.params();
    const int f = camera1.focal_count();
    K1 << p[0], 0, p[f], 0, p[f - 1], p[f + 1], 0, 0, 1;
  }
  // The Euclidean homography between normalised image points.
  const Eigen::Matrix3d H = inverse_intrinsics(camera2) * G * K1;
  double h[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h[3 * i + j] = H(i, j);
  return detail::decompose_euclidean_homography(h, motions);
}

}  // namespace Zelkon
