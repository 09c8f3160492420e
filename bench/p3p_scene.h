#pragma once
// Header-only helpers of the orientation and resection benchmarks: a seeded random source,
// random rotations, random three-point resection scenes and pose errors. Plain row-major
// double arrays, no dependency on the library or on any peer.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

constexpr double kPi = 3.14159265358979323846;

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
  double normal() { return normal_(gen_); }

 private:
  std::mt19937_64 gen_;
  std::normal_distribution<double> normal_{0.0, 1.0};
};

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm3(const double* a) { return std::sqrt(dot3(a, a)); }
inline double distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return norm3(d);
}
inline void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// y = R x for a row-major 3x3 R.
inline void mat3_apply(const double* R, const double* x, double* y) {
  for (int i = 0; i < 3; i++) y[i] = R[3 * i] * x[0] + R[3 * i + 1] * x[1] + R[3 * i + 2] * x[2];
}
// y = R^T x.
inline void mat3_apply_transposed(const double* R, const double* x, double* y) {
  for (int i = 0; i < 3; i++) y[i] = R[i] * x[0] + R[3 + i] * x[1] + R[6 + i] * x[2];
}
inline void transpose3(const double* R, double* Rt) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) Rt[3 * j + i] = R[3 * i + j];
}

// Uniformly distributed rotation, from a normalised Gaussian 4-vector (a unit quaternion).
inline void random_rotation(Rng& rng, double* R) {
  double q[4], n = 0;
  do {
    n = 0;
    for (double& c : q) {
      c = rng.normal();
      n += c * c;
    }
  } while (n < 1e-12);
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  R[0] = w * w + x * x - y * y - z * z;
  R[1] = 2 * (x * y - w * z);
  R[2] = 2 * (x * z + w * y);
  R[3] = 2 * (x * y + w * z);
  R[4] = w * w - x * x + y * y - z * z;
  R[5] = 2 * (y * z - w * x);
  R[6] = 2 * (x * z - w * y);
  R[7] = 2 * (y * z + w * x);
  R[8] = w * w - x * x - y * y + z * z;
}

// Angle in radians of the rotation A^T B. Taken from the Frobenius distance,
// |A - B| = 2 sqrt(2) sin(angle / 2), which stays accurate for tiny angles where
// acos((trace - 1) / 2) loses everything below about 1e-8.
inline double rotation_angle_between(const double* A, const double* B) {
  double s = 0;
  for (int i = 0; i < 9; i++) s += (A[i] - B[i]) * (A[i] - B[i]);
  const double h = std::sqrt(s) / (2.0 * std::sqrt(2.0));
  if (!(h == h)) return kPi;  // NaN entries: as far off as a rotation can be
  return 2.0 * std::asin(std::min(1.0, h));
}

// A camera pose: object point X has camera coordinates R (X - C).
struct Pose {
  double R[9];
  double C[3];
};

// One three-point resection problem. The object points and the unit rays are rounded to
// single precision, and every solver is given exactly these rounded values, so all of them
// solve the same problem; the true pose is the one the rays were made from.
struct P3PScene {
  Pose truth;
  float points[3][3];  // object points
  float rays[3][3];    // unit bearing rays in the camera frame
  double depthScale;   // mean distance from the true centre to the three points
};

inline void widen3(const float* f, double* d) {
  for (int j = 0; j < 3; j++) d[j] = f[j];
}

struct P3PError {
  double rotation;  // radians
  double centre;    // centre distance relative to depthScale
};

inline P3PError p3p_error(const P3PScene& scene, const Pose& pose) {
  P3PError e;
  e.rotation = rotation_angle_between(scene.truth.R, pose.R);
  e.centre = distance3(scene.truth.C, pose.C) / scene.depthScale;
  if (!(e.centre == e.centre)) e.centre = HUGE_VAL;
  return e;
}

// Thresholds of "the true pose is among the solutions".
constexpr double kFoundRotation = 1e-4;  // radians
constexpr double kFoundCentre = 1e-4;    // relative to the mean depth of the points
inline bool p3p_found(const P3PError& e) { return e.rotation < kFoundRotation && e.centre < kFoundCentre; }

// Smallest interior angle (radians) of the triangle abc.
inline double smallest_triangle_angle(const double* a, const double* b, const double* c) {
  const double* v[3] = {a, b, c};
  double smallest = kPi;
  for (int k = 0; k < 3; k++) {
    const double* p = v[k];
    const double* q = v[(k + 1) % 3];
    const double* r = v[(k + 2) % 3];
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    double cr[3];
    cross3(u, w, cr);
    smallest = std::min(smallest, std::atan2(norm3(cr), dot3(u, w)));
  }
  return smallest;
}

// Degeneracy limits: no near-collinear object triangle, no near-coincident rays.
constexpr double kMinTriangleAngle = 5.0 * kPi / 180.0;
constexpr double kMinRayAngle = 1.0 * kPi / 180.0;

// Draws one non-degenerate scene: a random rotation, a camera centre uniform in
// [-10, 10]^3 and three points seen in a 90 degree field of view at depths (along the
// optical axis) uniform in [1, 10].
inline P3PScene random_p3p_scene(Rng& rng) {
  for (;;) {
    P3PScene s;
    random_rotation(rng, s.truth.R);
    for (double& c : s.truth.C) c = rng.uniform(-10.0, 10.0);
    double depthSum = 0;
    for (int k = 0; k < 3; k++) {
      const double depth = rng.uniform(1.0, 10.0);
      const double cam[3] = {rng.uniform(-1.0, 1.0) * depth, rng.uniform(-1.0, 1.0) * depth, depth};
      double world[3];
      mat3_apply_transposed(s.truth.R, cam, world);
      // Rounded by storing into float members: GCC 12.2 at -O2 (its SLP vectoriser) was seen
      // to drop the round trip (double)(float)v here for the x and y lanes.
      for (int j = 0; j < 3; j++) s.points[k][j] = static_cast<float>(world[j] + s.truth.C[j]);
      // The ray that the rounded point really has under the true pose, then rounded itself.
      double rel[3];
      widen3(s.points[k], rel);
      for (int j = 0; j < 3; j++) rel[j] -= s.truth.C[j];
      double ray[3];
      mat3_apply(s.truth.R, rel, ray);
      const double n = norm3(ray);
      for (int j = 0; j < 3; j++) s.rays[k][j] = static_cast<float>(ray[j] / n);
      depthSum += n;
    }
    s.depthScale = depthSum / 3.0;
    double P[3][3], r[3][3];
    for (int k = 0; k < 3; k++) {
      widen3(s.points[k], P[k]);
      widen3(s.rays[k], r[k]);
    }
    if (smallest_triangle_angle(P[0], P[1], P[2]) < kMinTriangleAngle) continue;
    bool raysApart = true;
    for (int a = 0; a < 3; a++) {
      const int b = (a + 1) % 3;
      double cr[3];
      cross3(r[a], r[b], cr);
      if (std::atan2(norm3(cr), dot3(r[a], r[b])) < kMinRayAngle) raysApart = false;
    }
    if (!raysApart) continue;
    return s;
  }
}

inline std::vector<P3PScene> random_p3p_scenes(std::size_t n, std::uint64_t seed) {
  Rng rng(seed);
  std::vector<P3PScene> scenes;
  scenes.reserve(n);
  for (std::size_t i = 0; i < n; i++) scenes.push_back(random_p3p_scene(rng));
  return scenes;
}

// Value at fraction f (0..1) of the sorted copy of v; nearest rank.
inline double percentile(std::vector<double> v, double f) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  std::size_t k = static_cast<std::size_t>(std::ceil(f * static_cast<double>(v.size())));
  k = std::min(v.size(), std::max<std::size_t>(k, 1)) - 1;
  return v[k];
}

}  // namespace bench
