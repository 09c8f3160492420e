// The numeric kernel on the sizes the library uses, next to Eigen's equivalents. Each
// operation is a family of its own (Kernel_<operation>_<size>), so that its ratios compare
// like with like.
#include <benchmark/benchmark.h>

#include <cmath>

#include "numeric/lmdif.h"
#include "numeric/matrix.h"

#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Dense>
#include <unsupported/Eigen/NonLinearOptimization>
#endif

namespace {

// Times an eigendecomposition, a singular value decomposition and a small least-squares fit, with
// Eigen's counterparts when it is available. Both sides share their input: the row-major constant
// matrices, or DistanceProblem, whose residuals one solver reaches through a callback and the
// other through a functor. Inputs are prepared before the timed loops, except the starting point
// of the fit, which the solvers overwrite.
const double kSymmetric4[16] = {4, 1, 0.5, 0.2, 1, 3, 0.3, 0.1, 0.5, 0.3, 2, 0.4, 0.2, 0.1, 0.4, 1};
const double kMatrix3x4[12] = {1, 2, 3, 4, -1, 0.5, 2, 1, 3, -2, 1, 0.25};

void Kernel_dgeev_4x4_Zelkon(benchmark::State& state) {
  double evec[16], eval[4];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Zelkon::detail::dgeev_driver(4, kSymmetric4, evec, eval));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Kernel_dgeev_4x4_Zelkon)->Name("Kernel_dgeev_4x4/Zelkon");

void Kernel_dgesvd_3x4_Zelkon(benchmark::State& state) {
  // Full factors of a 3x4 matrix: U is 3x3, VT is 4x4, and there are min(3, 4) = 3 singular
  // values.
  double U[9], S[3], VT[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Zelkon::detail::dgesvd_driver(3, 4, kMatrix3x4, U, S, VT));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Kernel_dgesvd_3x4_Zelkon)->Name("Kernel_dgesvd_3x4/Zelkon");

// A triangulation-like problem: the point whose distances to four known points match.
struct DistanceProblem {
  double anchors[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double distances[4];
  DistanceProblem() {
    // Distances are computed from this point, so the residuals vanish there; the first is
    // sqrt(0.09 + 0.16 + 4) = 2.062. The four anchors are not coplanar, which rules out a second
    // exact solution.
    const double truth[3] = {0.3, 0.4, 2.0};
    for (int i = 0; i < 4; i++) {
      double s = 0;
      for (int j = 0; j < 3; j++) s += (truth[j] - anchors[i][j]) * (truth[j] - anchors[i][j]);
      distances[i] = std::sqrt(s);
    }
  }
  void residuals(const double* x, double* f) const {
    for (int i = 0; i < 4; i++) {
      double s = 0;
      for (int j = 0; j < 3; j++) s += (x[j] - anchors[i][j]) * (x[j] - anchors[i][j]);
      f[i] = std::sqrt(s) - distances[i];
    }
  }
};

// ctx must point to a live DistanceProblem; the two sizes go unused because residuals() is fixed
// at 4 values and 3 unknowns.
void distance_residuals(int, int, const double* x, double* f, void* ctx) {
  static_cast<const DistanceProblem*>(ctx)->residuals(x, f);
}

void Kernel_lmdif_4x3_Zelkon(benchmark::State& state) {
  DistanceProblem problem;
  for (auto _ : state) {
    // Reset per iteration, otherwise later runs would start from the previous solution and time
    // almost no work.
    double x[3] = {0.5, 0.5, 1.5};
    Zelkon::detail::lmdif_driver(distance_residuals, 4, 3, x, 1e-10, &problem);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(Kernel_lmdif_4x3_Zelkon)->Name("Kernel_lmdif_4x3/Zelkon");

#ifdef ZELKON_HAVE_EIGEN
void Kernel_dgeev_4x4_Eigen(benchmark::State& state) {
  const Eigen::Matrix4d A = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(kSymmetric4);
  for (auto _ : state) {
    // The constructor does the whole decomposition, eigenvectors included, using Eigen's general
    // solver, which does not exploit the symmetry.
    Eigen::EigenSolver<Eigen::Matrix4d> solver(A);
    benchmark::DoNotOptimize(solver.eigenvectors());
  }
}
BENCHMARK(Kernel_dgeev_4x4_Eigen)->Name("Kernel_dgeev_4x4/Eigen_EigenSolver");

void Kernel_dgesvd_3x4_Eigen(benchmark::State& state) {
  // The RowMajor map matters here: Eigen's default column-major order would read a different
  // matrix.
  const Eigen::Matrix<double, 3, 4> A =
      Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>>(kMatrix3x4);
  for (auto _ : state) {
    // Full U and V are requested to match the 3x3 and 4x4 factors above.
    Eigen::JacobiSVD<Eigen::Matrix<double, 3, 4>> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    benchmark::DoNotOptimize(svd.singularValues());
  }
}
BENCHMARK(Kernel_dgesvd_3x4_Eigen)->Name("Kernel_dgesvd_3x4/Eigen_JacobiSVD");

struct EigenDistanceFunctor {
  typedef double Scalar;
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
  typedef Eigen::VectorXd InputType;
  typedef Eigen::VectorXd ValueType;
  typedef Eigen::MatrixXd JacobianType;
  const DistanceProblem* problem;
  int inputs() const { return 3; }
  int values() const { return 4; }
  // Eigen's minimiser treats a negative return as a request to stop, so 0 lets it continue.
  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& f) const {
    problem->residuals(x.data(), f.data());
    return 0;
  }
};

void Kernel_lmdif_4x3_Eigen(benchmark::State& state) {
  DistanceProblem problem;
  EigenDistanceFunctor functor{&problem};
  for (auto _ : state) {
    Eigen::VectorXd x(3);
    x << 0.5, 0.5, 1.5;
    // Supplies the Jacobian by finite differences, since the functor defines residuals alone.
    Eigen::NumericalDiff<EigenDistanceFunctor> numeric(functor);
    Eigen::LevenbergMarquardt<Eigen::NumericalDiff<EigenDistanceFunctor>> lm(numeric);
    lm.parameters.ftol = 1e-10;
    lm.parameters.xtol = 1e-10;
    lm.minimize(x);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(Kernel_lmdif_4x3_Eigen)->Name("Kernel_lmdif_4x3/Eigen_LevenbergMarquardt");
#endif

}  // namespace
