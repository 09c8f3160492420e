#include "robust/inlier_significance.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelkon {
namespace detail {

namespace {

// Distinct runs of equal `width`-double keys among order[0..m) once sorted.
int distinct_keys(const double* v, int width, int* order, int m) {
  auto less = [&](int a, int b) {
    return std::lexicographical_compare(v + static_cast<long long>(width) * a,
                                        v + static_cast<long long>(width) * a + width,
                                        v + static_cast<long long>(width) * b,
                                        v + static_cast<long long>(width) * b + width);
  };
  std::sort(order, order + m, less);
  int count = m > 0;
  for (int j = 1; j < m; ++j) count += less(order[j - 1], order[j]);
  return count;
}

}  // namespace

int distinct_inliers(const double* world, const double* obs, int stride, const int* idx,
                     int m, int* order, int* distinct, int* kept) {
  std::copy(idx, idx + m, order);
  const int worlds = distinct_keys(world, 3, order, m);
  std::copy(idx, idx + m, order);
  const int observations = distinct_keys(obs, stride, order, m);
  // The distinct correspondences: the observation-sorted order, each run of equal
  // observations split by world point.
  auto same = [&](int a, int b) {
    return std::equal(world + 3ll * a, world + 3ll * a + 3, world + 3ll * b) &&
           std::equal(obs + static_cast<long long>(stride) * a,
                      obs + static_cast<long long>(stride) * a + stride,
                      obs + static_cast<long long>(stride) * b);
  };
  int count = 0;
  for (int j = 0; j < m; ++j) {
    bool seen = false;
    // Equal observations are adjacent; look back over the run.
    for (int i = j - 1; i >= 0 && !seen; --i) {
      if (!std::equal(obs + static_cast<long long>(stride) * order[i],
                      obs + static_cast<long long>(stride) * order[i] + stride,
                      obs + static_cast<long long>(stride) * order[j]))
        break;
      seen = same(order[i], order[j]);
    }
    if (!seen) distinct[count++] = order[j];
  }
  *kept = count;
  return std::min(worlds, observations);
}

double pixel_chance(long long n, const double* pixels, double max_error) {
  double lo[2] = {pixels[0], pixels[1]}, hi[2] = {pixels[0], pixels[1]};
  for (long long k = 1; k < n; ++k)
    for (int i = 0; i < 2; ++i) {
      lo[i] = std::fmin(lo[i], pixels[2 * k + i]);
      hi[i] = std::fmax(hi[i], pixels[2 * k + i]);
    }
  const double area = (hi[0] - lo[0]) * (hi[1] - lo[1]);
  const double p = M_PI * max_error * max_error / area;
  return p < 1.0 ? p : 1.0;  // NaN (no area) reads as 1
}

double bearing_chance(long long n, const double* b, double max_error) {
  double mean[3] = {0, 0, 0};
  for (long long k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) mean[i] += b[3 * k + i];
  const double length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  // 1 - cos of the widest angle from the mean, as 2 sin^2(half angle) = |b - mean|^2 / 2.
  double widest = 2.0;  // the whole sphere
  if (length > 0.0) {
    widest = 0.0;
    for (long long k = 0; k < n; ++k) {
      double d2 = 0.0;
      for (int i = 0; i < 3; ++i) {
        const double d = b[3 * k + i] - mean[i] / length;
        d2 += d * d;
      }
      widest = std::fmax(widest, 0.5 * d2);
    }
  }
  const double half = std::sin(0.5 * max_error);
  const double p = 2.0 * half * half / widest;
  return p < 1.0 ? p : 1.0;
}

double log_binomial_tail(long long N, long long k, double p) {
  if (k <= 0) return 0.0;
  if (k > N) return -HUGE_VAL;
  if (p >= 1.0) return 0.0;
  if (!(p > 0.0)) return -HUGE_VAL;
  // Below the mean the tail is at least about one half: not worth summing.
  if (static_cast<double>(k) <= p * static_cast<double>(N)) return 0.0;
  const double lp = std::log(p), lq = std::log1p(-p);
  auto log_term = [&](long long j) {
    const double dj = static_cast<double>(j), dn = static_cast<double>(N);
    return std::lgamma(dn + 1) - std::lgamma(dj + 1) - std::lgamma(dn - dj + 1) + dj * lp +
           (dn - dj) * lq;
  };
  // The terms fall from j = k on (k is past the mode): sum them relative to the first.
  const double first = log_term(k);
  double sum = 1.0, ratio = 1.0;
  for (long long j = k; j < N; ++j) {
    ratio *= static_cast<double>(N - j) / static_cast<double>(j + 1) * p / (1.0 - p);
    sum += ratio;
    if (ratio < 1e-17 * sum) break;
  }
  return first + std::log(sum);
}

}  // namespace detail
}  // namespace Zelkon
