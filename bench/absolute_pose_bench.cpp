// Time per robust pose estimate (family AbsolutePose), Zelkon's estimate_absolute_pose next
// to the installed peers on the same seeded scenes: n = 100 and 1000 correspondences, outlier
// ratios 10 to 80 % (the second argument, percent). Settings: absolute_pose_methods.h.
#include <benchmark/benchmark.h>

#include "absolute_pose_methods.h"

namespace {

using namespace absolute_pose_bench;

void Run(benchmark::State& state, std::size_t method) {
  static const std::vector<Method> methods = Methods();
  const int n = static_cast<int>(state.range(0));
  ransac_p3p_bench::Rng rng(77u);
  std::vector<Scene> scenes;
  for (int t = 0; t < 16; ++t)
    scenes.push_back(ransac_p3p_bench::MakeScene(rng, n, state.range(1) / 100.0));
  std::size_t next = 0;
  for (auto _ : state) {
    double R[9];
    benchmark::DoNotOptimize(methods[method].run(scenes[next++ % scenes.size()], R));
  }
}

void Register() {
  const std::vector<Method> methods = Methods();
  for (std::size_t m = 0; m < methods.size(); ++m) {
    auto* b = benchmark::RegisterBenchmark(("AbsolutePose/" + methods[m].name).c_str(),
                                           [m](benchmark::State& s) { Run(s, m); });
    for (int n : {100, 1000})
      for (int outliers : {10, 30, 50, 70, 80}) b->Args({n, outliers});
    b->Unit(benchmark::kMillisecond);
  }
}

const int registered = (Register(), 0);

}  // namespace
