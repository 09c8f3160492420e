#pragma once
// The three-point resection methods compared by the P3P benchmark and report, each with its
// input prepared once in the method's own format, so that a timed call is the method alone.
// Zelkon: Solve plus GetPHQCHorn for every solution. OpenCV: solveP3P with an identity camera
// matrix on normalised image points. OpenGV: p3p_kneip and p3p_gao on unit bearing vectors.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "p3p_scene.h"
#include "zelkon/p3p.h"
#include "zelkon/point.h"

// OpenGV hands its P3P solutions back in a std::vector with Eigen's aligned allocator. Under
// AddressSanitizer Eigen allocates through its own aligned malloc instead of malloc, so the
// bench could not free a vector that the uninstrumented libopengv allocated: the OpenGV P3P
// peers are left out of sanitizer builds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELKON_BENCH_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELKON_BENCH_ASAN
#endif
#if defined(ZELKON_HAVE_OPENGV) && !defined(ZELKON_BENCH_ASAN)
#define ZELKON_BENCH_OPENGV_P3P
#endif

#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef ZELKON_BENCH_OPENGV_P3P
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#endif

namespace bench {

// Tolerance of the Fischler solver's degeneracy tests, the value the library's RANSAC uses.
constexpr double kFischlerTolerance = 1e-5;

// Upper bound on the number of solutions any compared method returns (Fischler: 8).
constexpr int kMaxP3PSolutions = 8;

struct ZelkonP3PInput {
  std::vector<Zelkon::Point3<float>> rays;
  std::vector<Zelkon::Point3<float>> points;
};

inline ZelkonP3PInput zelkon_p3p_input(const P3PScene& s) {
  ZelkonP3PInput in;
  for (int k = 0; k < 3; k++) {
    in.rays.emplace_back(s.rays[k][0], s.rays[k][1], s.rays[k][2]);
    in.points.emplace_back(s.points[k][0], s.points[k][1], s.points[k][2]);
  }
  return in;
}

// Solve and recover the pose of every solution; returns the number of poses.
template <class Solver>
inline int solve_zelkon(const ZelkonP3PInput& in, Pose* poses) {
  Solver solver(in.rays, in.points, kFischlerTolerance);
  const int n = solver.Solve();
  int kept = 0;
  for (int i = 0; i < n && kept < kMaxP3PSolutions; i++) {
    double q[4];
    if (solver.GetPHQCHorn(i, q, poses[kept].C, poses[kept].R)) kept++;
  }
  return kept;
}

#ifdef ZELKON_HAVE_EIGEN
// Diagnostics. doublePose: the distance triples of a Zelkon solver turned into poses in double
// precision (points placed on the rays, Eigen's umeyama with scaling, centre = -R^T t as the
// library computes it). Separates the accuracy of the distances from that of the pose
// recovery.
// With doubleSides the solver's squared side lengths, which it computes in single precision,
// are replaced by double-precision ones before Solve; that isolates their rounding.
// Without doublePose the poses come from GetPHQCHorn as usual.
template <class Solver>
inline int solve_zelkon_variant(const ZelkonP3PInput& in, const P3PScene& s, Pose* poses,
                                bool doubleSides, bool doublePose) {
  Solver solver(in.rays, in.points, kFischlerTolerance);
  Eigen::Matrix3d object, camera;
  for (int k = 0; k < 3; k++) {
    double P[3];
    widen3(s.points[k], P);
    object.col(k) = Eigen::Vector3d(P[0], P[1], P[2]);
  }
  if (doubleSides) {
    solver.sqDist01 = (object.col(0) - object.col(1)).squaredNorm();
    solver.sqDist02 = (object.col(0) - object.col(2)).squaredNorm();
    solver.sqDist12 = (object.col(1) - object.col(2)).squaredNorm();
  }
  const int n = std::min(solver.Solve(), kMaxP3PSolutions);
  if (!doublePose) {
    int kept = 0;
    for (int i = 0; i < n; i++) {
      double q[4];
      if (solver.GetPHQCHorn(i, q, poses[kept].C, poses[kept].R)) kept++;
    }
    return kept;
  }
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < 3; k++) {
      double r[3];
      widen3(s.rays[k], r);
      camera.col(k) = Eigen::Vector3d(r[0], r[1], r[2]).normalized() * solver.solutions[i][k];
    }
    const Eigen::Matrix4d T = Eigen::umeyama(object, camera, true);
    const Eigen::Matrix3d sR = T.topLeftCorner<3, 3>();
    const Eigen::Matrix3d R = sR / std::cbrt(sR.determinant());
    const Eigen::Vector3d C = -R.transpose() * T.topRightCorner<3, 1>();
    for (int j = 0; j < 3; j++) {
      poses[i].C[j] = C(j);
      for (int k = 0; k < 3; k++) poses[i].R[3 * j + k] = R(j, k);
    }
  }
  return n;
}
#endif

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
struct OpenCvP3PInput {
  cv::Mat object;  // 3x3, one object point per row
  cv::Mat image;   // 3x2, normalised image points
};

inline OpenCvP3PInput opencv_p3p_input(const P3PScene& s) {
  OpenCvP3PInput in{cv::Mat(3, 3, CV_64F), cv::Mat(3, 2, CV_64F)};
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 3; j++) in.object.at<double>(k, j) = s.points[k][j];
    in.image.at<double>(k, 0) = static_cast<double>(s.rays[k][0]) / s.rays[k][2];
    in.image.at<double>(k, 1) = static_cast<double>(s.rays[k][1]) / s.rays[k][2];
  }
  return in;
}

inline const cv::Mat& opencv_identity_camera() {
  static const cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
  return K;
}

// The timed call: rotation vectors and translations as OpenCV returns them.
inline int solve_opencv_raw(const OpenCvP3PInput& in, int flags, std::vector<cv::Mat>& rvecs,
                            std::vector<cv::Mat>& tvecs) {
  return cv::solveP3P(in.object, in.image, opencv_identity_camera(), cv::noArray(), rvecs, tvecs, flags);
}

inline int solve_opencv(const OpenCvP3PInput& in, int flags, Pose* poses) {
  std::vector<cv::Mat> rvecs, tvecs;
  const int n = solve_opencv_raw(in, flags, rvecs, tvecs);
  for (int i = 0; i < n; i++) {
    cv::Mat R;
    cv::Rodrigues(rvecs[i], R);
    double t[3];
    for (int j = 0; j < 3; j++) {
      t[j] = tvecs[i].at<double>(j);
      for (int k = 0; k < 3; k++) poses[i].R[3 * j + k] = R.at<double>(j, k);
    }
    mat3_apply_transposed(poses[i].R, t, poses[i].C);
    for (double& c : poses[i].C) c = -c;
  }
  return n;
}
#endif

#ifdef ZELKON_BENCH_OPENGV_P3P
struct OpenGvP3PInput {
  opengv::bearingVectors_t bearings;
  opengv::points_t points;
};

inline OpenGvP3PInput opengv_p3p_input(const P3PScene& s) {
  OpenGvP3PInput in;
  for (int k = 0; k < 3; k++) {
    in.bearings.push_back(Eigen::Vector3d(s.rays[k][0], s.rays[k][1], s.rays[k][2]).normalized());
    in.points.push_back(Eigen::Vector3d(s.points[k][0], s.points[k][1], s.points[k][2]));
  }
  return in;
}

enum class OpenGvP3P { Kneip, Gao };

inline opengv::transformations_t solve_opengv_raw(const OpenGvP3PInput& in, OpenGvP3P which) {
  opengv::absolute_pose::CentralAbsoluteAdapter adapter(in.bearings, in.points);
  return which == OpenGvP3P::Kneip ? opengv::absolute_pose::p3p_kneip(adapter)
                                   : opengv::absolute_pose::p3p_gao(adapter);
}

// OpenGV gives the camera-to-world rotation and the camera position.
inline int solve_opengv(const OpenGvP3PInput& in, OpenGvP3P which, Pose* poses) {
  const opengv::transformations_t T = solve_opengv_raw(in, which);
  const int n = std::min<int>(static_cast<int>(T.size()), kMaxP3PSolutions);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < 3; j++) {
      poses[i].C[j] = T[i](j, 3);
      for (int k = 0; k < 3; k++) poses[i].R[3 * j + k] = T[i](k, j);
    }
  }
  return n;
}
#endif

}  // namespace bench
