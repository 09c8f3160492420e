#pragma once
// Two doubles processed together: one SSE2 register on x86-64, the compiler's generic lowering
// elsewhere (GCC and Clang vector extensions). Lane l holds pair i + l of a sum over point
// pairs, so that two pairs advance per step with the same arithmetic as one, and the two lanes
// are added at the end.

namespace Zelkon {

typedef double v2d __attribute__((vector_size(16)));

inline double lane_sum(v2d v) { return v[0] + v[1]; }

inline v2d lanes(double a, double b) {
  const v2d v = {a, b};
  return v;
}

}  // namespace Zelkon
