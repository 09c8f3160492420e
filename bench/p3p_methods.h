#pragma once
// The three-point resection methods compared by the P3P benchmark and report, each with its
// input prepared once in the method's own format, so that a timed call is the method alone.
// Zelkon: p3p on the double-precision rays and points; the single-precision classes, Solve
// plus GetPHQCHorn for every solution, on the same values rounded to float. OpenCV: solveP3P
// with an identity camera matrix on normalised image points (points in front only). OpenGV:
// p3p_kneip and p3p_gao on unit bearing vectors. Every method's poses are turned into
// x = R X + t for the comparison, outside its timed call.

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

// p3p: the problem's own double arrays.
inline int solve_zelkon_p3p_raw(const P3PProblem& p, Zelkon::CameraPose poses[4]) {
  return Zelkon::p3p(p.rays, p.points, poses);
}

inline int solve_zelkon_p3p(const P3PProblem& p, PoseRt* out) {
  Zelkon::CameraPose poses[4];
  const int n = solve_zelkon_p3p_raw(p, poses);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < 3; j++) {
      out[i].t[j] = poses[i].t[j];
      for (int k = 0; k < 3; k++) out[i].R[3 * j + k] = poses[i].R[j][k];
    }
  }
  return n;
}

// The classes: the problem's rays and points rounded to float.
struct ZelkonP3PInput {
  std::vector<Zelkon::Point3<float>> rays;
  std::vector<Zelkon::Point3<float>> points;
};

inline ZelkonP3PInput zelkon_p3p_input(const P3PProblem& p) {
  ZelkonP3PInput in;
  for (int k = 0; k < 3; k++) {
    in.rays.emplace_back(static_cast<float>(p.rays[k][0]), static_cast<float>(p.rays[k][1]),
                         static_cast<float>(p.rays[k][2]));
    in.points.emplace_back(static_cast<float>(p.points[k][0]), static_cast<float>(p.points[k][1]),
                           static_cast<float>(p.points[k][2]));
  }
  return in;
}

// The timed call: Solve, and the pose of every solution as the class gives it (R and centre).
template <class Solver>
inline int solve_zelkon_raw(const ZelkonP3PInput& in, Pose* poses) {
  Solver solver(in.rays, in.points, kFischlerTolerance);
  const int n = solver.Solve();
  int kept = 0;
  for (int i = 0; i < n && kept < kMaxP3PSolutions; i++) {
    double q[4];
    if (solver.GetPHQCHorn(i, q, poses[kept].C, poses[kept].R)) kept++;
  }
  return kept;
}

template <class Solver>
inline int solve_zelkon(const ZelkonP3PInput& in, PoseRt* out) {
  Pose poses[kMaxP3PSolutions];
  const int n = solve_zelkon_raw<Solver>(in, poses);
  for (int i = 0; i < n; i++) {
    std::copy(poses[i].R, poses[i].R + 9, out[i].R);
    mat3_apply(poses[i].R, poses[i].C, out[i].t);
    for (double& c : out[i].t) c = -c;
  }
  return n;
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
struct OpenCvP3PInput {
  cv::Mat object;  // 3x3, one object point per row
  cv::Mat image;   // 3x2, normalised image points
};

// Only for problems whose points all lie in front of the camera (rays with z > 0).
inline OpenCvP3PInput opencv_p3p_input(const P3PProblem& p) {
  OpenCvP3PInput in{cv::Mat(3, 3, CV_64F), cv::Mat(3, 2, CV_64F)};
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 3; j++) in.object.at<double>(k, j) = p.points[k][j];
    in.image.at<double>(k, 0) = p.rays[k][0] / p.rays[k][2];
    in.image.at<double>(k, 1) = p.rays[k][1] / p.rays[k][2];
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

inline int solve_opencv(const OpenCvP3PInput& in, int flags, PoseRt* poses) {
  std::vector<cv::Mat> rvecs, tvecs;
  const int n = std::min(solve_opencv_raw(in, flags, rvecs, tvecs), kMaxP3PSolutions);
  for (int i = 0; i < n; i++) {
    cv::Mat R;
    cv::Rodrigues(rvecs[i], R);
    for (int j = 0; j < 3; j++) {
      poses[i].t[j] = tvecs[i].at<double>(j);
      for (int k = 0; k < 3; k++) poses[i].R[3 * j + k] = R.at<double>(j, k);
    }
  }
  return n;
}
#endif

#ifdef ZELKON_BENCH_OPENGV_P3P
struct OpenGvP3PInput {
  opengv::bearingVectors_t bearings;
  opengv::points_t points;
};

inline OpenGvP3PInput opengv_p3p_input(const P3PProblem& p) {
  OpenGvP3PInput in;
  for (int k = 0; k < 3; k++) {
    in.bearings.push_back(Eigen::Vector3d(p.rays[k][0], p.rays[k][1], p.rays[k][2]).normalized());
    in.points.push_back(Eigen::Vector3d(p.points[k][0], p.points[k][1], p.points[k][2]));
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
inline int solve_opengv(const OpenGvP3PInput& in, OpenGvP3P which, PoseRt* poses) {
  const opengv::transformations_t T = solve_opengv_raw(in, which);
  const int n = std::min<int>(static_cast<int>(T.size()), kMaxP3PSolutions);
  for (int i = 0; i < n; i++) {
    double C[3];
    for (int j = 0; j < 3; j++) {
      C[j] = T[i](j, 3);
      for (int k = 0; k < 3; k++) poses[i].R[3 * j + k] = T[i](k, j);
    }
    mat3_apply(poses[i].R, C, poses[i].t);
    for (double& c : poses[i].t) c = -c;
  }
  return n;
}
#endif

}  // namespace bench
