#pragma once
// Shared by the RANSAC P3P report and benchmark: seeded scenes with noise and outliers, the
// rotation error, and one runner per method (Zelkon and the installed peers) on the same data.
//
// Scenes: a 640 x 480 camera with a focal length of 1000 px, points 4 to 12 units deep,
// observations with 1 px Gaussian noise per coordinate, outliers at uniformly random pixels.
// Zelkon gets normalised image rays (x, y, 1) and an angular threshold of 0.002 rad; OpenCV
// the equivalent 2 px reprojection threshold; OpenGV unit bearings and 1 - cos(0.002).

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/scene.h"
#include "zelkon/ransac_p3p.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/sac/Ransac.hpp>
#include <opengv/sac_problems/absolute_pose/AbsolutePoseSacProblem.hpp>
#endif

namespace ransac_p3p_bench {

constexpr double kFocal = 1000.0, kCx = 320.0, kCy = 240.0;
constexpr double kAngleThreshold = 0.002;          // radians
constexpr double kPixelThreshold = kAngleThreshold * kFocal;
constexpr double kConfidence = 0.99;
constexpr int kMaxIterations = 1000;
constexpr double kPi = 3.14159265358979323846;

struct Scene {
  double R[9];  // object to camera
  double C[3];  // camera centre
  std::vector<double> points;  // n * 3, object coordinates
  std::vector<double> pixels;  // n * 2, observed (noisy or outlier)
  std::vector<double> rays;    // n * 3, normalised image rays (x, y, 1)
};

using Rng = zelkon_scene::Rng;

// The shared scene (tests/support/scene.h) with the camera centre uniform in [-5, 5]^3, in
// the layout the peers take.
inline Scene MakeScene(Rng& rng, int n, double outlierRatio) {
  zelkon_scene::SceneOptions o;
  o.n = n;
  o.near = 4.0;
  o.far = 12.0;
  o.pixel_noise = 1.0;
  o.outliers = outlierRatio;
  for (double& c : o.offset) c = zelkon_scene::uniform(rng, -5.0, 5.0);
  const zelkon_scene::Scene z =
      zelkon_scene::make_scene(rng, Zelkon::CameraModel::pinhole(kFocal, kFocal, kCx, kCy), o);
  Scene s;
  std::copy(&z.pose.R[0][0], &z.pose.R[0][0] + 9, s.R);
  zelkon_scene::centre(z.pose, s.C);
  s.points = z.world;
  s.pixels = z.pixels;
  for (int k = 0; k < n; ++k) {
    s.rays.push_back((z.pixels[2 * k] - kCx) / kFocal);
    s.rays.push_back((z.pixels[2 * k + 1] - kCy) / kFocal);
    s.rays.push_back(1.0);
  }
  return s;
}

// Angle of R_est R_true^T in degrees; 180 for an estimate that is not finite (once read as 0).
inline double RotationErrorDeg(const double* Rest, const double* Rtrue) {
  Zelkon::CameraPose a, b;
  std::copy(Rest, Rest + 9, &a.R[0][0]);
  std::copy(Rtrue, Rtrue + 9, &b.R[0][0]);
  const double e = zelkon_scene::rotation_error_deg(a, b);
  return std::isfinite(e) ? e : 180.0;
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
// A scene's correspondences (any scene with `points`, n * 3, and `pixels`, n * 2) as OpenCV's
// solvePnP takes them.
template <class SceneT>
void OpenCVCorrespondences(const SceneT& s, std::vector<cv::Point3d>& obj,
                           std::vector<cv::Point2d>& img) {
  const int n = static_cast<int>(s.points.size() / 3);
  obj.resize(n);
  img.resize(n);
  for (int k = 0; k < n; ++k) {
    obj[k] = cv::Point3d(s.points[3 * k], s.points[3 * k + 1], s.points[3 * k + 2]);
    img[k] = cv::Point2d(s.pixels[2 * k], s.pixels[2 * k + 1]);
  }
}
#endif
#ifdef ZELKON_HAVE_OPENGV
// A scene's correspondences as OpenGV's CentralAbsoluteAdapter takes them: unit bearings of
// the rays and the object points. The adapter keeps references, so both must outlive it.
inline void OpenGVCorrespondences(const Scene& s, opengv::bearingVectors_t& bearings,
                                  opengv::points_t& points) {
  const int n = static_cast<int>(s.points.size() / 3);
  bearings.resize(n);
  points.resize(n);
  for (int k = 0; k < n; ++k) {
    bearings[k] =
        opengv::bearingVector_t(s.rays[3 * k], s.rays[3 * k + 1], s.rays[3 * k + 2]).normalized();
    points[k] = opengv::point_t(s.points[3 * k], s.points[3 * k + 1], s.points[3 * k + 2]);
  }
}
#endif

// One method: runs on a scene, writes the rotation (object to camera), returns success.
struct Method {
  std::string name;
  std::function<bool(const Scene&, double* R)> run;
};

struct Cell {
  int successes = 0;
  std::vector<double> errors;
  double seconds = 0.0;
};

inline std::vector<Method> Methods() {
  std::vector<Method> methods;
  methods.push_back({"Zelkon ZRansacP3P", [](const Scene& s, double* R) {
                       Zelkon::ZRansacP3P ransac;
                       Zelkon::ZP3PModel result;
                       const int n = static_cast<int>(s.points.size() / 3);
                       const bool ok = ransac.RunRansac(
                           const_cast<double*>(s.points.data()), const_cast<double*>(s.rays.data()),
                           n, &result, kAngleThreshold, kConfidence, kMaxIterations, nullptr);
                       result.camera.GetR(R);
                       return ok && ransac.bestInlierCount > 3;
                     }});
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  auto opencv = [](int flags, bool usac) {
    return [flags, usac](const Scene& s, double* R) {
      std::vector<cv::Point3d> obj;
      std::vector<cv::Point2d> img;
      OpenCVCorrespondences(s, obj, img);
      cv::Mat K = (cv::Mat_<double>(3, 3) << kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1);
      cv::Mat rvec, tvec, inliers;
      bool ok;
      if (usac) {
        cv::UsacParams params;
        params.threshold = kPixelThreshold;
        params.confidence = kConfidence;
        params.maxIterations = kMaxIterations;
        params.score = cv::SCORE_METHOD_MSAC;
        ok = cv::solvePnPRansac(obj, img, K, cv::noArray(), rvec, tvec, inliers, params);
      } else {
        ok = cv::solvePnPRansac(obj, img, K, cv::noArray(), rvec, tvec, false, kMaxIterations,
                                static_cast<float>(kPixelThreshold), kConfidence, inliers,
                                flags);
      }
      if (!ok || rvec.empty()) return false;
      cv::Mat Rm;
      cv::Rodrigues(rvec, Rm);
      for (int i = 0; i < 9; ++i) R[i] = Rm.at<double>(i / 3, i % 3);
      return true;
    };
  };
  methods.push_back({"OpenCV solvePnPRansac P3P", opencv(cv::SOLVEPNP_P3P, false)});
  methods.push_back({"OpenCV solvePnPRansac AP3P", opencv(cv::SOLVEPNP_AP3P, false)});
  methods.push_back({"OpenCV solvePnPRansac USAC MSAC", opencv(0, true)});
#endif
#ifdef ZELKON_HAVE_OPENGV
  methods.push_back({"OpenGV Ransac KNEIP", [](const Scene& s, double* R) {
                       using namespace opengv;
                       bearingVectors_t bearings;
                       points_t points;
                       OpenGVCorrespondences(s, bearings, points);
                       absolute_pose::CentralAbsoluteAdapter adapter(bearings, points);
                       sac::Ransac<sac_problems::absolute_pose::AbsolutePoseSacProblem> ransac;
                       ransac.sac_model_ = std::make_shared<
                           sac_problems::absolute_pose::AbsolutePoseSacProblem>(
                           adapter,
                           sac_problems::absolute_pose::AbsolutePoseSacProblem::KNEIP);
                       ransac.threshold_ = 1.0 - std::cos(kAngleThreshold);
                       ransac.max_iterations_ = kMaxIterations;
                       ransac.probability_ = kConfidence;
                       if (!ransac.computeModel()) return false;
                       // OpenGV holds the camera-to-world rotation.
                       const transformation_t& T = ransac.model_coefficients_;
                       for (int i = 0; i < 3; ++i)
                         for (int k = 0; k < 3; ++k) R[3 * i + k] = T(k, i);
                       return true;
                     }});
#endif
  return methods;
}

}  // namespace ransac_p3p_bench
