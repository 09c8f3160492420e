#pragma once
// Two doubles processed together: one SSE2 register on x86-64, the compiler's generic lowering
// elsewhere (GCC and Clang vector extensions). Lane l holds pair i + l of a sum over point
// pairs, so that two pairs advance per step with the same arithmetic as one, and the two lanes
// are added at the end. The widening loads below give the same (exact) values on every path;
// on x86-64 they convert two floats per instruction instead of one.

#include <cstring>

#include "numeric/simd.h"
#include "zelkon/point.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Zelkon {
namespace detail {

typedef detail::Double2 v2d;

static_assert(sizeof(Point3<float>) == 3 * sizeof(float), "Point3<float> is three floats");

inline double lane_sum(v2d v) { return v[0] + v[1]; }

inline v2d lanes(double a, double b) {
  const v2d v = {a, b};
  return v;
}

// The two consecutive floats at `bytes`, widened to double.
inline v2d widen_two(const unsigned char* bytes) {
#if defined(__SSE2__)
  const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
  return (v2d)_mm_cvtps_pd(_mm_castsi128_ps(f));
#else
  float f[2];
  std::memcpy(f, bytes, sizeof f);
  return lanes(f[0], f[1]);
#endif
}

// The coordinates of the adjacent points p[0] and p[1], widened: x = (p[0].x, p[1].x), and
// likewise y and z.
struct PairLanes {
  v2d x, y, z;
};

inline PairLanes pair_lanes(const Point3<float>* p) {
#if defined(__SSE2__)
  // (x0 y0 z0 x1) and (y1 z1 - -): the 24 bytes of the two points, shuffled into lanes.
  const __m128 v = _mm_loadu_ps(&p[0].x());
  const __m128 w = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p[1].y())));
  const __m128 yz = _mm_shuffle_ps(v, w, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
  const PairLanes L = {(v2d)_mm_cvtps_pd(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 0))),
                       (v2d)_mm_cvtps_pd(_mm_shuffle_ps(yz, yz, _MM_SHUFFLE(3, 3, 2, 0))),
                       (v2d)_mm_cvtps_pd(_mm_shuffle_ps(yz, yz, _MM_SHUFFLE(3, 3, 3, 1)))};
  return L;
#else
  const PairLanes L = {lanes(p[0].x(), p[1].x()), lanes(p[0].y(), p[1].y()),
                       lanes(p[0].z(), p[1].z())};
  return L;
#endif
}

// Running sums over point pairs (a, b), two pairs per step: the nine products a_j b_k, and
// |a|^2 and |b|^2.
struct ProductLanes {
  v2d xx, xy, xz, yx, yy, yz, zx, zy, zz, aa, bb;
};

inline ProductLanes zero_product_lanes() {
  const v2d z = {0, 0};
  const ProductLanes L = {z, z, z, z, z, z, z, z, z, z, z};
  return L;
}

// Adds the pairs in the lanes of (ax, ay, az) and (bx, by, bz); |a|^2 only when WithSourceNorm.
template <bool WithSourceNorm>
inline void add_products(v2d ax, v2d ay, v2d az, v2d bx, v2d by, v2d bz, ProductLanes& L) {
  L.xx += ax * bx;
  L.xy += ax * by;
  L.xz += ax * bz;
  L.yx += ay * bx;
  L.yy += ay * by;
  L.yz += ay * bz;
  L.zx += az * bx;
  L.zy += az * by;
  L.zz += az * bz;
  if (WithSourceNorm) L.aa += ax * ax + ay * ay + az * az;
  L.bb += bx * bx + by * by + bz * bz;
}

// S[j][k] = sum a_j b_k, the two lanes added.
inline void product_sums(const ProductLanes& L, double S[3][3]) {
  S[0][0] = lane_sum(L.xx), S[0][1] = lane_sum(L.xy), S[0][2] = lane_sum(L.xz);
  S[1][0] = lane_sum(L.yx), S[1][1] = lane_sum(L.yy), S[1][2] = lane_sum(L.yz);
  S[2][0] = lane_sum(L.zx), S[2][1] = lane_sum(L.zy), S[2][2] = lane_sum(L.zz);
}

}  // namespace detail
}  // namespace Zelkon
