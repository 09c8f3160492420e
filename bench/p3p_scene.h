#pragma once
// Header-only helpers of the orientation and resection benchmarks: a seeded random source,
// random rotations, random three-point resection problems and pose errors. Plain row-major
// double arrays, no dependency on the library or on any peer.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/scene.h"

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
  zelkon_scene::rotation_from_quaternion(q, R);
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

// A camera pose in the form x = R X + t (t = -R C).
struct PoseRt {
  double R[9];
  double t[3];
};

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

// Degeneracy limits: no near-collinear object triangle, no near-coincident rays (the latter
// not for distant cameras, whose rays are close by construction).
constexpr double kMinTriangleAngle = 5.0 * kPi / 180.0;
constexpr double kMinRayAngle = 1.0 * kPi / 180.0;

// Where the three points lie as seen from the camera.
enum class P3PGeometry {
  Pinhole,    // in a 90 degree field of view along +z, at depths 1 to 10
  AllAround,  // in any direction, at distances 1 to 10
  Distant,    // a triangle of width 1 at distance farMin..farMax (log-uniform), within 45
              // degrees of +z
};

// One noise-free three-point problem in double precision, made from its true pose: the rays
// are the unit directions R X + t of the points.
struct P3PProblem {
  PoseRt truth;
  double points[3][3];
  double rays[3][3];
  double depth;  // mean distance from the camera centre to the three points
};

inline double angle_between(const double* a, const double* b) {
  double cr[3];
  cross3(a, b, cr);
  return std::atan2(norm3(cr), dot3(a, b));
}

inline P3PProblem random_p3p_problem(Rng& rng, P3PGeometry geometry, double farMin = 50,
                                     double farMax = 1000) {
  for (;;) {
    P3PProblem p;
    random_rotation(rng, p.truth.R);
    double C[3];
    for (double& c : C) c = rng.uniform(-10.0, 10.0);
    double cam[3][3];  // the points in the camera frame
    if (geometry == P3PGeometry::Pinhole) {
      for (auto& x : cam) {
        const double depth = rng.uniform(1.0, 10.0);
        x[0] = rng.uniform(-1.0, 1.0) * depth;
        x[1] = rng.uniform(-1.0, 1.0) * depth;
        x[2] = depth;
      }
    } else if (geometry == P3PGeometry::AllAround) {
      for (auto& x : cam) {
        double d[3], n = 0;
        do {
          for (double& c : d) c = rng.normal();
          n = norm3(d);
        } while (n < 1e-6);
        const double distance = rng.uniform(1.0, 10.0);
        for (int j = 0; j < 3; j++) x[j] = d[j] / n * distance;
      }
    } else {
      // A centre direction within 45 degrees of +z, the triangle around it scaled to width 1.
      const double far = std::exp(rng.uniform(std::log(farMin), std::log(farMax)));
      double dir[3] = {rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0), 1.0};
      const double dn = norm3(dir);
      double offset[3][3];
      for (auto& o : offset)
        for (double& c : o) c = rng.uniform(-0.5, 0.5);
      double width = 0;
      for (int a = 0; a < 3; a++) width = std::max(width, distance3(offset[a], offset[(a + 1) % 3]));
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) cam[k][j] = dir[j] / dn * far + offset[k][j] / width;
    }
    // World points X = R^T x + C, so that x = R (X - C) = R X + t with t = -R C.
    for (int k = 0; k < 3; k++) {
      mat3_apply_transposed(p.truth.R, cam[k], p.points[k]);
      for (int j = 0; j < 3; j++) p.points[k][j] += C[j];
    }
    mat3_apply(p.truth.R, C, p.truth.t);
    for (double& c : p.truth.t) c = -c;
    double depthSum = 0;
    for (int k = 0; k < 3; k++) {
      // The ray of the point as stored, under the true pose.
      double x[3];
      mat3_apply(p.truth.R, p.points[k], x);
      for (int j = 0; j < 3; j++) x[j] += p.truth.t[j];
      const double n = norm3(x);
      for (int j = 0; j < 3; j++) p.rays[k][j] = x[j] / n;
      depthSum += n;
    }
    p.depth = depthSum / 3.0;
    if (smallest_triangle_angle(p.points[0], p.points[1], p.points[2]) < kMinTriangleAngle) continue;
    if (geometry != P3PGeometry::Distant) {
      bool apart = true;
      for (int a = 0; a < 3; a++) apart &= angle_between(p.rays[a], p.rays[(a + 1) % 3]) >= kMinRayAngle;
      if (!apart) continue;
    }
    return p;
  }
}

inline std::vector<P3PProblem> random_p3p_problems(std::size_t n, std::uint64_t seed, P3PGeometry geometry,
                                                   double farMin = 50, double farMax = 1000) {
  Rng rng(seed);
  std::vector<P3PProblem> problems;
  problems.reserve(n);
  for (std::size_t i = 0; i < n; i++) problems.push_back(random_p3p_problem(rng, geometry, farMin, farMax));
  return problems;
}

// Error of a pose against the truth: rotation angle (radians) and translation error relative to
// the larger of |t| and the mean depth of the points (|t| alone vanishes for a camera at the
// world origin).
struct P3PError {
  double rotation;
  double translation;
};

inline P3PError p3p_error(const P3PProblem& p, const PoseRt& pose) {
  P3PError e;
  e.rotation = rotation_angle_between(p.truth.R, pose.R);
  const double scale = std::max(norm3(p.truth.t), p.depth);
  e.translation = distance3(p.truth.t, pose.t) / scale;
  if (!(e.translation == e.translation)) e.translation = HUGE_VAL;
  return e;
}

// "The true pose is among the solutions": exact, within 1e-6 degrees and 1e-6 relative
// translation; found, within 1e-4 radians and 1e-4 relative translation.
constexpr double kExactRotation = 1e-6 * kPi / 180.0;
constexpr double kExactTranslation = 1e-6;
constexpr double kFoundRotation = 1e-4;
constexpr double kFoundTranslation = 1e-4;

// Value at fraction f (0..1) of the sorted copy of v; nearest rank.
inline double percentile(std::vector<double> v, double f) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  std::size_t k = static_cast<std::size_t>(std::ceil(f * static_cast<double>(v.size())));
  k = std::min(v.size(), std::max<std::size_t>(k, 1)) - 1;
  return v[k];
}

}  // namespace bench
