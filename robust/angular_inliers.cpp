#include "robust/angular_inliers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Zelkon {

namespace {

// The screen of count_angular_inliers: thresholds it handles and its relative margin.
constexpr double kScreenMinThreshold = 1e-4;
constexpr double kScreenMaxThreshold = 1.0;
constexpr double kScreenMargin = 1e-4;
// Products |o|^2 |r|^2 outside this range may have lost precision to underflow (or come
// close to overflow); such points take the angle.
constexpr double kScreenMinProduct = 1e-250;
constexpr double kScreenMaxProduct = 1e250;

// Rounding can put the cosine of a perfect match just above 1; NaN stays NaN.
double clamp_cosine(double c) { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }

// What the inlier screen needs of a hypothesis: its pose and the squared cosine bounds.
struct ScreenBounds {
  double R[3][3];
  double C[3];
  double inside2;
  double outside2;
};

// Screen of one point: bit 0 a sure inlier, bit 1 undecided (the angle must decide).
inline int screen_one(const ScreenBounds& b, const double* X, const double* r) {
  double o[3];
  camera_direction(b.R, b.C, X, o);
  const double p = o[0] * r[0] + o[1] * r[1] + o[2] * r[2];
  const double s = (o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) *
                   (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double p2 = p * p;
  const int sane = (s > kScreenMinProduct) & (s < kScreenMaxProduct);
  const int in = sane & (p > 0.0) & (p2 > b.inside2 * s);
  const int out = sane & ((p <= 0.0) | (p2 < b.outside2 * s));
  return in | ((1 - (in | out)) << 1);
}

// Screens up to 64 consecutive points into two bit words, four points at a time in vector
// registers (lanes hold -1 for true); built for AVX2 where the processor has it.
typedef double Double4 __attribute__((vector_size(32)));
typedef long long Long4 __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZELKON_SCREEN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZELKON_SCREEN_CLONES
#endif

ZELKON_SCREEN_CLONES void screen_block(
    const ScreenBounds& b, const double* X, const double* r, int n, std::uint64_t* inBits,
    std::uint64_t* undecidedBits) {
  std::uint64_t in = 0, undecided = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4, X += 12, r += 12) {
    const Double4 x = {X[0], X[3], X[6], X[9]}, y = {X[1], X[4], X[7], X[10]},
                  z = {X[2], X[5], X[8], X[11]};
    const Double4 r0 = {r[0], r[3], r[6], r[9]}, r1 = {r[1], r[4], r[7], r[10]},
                  r2 = {r[2], r[5], r[8], r[11]};
    const Double4 d0 = x - b.C[0], d1 = y - b.C[1], d2 = z - b.C[2];
    const Double4 o0 = b.R[0][0] * d0 + b.R[0][1] * d1 + b.R[0][2] * d2;
    const Double4 o1 = b.R[1][0] * d0 + b.R[1][1] * d1 + b.R[1][2] * d2;
    const Double4 o2 = b.R[2][0] * d0 + b.R[2][1] * d1 + b.R[2][2] * d2;
    const Double4 p = o0 * r0 + o1 * r1 + o2 * r2;
    const Double4 s = (o0 * o0 + o1 * o1 + o2 * o2) * (r0 * r0 + r1 * r1 + r2 * r2);
    const Double4 p2 = p * p;
    const Long4 sane = (s > kScreenMinProduct) & (s < kScreenMaxProduct);
    const Long4 yes = sane & (p > 0.0) & (p2 > b.inside2 * s);
    const Long4 no = sane & ((p <= 0.0) | (p2 < b.outside2 * s));
    const Long4 unsure = ~(yes | no);
    for (int j = 0; j < 4; ++j) {
      in |= static_cast<std::uint64_t>(yes[j] & 1) << (k + j);
      undecided |= static_cast<std::uint64_t>(unsure[j] & 1) << (k + j);
    }
  }
  for (; k < n; ++k, X += 3, r += 3) {
    const int verdict = screen_one(b, X, r);
    in |= static_cast<std::uint64_t>(verdict & 1) << k;
    undecided |= static_cast<std::uint64_t>(verdict >> 1) << k;
  }
  *inBits = in;
  *undecidedBits = undecided;
}

}  // namespace

double angle_to_ray(const double o[3], const double* r) {
  const double length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
  const double d[3] = {o[0] / length, o[1] / length, o[2] / length};
  const double rayLength = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  return std::acos(clamp_cosine((d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / rayLength));
}

int count_angular_inliers(const double R[3][3], const double C[3], const double* data1,
                          const double* data2, int pointCount, double threshold,
                          std::vector<bool>& mask) {
  // Away from the threshold the cosine decides without acos: with o the unnormalised
  // direction and r the ray, o.r > 0 and (o.r)^2 > c^2 |o|^2 |r|^2 means an angle below
  // acos(c). The bounds sit a relative 1e-4 of the threshold inside and outside it, far
  // beyond the rounding of either computation, so every point they classify gets the result
  // the angle would give; points between them, and non-finite cases, take the angle itself.
  const bool screen = threshold >= kScreenMinThreshold && threshold <= kScreenMaxThreshold;
  const double cosInside = std::cos(threshold * (1.0 - kScreenMargin));
  const double cosOutside = std::cos(threshold * (1.0 + kScreenMargin));
  const double inside2 = cosInside * cosInside;
  const double outside2 = cosOutside * cosOutside;
  if (!screen) {
    int count = 0;
    for (int k = 0; k < pointCount; ++k) {
      double o[3];
      camera_direction(R, C, data1 + 3 * k, o);
      if (angle_to_ray(o, data2 + 3 * k) < threshold) {
        mask[k] = true;
        ++count;
      }
    }
    return count;
  }

  // Blocks of 64 points are screened branch-free into two bit words (inliers and outliers
  // come in no predictable order); the undecided points then take the angle, and the
  // inlier bits go to the mask.
  ScreenBounds bounds;
  std::memcpy(bounds.R, R, sizeof bounds.R);
  std::memcpy(bounds.C, C, sizeof bounds.C);
  bounds.inside2 = inside2;
  bounds.outside2 = outside2;
  int count = 0;
  for (int base = 0; base < pointCount; base += 64) {
    const int end = std::min(pointCount, base + 64);
    std::uint64_t in, undecided;
    screen_block(bounds, data1 + 3 * base, data2 + 3 * base, end - base, &in, &undecided);
    while (undecided != 0) {
      const int b = __builtin_ctzll(undecided);
      double o[3];
      camera_direction(bounds.R, bounds.C, data1 + 3 * (base + b), o);
      if (angle_to_ray(o, data2 + 3 * (base + b)) < threshold) in |= std::uint64_t{1} << b;
      undecided &= undecided - 1;
    }
    while (in != 0) {
      mask[base + __builtin_ctzll(in)] = true;
      in &= in - 1;
      ++count;
    }
  }
  return count;
}

}  // namespace Zelkon
