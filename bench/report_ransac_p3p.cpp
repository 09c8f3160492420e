// Robust resection report: ZRansacP3P next to OpenCV's solvePnPRansac (classic P3P and AP3P,
// USAC with MSAC scoring) and OpenGV's RANSAC with Kneip's P3P, on the same scenes in the
// same run. Per cell (n correspondences, outlier ratio): success rate (rotation error below
// one degree), median rotation error (a failed run counts as 180 degrees) and mean time per
// run. Methods take turns on each scene. Scenes: see ransac_p3p_methods.h.
//
// Usage: zelkon-report-ransac-p3p [--quick] [--csv DIR]   (--quick: 20 trials per cell)

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ransac_p3p_methods.h"
#include "report_csv.h"

using namespace ransac_p3p_bench;

int main(int argc, char** argv) {
  const int trials = report_csv::parse_quick(argc, argv) ? 20 : 100;
  report_csv::Table csv("ransac_p3p", {"n", "outlier_ratio", "method", "success_pct",
                                       "median_error_deg", "ms_per_run", "zelkon_over_method"});
  const std::vector<Method> methods = Methods();
  const int sizes[] = {100, 1000};
  const double ratios[] = {0.1, 0.3, 0.5, 0.7};
  std::printf("RANSAC P3P: %d trials per cell, 1 px noise, threshold %.3f rad (%.1f px), "
              "confidence %.2f, at most %d iterations\n",
              trials, kAngleThreshold, kPixelThreshold, kConfidence, kMaxIterations);
  std::printf("%5s %8s  %-32s %8s %14s %10s %12s\n", "n", "outliers", "method", "success",
              "median err deg", "ms/run", "Zelkon/peer");
  for (int n : sizes) {
    for (double ratio : ratios) {
      ransac_p3p_bench::Rng rng(1234u + static_cast<unsigned>(n) + static_cast<unsigned>(ratio * 100));
      std::vector<Scene> scenes;
      for (int t = 0; t < trials; ++t) scenes.push_back(MakeScene(rng, n, ratio));
      // Methods take turns scene by scene, so that changes in machine load hit all alike.
      std::vector<Cell> cells(methods.size());
      for (const Scene& s : scenes) {
        for (std::size_t m = 0; m < methods.size(); ++m) {
          double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
          const auto start = std::chrono::steady_clock::now();
          const bool ok = methods[m].run(s, R);
          const auto stop = std::chrono::steady_clock::now();
          cells[m].seconds += std::chrono::duration<double>(stop - start).count();
          const double err = ok ? RotationErrorDeg(R, s.R) : 180.0;
          cells[m].errors.push_back(err);
          if (ok && err < 1.0) ++cells[m].successes;
        }
      }
      const double zelkonMs = 1e3 * cells[0].seconds / trials;
      for (std::size_t m = 0; m < methods.size(); ++m) {
        std::vector<double>& e = cells[m].errors;
        std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
        const double ms = 1e3 * cells[m].seconds / trials;
        std::printf("%5d %8.1f  %-32s %7d%% %14.4g %10.3f %12.2f\n", n, ratio,
                    methods[m].name.c_str(), 100 * cells[m].successes / trials,
                    e[e.size() / 2], ms, zelkonMs / ms);
        csv.row({n, ratio, methods[m].name, 100.0 * cells[m].successes / trials, e[e.size() / 2], ms,
                 zelkonMs / ms});
      }
    }
  }
  return 0;
}
