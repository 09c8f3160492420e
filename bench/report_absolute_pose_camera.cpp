// Robust pose on distorted images: estimate_absolute_pose with an OPENCV camera model next to
// OpenCV's solvePnPRansac (its default method and USAC_MAGSAC) given the same K and
// distCoeffs, and the pinhole form on the same distorted pixels (the distortion ignored), on
// the same scenes in the same run (settings and scenes: absolute_pose_camera_methods.h).
// Per cell (n correspondences, outlier ratio): success rate (a pose reported with a rotation
// error below one degree), median rotation error over all trials (a failed run counts as 180
// degrees), median camera-centre error (scene units; a failed run counts as infinite) and
// mean time per run; then Zelkon against each OpenCV method: success minus OpenCV's, median
// rotation error over OpenCV's, time over OpenCV's. Methods take turns on each scene.
//
// Usage: zelkon-report-absolute-pose-camera [--quick] [--trials T] [--n N] [--csv DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "absolute_pose_camera_methods.h"
#include "report_csv.h"

using namespace absolute_pose_camera_bench;

namespace {

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 100, only_n = 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      trials = 20;
    } else if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
      trials = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--n") == 0 && i + 1 < argc) {
      only_n = std::atoi(argv[++i]);
    } else if (!report_csv::parse_option(argc, argv, i)) {
      std::fprintf(stderr, "usage: %s [--quick] [--trials T] [--n N] [--csv DIR]\n", argv[0]);
      return 2;
    }
  }
  report_csv::Table csv("absolute_pose_camera",
                        {"n", "outlier_ratio", "method", "success_pct", "median_rotation_deg",
                         "median_centre_error", "ms_per_run"});
  report_csv::Table summary("absolute_pose_camera_ratios",
                            {"n", "outlier_ratio", "peer", "success_minus_peer",
                             "median_over_peer", "time_over_peer"});
  const std::vector<Method> methods = Methods();
  const int sizes[] = {100, 1000};
  const double ratios[] = {0.1, 0.3, 0.5};
  std::printf("Robust pose on distorted images (fx = fy = %.0f px, k1 = %.2f, k2 = %.2f, "
              "640 x 480): %d trials per cell, 1 px noise, threshold %.1f px, confidence %.4f, "
              "at most %d iterations for every method\n",
              kFocal, kK1, kK2, trials, kPixelThreshold, kConfidence, kMaxIterations);
  std::printf("%5s %8s  %-20s %8s %14s %14s %10s\n", "n", "outliers", "method", "success",
              "median rot deg", "median centre", "ms/run");
  struct Verdict {
    int n;
    double ratio;
    std::string peer;
    double success_gap, median_ratio, time_ratio;
  };
  std::vector<Verdict> verdicts;
  for (int n : sizes) {
    if (only_n != 0 && n != only_n) continue;
    for (double ratio : ratios) {
      ransac_p3p_bench::Rng rng(8765u + static_cast<unsigned>(n) + static_cast<unsigned>(ratio * 100));
      std::vector<Scene> scenes;
      for (int t = 0; t < trials; ++t) scenes.push_back(MakeScene(rng, n, ratio));
      std::vector<ransac_p3p_bench::Cell> cells(methods.size());
      std::vector<std::vector<double>> centre_errors(methods.size());
      for (const Scene& s : scenes) {
        for (std::size_t m = 0; m < methods.size(); ++m) {
          double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, C[3] = {0, 0, 0};
          const auto start = std::chrono::steady_clock::now();
          const bool ok = methods[m].run(s, R, C);
          const auto stop = std::chrono::steady_clock::now();
          cells[m].seconds += std::chrono::duration<double>(stop - start).count();
          const double err = ok ? ransac_p3p_bench::RotationErrorDeg(R, s.R) : 180.0;
          cells[m].errors.push_back(err);
          centre_errors[m].push_back(
              ok ? std::hypot(C[0] - s.C[0], C[1] - s.C[1], C[2] - s.C[2])
                 : std::numeric_limits<double>::infinity());
          if (ok && err < 1.0) ++cells[m].successes;
        }
      }
      std::vector<double> medians(methods.size()), ms(methods.size());
      for (std::size_t m = 0; m < methods.size(); ++m) {
        medians[m] = Median(cells[m].errors);
        const double centre = Median(centre_errors[m]);
        ms[m] = 1e3 * cells[m].seconds / trials;
        const double success = 100.0 * cells[m].successes / trials;
        std::printf("%5d %8.1f  %-20s %7.0f%% %14.4g %14.4g %10.3f\n", n, ratio,
                    methods[m].name.c_str(), success, medians[m], centre, ms[m]);
        csv.row({n, ratio, methods[m].name, success, medians[m], centre, ms[m]});
      }
      for (std::size_t m = 0; m < methods.size(); ++m) {
        if (methods[m].name.compare(0, 6, "Zelkon") == 0) continue;
        Verdict v{n, ratio, methods[m].name,
                  100.0 * (cells[0].successes - cells[m].successes) / trials,
                  medians[0] / medians[m], ms[0] / ms[m]};
        verdicts.push_back(v);
        summary.row({n, ratio, v.peer, v.success_gap, v.median_ratio, v.time_ratio});
      }
    }
  }
  if (!verdicts.empty()) {
    std::printf("\nZelkon (camera model) against each OpenCV method given the same distortion "
                "(success: points of percent above it; error: median rotation error over its "
                "median; time: over its time)\n");
    std::printf("%5s %8s  %-20s %10s %12s %12s\n", "n", "outliers", "peer", "success",
                "median err", "time");
    for (const Verdict& v : verdicts)
      std::printf("%5d %8.1f  %-20s %+9.0f%% %12.2f %12.2f\n", v.n, v.ratio, v.peer.c_str(),
                  v.success_gap, v.median_ratio, v.time_ratio);
  }
  return 0;
}
