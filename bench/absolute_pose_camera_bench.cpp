// Time per robust pose estimate on distorted images (family AbsolutePoseDistorted):
// estimate_absolute_pose with an OPENCV camera model next to OpenCV's solvePnPRansac given the
// same K and distCoeffs, on the same seeded scenes: n = 100 and 1000 correspondences, outlier
// ratios 10, 30 and 50 % (the second argument, percent). Zelkon_pinhole is the pinhole form on
// the same pixels (the distortion ignored). Settings: absolute_pose_camera_methods.h.
#include <benchmark/benchmark.h>

#include "absolute_pose_camera_methods.h"

namespace {

using namespace absolute_pose_camera_bench;

void Run(benchmark::State& state, std::size_t method) {
  static const std::vector<Method> methods = Methods();
  const int n = static_cast<int>(state.range(0));
  ransac_p3p_bench::Rng rng(78u);
  std::vector<Scene> scenes;
  for (int t = 0; t < 16; ++t) scenes.push_back(MakeScene(rng, n, state.range(1) / 100.0));
  std::size_t next = 0;
  for (auto _ : state) {
    double R[9], C[3];
    benchmark::DoNotOptimize(methods[method].run(scenes[next++ % scenes.size()], R, C));
  }
}

void Register() {
  const std::vector<Method> methods = Methods();
  for (std::size_t m = 0; m < methods.size(); ++m) {
    auto* b = benchmark::RegisterBenchmark(("AbsolutePoseDistorted/" + methods[m].name).c_str(),
                                           [m](benchmark::State& s) { Run(s, m); });
    for (int n : {100, 1000})
      for (int outliers : {10, 30, 50}) b->Args({n, outliers});
    b->Unit(benchmark::kMillisecond);
  }
}

const int registered = (Register(), 0);

}  // namespace
