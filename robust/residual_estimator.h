#pragma once
// A shared part for LO-RANSAC estimators (robust/lo_ransac.h) whose models are judged by one
// squared error per data point: it supplies size(), score(), inliers() and support() from
// the derived estimator's
//
//   double squared_error(const Model& model, int k) const;  // +infinity: never an inlier
//
// The derived estimator adds the sample size, the model count, generate(), local_optimize()
// and refine() (and the optional hooks), and sets the members below.

#include <algorithm>
#include <cmath>

namespace Zelkon {
namespace detail {

template <class Derived, class ModelType>
struct ResidualEstimatorBase {
  using Model = ModelType;

  int n;
  double threshold2;      // squared inlier threshold in the error's units
  double support_limit2;  // squared farthest reach of the final refinement's support
  double* scratch;        // n doubles for support()

  int size() const { return n; }

  // MSAC: errors truncated at threshold2, summed in blocks of 32 points between the checks
  // against bound.
  double score(const Model& model, double bound, int* inliers) const {
    const Derived& self = static_cast<const Derived&>(*this);
    double cost = 0.0;
    int count = 0;
    const double t2 = threshold2;
    int k = 0;
    while (k < n) {
      const int end = n - k > 32 ? k + 32 : n;  // no overflow near INT_MAX
      for (; k < end; ++k) {
        const double e = self.squared_error(model, k);
        const bool in = e < t2;
        count += in;
        cost += in ? e : t2;
      }
      if (cost >= bound) {
        *inliers = count;
        return cost;
      }
    }
    *inliers = count;
    return cost;
  }

  // The points of the final refinement. Inliers whose noise took them just past the
  // threshold still carry information, so the support reaches past it by as much as the
  // noise suggests: the noise scale sigma is read off the inliers' median error (for errors
  // with two Gaussian components the median is 1.1774 sigma), and the support holds the
  // points within 6 sigma, but no nearer than the threshold and no farther than the support
  // limit. Noise-free inliers thus keep the support at the threshold, so that an outlier
  // just past it cannot pull an exact model.
  int support(const Model& model, int* idx) const {
    const Derived& self = static_cast<const Derived&>(*this);
    int m = 0;
    for (int k = 0; k < n; ++k) {
      const double e = self.squared_error(model, k);
      scratch[m] = e;
      m += e < threshold2;
    }
    double radius2 = threshold2;
    if (m > 0) {
      std::nth_element(scratch, scratch + m / 2, scratch + m);
      const double six_sigma2 = 25.97 * scratch[m / 2];  // (6 / 1.1774)^2 median^2
      radius2 = std::fmin(support_limit2, std::fmax(threshold2, six_sigma2));
    }
    int count = 0;
    for (int k = 0; k < n; ++k) {
      idx[count] = k;
      count += self.squared_error(model, k) < radius2;
    }
    return count;
  }

  int inliers(const Model& model, int* idx) const {
    const Derived& self = static_cast<const Derived&>(*this);
    int m = 0;
    for (int k = 0; k < n; ++k) {
      idx[m] = k;
      m += self.squared_error(model, k) < threshold2;
    }
    return m;
  }
};

}  // namespace detail
}  // namespace Zelkon
