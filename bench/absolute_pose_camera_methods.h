#pragma once
// Shared by the distorted-image robust-pose report and benchmark: estimate_absolute_pose with
// an OPENCV camera model next to OpenCV's solvePnPRansac given the same K and distCoeffs, on
// the same scenes; and the pinhole form on the same distorted pixels (the distortion
// ignored), to show what ignoring it costs.
//
// Scenes: a 640 x 480 image of a wide lens, fx = fy = 500 px, principal point (320, 240),
// radial distortion k1 = -0.3, k2 = 0.1 (p1 = p2 = k3 = 0), which moves the image corners by
// about 60 px. Points 4 to 12 units deep, spread over the whole image; their pixels are
// distorted by the formula below (OpenCV's), then get 1 px Gaussian noise per coordinate;
// outliers are at uniformly random pixels of the image.
//
// Every method gets the inlier threshold of 2 px, confidence 0.9999 and at most 10000
// iterations.

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ransac_p3p_methods.h"
#include "zelkon/absolute_pose.h"
#include "zelkon/camera_model.h"

namespace absolute_pose_camera_bench {

constexpr double kFocal = 500.0, kCx = 320.0, kCy = 240.0, kWidth = 640.0, kHeight = 480.0;
constexpr double kK1 = -0.3, kK2 = 0.1;
constexpr double kPixelThreshold = 2.0;
constexpr double kConfidence = 0.9999;
constexpr int kMaxIterations = 10000;

struct Scene {
  double R[9];  // object to camera
  double C[3];  // camera centre
  std::vector<double> points;  // n * 3, object coordinates
  std::vector<double> pixels;  // n * 2, observed in the distorted image
};

// OpenCV's radial model on normalised coordinates (a, b), to pixels.
inline void Distort(double a, double b, double* uv) {
  const double r2 = a * a + b * b, g = 1 + r2 * (kK1 + r2 * kK2);
  uv[0] = kFocal * a * g + kCx;
  uv[1] = kFocal * b * g + kCy;
}

inline Scene MakeScene(ransac_p3p_bench::Rng& rng, int n, double outlier_ratio) {
  Scene s;
  double R[3][3];
  zelkon_scene::random_rotation(rng, R);
  std::copy(&R[0][0], &R[0][0] + 9, s.R);
  // Undistorted normalised coordinates covering the image (its corners lie at r = 1.0).
  std::uniform_real_distribution<double> centre(-5.0, 5.0), a(-0.85, 0.85), b(-0.65, 0.65),
      u(0.0, kWidth), v(0.0, kHeight), depth(4.0, 12.0), unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (double& c : s.C) c = centre(rng);
  for (int k = 0; k < n; ++k) {
    double x, y, uv[2];
    do {
      x = a(rng);
      y = b(rng);
      Distort(x, y, uv);
    } while (!(uv[0] >= 0 && uv[0] < kWidth && uv[1] >= 0 && uv[1] < kHeight));
    const double z = depth(rng);
    const double d[3] = {z * x, z * y, z};
    for (int i = 0; i < 3; ++i)
      s.points.push_back(s.R[i] * d[0] + s.R[3 + i] * d[1] + s.R[6 + i] * d[2] + s.C[i]);
    if (unit(rng) < outlier_ratio) {
      uv[0] = u(rng);
      uv[1] = v(rng);
    } else {
      uv[0] += noise(rng);
      uv[1] += noise(rng);
    }
    s.pixels.push_back(uv[0]);
    s.pixels.push_back(uv[1]);
  }
  return s;
}

// One method: writes the rotation (object to camera) and the camera centre, returns whether
// it reports a pose.
struct Method {
  std::string name;
  std::function<bool(const Scene&, double* R, double* C)> run;
};

inline bool FromZelkon(const Zelkon::AbsolutePoseResult& r, double* R, double* C) {
  for (int i = 0; i < 9; ++i) R[i] = r.pose.R[i / 3][i % 3];
  for (int i = 0; i < 3; ++i)
    C[i] = -(r.pose.R[0][i] * r.pose.t[0] + r.pose.R[1][i] * r.pose.t[1] +
             r.pose.R[2][i] * r.pose.t[2]);
  return r.success;
}

inline Zelkon::AbsolutePoseOptions Options() {
  Zelkon::AbsolutePoseOptions o;
  o.max_error = kPixelThreshold;
  o.confidence = kConfidence;
  o.max_iterations = kMaxIterations;
  return o;
}

inline std::vector<Method> Methods() {
  std::vector<Method> methods;
  methods.push_back({"Zelkon", [](const Scene& s, double* R, double* C) {
                       static const Zelkon::CameraModel camera =
                           Zelkon::CameraModel::opencv(kFocal, kFocal, kCx, kCy, kK1, kK2, 0, 0);
                       const int n = static_cast<int>(s.points.size() / 3);
                       return FromZelkon(Zelkon::estimate_absolute_pose(
                                             n, s.points.data(), s.pixels.data(), camera, Options()),
                                         R, C);
                     }});
  // The pinhole form on the distorted pixels: what ignoring the distortion costs.
  methods.push_back({"Zelkon_pinhole", [](const Scene& s, double* R, double* C) {
                       const int n = static_cast<int>(s.points.size() / 3);
                       return FromZelkon(Zelkon::estimate_absolute_pose(
                                             n, s.points.data(), s.pixels.data(), kFocal, kFocal,
                                             kCx, kCy, Options()),
                                         R, C);
                     }});
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  auto opencv = [](int flags) {
    return [flags](const Scene& s, double* R, double* C) {
      std::vector<cv::Point3d> obj;
      std::vector<cv::Point2d> img;
      ransac_p3p_bench::OpenCVCorrespondences(s, obj, img);
      const cv::Mat K = (cv::Mat_<double>(3, 3) << kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1);
      const cv::Mat dist = (cv::Mat_<double>(1, 5) << kK1, kK2, 0, 0, 0);
      cv::Mat rvec, tvec, inliers;
      const bool ok = cv::solvePnPRansac(obj, img, K, dist, rvec, tvec, false, kMaxIterations,
                                         static_cast<float>(kPixelThreshold), kConfidence,
                                         inliers, flags);
      if (!ok || rvec.empty()) return false;
      cv::Mat Rm;
      cv::Rodrigues(rvec, Rm);
      for (int i = 0; i < 9; ++i) R[i] = Rm.at<double>(i / 3, i % 3);
      for (int i = 0; i < 3; ++i)
        C[i] = -(Rm.at<double>(0, i) * tvec.at<double>(0) + Rm.at<double>(1, i) * tvec.at<double>(1) +
                 Rm.at<double>(2, i) * tvec.at<double>(2));
      return true;
    };
  };
  methods.push_back({"OpenCV_default", opencv(cv::SOLVEPNP_ITERATIVE)});
  methods.push_back({"OpenCV_USAC_MAGSAC", opencv(cv::USAC_MAGSAC)});
#endif
  return methods;
}

}  // namespace absolute_pose_camera_bench
