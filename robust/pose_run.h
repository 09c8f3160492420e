#pragma once
// The parts of a robust pose run that every absolute-pose estimator shares (the single camera
// of zelkon/absolute_pose.h and the rig of zelkon/generalized_pose.h): the checks of the
// common input, the loop's settings, the LO-RANSAC run and the judgement of its best pose
// (enough distinct inliers, more than chance gives, a pose they fix), the search beyond a run
// short of its confidence, and the mapping of the pose and its covariance back to the
// caller's world.
//
// An estimator for run_pose_estimator() is an LO-RANSAC estimator (robust/lo_ransac.h) on
// CameraPose with the members of PoseEstimatorBase (n, world, threshold2, max_error, ...) and
//   static constexpr int kObservationSize;   // doubles per observation
//   const double* observations() const;      // what distinct_inliers compares
//   bool refine_pose(const int* idx, int m, CameraPose* pose, bool final) const;
//   // J^T J over idx, the turn about the world point `middle` (robust/pose_information.h)
//   PoseInformation information(const int* idx, int m, const CameraPose& pose,
//                               const double middle[3]) const;
//   double error(const CameraPose& pose, int k) const;  // in the reported units

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/finite.h"
#include "robust/absolute_pose_estimators.h"
#include "robust/inlier_significance.h"
#include "robust/lo_ransac.h"
#include "robust/pose_information.h"
#include "robust/world_frame.h"
#include "zelkon/absolute_pose.h"

namespace Zelkon {
namespace detail {

// The assessment of the best pose (see zelkon/absolute_pose.h). A pose passes the chance
// test when the binomial tail of its distinct inliers, times the poses tried, is below
// kSignificance. It is fixed when the turn's standard deviation is at most kTurnLimit
// radians and the depth's at most kDepthLimit of the depth, for the inliers' noise but at
// least kNoiseFloor times max_error (exact data must not make a free direction look fixed).
constexpr double kSignificance = 1e-6;
constexpr double kTurnLimit = 0.01;
constexpr double kDepthLimit = 0.05;
constexpr double kNoiseFloor = 0.01;

inline detail::RansacOptions loop_options(const AbsolutePoseOptions& o) {
  detail::RansacOptions r;
  r.confidence = o.confidence;
  r.max_iterations = o.max_iterations;
  r.min_iterations = o.min_iterations;
  r.seed = o.seed;
  r.final_refinement = o.refine;
  return r;
}

// The checks of the options, n and the world points shared by every form; nullptr when
// usable.
inline const char* check_common(int n, const double* world, const AbsolutePoseOptions& o) {
  if (!(std::isfinite(o.max_error) && o.max_error > 0.0))
    return "max_error must be finite and positive";
  if (const char* fault = loop_options(o).check()) return fault;
  if (o.min_inliers < 4) return "min_inliers must be at least 4";
  if (n < 3) return "at least 3 correspondences are needed";
  if (world == nullptr) return "world_points is null";
  if (!all_finite(world, 3ll * n)) return "world_points holds a non-finite coordinate";
  return nullptr;
}

inline AbsolutePoseResult refused(const char* message) {
  AbsolutePoseResult r;
  r.message = message;
  return r;
}

// The settings shared by the estimators.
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
AbsolutePoseResult run_pose_estimator(const Estimator& estimator,
                                      const AbsolutePoseOptions& options, double chance,
                                      const double middle[3], CameraPose* local_pose,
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
  const double tried =
      static_cast<double>(Estimator::kMaxModels) * std::max(result.iterations, 1);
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
inline AbsolutePoseResult in_world(AbsolutePoseResult result, const detail::WorldFrame& frame,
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

}  // namespace detail
}  // namespace Zelkon
