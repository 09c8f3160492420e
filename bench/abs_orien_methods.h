#pragma once
// Absolute orientation problems and the methods compared on them: Zelkon's ZAbsOrien
// (quaternion method, with scale), Eigen's umeyama (with scaling) and OpenGV's threept_arun
// (rotation and translation only). Each method starts from the same arrays of doubles and
// builds whatever it needs from them.

#include <cmath>
#include <cstdint>
#include <vector>

#include "p3p_scene.h"
#include "zelkon/abs_orien.h"
#include "zelkon/absolute_orientation.h"
#include "zelkon/point.h"
#include "zelkon/point_set.h"

#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/point_cloud/PointCloudAdapter.hpp>
#include <opengv/point_cloud/methods.hpp>
#endif

namespace bench {

// target = scale * R * source + T + noise: the caller's double arrays, every coordinate
// rounded to a single-precision value, so that every method sees the same numbers.
struct AbsOrienProblem {
  double R[9];
  double T[3];
  double scale;
  std::vector<double> source;  // 3 n values, point after point
  std::vector<double> target;
  std::size_t size() const { return source.size() / 3; }
};

// Source points uniform in [-10, 10]^3; scale uniform in [0.5, 2]; translation uniform in
// [-20, 20]^3; Gaussian noise of standard deviation `noise` on every target coordinate.
inline AbsOrienProblem random_abs_orien_problem(Rng& rng, std::size_t n, double noise) {
  AbsOrienProblem p;
  random_rotation(rng, p.R);
  p.scale = rng.uniform(0.5, 2.0);
  for (double& t : p.T) t = rng.uniform(-20.0, 20.0);
  p.source.resize(3 * n);
  p.target.resize(3 * n);
  for (std::size_t i = 0; i < n; i++) {
    double a[3], Ra[3];
    for (double& c : a) c = rng.uniform(-10.0, 10.0);
    mat3_apply(p.R, a, Ra);
    for (int j = 0; j < 3; j++) {
      p.source[3 * i + j] = static_cast<float>(a[j]);
      p.target[3 * i + j] = static_cast<float>(p.scale * Ra[j] + p.T[j] + noise * rng.normal());
    }
  }
  return p;
}

// An estimate: target = scale * R * source + T.
struct Similarity {
  double R[9];
  double T[3];
  double scale;
};

// Real-world coordinates in double precision: source points uniform in a cube of side 200 m
// centred at offset * (1, 0.7, 0.3); target = scale R source + T + noise with the target
// centroid near offset * (0.9, 1.1, 0.05), so that both sets and T sit about `offset` from
// the origin (a reconstruction aligned to surveyed grid coordinates). Not rounded.
inline AbsOrienProblem random_georef_problem(Rng& rng, std::size_t n, double offset, double noise) {
  AbsOrienProblem p;
  random_rotation(rng, p.R);
  p.scale = rng.uniform(0.5, 2.0);
  const double cs[3] = {offset, 0.7 * offset, 0.3 * offset};
  const double ct[3] = {0.9 * offset + rng.uniform(-20, 20), 1.1 * offset + rng.uniform(-20, 20),
                        0.05 * offset + rng.uniform(-20, 20)};
  double Rc[3];
  mat3_apply(p.R, cs, Rc);
  for (int j = 0; j < 3; j++) p.T[j] = ct[j] - p.scale * Rc[j];
  p.source.resize(3 * n);
  p.target.resize(3 * n);
  for (std::size_t i = 0; i < n; i++) {
    double u[3], Ru[3];
    for (double& c : u) c = rng.uniform(-100.0, 100.0);
    mat3_apply(p.R, u, Ru);
    for (int j = 0; j < 3; j++) {
      p.source[3 * i + j] = cs[j] + u[j];
      // s R (cs + u) + T = ct + s R u, formed without the cancellation of the large terms.
      p.target[3 * i + j] = ct[j] + p.scale * Ru[j] + noise * rng.normal();
    }
  }
  return p;
}

// Zelkon::absolute_orientation on the caller's arrays.
inline bool solve_zelkon_absolute_orientation(const AbsOrienProblem& p, Similarity* out) {
  const Zelkon::AbsoluteOrientationResult r = Zelkon::absolute_orientation(
      static_cast<int>(p.size()), p.source.data(), p.target.data(), true);
  if (out) {
    for (int i = 0; i < 3; i++) {
      out->T[i] = r.t[i];
      for (int j = 0; j < 3; j++) out->R[3 * i + j] = r.R[i][j];
    }
    out->scale = r.scale;
  }
  return r.success;
}

// Every method starts from the caller's arrays of 3 n doubles. ZAbsOrien builds its two
// single-precision point sets from them (narrowing, centroid) inside the timing.
inline std::vector<Zelkon::Point3<float>> zelkon_points(const std::vector<double>& xyz) {
  std::vector<Zelkon::Point3<float>> pts(xyz.size() / 3);
  for (std::size_t i = 0; i < pts.size(); i++)
    pts[i] = Zelkon::Point3<float>(static_cast<float>(xyz[3 * i]), static_cast<float>(xyz[3 * i + 1]),
                                   static_cast<float>(xyz[3 * i + 2]));
  return pts;
}

inline bool solve_zelkon_abs_orien(const AbsOrienProblem& p, Similarity* out) {
  Zelkon::ZAbsOrien ao(true);
  const bool ok = ao.DoAbsOrien(Zelkon::ZPointSet(zelkon_points(p.source), false),
                                Zelkon::ZPointSet(zelkon_points(p.target), false));
  if (out) {
    for (int i = 0; i < 3; i++) {
      out->T[i] = ao.translation[i];
      for (int j = 0; j < 3; j++) out->R[3 * i + j] = ao.rotation[i][j];
    }
    out->scale = ao.scale;
  }
  return ok;
}

#ifdef ZELKON_HAVE_EIGEN
// Eigen reads the caller's arrays in place as 3 x n matrices.
inline Eigen::Matrix4d solve_eigen_umeyama_raw(const std::vector<double>& source,
                                               const std::vector<double>& target) {
  const Eigen::Index n = static_cast<Eigen::Index>(source.size() / 3);
  const Eigen::Map<const Eigen::Matrix3Xd> src(source.data(), 3, n), dst(target.data(), 3, n);
  return Eigen::umeyama(src, dst, true);
}

inline void solve_eigen_umeyama(const std::vector<double>& source, const std::vector<double>& target,
                                Similarity* out) {
  const Eigen::Matrix4d M = solve_eigen_umeyama_raw(source, target);
  const Eigen::Matrix3d sR = M.topLeftCorner<3, 3>();
  out->scale = std::cbrt(sR.determinant());
  for (int i = 0; i < 3; i++) {
    out->T[i] = M(i, 3);
    for (int j = 0; j < 3; j++) out->R[3 * i + j] = sR(i, j) / out->scale;
  }
}
#endif

#ifdef ZELKON_HAVE_OPENGV
// OpenGV takes vectors of Eigen 3-vectors, built from the caller's arrays inside the timing.
// The adapter's first cloud is the frame the result maps into: points1 = R * points2 + t.
inline opengv::transformation_t solve_opengv_arun_raw(const std::vector<double>& source,
                                                      const std::vector<double>& target) {
  opengv::points_t from, to;
  from.reserve(source.size() / 3);
  to.reserve(source.size() / 3);
  for (std::size_t i = 0; i + 2 < source.size(); i += 3) {
    from.emplace_back(source[i], source[i + 1], source[i + 2]);
    to.emplace_back(target[i], target[i + 1], target[i + 2]);
  }
  opengv::point_cloud::PointCloudAdapter adapter(to, from);
  return opengv::point_cloud::threept_arun(adapter);
}

// Arun's method estimates no scale; it is reported as 1.
inline void solve_opengv_arun(const std::vector<double>& source, const std::vector<double>& target,
                              Similarity* out) {
  const opengv::transformation_t M = solve_opengv_arun_raw(source, target);
  out->scale = 1.0;
  for (int i = 0; i < 3; i++) {
    out->T[i] = M(i, 3);
    for (int j = 0; j < 3; j++) out->R[3 * i + j] = M(i, j);
  }
}
#endif

}  // namespace bench
