#include "zelkon/absolute_pose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "robust/absolute_pose_estimators.h"
#include "robust/inlier_significance.h"
#include "robust/lo_ransac.h"
#include "robust/unit_vector.h"
#include "robust/world_frame.h"

namespace Zelkon {

namespace {

using detail::point_offset;
using detail::BearingEstimator;
using detail::CameraEstimator;
using detail::Columns;
using detail::kSupportFactor;
using detail::PinholeEstimator;
static_assert(detail::HasAcceptSample<PinholeEstimator>::value &&
                  detail::HasAcceptSample<CameraEstimator>::value &&
                  detail::HasAcceptSample<BearingEstimator>::value,
              "the loop must see the estimators' sample check");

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
// and misses the others by a few thresholds. The points within kReach thresholds of it hold
// most of the true inliers at a far higher ratio than the whole: kInnerSamples samples drawn
// among them (an inner RANSAC) are scored on all points, and the best pose found is refined
// over the points within 16, 8, 4 and 2 thresholds in turn and then on its support. The
// result is kept when its MSAC cost is below the run's best.
constexpr double kReach = 16.0;
constexpr int kInnerSamples = 100;

// The points within reach thresholds of pose, written to idx; their count.
template <class Estimator>
int within(const Estimator& e, const CameraPose& pose, double reach, int* idx) {
  const double limit2 = reach * reach * e.threshold2;
  int m = 0;
  for (int k = 0; k < e.n; ++k) {
    idx[m] = k;
    m += e.squared_error(pose, k) < limit2;
  }
  return m;
}

template <class Estimator>
void reach_further(const Estimator& e, unsigned long long seed, CameraPose* best, int* idx) {
  int count = 0;
  const double cost = e.score(*best, HUGE_VAL, &count);
  CameraPose pose = *best;
  double pose_cost = cost;
  const std::vector<int> near(idx, idx + within(e, *best, kReach, idx));
  const int m = static_cast<int>(near.size());
  if (m > 3) {
    detail::SampleGenerator rng(~seed);  // not the run's sequence
    for (int s = 0; s < kInnerSamples; ++s) {
      int local[3], sample[3];
      rng.distinct(m, 3, local);
      for (int i = 0; i < 3; ++i) sample[i] = near[local[i]];
      if (!e.accept_sample(sample)) continue;
      CameraPose models[Estimator::kMaxModels];
      const int found = e.generate(sample, models);
      for (int h = 0; h < found; ++h) {
        const double c = e.score(models[h], pose_cost, &count);
        if (c < pose_cost) {
          pose = models[h];
          pose_cost = c;
        }
      }
    }
  }
  for (const double reach : {16.0, 8.0, 4.0, 2.0}) {
    const int k = within(e, pose, reach, idx);
    if (k <= 3 || !e.refine_pose(idx, k, &pose, true)) return;
  }
  const int k = e.support(pose, idx);
  if (k <= 3 || !e.refine_pose(idx, k, &pose, true)) return;
  if (e.score(pose, cost, &count) < cost) *best = pose;
}

// Runs the loop and judges its best pose (see zelkon/absolute_pose.h): enough distinct
// inliers, more than chance gives (chance: the probability that one wrong correspondence
// fits), and a pose they fix. Fills the result in the local world frame but for the pose and
// covariance, which the caller maps back.
template <class Estimator>
AbsolutePoseResult run(const Estimator& estimator, const AbsolutePoseOptions& options,
                       double chance, const double middle[3], CameraPose* local_pose,
                       double local_covariance[36]) {
  const int n = estimator.n;
  AbsolutePoseResult result;
  std::vector<int> index(static_cast<std::size_t>(n));
  CameraPose best = result.pose;
  const detail::RansacReport report =
      detail::run_lo_ransac(estimator, loop_options(options), &best, index.data());
  result.iterations = report.iterations;
  result.inliers.assign(static_cast<std::size_t>(n), 0);
  if (report.found && !report.confident)
    reach_further(estimator, options.seed, &best, index.data());
  const int m = report.found ? estimator.inliers(best, index.data()) : 0;
  if (m <= 3) {
    result.message = "no pose with more than three inliers was found";
    return result;
  }
  std::vector<int> distinct(static_cast<std::size_t>(m));
  int kept = 0;
  const int count = detail::distinct_inliers(estimator.world, estimator.observations(),
                                             Estimator::kObservationSize, index.data(), m,
                                             distinct.data(), &kept);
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
  const detail::PoseInformation info = estimator.information(distinct.data(), kept, best, middle);
  // The noise: the distinct inliers' squared errors (the squared norms of the refinement's
  // residuals) over the degrees of freedom left.
  double distinct_sum = 0.0;
  for (int j = 0; j < kept; ++j) {
    const double e = estimator.error(best, distinct[j]);
    distinct_sum += e * e;
  }
  const int dof = 2 * info.used - 6;
  const double sigma = dof > 0 ? std::sqrt(distinct_sum / dof) : 0.0;
  const detail::PoseSpread spread =
      detail::pose_spread(info, best, middle, std::fmax(sigma, kNoiseFloor * options.max_error),
                          sigma, local_covariance);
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
  const CameraPose pose = detail::pose_in_world(frame, local_pose);
  if (!all_finite(pose.t, 3)) {
    // World coordinates near the largest double: the pose exists but t does not fit.
    AbsolutePoseResult r;
    r.iterations = result.iterations;
    r.inliers.assign(result.inliers.size(), 0);
    r.message = "the camera's translation overflows a double";
    return r;
  }
  result.pose = pose;
  detail::covariance_in_world(frame, result.pose, local_covariance, &result.covariance[0][0]);
  return result;
}

// The pinhole run, shared by the intrinsics form and the PINHOLE camera form (checked input).
AbsolutePoseResult run_pinhole(int n, const double* world_points, const double* image_points,
                               const detail::PinholeAdapter& camera,
                               const AbsolutePoseOptions& options) {
  std::vector<double> local, scratch;
  detail::WorldFrame frame;
  const double* world = detail::make_world_frame(n, world_points, &local, &frame);
  PinholeEstimator estimator;
  set_threshold(&estimator, n, world, options.max_error, options.max_error, &scratch);
  estimator.image = image_points;
  estimator.camera = camera;
  std::vector<double> rays(point_offset(n, 3));
  for (long long k = 0; k < n; ++k)
    estimator.camera.bearing(image_points + point_offset(k, 2), &rays[point_offset(k, 3)]);
  estimator.rays = rays.data();
  const Columns columns(n, world, image_points, 2);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      run(estimator, options, detail::pixel_chance(n, image_points, options.max_error),
          frame.middle, &pose, covariance);
  return in_world(r, frame, pose, covariance);
}

// The run through a distorting model (checked input). Pixels that the model cannot unproject
// take no part: the run sees only the others, and its flags are spread back over all n.
AbsolutePoseResult run_camera(int n, const double* world_points, const double* image_points,
                              const CameraModel& model, const AbsolutePoseOptions& options) {
  std::vector<double> bearings(point_offset(n, 3));
  std::vector<int> kept;  // the numbers of the usable points
  kept.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    if (model.unproject(image_points + point_offset(k, 2),
                        &bearings[point_offset(static_cast<long long>(kept.size()), 3)]))
      kept.push_back(k);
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
    world.resize(point_offset(usable, 3));
    image.resize(point_offset(usable, 2));
    for (int j = 0; j < usable; ++j) {
      const int k = kept[j];
      for (int i = 0; i < 3; ++i)
        world[point_offset(j, 3) + i] = world_points[point_offset(k, 3) + i];
      for (int i = 0; i < 2; ++i)
        image[point_offset(j, 2) + i] = image_points[point_offset(k, 2) + i];
    }
  }
  std::vector<double> local, scratch;
  detail::WorldFrame frame;
  const double* points =
      detail::make_world_frame(usable, all ? world_points : world.data(), &local, &frame);
  CameraEstimator estimator;
  set_threshold(&estimator, usable, points, options.max_error, options.max_error, &scratch);
  estimator.image = all ? image_points : image.data();
  estimator.rays = bearings.data();
  estimator.model = &model;
  estimator.camera = detail::ModelAdapter{&model};
  CameraPose pose;
  double covariance[36];
  AbsolutePoseResult result =
      run(estimator, options, detail::pixel_chance(usable, estimator.image, options.max_error),
          frame.middle, &pose, covariance);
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
  return run_pinhole(n, world_points, image_points, detail::PinholeAdapter{fx, fy, cx, cy},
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
                       detail::PinholeAdapter{p[0], p[1], p[2], p[3]}, options);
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

  std::vector<double> unit(point_offset(n, 3));
  for (long long k = 0; k < n; ++k) {
    const double* b = bearings + point_offset(k, 3);
    if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0) return refused("a bearing has zero length");
    unit_vector(b, &unit[point_offset(k, 3)]);
  }
  std::vector<double> local, scratch;
  detail::WorldFrame frame;
  const double* world = detail::make_world_frame(n, world_points, &local, &frame);
  BearingEstimator estimator;
  set_threshold(&estimator, n, world, options.max_error, std::tan(options.max_error),
                &scratch);
  estimator.rays = unit.data();
  const Columns columns(n, world, unit.data(), 3);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      run(estimator, options, detail::bearing_chance(n, unit.data(), options.max_error),
          frame.middle, &pose, covariance);
  return in_world(r, frame, pose, covariance);
}

}  // namespace Zelkon
