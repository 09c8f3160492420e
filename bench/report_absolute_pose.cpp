// Robust pose report: estimate_absolute_pose next to OpenCV's solvePnPRansac (its default
// method and USAC_MAGSAC) and OpenGV's RANSAC (Kneip's P3P) followed by its
// optimizeModelCoefficients, on the same scenes in the same run (settings and scenes:
// absolute_pose_methods.h). Per cell (n correspondences, outlier ratio): success rate
// (rotation error below one degree), median rotation error over all trials (a failed run
// counts as 180 degrees) and mean time per run; then Zelkon against the best peer in each:
// success minus the best peer's, median error over the best peer's, time over the fastest
// peer's. Methods take turns on each scene.
//
// Usage: zelkon-report-absolute-pose [--quick] [--trials T] [--n N] [--zelkon-only] [--csv DIR]
//   --quick: 20 trials per cell; --n: only that number of correspondences; --zelkon-only:
//   no peers (the same scenes, for comparing Zelkon's own settings)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "absolute_pose_methods.h"
#include "report_csv.h"

using namespace absolute_pose_bench;

int main(int argc, char** argv) {
  int trials = 100, only_n = 0;
  bool zelkon_only = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      trials = 20;
    } else if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
      trials = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--zelkon-only") == 0) {
      zelkon_only = true;
    } else if (std::strcmp(argv[i], "--n") == 0 && i + 1 < argc) {
      only_n = std::atoi(argv[++i]);
    } else if (!report_csv::parse_option(argc, argv, i)) {
      std::fprintf(stderr, "usage: %s [--quick] [--trials T] [--n N] [--zelkon-only] [--csv DIR]\n", argv[0]);
      return 2;
    }
  }
  report_csv::Table csv("absolute_pose", {"n", "outlier_ratio", "method", "success_pct",
                                          "median_error_deg", "ms_per_run"});
  report_csv::Table summary("absolute_pose_ratios",
                            {"n", "outlier_ratio", "success_minus_best_peer",
                             "median_over_best_peer", "time_over_fastest_peer"});
  std::vector<Method> methods = Methods();
  if (zelkon_only) methods.resize(1);
  const int sizes[] = {100, 1000};
  const double ratios[] = {0.1, 0.3, 0.5, 0.7, 0.8};
  std::printf("Robust pose: %d trials per cell, 1 px noise, threshold %.1f px, confidence %.4f, "
              "at most %d iterations for every method\n",
              trials, kPixelThreshold, kConfidence, kMaxIterations);
  std::printf("%5s %8s  %-24s %8s %14s %10s\n", "n", "outliers", "method", "success",
              "median err deg", "ms/run");
  struct Verdict {
    int n;
    double ratio;
    int success_gap;
    double median_ratio, time_ratio;
  };
  std::vector<Verdict> verdicts;
  for (int n : sizes) {
    if (only_n != 0 && n != only_n) continue;
    for (double ratio : ratios) {
      ransac_p3p_bench::Rng rng(4321u + static_cast<unsigned>(n) + static_cast<unsigned>(ratio * 100));
      std::vector<Scene> scenes;
      for (int t = 0; t < trials; ++t) scenes.push_back(ransac_p3p_bench::MakeScene(rng, n, ratio));
      std::vector<ransac_p3p_bench::Cell> cells(methods.size());
      for (const Scene& s : scenes) {
        for (std::size_t m = 0; m < methods.size(); ++m) {
          double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
          const auto start = std::chrono::steady_clock::now();
          const bool ok = methods[m].run(s, R);
          const auto stop = std::chrono::steady_clock::now();
          cells[m].seconds += std::chrono::duration<double>(stop - start).count();
          const double err = ok ? ransac_p3p_bench::RotationErrorDeg(R, s.R) : 180.0;
          cells[m].errors.push_back(err);
          if (ok && err < 1.0) ++cells[m].successes;
        }
      }
      std::vector<double> medians(methods.size()), ms(methods.size());
      for (std::size_t m = 0; m < methods.size(); ++m) {
        std::vector<double>& e = cells[m].errors;
        std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
        medians[m] = e[e.size() / 2];
        ms[m] = 1e3 * cells[m].seconds / trials;
        std::printf("%5d %8.1f  %-24s %7d%% %14.4g %10.3f\n", n, ratio, methods[m].name.c_str(),
                    100 * cells[m].successes / trials, medians[m], ms[m]);
        csv.row({n, ratio, methods[m].name, 100.0 * cells[m].successes / trials, medians[m],
                 ms[m]});
      }
      if (methods.size() > 1) {
        int best_success = 0;
        double best_median = 1e300, fastest = 1e300;
        for (std::size_t m = 1; m < methods.size(); ++m) {
          best_success = std::max(best_success, cells[m].successes);
          best_median = std::min(best_median, medians[m]);
          fastest = std::min(fastest, ms[m]);
        }
        Verdict v{n, ratio, 100 * (cells[0].successes - best_success) / trials,
                  medians[0] / best_median, ms[0] / fastest};
        verdicts.push_back(v);
        summary.row({n, ratio, v.success_gap, v.median_ratio, v.time_ratio});
      }
    }
  }
  if (!verdicts.empty()) {
    std::printf("\nZelkon against the peers, per cell (success: points of percent above the "
                "best peer; error: median over the best peer's; time: over the fastest peer's)\n");
    std::printf("%5s %8s %10s %12s %12s\n", "n", "outliers", "success", "median err", "time");
    for (const Verdict& v : verdicts)
      std::printf("%5d %8.1f %+9d%% %12.2f %12.2f\n", v.n, v.ratio, v.success_gap,
                  v.median_ratio, v.time_ratio);
  }
  return 0;
}
