#pragma once
// The EPnP benchmarks' view of the shared point sets (tests/support/pose_scenes.h): the points
// as Vec3d, which the peer adapters read, a pinhole camera with its projection, and the error
// measures and the failure-ranking median of the report tables.
//
// Conventions follow the library: row-major 3x3 rotations acting on column vectors, a world
// point X has camera coordinates R X + t, the pinhole camera looks along +z.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "tests/support/pose_scenes.h"

namespace zbench {

using Rng = zelkon_scene::Rng;
using Pose = Zelkon::CameraPose;
using zelkon_scene::BoxSceneOptions;
using zelkon_scene::PlanarSceneOptions;
using zelkon_scene::SphereSceneOptions;

struct Vec3d {
  double x = 0, y = 0, z = 0;
};

inline Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator*(double s, const Vec3d& a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double norm(const Vec3d& a) { return std::sqrt(dot(a, a)); }
inline Vec3d normalized(const Vec3d& a) { return (1.0 / norm(a)) * a; }

// Rotation by |r| radians about r (a rotation vector, as OpenCV's rvec).
inline void rotation_vector_to_matrix(const double r[3], double R[3][3]) { zelkon_scene::rotation_from_vector(r, R); }

struct PinholeCamera {
  double fu = 800, fv = 800, uc = 320, vc = 240;
  int width = 640, height = 480;
};

struct Pixel {
  double u = 0, v = 0;
};

inline Pixel project(const PinholeCamera& cam, const Vec3d& Pc) {
  return {cam.uc + cam.fu * Pc.x / Pc.z, cam.vc + cam.fv * Pc.y / Pc.z};
}

// Normalised image coordinates (x/z, y/z, 1) of a pixel, the bearing a pinhole peer expects.
inline Vec3d pixel_to_ray(const PinholeCamera& cam, const Pixel& p) {
  return {(p.u - cam.uc) / cam.fu, (p.v - cam.vc) / cam.fv, 1.0};
}

inline Pixel add_pixel_noise(Rng& rng, const Pixel& p, double sigma) {
  return {p.u + zelkon_scene::gaussian(rng, sigma), p.v + zelkon_scene::gaussian(rng, sigma)};
}

inline Vec3d add_angular_noise(Rng& rng, const Vec3d& b, double sigma) {
  const double in[3] = {b.x, b.y, b.z};
  double out[3];
  zelkon_scene::add_angular_noise(rng, in, sigma, out);
  return {out[0], out[1], out[2]};
}

// One correspondence set: world points with their camera-frame coordinates under `pose`.
struct Scene {
  Pose pose;
  std::vector<Vec3d> world;
  std::vector<Vec3d> camera;
};

inline Scene as_vec3d(const zelkon_scene::PointScene& p) {
  Scene s;
  s.pose = p.pose;
  for (int i = 0; i < p.size(); ++i) {
    s.world.push_back({p.world[3 * i], p.world[3 * i + 1], p.world[3 * i + 2]});
    s.camera.push_back({p.camera[3 * i], p.camera[3 * i + 1], p.camera[3 * i + 2]});
  }
  return s;
}

inline Scene box_scene(Rng& rng, int n, const BoxSceneOptions& o = BoxSceneOptions()) {
  return as_vec3d(zelkon_scene::box_scene(rng, n, o));
}
inline Scene sphere_scene(Rng& rng, int n, const SphereSceneOptions& o = SphereSceneOptions()) {
  return as_vec3d(zelkon_scene::sphere_scene(rng, n, o));
}
// side > 0: the camera on the +Z side of the target; side < 0: on the -Z side.
inline Scene planar_scene(Rng& rng, int n, int side, PlanarSceneOptions o = PlanarSceneOptions()) {
  o.side = side;
  return as_vec3d(zelkon_scene::planar_scene(rng, n, o));
}

// Angle of R_est R_true^T in degrees (atan2 form, accurate for small angles). NaN if either
// input is not finite.
inline double rotation_error_deg(const double R_est[3][3], const double R_true[3][3]) {
  Pose a, b;
  std::copy(&R_est[0][0], &R_est[0][0] + 9, &a.R[0][0]);
  std::copy(&R_true[0][0], &R_true[0][0] + 9, &b.R[0][0]);
  for (const double* v = &R_est[0][0]; v != &R_est[0][0] + 9; ++v)
    if (!std::isfinite(*v)) return std::numeric_limits<double>::quiet_NaN();
  return zelkon_scene::rotation_error_deg(a, b);
}

// |t_est - t_true| / |t_true|.
inline double translation_rel_error(const double t_est[3], const double t_true[3]) {
  double num = 0, den = 0;
  for (int i = 0; i < 3; i++) {
    num += (t_est[i] - t_true[i]) * (t_est[i] - t_true[i]);
    den += t_true[i] * t_true[i];
  }
  return std::sqrt(num / den);
}

// Median that ranks non-finite values (failures) above every finite value.
inline double median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  for (double& x : v)
    if (!std::isfinite(x)) x = std::numeric_limits<double>::infinity();
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  const double hi = v[mid];
  if (v.size() % 2) return hi;
  const double lo = *std::max_element(v.begin(), v.begin() + mid);
  return (lo + hi) / 2;
}

}  // namespace zbench
