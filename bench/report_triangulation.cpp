// Accuracy and speed of the triangulations next to OpenCV and OpenGV on the same data in
// the same run: median 3-D error relative to depth at 1 px noise, and time per point.
//   zelkon-report-triangulation [--quick] [--csv DIR]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "report_csv.h"
#include "triangulation_data.h"
#include "triangulation_methods.h"

using namespace triangulation_bench;

namespace {

// One method's results on one dataset. The errors and their median come from a single untimed run,
// while the time is filled in later by the timing rounds. The zelkon flag decides which side of
// the final pairwise comparison the row stands on.
struct Row {
  std::string method;
  int views;  // views the method uses
  bool zelkon;
  double median_error;  // of |X - truth| / depth
  double microseconds;  // per point, the best of five turns
  // Kept in point order, so that two rows can be compared point by point.
  std::vector<double> errors;
};

// X holds three consecutive coordinates per point, so point p starts at 3 * p.
std::vector<double> relative_errors(const Dataset& d, const std::vector<double>& X) {
  std::vector<double> e(d.points);
  for (int p = 0; p < d.points; p++) {
    double s = 0;
    for (int r = 0; r < 3; r++) s += std::pow(X[3 * p + r] - d.truth[3 * p + r], 2);
    // A point with a NaN or infinite coordinate counts as infinitely wrong. This also keeps NaN
    // out of the median, where nth_element needs a consistent ordering.
    e[p] = std::isfinite(s) ? std::sqrt(s) / d.depth[p] : INFINITY;
  }
  return e;
}

// Takes a copy because nth_element reorders its input, and the caller's errors must stay in point
// order. The input must not be empty. An even count gives the upper of the two middle values: for
// 500 errors, index 250.
double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Seconds per whole run, over runs repeated for at least 20 ms.
double seconds_per_run(const Prepared& run, std::vector<double>& out) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  int runs = 0;
  double seconds = 0;
  // The body runs at least once, so the divisor is never zero. A run of 6 ms is repeated until 24
  // ms have passed, four runs, and their mean is returned.
  do {
    run(out);
    runs++;
    seconds = std::chrono::duration<double>(clock::now() - start).count();
  } while (seconds < 0.02);
  return seconds / runs;
}

// One dataset: every method (two-view ones on views 0 and 1), then Zelkon against the peers.
void report(int k, double arc, int points, report_csv::Table& csv, report_csv::Table& ratios) {
  const Dataset d = make_dataset(k, arc, points, 1.0, 1234u + k);
  std::printf("\n%d views over a %g degree arc, %d points\n", k, arc, points);
  std::vector<Row> rows;
  std::vector<Prepared> runs;
  std::vector<double> out(3 * d.points);
  for (const Method& m : all_methods()) {
    // Preparation happens once per method and stays outside the timing. runs[i] belongs to
    // rows[i], so both vectors must grow together.
    runs.push_back(m.prepare(d));
    // All methods write to the same buffer, so the errors have to be taken before the next run
    // overwrites it.
    runs.back()(out);
    // The time starts at infinity so that the first timing round always replaces it.
    Row row{m.name(), m.two_view_only() ? 2 : k, m.name().rfind("Zelkon", 0) == 0, 0,
            INFINITY, relative_errors(d, out)};
    row.median_error = median(row.errors);
    rows.push_back(row);
  }
  // Methods take turns, so that a change in machine load touches them all alike.
  for (int round = 0; round < 5; round++)
    for (std::size_t i = 0; i < rows.size(); i++)
      rows[i].microseconds =
          std::min(rows[i].microseconds, 1e6 * seconds_per_run(runs[i], out) / d.points);
  // Points into rows, which must not grow from here on. It stays null when there are no peers, and
  // the ratio columns then show NAN.
  const Row* best = nullptr;
  for (const Row& r : rows)
    if (!r.zelkon && (!best || r.median_error < best->median_error)) best = &r;

  std::printf("  %-39s %5s %13s %11s %16s\n", "method", "views", "median error", "/ best peer",
              "time/point (us)");
  for (const Row& r : rows)
    std::printf("  %-39s %5d %13.4e %11.4f %16.3f\n", r.method.c_str(), r.views, r.median_error,
                best ? r.median_error / best->median_error : NAN, r.microseconds);
  for (const Row& r : rows)
    csv.row({k, arc, d.points, r.method, r.views, r.median_error,
             best ? r.median_error / best->median_error : NAN, r.microseconds});

  std::printf("  Zelkon time / peer time (share of points where Zelkon is closer):\n");
  for (const Row& z : rows) {
    if (!z.zelkon) continue;
    std::printf("    %-39s", z.method.c_str());
    for (const Row& p : rows) {
      if (p.zelkon) continue;
      int closer = 0;
      // Strictly smaller: a tie, including two infinite errors, does not count for Zelkon.
      for (int i = 0; i < d.points; i++) closer += z.errors[i] < p.errors[i];
      // A ratio below 1 means that Zelkon took less time than this peer.
      std::printf("  %s %7.2f (%4.1f%%)", p.method.c_str(), z.microseconds / p.microseconds,
                  100.0 * closer / d.points);
      ratios.row({k, arc, z.method, p.method, z.microseconds / p.microseconds,
                  100.0 * closer / d.points});
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = report_csv::parse_quick(argc, argv);
  report_csv::Table csv("triangulation", {"dataset_views", "arc_deg", "points", "method", "views",
                                          "median_error", "over_best_peer", "time_us_per_point"});
  report_csv::Table ratios("triangulation_ratios", {"dataset_views", "arc_deg", "zelkon_method",
                                                    "peer", "time_ratio", "zelkon_closer_pct"});
  const int points = quick ? 500 : 50000;
  std::printf(
      "Triangulation accuracy and speed. Points in a 2 x 2 x 2 box, cameras 6 units away,\n"
      "f = 800 px, 1 px Gaussian pixel noise; error = median |X - truth| / depth in view 0.\n"
      "Direction forms get the rays through the same noisy pixels, in a z-up camera frame\n"
      "(\"z fwd\": with z along the optical axis). Two-view methods use views 0 and 1 of\n"
      "every data set, views spread evenly over the arc.\n"
      "Time ratio = Zelkon time / peer time; OpenCV triangulates all points in one call.\n");
  report(2, 30, points, csv, ratios);
  report(2, 4, points, csv, ratios);
  // Datasets with more views get fewer points: 25000 and 10000 in a full run, 250 and 100 with
  // --quick.
  report(5, 30, points / 2, csv, ratios);
  report(20, 30, points / 5, csv, ratios);
  return 0;
}
