#pragma once
// Input checks shared by the two-view estimators.

#include <cmath>

#include "robust/lo_ransac.h"
#include "zelkon/two_view.h"

namespace Zelkon {
namespace detail {

inline detail::RansacOptions two_view_loop_options(const TwoViewOptions& o) {
  RansacOptions r;
  r.confidence = o.confidence;
  r.max_iterations = o.max_iterations;
  r.min_iterations = o.min_iterations;
  r.seed = o.seed;
  r.final_refinement = o.refine;
  return r;
}

// nullptr when usable, else a static message: the options, the count (at least `minimum`),
// null arrays and non-finite values (`stride` doubles per match: 2 pixels, 3 bearings).
inline const char* check_two_view(int n, int minimum, const double* first, const double* second,
                                  int stride, const TwoViewOptions& o) {
  if (!(std::isfinite(o.max_error) && o.max_error > 0.0))
    return "max_error must be finite and positive";
  if (const char* fault = two_view_loop_options(o).check()) return fault;
  if (n < minimum) {
    switch (minimum) {
      case 4:
        return "at least 4 matches are needed";
      case 5:
        return "at least 5 matches are needed";
      default:
        return "at least 7 matches are needed";
    }
  }
  const bool pixels = stride == 2;
  if (first == nullptr) return pixels ? "pixels1 is null" : "bearings1 is null";
  if (second == nullptr) return pixels ? "pixels2 is null" : "bearings2 is null";
  const long long count = static_cast<long long>(stride) * n;
  for (long long i = 0; i < count; ++i)
    if (!std::isfinite(first[i]))
      return pixels ? "pixels1 holds a non-finite coordinate"
                    : "bearings1 holds a non-finite coordinate";
  for (long long i = 0; i < count; ++i)
    if (!std::isfinite(second[i]))
      return pixels ? "pixels2 holds a non-finite coordinate"
                    : "bearings2 holds a non-finite coordinate";
  return nullptr;
}

}  // namespace detail
}  // namespace Zelkon
