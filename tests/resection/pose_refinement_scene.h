#pragma once
// Scenes for the pose refinement tests: a pose of a camera looking along +z, world points and
// their exact observations, a fixed perturbation; the error measures are the shared ones.

#include <cmath>
#include <random>
#include <vector>

#include "resection/refinement_scene.h"
#include "support/scene.h"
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

using zelkon_scene::rotation_error;
using zelkon_scene::translation_error;

inline PoseScene make_pose_scene(int n, const double* axis, double angle, unsigned seed,
                                 bool all_around) {
  PoseScene s;
  s.n = n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), depth(4.0, 8.0), length(0.5, 2.0);
  zelkon_scene::rotation_about_axis(axis, angle, s.pose.R);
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
    double X[3];
    zelkon_scene::to_world(s.pose, x, X);
    s.world.insert(s.world.end(), X, X + 3);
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
  double D[3][3], C[3];
  zelkon_scene::rotation_about_axis(axis, angle, D);
  CameraPose out;
  zelkon_scene::multiply(D, p.R, out.R);
  zelkon_scene::centre(p, C);  // the same centre, then moved: t = -R C
  for (int i = 0; i < 3; i++)
    out.t[i] = -(out.R[i][0] * C[0] + out.R[i][1] * C[1] + out.R[i][2] * C[2]) + shift * (i + 1);
  return out;
}

}  // namespace zelkon_test
