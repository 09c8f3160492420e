#pragma once
// Shared by the robust-pose report and benchmark: estimate_absolute_pose next to OpenCV's
// solvePnPRansac (its default method, and USAC_MAGSAC) and OpenGV's RANSAC with Kneip's P3P
// followed by its optimizeModelCoefficients, on the same scenes (ransac_p3p_methods.h:
// 640 x 480 camera, f = 1000 px, 1 px noise, outliers at random pixels).
//
// Every method gets the same inlier threshold (2 px; OpenGV, which scores bearings by
// 1 - cos of the angle, the angle of 2 px at the image centre), the same confidence 0.9999
// and the same generous cap of 10000 iterations, so that none stops early for want of
// samples. Each returns the rotation (object to camera) and whether it reports a pose.

#include "ransac_p3p_methods.h"
#include "zelkon/absolute_pose.h"

#ifdef ZELKON_HAVE_OPENGV
#include <opengv/absolute_pose/methods.hpp>
#endif

namespace absolute_pose_bench {

using ransac_p3p_bench::kCx;
using ransac_p3p_bench::kCy;
using ransac_p3p_bench::kFocal;
using ransac_p3p_bench::Method;
using ransac_p3p_bench::Scene;

constexpr double kPixelThreshold = 2.0;
constexpr double kConfidence = 0.9999;
constexpr int kMaxIterations = 10000;

inline std::vector<Method> Methods() {
  std::vector<Method> methods;
  methods.push_back({"Zelkon", [](const Scene& s, double* R) {
                       Zelkon::AbsolutePoseOptions o;
                       o.max_error = kPixelThreshold;
                       o.confidence = kConfidence;
                       o.max_iterations = kMaxIterations;
                       const int n = static_cast<int>(s.points.size() / 3);
                       const Zelkon::AbsolutePoseResult r = Zelkon::estimate_absolute_pose(
                           n, s.points.data(), s.pixels.data(), kFocal, kFocal, kCx, kCy, o);
                       for (int i = 0; i < 9; ++i) R[i] = r.pose.R[i / 3][i % 3];
                       return r.success;
                     }});
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  auto opencv = [](int flags) {
    return [flags](const Scene& s, double* R) {
      std::vector<cv::Point3d> obj;
      std::vector<cv::Point2d> img;
      ransac_p3p_bench::OpenCVCorrespondences(s, obj, img);
      cv::Mat K = (cv::Mat_<double>(3, 3) << kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1);
      cv::Mat rvec, tvec, inliers;
      const bool ok = cv::solvePnPRansac(obj, img, K, cv::noArray(), rvec, tvec, false,
                                         kMaxIterations, static_cast<float>(kPixelThreshold),
                                         kConfidence, inliers, flags);
      if (!ok || rvec.empty()) return false;
      cv::Mat Rm;
      cv::Rodrigues(rvec, Rm);
      for (int i = 0; i < 9; ++i) R[i] = Rm.at<double>(i / 3, i % 3);
      return true;
    };
  };
  methods.push_back({"OpenCV_default", opencv(cv::SOLVEPNP_ITERATIVE)});
  methods.push_back({"OpenCV_USAC_MAGSAC", opencv(cv::USAC_MAGSAC)});
#endif
#ifdef ZELKON_HAVE_OPENGV
  methods.push_back({"OpenGV_KNEIP_optimize", [](const Scene& s, double* R) {
                       using namespace opengv;
                       using Problem = sac_problems::absolute_pose::AbsolutePoseSacProblem;
                       bearingVectors_t bearings;
                       points_t points;
                       ransac_p3p_bench::OpenGVCorrespondences(s, bearings, points);
                       absolute_pose::CentralAbsoluteAdapter adapter(bearings, points);
                       sac::Ransac<Problem> ransac;
                       ransac.sac_model_ = std::make_shared<Problem>(adapter, Problem::KNEIP);
                       ransac.threshold_ = 1.0 - std::cos(std::atan(kPixelThreshold / kFocal));
                       ransac.max_iterations_ = kMaxIterations;
                       ransac.probability_ = kConfidence;
                       if (!ransac.computeModel()) return false;
                       transformation_t refined;
                       ransac.sac_model_->optimizeModelCoefficients(
                           ransac.inliers_, ransac.model_coefficients_, refined);
                       // OpenGV holds the camera-to-world rotation.
                       for (int i = 0; i < 3; ++i)
                         for (int k = 0; k < 3; ++k) R[3 * i + k] = refined(k, i);
                       return true;
                     }});
#endif
  return methods;
}

}  // namespace absolute_pose_bench
