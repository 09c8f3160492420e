#pragma once
// The library's one test that input values are finite.

#include <cmath>

namespace Zelkon {
namespace detail {

// Whether all `count` values from v are finite (neither NaN nor infinite).
inline bool all_finite(const double* v, long long count) {
  for (long long i = 0; i < count; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
