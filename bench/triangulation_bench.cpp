// Time per point of the triangulations next to OpenCV triangulatePoints and OpenGV
// triangulate / triangulate2, on the data of zelkon-report-triangulation (1 px noise,
// 1000 points). Two-view methods use views 0 and 1; items/s counts points.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "triangulation_data.h"
#include "triangulation_methods.h"

namespace {

using namespace triangulation_bench;

const int kPoints = 1000;

void run_method(benchmark::State& state, std::shared_ptr<const Dataset> d, Prepared run) {
  std::vector<double> out(3 * d->points);
  for (auto _ : state) {
    run(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * d->points);
}

int register_all() {
  for (int k : {2, 5, 20}) {
    auto d = std::make_shared<const Dataset>(make_dataset(k, 30, kPoints, 1.0, 1234u + k));
    for (const Method& m : all_methods()) {
      if (m.two_view_only && k != 2) continue;
      const std::string name = "Triangulation/" + m.name + "/views:" + std::to_string(k);
      benchmark::RegisterBenchmark(name.c_str(), run_method, d, m.prepare(*d));
    }
  }
  return 0;
}

const int registered = register_all();

}  // namespace
