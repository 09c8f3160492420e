// Real roots of monic quartics: Zelkon's solve_quartic next to Eigen's companion-matrix
// PolynomialSolver and OpenGV's o4_roots, all on the same pools of quartics. The argument
// names the pool:
//   0  the quartics of the three-point solvers (Fischler and Grunert) on 512 random
//      configurations of the P3P benchmark (points in a 90 degree field of view);
//   1  four real roots drawn uniformly in [-10, 10];
//   2  coefficients drawn uniformly in [-10, 10] (0, 2 or 4 real roots);
//   3  four real roots in a cluster of half-width 1e-5 to 1e-3 around a centre in [-2, 2]
//      (the case the cross-check hands to the isolating search);
//   4  the three-point solvers' quartics for distant cameras (a triangle of width 1 at
//      distance 50 to 1000), whose roots crowd together.
// QuarticStep/Zelkon_isolation times the isolating search alone on the same pools.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "p3p_methods.h"
#include "p3p_scene.h"
#include "numeric/quartic.h"
#include "zelkon/p3p.h"

#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Core>
#include <unsupported/Eigen/Polynomials>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/math/roots.hpp>
#endif

namespace {

using Quartic = std::array<double, 4>;  // a, b, c, d of x^4 + a x^3 + b x^2 + c x + d

constexpr std::size_t kPoolSize = 1024;

Quartic monic(const double* k) {  // k[j] multiplies x^j
  return {k[3] / k[4], k[2] / k[4], k[1] / k[4], k[0] / k[4]};
}

Quartic from_roots(const double* r) {
  const double s1 = r[0] + r[1] + r[2] + r[3];
  const double s2 =
      r[0] * r[1] + r[0] * r[2] + r[0] * r[3] + r[1] * r[2] + r[1] * r[3] + r[2] * r[3];
  const double s3 =
      r[0] * r[1] * r[2] + r[0] * r[1] * r[3] + r[0] * r[2] * r[3] + r[1] * r[2] * r[3];
  return {-s1, s2, -s3, r[0] * r[1] * r[2] * r[3]};
}

std::vector<Quartic> make_pool(int kind) {
  std::vector<Quartic> pool;
  bench::Rng rng(4242 + kind);
  if (kind == 0 || kind == 4) {
    const bench::P3PGeometry geometry =
        kind == 0 ? bench::P3PGeometry::Pinhole : bench::P3PGeometry::Distant;
    for (const bench::P3PProblem& problem :
         bench::random_p3p_problems(kPoolSize / 2, 77, geometry)) {
      const bench::ZelkonP3PInput in = bench::zelkon_p3p_input(problem);
      Zelkon::ZFischlerSolver fischler(in.rays, in.points, bench::kFischlerTolerance);
      Zelkon::ZGrunertSolver grunert(in.rays, in.points, bench::kFischlerTolerance);
      fischler.Solve();
      grunert.Solve();
      pool.push_back(monic(fischler.coefficients));
      if (grunert.coefficients.size() == 5) pool.push_back(monic(grunert.coefficients.data()));
    }
    return pool;
  }
  while (pool.size() < kPoolSize) {
    double r[4];
    if (kind == 1) {
      for (double& x : r) x = rng.uniform(-10, 10);
      pool.push_back(from_roots(r));
    } else if (kind == 2) {
      pool.push_back({rng.uniform(-10, 10), rng.uniform(-10, 10), rng.uniform(-10, 10),
                      rng.uniform(-10, 10)});
    } else {
      const double centre = rng.uniform(-2, 2), width = std::pow(10.0, rng.uniform(-5, -3));
      for (double& x : r) x = centre + width * rng.uniform(-1, 1);
      pool.push_back(from_roots(r));
    }
  }
  return pool;
}

const std::vector<Quartic>& pool(int kind) {
  static const std::vector<Quartic> pools[5] = {make_pool(0), make_pool(1), make_pool(2),
                                                make_pool(3), make_pool(4)};
  return pools[kind];
}

void Quartic_Zelkon(benchmark::State& state) {
  const std::vector<Quartic>& p = pool(static_cast<int>(state.range(0)));
  double roots[4];
  std::size_t i = 0;
  for (auto _ : state) {
    const Quartic& q = p[i];
    benchmark::DoNotOptimize(Zelkon::solve_quartic(q[0], q[1], q[2], q[3], roots));
    benchmark::ClobberMemory();
    i = (i + 1) % p.size();
  }
}

void QuarticStep_isolation(benchmark::State& state) {
  const std::vector<Quartic>& p = pool(static_cast<int>(state.range(0)));
  double roots[4];
  std::size_t i = 0;
  for (auto _ : state) {
    const Quartic& q = p[i];
    benchmark::DoNotOptimize(Zelkon::detail::quartic_isolated_roots(q[0], q[1], q[2], q[3], roots));
    benchmark::ClobberMemory();
    i = (i + 1) % p.size();
  }
}

#ifdef ZELKON_HAVE_EIGEN
// Eigen's default threshold on the imaginary part decides which eigenvalues count as real.
void Quartic_Eigen_companion(benchmark::State& state) {
  const std::vector<Quartic>& p = pool(static_cast<int>(state.range(0)));
  Eigen::PolynomialSolver<double, 4> solver;
  std::vector<double> real;
  real.reserve(4);
  std::size_t i = 0;
  for (auto _ : state) {
    const Quartic& q = p[i];
    Eigen::Matrix<double, 5, 1> coefficients;  // increasing degree
    coefficients << q[3], q[2], q[1], q[0], 1.0;
    solver.compute(coefficients);
    solver.realRoots(real);
    benchmark::DoNotOptimize(real.data());
    benchmark::ClobberMemory();
    i = (i + 1) % p.size();
  }
}
#endif

#ifdef ZELKON_HAVE_OPENGV
void Quartic_OpenGV_o4_roots(benchmark::State& state) {
  const std::vector<Quartic>& p = pool(static_cast<int>(state.range(0)));
  std::vector<double> coefficients(5);
  std::size_t i = 0;
  for (auto _ : state) {
    const Quartic& q = p[i];
    coefficients = {1.0, q[0], q[1], q[2], q[3]};  // decreasing degree
    std::vector<double> real = opengv::math::o4_roots(coefficients);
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

BENCHMARK(Quartic_Zelkon)->Name("Quartic/Zelkon")->Apply(pools);
BENCHMARK(QuarticStep_isolation)->Name("QuarticStep/Zelkon_isolation")->Apply(pools);
#ifdef ZELKON_HAVE_EIGEN
BENCHMARK(Quartic_Eigen_companion)->Name("Quartic/Eigen_companion")->Apply(pools);
#endif
#ifdef ZELKON_HAVE_OPENGV
BENCHMARK(Quartic_OpenGV_o4_roots)->Name("Quartic/OpenGV_o4_roots")->Apply(pools);
#endif
