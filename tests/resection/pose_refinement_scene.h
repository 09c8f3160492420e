#pragma once
// Scenes for the pose refinement tests: a pose of a camera looking along +z, world points and
// their exact observations, and the measures of how far one pose lies from another.

#include <cmath>
#include <random>
#include <vector>

#include "resection/refinement_scene.h"
#include "zelkon/camera_pose.h"

namespace zelkon_test {

using Zelkon::CameraPose;

const double kDeg = M_PI / 180.0;
const double kFx = 800.0, kFy = 780.0, kCx = 320.0, kCy = 240.0;

// A pose, world points and their exact observations: pixels for a camera looking along +z,
// and bearings (of varied lengths) in every direction when `all_around`.
struct PoseScene {
  CameraPose pose;
  std::vector<double> world, image, bearings;
  int n = 0;
};

inline void mat_mul(const double A[3][3], const double B[3][3], double C[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
}

inline void axis_rotation(const double* axis, double angle, double R[3][3]) {
  double r[9];
  rotation_about_axis(axis, angle, r);
  for (int i = 0; i < 9; i++) R[i / 3][i % 3] = r[i];
}

inline PoseScene make_pose_scene(int n, const double* axis, double angle, unsigned seed,
                                 bool all_around) {
  PoseScene s;
  s.n = n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), depth(4.0, 8.0), length(0.5, 2.0);
  axis_rotation(axis, angle, s.pose.R);
  s.pose.t[0] = 0.3;
  s.pose.t[1] = -0.2;
  s.pose.t[2] = 1.5;
  for (int k = 0; k < n; k++) {
    double x[3];
    const double d = depth(rng);
    if (all_around) {
      const double az = M_PI * unit(rng), el = 1.5 * unit(rng);
      x[0] = d * std::cos(el) * std::cos(az);
      x[1] = d * std::cos(el) * std::sin(az);
      x[2] = d * std::sin(el);
    } else {
      x[0] = 0.5 * d * unit(rng);
      x[1] = 0.4 * d * unit(rng);
      x[2] = d;
    }
    for (int j = 0; j < 3; j++) {  // X = R^T (x - t)
      double X = 0;
      for (int i = 0; i < 3; i++) X += s.pose.R[i][j] * (x[i] - s.pose.t[i]);
      s.world.push_back(X);
    }
    s.image.push_back(kFx * x[0] / x[2] + kCx);
    s.image.push_back(kFy * x[1] / x[2] + kCy);
    const double l = length(rng);
    for (int i = 0; i < 3; i++) s.bearings.push_back(l * x[i]);
  }
  return s;
}

// The pose turned by `angle` about a fixed axis (about the camera centre) and shifted.
inline CameraPose perturbed(const CameraPose& p, double angle, double shift) {
  const double axis[3] = {1.0, 0.4, -0.7};
  double D[3][3];
  axis_rotation(axis, angle, D);
  CameraPose out;
  mat_mul(D, p.R, out.R);
  // The same centre, then moved: t = -R C.
  double C[3];
  for (int j = 0; j < 3; j++) C[j] = -(p.R[0][j] * p.t[0] + p.R[1][j] * p.t[1] + p.R[2][j] * p.t[2]);
  for (int i = 0; i < 3; i++) {
    out.t[i] = -(out.R[i][0] * C[0] + out.R[i][1] * C[1] + out.R[i][2] * C[2]);
    out.t[i] += shift * (i + 1);
  }
  return out;
}

// The angle of R_a R_b^T, accurate near zero too.
inline double rotation_error(const CameraPose& a, const CameraPose& b) {
  double M[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      M[i][j] = a.R[i][0] * b.R[j][0] + a.R[i][1] * b.R[j][1] + a.R[i][2] * b.R[j][2];
  const double sx = M[2][1] - M[1][2], sy = M[0][2] - M[2][0], sz = M[1][0] - M[0][1];
  return std::atan2(0.5 * std::sqrt(sx * sx + sy * sy + sz * sz),
                    0.5 * (M[0][0] + M[1][1] + M[2][2] - 1.0));
}

inline double translation_error(const CameraPose& a, const CameraPose& b) {
  return std::sqrt((a.t[0] - b.t[0]) * (a.t[0] - b.t[0]) + (a.t[1] - b.t[1]) * (a.t[1] - b.t[1]) +
                   (a.t[2] - b.t[2]) * (a.t[2] - b.t[2]));
}

}  // namespace zelkon_test
