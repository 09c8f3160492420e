// Generalised three-point pose speed, on the same 1024 random minimal rig problems (origins in
// [-1, 1]^3, depths 0.5 to 10): GP3P/Zelkon (gp3p) and GP3P/OpenGV (gp3p on the non-central
// adapter, the adapter's construction included, as a caller must build it).
#include <benchmark/benchmark.h>

#include <vector>

#include "gp3p_methods.h"

namespace {

const std::vector<zelkon_scene::RigTriple>& pool() {
  static const std::vector<zelkon_scene::RigTriple> p = bench::rig_triples(1024, 91, 1.0);
  return p;
}

void GP3P_Zelkon(benchmark::State& state) {
  const auto& in = pool();
  Zelkon::CameraPose poses[8];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_zelkon_gp3p(in[i], poses));
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(GP3P_Zelkon)->Name("GP3P/Zelkon");

#ifdef ZELKON_BENCH_OPENGV_RIG
void GP3P_OpenGV(benchmark::State& state) {
  std::vector<bench::OpenGvRigInput> in;
  for (const auto& p : pool()) in.push_back(bench::opengv_rig_input(p));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::solve_opengv_gp3p_raw(in[i]));
    benchmark::ClobberMemory();
    i = (i + 1) % in.size();
  }
}
BENCHMARK(GP3P_OpenGV)->Name("GP3P/OpenGV");
#endif

}  // namespace
