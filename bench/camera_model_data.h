// Camera models with distortion, the same coefficients for Zelkon and OpenCV: points over
// each model's field, and OpenCV's K and distCoeffs (or fisheye D) for the same model:
// 4 coefficients for SIMPLE_RADIAL, RADIAL and the eight-parameter OPENCV, 5 for OPENCV, 8
// for FULL_OPENCV (OpenCV's rational model).
#pragma once

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pose_scenes.h"
#include "zelkon/camera_model.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

namespace camera_bench {

struct ModelSet {
  std::string name;
  Zelkon::CameraModel model;
  double half_fov;  // radians from the axis over which points are drawn
};

using zelkon_scene::opencv_eight;

inline std::vector<ModelSet> model_sets() {
  using Zelkon::CameraModel;
  return {
      {"mild_barrel", CameraModel::opencv(800, 800, 640, 480, -0.08, 0.02, 0.0005, -0.0003, 0), 0.7},
      {"strong_barrel", CameraModel::opencv(600, 600, 640, 480, -0.3, 0.1, 0, 0, 0), 0.75},
      {"barrel_tangential_k3", CameraModel::opencv(700, 710, 630, 470, -0.28, 0.07, 0.0012, -0.0008, -0.01), 0.7},
      {"mild_pincushion", CameraModel::opencv(800, 800, 640, 480, 0.08, 0.02, 0, 0, 0), 0.7},
      {"strong_pincushion", CameraModel::opencv(500, 500, 640, 480, 0.4, 0.2, 0.001, 0.001, 0.05), 0.6},
      {"fisheye_mild", CameraModel::opencv_fisheye(300, 300, 640, 480, 0.05, 0.01, -0.002, 0.0005), 1.3},
      {"fisheye_180", CameraModel::opencv_fisheye(320, 320, 640, 640, -0.02, 0.003, -0.0004, 0.00002), 1.5},
      {"simple_radial", CameraModel::simple_radial(600, 640, 480, -0.12), 0.75},
      {"radial", CameraModel::radial(600, 640, 480, -0.2, 0.03), 0.75},
      {"opencv_eight", opencv_eight(700, 710, 630, 470, -0.28, 0.07, 0.0012, -0.0008), 0.7},
      {"full_opencv", CameraModel::full_opencv(700, 705, 630, 470, -0.3, 0.08, 0.0011, -0.0007,
                                               -0.01, 0.05, 0.01, 0.002), 0.75},
      {"full_opencv_wide", CameraModel::full_opencv(400, 400, 640, 480, 2.0, 0.5, 0.0005, 0.0003,
                                                    0.01, 2.3, 1.2, 0.1), 1.2},
  };
}

inline bool is_fisheye(const Zelkon::CameraModel& m) {
  return m.type() == Zelkon::CameraModelType::OpenCVFisheye;
}

// Camera-frame points (x, y, z interleaved) with directions spread over the cap.
inline std::vector<double> cap_points(double half_fov, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<double> pts(3 * n);
  for (int i = 0; i < n; i++) zelkon_scene::cap_point(rng, half_fov, 1, 30, &pts[3 * i]);
  return pts;
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
inline cv::Matx33d opencv_K(const Zelkon::CameraModel& m) {
  const double* p = m.params();
  const int nf = m.focal_count();
  return cv::Matx33d(p[0], 0, p[nf], 0, p[nf - 1], p[nf + 1], 0, 0, 1);
}
// The model's own coefficients, unchanged: (k1, k2, p1, p2[, k3[, k4, k5, k6]]), with the
// coefficients SIMPLE_RADIAL and RADIAL lack as 0, or the fisheye's (k1, k2, k3, k4).
inline cv::Mat opencv_distortion(const Zelkon::CameraModel& m) {
  const double* p = m.params();
  const int nf = m.focal_count(), extra = m.parameter_count() - nf - 2;
  if (is_fisheye(m) || extra >= 4)
    return cv::Mat(1, extra, CV_64F, const_cast<double*>(p + nf + 2)).clone();
  cv::Mat d = cv::Mat::zeros(1, 4, CV_64F);
  for (int i = 0; i < extra; i++) d.at<double>(i) = p[nf + 2 + i];
  return d;
}
// Converged inversion (OpenCV's default stops after 5 iterations). The timing rows take 100
// iterations; the agreement report takes 1000, which the wide rational lens needs.
inline cv::TermCriteria opencv_converged(int iterations = 100) {
  return cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, iterations, 1e-15);
}

inline void opencv_project(const Zelkon::CameraModel& m, const cv::Mat& points, cv::Mat& pixels) {
  const cv::Vec3d zero(0, 0, 0);
  if (is_fisheye(m))
    cv::fisheye::projectPoints(points, pixels, zero, zero, opencv_K(m), opencv_distortion(m));
  else
    cv::projectPoints(points, zero, zero, opencv_K(m), opencv_distortion(m), pixels);
}

// Normalised undistorted points (x/z, y/z).
inline void opencv_undistort(const Zelkon::CameraModel& m, const cv::Mat& pixels, cv::Mat& out,
                             int iterations = 100) {
  if (is_fisheye(m))
    cv::fisheye::undistortPoints(pixels, out, opencv_K(m), opencv_distortion(m), cv::noArray(),
                                 cv::noArray(), opencv_converged(iterations));
  else
    cv::undistortPoints(pixels, out, opencv_K(m), opencv_distortion(m), cv::noArray(),
                        cv::noArray(), opencv_converged(iterations));
}
#endif

}  // namespace camera_bench
