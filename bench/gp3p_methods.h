#pragma once
// The generalised three-point pose methods compared by the rig benchmark and report, each on
// the same minimal rig problems (tests/support/scene.h, make_rig_triple), its input prepared
// once in its own format. Zelkon: gp3p on the problem's arrays. OpenGV: gp3p (Kneip's) on the
// non-central absolute adapter, one camera per ray (offset o_k, identity rotation, unit
// bearing d_k); its poses (rig-to-world rotation, rig position) turned into x = R X + t outside
// the timed call.

#include <algorithm>
#include <vector>

#include "tests/support/scene.h"
#include "zelkon/generalized_pose.h"

// p3p_methods.h tells whether the OpenGV peers can run here (not under AddressSanitizer:
// OpenGV's Eigen-aligned vectors cannot cross its boundary).
#include "p3p_methods.h"
#ifdef ZELKON_BENCH_OPENGV_P3P
#define ZELKON_BENCH_OPENGV_RIG
#include <opengv/absolute_pose/NoncentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#endif

namespace bench {

inline std::vector<zelkon_scene::RigTriple> rig_triples(std::size_t count, unsigned seed,
                                                        double spread) {
  zelkon_scene::Rng rng(seed);
  std::vector<zelkon_scene::RigTriple> v;
  v.reserve(count);
  for (std::size_t i = 0; i < count; ++i) v.push_back(zelkon_scene::make_rig_triple(rng, spread));
  return v;
}

inline int solve_zelkon_gp3p(const zelkon_scene::RigTriple& p, Zelkon::CameraPose poses[8]) {
  return Zelkon::gp3p(p.origins, p.directions, p.points, poses);
}

#ifdef ZELKON_BENCH_OPENGV_RIG
struct OpenGvRigInput {
  opengv::bearingVectors_t bearings;
  std::vector<int> cameras;
  opengv::points_t points;
  opengv::translations_t offsets;
  opengv::rotations_t rotations;
};

inline OpenGvRigInput opengv_rig_input(const zelkon_scene::RigTriple& p) {
  OpenGvRigInput in;
  for (int k = 0; k < 3; ++k) {
    in.bearings.push_back(
        Eigen::Vector3d(p.directions[k][0], p.directions[k][1], p.directions[k][2]).normalized());
    in.cameras.push_back(k);
    in.points.push_back(Eigen::Vector3d(p.points[k][0], p.points[k][1], p.points[k][2]));
    in.offsets.push_back(Eigen::Vector3d(p.origins[k][0], p.origins[k][1], p.origins[k][2]));
    in.rotations.push_back(Eigen::Matrix3d::Identity());
  }
  return in;
}

inline opengv::transformations_t solve_opengv_gp3p_raw(const OpenGvRigInput& in) {
  opengv::absolute_pose::NoncentralAbsoluteAdapter adapter(in.bearings, in.cameras, in.points,
                                                           in.offsets, in.rotations);
  return opengv::absolute_pose::gp3p(adapter, 0, 1, 2);
}

// OpenGV's [R_rig_to_world | C] as x_rig = R X + t.
inline Zelkon::CameraPose from_opengv(const opengv::transformation_t& T) {
  Zelkon::CameraPose p;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.R[i][j] = T(j, i);
  for (int i = 0; i < 3; ++i)
    p.t[i] = -(p.R[i][0] * T(0, 3) + p.R[i][1] * T(1, 3) + p.R[i][2] * T(2, 3));
  return p;
}

inline int solve_opengv_gp3p(const OpenGvRigInput& in, Zelkon::CameraPose poses[8]) {
  const opengv::transformations_t T = solve_opengv_gp3p_raw(in);
  const int n = std::min<int>(static_cast<int>(T.size()), 8);
  for (int i = 0; i < n; ++i) poses[i] = from_opengv(T[i]);
  return n;
}
#endif

// Whether one of the poses is the truth: rotation within `tol` rad and translation within
// `tol` (the problems have |t| and depths of order 1).
inline bool found_truth(const Zelkon::CameraPose* poses, int n, const Zelkon::CameraPose& truth,
                        double tol) {
  for (int i = 0; i < n; ++i) {
    double dt = 0;
    for (int j = 0; j < 3; ++j) dt = std::max(dt, std::fabs(poses[i].t[j] - truth.t[j]));
    if (zelkon_scene::rotation_error(poses[i], truth) <= tol && dt <= tol) return true;
  }
  return false;
}

}  // namespace bench
