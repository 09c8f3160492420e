// The robust pose of a rig: the single-camera run of robust/absolute_pose.cpp (the shared
// loop and judgement of robust/pose_run.h) with a rig estimator. Each pixel is unprojected
// once by its camera's model and carried into the rig frame as a ray (the camera centre and
// the bearing turned by R_c^T); samples are solved by gp3p, and the scoring, the local
// optimisations, the final refinement and the information of the judgement all see a pixel
// through its own camera (resection/rig_residual.h). With one camera the arithmetic is that
// of estimate_absolute_pose's camera-model run, step for step.
#include "zelkon/generalized_pose.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "resection/pose_refinement.h"
#include "resection/rig_input.h"
#include "resection/rig_residual.h"
#include "robust/pose_estimators.h"
#include "robust/pose_run.h"

namespace Zelkon {

namespace {

using detail::all_finite;
using detail::point_offset;
using detail::refinement_options;
using detail::refused;
using detail::take_refined;

struct RigEstimator : detail::PoseEstimatorBase<RigEstimator> {
  static constexpr int kMaxModels = 8;  // gp3p's most poses
  static constexpr int kObservationSize = 3;
  const double* obs;      // (u, v, camera) per point
  const double* origins;  // per point: its camera's centre in the (local) rig frame
  const detail::RigCamera* rig;

  const double* observations() const { return obs; }
  double squared_error(const CameraPose& pose, int k) const {
    double x[3];
    detail::camera_point(pose, world + point_offset(k, 3), x);
    return detail::RigResidual{rig}.squared_error(x, obs + point_offset(k, 3));
  }
  // Samples with two coincident world points, or two equal rays of one camera, have no
  // single answer (the single-camera rule, for rays of one camera).
  bool accept_sample(const int* sample) const {
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) {
        if (close(world, sample[i], sample[j])) return false;
        if (obs[point_offset(sample[i], 3) + 2] == obs[point_offset(sample[j], 3) + 2] &&
            close(rays, sample[i], sample[j]))
          return false;
      }
    return true;
  }
  int generate(const int* sample, CameraPose* models) const {
    double o[3][3], d[3][3], X[3][3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        o[i][k] = origins[point_offset(sample[i], 3) + k];
        d[i][k] = rays[point_offset(sample[i], 3) + k];
        X[i][k] = world[point_offset(sample[i], 3) + k];
      }
    return gp3p(o, d, X, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_rig(world, obs, idx, m, rig, *pose,
                                           refinement_options(final, max_error)),
                        pose);
  }
  detail::PoseInformation information(const int* idx, int m, const CameraPose& pose,
                                      const double middle[3]) const {
    return detail::rig_information(world, obs, idx, m, rig, pose, middle);
  }
  double error(const CameraPose& pose, int k) const { return std::sqrt(squared_error(pose, k)); }
};

static_assert(detail::HasAcceptSample<RigEstimator>::value,
              "the loop must see the rig estimator's sample check");

// The rig's own checks (after the common ones); nullptr when usable.
const char* check_rig(int n, const double* pixels, const int* camera_index, int num_cameras,
                      const CameraModel* cameras, const CameraPose* camera_from_rig) {
  if (const char* fault = detail::rig_input_fault(n, pixels, camera_index, num_cameras, cameras,
                                                  camera_from_rig))
    return fault;
  if (!all_finite(pixels, 2ll * n)) return "pixels holds a non-finite coordinate";
  return nullptr;
}

// The chance that a wrong correspondence fits, over the cameras: each camera's own (the
// disc of max_error over the box of its pixels), weighed by its share of the points.
double rig_chance(int usable, const double* obs, int num_cameras, double max_error) {
  std::vector<std::vector<double>> pixels(static_cast<std::size_t>(num_cameras));
  for (long long k = 0; k < usable; ++k) {
    auto& p = pixels[static_cast<std::size_t>(obs[point_offset(k, 3) + 2])];
    p.push_back(obs[point_offset(k, 3)]);
    p.push_back(obs[point_offset(k, 3) + 1]);
  }
  double sum = 0.0, only = 0.0;
  int used = 0;
  for (const auto& p : pixels) {
    if (p.empty()) continue;
    const long long count = static_cast<long long>(p.size() / 2);
    only = detail::pixel_chance(count, p.data(), max_error);
    sum += static_cast<double>(count) * only;
    ++used;
  }
  return used == 1 ? only : sum / usable;
}

}  // namespace

AbsolutePoseResult estimate_generalized_absolute_pose(int n, const double* world_points,
                                                      const double* pixels,
                                                      const int* camera_index, int num_cameras,
                                                      const CameraModel* cameras,
                                                      const CameraPose* camera_from_rig,
                                                      const AbsolutePoseOptions& options) {
  if (const char* fault = detail::check_common(n, world_points, options)) return refused(fault);
  if (const char* fault =
          check_rig(n, pixels, camera_index, num_cameras, cameras, camera_from_rig))
    return refused(fault);

  // The pixels each camera can unproject take part; the others never do.
  std::vector<double> bearings(point_offset(n, 3));
  std::vector<int> kept;
  kept.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    if (cameras[camera_index[k]].unproject(pixels + point_offset(k, 2), &bearings[point_offset(kept.size(), 3)]))
      kept.push_back(k);
  const int usable = static_cast<int>(kept.size());
  if (usable < 4 && usable < n) {
    AbsolutePoseResult r;
    r.inliers.assign(static_cast<std::size_t>(n), 0);
    r.message = "fewer than four image points lie inside the camera model's valid field";
    return r;
  }
  std::vector<double> world(point_offset(usable, 3)), obs(point_offset(usable, 3));
  for (int j = 0; j < usable; ++j) {
    const int k = kept[j];
    for (int i = 0; i < 3; ++i) world[point_offset(j, 3) + i] = world_points[point_offset(k, 3) + i];
    obs[point_offset(j, 3)] = pixels[point_offset(k, 2)];
    obs[point_offset(j, 3) + 1] = pixels[point_offset(k, 2) + 1];
    obs[point_offset(j, 3) + 2] = camera_index[k];
  }
  // The world about its centre, scaled by 2^-exponent; the rig's translations with it.
  std::vector<double> local, scratch;
  detail::WorldFrame frame;
  const double* local_world = detail::make_world_frame(usable, world.data(), &local, &frame);
  std::vector<detail::RigCamera> rig(static_cast<std::size_t>(num_cameras));
  std::vector<double> centres(point_offset(num_cameras, 3));
  for (int c = 0; c < num_cameras; ++c) {
    detail::RigCamera& rc = rig[c];
    rc.camera = detail::CameraAdapter(cameras[c]);
    detail::as_rotation(camera_from_rig[c].R, rc.from_rig.R);
    for (int i = 0; i < 3; ++i) rc.from_rig.t[i] = std::ldexp(camera_from_rig[c].t[i], -frame.exponent);
    // The camera centre in the rig frame: -R_c^T t_c.
    for (int i = 0; i < 3; ++i)
      centres[point_offset(c, 3) + i] = -(rc.from_rig.R[0][i] * rc.from_rig.t[0] +
                                rc.from_rig.R[1][i] * rc.from_rig.t[1] +
                                rc.from_rig.R[2][i] * rc.from_rig.t[2]);
  }
  // Rig-frame rays: the bearing turned by R_c^T, from the camera's centre.
  std::vector<double> rays(point_offset(usable, 3)), origins(point_offset(usable, 3));
  for (int j = 0; j < usable; ++j) {
    const int c = camera_index[kept[j]];
    const double(&R)[3][3] = rig[c].from_rig.R;
    const double* b = &bearings[point_offset(j, 3)];
    for (int i = 0; i < 3; ++i) {
      rays[point_offset(j, 3) + i] = R[0][i] * b[0] + R[1][i] * b[1] + R[2][i] * b[2];
      origins[point_offset(j, 3) + i] = centres[point_offset(c, 3) + i];
    }
  }

  RigEstimator estimator;
  detail::set_threshold(&estimator, usable, local_world, options.max_error, options.max_error,
                        &scratch);
  estimator.rays = rays.data();
  estimator.obs = obs.data();
  estimator.origins = origins.data();
  estimator.rig = rig.data();
  CameraPose pose;
  double covariance[36];
  AbsolutePoseResult result = detail::run_pose_estimator(
      estimator, options, rig_chance(usable, obs.data(), num_cameras, options.max_error),
      frame.middle, &pose, covariance);
  if (usable < n) {
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < usable; ++j) flags[kept[j]] = result.inliers[j];
    result.inliers.swap(flags);
  }
  return detail::in_world(result, frame, pose, covariance);
}

}  // namespace Zelkon
