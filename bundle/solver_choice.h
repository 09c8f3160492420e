#pragma once
// Which linear solver bundle adjustment uses, by the number of images whose poses move.

#include <ceres/solver.h>

#include "bundle/bundle_adjust_using.h"

namespace Zelkon {
namespace detail {

// At or below this many free images the reduced camera system is solved densely (measured:
// bench/report_bundle_adjustment.cpp --crossover).
constexpr int kDenseSchurMaxImages = 50;
// Above this many, the iterative Schur solver with the Schur-Jacobi preconditioner.
constexpr int kSparseSchurMaxImages = 1000;

void choose_linear_solver(int free_images, LinearSolverChoice choice,
                          ceres::Solver::Options* options);

}  // namespace detail
}  // namespace Zelkon
