#pragma once
// Two doubles processed together: one SSE2 register on x86-64, the compiler's generic lowering
// elsewhere (GCC and Clang vector extensions). Lane l holds pair i + l of a sum over point
// pairs, so that two pairs advance per step with the same arithmetic as one, and the two lanes
// are added at the end. The widening loads below give the same (exact) values on every path;
// on x86-64 they convert two floats per instruction instead of one.

#include <cstring>

#include "zelkon/point.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Zelkon {

typedef double v2d __attribute__((vector_size(16)));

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

}  // namespace Zelkon
