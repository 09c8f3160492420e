#pragma once
// Shared by the rig pose report and benchmark: estimate_generalized_absolute_pose next to
// OpenGV's RANSAC with its generalised three-point solver (AbsolutePoseSacProblem::GP3P on
// the non-central adapter) followed by its optimizeModelCoefficients (optimize_nonlinear on
// the inliers), on the same scenes: a rig of four cameras on a ring of radius 0.3 looking out
// in four directions (tests/support/scene.h, make_ring_rig), 640 x 480 pinhole images at
// f = 800 px, points 4 to 8 in front of a random camera of the rig, 1 px noise, outliers at
// random pixels. Both get a 2 px threshold (OpenGV: 1 - cos of the angle of 2 px at the image
// centre), confidence 0.9999 and at most 10000 iterations.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scene.h"
#include "zelkon/generalized_pose.h"

#ifdef ZELKON_HAVE_OPENGV
#include <opengv/absolute_pose/NoncentralAbsoluteAdapter.hpp>
#include <opengv/sac/Ransac.hpp>
#include <opengv/sac_problems/absolute_pose/AbsolutePoseSacProblem.hpp>
#endif

namespace rig_bench {

constexpr double kFocal = 800.0;
constexpr double kPixelThreshold = 2.0;
constexpr double kConfidence = 0.9999;
constexpr int kMaxIterations = 10000;

inline zelkon_scene::Rig make_rig() {
  return zelkon_scene::make_ring_rig(4, 0.3, Zelkon::CameraModel::pinhole(kFocal, kFocal, 320, 240));
}

inline zelkon_scene::RigScene make_scene(zelkon_scene::Rng& rng, const zelkon_scene::Rig& rig,
                                         int n, double outliers) {
  zelkon_scene::SceneOptions o;
  o.n = n;
  o.pixel_noise = 1.0;
  o.outliers = outliers;
  return zelkon_scene::make_rig_scene(rng, rig, o);
}

// A method: the rig pose (x_rig = R X + t) and whether it reports one.
struct Method {
  std::string name;
  std::function<bool(const zelkon_scene::RigScene&, const zelkon_scene::Rig&, Zelkon::CameraPose*)>
      run;
};

inline bool run_zelkon(const zelkon_scene::RigScene& s, const zelkon_scene::Rig& rig,
                       Zelkon::CameraPose* pose) {
  Zelkon::AbsolutePoseOptions o;
  o.max_error = kPixelThreshold;
  o.confidence = kConfidence;
  o.max_iterations = kMaxIterations;
  const Zelkon::AbsolutePoseResult r = Zelkon::estimate_generalized_absolute_pose(
      static_cast<int>(s.camera_index.size()), s.world.data(), s.pixels.data(),
      s.camera_index.data(), static_cast<int>(rig.cameras.size()), rig.cameras.data(),
      rig.camera_from_rig.data(), o);
  *pose = r.pose;
  return r.success;
}

#ifdef ZELKON_HAVE_OPENGV
// The scene in OpenGV's terms: unit bearings in each camera, the cameras' positions in the
// rig frame (-R_c^T t_c) and their camera-to-rig rotations (R_c^T).
struct OpenGvRig {
  opengv::bearingVectors_t bearings;
  std::vector<int> cameras;
  opengv::points_t points;
  opengv::translations_t offsets;
  opengv::rotations_t rotations;
};

inline OpenGvRig opengv_rig(const zelkon_scene::RigScene& s, const zelkon_scene::Rig& rig) {
  OpenGvRig g;
  for (const Zelkon::CameraPose& c : rig.camera_from_rig) {
    Eigen::Matrix3d R;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R(i, j) = c.R[i][j];
    const Eigen::Vector3d t(c.t[0], c.t[1], c.t[2]);
    g.rotations.push_back(R.transpose());
    g.offsets.push_back(-R.transpose() * t);
  }
  const std::size_t n = s.camera_index.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double* p = rig.cameras[s.camera_index[k]].params();
    const Eigen::Vector3d b((s.pixels[2 * k] - p[2]) / p[0], (s.pixels[2 * k + 1] - p[3]) / p[1], 1.0);
    g.bearings.push_back(b.normalized());
    g.cameras.push_back(s.camera_index[k]);
    g.points.push_back(Eigen::Vector3d(s.world[3 * k], s.world[3 * k + 1], s.world[3 * k + 2]));
  }
  return g;
}

inline bool run_opengv(const zelkon_scene::RigScene& s, const zelkon_scene::Rig& rig,
                       Zelkon::CameraPose* pose) {
  using namespace opengv;
  using Problem = sac_problems::absolute_pose::AbsolutePoseSacProblem;
  const OpenGvRig g = opengv_rig(s, rig);
  absolute_pose::NoncentralAbsoluteAdapter adapter(g.bearings, g.cameras, g.points, g.offsets,
                                                   g.rotations);
  sac::Ransac<Problem> ransac;
  ransac.sac_model_ = std::make_shared<Problem>(adapter, Problem::GP3P);
  ransac.threshold_ = 1.0 - std::cos(std::atan(kPixelThreshold / kFocal));
  ransac.max_iterations_ = kMaxIterations;
  ransac.probability_ = kConfidence;
  if (!ransac.computeModel()) return false;
  transformation_t refined;
  ransac.sac_model_->optimizeModelCoefficients(ransac.inliers_, ransac.model_coefficients_,
                                               refined);
  // OpenGV holds the rig-to-world rotation and the rig's position.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) pose->R[i][j] = refined(j, i);
  for (int i = 0; i < 3; ++i)
    pose->t[i] = -(pose->R[i][0] * refined(0, 3) + pose->R[i][1] * refined(1, 3) +
                   pose->R[i][2] * refined(2, 3));
  return true;
}
#endif

inline std::vector<Method> methods() {
  std::vector<Method> m;
  m.push_back({"Zelkon", run_zelkon});
#ifdef ZELKON_HAVE_OPENGV
  m.push_back({"OpenGV_GP3P_optimize", run_opengv});
#endif
  return m;
}

}  // namespace rig_bench
