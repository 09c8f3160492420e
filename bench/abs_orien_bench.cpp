// Absolute orientation speed: ZAbsOrien::DoAbsOrien (with scale) next to Eigen's umeyama (with
// scaling) and OpenGV's threept_arun, on 3, 7, 100 and 10000 noisy point pairs. Each benchmark
// cycles through the same few random problems of its size.
#include <benchmark/benchmark.h>

#include <vector>

#include "abs_orien_methods.h"
#include "p3p_scene.h"

namespace {

constexpr double kNoise = 0.01;

std::vector<bench::AbsOrienProblem> problems(std::size_t n) {
  bench::Rng rng(900 + n);
  const std::size_t count = n >= 10000 ? 4 : 64;
  std::vector<bench::AbsOrienProblem> out;
  for (std::size_t i = 0; i < count; i++) out.push_back(bench::random_abs_orien_problem(rng, n, kNoise));
  return out;
}

template <class Input, class Make>
std::vector<Input> inputs(std::size_t n, Make make) {
  std::vector<Input> in;
  for (const bench::AbsOrienProblem& p : problems(n)) in.push_back(make(p));
  return in;
}

void AbsOrien_Zelkon(benchmark::State& state) {
  const auto in = inputs<bench::ZelkonAbsOrienInput>(state.range(0), bench::zelkon_abs_orien_input);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_zelkon_abs_orien(in[i], nullptr));
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsOrien_Zelkon)->Arg(3)->Arg(7)->Arg(100)->Arg(10000);

#ifdef ZELKON_HAVE_EIGEN
void AbsOrien_Eigen(benchmark::State& state) {
  const auto in = inputs<bench::EigenAbsOrienInput>(state.range(0), bench::eigen_abs_orien_input);
  std::size_t i = 0;
  for (auto _ : state) {
    Eigen::Matrix4d M = bench::solve_eigen_umeyama_raw(in[i]);
    benchmark::DoNotOptimize(M.data());
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsOrien_Eigen)->Arg(3)->Arg(7)->Arg(100)->Arg(10000);
#endif

#ifdef ZELKON_HAVE_OPENGV
void AbsOrien_OpenGV(benchmark::State& state) {
  const auto in = inputs<bench::OpenGvAbsOrienInput>(state.range(0), bench::opengv_abs_orien_input);
  std::size_t i = 0;
  for (auto _ : state) {
    opengv::transformation_t M = bench::solve_opengv_arun_raw(in[i]);
    benchmark::DoNotOptimize(M.data());
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(AbsOrien_OpenGV)->Arg(3)->Arg(7)->Arg(100)->Arg(10000);
#endif

}  // namespace
