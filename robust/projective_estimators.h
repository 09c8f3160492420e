#pragma once
// The homography and fundamental-matrix estimators of the LO-RANSAC loop (robust/lo_ransac.h)
// on pixel matches: four-point samples scored by the transfer error in image 2, seven-
// point samples scored by the Sampson error; local optimisation by the linear method on the
// inliers (normalised DLT, eight-point), final refinement by Levenberg-Marquardt.

#include <algorithm>
#include <cmath>

#include "numeric/simd.h"
#include "relative/projective.h"
#include "robust/residual_estimator.h"

namespace Zelkon {
namespace detail {

struct Matrix3x3 {
  double m[9];
};

// The squared radius of the final refinement's support: six noise scales read off the median
// squared error of the inliers (scratch[0..count), reordered), with median = `median_sigmas`
// sigma, at least threshold2 and at most limit2.
inline double support_radius2(double* scratch, int count, double threshold2, double limit2,
                              double median_sigmas) {
  if (count == 0) return threshold2;
  std::nth_element(scratch, scratch + count / 2, scratch + count);
  const double six = 6.0 / median_sigmas;
  return std::fmin(limit2, std::fmax(threshold2, six * six * scratch[count / 2]));
}

// The reach of the count that drives the adaptive stop, in thresholds (see score()).
constexpr double kStopReach = 1.5;
// Standard deviations past the best model's cost at which a model is given up (see score()).
constexpr double kEarlyExit = 4.0;

// Common parts: the matches, the scoring, the support and the final refinement's scale.
template <class Derived>
struct ProjectiveEstimator : ResidualEstimatorBase<Derived, Matrix3x3> {
  const double* p1 = nullptr;
  const double* p2 = nullptr;
  const int* order = nullptr;  // a shuffle of 0 .. n-1 (see score())
  // The matches in the order `order`, one array per coordinate (n doubles each), for the
  // scoring's four lanes.
  const double* x1 = nullptr;
  const double* y1 = nullptr;
  const double* x2 = nullptr;
  const double* y2 = nullptr;
  double max_error = 1.0;
  int final_iterations = 25;

  // MSAC at the threshold. The count that drives the loop's adaptive stop is that of the
  // matches within kStopReach thresholds: with noise of the threshold's size many inliers lie
  // just past it, and a sample holding them still leads the local optimisation to the
  // model, so the ratio at the threshold alone would ask for several times the samples.
  //
  // The matches are visited in the order `order` (a fixed shuffle, so that every prefix is a
  // fair sample whatever the order of the input), and a model is given up early once its
  // cost over a prefix of k matches exceeds what the best model (cost `bound` over all n)
  // would show there by more than kEarlyExit standard deviations of a truncated cost (at
  // most t2 / 2 per match): the models of samples holding an outlier are dropped after a few
  // dozen matches rather than most of them. The returned cost is then a partial sum below
  // bound, so the loop treats the model as refused.
  //
  // The errors are those of squared_error, operation for operation, four matches at a time
  // (Derived::lane_squared_error; a NaN lane, where squared_error says +infinity, is no
  // inlier and costs t2 all the same).
  double score(const Matrix3x3& model, double bound, int* inliers) const {
    const double wide2 = this->threshold2 * kStopReach * kStopReach;
    const double t2 = this->threshold2;
    const int n = this->n;
    const double per_match = std::isfinite(bound) ? bound / n : 0.0;
    Double4 lane_cost = {0, 0, 0, 0};
    Mask4 lane_count = {0, 0, 0, 0};
    double cost = 0.0;
    int count = 0;
    int k = 0;
    while (k < n) {
      const int end = n - k > 16 ? k + 16 : n;
      for (; k + 4 <= end; k += 4) {
        Double4 a, b, c, d;
        __builtin_memcpy(&a, x1 + k, sizeof a);
        __builtin_memcpy(&b, y1 + k, sizeof b);
        __builtin_memcpy(&c, x2 + k, sizeof c);
        __builtin_memcpy(&d, y2 + k, sizeof d);
        Double4 e;
        Derived::lane_squared_error(model.m, a, b, c, d, &e);
        lane_count += e < wide2;  // -1 per match
        const Mask4 in = e < t2;
        lane_cost += in ? e : t2;
      }
      for (; k < end; ++k) {
        double e;
        Derived::lane_squared_error(model.m, x1[k], y1[k], x2[k], y2[k], &e);
        count += e < wide2;
        cost += e < t2 ? e : t2;
      }
      const double total = cost + ((lane_cost[0] + lane_cost[1]) + (lane_cost[2] + lane_cost[3]));
      if (total >= bound || k >= n) {
        count -= static_cast<int>(lane_count[0] + lane_count[1] + lane_count[2] + lane_count[3]);
        *inliers = count;
        return total;
      }
      if (std::isfinite(bound) &&
          total > per_match * k + kEarlyExit * 0.5 * t2 * std::sqrt(static_cast<double>(k))) {
        *inliers = 0;
        return bound;  // given up: no better than the best
      }
    }
    *inliers = 0;  // n == 0
    return 0.0;
  }
  // The errors' median in noise scales: 1.1774 for the two-dimensional transfer error, 0.6745
  // for the one-dimensional Sampson error.
  int support(const Matrix3x3& model, int* idx) const {
    const Derived& self = static_cast<const Derived&>(*this);
    int m = 0;
    for (int k = 0; k < this->n; ++k) {
      const double e = self.squared_error(model, k);
      if (e < this->threshold2) this->scratch[m++] = e;
    }
    const double r2 = support_radius2(this->scratch, m, this->threshold2, this->support_limit2,
                                      Derived::kMedianSigmas);
    int count = 0;
    for (int k = 0; k < this->n; ++k) {
      idx[count] = k;
      count += self.squared_error(model, k) < r2;
    }
    return count;
  }
};

struct HomographyEstimator : ProjectiveEstimator<HomographyEstimator> {
  static constexpr int kSampleSize = 4;
  static constexpr int kMaxModels = 1;
  static constexpr double kMedianSigmas = 1.1774;

  double squared_error(const Matrix3x3& H, int k) const { return transfer_squared(H.m, p1, p2, k); }
  // transfer_squared's arithmetic on lanes (or one double); H p1 at infinity gives an infinite
  // or NaN lane, which the scoring treats as transfer_squared's +infinity.
  // (Lanes by reference and the result through a pointer: 32-byte vectors passed by value
  // change the ABI without AVX.)
  template <class T>
  __attribute__((always_inline)) static void lane_squared_error(const double* H, const T& x,
                                                                const T& y, const T& u,
                                                                const T& v, T* e) {
    const T iw = 1.0 / (H[6] * x + H[7] * y + H[8]);
    const T du = (H[0] * x + H[1] * y + H[2]) * iw - u;
    const T dv = (H[3] * x + H[4] * y + H[5]) * iw - v;
    *e = du * du + dv * dv;
  }
  // Three of the four points on a line in either image: no homography. Triples whose turning
  // senses disagree between the images: no plane in front of both cameras.
  bool accept_sample(const int* sample) const {
    return homography_sample_oriented(p1, p2, sample) && !has_collinear_triple(p1, sample, 4) &&
           !has_collinear_triple(p2, sample, 4);
  }
  // The exact homography of the sample, by the projective basis: the normalised four-point
  // DLT's homography to rounding, at a fraction of its cost.
  int generate(const int* sample, Matrix3x3* models) const {
    return homography_4pt(p1, p2, sample, models[0].m) ? 1 : 0;
  }
  bool local_optimize(const int* idx, int m, Matrix3x3* H) const {
    return homography_dlt(p1, p2, idx, m, H->m);
  }
  // Huber's loss at twice the threshold: the transfer error carries the noise of both
  // images, and at the threshold itself about a third of the inliers would be down-weighted,
  // which costs accuracy on the noise-free positions.
  bool refine(const int* idx, int m, Matrix3x3* H) const {
    return refine_homography(p1, p2, idx, m, 2.0 * max_error, final_iterations, H->m);
  }
};

struct FundamentalEstimator : ProjectiveEstimator<FundamentalEstimator> {
  static constexpr int kSampleSize = 7;
  static constexpr int kMaxModels = 3;
  static constexpr double kMedianSigmas = 0.6745;

  double squared_error(const Matrix3x3& F, int k) const {
    return fundamental_sampson_squared(F.m, p1, p2, k);
  }
  // fundamental_sampson_squared's arithmetic on lanes (or one double); a vanishing gradient
  // gives 0 where the residual vanishes too and +infinity otherwise, as there.
  template <class T>
  __attribute__((always_inline)) static void lane_squared_error(const double* F, const T& x,
                                                                const T& y, const T& u,
                                                                const T& v, T* e) {
    const T a0 = F[0] * x + F[1] * y + F[2], a1 = F[3] * x + F[4] * y + F[5],
            a2 = F[6] * x + F[7] * y + F[8];
    const T b0 = F[0] * u + F[3] * v + F[6], b1 = F[1] * u + F[4] * v + F[7];
    const T c = u * a0 + v * a1 + a2;
    const T s = a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1;
    const T zero = c * 0.0, infinite = zero + INFINITY;
    *e = s > 0.0 ? c * c / s : (c == 0.0 ? zero : infinite);
  }
  // Two points of the sample coinciding, or all on one line, in either image.
  bool accept_sample(const int* sample) const {
    for (const double* p : {p1, p2}) {
      // The closest and farthest pairs in one pass over the 21 pairs.
      double spread2 = 0.0, closest2 = INFINITY;
      for (int a = 0; a < 7; ++a)
        for (int b = a + 1; b < 7; ++b) {
          const double dx = p[2 * sample[a]] - p[2 * sample[b]];
          const double dy = p[2 * sample[a] + 1] - p[2 * sample[b] + 1];
          const double d2 = dx * dx + dy * dy;
          if (d2 > spread2) spread2 = d2;  // comparisons, not calls to fmax and fmin
          if (d2 < closest2) closest2 = d2;
        }
      if (!(closest2 > 1e-16 * spread2)) return false;
      // All seven on one line: every triple with the first two collinear.
      bool line = true;
      for (int c = 2; c < 7 && line; ++c) {
        const double* A = p + 2 * sample[0];
        const double* B = p + 2 * sample[1];
        const double* C = p + 2 * sample[c];
        line = std::fabs((B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0])) <=
               1e-8 * spread2;
      }
      if (line) return false;
    }
    return true;
  }
  // The seven-point matrices that meet the oriented epipolar constraint on the sample.
  int generate(const int* sample, Matrix3x3* models) const {
    double F[3][9];
    const int count = fundamental_7pt(p1, p2, sample, F);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      if (!fundamental_oriented(F[i], p1, p2, sample, 7)) continue;
      for (int j = 0; j < 9; ++j) models[kept].m[j] = F[i][j];
      ++kept;
    }
    return kept;
  }
  bool local_optimize(const int* idx, int m, Matrix3x3* F) const {
    return m >= 8 && fundamental_8pt(p1, p2, idx, m, F->m);
  }
  bool refine(const int* idx, int m, Matrix3x3* F) const {
    return refine_fundamental(p1, p2, idx, m, max_error, final_iterations, F->m);
  }
};

}  // namespace detail
}  // namespace Zelkon
