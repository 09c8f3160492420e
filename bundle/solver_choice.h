#pragma once
// Which linear solver bundle adjustment uses, by the number of images whose poses move.

#include <ceres/solver.h>

#include <cstddef>

#include "bundle/bundle_adjust_using.h"

namespace Zelkon {
namespace detail {

// At or below this many free images the reduced camera system is solved densely. Measured
// (bench/report_bundle_adjustment.cpp --crossover): on a sparse camera graph (each point in 8
// consecutive images of a ring) dense and sparse Cholesky take the same time from 50 to 120
// images and sparse wins by 1.2-2x at 200-300; on a dense graph dense wins to 150 and beyond.
constexpr int kDenseSchurMaxImages = 100;
// Below this many observations one thread is used, whatever the options ask.
constexpr std::size_t kMinObservationsForThreads = 50000;
// Above this many, the iterative Schur solver with the Schur-Jacobi preconditioner.
constexpr int kSparseSchurMaxImages = 1000;

void choose_linear_solver(int free_images, LinearSolverChoice choice,
                          ceres::Solver::Options* options);

}  // namespace detail
}  // namespace Zelkon
