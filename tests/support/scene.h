#pragma once
// Synthetic scenes for the tests, the benchmarks and the fuzz seeds of the double-precision
// layer: random rotations and poses, points in front of a camera, their pixels through a
// camera model, bearings, noise and outliers, worlds moved far from the origin, second views
// for two-view geometry, and the error measures that compare an estimate with the truth.
//
// The library's conventions: row-major R, x_camera = R X_world + t, the camera looks along +z.
// Header-only; depends on the public headers alone, so any program may include it
// (tests: "support/scene.h", bench: "tests/support/scene.h"). Beside it, by concern:
// pose_scenes.h (box, shell and planar point sets, directions), arc_views.h (views on an
// arc for triangulation) and bundle_scene.h (reconstructions for bundle adjustment). The fuzz
// targets use the geometry here with their own input bytes as the randomness.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"

namespace zelkon_scene {

using Zelkon::CameraModel;
using Zelkon::CameraPose;
using Rng = std::mt19937_64;

// OPENCV with its eight parameters (k3 = 0), as COLMAP and PoseLib write it.
inline CameraModel opencv_eight(double fx, double fy, double cx, double cy, double k1, double k2, double p1,
                                double p2) {
  const double p[8] = {fx, fy, cx, cy, k1, k2, p1, p2};
  return CameraModel(Zelkon::CameraModelType::OpenCV, p, 8);
}

inline double uniform(Rng& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}
inline double gaussian(Rng& rng, double sigma) {
  return sigma == 0 ? 0.0 : std::normal_distribution<double>(0.0, sigma)(rng);
}

inline double dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double norm(const double a[3]) { return std::sqrt(dot(a, a)); }
inline void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// C = A B for 3x3 matrices.
inline void multiply(const double A[3][3], const double B[3][3], double C[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
}

// The rotation by `angle` radians about `axis` (any length but zero).
inline void rotation_about_axis(const double axis[3], double angle, double R[3][3]) {
  const double len = norm(axis);
  const double k[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
  const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  R[0][0] = c + k[0] * k[0] * v;
  R[0][1] = k[0] * k[1] * v - k[2] * s;
  R[0][2] = k[0] * k[2] * v + k[1] * s;
  R[1][0] = k[1] * k[0] * v + k[2] * s;
  R[1][1] = c + k[1] * k[1] * v;
  R[1][2] = k[1] * k[2] * v - k[0] * s;
  R[2][0] = k[2] * k[0] * v - k[1] * s;
  R[2][1] = k[2] * k[1] * v + k[0] * s;
  R[2][2] = c + k[2] * k[2] * v;
}

// The rotation by |w| radians about w (a rotation vector).
inline void rotation_from_vector(const double w[3], double R[3][3]) {
  const double angle = norm(w);
  const double x_axis[3] = {1.0, 0.0, 0.0};
  rotation_about_axis(angle > 0 ? w : x_axis, angle, R);
}

// The rotation of the quaternion (w, x, y, z) = q / |q|, row-major into R (9 doubles); the
// identity when |q|^2 < 1e-12. Shared with the fuzz targets, which draw q from their input.
inline void rotation_from_quaternion(const double q[4], double* R) {
  const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (n2 < 1e-12) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, R);
    return;
  }
  const double s = 1.0 / std::sqrt(n2);
  const double w = q[0] * s, x = q[1] * s, y = q[2] * s, z = q[3] * s;
  R[0] = 1 - 2 * (y * y + z * z);
  R[1] = 2 * (x * y - w * z);
  R[2] = 2 * (x * z + w * y);
  R[3] = 2 * (x * y + w * z);
  R[4] = 1 - 2 * (x * x + z * z);
  R[5] = 2 * (y * z - w * x);
  R[6] = 2 * (x * z - w * y);
  R[7] = 2 * (y * z + w * x);
  R[8] = 1 - 2 * (x * x + y * y);
}

// A rotation drawn uniformly from all rotations (a normalised Gaussian quaternion).
inline void random_rotation(Rng& rng, double R[3][3]) {
  double q[4], n2 = 0;
  do {
    n2 = 0;
    for (double& c : q) {
      c = gaussian(rng, 1.0);
      n2 += c * c;
    }
  } while (n2 < 1e-12);
  rotation_from_quaternion(q, &R[0][0]);
}

// x = R X + t.
inline void to_camera(const CameraPose& p, const double X[3], double x[3]) {
  for (int i = 0; i < 3; ++i) x[i] = p.R[i][0] * X[0] + p.R[i][1] * X[1] + p.R[i][2] * X[2] + p.t[i];
}
// X = R^T (x - t).
inline void to_world(const CameraPose& p, const double x[3], double X[3]) {
  const double d[3] = {x[0] - p.t[0], x[1] - p.t[1], x[2] - p.t[2]};
  for (int i = 0; i < 3; ++i) X[i] = p.R[0][i] * d[0] + p.R[1][i] * d[1] + p.R[2][i] * d[2];
}
// C = -R^T t.
inline void centre(const CameraPose& p, double C[3]) {
  const double origin[3] = {0, 0, 0};
  to_world(p, origin, C);
}

// A pose with a uniformly random rotation and its centre at C.
inline CameraPose random_pose_at(Rng& rng, const double C[3]) {
  CameraPose p;
  random_rotation(rng, p.R);
  for (int i = 0; i < 3; ++i) p.t[i] = -(p.R[i][0] * C[0] + p.R[i][1] * C[1] + p.R[i][2] * C[2]);
  return p;
}

// The pose of a camera at centre C looking at `target`, turned by `roll` about its axis.
inline CameraPose look_at(const double C[3], const double target[3], double roll) {
  double z[3] = {target[0] - C[0], target[1] - C[1], target[2] - C[2]};
  const double lz = norm(z);
  for (double& c : z) c /= lz;
  const double helper[3] = {std::fabs(z[2]) < 0.9 ? 0.0 : 1.0, 0.0, std::fabs(z[2]) < 0.9 ? 1.0 : 0.0};
  double x0[3], y0[3], x[3], y[3];
  cross(helper, z, x0);
  const double lx = norm(x0);
  for (double& c : x0) c /= lx;
  cross(z, x0, y0);
  const double c = std::cos(roll), s = std::sin(roll);
  for (int i = 0; i < 3; ++i) x[i] = c * x0[i] + s * y0[i];
  cross(z, x, y);
  CameraPose p;
  for (int j = 0; j < 3; ++j) {
    p.R[0][j] = x[j];
    p.R[1][j] = y[j];
    p.R[2][j] = z[j];
  }
  for (int i = 0; i < 3; ++i) p.t[i] = -dot(p.R[i], C);
  return p;
}

// The pose turned by `angle` radians about a random axis (R <- D R) and its centre moved by
// `shift` in a random direction.
inline CameraPose perturbed(Rng& rng, const CameraPose& p, double angle, double shift) {
  double axis[3] = {gaussian(rng, 1), gaussian(rng, 1), gaussian(rng, 1)};
  const double l = norm(axis);
  double w[3], D[3][3], C[3], move[3] = {gaussian(rng, 1), gaussian(rng, 1), gaussian(rng, 1)};
  for (int i = 0; i < 3; ++i) w[i] = axis[i] / l * angle;
  rotation_from_vector(w, D);
  centre(p, C);
  const double m = norm(move);
  for (int i = 0; i < 3; ++i) C[i] += m > 0 ? move[i] / m * shift : 0.0;
  CameraPose q;
  multiply(D, p.R, q.R);
  for (int i = 0; i < 3; ++i) q.t[i] = -(q.R[i][0] * C[0] + q.R[i][1] * C[1] + q.R[i][2] * C[2]);
  return q;
}

inline double degrees(double radians) { return radians * (180.0 / 3.14159265358979323846); }

// Angle of the rotation A B^T, in radians; accurate for small and large angles alike (from
// the skew part and the trace together).
inline double rotation_angle(const double A[3][3], const double B[3][3]) {
  double M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[i][j] = A[i][0] * B[j][0] + A[i][1] * B[j][1] + A[i][2] * B[j][2];
  const double s[3] = {M[2][1] - M[1][2], M[0][2] - M[2][0], M[1][0] - M[0][1]};
  const double trace = M[0][0] + M[1][1] + M[2][2];
  return std::atan2(0.5 * norm(s), 0.5 * (trace - 1.0));
}
inline double rotation_error(const CameraPose& a, const CameraPose& b) { return rotation_angle(a.R, b.R); }
inline double rotation_error_deg(const CameraPose& a, const CameraPose& b) { return degrees(rotation_error(a, b)); }
// |t_a - t_b|: the translations compared as they are, not the centres.
inline double translation_error(const CameraPose& a, const CameraPose& b) {
  const double d[3] = {a.t[0] - b.t[0], a.t[1] - b.t[1], a.t[2] - b.t[2]};
  return norm(d);
}
// Distance between the camera centres.
inline double centre_error(const CameraPose& a, const CameraPose& b) {
  double ca[3], cb[3];
  centre(a, ca);
  centre(b, cb);
  const double d[3] = {ca[0] - cb[0], ca[1] - cb[1], ca[2] - cb[2]};
  return norm(d);
}
// Angle between two translations (directions only), in radians.
inline double direction_error(const double a[3], const double b[3]) {
  double c[3];
  cross(a, b, c);
  return std::atan2(norm(c), dot(a, b));
}

// What a scene is made of. The points lie in front of the camera, inside its field of view
// (the pinhole image of `width` x `height` pixels with the model's focal length and principal
// point), at depths in [near, far]; pixels carry Gaussian noise of `pixel_noise` per axis;
// a share `outliers` of the correspondences get a pixel drawn uniformly over the image (and a
// bearing to match). The world is then moved by `offset` and scaled by `scale` (the pose
// with it), as geo-referenced coordinates are.
struct SceneOptions {
  int n = 100;
  double near = 4.0, far = 8.0;
  double width = 640, height = 480;
  double pixel_noise = 0.0;
  double outliers = 0.0;
  double offset[3] = {0, 0, 0};
  double scale = 1.0;
};

struct Scene {
  CameraPose pose;                // the truth: x = R X + t
  std::vector<double> world;      // 3 per point
  std::vector<double> pixels;     // 2 per point, with noise (outliers: anywhere in the image)
  std::vector<double> bearings;   // 3 per point, unit, through the noisy pixels
  std::vector<char> inlier;       // 1 unless the point was made an outlier
};

// A point in camera coordinates inside the image of `camera` (the pinhole frame of
// o.width x o.height pixels with the model's focal length and principal point, depths in
// [o.near, o.far]) that the model projects, and its exact pixel.
inline void random_point_in_view(Rng& rng, const CameraModel& camera, const SceneOptions& o, double x[3],
                                 double pixel[2]) {
  const double* k = camera.params();
  // Every model orders its parameters focal length(s), cx, cy, then the others.
  const int f = camera.focal_count();
  const double fx = k[0], fy = k[f - 1], cx = k[f], cy = k[f + 1];
  do {
    const double u = uniform(rng, 0, o.width), v = uniform(rng, 0, o.height);
    const double z = uniform(rng, o.near, o.far);
    x[0] = (u - cx) / fx * z;
    x[1] = (v - cy) / fy * z;
    x[2] = z;
  } while (!camera.project(x, pixel));
}

// The observed pixel: with probability o.outliers anywhere in the image (returns false, an
// outlier), else the exact pixel with Gaussian noise of o.pixel_noise per axis.
inline bool observe_pixel(Rng& rng, const SceneOptions& o, double pixel[2]) {
  if (uniform(rng, 0, 1) < o.outliers) {
    pixel[0] = uniform(rng, 0, o.width);
    pixel[1] = uniform(rng, 0, o.height);
    return false;
  }
  pixel[0] += gaussian(rng, o.pixel_noise);
  pixel[1] += gaussian(rng, o.pixel_noise);
  return true;
}

// A scene seen by `camera` (any valid model; its principal point and focal length frame the
// image), from a uniformly random pose.
inline Scene make_scene(Rng& rng, const CameraModel& camera, const SceneOptions& o) {
  Scene s;
  const double origin[3] = {0, 0, 0};
  s.pose = random_pose_at(rng, origin);
  s.world.resize(3 * o.n);
  s.pixels.resize(2 * o.n);
  s.bearings.resize(3 * o.n);
  s.inlier.assign(o.n, 1);
  for (int i = 0; i < o.n; ++i) {
    double x[3], pixel[2];
    random_point_in_view(rng, camera, o, x, pixel);
    to_world(s.pose, x, &s.world[3 * i]);
    s.inlier[i] = observe_pixel(rng, o, pixel) ? 1 : 0;
    s.pixels[2 * i] = pixel[0];
    s.pixels[2 * i + 1] = pixel[1];
    if (!camera.unproject(pixel, &s.bearings[3 * i])) {
      // A pixel the model cannot unproject keeps the direction of its point.
      const double l = norm(x);
      for (int j = 0; j < 3; ++j) s.bearings[3 * i + j] = x[j] / l;
    }
  }
  // Move and scale the world: X' = scale X + offset, with t' = scale t - R offset.
  for (int i = 0; i < o.n; ++i)
    for (int j = 0; j < 3; ++j) s.world[3 * i + j] = o.scale * s.world[3 * i + j] + o.offset[j];
  for (int i = 0; i < 3; ++i)
    s.pose.t[i] = o.scale * s.pose.t[i] -
                  (s.pose.R[i][0] * o.offset[0] + s.pose.R[i][1] * o.offset[1] + s.pose.R[i][2] * o.offset[2]);
  return s;
}

// A second view of a scene's points: camera 2 at a baseline drawn in [baseline_min,
// baseline_max] from camera 1, turned by up to `max_turn` radians and looking back at the
// points' centroid. relative: x2 = R x1 + t (|t| = baseline). pixels2 through camera2, with
// the scene's noise; an outlier of the scene is an outlier in view 2 too.
struct SecondView {
  CameraPose pose;      // world to camera 2
  CameraPose relative;  // camera 1 to camera 2
  std::vector<double> pixels;
  std::vector<double> bearings;
};

inline SecondView make_second_view(Rng& rng, const Scene& s, const CameraModel& camera2,
                                   double baseline_min, double baseline_max, double max_turn,
                                   double pixel_noise, double width = 640, double height = 480) {
  SecondView v;
  const int n = static_cast<int>(s.inlier.size());
  // Camera 2's centre in camera-1 coordinates: a random direction, mostly sideways.
  double dir[3] = {gaussian(rng, 1), gaussian(rng, 0.3), gaussian(rng, 0.2)};
  const double l = norm(dir), b = uniform(rng, baseline_min, baseline_max);
  double c2[3];
  for (int i = 0; i < 3; ++i) c2[i] = dir[i] / l * b;
  double w[3] = {gaussian(rng, 1), gaussian(rng, 1), gaussian(rng, 1)};
  const double wl = norm(w), turn = uniform(rng, 0, max_turn);
  for (double& c : w) c = c / wl * turn;
  rotation_from_vector(w, v.relative.R);
  for (int i = 0; i < 3; ++i)
    v.relative.t[i] = -(v.relative.R[i][0] * c2[0] + v.relative.R[i][1] * c2[1] + v.relative.R[i][2] * c2[2]);
  multiply(v.relative.R, s.pose.R, v.pose.R);
  for (int i = 0; i < 3; ++i)
    v.pose.t[i] = v.relative.R[i][0] * s.pose.t[0] + v.relative.R[i][1] * s.pose.t[1] +
                  v.relative.R[i][2] * s.pose.t[2] + v.relative.t[i];
  v.pixels.resize(2 * n);
  v.bearings.resize(3 * n);
  for (int i = 0; i < n; ++i) {
    double x[3], pixel[2] = {NAN, NAN};
    to_camera(v.pose, &s.world[3 * i], x);
    const bool seen = camera2.project(x, pixel);
    if (!s.inlier[i] || !seen) {
      pixel[0] = uniform(rng, 0, width);
      pixel[1] = uniform(rng, 0, height);
    } else {
      pixel[0] += gaussian(rng, pixel_noise);
      pixel[1] += gaussian(rng, pixel_noise);
    }
    v.pixels[2 * i] = pixel[0];
    v.pixels[2 * i + 1] = pixel[1];
    if (!camera2.unproject(pixel, &v.bearings[3 * i])) {
      const double lx = norm(x);
      for (int j = 0; j < 3; ++j) v.bearings[3 * i + j] = x[j] / lx;
    }
  }
  return v;
}

// The median of v (v is reordered).
inline double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  const std::size_t m = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + m, v.end());
  return v[m];
}

}  // namespace zelkon_scene

// ---- Multi-camera rigs (self-contained: used by the rig tests, bench and fuzz seeds) ----
namespace zelkon_scene {

// A minimal generalised three-point problem: three rig rays o_k + s d_k (unit d_k, depths in
// [near, far], origins uniform in [-spread, spread]^3) through the rig-frame points, and
// the world points under a random rig pose (x_rig = R X + t, |t_i| <= 2).
struct RigTriple {
  double origins[3][3], directions[3][3], points[3][3];
  CameraPose truth;
};

inline RigTriple make_rig_triple(Rng& rng, double spread, double near = 0.5, double far = 10.0) {
  RigTriple p;
  random_rotation(rng, p.truth.R);
  for (double& c : p.truth.t) c = uniform(rng, -2, 2);
  for (int k = 0; k < 3; ++k) {
    double dir[3] = {gaussian(rng, 1), gaussian(rng, 1), gaussian(rng, 1)};
    const double l = norm(dir), s = uniform(rng, near, far);
    double Q[3];
    for (int j = 0; j < 3; ++j) {
      p.origins[k][j] = uniform(rng, -spread, spread);
      p.directions[k][j] = dir[j] / l;
      Q[j] = p.origins[k][j] + s * p.directions[k][j];
    }
    to_world(p.truth, Q, p.points[k]);
  }
  return p;
}

// The rigs of the tests and benchmarks: num_cameras cameras on a ring of radius `radius`
// about the rig origin, camera c looking outwards at the azimuth 2 pi c / num_cameras
// (one camera: at the origin, looking along the rig's +z). camera_from_rig[c]: x_cam = R_c
// x_rig + t_c.
struct Rig {
  std::vector<CameraModel> cameras;
  std::vector<CameraPose> camera_from_rig;
};

inline Rig make_ring_rig(int num_cameras, double radius, const CameraModel& model) {
  Rig rig;
  for (int c = 0; c < num_cameras; ++c) {
    CameraPose p;
    if (num_cameras == 1) {
      p = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    } else {
      // The camera's +z along (cos a, sin a, 0), its +y along the rig's -z.
      const double a = 2 * 3.14159265358979323846 * c / num_cameras, ca = std::cos(a), sa = std::sin(a);
      const double z[3] = {ca, sa, 0}, y[3] = {0, 0, -1};
      double x[3];
      cross(y, z, x);
      for (int j = 0; j < 3; ++j) {
        p.R[0][j] = x[j];
        p.R[1][j] = y[j];
        p.R[2][j] = z[j];
      }
      const double C[3] = {radius * ca, radius * sa, 0};
      for (int i = 0; i < 3; ++i) p.t[i] = -(p.R[i][0] * C[0] + p.R[i][1] * C[1] + p.R[i][2] * C[2]);
    }
    rig.cameras.push_back(model);
    rig.camera_from_rig.push_back(p);
  }
  return rig;
}

// A scene seen by a rig: n points, each seen by a random camera of the rig inside its image
// at depths in [near, far], pixels with Gaussian noise, a share of outliers (a pixel anywhere
// in the image of its camera); the world moved by `offset` as in make_scene. pose: the rig.
struct RigScene {
  CameraPose pose;
  std::vector<double> world, pixels;
  std::vector<int> camera_index;
  std::vector<char> inlier;
};

inline RigScene make_rig_scene(Rng& rng, const Rig& rig, const SceneOptions& o) {
  RigScene s;
  const double origin[3] = {0, 0, 0};
  s.pose = random_pose_at(rng, origin);
  const int cams = static_cast<int>(rig.cameras.size());
  s.world.resize(3 * o.n);
  s.pixels.resize(2 * o.n);
  s.camera_index.resize(o.n);
  s.inlier.assign(o.n, 1);
  for (int i = 0; i < o.n; ++i) {
    const int c = cams == 1 ? 0 : static_cast<int>(uniform(rng, 0, cams)) % cams;
    double x[3], pixel[2];
    random_point_in_view(rng, rig.cameras[c], o, x, pixel);
    double xr[3], X[3];
    to_world(rig.camera_from_rig[c], x, xr);
    to_world(s.pose, xr, X);
    for (int j = 0; j < 3; ++j) s.world[3 * i + j] = X[j] + o.offset[j];
    s.inlier[i] = observe_pixel(rng, o, pixel) ? 1 : 0;
    s.pixels[2 * i] = pixel[0];
    s.pixels[2 * i + 1] = pixel[1];
    s.camera_index[i] = c;
  }
  for (int i = 0; i < 3; ++i)
    s.pose.t[i] -= s.pose.R[i][0] * o.offset[0] + s.pose.R[i][1] * o.offset[1] + s.pose.R[i][2] * o.offset[2];
  return s;
}

}  // namespace zelkon_scene
