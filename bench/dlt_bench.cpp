// Time per call of the DLT and of each projection refinement started from it (1 px pinhole,
// 0.002 rad panoramic noise; n = 10, 100, 1000), and OpenCV's solvePnP SOLVEPNP_ITERATIVE on
// the same pinhole scenes: from the same DLT pose as the pose refinement, and from its own
// start as against DLT followed by the pose refinement.
//
// Families: DLT/ (the whole DLT), DLTEigen/ (its 12x12 eigenproblem alone: the symmetric
// solver the DLT uses, next to the general dgeev_driver it replaced, on the same normal
// matrix), Refine11/ (the 11-entry refinements), PoseRefineFromDLT/ (the pinhole pose
// refinement from the DLT pose, next to solvePnP from the same guess), PanoPoseRefineFromDLT/,
// PoseFromScratch/ (DLT then the pose refinement, next to solvePnP from its own start).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <vector>

#include "dlt_opencv_peer.h"
#include "dlt_scene.h"
#include "numeric/matrix.h"
#include "resection/dlt_steps.h"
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
BENCHMARK(DLT_Zelkon)->Name("DLT/Zelkon")->Apply(sizes);

// The normal matrix of the DLT of a prepared scene (the same sums as the DLT forms them).
std::vector<double> normal_matrix_of(int n) {
  Prepared p = prepared(false, n);
  double cw[3] = {0, 0, 0}, ci[2] = {0, 0}, dw = 0, di = 0;
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < 3; k++) cw[k] += p.cols[2 + k][i] / n;
    for (int k = 0; k < 2; k++) ci[k] += p.cols[k][i] / n;
  }
  for (int i = 0; i < n; i++) {
    dw += std::hypot(p.cols[2][i] - cw[0], p.cols[3][i] - cw[1], p.cols[4][i] - cw[2]) / n;
    di += std::hypot(p.cols[0][i] - ci[0], p.cols[1][i] - ci[1]) / n;
  }
  const double sw = std::sqrt(2.0) / dw, si = std::sqrt(2.0) / di;
  std::vector<double> N(144, 0.0);
  for (int i = 0; i < n; i++) {
    const double w[4] = {sw * (p.cols[2][i] - cw[0]), sw * (p.cols[3][i] - cw[1]),
                         sw * (p.cols[4][i] - cw[2]), 1.0};
    const double u = si * (p.cols[0][i] - ci[0]), v = si * (p.cols[1][i] - ci[1]);
    double r0[12] = {0}, r1[12] = {0};
    for (int k = 0; k < 4; k++) {
      r0[4 + k] = -w[k];
      r0[8 + k] = v * w[k];
      r1[k] = w[k];
      r1[8 + k] = -u * w[k];
    }
    for (int a = 0; a < 12; a++)
      for (int b = 0; b < 12; b++) N[a * 12 + b] += r0[a] * r0[b] + r1[a] * r1[b];
  }
  return N;
}

void DLTEigen_symmetric(benchmark::State& state) {
  const std::vector<double> N = normal_matrix_of(static_cast<int>(state.range(0)));
  double v[12];
  for (auto _ : state) {
    Zelkon::detail::dlt_smallest_eigenvector(N.data(), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(DLTEigen_symmetric)->Name("DLTEigen/Zelkon_symmetric")->Arg(100)->Unit(benchmark::kMicrosecond);

// The general eigen-solver the DLT called before, with the same selection.
void DLTEigen_dgeev(benchmark::State& state) {
  const std::vector<double> N = normal_matrix_of(static_cast<int>(state.range(0)));
  double evec[144], eval[12];
  for (auto _ : state) {
    const int k = Zelkon::detail::dgeev_driver(12, N.data(), evec, eval);
    int smallest = 0;
    for (int j = 1; j < k; j++)
      if (eval[j] < eval[smallest]) smallest = j;
    benchmark::DoNotOptimize(smallest);
    benchmark::DoNotOptimize(evec);
  }
}
BENCHMARK(DLTEigen_dgeev)->Name("DLTEigen/Zelkon_dgeev")->Arg(100)->Unit(benchmark::kMicrosecond);

void Refine_pinhole_11_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(false, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::find_projection_3x4_nonlinear(p.scene.n, p.scene.world.data(),
                                          p.scene.observed.data(), p.P11, P, p.scene.f);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pinhole_11_Zelkon)->Name("Refine11/Zelkon")->Apply(sizes);

void Refine_pinhole_pose_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(false, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::find_projection_3x4_nonlinear_quat(p.scene.n, p.scene.world.data(),
                                               p.scene.observed.data(), p.pose, P, p.scene.f);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pinhole_pose_Zelkon)->Name("PoseRefineFromDLT/Zelkon_quat")->Apply(sizes);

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
BENCHMARK(Pose_from_scratch_Zelkon_DLT_then_quat)
    ->Name("PoseFromScratch/Zelkon_DLT_then_quat")
    ->Apply(sizes);

void Refine_pano_11_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(true, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::pano_find_projection_3x4_nonlinear(p.scene.n, p.scene.world.data(),
                                               p.scene.observed.data(), p.P11, P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pano_11_Zelkon)->Name("Refine11/Zelkon_pano")->Apply(sizes);

void Refine_pano_pose_Zelkon(benchmark::State& state) {
  const Prepared& p = prepared(true, static_cast<int>(state.range(0)));
  double P[12];
  for (auto _ : state) {
    Zelkon::pano_find_projection_3x4_nonlinear_quat(p.scene.n, p.scene.world.data(),
                                                    p.scene.observed.data(), p.pose, P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Refine_pano_pose_Zelkon)->Name("PanoPoseRefineFromDLT/Zelkon_pano_quat")->Apply(sizes);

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
BENCHMARK(Refine_pinhole_pose_OpenCV_solvePnP_guess)
    ->Name("PoseRefineFromDLT/OpenCV_solvePnP_ITERATIVE_guess")
    ->Apply(sizes);

void Pose_from_scratch_OpenCV_solvePnP(benchmark::State& state) {
  const Prepared& p = prepared(false, static_cast<int>(state.range(0)));
  const OpenCvProblem problem = opencv_problem(p.scene, p.pose);
  double P[12];
  for (auto _ : state) {
    opencv_solve(problem, false, P);
    benchmark::DoNotOptimize(P);
  }
}
BENCHMARK(Pose_from_scratch_OpenCV_solvePnP)->Name("PoseFromScratch/OpenCV_solvePnP_ITERATIVE")->Apply(sizes);
#endif

}  // namespace
