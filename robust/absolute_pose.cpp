#include "zelkon/absolute_pose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "robust/inlier_significance.h"
#include "robust/lo_ransac.h"
#include "robust/msac_scoring.h"
#include "robust/pose_estimators.h"
#include "robust/pose_information.h"
#include "robust/unit_vector.h"
#include "robust/world_frame.h"
#include "resection/pose_refinement.h"
#include "zelkon/p3p.h"

namespace Zelkon {

namespace {

// The largest bearings threshold: larger values are pixel counts passed by mistake.
constexpr double kLargestAngle = 0.2;
// The assessment of the best pose (see zelkon/absolute_pose.h). A pose passes the chance
// test when the binomial tail of its distinct inliers, times the poses tried, is below
// kSignificance. It is fixed when the turn's standard deviation is at most kTurnLimit
// radians and the depth's at most kDepthLimit of the depth, for the inliers' noise but at
// least kNoiseFloor times max_error (exact data must not make a free direction look fixed).
constexpr double kSignificance = 1e-6;
constexpr double kTurnLimit = 0.01;
constexpr double kDepthLimit = 0.05;
constexpr double kNoiseFloor = 0.01;
// Levenberg-Marquardt iterations of a local optimisation and of the final refinement.
constexpr int kLocalSteps = 4;
constexpr int kFinalSteps = 25;

// Local optimisations: a few least-squares iterations on the inliers. The final refinement:
// a full convergence over the inliers and the points past the threshold that the noise of
// the inliers explains (within six noise scales, at most twice the threshold; see
// PoseEstimatorBase::support), with a Huber loss of the threshold's scale (quadratic within
// it, linear beyond).
constexpr double kSupportFactor = 2.0;
PoseRefinementOptions refinement_options(bool final, double threshold) {
  PoseRefinementOptions o;
  o.max_iterations = final ? kFinalSteps : kLocalSteps;
  if (final) {
    o.loss = RobustLoss::Huber;
    o.loss_scale = threshold;
  }
  return o;
}

// The three-point solver behind both estimators.
inline int solve_three_points(const double rays[3][3], const double points[3][3],
                              CameraPose poses[4]) {
  return p3p(rays, points, poses);
}

// The offset of point k in an array of `stride` doubles per point, without int overflow.
inline std::size_t at(long long k, int stride) {
  return static_cast<std::size_t>(k) * static_cast<std::size_t>(stride);
}

// Point k's squared pixel error through camera (PinholeProjection or ModelProjection).
template <class Projection>
inline double squared_pixel_error(const Projection& camera, const CameraPose& pose,
                                  const double* world, const double* image, int k) {
  double x[3];
  detail::pose_transform(pose, world + at(k, 3), x);
  return camera.squared_error(x, image + at(k, 2));
}

// Takes a refinement's pose when it succeeded; whether it did.
inline bool take_refined(const PoseRefinementResult& r, CameraPose* pose) {
  if (!r.success) return false;
  *pose = r.pose;
  return true;
}

// Samples of the unit rays (pinhole: through the pixels; bearings: the bearings scaled).
inline int generate_from_rays(const double* world, const double* rays, const int* sample,
                              CameraPose* models) {
  double r[3][3], X[3][3];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      r[i][k] = rays[at(sample[i], 3) + k];
      X[i][k] = world[at(sample[i], 3) + k];
    }
  return solve_three_points(r, X, models);
}

// The points of a run as coordinate columns for the vector scoring, padded to a multiple
// of four; allocated once per run.
struct Columns {
  std::vector<double> storage;
  detail::PointColumns view;

  // a and b (and c when given) from the second array, `stride` doubles per point.
  Columns(int n, const double* world, const double* second, int stride) {
    const long long padded = (static_cast<long long>(n) + 3) / 4 * 4;
    const std::size_t p = static_cast<std::size_t>(padded);
    storage.assign(6 * p, 0.0);
    double* X = storage.data();
    double* columns[6] = {X, X + p, X + 2 * p, X + 3 * p, X + 4 * p, X + 5 * p};
    for (long long k = 0; k < padded; ++k) {
      for (int i = 0; i < 3; ++i) columns[i][k] = k < n ? world[at(k, 3) + i] : 0.0;
      // Padding: an undefined error, never an inlier.
      for (int i = 0; i < stride; ++i)
        columns[3 + i][k] = k < n ? second[at(k, stride) + i] : std::nan("");
    }
    view = {columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], padded};
  }
};

struct PinholeEstimator : detail::PoseEstimatorBase<PinholeEstimator> {
  static constexpr int kObservationSize = 2;
  const double* image;
  detail::PinholeProjection camera;
  const detail::PointColumns* columns;

  const double* observations() const { return image; }
  double score(const CameraPose& pose, double bound, int* inliers) const {
    return detail::msac_pinhole(pose, camera, *columns, threshold2, bound, inliers);
  }
  double squared_error(const CameraPose& pose, int k) const {
    return squared_pixel_error(camera, pose, world, image, k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_pinhole(world, image, idx, m, camera.fx, camera.fy,
                                               camera.cx, camera.cy, *pose,
                                               refinement_options(final, max_error)),
                        pose);
  }
  detail::PoseInformation information(const int* idx, int m, const CameraPose& pose) const {
    return detail::pinhole_information(world, image, idx, m, camera.fx, camera.fy, camera.cx,
                                       camera.cy, pose);
  }
  double error(const CameraPose& pose, int k) const { return std::sqrt(squared_error(pose, k)); }
};

// A camera model with distortion: samples on the bearings of the unprojected pixels,
// scoring and refinement in pixels through the model.
struct CameraEstimator : detail::PoseEstimatorBase<CameraEstimator> {
  static constexpr int kObservationSize = 2;
  const double* image;
  const CameraModel* model;
  detail::ModelProjection camera;

  const double* observations() const { return image; }
  double squared_error(const CameraPose& pose, int k) const {
    return squared_pixel_error(camera, pose, world, image, k);
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_camera(world, image, idx, m, *model, *pose,
                                              refinement_options(final, max_error)),
                        pose);
  }
  detail::PoseInformation information(const int* idx, int m, const CameraPose& pose) const {
    return detail::camera_information(world, image, idx, m, *model, pose);
  }
  double error(const CameraPose& pose, int k) const { return std::sqrt(squared_error(pose, k)); }
};

// Bearings: the rays are the unit bearings themselves.
struct BearingEstimator : detail::PoseEstimatorBase<BearingEstimator> {
  static constexpr int kObservationSize = 3;
  const detail::PointColumns* columns;

  const double* observations() const { return rays; }
  double score(const CameraPose& pose, double bound, int* inliers) const {
    return detail::msac_bearings(pose, *columns, threshold2, bound, inliers);
  }
  double squared_error(const CameraPose& pose, int k) const {
    double x[3];
    detail::pose_transform(pose, world + at(k, 3), x);
    return detail::squared_tangent(x, rays + at(k, 3));
  }
  int generate(const int* sample, CameraPose* models) const {
    return generate_from_rays(world, rays, sample, models);
  }
  bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const {
    return take_refined(detail::refine_bearings(world, rays, idx, m, *pose,
                                                refinement_options(final, max_error)),
                        pose);
  }
  detail::PoseInformation information(const int* idx, int m, const CameraPose& pose) const {
    return detail::bearing_information(world, rays, idx, m, pose);
  }
  // The angle between bearing and predicted direction.
  double error(const CameraPose& pose, int k) const {
    double x[3];
    detail::pose_transform(pose, world + at(k, 3), x);
    const double* b = rays + at(k, 3);
    const double c = b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    const double s0 = b[1] * x[2] - b[2] * x[1], s1 = b[2] * x[0] - b[0] * x[2],
                 s2 = b[0] * x[1] - b[1] * x[0];
    return std::atan2(std::sqrt(s0 * s0 + s1 * s1 + s2 * s2), c);
  }
};

bool all_finite(const double* v, long long count) {
  for (long long i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

detail::RansacOptions loop_options(const AbsolutePoseOptions& o) {
  detail::RansacOptions r;
  r.confidence = o.confidence;
  r.max_iterations = o.max_iterations;
  r.min_iterations = o.min_iterations;
  r.seed = o.seed;
  r.final_refinement = o.refine;
  return r;
}

// The options shared by both forms; nullptr when usable.
const char* check_common(int n, const double* world, const AbsolutePoseOptions& o) {
  if (!(std::isfinite(o.max_error) && o.max_error > 0.0))
    return "max_error must be finite and positive";
  if (const char* fault = loop_options(o).check()) return fault;
  if (o.min_inliers < 4) return "min_inliers must be at least 4";
  if (n < 3) return "at least 3 correspondences are needed";
  if (world == nullptr) return "world_points is null";
  if (!all_finite(world, 3ll * n)) return "world_points holds a non-finite coordinate";
  return nullptr;
}

AbsolutePoseResult refused(const char* message) {
  AbsolutePoseResult r;
  r.message = message;
  return r;
}

// The settings shared by the three estimators.
template <class Estimator>
void set_threshold(Estimator* e, int n, const double* world, double max_error,
                   double threshold, std::vector<double>* scratch) {
  e->n = n;
  e->world = world;
  e->threshold2 = threshold * threshold;
  e->support_limit2 = e->threshold2 * kSupportFactor * kSupportFactor;
  e->max_error = max_error;
  scratch->resize(static_cast<std::size_t>(n));
  e->scratch = scratch->data();
}

// A run that ended at max_iterations, short of its confidence, may hold a near miss: the
// pose of a sample with one outlier, which fits a band of the true inliers (at one depth)
// and misses the others by a few thresholds. Refining it over points within four, then two
// thresholds, and then on its support, draws the others in; the result is kept when its
// MSAC cost is lower.
template <class Estimator>
void reach_further(const Estimator& e, CameraPose* best, int* idx) {
  int count = 0;
  const double cost = e.score(*best, HUGE_VAL, &count);
  CameraPose pose = *best;
  for (const double reach : {16.0, 8.0, 4.0, 2.0}) {
    const double limit2 = reach * reach * e.threshold2;
    int m = 0;
    for (int k = 0; k < e.n; ++k) {
      idx[m] = k;
      m += e.squared_error(pose, k) < limit2;
    }
    if (m <= 3 || !e.refine_pose(idx, m, &pose, true)) return;
  }
  const int m = e.support(pose, idx);
  if (m <= 3 || !e.refine_pose(idx, m, &pose, true)) return;
  if (e.score(pose, cost, &count) < cost) *best = pose;
}

// Runs the loop and judges its best pose (see zelkon/absolute_pose.h): enough distinct
// inliers, more than chance gives (chance: the probability that one wrong correspondence
// fits), and a pose they fix. Fills the result in the local world frame but for the pose and
// covariance, which the caller maps back.
template <class Estimator>
AbsolutePoseResult run(const Estimator& estimator, const AbsolutePoseOptions& options,
                       double chance, CameraPose* local_pose, double local_covariance[36]) {
  const int n = estimator.n;
  AbsolutePoseResult result;
  std::vector<int> index(static_cast<std::size_t>(n));
  CameraPose best = result.pose;
  const detail::RansacReport report =
      detail::run_lo_ransac(estimator, loop_options(options), &best, index.data());
  result.iterations = report.iterations;
  result.inliers.assign(static_cast<std::size_t>(n), 0);
  if (report.found && !report.confident) reach_further(estimator, &best, index.data());
  const int m = report.found ? estimator.inliers(best, index.data()) : 0;
  if (m <= 3) {
    result.message = "no pose with more than three inliers was found";
    return result;
  }
  std::vector<int> order(static_cast<std::size_t>(m)), distinct(static_cast<std::size_t>(m));
  int kept = 0;
  const int count = detail::distinct_inliers(estimator.world, estimator.observations(),
                                             Estimator::kObservationSize, index.data(), m,
                                             order.data(), distinct.data(), &kept);
  if (count < options.min_inliers) {
    result.message = "fewer distinct inliers than min_inliers were found";
    return result;
  }
  // Three inliers come with the sample; the others had n - 3 chances.
  const double tried = 4.0 * std::max(result.iterations, 1);
  if (detail::log_binomial_tail(n - 3ll, count - 3ll, chance) + std::log(tried) >=
      std::log(kSignificance)) {
    result.message = "the inliers are no more than chance gives at this threshold";
    return result;
  }
  const detail::PoseInformation info = estimator.information(distinct.data(), kept, best);
  const int dof = 2 * info.used - 6;
  const double sigma = dof > 0 ? std::sqrt(info.sum_sq / dof) : 0.0;
  const detail::PoseSpread spread = detail::pose_spread(
      info, best, std::fmax(sigma, kNoiseFloor * options.max_error), sigma, local_covariance);
  if (!(spread.turn <= kTurnLimit)) {
    result.message = "the inliers do not fix the turn of the camera about a line";
    return result;
  }
  if (!(spread.relative_depth <= kDepthLimit)) {
    result.message = "the inliers do not fix the distance of the camera";
    return result;
  }
  double sum = 0.0;
  for (int j = 0; j < m; ++j) {
    result.inliers[index[j]] = 1;
    const double e = estimator.error(best, index[j]);
    sum += e * e;
  }
  result.success = true;
  *local_pose = best;
  result.inlier_count = m;
  result.rms = std::sqrt(sum / m);
  return result;
}

// The pose and covariance of a successful local run in the caller's world.
AbsolutePoseResult in_world(AbsolutePoseResult result, const detail::WorldFrame& frame,
                            const CameraPose& local_pose, const double local_covariance[36]) {
  if (!result.success) return result;
  result.pose = detail::pose_in_world(frame, local_pose);
  detail::covariance_in_world(frame, result.pose, local_covariance, &result.covariance[0][0]);
  return result;
}

// The pinhole run, shared by the intrinsics form and the PINHOLE camera form (checked input).
AbsolutePoseResult run_pinhole(int n, const double* world_points, const double* image_points,
                               const detail::PinholeProjection& camera,
                               const AbsolutePoseOptions& options) {
  std::vector<double> local, scratch;
  const detail::WorldFrame frame = detail::make_world_frame(n, world_points, &local);
  PinholeEstimator estimator;
  set_threshold(&estimator, n, local.data(), options.max_error, options.max_error, &scratch);
  estimator.image = image_points;
  estimator.camera = camera;
  std::vector<double> rays(at(n, 3));
  for (long long k = 0; k < n; ++k) estimator.camera.ray(image_points + at(k, 2), &rays[at(k, 3)]);
  estimator.rays = rays.data();
  const Columns columns(n, local.data(), image_points, 2);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      run(estimator, options, detail::pixel_chance(n, image_points, options.max_error), &pose,
          covariance);
  return in_world(r, frame, pose, covariance);
}

// The run through a distorting model (checked input). Pixels that the model cannot unproject
// take no part: the run sees only the others, and its flags are spread back over all n.
AbsolutePoseResult run_camera(int n, const double* world_points, const double* image_points,
                              const CameraModel& model, const AbsolutePoseOptions& options) {
  std::vector<double> bearings(at(n, 3));
  std::vector<int> kept;  // the numbers of the usable points
  kept.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    if (model.unproject(image_points + at(k, 2), &bearings[at(kept.size(), 3)])) kept.push_back(k);
  const int usable = static_cast<int>(kept.size());
  const bool all = usable == n;
  // Too few usable pixels for a pose (with all of them usable, the run itself says so).
  if (usable < 4 && usable < n) {
    AbsolutePoseResult r;
    r.inliers.assign(static_cast<std::size_t>(n), 0);
    r.message = "fewer than four image points lie inside the camera model's valid field";
    return r;
  }
  // The usable points, packed (only when some pixel was not).
  std::vector<double> world, image;
  if (!all) {
    world.resize(at(usable, 3));
    image.resize(at(usable, 2));
    for (int j = 0; j < usable; ++j) {
      const int k = kept[j];
      for (int i = 0; i < 3; ++i) world[at(j, 3) + i] = world_points[at(k, 3) + i];
      for (int i = 0; i < 2; ++i) image[at(j, 2) + i] = image_points[at(k, 2) + i];
    }
  }
  std::vector<double> local, scratch;
  const detail::WorldFrame frame =
      detail::make_world_frame(usable, all ? world_points : world.data(), &local);
  CameraEstimator estimator;
  set_threshold(&estimator, usable, local.data(), options.max_error, options.max_error,
                &scratch);
  estimator.image = all ? image_points : image.data();
  estimator.rays = bearings.data();
  estimator.model = &model;
  estimator.camera = detail::ModelProjection{&model};
  CameraPose pose;
  double covariance[36];
  AbsolutePoseResult result =
      run(estimator, options, detail::pixel_chance(usable, estimator.image, options.max_error),
          &pose, covariance);
  if (!all) {
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < usable; ++j) flags[kept[j]] = result.inliers[j];
    result.inliers.swap(flags);
  }
  return in_world(result, frame, pose, covariance);
}

// The checks of the image points shared by both pixel forms; nullptr when usable.
const char* check_image(int n, const double* image_points) {
  if (image_points == nullptr) return "image_points is null";
  if (!all_finite(image_points, 2ll * n)) return "image_points holds a non-finite coordinate";
  return nullptr;
}

}  // namespace

AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                          const double* image_points, double fx, double fy,
                                          double cx, double cy,
                                          const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!(std::isfinite(fx) && std::isfinite(fy) && fx > 0.0 && fy > 0.0))
    return refused("fx and fy must be finite and positive");
  if (!(std::isfinite(cx) && std::isfinite(cy))) return refused("cx and cy must be finite");
  if (const char* fault = check_image(n, image_points)) return refused(fault);
  return run_pinhole(n, world_points, image_points, detail::PinholeProjection{fx, fy, cx, cy},
                     options);
}

AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                          const double* image_points, const CameraModel& camera,
                                          const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!camera.valid()) return refused(camera.error());
  if (const char* fault = check_image(n, image_points)) return refused(fault);
  if (camera.type() == CameraModelType::Pinhole) {
    const double* p = camera.params();
    return run_pinhole(n, world_points, image_points,
                       detail::PinholeProjection{p[0], p[1], p[2], p[3]}, options);
  }
  return run_camera(n, world_points, image_points, camera, options);
}

AbsolutePoseResult estimate_absolute_pose_bearings(int n, const double* world_points,
                                                   const double* bearings,
                                                   const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!(options.max_error <= kLargestAngle))
    return refused(
        "max_error is an angle in radians for bearings and must not exceed 0.2 (11.5 "
        "degrees); for p pixels at a focal length of f pixels pass about p / f");
  if (bearings == nullptr) return refused("bearings is null");
  if (!all_finite(bearings, 3ll * n)) return refused("bearings holds a non-finite coordinate");

  std::vector<double> unit(at(n, 3));
  for (long long k = 0; k < n; ++k) {
    const double* b = bearings + at(k, 3);
    if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0) return refused("a bearing has zero length");
    unit_vector(b, &unit[at(k, 3)]);
  }
  std::vector<double> local, scratch;
  const detail::WorldFrame frame = detail::make_world_frame(n, world_points, &local);
  BearingEstimator estimator;
  set_threshold(&estimator, n, local.data(), options.max_error, std::tan(options.max_error),
                &scratch);
  estimator.rays = unit.data();
  const Columns columns(n, local.data(), unit.data(), 3);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      run(estimator, options, detail::bearing_chance(n, unit.data(), options.max_error), &pose,
          covariance);
  return in_world(r, frame, pose, covariance);
}

}  // namespace Zelkon
