#pragma once
// Synthetic reconstructions for bundle adjustment: cameras on a ring around a cloud of points,
// looking at its centre; each point seen by a random subset of the images (at least two),
// observed with Gaussian pixel noise. Used by the tests, the bench report and the fuzz target.

#include <zelkon/absolute_orientation.h>
#include <zelkon/bundle_adjustment.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "scene.h"  // the sibling in tests/support/

namespace Zelkon::bundle_scene {

struct SceneOptions {
  int images = 10;
  int points = 300;
  double noise = 1.0;          // pixels, standard deviation per coordinate
  double visibility = 0.6;     // chance that an image sees a point
  int window = 0;              // > 0: each point is seen by this many consecutive images instead
  double distance = 6.0;       // of the cameras from the cloud's centre (the cloud has radius 2)
  std::vector<CameraModel> cameras{CameraModel::pinhole(800, 800, 600, 450)};  // round robin
  unsigned seed = 1;
};

// x = R X + t for a camera at C looking at the origin, turned by `roll` about its axis.
inline CameraPose look_at(const double C[3], double roll) {
  const double origin[3] = {0, 0, 0};
  return zelkon_scene::look_at(C, origin, roll);
}

inline void camera_centre(const CameraPose& p, double C[3]) { zelkon_scene::centre(p, C); }

// The true scene, with noisy observations of it.
inline BundleProblem make_scene(const SceneOptions& o) {
  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  BundleProblem p;
  p.cameras = o.cameras;
  for (int i = 0; i < o.images; i++) {
    const double a = 2 * M_PI * i / o.images;
    const double C[3] = {o.distance * std::cos(a), o.distance * std::sin(a),
                         0.3 * o.distance * std::sin(3 * a)};
    p.poses.push_back(look_at(C, 0.1 * uniform(rng)));
    p.image_camera.push_back(i % static_cast<int>(o.cameras.size()));
  }
  std::bernoulli_distribution seen(o.visibility);
  for (int j = 0; j < o.points; j++) {
    double X[3];
    do {
      for (double& v : X) v = 2 * uniform(rng);
    } while (X[0] * X[0] + X[1] * X[1] + X[2] * X[2] > 4);
    p.points.insert(p.points.end(), X, X + 3);
    std::vector<int> in;
    if (o.window > 0) {
      const int first = static_cast<int>(rng() % o.images);
      for (int k = 0; k < std::min(o.window, o.images); k++) in.push_back((first + k) % o.images);
    } else {
      for (int i = 0; i < o.images; i++)
        if (seen(rng)) in.push_back(i);
    }
    while (in.size() < 2) {
      const int i = static_cast<int>(rng() % o.images);
      bool have = false;
      for (int k : in) have = have || k == i;
      if (!have) in.push_back(i);
    }
    for (int i : in) {
      const CameraPose& pose = p.poses[i];
      double x[3], pixel[2];
      zelkon_scene::to_camera(pose, X, x);
      p.cameras[p.image_camera[i]].project(x, pixel);
      p.observations.push_back({i, j, pixel[0] + o.noise * gauss(rng), pixel[1] + o.noise * gauss(rng)});
    }
  }
  // Image by image, as COLMAP's files hold them.
  std::stable_sort(p.observations.begin(), p.observations.end(),
                   [](const BundleObservation& a, const BundleObservation& b) { return a.image < b.image; });
  return p;
}

// The rotation by `angle` about a random axis, applied on the left (R <- dR R) about the
// camera centre.
inline void turn(CameraPose& p, double angle, std::mt19937_64& rng) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double k[3] = {gauss(rng), gauss(rng), gauss(rng)};
  double dR[3][3], C[3];
  zelkon_scene::rotation_about_axis(k, angle, dR);
  camera_centre(p, C);
  CameraPose q;
  zelkon_scene::multiply(dR, p.R, q.R);
  for (int r = 0; r < 3; r++) q.t[r] = -(q.R[r][0] * C[0] + q.R[r][1] * C[1] + q.R[r][2] * C[2]);
  p = q;
}

// A start as the bench uses: every pose but the first turned by 1-3 degrees and its centre
// moved by 2-5 % of its distance to the cloud, every point moved by 2-5 % of the cloud's radius.
inline void perturb(BundleProblem& p, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> share(0.02, 0.05), degrees(1.0, 3.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  auto random_step = [&](double length, double* v) {
    double d[3] = {gauss(rng), gauss(rng), gauss(rng)};
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; i++) v[i] += length * d[i] / n;
  };
  for (std::size_t i = 1; i < p.poses.size(); i++) {
    CameraPose& pose = p.poses[i];
    turn(pose, degrees(rng) * M_PI / 180, rng);
    double C[3];
    camera_centre(pose, C);
    random_step(share(rng) * std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]), C);
    for (int r = 0; r < 3; r++)
      pose.t[r] = -(pose.R[r][0] * C[0] + pose.R[r][1] * C[1] + pose.R[r][2] * C[2]);
  }
  for (std::size_t j = 0; j < p.points.size() / 3; j++) random_step(2 * share(rng), &p.points[3 * j]);
}

// The largest rotation (radians) and centre errors of `est` against `truth`, after the
// similarity (absolute_orientation) that best maps est's centres onto truth's: errors with the
// gauge aligned. NaN when the centres admit no similarity.
struct PoseErrors {
  double rotation = 0, centre = 0;
};
inline PoseErrors pose_errors(const BundleProblem& est, const BundleProblem& truth) {
  const int n = static_cast<int>(est.poses.size());
  std::vector<double> a(3 * n), b(3 * n);
  for (int i = 0; i < n; i++) {
    bundle_scene::camera_centre(est.poses[i], &a[3 * i]);
    bundle_scene::camera_centre(truth.poses[i], &b[3 * i]);
  }
  const AbsoluteOrientationResult s = absolute_orientation(n, a.data(), b.data(), true);
  PoseErrors e;
  if (!s.success) return PoseErrors{NAN, NAN};
  for (int i = 0; i < n; i++) {
    double C[3];
    CameraPose aligned;
    for (int r = 0; r < 3; r++)
      C[r] = s.scale * (s.R[r][0] * a[3 * i] + s.R[r][1] * a[3 * i + 1] + s.R[r][2] * a[3 * i + 2]) + s.t[r];
    // Camera rotation in the aligned world: R_est S^T.
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++)
        aligned.R[r][c] = est.poses[i].R[r][0] * s.R[c][0] + est.poses[i].R[r][1] * s.R[c][1] +
                   est.poses[i].R[r][2] * s.R[c][2];
    e.rotation = std::max(e.rotation, zelkon_scene::rotation_error(aligned, truth.poses[i]));
    e.centre = std::max(e.centre, std::hypot(C[0] - b[3 * i], C[1] - b[3 * i + 1], C[2] - b[3 * i + 2]));
  }
  return e;
}

}  // namespace Zelkon::bundle_scene
