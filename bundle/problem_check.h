#pragma once
// The checks bundle_adjust (and write_colmap_text) make before touching a problem.

#include "zelkon/bundle_adjustment.h"

namespace Zelkon {
namespace detail {

// nullptr when the problem's sizes, indices and values are usable; otherwise why not (a
// static string). An empty problem (no observations) passes here.
const char* check_problem(const BundleProblem& problem);
// The same for the options of a problem with this many images.
const char* check_options(const BundleOptions& options, int images);

}  // namespace detail
}  // namespace Zelkon
