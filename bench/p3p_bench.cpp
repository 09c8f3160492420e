// Three-point resection speed: Zelkon's Fischler and Grunert solvers (Solve plus GetPHQCHorn
// for every solution) next to OpenCV's solveP3P and OpenGV's p3p_kneip and p3p_gao. Every
// benchmark cycles through the same 1024 random configurations.
#include <benchmark/benchmark.h>

#include <vector>

#include "p3p_methods.h"
#include "p3p_scene.h"
#include "zelkon/p3p.h"

namespace {

constexpr std::size_t kPoolSize = 1024;

const std::vector<bench::P3PScene>& scene_pool() {
  static const std::vector<bench::P3PScene> pool = bench::random_p3p_scenes(kPoolSize, 77);
  return pool;
}

template <class Input, class Make>
std::vector<Input> inputs(Make make) {
  std::vector<Input> in;
  for (const bench::P3PScene& s : scene_pool()) in.push_back(make(s));
  return in;
}

template <class Solver>
void P3P_Zelkon(benchmark::State& state) {
  const std::vector<bench::ZelkonP3PInput> in = inputs<bench::ZelkonP3PInput>(bench::zelkon_p3p_input);
  bench::Pose poses[bench::kMaxP3PSolutions];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_zelkon<Solver>(in[i], poses));
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
void P3P_Fischler_Zelkon(benchmark::State& state) { P3P_Zelkon<Zelkon::ZFischlerSolver>(state); }
void P3P_Grunert_Zelkon(benchmark::State& state) { P3P_Zelkon<Zelkon::ZGrunertSolver>(state); }
BENCHMARK(P3P_Fischler_Zelkon);
BENCHMARK(P3P_Grunert_Zelkon);

// The split of the above: construction and Solve alone, without any pose recovery.
template <class Solver>
void P3P_SolveOnly_Zelkon(benchmark::State& state) {
  const std::vector<bench::ZelkonP3PInput> in = inputs<bench::ZelkonP3PInput>(bench::zelkon_p3p_input);
  std::size_t i = 0;
  for (auto _ : state) {
    Solver solver(in[i].rays, in[i].points, bench::kFischlerTolerance);
    benchmark::DoNotOptimize(solver.Solve());
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
void P3P_FischlerSolveOnly_Zelkon(benchmark::State& state) { P3P_SolveOnly_Zelkon<Zelkon::ZFischlerSolver>(state); }
void P3P_GrunertSolveOnly_Zelkon(benchmark::State& state) { P3P_SolveOnly_Zelkon<Zelkon::ZGrunertSolver>(state); }
BENCHMARK(P3P_FischlerSolveOnly_Zelkon);
BENCHMARK(P3P_GrunertSolveOnly_Zelkon);

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
void P3P_OpenCV(benchmark::State& state, int flags) {
  const std::vector<bench::OpenCvP3PInput> in = inputs<bench::OpenCvP3PInput>(bench::opencv_p3p_input);
  std::size_t i = 0;
  for (auto _ : state) {
    std::vector<cv::Mat> rvecs, tvecs;
    benchmark::DoNotOptimize(bench::solve_opencv_raw(in[i], flags, rvecs, tvecs));
    i = (i + 1) % in.size();
  }
}
void P3P_P3P_OpenCV(benchmark::State& state) { P3P_OpenCV(state, cv::SOLVEPNP_P3P); }
void P3P_AP3P_OpenCV(benchmark::State& state) { P3P_OpenCV(state, cv::SOLVEPNP_AP3P); }
BENCHMARK(P3P_P3P_OpenCV);
BENCHMARK(P3P_AP3P_OpenCV);
#endif

#ifdef ZELKON_BENCH_OPENGV_P3P
void P3P_OpenGV(benchmark::State& state, bench::OpenGvP3P which) {
  const std::vector<bench::OpenGvP3PInput> in = inputs<bench::OpenGvP3PInput>(bench::opengv_p3p_input);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_opengv_raw(in[i], which));
    i = (i + 1) % in.size();
  }
}
void P3P_Kneip_OpenGV(benchmark::State& state) { P3P_OpenGV(state, bench::OpenGvP3P::Kneip); }
void P3P_Gao_OpenGV(benchmark::State& state) { P3P_OpenGV(state, bench::OpenGvP3P::Gao); }
BENCHMARK(P3P_Kneip_OpenGV);
BENCHMARK(P3P_Gao_OpenGV);
#endif

}  // namespace
