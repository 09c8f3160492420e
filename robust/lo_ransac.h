#pragma once
// The library's one LO-RANSAC loop. It knows nothing of geometry: an estimator of the shape
// below supplies the data count, the minimal samples' solver, the scoring and the
// refinements, and the loop supplies the sampling, the bookkeeping of the best model, the
// local optimisation's acceptance rule and the adaptive stop.
//
//   struct Estimator {
//     using Model = ...;                  // copyable value
//     static constexpr int kSampleSize;   // data points per minimal sample, >= 1
//     static constexpr int kMaxModels;    // most models one sample gives, >= 1
//     int size() const;                   // number of data points
//
//     // The models of one sample (kSampleSize distinct indices below size()), written to
//     // models (room for kMaxModels); returns their count, 0 .. kMaxModels.
//     int generate(const int* sample, Model* models) const;
//     // MSAC cost (over all points, the squared error truncated at the squared threshold)
//     // and the inlier count. May stop early and return any value >= bound once the cost
//     // reaches bound; the count is meaningful only when the cost is below bound.
//     double score(const Model& model, double bound, int* inliers) const;
//     // Writes the indices of the inliers of model into idx (room for size()); returns m.
//     int inliers(const Model& model, int* idx) const;
//     // A few refinement steps of model on the points idx[0..m) (its inliers, m larger
//     // than kSampleSize), in place; false leaves model unusable.
//     bool local_optimize(const int* idx, int m, Model* model) const;
//     // The points of the final refinement (the inliers, or a wider set it weighs
//     // robustly), written into idx like inliers(); returns their count.
//     int support(const Model& model, int* idx) const;
//     // The final refinement of model on the points idx[0..m), to convergence; false leaves
//     // model unusable.
//     bool refine(const int* idx, int m, Model* model) const;
//
//     // robust/residual_estimator.h supplies size(), score(), inliers() and support() for
//     // models judged by one squared error per point.
//
//     // Optional hooks; the loop calls each only when the estimator declares it.
//     // False skips a sample before it is solved (coincident points, a collinear sample).
//     bool accept_sample(const int* sample) const;
//     // False skips a model before it is scored (a degenerate or impossible model).
//     bool accept_model(const Model& model) const;
//   };
//
// The loop, with n = size():
// - Samples are kSampleSize distinct indices drawn by a counter-based generator seeded by
//   the options: the same seed gives the same run. Every drawn sample counts as an
//   iteration, a rejected one too, so that data giving only rejected samples ends at
//   max_iterations.
// - A model becomes the best when its score is below the best cost and it has more
//   inliers than a sample. It is then optimised locally: local_optimize on its inliers,
//   scored again, kept while the cost falls (at most local_rounds times). The number of
//   samples is lowered to what the best inlier ratio needs at the given confidence, but
//   never below min_iterations.
// - With final_refinement, the best model is refined on its support and kept while it
//   does not lose inliers, or lowers the cost (at most final_rounds times, and no more
//   once the inlier count stays).
// - accept_model sees every model before it is scored: the samples', the local
//   optimisations' and the final refinements' (a refused one ends its optimisation).
// Nothing is allocated here; the caller hands in the index buffer (room for size()).

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace Zelkon {
namespace detail {

struct RansacOptions {
  double confidence = 0.9999;  // in (0, 1)
  int max_iterations = 10000;  // >= 1
  int min_iterations = 0;      // 0 .. max_iterations
  unsigned long long seed = 0;
  int local_rounds = 4;        // local optimisations per new best (0: plain MSAC)
  bool final_refinement = true;
  int final_rounds = 3;        // refinements on the final support while it changes

  // nullptr when usable, else a static message naming the fault.
  const char* check() const {
    if (!(confidence > 0.0 && confidence < 1.0)) return "confidence must lie in (0, 1)";
    if (max_iterations < 1) return "max_iterations must be at least 1";
    if (min_iterations < 0 || min_iterations > max_iterations)
      return "min_iterations must lie in [0, max_iterations]";
    if (local_rounds < 0 || final_rounds < 0) return "refinement rounds must not be negative";
    return nullptr;
  }
};

struct RansacReport {
  bool found = false;      // a model with more inliers than a sample was kept
  int iterations = 0;      // samples drawn (rejected ones included)
  int rejected_samples = 0;  // samples accept_sample refused
  int rejected_models = 0;   // models accept_model refused (local and final ones too)
  int local_optimizations = 0;  // new bests optimised locally
  // The run stopped because the best inlier ratio needed no more samples at the
  // confidence, not at max_iterations.
  bool confident = false;
  int inlier_count = 0;
  double cost = std::numeric_limits<double>::infinity();
};

// splitmix64: small, fast and statistically sound for drawing sample indices.
class SampleGenerator {
 public:
  explicit SampleGenerator(unsigned long long seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) by the multiply-shift map of the top 32 bits (bias below 2^-32 n).
  int below(int n) {
    return static_cast<int>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }
  // k distinct indices below n (k <= n), drawn in order and redrawn on a repeat.
  void distinct(int n, int k, int* sample) {
    for (int i = 0; i < k; ++i) {
      int s;
      bool repeated;
      do {
        s = below(n);
        repeated = false;
        for (int j = 0; j < i; ++j) repeated |= sample[j] == s;
      } while (repeated);
      sample[i] = s;
    }
  }

 private:
  std::uint64_t state_;
};

// Samples needed for one all-inlier sample with the given probability, at inlier ratio w.
inline int samples_needed(double confidence, double w, int sample_size, int cap) {
  if (w >= 1.0) return 0;
  if (w <= 0.0) return cap;
  const double all_in = std::pow(w, sample_size);
  if (!(all_in > 0.0)) return cap;
  const double miss = std::log1p(-all_in);
  if (!(miss < 0.0)) return cap;
  const double needed = std::ceil(std::log1p(-confidence) / miss);
  return needed >= cap ? cap : static_cast<int>(needed);
}

// Whether an estimator declares the optional hooks.
template <class E, class = void>
struct HasAcceptSample : std::false_type {};
template <class E>
struct HasAcceptSample<E, std::void_t<decltype(std::declval<const E&>().accept_sample(
                              std::declval<const int*>()))>> : std::true_type {};
template <class E, class = void>
struct HasAcceptModel : std::false_type {};
template <class E>
struct HasAcceptModel<E, std::void_t<decltype(std::declval<const E&>().accept_model(
                             std::declval<const typename E::Model&>()))>> : std::true_type {};

template <class Estimator>
RansacReport run_lo_ransac(const Estimator& estimator, const RansacOptions& options,
                           typename Estimator::Model* best, int* index_buffer) {
  using Model = typename Estimator::Model;
  constexpr int kSample = Estimator::kSampleSize;
  static_assert(kSample >= 1 && Estimator::kMaxModels >= 1,
                "an estimator needs samples and models");
  RansacReport report;
  const int n = estimator.size();
  if (n < kSample) return report;
  SampleGenerator rng(options.seed);
  Model models[Estimator::kMaxModels];
  int sample[kSample] = {};
  int needed = options.max_iterations;

  auto acceptable = [&](const Model& model) {
    (void)model;
    if constexpr (HasAcceptModel<Estimator>::value) {
      if (!estimator.accept_model(model)) {
        ++report.rejected_models;
        return false;
      }
    }
    return true;
  };
  // Local optimisation: local_optimize on the inliers while that lowers the cost.
  auto optimise = [&](Model* model, double* cost, int* count) {
    for (int round = 0; round < options.local_rounds; ++round) {
      const int m = estimator.inliers(*model, index_buffer);
      if (m <= kSample) return;
      Model candidate = *model;
      if (!estimator.local_optimize(index_buffer, m, &candidate) || !acceptable(candidate))
        return;
      int c = 0;
      const double s = estimator.score(candidate, *cost, &c);
      if (!(s < *cost)) return;
      *model = candidate;
      *cost = s;
      *count = c;
    }
  };

  int iter = 0;
  for (; iter < options.max_iterations && (iter < needed || iter < options.min_iterations);
       ++iter) {
    rng.distinct(n, kSample, sample);
    if constexpr (HasAcceptSample<Estimator>::value) {
      if (!estimator.accept_sample(static_cast<const int*>(sample))) {
        ++report.rejected_samples;
        continue;
      }
    }
    const int count = estimator.generate(sample, models);
    for (int h = 0; h < count; ++h) {
      if (!acceptable(models[h])) continue;
      int inliers = 0;
      double cost = estimator.score(models[h], report.cost, &inliers);
      if (!(cost < report.cost) || inliers <= kSample) continue;
      Model candidate = models[h];
      if (options.local_rounds > 0) {
        ++report.local_optimizations;
        optimise(&candidate, &cost, &inliers);
      }
      *best = candidate;
      report.cost = cost;
      report.inlier_count = inliers;
      report.found = true;
      needed = samples_needed(options.confidence, static_cast<double>(inliers) / n, kSample,
                              options.max_iterations);
    }
  }
  report.iterations = iter;
  report.confident = report.found && needed < options.max_iterations;
  if (report.found && options.final_refinement) {
    for (int round = 0; round < options.final_rounds; ++round) {
      const int m = estimator.support(*best, index_buffer);
      if (m <= kSample) break;
      Model candidate = *best;
      if (!estimator.refine(index_buffer, m, &candidate) || !acceptable(candidate)) break;
      int c = 0;
      const double s = estimator.score(candidate, std::numeric_limits<double>::infinity(), &c);
      if (!(c >= report.inlier_count) && !(s < report.cost)) break;
      const bool same = c == report.inlier_count;
      *best = candidate;
      report.cost = s;
      report.inlier_count = c;
      if (same) break;
    }
  }
  return report;
}

}  // namespace detail
}  // namespace Zelkon
