// estimate_homography and estimate_fundamental.
#include <cmath>
#include <utility>
#include <vector>

#include "robust/lo_ransac.h"
#include "robust/projective_estimators.h"
#include "robust/two_view_checks.h"
#include "zelkon/two_view.h"

namespace Zelkon {

namespace {

// The final refinement's support reaches three thresholds at most (see support_radius2).
constexpr double kSupportFactor = 3.0;
constexpr int kFinalRounds = 3;

// The loop, the final refinement and the flags, inlier count and rms of the result.
template <class Estimator, class Result>
Result run(Estimator& est, int n, const TwoViewOptions& options, double (*matrix)[3],
           const char* nothing_found) {
  Result result;
  est.n = n;
  est.threshold2 = options.max_error * options.max_error;
  est.support_limit2 = est.threshold2 * kSupportFactor * kSupportFactor;
  est.max_error = options.max_error;
  std::vector<double> scratch(static_cast<std::size_t>(n));
  est.scratch = scratch.data();
  std::vector<int> index(static_cast<std::size_t>(n));
  // The scoring's order: a shuffle of the matches drawn from the seed (Fisher-Yates).
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) order[k] = k;
  detail::SampleGenerator shuffle(options.seed ^ 0x5bd1e995ull);
  for (int k = n - 1; k > 0; --k) std::swap(order[k], order[shuffle.below(k + 1)]);
  est.order = order.data();
  std::vector<double> columns(4 * static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    columns[k] = est.p1[2 * order[k]];
    columns[n + k] = est.p1[2 * order[k] + 1];
    columns[2 * n + k] = est.p2[2 * order[k]];
    columns[3 * n + k] = est.p2[2 * order[k] + 1];
  }
  est.x1 = columns.data();
  est.y1 = est.x1 + n;
  est.x2 = est.y1 + n;
  est.y2 = est.x2 + n;
  detail::RansacOptions loop = detail::two_view_loop_options(options);
  loop.final_refinement = false;
  detail::Matrix3x3 best = {};
  const detail::RansacReport report = detail::run_lo_ransac(est, loop, &best, index.data());
  result.iterations = report.iterations;
  result.inliers.assign(static_cast<std::size_t>(n), 0);
  if (!report.found) {
    result.message = nothing_found;
    return result;
  }
  if (options.refine) {
    // Refined over the support round after round (each on the support of the model before
    // it), kept unconditionally: the MSAC cost at the threshold prefers a model fitted to the
    // inliers alone, and the support is what the noise of the inliers reaches.
    for (int round = 0; round < kFinalRounds; ++round) {
      const int m = est.support(best, index.data());
      if (m <= Estimator::kSampleSize) break;
      detail::Matrix3x3 candidate = best;
      if (!est.refine(index.data(), m, &candidate)) break;
      best = candidate;
    }
  }
  const int m = est.inliers(best, index.data());
  if (m <= Estimator::kSampleSize) {
    result.message = nothing_found;
    return result;
  }
  double sum = 0.0;
  for (int j = 0; j < m; ++j) {
    result.inliers[static_cast<std::size_t>(index[j])] = 1;
    sum += est.squared_error(best, index[j]);
  }
  result.success = true;
  for (int i = 0; i < 9; ++i) matrix[i / 3][i % 3] = best.m[i];
  result.inlier_count = m;
  result.rms = std::sqrt(sum / m);
  return result;
}

template <class Result>
Result refused(const char* message) {
  Result r;
  r.message = message;
  return r;
}

}  // namespace

HomographyResult estimate_homography(int n, const double* pixels1, const double* pixels2,
                                     const TwoViewOptions& options) {
  if (const char* fault = detail::check_two_view(n, 4, pixels1, pixels2, 2, options))
    return refused<HomographyResult>(fault);
  detail::HomographyEstimator est;
  est.p1 = pixels1;
  est.p2 = pixels2;
  HomographyResult r;
  double H[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  r = run<detail::HomographyEstimator, HomographyResult>(
      est, n, options, H, "no homography with more than four inliers was found");
  if (r.success)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.H[i][j] = H[i][j];
  return r;
}

FundamentalResult estimate_fundamental(int n, const double* pixels1, const double* pixels2,
                                       const TwoViewOptions& options) {
  if (const char* fault = detail::check_two_view(n, 7, pixels1, pixels2, 2, options))
    return refused<FundamentalResult>(fault);
  detail::FundamentalEstimator est;
  est.p1 = pixels1;
  est.p2 = pixels2;
  FundamentalResult r;
  double F[3][3] = {};
  r = run<detail::FundamentalEstimator, FundamentalResult>(
      est, n, options, F, "no fundamental matrix with more than seven inliers was found");
  if (r.success)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.F[i][j] = F[i][j];
  return r;
}

}  // namespace Zelkon
