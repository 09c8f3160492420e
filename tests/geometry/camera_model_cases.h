#pragma once
// Lenses of every camera model for the camera-model tests, each with the half field of view
// over which its points are drawn, and the points themselves.
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "support/pose_scenes.h"
#include "zelkon/camera_model.h"

namespace camera_model_cases {

constexpr double kPi = 3.14159265358979323846;

struct ModelCase {
  const char* name;
  Zelkon::CameraModel model;
  double max_angle;  // half field of view sampled, radians from +z
};

inline std::vector<ModelCase> model_cases() {
  using Zelkon::CameraModel;
  return {
      {"pinhole", CameraModel::pinhole(800, 780, 320, 240), 0.9},
      {"mild_barrel", CameraModel::opencv(800, 800, 320, 240, -0.05, 0.01, 0, 0, 0), 0.8},
      {"strong_barrel", CameraModel::opencv(600, 600, 640, 480, -0.3, 0.1, 0, 0, 0), 0.75},
      {"barrel_tangential_k3",
       CameraModel::opencv(700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008, -0.01), 0.7},
      {"mild_pincushion", CameraModel::opencv(800, 800, 320, 240, 0.08, 0.02, 0, 0, 0), 0.8},
      {"strong_pincushion", CameraModel::opencv(500, 500, 320, 240, 0.4, 0.2, 0.001, 0.001, 0.05), 0.7},
      {"opencv_eight", zelkon_scene::opencv_eight(700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008), 0.7},
      // The tangential terms alone fold the map at r = 1 / (6 p2) = 3.33.
      {"tangential_fold", CameraModel::opencv(500, 500, 320, 240, 0, 0, 0, 0.05, 0), 1.249},
      {"fisheye_mild", CameraModel::opencv_fisheye(300, 300, 640, 480, 0.05, 0.01, -0.002, 0.0005), 1.4},
      {"fisheye_180", CameraModel::opencv_fisheye(320, 320, 640, 640, -0.02, 0.003, -0.0004, 0.00002),
       kPi / 2 - 1e-3},
      {"fisheye_beyond_180", CameraModel::opencv_fisheye(250, 250, 640, 640, 0, 0, 0, 0), 1.9},
      {"simple_pinhole", CameraModel::simple_pinhole(600, 320, 240), 0.9},
      {"simple_radial", CameraModel::simple_radial(600, 320, 240, -0.12), 0.85},
      {"radial", CameraModel::radial(600, 320, 240, -0.2, 0.03), 0.85},
      {"full_opencv_barrel",
       CameraModel::full_opencv(700, 705, 330, 250, -0.3, 0.08, 0.0011, -0.0007, -0.01, 0.05,
                                0.01, 0.002), 0.8},
      // Wide lenses calibrate to a numerator and a denominator that nearly cancel.
      {"full_opencv_wide",
       CameraModel::full_opencv(400, 400, 640, 480, 2.0, 0.5, 0.0005, 0.0003, 0.01, 2.3, 1.2, 0.1),
       1.2},
  };
}

// Directions spread over the cap within max_angle of +z, at several distances, and the
// principal point's own direction.
inline std::vector<std::array<double, 3>> cap_points(double max_angle, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::array<double, 3>> pts(count);
  for (auto& x : pts) zelkon_scene::cap_point(rng, max_angle, 0.5, 20, x.data());
  pts.push_back({0, 0, 3});  // the principal point itself
  return pts;
}

inline double angle_between(const double a[3], const double b[3]) { return zelkon_scene::direction_error(a, b); }

}  // namespace camera_model_cases
