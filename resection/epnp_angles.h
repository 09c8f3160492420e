#pragma once
// The two-argument arctangent of the panoramic angular error, two lanes at a time. The error
// takes two of them per point and candidate, and libm's scalar atan2 was more than half of
// the estimator's time at n = 1000. This one agrees with atan2 to within four ulps (the tests
// compare them; the reduction rounds at the scale of its segment's offset): atan(r) for r = min/max of |x|, |y| is atan(c) + atan(z) with
// z = (r - c) / (1 + r c) for the nearest c = tan(k pi / 16), k = 0..4, and atan(z), |z| below
// tan(pi / 32) + 0.001, is its odd Taylor series to z^19, whose remainder is below 1e-21 |z|;
// the octant and the signs then follow as for atan2. Lanes with a zero, infinite or NaN
// argument take std::atan2 itself, so its special values stay exact.

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "resection/epnp_common.h"

namespace Zelkon {
namespace epnp {

typedef std::int64_t Mask2 __attribute__((vector_size(16)));

inline Double2 select2(Mask2 m, Double2 a, Double2 b) {
  return reinterpret_cast<Double2>((reinterpret_cast<Mask2>(a) & m) |
                                   (reinterpret_cast<Mask2>(b) & ~m));
}
inline Double2 splat2(double v) { return Double2{v, v}; }

// Constants of atan2_2, two lanes each so that they are read from memory as they are.
struct Atan2Constants {
  Double2 threshold[4];  // tan((2k - 1) pi / 32), k = 1..4
  Double2 third, fifth, seventh, ninth, eleventh, thirteenth, fifteenth, seventeenth,
      nineteenth;
  Double2 half_pi_hi, half_pi_lo, pi_hi, pi_lo, zero, largest;
  // tan(k pi / 16) rounded, and atan of that as hi + lo, k = 0..4.
  double c[5], hi[5], lo[5];
};
inline const Atan2Constants atan2_constants = {
    {{0.09849140335716425, 0.09849140335716425},
     {0.3033466836073424, 0.3033466836073424},
     {0.5345111359507917, 0.5345111359507917},
     {0.8206787908286604, 0.8206787908286604}},
    {-1.0 / 3, -1.0 / 3},
    {1.0 / 5, 1.0 / 5},
    {-1.0 / 7, -1.0 / 7},
    {1.0 / 9, 1.0 / 9},
    {-1.0 / 11, -1.0 / 11},
    {1.0 / 13, 1.0 / 13},
    {-1.0 / 15, -1.0 / 15},
    {1.0 / 17, 1.0 / 17},
    {-1.0 / 19, -1.0 / 19},
    {1.5707963267948966, 1.5707963267948966},
    {6.123233995736766e-17, 6.123233995736766e-17},
    {3.141592653589793, 3.141592653589793},
    {1.2246467991473532e-16, 1.2246467991473532e-16},
    {0.0, 0.0},
    {1.7976931348623157e308, 1.7976931348623157e308},
    {0.0, 0.198912367379658, 0.41421356237309503, 0.6681786379192989, 1.0},
    {0.0, 0.19634954084936207, 0.39269908169872414, 0.5890486225480862, 0.7853981633974483},
    {0.0, 6.846802412842648e-18, 3.060132146563891e-18, -5.412106055318847e-18,
     3.061616997868383e-17}};

inline Double2 atan2_2(Double2 y, Double2 x) {
  const Atan2Constants& k = atan2_constants;
  const Mask2 sign_bit = {INT64_MIN, INT64_MIN};
  const Double2 ax = reinterpret_cast<Double2>(reinterpret_cast<Mask2>(x) & ~sign_bit);
  const Double2 ay = reinterpret_cast<Double2>(reinterpret_cast<Mask2>(y) & ~sign_bit);
  const Mask2 swap = ay > ax;
  const Double2 num = select2(swap, ax, ay), den = select2(swap, ay, ax);
  // Zero, infinite or NaN arguments: den is then 0, infinite or NaN, or num is not finite.
  const Mask2 usual = (den > k.zero) & (den <= k.largest) & (num <= k.largest);
  if (!(usual[0] & usual[1])) return Double2{std::atan2(y[0], x[0]), std::atan2(y[1], x[1])};

  // Segment: atan(num / den) within pi / 32 of s pi / 16, s = 0..4.
  const Mask2 segment = -((num > k.threshold[0] * den) + (num > k.threshold[1] * den) +
                          (num > k.threshold[2] * den) + (num > k.threshold[3] * den));
  const int s0 = static_cast<int>(segment[0]), s1 = static_cast<int>(segment[1]);
  const Double2 c = {k.c[s0], k.c[s1]}, hi = {k.hi[s0], k.hi[s1]}, lo = {k.lo[s0], k.lo[s1]};

  const Double2 z = (num - c * den) / (den + c * num);
  // q(w) = -1/3 + w/5 - w^2/7 + ... - w^8/19 at w = z^2, by Estrin's scheme (short chains).
  const Double2 z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const Double2 q01 = k.third + k.fifth * z2;
  const Double2 q23 = k.seventh + k.ninth * z2;
  const Double2 q45 = k.eleventh + k.thirteenth * z2;
  const Double2 q67 = k.fifteenth + k.seventeenth * z2;
  const Double2 q03 = q01 + q23 * z4, q47 = q45 + q67 * z4;
  const Double2 q = q03 + (q47 + k.nineteenth * z8) * z8;
  Double2 a = hi + (lo + (z + z * (z2 * q)));
  a = select2(swap, (k.half_pi_hi - a) + k.half_pi_lo, a);
  a = select2(x < k.zero, (k.pi_hi - a) + k.pi_lo, a);
  // The sign of y, negative zero included.
  return reinterpret_cast<Double2>(reinterpret_cast<Mask2>(a) |
                                   (reinterpret_cast<Mask2>(y) & sign_bit));
}

inline Double2 sqrt2(Double2 v) {
#if defined(__SSE2__)
  return reinterpret_cast<Double2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#else
  return Double2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

}  // namespace epnp
}  // namespace Zelkon
