// Rig pose speed: estimate_generalized_absolute_pose and OpenGV's RANSAC (GP3P) +
// optimizeModelCoefficients on the same scenes (generalized_pose_methods.h), per
// (n, outlier ratio): GeneralizedPose/<method>/<n>/<outlier percent>.
#include <benchmark/benchmark.h>

#include <vector>

#include "generalized_pose_methods.h"

namespace {

// Times one method on eight scenes made before the timed loop, cycling through them so that no
// single scene sets the result. A static initialiser registers this function once per method,
// ahead of main.
void Run(benchmark::State& state, const rig_bench::Method& method) {
  const int n = static_cast<int>(state.range(0));
  const double outliers = state.range(1) / 100.0;
  const zelkon_scene::Rig rig = rig_bench::make_rig();
  // The seed depends on the arguments and not on the method, so methods meet identical scenes: n =
  // 100 with 30 % outliers seeds 135.
  zelkon_scene::Rng rng(5 + n + static_cast<int>(state.range(1)));
  std::vector<zelkon_scene::RigScene> scenes;
  for (int i = 0; i < 8; ++i) scenes.push_back(rig_bench::make_scene(rng, rig, n, outliers));
  std::size_t i = 0;
  Zelkon::CameraPose pose;
  for (auto _ : state) {
    benchmark::DoNotOptimize(method.run(scenes[i], rig, &pose));
    i = (i + 1) % scenes.size();
  }
}

const int kRegistered = [] {
  for (const rig_bench::Method& m : rig_bench::methods())
    benchmark::RegisterBenchmark(("GeneralizedPose/" + m.name).c_str(), Run, m)
        ->ArgsProduct({{100, 1000}, {0, 30, 70}})
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
