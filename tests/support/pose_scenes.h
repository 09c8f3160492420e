#pragma once
// Point sets for the pose solvers' tests and benchmarks: world points with their camera-frame
// coordinates under a known pose, in three families: a box in front of the camera, a shell
// all around it (panoramic cameras), and a planar target seen from either side. Also the
// direction helpers of bearing data: random unit directions, points over a cap of directions
// (a lens's field of view) and angular noise.
//
// Built on scene.h (same conventions: x_camera = R X_world + t, the camera looks along +z).

#include <cmath>
#include <random>
#include <vector>

#include "scene.h"  // the sibling in tests/support/

namespace zelkon_scene {

// A pose and its points: camera[i] = R world[i] + t.
struct PointScene {
  CameraPose pose;
  std::vector<double> world;   // 3 per point
  std::vector<double> camera;  // 3 per point
  int size() const { return static_cast<int>(world.size() / 3); }
};

inline void add_camera_point(PointScene& s, const double x[3]) {
  double X[3];
  to_world(s.pose, x, X);
  s.world.insert(s.world.end(), X, X + 3);
  s.camera.insert(s.camera.end(), x, x + 3);
}
inline void add_world_point(PointScene& s, const double X[3]) {
  double x[3];
  to_camera(s.pose, X, x);
  s.world.insert(s.world.end(), X, X + 3);
  s.camera.insert(s.camera.end(), x, x + 3);
}

// A uniformly random rotation with t uniform in the box [t_lo, t_hi]: t is where the world
// origin sits in the camera frame.
inline CameraPose random_pose_in_box(Rng& rng, const double t_lo[3], const double t_hi[3]) {
  CameraPose p;
  random_rotation(rng, p.R);
  for (int i = 0; i < 3; ++i) p.t[i] = uniform(rng, t_lo[i], t_hi[i]);
  return p;
}

// A unit direction, uniform on the sphere.
inline void random_direction(Rng& rng, double d[3]) {
  double l = 0;
  do {
    for (int i = 0; i < 3; ++i) d[i] = gaussian(rng, 1.0);
    l = norm(d);
  } while (l < 1e-12);
  for (int i = 0; i < 3; ++i) d[i] /= l;
}

// A point at a distance uniform in [r_lo, r_hi] in a direction uniform over the cap within
// max_angle of +z. Any random engine: the callers keep their own streams.
template <class Engine>
void cap_point(Engine& rng, double max_angle, double r_lo, double r_hi, double x[3]) {
  std::uniform_real_distribution<double> u(0, 1), dist(r_lo, r_hi);
  const double cmin = std::cos(max_angle);
  const double c = 1 - u(rng) * (1 - cmin), s = std::sqrt(1 - c * c);
  const double phi = 2 * 3.14159265358979323846 * u(rng), r = dist(rng);
  x[0] = r * s * std::cos(phi);
  x[1] = r * s * std::sin(phi);
  x[2] = r * c;
}

// The unit bearing of b turned by a Gaussian tangent offset of sigma radians per axis.
inline void add_angular_noise(Rng& rng, const double b[3], double sigma, double out[3]) {
  const double l = norm(b);
  double u[3] = {b[0] / l, b[1] / l, b[2] / l};
  if (sigma == 0) {
    for (int i = 0; i < 3; ++i) out[i] = u[i];
    return;
  }
  const double helper[3] = {std::fabs(u[0]) < 0.9 ? 1.0 : 0.0, std::fabs(u[0]) < 0.9 ? 0.0 : 1.0, 0.0};
  double e1[3], e2[3];
  cross(u, helper, e1);
  const double l1 = norm(e1);
  for (double& c : e1) c /= l1;
  cross(u, e1, e2);
  const double a = gaussian(rng, sigma), c = gaussian(rng, sigma);
  for (int i = 0; i < 3; ++i) out[i] = u[i] + a * e1[i] + c * e2[i];
  const double lo = norm(out);
  for (int i = 0; i < 3; ++i) out[i] /= lo;
}

// Points uniform in the camera-frame box [lo, hi], under a random pose (t in [t_lo, t_hi]).
struct BoxSceneOptions {
  double lo[3] = {-2, -2, 4}, hi[3] = {2, 2, 8};
  double t_lo[3] = {-1, -1, 5}, t_hi[3] = {1, 1, 7};
};

inline PointScene box_scene(Rng& rng, int n, const BoxSceneOptions& o = BoxSceneOptions()) {
  PointScene s;
  s.pose = random_pose_in_box(rng, o.t_lo, o.t_hi);
  for (int i = 0; i < n; ++i) {
    const double x[3] = {uniform(rng, o.lo[0], o.hi[0]), uniform(rng, o.lo[1], o.hi[1]),
                         uniform(rng, o.lo[2], o.hi[2])};
    add_camera_point(s, x);
  }
  return s;
}

// Points all around the camera: uniform directions (only those with z >= min_z), distances
// uniform in [r_lo, r_hi], under a random pose (t in [t_lo, t_hi]).
struct SphereSceneOptions {
  double r_lo = 4, r_hi = 8;
  double min_z = -1;  // -1: the whole sphere; 0: the forward hemisphere
  double t_lo[3] = {-1, -1, -1}, t_hi[3] = {1, 1, 1};
};

inline PointScene sphere_scene(Rng& rng, int n, const SphereSceneOptions& o = SphereSceneOptions()) {
  PointScene s;
  s.pose = random_pose_in_box(rng, o.t_lo, o.t_hi);
  for (int i = 0; i < n; ++i) {
    double d[3];
    do {
      random_direction(rng, d);
    } while (d[2] < o.min_z);
    const double r = uniform(rng, o.r_lo, o.r_hi);
    const double x[3] = {r * d[0], r * d[1], r * d[2]};
    add_camera_point(s, x);
  }
  return s;
}

// A planar target: points uniform in [-half, half]^2 on the world plane Z = 0, seen by a
// camera at a distance in [d_lo, d_hi] from the target centre, within max_tilt of the plane
// normal, on the +Z side (side > 0) or the -Z side, looking at a point within aim_jitter of
// the target centre with a random roll.
struct PlanarSceneOptions {
  double half = 2;
  double d_lo = 4, d_hi = 8;
  double max_tilt = 1.0;  // radians
  double aim_jitter = 0.5;
  int side = +1;
};

inline PointScene planar_scene(Rng& rng, int n, const PlanarSceneOptions& o = PlanarSceneOptions()) {
  const double pi = 3.14159265358979323846;
  const double tilt = std::acos(uniform(rng, std::cos(o.max_tilt), 1.0));
  const double azimuth = uniform(rng, -pi, pi);
  const double d = uniform(rng, o.d_lo, o.d_hi);
  const double C[3] = {d * std::sin(tilt) * std::cos(azimuth), d * std::sin(tilt) * std::sin(azimuth),
                       (o.side > 0 ? d : -d) * std::cos(tilt)};
  const double aim[3] = {uniform(rng, -o.aim_jitter, o.aim_jitter), uniform(rng, -o.aim_jitter, o.aim_jitter), 0};
  PointScene s;
  s.pose = look_at(C, aim, uniform(rng, -pi, pi));
  for (int i = 0; i < n; ++i) {
    const double X[3] = {uniform(rng, -o.half, o.half), uniform(rng, -o.half, o.half), 0};
    add_world_point(s, X);
  }
  return s;
}

}  // namespace zelkon_scene
