#include "robust/angular_inliers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "numeric/simd.h"
#include "robust/unit_vector.h"

namespace Zelkon {
namespace detail {

namespace {

// The screen of count_angular_inliers: thresholds it handles and its relative margin.
constexpr double kScreenMinThreshold = 1e-4;
constexpr double kScreenMaxThreshold = 1.0;
constexpr double kScreenMargin = 1e-4;
// Products |o|^2 |r|^2 outside this range may have lost precision to underflow (or come
// close to overflow); such points take the angle.
constexpr double kScreenMinProduct = 1e-250;
constexpr double kScreenMaxProduct = 1e250;
// Each squared length must be clear of the denormals too: a product in range may hide one
// factor that has lost digits to underflow.
constexpr double kScreenMinSquare = 1e-290;

// Rounding can put the cosine of a perfect match just above 1; NaN stays NaN.
double clamp_cosine(double c) { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }

// A squared length from 1e-290 up to the largest double has lost nothing to overflow or
// underflow: terms that underflowed are below 1e-308, far under its last bit. Vectors with
// components beyond about 1.3e154 overflow it (every angle would read pi/2), and below about
// 1e-145 it decays into denormals.
constexpr double kMinPlainSquare = 1e-290;
inline bool plain_square(double s) {
  return s >= kMinPlainSquare && s <= std::numeric_limits<double>::max();
}

// The angle from direction o and ray r with their squared lengths oo and rr. acos resolves
// nothing below about 2e-8 rad (the cosine of such an angle rounds to 1).
inline double plain_angle(const double* o, const double* r, double oo, double rr) {
  const double length = std::sqrt(oo);
  const double d[3] = {o[0] / length, o[1] / length, o[2] / length};
  const double rayLength = std::sqrt(rr);
  return std::acos(clamp_cosine((d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / rayLength));
}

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
  detail::camera_direction(b.R, b.C, X, o);
  const double p = o[0] * r[0] + o[1] * r[1] + o[2] * r[2];
  const double oo = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
  const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double s = oo * rr;
  const double p2 = p * p;
  const int sane = (s > kScreenMinProduct) & (s < kScreenMaxProduct) &
                   (oo > kScreenMinSquare) & (rr > kScreenMinSquare);
  const int in = sane & (p > 0.0) & (p2 > b.inside2 * s);
  const int out = sane & ((p <= 0.0) | (p2 < b.outside2 * s));
  return in | ((1 - (in | out)) << 1);
}

// Screens up to 64 consecutive points into two bit words, Lanes points at a time in vector
// registers (comparison lanes hold -1 for true).
template <int Lanes>
__attribute__((always_inline)) inline void screen_block_lanes(
    const ScreenBounds& b, const double* X, const double* r, int n, std::uint64_t* inBits,
    std::uint64_t* undecidedBits) {
  typedef typename detail::LaneTypes<Lanes>::Doubles Doubles;
  typedef typename detail::LaneTypes<Lanes>::Mask Flags;
  std::uint64_t in = 0, undecided = 0;
  int k = 0;
  for (; k + Lanes <= n; k += Lanes, X += 3 * Lanes, r += 3 * Lanes) {
    Doubles x, y, z, r0, r1, r2;
    for (int j = 0; j < Lanes; ++j) {
      x[j] = X[3 * j];
      y[j] = X[3 * j + 1];
      z[j] = X[3 * j + 2];
      r0[j] = r[3 * j];
      r1[j] = r[3 * j + 1];
      r2[j] = r[3 * j + 2];
    }
    const Doubles d0 = x - b.C[0], d1 = y - b.C[1], d2 = z - b.C[2];
    const Doubles o0 = b.R[0][0] * d0 + b.R[0][1] * d1 + b.R[0][2] * d2;
    const Doubles o1 = b.R[1][0] * d0 + b.R[1][1] * d1 + b.R[1][2] * d2;
    const Doubles o2 = b.R[2][0] * d0 + b.R[2][1] * d1 + b.R[2][2] * d2;
    const Doubles p = o0 * r0 + o1 * r1 + o2 * r2;
    const Doubles oo = o0 * o0 + o1 * o1 + o2 * o2, rr = r0 * r0 + r1 * r1 + r2 * r2;
    const Doubles s = oo * rr;
    const Doubles p2 = p * p;
    const Flags sane = (s > kScreenMinProduct) & (s < kScreenMaxProduct) &
                       (oo > kScreenMinSquare) & (rr > kScreenMinSquare);
    const Flags yes = sane & (p > 0.0) & (p2 > b.inside2 * s);
    const Flags no = sane & ((p <= 0.0) | (p2 < b.outside2 * s));
    const Flags unsure = ~(yes | no);
    for (int j = 0; j < Lanes; ++j) {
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

// Two lanes suit the baseline vector unit; where the processor has AVX2, four.
void screen_block_baseline(const ScreenBounds& b, const double* X, const double* r, int n,
                           std::uint64_t* in, std::uint64_t* undecided) {
  screen_block_lanes<2>(b, X, r, n, in, undecided);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZELKON_HAVE_AVX2_SCREEN 1
__attribute__((target("avx2"))) void screen_block_avx2(const ScreenBounds& b, const double* X,
                                                       const double* r, int n,
                                                       std::uint64_t* in,
                                                       std::uint64_t* undecided) {
  screen_block_lanes<4>(b, X, r, n, in, undecided);
}
#endif

using ScreenBlock = void (*)(const ScreenBounds&, const double*, const double*, int,
                             std::uint64_t*, std::uint64_t*);

ScreenBlock pick_screen_block() {
#ifdef ZELKON_HAVE_AVX2_SCREEN
  if (__builtin_cpu_supports("avx2")) return screen_block_avx2;
#endif
  return screen_block_baseline;
}

}  // namespace

double angle_to_ray(const double o[3], const double* r) {
  const double oo = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
  const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  if (!(plain_square(oo) && plain_square(rr))) {
    // Scaling by powers of two is exact, so the angle is the one the plain formula would
    // give if its squares neither overflowed nor underflowed.
    double os[3], rs[3];
    scale_to_unit_order(o, os);
    scale_to_unit_order(r, rs);
    return plain_angle(os, rs, os[0] * os[0] + os[1] * os[1] + os[2] * os[2],
                       rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]);
  }
  return plain_angle(o, r, oo, rr);
}

int count_angular_inliers(const double R[3][3], const double C[3], const double* data1,
                          const double* data2, int pointCount, double threshold,
                          std::vector<bool>& mask, int give_up_below) {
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
      detail::camera_direction(R, C, data1 + 3 * k, o);
      if (angle_to_ray(o, data2 + 3 * k) < threshold) {
        mask[k] = true;
        ++count;
      }
      if (count + (pointCount - 1 - k) < give_up_below) return count;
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
  // Chosen once for the processor; the initialisation is safe for concurrent callers.
  static const ScreenBlock screen_block = pick_screen_block();
  int count = 0;
  for (int base = 0; base < pointCount; base += 64) {
    const int end = std::min(pointCount, base + 64);
    std::uint64_t in, undecided;
    screen_block(bounds, data1 + 3 * base, data2 + 3 * base, end - base, &in, &undecided);
    while (undecided != 0) {
      const int b = __builtin_ctzll(undecided);
      double o[3];
      detail::camera_direction(bounds.R, bounds.C, data1 + 3 * (base + b), o);
      if (angle_to_ray(o, data2 + 3 * (base + b)) < threshold) in |= std::uint64_t{1} << b;
      undecided &= undecided - 1;
    }
    while (in != 0) {
      mask[base + __builtin_ctzll(in)] = true;
      in &= in - 1;
      ++count;
    }
    // Even if every point left were an inlier the count could not matter: stop.
    if (count + (pointCount - end) < give_up_below) return count;
  }
  return count;
}

}  // namespace detail
}  // namespace Zelkon
