#pragma once
// Scenes and methods for the pose refinement comparisons (bench/pose_refinement_bench.cpp and
// bench/report_pose_refinement.cpp), all on the same data:
//
// - a pinhole camera looking along +z, fx = fy = 800 px, principal point (320, 240), points
//   4 to 12 units deep in a field of about 53 x 43 degrees, 1 px Gaussian noise;
// - the true rotation `true_deg` degrees from the identity about a random axis, the start
//   turned `start_deg` further about another random axis (about the camera centre) and its
//   centre moved by 1 % of the depth.
//
// Methods, each from the same start and returning a pose in the +z convention:
// - Zelkon: refine_absolute_pose (pixels);
// - Zelkon_bearings: refine_absolute_pose_bearings on the rays K^-1 (u, v, 1);
// - Zelkon_quat: find_projection_3x4_nonlinear_quat after the flip into its -z convention,
//   F = diag(1, -1, -1): pose (F R, F t), image points (u - cx, -(v - cy));
// - Zelkon_pano_quat: pano_find_projection_3x4_nonlinear_quat on the flipped rays F r;
// - Zelkon_quat_former: the same search over the vector part of the rotation itself, as the
//   quaternion refinement was parameterised before (the stall it shows near a half turn);
// - OpenCV_solvePnPRefineLM: cv::solvePnPRefineLM with its default criteria.
//
// Distorted images: the same scenes seen through OpenCV's radial-tangential model with
// k1 = -0.3, k2 = 0.1 (about 50 px of barrel distortion at the corners), 1 px noise on the
// distorted pixels (distorted_problem). Zelkon_camera refines with the camera model,
// OpenCV_solvePnPRefineLM with the same distCoeffs; Zelkon (intrinsics only) ignores the
// distortion, to show what that costs.

#include <cmath>
#include <random>
#include <vector>

#include "numeric/lmdif.h"
#include "tests/support/scene.h"
#include "zelkon/camera_model.h"
#include "resection/projection_refinement_context.h"
#include "zelkon/pose_refinement.h"
#include "zelkon/projection_refinement.h"
#include "zelkon/rotation.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

namespace pose_refinement_bench {

const double kPi = 3.14159265358979323846;
const double kF = 800.0, kCx = 320.0, kCy = 240.0;

struct Pose {
  double R[9];
  double t[3];
};

struct Problem {
  int n = 0;
  Pose truth, start;
  std::vector<double> world;   // 3n
  std::vector<double> pixels;  // 2n, with noise
  std::vector<double> rays;    // 3n, K^-1 (u, v, 1) of the noisy pixels
  // The -z convention of the quaternion refinements.
  std::vector<double> flipped_image;  // 2n: (u - cx, -(v - cy))
  std::vector<double> flipped_rays;   // 3n: F r
};

inline void axis_angle(const double* axis, double angle, double* R) {
  zelkon_scene::rotation_about_axis(axis, angle, *reinterpret_cast<double(*)[3][3]>(R));
}

inline void mul3(const double* A, const double* B, double* C) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      C[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
}

inline Problem make_problem(int n, double true_deg, double start_deg, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> unit(-1.0, 1.0), depth(4.0, 12.0);
  Problem p;
  p.n = n;
  const double a1[3] = {gauss(rng), gauss(rng), gauss(rng)};
  axis_angle(a1, true_deg * kPi / 180.0, p.truth.R);
  p.truth.t[0] = 0.3 * unit(rng);
  p.truth.t[1] = 0.3 * unit(rng);
  p.truth.t[2] = 0.5 * unit(rng);
  for (int k = 0; k < n; k++) {
    const double d = depth(rng);
    const double x[3] = {0.5 * d * unit(rng), 0.4 * d * unit(rng), d};
    for (int j = 0; j < 3; j++) {
      double X = 0;
      for (int i = 0; i < 3; i++) X += p.truth.R[i * 3 + j] * (x[i] - p.truth.t[i]);
      p.world.push_back(X);
    }
    const double u = kF * x[0] / x[2] + kCx + gauss(rng);
    const double v = kF * x[1] / x[2] + kCy + gauss(rng);
    p.pixels.push_back(u);
    p.pixels.push_back(v);
    const double r[3] = {(u - kCx) / kF, (v - kCy) / kF, 1.0};
    for (double c : r) p.rays.push_back(c);
    p.flipped_image.push_back(u - kCx);
    p.flipped_image.push_back(-(v - kCy));
    p.flipped_rays.push_back(r[0]);
    p.flipped_rays.push_back(-r[1]);
    p.flipped_rays.push_back(-r[2]);
  }
  // The start: turned about the camera centre C = -R^T t, then the centre moved.
  const double a2[3] = {gauss(rng), gauss(rng), gauss(rng)};
  double D[9];
  axis_angle(a2, start_deg * kPi / 180.0, D);
  mul3(D, p.truth.R, p.start.R);
  double C[3];
  for (int j = 0; j < 3; j++) {
    C[j] = 0;
    for (int i = 0; i < 3; i++) C[j] -= p.truth.R[i * 3 + j] * p.truth.t[i];
    C[j] += 0.08 * unit(rng);
  }
  for (int i = 0; i < 3; i++) {
    p.start.t[i] = 0;
    for (int j = 0; j < 3; j++) p.start.t[i] -= p.start.R[i * 3 + j] * C[j];
  }
  return p;
}

// OpenCV's distCoeffs (k1, k2, p1, p2, k3) of the distorted scenes.
const double kDistortion[5] = {-0.3, 0.1, 0.0, 0.0, 0.0};

inline Zelkon::CameraModel distorting_camera() {
  return Zelkon::CameraModel::opencv(kF, kF, kCx, kCy, kDistortion[0], kDistortion[1],
                                     kDistortion[2], kDistortion[3], kDistortion[4]);
}

// The problem with its pixels replaced by those of distorting_camera() plus 1 px noise (rays
// and the flipped observations are left as they were: only pixel methods use it).
inline Problem distorted_problem(const Problem& pinhole, unsigned seed) {
  Problem p = pinhole;
  const Zelkon::CameraModel camera = distorting_camera();
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss;
  for (int k = 0; k < p.n; k++) {
    const double* X = &p.world[3 * k];
    double x[3], px[2];
    for (int i = 0; i < 3; i++)
      x[i] = p.truth.R[i * 3] * X[0] + p.truth.R[i * 3 + 1] * X[1] + p.truth.R[i * 3 + 2] * X[2] +
             p.truth.t[i];
    camera.project(x, px);
    p.pixels[2 * k] = px[0] + gauss(rng);
    p.pixels[2 * k + 1] = px[1] + gauss(rng);
  }
  return p;
}

inline Zelkon::CameraPose camera_pose(const Pose& p) {
  Zelkon::CameraPose c;
  for (int i = 0; i < 9; i++) c.R[i / 3][i % 3] = p.R[i];
  for (int i = 0; i < 3; i++) c.t[i] = p.t[i];
  return c;
}

inline Pose from_camera_pose(const Zelkon::CameraPose& c) {
  Pose p;
  for (int i = 0; i < 9; i++) p.R[i] = c.R[i / 3][i % 3];
  for (int i = 0; i < 3; i++) p.t[i] = c.t[i];
  return p;
}

// [F R | F t] and back (F = diag(1, -1, -1) is its own inverse).
inline void flipped_projection(const Pose& p, double* P) {
  for (int i = 0; i < 3; i++) {
    const double s = i == 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; j++) P[i * 4 + j] = s * p.R[i * 3 + j];
    P[i * 4 + 3] = s * p.t[i];
  }
}
inline Pose unflipped(const double* P) {
  Pose p;
  for (int i = 0; i < 3; i++) {
    const double s = i == 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; j++) p.R[i * 3 + j] = s * P[i * 4 + j];
    p.t[i] = s * P[i * 4 + 3];
  }
  return p;
}

inline Pose zelkon(const Problem& p, const Zelkon::PoseRefinementOptions& o = {}) {
  return from_camera_pose(Zelkon::refine_absolute_pose(p.n, p.world.data(), p.pixels.data(), kF,
                                                       kF, kCx, kCy, camera_pose(p.start), o)
                              .pose);
}

inline Pose zelkon_camera(const Problem& p, const Zelkon::CameraModel& camera,
                          const Zelkon::PoseRefinementOptions& o = {}) {
  return from_camera_pose(Zelkon::refine_absolute_pose(p.n, p.world.data(), p.pixels.data(),
                                                       camera, camera_pose(p.start), o)
                              .pose);
}

inline Pose zelkon_bearings(const Problem& p, const Zelkon::PoseRefinementOptions& o = {}) {
  return from_camera_pose(
      Zelkon::refine_absolute_pose_bearings(p.n, p.world.data(), p.rays.data(),
                                            camera_pose(p.start), o)
          .pose);
}

inline Pose zelkon_quat(const Problem& p) {
  double P0[12], P[12];
  flipped_projection(p.start, P0);
  Zelkon::find_projection_3x4_nonlinear_quat(p.n, p.world.data(), p.flipped_image.data(), P0, P,
                                             kF);
  return unflipped(P);
}

inline Pose zelkon_pano_quat(const Problem& p) {
  double P0[12], P[12];
  flipped_projection(p.start, P0);
  Zelkon::pano_find_projection_3x4_nonlinear_quat(p.n, p.world.data(), p.flipped_rays.data(), P0,
                                                  P);
  return unflipped(P);
}

// The former parameterisation: the vector part of the rotation's own quaternion (the search
// of find_projection_3x4_nonlinear_quat with R0 = I), through the library's residuals.
inline Pose zelkon_quat_former(const Problem& p) {
  double P0[12], P[12], R[9], q[4], x[6];
  flipped_projection(p.start, P0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i * 3 + j] = P0[i * 4 + j];
  Zelkon::Matrix2Quat(R, q);
  const double sign = q[0] < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; i++) {
    x[i] = P0[i * 4 + 3];
    x[3 + i] = sign * q[1 + i];
  }
  Zelkon::detail::RefinementContext context{p.n, p.world.data(), p.flipped_image.data(),
                                            kF,  nullptr,        nullptr};
  Zelkon::detail::lmdif_driver(Zelkon::detail::pose_residuals, 2 * p.n, 6, x, 1e-5, &context);
  Zelkon::detail::projection_from_pose_parameters(x, nullptr, P);
  return unflipped(P);
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
struct OpenCvProblem {
  std::vector<cv::Point3d> world;
  std::vector<cv::Point2d> image;
  cv::Mat K, rvec, tvec;
  cv::Mat dist;  // empty: no distortion
};

// With distorted = true, distCoeffs are kDistortion (for distorted_problem).
inline OpenCvProblem opencv_problem(const Problem& p, bool distorted = false) {
  OpenCvProblem o;
  for (int i = 0; i < p.n; i++) {
    o.world.emplace_back(p.world[3 * i], p.world[3 * i + 1], p.world[3 * i + 2]);
    o.image.emplace_back(p.pixels[2 * i], p.pixels[2 * i + 1]);
  }
  o.K = (cv::Mat_<double>(3, 3) << kF, 0, kCx, 0, kF, kCy, 0, 0, 1);
  cv::Mat R(3, 3, CV_64F, const_cast<double*>(p.start.R));
  cv::Rodrigues(R, o.rvec);
  o.tvec = (cv::Mat_<double>(3, 1) << p.start.t[0], p.start.t[1], p.start.t[2]);
  if (distorted) o.dist = cv::Mat(1, 5, CV_64F, const_cast<double*>(kDistortion)).clone();
  return o;
}

inline Pose opencv_refine_lm(const OpenCvProblem& o) {
  cv::Mat rvec = o.rvec.clone(), tvec = o.tvec.clone();
  if (o.dist.empty())
    cv::solvePnPRefineLM(o.world, o.image, o.K, cv::noArray(), rvec, tvec);
  else
    cv::solvePnPRefineLM(o.world, o.image, o.K, o.dist, rvec, tvec);
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  Pose out;
  for (int i = 0; i < 9; i++) out.R[i] = R.at<double>(i / 3, i % 3);
  for (int i = 0; i < 3; i++) out.t[i] = tvec.at<double>(i);
  return out;
}
#endif

// The angle between two rotations, in degrees (accurate near zero).
inline double rotation_distance_deg(const double* A, const double* B) {
  double M[9];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      M[i * 3 + j] = A[i * 3] * B[j * 3] + A[i * 3 + 1] * B[j * 3 + 1] + A[i * 3 + 2] * B[j * 3 + 2];
  const double sx = M[7] - M[5], sy = M[2] - M[6], sz = M[3] - M[1];
  return std::atan2(0.5 * std::sqrt(sx * sx + sy * sy + sz * sz),
                    0.5 * (M[0] + M[4] + M[8] - 1.0)) *
         180.0 / kPi;
}

// Reprojection rms in pixels through a camera model; points it cannot image count as NaN.
inline double reprojection_rms(const Problem& p, const Pose& pose,
                               const Zelkon::CameraModel& camera) {
  double sum = 0;
  for (int k = 0; k < p.n; k++) {
    const double* X = &p.world[3 * k];
    double x[3], px[2];
    for (int i = 0; i < 3; i++)
      x[i] = pose.R[i * 3] * X[0] + pose.R[i * 3 + 1] * X[1] + pose.R[i * 3 + 2] * X[2] + pose.t[i];
    camera.project(x, px);
    const double du = px[0] - p.pixels[2 * k], dv = px[1] - p.pixels[2 * k + 1];
    sum += du * du + dv * dv;
  }
  return std::sqrt(sum / p.n);
}

// Reprojection rms in pixels.
inline double reprojection_rms(const Problem& p, const Pose& pose) {
  double sum = 0;
  for (int k = 0; k < p.n; k++) {
    const double* X = &p.world[3 * k];
    double x[3];
    for (int i = 0; i < 3; i++)
      x[i] = pose.R[i * 3] * X[0] + pose.R[i * 3 + 1] * X[1] + pose.R[i * 3 + 2] * X[2] + pose.t[i];
    const double du = kF * x[0] / x[2] + kCx - p.pixels[2 * k];
    const double dv = kF * x[1] / x[2] + kCy - p.pixels[2 * k + 1];
    sum += du * du + dv * dv;
  }
  return std::sqrt(sum / p.n);
}

}  // namespace pose_refinement_bench
