#pragma once
// Shared by the two-view report: the scenes and the methods (Zelkon, OpenCV, OpenGV), each
// called as a black box on the same data.
//
// Scenes: a 640 x 480 camera with f = 800 px seen twice. Camera 2 sits 0.3 to 1 from camera
// 1 in a random direction and looks at the middle of the scene (6 in front of camera 1); the
// points lie 4 to 8 in front of camera 1 (or on a plane through the middle, tilted up to
// about 17 degrees), inside both images. Inliers carry Gaussian noise of sigma px in both
// images; outliers are pairs of random pixels. Every method gets the same inlier threshold
// (1 px: Sampson error for Zelkon, the epipolar distance for OpenCV, the angle of 1 px for
// OpenGV, which scores 1 - cos of an angle), confidence 0.9999 and at most 10000 iterations.

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "geometry/camera_adapter.h"
#include "relative/sampson.h"
#include "zelkon/camera_model.h"
#include "zelkon/two_view.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/relative_pose/CentralRelativeAdapter.hpp>
#include <opengv/relative_pose/methods.hpp>
#include <opengv/sac/Ransac.hpp>
#include <opengv/sac_problems/relative_pose/CentralRelativePoseSacProblem.hpp>
#endif

namespace two_view_bench {

constexpr double kFocal = 800.0, kCx = 320.0, kCy = 240.0;
constexpr double kThreshold = 1.0;
constexpr double kConfidence = 0.9999;
constexpr int kMaxIterations = 10000;

struct Scene {
  Eigen::Matrix3d R;                   // x2 = R x1 + t
  Eigen::Vector3d t;                   // unit
  std::vector<double> p1, p2;          // observed pixels (2n each)
  std::vector<double> clean1, clean2;  // noise-free pixels of the inliers (outliers: observed)
  std::vector<char> inlier;
  Zelkon::CameraModel camera = Zelkon::CameraModel::pinhole(kFocal, kFocal, kCx, kCy);
  int n() const { return static_cast<int>(inlier.size()); }
};

// Camera 2 looking at `target` from centre C.
inline void LookAt(const Eigen::Vector3d& C, const Eigen::Vector3d& target, std::mt19937& rng,
                   Eigen::Matrix3d* R, Eigen::Vector3d* t) {
  std::normal_distribution<double> g(0.0, 1.0);
  const Eigen::Vector3d z = (target - C).normalized();
  const Eigen::Vector3d x = Eigen::Vector3d(0.1 * g(rng), 1.0, 0.0).cross(z).normalized();
  R->row(0) = x;
  R->row(1) = z.cross(x);
  R->row(2) = z;
  *t = -*R * C;
}

// camera: the model of both images (pinhole unless given); planar: the points on a plane.
inline Scene MakeScene(std::mt19937& rng, int n, double outlier_ratio, double sigma, bool planar,
                       const Zelkon::CameraModel* camera = nullptr) {
  Scene s;
  if (camera) s.camera = *camera;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  const Eigen::Vector3d C =
      Eigen::Vector3d(g(rng), g(rng), g(rng)).normalized() * (0.3 + 0.7 * unit(rng));
  Eigen::Vector3d t;
  LookAt(C, Eigen::Vector3d(0, 0, 6), rng, &s.R, &t);
  s.t = t.normalized();
  const Eigen::Vector3d normal = Eigen::Vector3d(0.3 * g(rng), 0.3 * g(rng), -1.0).normalized();
  const int inliers = static_cast<int>(std::lround(n * (1.0 - outlier_ratio)));
  while (static_cast<int>(s.inlier.size()) < inliers) {
    const double u[2] = {640 * unit(rng), 480 * unit(rng)};
    double b[3];
    if (!s.camera.unproject(u, b)) continue;
    Eigen::Vector3d X(b[0] / b[2], b[1] / b[2], 1.0);
    X *= planar ? normal.dot(Eigen::Vector3d(0, 0, 6)) / normal.dot(X) : 4.0 + 4.0 * unit(rng);
    const Eigen::Vector3d x2 = s.R * X + t;
    double v[2];
    if (!s.camera.project(x2.data(), v) || v[0] < 0 || v[0] > 640 || v[1] < 0 || v[1] > 480)
      continue;
    s.clean1.insert(s.clean1.end(), u, u + 2);
    s.clean2.insert(s.clean2.end(), v, v + 2);
    for (int i = 0; i < 2; ++i) s.p1.push_back(u[i] + sigma * g(rng));
    for (int i = 0; i < 2; ++i) s.p2.push_back(v[i] + sigma * g(rng));
    s.inlier.push_back(1);
  }
  while (s.n() < n) {
    const double u[2] = {640 * unit(rng), 480 * unit(rng)},
                 v[2] = {640 * unit(rng), 480 * unit(rng)};
    s.p1.insert(s.p1.end(), u, u + 2);
    s.p2.insert(s.p2.end(), v, v + 2);
    s.clean1.insert(s.clean1.end(), u, u + 2);
    s.clean2.insert(s.clean2.end(), v, v + 2);
    s.inlier.push_back(0);
  }
  return s;
}

inline double RotationErrorDeg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
  const Eigen::Matrix3d M = A * B.transpose();
  const Eigen::Vector3d v(M(2, 1) - M(1, 2), M(0, 2) - M(2, 0), M(1, 0) - M(0, 1));
  return std::atan2(0.5 * v.norm(), 0.5 * (M.trace() - 1.0)) * 180.0 / M_PI;
}
inline double AngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / M_PI;
}

struct Pose {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

struct Method {
  std::string name;
  std::function<bool(const Scene&, Pose*)> run;
};

inline Pose FromZelkon(const Zelkon::CameraPose& p) {
  Pose q;
  for (int i = 0; i < 3; ++i) {
    q.t[i] = p.t[i];
    for (int j = 0; j < 3; ++j) q.R(i, j) = p.R[i][j];
  }
  return q;
}

inline Zelkon::TwoViewOptions Options() {
  Zelkon::TwoViewOptions o;
  o.max_error = kThreshold;
  o.confidence = kConfidence;
  o.max_iterations = kMaxIterations;
  return o;
}

inline Method ZelkonMethod() {
  return {"Zelkon estimate_relative_pose", [](const Scene& s, Pose* out) {
            const Zelkon::RelativePoseResult r = Zelkon::estimate_relative_pose(
                s.n(), s.p1.data(), s.p2.data(), s.camera, s.camera, Options());
            *out = FromZelkon(r.pose);
            return r.success;
          }};
}

// The ceiling, no method: Zelkon's Sampson refinement (the one its estimator ends with, plain
// least squares) started at the truth and run on the true inliers alone.
inline Method CeilingMethod() {
  return {"ceiling (refined from the truth)", [](const Scene& s, Pose* out) {
            const int n = s.n();
            std::vector<double> b1(3 * n), b2(3 * n), J1(6 * n), J2(6 * n);
            std::vector<int> idx;
            const Zelkon::detail::CameraAdapter cam(s.camera);
            for (int k = 0; k < n; ++k) {
              if (!s.inlier[k]) continue;
              const double* p[2] = {&s.p1[2 * k], &s.p2[2 * k]};
              double* b[2] = {&b1[3 * k], &b2[3 * k]};
              double* J[2] = {&J1[6 * k], &J2[6 * k]};
              bool ok = true;
              for (int c = 0; c < 2 && ok; ++c) {
                double px[2], P[2][3];
                ok = cam.bearing(p[c], b[c]) && cam.project(b[c], px, P) &&
                     Zelkon::detail::bearing_jacobian(b[c], &P[0][0], J[c]);
              }
              if (ok) idx.push_back(k);
            }
            Zelkon::detail::BearingMatches m;
            m.n = n;
            m.b1 = b1.data();
            m.b2 = b2.data();
            m.J1 = J1.data();
            m.J2 = J2.data();
            Zelkon::CameraPose pose;
            for (int i = 0; i < 3; ++i) {
              pose.t[i] = s.t[i];
              for (int j = 0; j < 3; ++j) pose.R[i][j] = s.R(i, j);
            }
            Zelkon::detail::SampsonRefinement o;
            o.max_iterations = 50;
            if (!Zelkon::detail::refine_relative_pose(m, idx.data(), static_cast<int>(idx.size()),
                                                      o, &pose))
              return false;
            *out = FromZelkon(pose);
            return true;
          }};
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
inline cv::Mat CameraMatrix() {
  return (cv::Mat_<double>(3, 3) << kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1);
}

inline void OpenCVPoints(const Scene& s, std::vector<cv::Point2d>* a, std::vector<cv::Point2d>* b) {
  for (int k = 0; k < s.n(); ++k) {
    a->emplace_back(s.p1[2 * k], s.p1[2 * k + 1]);
    b->emplace_back(s.p2[2 * k], s.p2[2 * k + 1]);
  }
}

// findEssentialMat with `method` and recoverPose; with `undistort`, the pixels are undistorted
// first (undistortPoints to pixels of the pinhole part).
inline Method OpenCVMethod(const std::string& name, int method, bool undistort) {
  return {name, [method, undistort](const Scene& s, Pose* out) {
            std::vector<cv::Point2d> a, b;
            OpenCVPoints(s, &a, &b);
            const cv::Mat K = CameraMatrix();
            if (undistort) {
              const double* p = s.camera.params();
              const cv::Mat dist = (cv::Mat_<double>(1, 5) << p[4], p[5], p[6], p[7], p[8]);
              std::vector<cv::Point2d> ua, ub;
              cv::undistortPoints(a, ua, K, dist, cv::noArray(), K);
              cv::undistortPoints(b, ub, K, dist, cv::noArray(), K);
              a.swap(ua);
              b.swap(ub);
            }
            cv::Mat mask;
            cv::Mat E;
            if (method == cv::RANSAC)
              E = cv::findEssentialMat(a, b, K, cv::RANSAC, kConfidence, kThreshold, kMaxIterations,
                                       mask);
            else
              E = cv::findEssentialMat(a, b, K, method, kConfidence, kThreshold, kMaxIterations,
                                       mask);
            if (E.rows != 3 || E.cols != 3) return false;
            cv::Mat R, t;
            const int good = cv::recoverPose(E, a, b, K, R, t, mask);
            if (good < 5) return false;
            for (int i = 0; i < 3; ++i) {
              out->t[i] = t.at<double>(i);
              for (int j = 0; j < 3; ++j) out->R(i, j) = R.at<double>(i, j);
            }
            out->t.normalize();
            return true;
          }};
}
#endif

#ifdef ZELKON_HAVE_OPENGV
inline void OpenGVBearings(const Scene& s, opengv::bearingVectors_t* a,
                           opengv::bearingVectors_t* b) {
  for (int k = 0; k < s.n(); ++k) {
    double x[3], y[3];
    s.camera.unproject(&s.p1[2 * k], x);
    s.camera.unproject(&s.p2[2 * k], y);
    a->push_back(Eigen::Vector3d(x[0], x[1], x[2]));
    b->push_back(Eigen::Vector3d(y[0], y[1], y[2]));
  }
}

// OpenGV's transformation [R12 | t12] carries camera 2 into camera 1: x1 = R12 x2 + t12.
inline Pose FromOpenGV(const opengv::transformation_t& T) {
  Pose p;
  const Eigen::Matrix3d R12 = T.block<3, 3>(0, 0);
  p.R = R12.transpose();
  p.t = (-R12.transpose() * T.col(3)).normalized();
  return p;
}

inline Method OpenGVMethod(const std::string& name, bool nister) {
  return {name, [nister](const Scene& s, Pose* out) {
            using namespace opengv;
            using Problem = sac_problems::relative_pose::CentralRelativePoseSacProblem;
            bearingVectors_t a, b;
            OpenGVBearings(s, &a, &b);
            relative_pose::CentralRelativeAdapter adapter(a, b);
            sac::Ransac<Problem> ransac;
            ransac.sac_model_ =
                std::make_shared<Problem>(adapter, nister ? Problem::NISTER : Problem::STEWENIUS);
            ransac.threshold_ = 1.0 - std::cos(std::atan(kThreshold / kFocal));
            ransac.max_iterations_ = kMaxIterations;
            ransac.probability_ = kConfidence;
            if (!ransac.computeModel()) return false;
            adapter.sett12(ransac.model_coefficients_.col(3));
            adapter.setR12(ransac.model_coefficients_.block<3, 3>(0, 0));
            const transformation_t refined =
                relative_pose::optimize_nonlinear(adapter, ransac.inliers_);
            *out = FromOpenGV(refined);
            return true;
          }};
}
#endif

// The peers of the relative-pose cells, installed ones only.
inline std::vector<Method> PeerMethods(bool distorted) {
  std::vector<Method> m;
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  m.push_back(OpenCVMethod(
      distorted ? "OpenCV undistort + RANSAC + recoverPose" : "OpenCV RANSAC + recoverPose",
      cv::RANSAC, distorted));
  m.push_back(OpenCVMethod(distorted ? "OpenCV undistort + USAC_MAGSAC + recoverPose"
                                     : "OpenCV USAC_MAGSAC + recoverPose",
                           cv::USAC_MAGSAC, distorted));
#endif
#ifdef ZELKON_HAVE_OPENGV
  if (!distorted) {
    m.push_back(OpenGVMethod("OpenGV RANSAC Nister + optimize", true));
    m.push_back(OpenGVMethod("OpenGV RANSAC Stewenius + optimize", false));
  }
#endif
  (void)distorted;
  return m;
}

}  // namespace two_view_bench
