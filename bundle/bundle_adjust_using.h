#pragma once
// bundle_adjust with the linear solver forced, for the bench's crossover measurement.

#include "zelkon/bundle_adjustment.h"

namespace Zelkon {
namespace detail {

// Automatic: by the number of free images (bundle/solver_choice.h); the others force a solver.
enum class LinearSolverChoice { Automatic, DenseSchur, SparseSchur };

BundleResult bundle_adjust_using(BundleProblem& problem, const BundleOptions& options,
                                 LinearSolverChoice choice);

}  // namespace detail
}  // namespace Zelkon
