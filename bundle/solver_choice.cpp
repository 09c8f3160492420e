/*
 * Fills in the Ceres options for a trust-region Levenberg-Marquardt solve and picks the Schur
 * solver. The size of the problem and the sparse libraries built into Ceres give a default, which
 * an explicit choice then overrides.
 */
#include "bundle/solver_choice.h"

namespace Zelkon {
namespace detail {

void choose_linear_solver(int free_images, LinearSolverChoice choice,
                          ceres::Solver::Options* options) {
  options->minimizer_type = ceres::TRUST_REGION;
  options->trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  ceres::SparseLinearAlgebraLibraryType sparse = ceres::SUITE_SPARSE;
  bool have_sparse = ceres::IsSparseLinearAlgebraLibraryTypeAvailable(sparse);
  if (!have_sparse) {
    sparse = ceres::EIGEN_SPARSE;
    have_sparse = ceres::IsSparseLinearAlgebraLibraryTypeAvailable(sparse);
  }
  // Without a sparse library the dense solver also covers the middle range: 500 free images go
  // dense, 1500 iterative.
  if (free_images <= kDenseSchurMaxImages || !have_sparse) {
    options->linear_solver_type =
        free_images <= kSparseSchurMaxImages ? ceres::DENSE_SCHUR : ceres::ITERATIVE_SCHUR;
  } else if (free_images <= kSparseSchurMaxImages) {
    options->linear_solver_type = ceres::SPARSE_SCHUR;
  } else {
    options->linear_solver_type = ceres::ITERATIVE_SCHUR;
  }
  if (choice == LinearSolverChoice::DenseSchur) options->linear_solver_type = ceres::DENSE_SCHUR;
  // A request for the sparse solver is honoured only when a library exists; otherwise the default
  // picked above stays.
  if (choice == LinearSolverChoice::SparseSchur && have_sparse)
    options->linear_solver_type = ceres::SPARSE_SCHUR;
  if (options->linear_solver_type == ceres::ITERATIVE_SCHUR)
    options->preconditioner_type = ceres::SCHUR_JACOBI;
  if (have_sparse) options->sparse_linear_algebra_library_type = sparse;
}

}  // namespace detail
}  // namespace Zelkon
