// Time per call of the pose refinements from a start 2 degrees off a true rotation 1 degree
// from the identity (the stall case; see pose_refinement_methods.h), 1 px noise, n = 10, 100
// and 1000, every method on the same problem: refine_absolute_pose (pixels, a PINHOLE camera
// model, and bearings), the quaternion refinements after the flip into their -z convention,
// and OpenCV's solvePnPRefineLM. PoseRefineDistorted: the same scenes through OpenCV's
// radial-tangential model (k1 = -0.3, k2 = 0.1), refine_absolute_pose with the camera model
// against solvePnPRefineLM with the same distCoeffs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include "pose_refinement_methods.h"

namespace {

using namespace pose_refinement_bench;

const Problem& problem(int n) {
  static std::map<int, Problem> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make_problem(n, 1.0, 2.0, 4242u + n)).first;
  return it->second;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
}

void Zelkon_pinhole(benchmark::State& state) {
  const Problem& p = problem(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelkon(p));
}
BENCHMARK(Zelkon_pinhole)->Name("PoseRefine/Zelkon")->Apply(sizes);

void Zelkon_camera(benchmark::State& state) {
  const Problem& p = problem(static_cast<int>(state.range(0)));
  const Zelkon::CameraModel camera = Zelkon::CameraModel::pinhole(kF, kF, kCx, kCy);
  for (auto _ : state) benchmark::DoNotOptimize(zelkon_camera(p, camera));
}
BENCHMARK(Zelkon_camera)->Name("PoseRefine/Zelkon_camera")->Apply(sizes);

void Zelkon_bearings(benchmark::State& state) {
  const Problem& p = problem(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelkon_bearings(p));
}
BENCHMARK(Zelkon_bearings)->Name("PoseRefine/Zelkon_bearings")->Apply(sizes);

void Zelkon_quat(benchmark::State& state) {
  const Problem& p = problem(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelkon_quat(p));
}
BENCHMARK(Zelkon_quat)->Name("PoseRefine/Zelkon_quat")->Apply(sizes);

// Its bearings lie about -z, where it prints "error" lines: standard output is sent to
// /dev/null while it runs.
void Zelkon_pano_quat(benchmark::State& state) {
  const Problem& p = problem(static_cast<int>(state.range(0)));
  std::fflush(stdout);
  const int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) benchmark::DoNotOptimize(zelkon_pano_quat(p));
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
}
BENCHMARK(Zelkon_pano_quat)->Name("PoseRefine/Zelkon_pano_quat")->Apply(sizes);

const Problem& distorted(int n) {
  static std::map<int, Problem> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, distorted_problem(problem(n), 99u + n)).first;
  return it->second;
}

void Zelkon_distorted(benchmark::State& state) {
  const Problem& p = distorted(static_cast<int>(state.range(0)));
  const Zelkon::CameraModel camera = distorting_camera();
  for (auto _ : state) benchmark::DoNotOptimize(zelkon_camera(p, camera));
}
BENCHMARK(Zelkon_distorted)->Name("PoseRefineDistorted/Zelkon")->Apply(sizes);

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
void OpenCV_refine_lm(benchmark::State& state) {
  const OpenCvProblem o = opencv_problem(problem(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(opencv_refine_lm(o));
}
BENCHMARK(OpenCV_refine_lm)->Name("PoseRefine/OpenCV_solvePnPRefineLM")->Apply(sizes);

void OpenCV_refine_lm_distorted(benchmark::State& state) {
  const OpenCvProblem o = opencv_problem(distorted(static_cast<int>(state.range(0))), true);
  for (auto _ : state) benchmark::DoNotOptimize(opencv_refine_lm(o));
}
BENCHMARK(OpenCV_refine_lm_distorted)
    ->Name("PoseRefineDistorted/OpenCV_solvePnPRefineLM")
    ->Apply(sizes);
#endif

}  // namespace
