// Time per RANSAC P3P run (family RansacP3P), ZRansacP3P next to the installed peers, on the
// same seeded scenes:
// n = 100 and 1000 correspondences, outlier ratios 0.1 to 0.7 (the second argument, percent).
#include <benchmark/benchmark.h>

#include "ransac_p3p_methods.h"

namespace {

using namespace ransac_p3p_bench;

void RunMethod(benchmark::State& state, std::size_t method) {
  // Built once, on the first call, and shared by every benchmark here; `method` indexes it, so the
  // indices passed below must follow the order in which Methods() pushes its entries.
  static const std::vector<Method> methods = Methods();
  // SkipWithError only marks the run as failed, so the return is needed to keep the index in
  // bounds.
  if (method >= methods.size()) {
    state.SkipWithError("peer not installed");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  // The fixed seed gives each method the same 16 scenes for the same arguments, generated before
  // the timed loop.
  ransac_p3p_bench::Rng rng(99u);
  std::vector<Scene> scenes;
  // The second argument is a percentage: 30 becomes an outlier ratio of 0.3.
  for (int t = 0; t < 16; ++t) scenes.push_back(MakeScene(rng, n, state.range(1) / 100.0));
  std::size_t next = 0;
  for (auto _ : state) {
    double R[9];
    // Iterations cycle through the scenes, the 17th returning to the first, so the time averages
    // over them.
    benchmark::DoNotOptimize(methods[method].run(scenes[next++ % scenes.size()], R));
  }
  state.SetLabel(methods[method].name);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int n : {100, 1000})
    for (int outliers : {10, 30, 50, 70}) b->Args({n, outliers});
  b->Unit(benchmark::kMillisecond);
}

void RansacP3P_Zelkon(benchmark::State& state) { RunMethod(state, 0); }
BENCHMARK(RansacP3P_Zelkon)->Name("RansacP3P/Zelkon")->Apply(Args);
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
void RansacP3P_OpenCV_P3P(benchmark::State& state) { RunMethod(state, 1); }
void RansacP3P_OpenCV_AP3P(benchmark::State& state) { RunMethod(state, 2); }
void RansacP3P_OpenCV_USAC_MSAC(benchmark::State& state) { RunMethod(state, 3); }
BENCHMARK(RansacP3P_OpenCV_P3P)->Name("RansacP3P/OpenCV_P3P")->Apply(Args);
BENCHMARK(RansacP3P_OpenCV_AP3P)->Name("RansacP3P/OpenCV_AP3P")->Apply(Args);
BENCHMARK(RansacP3P_OpenCV_USAC_MSAC)->Name("RansacP3P/OpenCV_USAC_MSAC")->Apply(Args);
#endif
#ifdef ZELKON_HAVE_OPENGV
void RansacP3P_OpenGV_KNEIP(benchmark::State& state) {
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  // OpenCV's three entries occupy 1 to 3 when present, which moves OpenGV from 1 to 4.
  RunMethod(state, 4);
#else
  RunMethod(state, 1);
#endif
}
BENCHMARK(RansacP3P_OpenGV_KNEIP)->Name("RansacP3P/OpenGV_KNEIP")->Apply(Args);
#endif

}  // namespace
