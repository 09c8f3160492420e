#pragma once
// Synthetic scenes for benchmarks and accuracy reports: random rotations and poses, points in
// the camera frame, their world coordinates, pinhole projections and bearings with noise, and
// the error measures used to compare estimated poses with the truth.
//
// Conventions follow the library: row-major 3x3 rotations acting on column vectors, a world
// point X has camera coordinates R X + t, the pinhole camera looks along +z.
// Header-only and free of any peer library, so every bench program can include it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

namespace zbench {

using Rng = std::mt19937_64;

struct Vec3d {
  double x = 0, y = 0, z = 0;
};

inline Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator*(double s, const Vec3d& a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Vec3d& a) { return std::sqrt(dot(a, a)); }
inline Vec3d normalized(const Vec3d& a) { return (1.0 / norm(a)) * a; }

// A camera pose: camera coordinates are R X + t.
struct Pose {
  double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double t[3] = {0, 0, 0};

  Vec3d to_camera(const Vec3d& X) const {
    return {R[0][0] * X.x + R[0][1] * X.y + R[0][2] * X.z + t[0],
            R[1][0] * X.x + R[1][1] * X.y + R[1][2] * X.z + t[1],
            R[2][0] * X.x + R[2][1] * X.y + R[2][2] * X.z + t[2]};
  }
  // The inverse map: X = R^T (Pc - t).
  Vec3d to_world(const Vec3d& Pc) const {
    const Vec3d d{Pc.x - t[0], Pc.y - t[1], Pc.z - t[2]};
    return {R[0][0] * d.x + R[1][0] * d.y + R[2][0] * d.z, R[0][1] * d.x + R[1][1] * d.y + R[2][1] * d.z,
            R[0][2] * d.x + R[1][2] * d.y + R[2][2] * d.z};
  }
  Vec3d centre() const { return to_world({0, 0, 0}); }
};

inline double uniform(Rng& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}
inline double gaussian(Rng& rng, double sigma) {
  return sigma == 0 ? 0.0 : std::normal_distribution<double>(0.0, sigma)(rng);
}

// Rotation matrix of a unit quaternion (w, x, y, z), the rotation by 2 acos(w) about (x, y, z).
inline void quaternion_to_matrix(double w, double x, double y, double z, double R[3][3]) {
  R[0][0] = 1 - 2 * (y * y + z * z);
  R[0][1] = 2 * (x * y - w * z);
  R[0][2] = 2 * (x * z + w * y);
  R[1][0] = 2 * (x * y + w * z);
  R[1][1] = 1 - 2 * (x * x + z * z);
  R[1][2] = 2 * (y * z - w * x);
  R[2][0] = 2 * (x * z - w * y);
  R[2][1] = 2 * (y * z + w * x);
  R[2][2] = 1 - 2 * (x * x + y * y);
}

// Rotation by |r| radians about r (a rotation vector, as OpenCV's rvec).
inline void rotation_vector_to_matrix(const double r[3], double R[3][3]) {
  const double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (angle < 1e-300) {
    quaternion_to_matrix(1, 0, 0, 0, R);
    return;
  }
  const double s = std::sin(angle / 2) / angle;
  quaternion_to_matrix(std::cos(angle / 2), s * r[0], s * r[1], s * r[2], R);
}

// Uniformly distributed rotation (normalised Gaussian quaternion).
inline void random_rotation(Rng& rng, double R[3][3]) {
  double q[4], n2 = 0;
  do {
    n2 = 0;
    for (double& c : q) {
      c = gaussian(rng, 1.0);
      n2 += c * c;
    }
  } while (n2 < 1e-12);
  const double s = 1.0 / std::sqrt(n2);
  quaternion_to_matrix(q[0] * s, q[1] * s, q[2] * s, q[3] * s, R);
}

// Uniform direction on the unit sphere.
inline Vec3d random_direction(Rng& rng) {
  Vec3d d;
  do {
    d = {gaussian(rng, 1.0), gaussian(rng, 1.0), gaussian(rng, 1.0)};
  } while (norm(d) < 1e-12);
  return normalized(d);
}

// Random rotation; translation uniform in the given box. With camera-frame points generated
// first and carried to the world by to_world, t is where the world origin sits in the camera
// frame.
inline Pose random_pose(Rng& rng, const double t_lo[3], const double t_hi[3]) {
  Pose pose;
  random_rotation(rng, pose.R);
  for (int i = 0; i < 3; i++) pose.t[i] = uniform(rng, t_lo[i], t_hi[i]);
  return pose;
}

// The pose of a camera at centre C looking at `target`, with the given roll about its axis.
inline Pose look_at(const Vec3d& C, const Vec3d& target, double roll) {
  const Vec3d z = normalized(target - C);
  Vec3d helper = std::fabs(z.z) < 0.9 ? Vec3d{0, 0, 1} : Vec3d{1, 0, 0};
  const Vec3d x0 = normalized(cross(helper, z));
  const Vec3d y0 = cross(z, x0);
  const double c = std::cos(roll), s = std::sin(roll);
  const Vec3d x = c * x0 + s * y0;
  const Vec3d y = cross(z, x);
  Pose pose;
  const Vec3d rows[3] = {x, y, z};
  for (int i = 0; i < 3; i++) {
    pose.R[i][0] = rows[i].x;
    pose.R[i][1] = rows[i].y;
    pose.R[i][2] = rows[i].z;
    pose.t[i] = -dot(rows[i], C);
  }
  return pose;
}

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
  return {p.u + gaussian(rng, sigma), p.v + gaussian(rng, sigma)};
}

// Unit bearing turned away from `b` by a Gaussian tangent offset of sigma radians per axis.
inline Vec3d add_angular_noise(Rng& rng, const Vec3d& b, double sigma) {
  const Vec3d u = normalized(b);
  if (sigma == 0) return u;
  const Vec3d helper = std::fabs(u.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  const Vec3d e1 = normalized(cross(u, helper));
  const Vec3d e2 = cross(u, e1);
  const double a = gaussian(rng, sigma), c = gaussian(rng, sigma);
  return normalized(u + a * e1 + c * e2);
}

// One correspondence set: world points with their camera-frame coordinates under `pose`.
struct Scene {
  Pose pose;
  std::vector<Vec3d> world;
  std::vector<Vec3d> camera;
};

// Points uniform in [x_lo,x_hi] x [y_lo,y_hi] x [z_lo,z_hi] in the camera frame under a random
// pose (translation uniform in t_lo..t_hi).
struct BoxSceneSetup {
  double lo[3] = {-2, -2, 4};
  double hi[3] = {2, 2, 8};
  double t_lo[3] = {-1, -1, 5};
  double t_hi[3] = {1, 1, 7};
};

inline Scene box_scene(Rng& rng, int n, const BoxSceneSetup& setup = BoxSceneSetup()) {
  Scene s;
  s.pose = random_pose(rng, setup.t_lo, setup.t_hi);
  for (int i = 0; i < n; i++) {
    const Vec3d Pc{uniform(rng, setup.lo[0], setup.hi[0]), uniform(rng, setup.lo[1], setup.hi[1]),
                   uniform(rng, setup.lo[2], setup.hi[2])};
    s.camera.push_back(Pc);
    s.world.push_back(s.pose.to_world(Pc));
  }
  return s;
}

// Points all around the camera: uniform directions (only those with z >= min_z when given),
// distances uniform in [r_lo, r_hi], under a random pose.
struct SphereSceneSetup {
  double r_lo = 4, r_hi = 8;
  double min_z = -1;  // -1: the whole sphere; 0: the forward hemisphere
  double t_lo[3] = {-1, -1, -1};
  double t_hi[3] = {1, 1, 1};
};

inline Scene sphere_scene(Rng& rng, int n, const SphereSceneSetup& setup = SphereSceneSetup()) {
  Scene s;
  s.pose = random_pose(rng, setup.t_lo, setup.t_hi);
  for (int i = 0; i < n; i++) {
    Vec3d d;
    do {
      d = random_direction(rng);
    } while (d.z < setup.min_z);
    const Vec3d Pc = uniform(rng, setup.r_lo, setup.r_hi) * d;
    s.camera.push_back(Pc);
    s.world.push_back(s.pose.to_world(Pc));
  }
  return s;
}

// A planar target: points uniform in [-half,half]^2 on the world plane Z = 0, seen by a camera
// whose centre lies at distance [d_lo, d_hi] from the target centre, within max_tilt of the
// plane normal, on the +Z side (side > 0) or the -Z side (side < 0), looking at a point near
// the target centre with a random roll.
struct PlanarSceneSetup {
  double half = 2;
  double d_lo = 4, d_hi = 8;
  double max_tilt = 1.0;  // radians (about 57 degrees)
  double aim_jitter = 0.5;
};

inline Scene planar_scene(Rng& rng, int n, int side, const PlanarSceneSetup& setup = PlanarSceneSetup()) {
  const double pi = std::acos(-1.0);
  const double tilt = std::acos(uniform(rng, std::cos(setup.max_tilt), 1.0));
  const double azimuth = uniform(rng, -pi, pi);
  const double d = uniform(rng, setup.d_lo, setup.d_hi);
  const double sz = side > 0 ? 1.0 : -1.0;
  const Vec3d C{d * std::sin(tilt) * std::cos(azimuth), d * std::sin(tilt) * std::sin(azimuth),
                sz * d * std::cos(tilt)};
  const Vec3d aim{uniform(rng, -setup.aim_jitter, setup.aim_jitter),
                  uniform(rng, -setup.aim_jitter, setup.aim_jitter), 0};
  Scene s;
  s.pose = look_at(C, aim, uniform(rng, -pi, pi));
  for (int i = 0; i < n; i++) {
    const Vec3d X{uniform(rng, -setup.half, setup.half), uniform(rng, -setup.half, setup.half), 0};
    s.world.push_back(X);
    s.camera.push_back(s.pose.to_camera(X));
  }
  return s;
}

// Angle of R_est R_true^T in degrees (atan2 form, accurate for small angles). NaN if either
// input is not finite.
inline double rotation_error_deg(const double R_est[3][3], const double R_true[3][3]) {
  double D[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      D[i][j] = 0;
      for (int k = 0; k < 3; k++) D[i][j] += R_est[i][k] * R_true[j][k];
    }
  const double c = (D[0][0] + D[1][1] + D[2][2] - 1) / 2;
  const double sx = D[2][1] - D[1][2], sy = D[0][2] - D[2][0], sz = D[1][0] - D[0][1];
  const double s = std::sqrt(sx * sx + sy * sy + sz * sz) / 2;
  const double deg = std::atan2(s, c) * 180.0 / std::acos(-1.0);
  return std::isfinite(c) && std::isfinite(s) ? deg : std::numeric_limits<double>::quiet_NaN();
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
