#pragma once
// The library's internal LO-RANSAC loop, over any estimator of this shape:
//
//   struct Estimator {
//     using Model = ...;                      // copyable value
//     static constexpr int kSampleSize;       // points per minimal sample
//     static constexpr int kMaxModels;        // most models one sample gives
//     int size() const;                       // number of data points
//     // Models from the sample indices (kSampleSize of them, distinct); returns the count.
//     int generate(const int* sample, Model* models) const;
//     // MSAC cost (sum over all points of the squared error truncated at the squared
//     // threshold) and the inlier count. May stop early and return any value >= bound once
//     // the cost reaches bound; the count is meaningful only when the cost is below bound.
//     double score(const Model& model, double bound, int* inliers) const;
//     // Writes the indices of the inliers of model into idx (room for size()); returns m.
//     int inliers(const Model& model, int* idx) const;
//     // The points of the final refinement (the inliers, or a wider set it weighs
//     // robustly), written into idx like inliers(); returns their count.
//     int support(const Model& model, int* idx) const;
//     // Refines model on the points idx[0..m) in place; false leaves it unusable. `final`
//     // asks for a full convergence rather than the few steps of a local optimisation.
//     bool refine(const int* idx, int m, Model* model, bool final) const;
//   };
//
// Samples are drawn from a counter-based generator seeded by the options, so the same seed
// gives the same run. Every time a new best model appears it is refined on its inliers and
// scored again (kept while the cost falls), and the number of samples is lowered to what
// the best inlier ratio needs at the given confidence. Nothing is allocated here; the
// caller hands in the index buffer.

#include <cmath>
#include <cstdint>
#include <limits>

namespace Zelkon {
namespace detail {

struct RansacOptions {
  double confidence = 0.9999;  // in (0, 1)
  int max_iterations = 10000;  // >= 1
  int min_iterations = 0;      // 0 .. max_iterations
  unsigned long long seed = 0;
  int local_rounds = 4;        // refinements per new best (0: plain MSAC)
  bool final_refinement = true;
  int final_rounds = 3;        // refinements on the final inlier set while it changes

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
  int iterations = 0;      // samples drawn
  int local_optimizations = 0;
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

template <class Estimator>
RansacReport run_lo_ransac(const Estimator& estimator, const RansacOptions& options,
                           typename Estimator::Model* best, int* index_buffer) {
  using Model = typename Estimator::Model;
  constexpr int kSample = Estimator::kSampleSize;
  RansacReport report;
  const int n = estimator.size();
  if (n < kSample) return report;
  SampleGenerator rng(options.seed);
  Model models[Estimator::kMaxModels];
  int sample[kSample] = {};
  int needed = options.max_iterations;

  // Local optimisation: refine `model` on its inliers while that lowers the cost; keeps the
  // best seen.
  auto optimise = [&](Model* model, double* cost, int* count, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const int m = estimator.inliers(*model, index_buffer);
      if (m <= kSample) return;
      Model candidate = *model;
      if (!estimator.refine(index_buffer, m, &candidate, false)) return;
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
    for (int i = 0; i < kSample; ++i) {
      int k;
      bool repeated;
      do {
        k = rng.below(n);
        repeated = false;
        for (int j = 0; j < i; ++j) repeated |= sample[j] == k;
      } while (repeated);
      sample[i] = k;
    }
    const int count = estimator.generate(sample, models);
    for (int h = 0; h < count; ++h) {
      int inliers = 0;
      double cost = estimator.score(models[h], report.cost, &inliers);
      if (!(cost < report.cost) || inliers <= kSample) continue;
      Model candidate = models[h];
      if (options.local_rounds > 0) {
        ++report.local_optimizations;
        optimise(&candidate, &cost, &inliers, options.local_rounds);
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
  if (report.found && options.final_refinement) {
    // The final stage refines on the estimator's support of the model (its inliers, or a
    // wider set it weighs robustly) and keeps the result while it does not lose inliers.
    for (int round = 0; round < options.final_rounds; ++round) {
      const int m = estimator.support(*best, index_buffer);
      if (m <= kSample) break;
      Model candidate = *best;
      if (!estimator.refine(index_buffer, m, &candidate, true)) break;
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
