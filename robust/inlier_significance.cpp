#include "robust/inlier_significance.h"

#include <math.h>  // lgamma_r

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Zelkon {
namespace detail {

namespace {

// The bits of a coordinate, with -0 read as 0 (they compare equal).
std::uint64_t bits(double v) {
  if (v == 0.0) v = 0.0;
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A set of point numbers by open addressing (linear probing) on their keys' hashes.
class KeySet {
 public:
  explicit KeySet(int m) {
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(m)) size *= 2;
    slots_.assign(size, -1);
  }
  // Adds point k under its hash unless a point `equal` to it is there; whether it was added.
  template <class Equal>
  bool insert(std::uint64_t hash, int k, const Equal& equal) {
    std::size_t mask = slots_.size() - 1, i = hash & mask;
    while (slots_[i] >= 0) {
      if (equal(slots_[i], k)) return false;
      i = (i + 1) & mask;
    }
    slots_[i] = k;
    return true;
  }

 private:
  std::vector<int> slots_;
};

// The bits of `width` doubles folded by multiply and rotate, then splitmix64's finaliser.
std::uint64_t hash_of(const double* v, int width, std::uint64_t h) {
  for (int i = 0; i < width; ++i) {
    h = (h ^ bits(v[i])) * 0x9e3779b97f4a7c15ull;
    h = (h << 29) | (h >> 35);
  }
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

bool same(const double* v, int width, int a, int b) {
  const double* p = v + static_cast<long long>(width) * a;
  const double* q = v + static_cast<long long>(width) * b;
  for (int i = 0; i < width; ++i)
    if (!(p[i] == q[i])) return false;
  return true;
}

}  // namespace

int distinct_inliers(const double* world, const double* obs, int stride, const int* idx,
                     int m, int* distinct, int* kept) {
  KeySet worlds(m), observations(m);
  int w = 0, o = 0;
  for (int j = 0; j < m; ++j) {
    const int k = idx[j];
    const std::uint64_t hw = hash_of(world + 3ll * k, 3, 0);
    const std::uint64_t ho = hash_of(obs + static_cast<long long>(stride) * k, stride, 1);
    if (worlds.insert(hw, k, [&](int a, int b) { return same(world, 3, a, b); }))
      distinct[w++] = k;
    o += observations.insert(ho, k, [&](int a, int b) { return same(obs, stride, a, b); });
  }
  *kept = w;
  return std::min(w, o);
}

double pixel_chance(long long n, const double* pixels, double max_error) {
  double lo[2] = {pixels[0], pixels[1]}, hi[2] = {pixels[0], pixels[1]};
  for (long long k = 1; k < n; ++k)
    for (int i = 0; i < 2; ++i) {
      const double v = pixels[2 * k + i];  // finite (checked by the caller)
      lo[i] = v < lo[i] ? v : lo[i];
      hi[i] = v > hi[i] ? v : hi[i];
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
  // lgamma_r, not lgamma: lgamma writes the sign of the gamma function to the global
  // signgam, a data race between threads (the arguments here are at least 1, so the sign is +).
  auto log_gamma = [](double x) {
    int sign;
    return lgamma_r(x, &sign);
  };
  auto log_term = [&](long long j) {
    const double dj = static_cast<double>(j), dn = static_cast<double>(N);
    return log_gamma(dn + 1) - log_gamma(dj + 1) - log_gamma(dn - dj + 1) + dj * lp +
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
