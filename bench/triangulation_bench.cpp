// Time per point of the triangulations next to OpenCV triangulatePoints, OpenGV triangulate /
// triangulate2 and Eigen's SVD of the linear system, on the data of
// zelkon-report-triangulation (1 px noise). items/s counts points.
//   Triangulate2/<method>/1000           two views (views 0 and 1 of a two-view data set)
//   TriangulateN/<method>/views:k        k views, k = 3, 5, 20
//   TriangulateBatch/<method>/threads:n  1e6 tracks x 3 views in one batch call on n
//                                        threads, next to OpenCV on views 0 and 1 of the
//                                        same tracks (one call, one thread)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "triangulation_data.h"
#include "triangulation_methods.h"
#include "zelkon/triangulation_batch.h"

namespace {

using namespace triangulation_bench;

const int kPoints = 1000;
const int kBatchTracks = 1000000;

void run_method(benchmark::State& state, std::shared_ptr<const Dataset> d, Prepared run) {
  std::vector<double> out(3 * d->points);
  for (auto _ : state) {
    run(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * d->points);
}

// The batch data set is made on first use, so that other benchmarks do not wait for it.
const Dataset& batch_dataset() {
  static const Dataset d = make_dataset(3, 30, kBatchTracks, 1.0, 4321u);
  return d;
}

void zelkon_batch_threads(benchmark::State& state, bool directions) {
  const Dataset& d = batch_dataset();
  const Views& v = d.views;
  Zelkon::TriangulationBatchOptions options;
  options.threads = static_cast<int>(state.range(0));
  std::vector<double> out(3 * static_cast<std::size_t>(d.points));
  for (auto _ : state) {
    const Zelkon::TriangulationBatchResult r =
        directions ? Zelkon::triangulate_batch_directions(d.points, v.k, d.rays_pano.data(),
                                                          v.R_pano.data(), v.t_pano.data(),
                                                          out.data(), nullptr, options)
                   : Zelkon::triangulate_batch(d.points, v.k, d.pixels.data(), v.K.data(),
                                               v.R.data(), v.t.data(), out.data(), nullptr,
                                               options);
    if (!r.success) state.SkipWithError(r.message);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * d.points);
}

int register_all() {
  for (int k : {2, 3, 5, 20}) {
    auto d = std::make_shared<const Dataset>(make_dataset(k, 30, kPoints, 1.0, 1234u + k));
    for (const Method& m : all_methods()) {
      const std::string& name = k == 2 ? m.two_view : m.many_view;
      if (name.empty()) continue;
      const std::string full = k == 2 ? "Triangulate2/" + name + "/" + std::to_string(kPoints)
                                      : "TriangulateN/" + name + "/views:" + std::to_string(k);
      benchmark::RegisterBenchmark(full.c_str(), run_method, d, m.prepare(*d));
    }
  }
  for (bool directions : {false, true}) {
    auto* b = benchmark::RegisterBenchmark(
        directions ? "TriangulateBatch/Zelkon_directions" : "TriangulateBatch/Zelkon",
        [directions](benchmark::State& state) { zelkon_batch_threads(state, directions); });
    b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(
        benchmark::kMillisecond);
  }
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  // OpenCV on views 0 and 1 of the batch's tracks, all in one call (its own threads: none).
  benchmark::RegisterBenchmark(
      "TriangulateBatch/OpenCV_triangulatePoints/threads:1",
      [](benchmark::State& state) {
        const Dataset& d = batch_dataset();
        const Prepared run = opencv_triangulate_points(d);
        std::vector<double> out(3 * static_cast<std::size_t>(d.points));
        for (auto _ : state) {
          run(out);
          benchmark::DoNotOptimize(out.data());
          benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * d.points);
      })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
#endif
  return 0;
}

const int registered = register_all();

}  // namespace
