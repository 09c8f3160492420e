// Real roots of degree-10 polynomials: Zelkon's real_polynomial_roots next to Eigen's
// companion-matrix PolynomialSolver, on the same pools (bench/polynomial_pools.h). The
// argument names the pool: 0 mixed (0 to 10 real roots, the rest complex), 1 spread (ten real
// roots), 2 clusters, 3 integers (exact coefficients, crowded real roots), 4 the five-point
// solver's own polynomials.
#include <benchmark/benchmark.h>

#include <vector>

#include "numeric/polynomial_roots.h"
#include "polynomial_pools.h"

#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Core>
#include <unsupported/Eigen/Polynomials>
#endif

namespace {

const std::vector<bench::Polynomial10>& pool(int kind) {
  static const std::vector<bench::Polynomial10> pools[5] = {
      bench::polynomial10_family("mixed", 1024), bench::polynomial10_family("spread", 1024),
      bench::polynomial10_family("clusters", 1024), bench::polynomial10_family("integers", 1024),
      bench::five_point_polynomials(1024)};
  return pools[kind];
}

void Polynomial10_Zelkon(benchmark::State& state) {
  const std::vector<bench::Polynomial10>& p = pool(static_cast<int>(state.range(0)));
  double roots[10];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Zelkon::detail::real_polynomial_roots(p[i].c.data(), 10, roots));
    benchmark::ClobberMemory();
    i = (i + 1) % p.size();
  }
}

#ifdef ZELKON_HAVE_EIGEN
// Eigen's default threshold on the imaginary part decides which eigenvalues count as real.
void Polynomial10_Eigen_companion(benchmark::State& state) {
  const std::vector<bench::Polynomial10>& p = pool(static_cast<int>(state.range(0)));
  Eigen::PolynomialSolver<double, 10> solver;
  std::vector<double> real;
  real.reserve(10);
  std::size_t i = 0;
  for (auto _ : state) {
    const Eigen::Matrix<double, 11, 1> coefficients(p[i].c.data());  // increasing degree
    solver.compute(coefficients);
    solver.realRoots(real);
    benchmark::DoNotOptimize(real.data());
    benchmark::ClobberMemory();
    i = (i + 1) % p.size();
  }
}
#endif

void pools(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 5; kind++) b->Arg(kind);
}

}  // namespace

BENCHMARK(Polynomial10_Zelkon)->Name("Polynomial10/Zelkon")->Apply(pools);
#ifdef ZELKON_HAVE_EIGEN
BENCHMARK(Polynomial10_Eigen_companion)->Name("Polynomial10/Eigen_companion")->Apply(pools);
#endif
