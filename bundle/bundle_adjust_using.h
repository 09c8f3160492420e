#pragma once
// bundle_adjust with the linear solver or the thread count forced, for the bench's crossover
// measurements.

#include "zelkon/bundle_adjustment.h"

namespace Zelkon {
namespace detail {

// Automatic: by the number of free images (bundle/solver_choice.h); the others force a solver.
enum class LinearSolverChoice { Automatic, DenseSchur, SparseSchur };

// cap_threads false: the thread count asked for even on small problems (for measuring where
// threads start to pay).
BundleResult bundle_adjust_using(BundleProblem& problem, const BundleOptions& options,
                                 LinearSolverChoice choice, bool cap_threads = true);

}  // namespace detail
}  // namespace Zelkon
