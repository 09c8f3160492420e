#pragma once
// The two-argument arctangent of the panoramic angular error, several lanes at a time. The
// error takes two of them per point and candidate, and libm's scalar atan2 was more than half
// of the estimator's time at n = 1000. This one agrees with atan2 to within four ulps (the
// tests compare them; the reduction rounds at the scale of its segment's offset): atan(r) for
// r = min/max of |x|, |y| is atan(c) + atan(z) with z = (r - c) / (1 + r c) for the nearest
// c = tan(k pi / 16), k = 0..4, and atan(z), |z| below tan(pi / 32) + 0.001, is its odd Taylor
// series to z^19, whose remainder is below 1e-21 |z|; the octant and the signs then follow as
// for atan2. Lanes with a zero, infinite or NaN argument take std::atan2 itself, so that its
// special values stay exact.
//
// V is a GCC/Clang vector of doubles (two or four lanes). Everything here has internal
// linkage: resection/epnp_wide.cpp includes it again inside a region compiled for AVX2, and
// those copies must never stand in for the ones of the other files.

#include <cmath>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Zelkon {
namespace detail {
namespace {

template <class V>
using MaskOf = decltype(V() > V());

template <class V>
inline V select_v(MaskOf<V> m, V a, V b) {
  using M = MaskOf<V>;
  return reinterpret_cast<V>((reinterpret_cast<M>(a) & m) | (reinterpret_cast<M>(b) & ~m));
}

template <class V>
inline MaskOf<V> sign_bits() {
  return MaskOf<V>() + INT64_MIN;
}

template <class V>
inline V abs_v(V v) {
  using M = MaskOf<V>;
  return reinterpret_cast<V>(reinterpret_cast<M>(v) & ~sign_bits<V>());
}

// tan(k pi / 16) rounded, and atan of that as hi + lo, k = 0..4.
constexpr double kAtanC[5] = {0.0, 0.198912367379658, 0.41421356237309503, 0.6681786379192989,
                              1.0};
constexpr double kAtanHi[5] = {0.0, 0.19634954084936207, 0.39269908169872414,
                               0.5890486225480862, 0.7853981633974483};
constexpr double kAtanLo[5] = {0.0, 6.846802412842648e-18, 3.060132146563891e-18,
                               -5.412106055318847e-18, 3.061616997868383e-17};

template <class V>
inline V atan2_v(V y, V x) {
  using M = MaskOf<V>;
  constexpr int lanes = sizeof(V) / sizeof(double);
  const V ax = abs_v(x), ay = abs_v(y);
  const M swap = ay > ax;
  const V num = select_v(swap, ax, ay), den = select_v(swap, ay, ax);
  // Zero, infinite or NaN arguments: den is then 0, infinite or NaN, or num is not finite.
  const double largest = 1.7976931348623157e308;
  const M usual = (den > 0.0) & (den <= largest) & (num <= largest);
  bool all_usual = true;
  for (int l = 0; l < lanes; ++l) all_usual = all_usual && usual[l] != 0;
  if (!all_usual) {
    V r;
    for (int l = 0; l < lanes; ++l) r[l] = std::atan2(y[l], x[l]);
    return r;
  }

  // Segment: atan(num / den) within pi / 32 of s pi / 16, s = 0..4 (thresholds
  // tan((2s - 1) pi / 32)).
  const M segment = -((num > 0.09849140335716425 * den) + (num > 0.3033466836073424 * den) +
                      (num > 0.5345111359507917 * den) + (num > 0.8206787908286604 * den));
  V c, hi, lo;
  for (int l = 0; l < lanes; ++l) {
    const int s = static_cast<int>(segment[l]);
    c[l] = kAtanC[s];
    hi[l] = kAtanHi[s];
    lo[l] = kAtanLo[s];
  }

  const V z = (num - c * den) / (den + c * num);
  // q(w) = -1/3 + w/5 - w^2/7 + ... - w^8/19 at w = z^2, by Estrin's scheme (short chains).
  const V z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const V q01 = -1.0 / 3 + (1.0 / 5) * z2;
  const V q23 = -1.0 / 7 + (1.0 / 9) * z2;
  const V q45 = -1.0 / 11 + (1.0 / 13) * z2;
  const V q67 = -1.0 / 15 + (1.0 / 17) * z2;
  const V q03 = q01 + q23 * z4, q47 = q45 + q67 * z4;
  const V q = q03 + (q47 + (-1.0 / 19) * z8) * z8;
  V a = hi + (lo + (z + z * (z2 * q)));
  a = select_v(swap, (1.5707963267948966 - a) + 6.123233995736766e-17, a);
  a = select_v(x < 0.0, (3.141592653589793 - a) + 1.2246467991473532e-16, a);
  // The sign of y, negative zero included.
  return reinterpret_cast<V>(reinterpret_cast<M>(a) | (reinterpret_cast<M>(y) & sign_bits<V>()));
}

// Square roots of every lane (one instruction where the target has it).
template <class V>
inline V sqrt_v(V v) {
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (sizeof(V) == 32) {
    return reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
  } else if constexpr (sizeof(V) == 16) {
    return reinterpret_cast<V>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
  }
#endif
  V r;
  for (unsigned l = 0; l < sizeof(V) / sizeof(double); ++l) r[l] = std::sqrt(v[l]);
  return r;
}

}  // namespace
}  // namespace detail
}  // namespace Zelkon
