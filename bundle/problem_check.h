#pragma once
// The checks bundle_adjust (and write_colmap_text) make before touching a problem.

#include "zelkon/bundle_adjustment.h"

namespace Zelkon {
namespace detail {

// nullptr when the problem's sizes, indices and values are usable; otherwise why not (a
// static string). An empty problem (no observations) passes here. With check_points false the
// points' values are not looked at (triangulate_observations computes them).
const char* check_problem(const BundleProblem& problem, bool check_points = true);
// The same for the options of a problem with this many images.
const char* check_options(const BundleOptions& options, int images);

}  // namespace detail
}  // namespace Zelkon
