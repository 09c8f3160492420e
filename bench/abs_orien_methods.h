#pragma once
// Absolute orientation problems and the methods compared on them: Zelkon's ZAbsOrien
// (quaternion method, with scale), Eigen's umeyama (with scaling) and OpenGV's threept_arun
// (rotation and translation only). Each method's input is prepared once in its own format.

#include <cmath>
#include <cstdint>
#include <vector>

#include "p3p_scene.h"
#include "zelkon/abs_orien.h"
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

// target = scale * R * source + T + noise; both sets rounded to single precision.
struct AbsOrienProblem {
  double R[9];
  double T[3];
  double scale;
  std::vector<float> source;  // 3 n values, point after point
  std::vector<float> target;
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

struct ZelkonAbsOrienInput {
  Zelkon::ZPointSet source;
  Zelkon::ZPointSet target;
};

inline Zelkon::ZPointSet zelkon_point_set(const std::vector<float>& xyz) {
  std::vector<Zelkon::Point3<float>> pts;
  pts.reserve(xyz.size() / 3);
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) pts.emplace_back(xyz[i], xyz[i + 1], xyz[i + 2]);
  return Zelkon::ZPointSet(pts, false);
}

inline ZelkonAbsOrienInput zelkon_abs_orien_input(const AbsOrienProblem& p) {
  return ZelkonAbsOrienInput{zelkon_point_set(p.source), zelkon_point_set(p.target)};
}

inline bool solve_zelkon_abs_orien(const ZelkonAbsOrienInput& in, Similarity* out) {
  Zelkon::ZAbsOrien ao(true);
  const bool ok = ao.DoAbsOrien(in.source, in.target);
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
struct EigenAbsOrienInput {
  Eigen::Matrix3Xd source;
  Eigen::Matrix3Xd target;
};

inline EigenAbsOrienInput eigen_abs_orien_input(const AbsOrienProblem& p) {
  const Eigen::Index n = static_cast<Eigen::Index>(p.size());
  return EigenAbsOrienInput{Eigen::Map<const Eigen::Matrix3Xf>(p.source.data(), 3, n).cast<double>(),
                            Eigen::Map<const Eigen::Matrix3Xf>(p.target.data(), 3, n).cast<double>()};
}

inline Eigen::Matrix4d solve_eigen_umeyama_raw(const EigenAbsOrienInput& in) {
  return Eigen::umeyama(in.source, in.target, true);
}

inline void solve_eigen_umeyama(const EigenAbsOrienInput& in, Similarity* out) {
  const Eigen::Matrix4d M = solve_eigen_umeyama_raw(in);
  const Eigen::Matrix3d sR = M.topLeftCorner<3, 3>();
  out->scale = std::cbrt(sR.determinant());
  for (int i = 0; i < 3; i++) {
    out->T[i] = M(i, 3);
    for (int j = 0; j < 3; j++) out->R[3 * i + j] = sR(i, j) / out->scale;
  }
}
#endif

#ifdef ZELKON_HAVE_OPENGV
struct OpenGvAbsOrienInput {
  opengv::points_t source;
  opengv::points_t target;
};

inline OpenGvAbsOrienInput opengv_abs_orien_input(const AbsOrienProblem& p) {
  OpenGvAbsOrienInput in;
  for (std::size_t i = 0; i < p.size(); i++) {
    in.source.push_back(Eigen::Vector3d(p.source[3 * i], p.source[3 * i + 1], p.source[3 * i + 2]));
    in.target.push_back(Eigen::Vector3d(p.target[3 * i], p.target[3 * i + 1], p.target[3 * i + 2]));
  }
  return in;
}

// The adapter's first cloud is the frame the result maps into: points1 = R * points2 + t.
inline opengv::transformation_t solve_opengv_arun_raw(const OpenGvAbsOrienInput& in) {
  opengv::point_cloud::PointCloudAdapter adapter(in.target, in.source);
  return opengv::point_cloud::threept_arun(adapter);
}

// Arun's method estimates no scale; it is reported as 1.
inline void solve_opengv_arun(const OpenGvAbsOrienInput& in, Similarity* out) {
  const opengv::transformation_t M = solve_opengv_arun_raw(in);
  out->scale = 1.0;
  for (int i = 0; i < 3; i++) {
    out->T[i] = M(i, 3);
    for (int j = 0; j < 3; j++) out->R[3 * i + j] = M(i, j);
  }
}
#endif

}  // namespace bench
