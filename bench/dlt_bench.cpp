// Time per call of the DLT and of each projection refinement started from it (1 px pinhole,
// 0.002 rad panoramic noise; n = 10, 100, 1000), and OpenCV's solvePnP SOLVEPNP_ITERATIVE on
// the same pinhole scenes: from the same DLT pose as the pose refinement, and from its own
// start as against DLT followed by the pose refinement.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "dlt_opencv_peer.h"
#include "dlt_scene.h"
#include "zelkon/dlt.h"
#include "zelkon/projection_refinement.h"

namespace {

using namespace zelkon_bench;

struct Prepared {
  Scene scene;
  std::vector<double> cols[5];
  double P11[12], pose[12];
};

// One scene per camera and size, built once.
const Prepared& prepared(bool panoramic, int n) {
  static std::map<std::pair<bool, int>, Prepared> cache;
  auto it = cache.find({panoramic, n});
  if (it == cache.end()) {
    Prepared p;
    p.scene = make_scene(n, panoramic, 77u + n);
    double P_dlt[12], B[9];
    run_dlt(p.scene, P_dlt);
    starts_from_dlt(p.scene, P_dlt, p.P11, p.pose);
    dlt_inputs(p.scene, p.cols, B);
    it = cache.emplace(std::make_pair(panoramic, n), std::move(p)).first;
  }
  return it->second;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
}

void DLT_Zelkon(benchmark::State& state) {
  Prepared p = prepared(false, static_cast<int>(state.range(0)));
  double P[12];
  // The DLT centres its inputs; calling it again on centred arrays costs the same.
  for (auto _ : state) {
    Zelkon::DLT(p.scene.n, p.cols[0].data(), p.cols[1].data(), p.cols[2].data(),
                p.cols[3].data(), p.cols[4].data(), P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(DLT_Zelkon)->Apply(sizes);

void Refine_pinhole_11_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(false, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::find_projection_3x4_nonlinear(p.scene.n, p.scene.world.data(),
                                          p.scene.observed.data(), p.P11, P, p.scene.f);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pinhole_11_Zelkon)->Apply(sizes);

void Refine_pinhole_pose_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(false, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::find_projection_3x4_nonlinear_quat(p.scene.n, p.scene.world.data(),
                                               p.scene.observed.data(), p.pose, P, p.scene.f);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pinhole_pose_Zelkon)->Apply(sizes);

// A pose from scratch: the DLT, then the pose refinement from the prepared DLT pose (the
// conversion between the two is left out).
void Pose_from_scratch_Zelkon_DLT_then_quat(benchmark::State& state) {
  Prepared p = prepared(false, static_cast<int>(state.range(0)));
  double P_dlt[12], P[12];
  for (auto _ : state) {
    Zelkon::DLT(p.scene.n, p.cols[0].data(), p.cols[1].data(), p.cols[2].data(),
                p.cols[3].data(), p.cols[4].data(), P_dlt);
    benchmark::DoNotOptimize(P_dlt);
    Zelkon::find_projection_3x4_nonlinear_quat(p.scene.n, p.scene.world.data(),
                                               p.scene.observed.data(), p.pose, P, p.scene.f);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Pose_from_scratch_Zelkon_DLT_then_quat)->Apply(sizes);

void Refine_pano_11_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(true, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::pano_find_projection_3x4_nonlinear(p.scene.n, p.scene.world.data(),
                                               p.scene.observed.data(), p.P11, P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pano_11_Zelkon)->Apply(sizes);

void Refine_pano_pose_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(true, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::pano_find_projection_3x4_nonlinear_quat(p.scene.n, p.scene.world.data(),
                                                    p.scene.observed.data(), p.pose, P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pano_pose_Zelkon)->Apply(sizes);

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
void Refine_pinhole_pose_OpenCV_solvePnP_guess(benchmark::State& state) {
  const Prepared& p = prepared(false, static_cast<int>(state.range(0)));
  const OpenCvProblem problem = opencv_problem(p.scene, p.pose);
  double P[12];
  for (auto _ : state) {
    opencv_solve(problem, true, P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pinhole_pose_OpenCV_solvePnP_guess)->Apply(sizes);

void Pose_from_scratch_OpenCV_solvePnP(benchmark::State& state) {
  const Prepared& p = prepared(false, static_cast<int>(state.range(0)));
  const OpenCvProblem problem = opencv_problem(p.scene, p.pose);
  double P[12];
  for (auto _ : state) {
    opencv_solve(problem, false, P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Pose_from_scratch_OpenCV_solvePnP)->Apply(sizes);
#endif

}  // namespace
