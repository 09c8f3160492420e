// Accuracy and speed of the generalised three-point pose, Zelkon's gp3p beside OpenGV's gp3p
// (non-central adapter), on the same random noise-free minimal rig problems: rig origins
// uniform in [-spread, spread]^3 (spread 1: a general rig; 1e-3: nearly central; 0: central),
// random unit directions, depths 0.5 to 10, a random rig pose.
//
// Per method and set: "found", the share of problems with a pose within 1e-6 rad of the true
// rotation and 1e-6 of the true translation; solutions per problem. Then the time per problem
// on the general set (best of three interleaved passes), and the ratios to the figures the
// issue quotes for PoseLib (100 % in 1.66 us) and OpenGV (72.3 % in 11.9 us), measured on a
// machine of this kind; OpenGV's time measured here tells how this machine compares.
//
// Usage: zelkon-report-gp3p [--quick] [--csv DIR]
//   --quick   10,000 problems per set instead of 100,000

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gp3p_methods.h"
#include "report_csv.h"

#ifndef ZELKON_BENCH_OPENGV_RIG
namespace bench {
struct OpenGvRigInput {};
}  // namespace bench
#endif

namespace {

struct Method {
  std::string name;
  std::function<int(std::size_t, Zelkon::CameraPose*)> solve;
};

std::vector<Method> methods(const std::vector<zelkon_scene::RigTriple>& problems,
                            std::vector<bench::OpenGvRigInput>* opengv_inputs) {
  std::vector<Method> m;
  m.push_back({"Zelkon gp3p", [&problems](std::size_t i, Zelkon::CameraPose* poses) {
                 return bench::solve_zelkon_gp3p(problems[i], poses);
               }});
#ifdef ZELKON_BENCH_OPENGV_RIG
  opengv_inputs->clear();
  for (const auto& p : problems) opengv_inputs->push_back(bench::opengv_rig_input(p));
  m.push_back({"OpenGV gp3p", [opengv_inputs](std::size_t i, Zelkon::CameraPose* poses) {
                 return bench::solve_opengv_gp3p((*opengv_inputs)[i], poses);
               }});
#else
  (void)opengv_inputs;
#endif
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = report_csv::parse_quick(argc, argv);
  const std::size_t count = quick ? 10000 : 100000;
  const double spreads[] = {1.0, 1e-3, 0.0};
  const char* names[] = {"general rig (spread 1)", "nearly central (spread 1e-3)", "central"};
  std::printf("gp3p, %zu noise-free problems per set; found: a pose within 1e-6 of the truth\n\n",
              count);
  std::printf("| set | method | found | solutions per problem |\n|---|---|---|---|\n");
  report_csv::Table found_table("gp3p_found", {"set", "method", "found_percent", "solutions"});
  double times[2] = {0, 0};
  double general_found[2] = {0, 0};
  for (int s = 0; s < 3; ++s) {
    const auto problems = bench::rig_triples(count, 1234 + s, spreads[s]);
    std::vector<bench::OpenGvRigInput> og;
    const std::vector<Method> ms = methods(problems, &og);
    for (std::size_t m = 0; m < ms.size(); ++m) {
      long found = 0, solutions = 0;
      Zelkon::CameraPose poses[8];
      for (std::size_t i = 0; i < count; ++i) {
        const int n = ms[m].solve(i, poses);
        solutions += n;
        found += bench::found_truth(poses, n, problems[i].truth, 1e-6);
      }
      const double pct = 100.0 * found / count;
      if (s == 0) general_found[m] = pct;
      std::printf("| %s | %s | %.3f %% | %.2f |\n", names[s], ms[m].name.c_str(), pct,
                  double(solutions) / count);
      found_table.row({names[s], ms[m].name, pct,
                       double(solutions / count)});
    }
    if (s == 0) {
      // Time: best of three interleaved passes over the set.
      for (int m = 0; m < static_cast<int>(ms.size()); ++m) times[m] = 1e300;
      for (int pass = 0; pass < 3; ++pass)
        for (int m = 0; m < static_cast<int>(ms.size()); ++m) {
          Zelkon::CameraPose poses[8];
          long sink = 0;
          const auto t0 = std::chrono::steady_clock::now();
          for (std::size_t i = 0; i < count; ++i) sink += ms[m].solve(i, poses);
          const auto t1 = std::chrono::steady_clock::now();
          const double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / count;
          if (us < times[m]) times[m] = us;
          if (sink < 0) std::printf("?");
        }
    }
  }
  std::printf("\nTime per problem, general set (best of three passes; OpenGV's includes turning "
              "its poses into x = R X + t, as does Zelkon's call writing them):\n\n");
  std::printf("| method | found | time (us) | time / PoseLib's 1.66 us | time / OpenGV here |\n"
              "|---|---|---|---|---|\n");
  report_csv::Table time_table("gp3p_time", {"method", "found_percent", "time_us"});
  const char* mnames[] = {"Zelkon gp3p", "OpenGV gp3p"};
#ifdef ZELKON_BENCH_OPENGV_RIG
  const int nm = 2;
#else
  const int nm = 1;
#endif
  for (int m = 0; m < nm; ++m) {
    std::printf("| %s | %.3f %% | %.3f | %.2f | %s |\n", mnames[m], general_found[m], times[m],
                times[m] / 1.66,
                nm == 2 ? std::to_string(times[m] / times[1]).substr(0, 5).c_str() : "-");
    time_table.row({mnames[m], general_found[m], times[m]});
  }
  if (nm == 2)
    std::printf("\nOpenGV here: %.2f us against the quoted 11.9 us (this machine %.2fx that one's "
                "time); Zelkon's time scaled to that machine: %.3f us, %.2fx PoseLib's 1.66 us.\n",
                times[1], times[1] / 11.9, times[0] * 11.9 / times[1],
                times[0] * 11.9 / times[1] / 1.66);
  return 0;
}
