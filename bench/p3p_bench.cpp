// Three-point resection speed, every method on the same 1024 random pinhole problems:
// P3P/Zelkon (p3p, double precision), P3P/Zelkon_Fischler and P3P/Zelkon_Grunert (the
// single-precision classes: Solve plus GetPHQCHorn for every solution, on the problems rounded
// to float), and the peers OpenCV solveP3P (P3P, AP3P) and OpenGV p3p_kneip and p3p_gao.
// P3PStep/... time parts of the classes' call (Solve alone, the pose recovery alone, the
// quartic alone); they are not comparisons.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "p3p_methods.h"
#include "p3p_scene.h"
#include "zelkon/quartic.h"
#include "zelkon/p3p.h"

namespace {

constexpr std::size_t kPoolSize = 1024;

const std::vector<bench::P3PProblem>& problem_pool() {
  static const std::vector<bench::P3PProblem> pool =
      bench::random_p3p_problems(kPoolSize, 77, bench::P3PGeometry::Pinhole);
  return pool;
}

template <class Input, class Make>
std::vector<Input> inputs(Make make) {
  std::vector<Input> in;
  for (const bench::P3PProblem& p : problem_pool()) in.push_back(make(p));
  return in;
}

void P3P_Zelkon(benchmark::State& state) {
  const std::vector<bench::P3PProblem>& in = problem_pool();
  Zelkon::CameraPose poses[4];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_zelkon_p3p_raw(in[i], poses));
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(P3P_Zelkon)->Name("P3P/Zelkon");

template <class Solver>
void P3P_Zelkon_class(benchmark::State& state) {
  const std::vector<bench::ZelkonP3PInput> in = inputs<bench::ZelkonP3PInput>(bench::zelkon_p3p_input);
  bench::Pose poses[bench::kMaxP3PSolutions];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_zelkon_raw<Solver>(in[i], poses));
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK_TEMPLATE(P3P_Zelkon_class, Zelkon::ZFischlerSolver)->Name("P3P/Zelkon_Fischler");
BENCHMARK_TEMPLATE(P3P_Zelkon_class, Zelkon::ZGrunertSolver)->Name("P3P/Zelkon_Grunert");

// The classes' construction and Solve alone, without any pose recovery.
template <class Solver>
void P3PStep_solve(benchmark::State& state) {
  const std::vector<bench::ZelkonP3PInput> in = inputs<bench::ZelkonP3PInput>(bench::zelkon_p3p_input);
  std::size_t i = 0;
  for (auto _ : state) {
    Solver solver(in[i].rays, in[i].points, bench::kFischlerTolerance);
    benchmark::DoNotOptimize(solver.Solve());
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK_TEMPLATE(P3PStep_solve, Zelkon::ZFischlerSolver)->Name("P3PStep/Fischler_solve");
BENCHMARK_TEMPLATE(P3PStep_solve, Zelkon::ZGrunertSolver)->Name("P3PStep/Grunert_solve");

// The pose recovery alone: GetPHQCHorn for every solution of one solved problem (the part of
// the classes' call after Solve). The counter gives the mean number of solutions.
template <class Solver>
void P3PStep_pose(benchmark::State& state) {
  const std::vector<bench::ZelkonP3PInput> in = inputs<bench::ZelkonP3PInput>(bench::zelkon_p3p_input);
  std::vector<Solver> solvers;
  std::size_t total = 0;
  for (const bench::ZelkonP3PInput& p : in) {
    solvers.emplace_back(p.rays, p.points, bench::kFischlerTolerance);
    total += static_cast<std::size_t>(solvers.back().Solve());
  }
  bench::Pose poses[bench::kMaxP3PSolutions];
  std::size_t i = 0;
  for (auto _ : state) {
    const Solver& solver = solvers[i];
    int kept = 0;
    for (int k = 0; k < solver.GetRNum() && kept < bench::kMaxP3PSolutions; k++) {
      double q[4];
      if (solver.GetPHQCHorn(k, q, poses[kept].C, poses[kept].R)) kept++;
    }
    benchmark::DoNotOptimize(kept);
    benchmark::ClobberMemory();
    i = (i + 1) % solvers.size();
  }
  state.counters["solutions"] = static_cast<double>(total) / static_cast<double>(solvers.size());
}
BENCHMARK_TEMPLATE(P3PStep_pose, Zelkon::ZFischlerSolver)->Name("P3PStep/Fischler_pose");
BENCHMARK_TEMPLATE(P3PStep_pose, Zelkon::ZGrunertSolver)->Name("P3PStep/Grunert_pose");

// solve_quartic alone on the monic quartics of the classes (the part of their time that the
// quartic solver takes).
template <class Solver>
void P3PStep_quartic(benchmark::State& state) {
  const std::vector<bench::ZelkonP3PInput> in = inputs<bench::ZelkonP3PInput>(bench::zelkon_p3p_input);
  std::vector<std::array<double, 4>> monic;
  for (const bench::ZelkonP3PInput& p : in) {
    Solver solver(p.rays, p.points, bench::kFischlerTolerance);
    solver.Solve();
    const double* c = &solver.coefficients[0];
    monic.push_back({c[3] / c[4], c[2] / c[4], c[1] / c[4], c[0] / c[4]});
  }
  double roots[4];
  std::size_t i = 0;
  for (auto _ : state) {
    const std::array<double, 4>& m = monic[i];
    benchmark::DoNotOptimize(Zelkon::solve_quartic(m[0], m[1], m[2], m[3], roots));
    benchmark::ClobberMemory();
    i = (i + 1) % monic.size();
  }
}
BENCHMARK_TEMPLATE(P3PStep_quartic, Zelkon::ZFischlerSolver)->Name("P3PStep/Fischler_quartic");
BENCHMARK_TEMPLATE(P3PStep_quartic, Zelkon::ZGrunertSolver)->Name("P3PStep/Grunert_quartic");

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
BENCHMARK_CAPTURE(P3P_OpenCV, p3p, static_cast<int>(cv::SOLVEPNP_P3P))->Name("P3P/OpenCV_P3P");
BENCHMARK_CAPTURE(P3P_OpenCV, ap3p, static_cast<int>(cv::SOLVEPNP_AP3P))->Name("P3P/OpenCV_AP3P");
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
BENCHMARK_CAPTURE(P3P_OpenGV, kneip, bench::OpenGvP3P::Kneip)->Name("P3P/OpenGV_kneip");
BENCHMARK_CAPTURE(P3P_OpenGV, gao, bench::OpenGvP3P::Gao)->Name("P3P/OpenGV_gao");
#endif

}  // namespace
