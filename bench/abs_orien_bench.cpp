// Absolute orientation speed: ZAbsOrien::DoAbsOrien (with scale) next to Eigen's umeyama (with
// scaling) and OpenGV's threept_arun, on 3, 7, 100 and 10000 noisy point pairs. Every method
// starts from the caller's arrays of doubles: ZAbsOrien builds its two point sets inside the
// timing, Eigen maps the arrays in place, OpenGV fills its point vectors. Each benchmark
// cycles through the same few random problems of its size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "abs_orien_methods.h"
#include "p3p_scene.h"

namespace {

constexpr double kNoise = 0.01;

const std::vector<bench::AbsOrienProblem>& problems(std::size_t n) {
  static std::vector<std::vector<bench::AbsOrienProblem>> cache(4);
  const std::size_t slot = n <= 3 ? 0 : n <= 7 ? 1 : n <= 100 ? 2 : 3;
  std::vector<bench::AbsOrienProblem>& out = cache[slot];
  if (out.empty() || out[0].size() != n) {
    out.clear();
    bench::Rng rng(900 + n);
    const std::size_t count = n >= 10000 ? 4 : 64;
    for (std::size_t i = 0; i < count; i++) out.push_back(bench::random_abs_orien_problem(rng, n, kNoise));
  }
  return out;
}

void AbsOrien_Zelkon(benchmark::State& state) {
  const auto& in = problems(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_zelkon_abs_orien(in[i], nullptr));
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsOrien_Zelkon)->Name("AbsOrien/Zelkon")->Arg(3)->Arg(7)->Arg(100)->Arg(10000);

#ifdef ZELKON_HAVE_EIGEN
void AbsOrien_Eigen_umeyama(benchmark::State& state) {
  const auto& in = problems(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    Eigen::Matrix4d M = bench::solve_eigen_umeyama_raw(in[i].source, in[i].target);
    benchmark::DoNotOptimize(M.data());
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsOrien_Eigen_umeyama)->Name("AbsOrien/Eigen_umeyama")->Arg(3)->Arg(7)->Arg(100)->Arg(10000);
#endif

#ifdef ZELKON_HAVE_OPENGV
void AbsOrien_OpenGV_arun(benchmark::State& state) {
  const auto& in = problems(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    opengv::transformation_t M = bench::solve_opengv_arun_raw(in[i].source, in[i].target);
    benchmark::DoNotOptimize(M.data());
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsOrien_OpenGV_arun)->Name("AbsOrien/OpenGV_arun")->Arg(3)->Arg(7)->Arg(100)->Arg(10000);
#endif

// The double-precision absolute_orientation next to Eigen's umeyama on float64 coordinates
// about `offset` from the origin (arguments: pairs, offset in metres), noise 0.005.
const std::vector<bench::AbsOrienProblem>& georef_problems(std::size_t n, double offset) {
  static std::vector<std::pair<std::pair<std::size_t, double>, std::vector<bench::AbsOrienProblem>>> cache;
  for (auto& entry : cache)
    if (entry.first == std::make_pair(n, offset)) return entry.second;
  bench::Rng rng(1800 + n + static_cast<std::uint64_t>(offset));
  std::vector<bench::AbsOrienProblem> out;
  const std::size_t count = n >= 10000 ? 4 : 64;
  for (std::size_t i = 0; i < count; i++) out.push_back(bench::random_georef_problem(rng, n, offset, 0.005));
  cache.emplace_back(std::make_pair(n, offset), std::move(out));
  return cache.back().second;
}

void georef_args(benchmark::internal::Benchmark* b) {
  for (long offset : {0L, 100000L, 500000L, 10000000L})
    for (long n : {7L, 100L, 10000L}) b->Args({n, offset});
}

void AbsoluteOrientation_Zelkon(benchmark::State& state) {
  const auto& in = georef_problems(state.range(0), static_cast<double>(state.range(1)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_zelkon_absolute_orientation(in[i], nullptr));
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsoluteOrientation_Zelkon)->Name("AbsoluteOrientation/Zelkon")->Apply(georef_args);

#ifdef ZELKON_HAVE_EIGEN
void AbsoluteOrientation_Eigen_umeyama(benchmark::State& state) {
  const auto& in = georef_problems(state.range(0), static_cast<double>(state.range(1)));
  std::size_t i = 0;
  for (auto _ : state) {
    Eigen::Matrix4d M = bench::solve_eigen_umeyama_raw(in[i].source, in[i].target);
    benchmark::DoNotOptimize(M.data());
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsoluteOrientation_Eigen_umeyama)->Name("AbsoluteOrientation/Eigen_umeyama")->Apply(georef_args);
#endif

}  // namespace
