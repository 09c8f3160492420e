// Rig pose report: estimate_generalized_absolute_pose next to OpenGV's RANSAC (GP3P) +
// optimizeModelCoefficients on the same scenes in the same run (settings and scenes:
// generalized_pose_methods.h), in the cells the issue quotes PoseLib's
// estimate_generalized_absolute_pose for. A cell reads success / median rotation error (deg)
// / median centre error / mean time (ms). Success: a reported pose within 1 degree; the
// medians are over all trials (a failed run counts as 180 degrees and an infinite centre
// error). Then Zelkon's ratios to PoseLib's quoted figures (measured on a machine of this
// kind) and to OpenGV here; OpenGV's time against its quoted time tells how this machine
// compares.
//
// Usage: zelkon-report-generalized-pose [--quick] [--csv DIR]   (--quick: 20 trials per cell)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "generalized_pose_methods.h"
#include "report_csv.h"

namespace {

struct Quoted {  // the figures: success %, rotation (deg), centre, time (ms)
  double success, rotation, centre, ms;
};

struct Cell {
  int n;
  double outliers;
  Quoted opengv, poselib;
};

const Cell kCells[] = {
    {100, 0.0, {100, 0.0289, 0.0031, 0.66}, {100, 0.0201, 0.0021, 3.7}},
    {100, 0.7, {100, 0.0360, 0.0043, 25.7}, {100, 0.0355, 0.0043, 4.9}},
    {1000, 0.3, {100, 0.0256, 0.0027, 5.5}, {100, 0.0073, 0.00073, 13.9}},
    {1000, 0.7, {100, 0.0203, 0.0025, 73}, {100, 0.0093, 0.0011, 16.5}},
};

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = report_csv::parse_quick(argc, argv) ? 20 : 100;
  const zelkon_scene::Rig rig = rig_bench::make_rig();
  const std::vector<rig_bench::Method> methods = rig_bench::methods();
  report_csv::Table csv("generalized_pose", {"n", "outlier_ratio", "method", "success_pct",
                                             "median_rotation_deg", "median_centre", "ms_per_run"});
  std::printf("Rig pose: 4 cameras, f = %.0f, 1 px noise, %.0f px threshold, %d trials per "
              "cell.\nA cell: success / median rotation error (deg) / median centre error / "
              "time (ms).\n\n",
              rig_bench::kFocal, rig_bench::kPixelThreshold, trials);
  std::printf("| n, outliers |");
  for (const auto& m : methods) std::printf(" %s |", m.name.c_str());
  std::printf(" PoseLib (quoted) |\n|---|");
  for (std::size_t m = 0; m <= methods.size(); ++m) std::printf("---|");
  std::printf("\n");
  struct Row {
    double success[2], rotation[2], centre[2], ms[2];
  };
  std::vector<Row> rows;
  for (const Cell& cell : kCells) {
    zelkon_scene::Rng rng(777 + cell.n + static_cast<int>(100 * cell.outliers));
    std::vector<zelkon_scene::RigScene> scenes;
    for (int t = 0; t < trials; ++t)
      scenes.push_back(rig_bench::make_scene(rng, rig, cell.n, cell.outliers));
    Row row{};
    std::printf("| %d, %.0f %% |", cell.n, 100 * cell.outliers);
    std::vector<std::vector<double>> rot(methods.size()), cen(methods.size());
    std::vector<double> seconds(methods.size(), 0.0);
    std::vector<int> successes(methods.size(), 0);
    for (const auto& s : scenes)
      for (std::size_t m = 0; m < methods.size(); ++m) {
        Zelkon::CameraPose pose;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = methods[m].run(s, rig, &pose);
        seconds[m] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double r = ok ? zelkon_scene::rotation_error(pose, s.pose) * 180 / M_PI : 180.0;
        const double c = ok ? zelkon_scene::centre_error(pose, s.pose) : HUGE_VAL;
        rot[m].push_back(r);
        cen[m].push_back(c);
        successes[m] += ok && r < 1.0;
      }
    for (std::size_t m = 0; m < methods.size(); ++m) {
      row.success[m] = 100.0 * successes[m] / trials;
      row.rotation[m] = median(rot[m]);
      row.centre[m] = median(cen[m]);
      row.ms[m] = 1e3 * seconds[m] / trials;
      std::printf(" %.0f %% / %.4f / %.5f / %.2f |", row.success[m], row.rotation[m],
                  row.centre[m], row.ms[m]);
      csv.row({cell.n, cell.outliers, methods[m].name, row.success[m], row.rotation[m],
               row.centre[m], row.ms[m]});
    }
    std::printf(" %.0f %% / %.4f / %.5f / %.1f |\n", cell.poselib.success, cell.poselib.rotation,
                cell.poselib.centre, cell.poselib.ms);
    rows.push_back(row);
  }
  std::printf("\nZelkon's ratios (success: points of percent against the best peer):\n\n"
              "| n, outliers | success vs best | rotation / PoseLib | centre / PoseLib | "
              "time / PoseLib | time / OpenGV here | OpenGV here / quoted |\n"
              "|---|---|---|---|---|---|---|\n");
  report_csv::Table ratios("generalized_pose_ratios",
                           {"n", "outlier_ratio", "success_gap", "rotation_over_poselib",
                            "centre_over_poselib", "time_over_poselib", "time_over_opengv"});
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Cell& cell = kCells[k];
    const Row& r = rows[k];
    const bool peer = methods.size() > 1;
    const double best = std::max(cell.poselib.success, peer ? r.success[1] : 0.0);
    std::printf("| %d, %.0f %% | %+.0f | %.2f | %.2f | %.2f | %s | %s |\n", cell.n,
                100 * cell.outliers, r.success[0] - best, r.rotation[0] / cell.poselib.rotation,
                r.centre[0] / cell.poselib.centre, r.ms[0] / cell.poselib.ms,
                peer ? std::to_string(r.ms[0] / r.ms[1]).substr(0, 5).c_str() : "-",
                peer ? std::to_string(r.ms[1] / cell.opengv.ms).substr(0, 5).c_str() : "-");
    ratios.row({cell.n, cell.outliers, r.success[0] - best, r.rotation[0] / cell.poselib.rotation,
                r.centre[0] / cell.poselib.centre, r.ms[0] / cell.poselib.ms,
                peer ? r.ms[0] / r.ms[1] : NAN});
  }
  return 0;
}
