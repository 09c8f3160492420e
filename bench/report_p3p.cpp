// Accuracy and speed of three-point resection, every method on the same random noise-free
// problems: Zelkon's p3p (double precision), the single-precision classes (Fischler, Grunert;
// given the problems rounded to float), OpenCV's solveP3P (P3P, AP3P; only where every point
// lies in front of the camera) and OpenGV's p3p_kneip and p3p_gao.
//
// Problem sets: pinhole (points in a 90 degree field of view), all-around bearings (points in
// every direction), and distant cameras (a triangle of width 1 seen from 50 to 200 and from
// 200 to 1000 times as far). Every set excludes thin triangles (smallest angle below 5
// degrees) and, but for the distant sets, rays closer than 1 degree.
//
// Per method and set: "exact", the share of problems with a pose within 1e-6 degrees of the
// true rotation and within 1e-6 of the true translation (relative to the larger of |t| and the
// mean depth of the points); "found", the same within 1e-4 rad and 1e-4; problems without any
// solution; solutions per problem; and the best solution's rotation error (median, 99th
// percentile). Then the time per problem on the pinhole set (best of three interleaved passes).
//
// Usage: zelkon-report-p3p [--quick] [--lost N] [--csv DIR]
//   --quick   10,000 problems per set instead of 100,000
//   --lost N  print the first N problems of each set whose exact pose p3p misses
//   --csv DIR also write the tables, and histograms of the best solutions' errors on the
//             pinhole set, as CSV

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "p3p_methods.h"
#include "p3p_scene.h"
#include "report_csv.h"
#include "zelkon/p3p.h"

namespace {

using bench::P3PProblem;
using bench::PoseRt;

enum class Kind { Zelkon, Peer };

struct Method {
  std::string name;
  Kind kind;
  std::function<int(std::size_t, PoseRt*)> solve;  // poses for problem i
  std::function<int(std::size_t)> timed;           // the method's own call, nothing converted
};

struct Outcome {
  std::vector<char> exact, found;
  std::vector<double> bestRotation;  // radians; pi without a solution
  std::vector<double> bestCentre;    // centre error / mean depth; infinite without a solution
  long noSolution = 0;
  long total = 0;
};

double centre_error(const P3PProblem& p, const PoseRt& pose) {
  double C[3], Ct[3];
  bench::mat3_apply_transposed(pose.R, pose.t, C);
  bench::mat3_apply_transposed(p.truth.R, p.truth.t, Ct);
  const double e = bench::distance3(C, Ct) / p.depth;
  return e == e ? e : HUGE_VAL;
}

Outcome evaluate(const Method& m, const std::vector<P3PProblem>& problems) {
  Outcome o;
  const std::size_t n = problems.size();
  o.exact.resize(n);
  o.found.resize(n);
  o.bestRotation.assign(n, bench::kPi);
  o.bestCentre.assign(n, HUGE_VAL);
  PoseRt poses[bench::kMaxP3PSolutions];
  for (std::size_t i = 0; i < n; i++) {
    const int count = m.solve(i, poses);
    o.total += count;
    if (count == 0) o.noSolution++;
    double bestScore = HUGE_VAL;
    for (int k = 0; k < count; k++) {
      const bench::P3PError e = bench::p3p_error(problems[i], poses[k]);
      o.exact[i] |= e.rotation <= bench::kExactRotation && e.translation <= bench::kExactTranslation;
      o.found[i] |= e.rotation <= bench::kFoundRotation && e.translation <= bench::kFoundTranslation;
      const double score = std::max(e.rotation / bench::kFoundRotation, e.translation / bench::kFoundTranslation);
      if (score < bestScore) {
        bestScore = score;
        o.bestRotation[i] = e.rotation;
        o.bestCentre[i] = centre_error(problems[i], poses[k]);
      }
    }
  }
  return o;
}

// Nanoseconds per problem for every method: three rounds, each one pass of every method over
// all problems in turn (so that a change of machine load hits all methods alike); the best
// pass of each method.
std::vector<double> time_per_call(const std::vector<Method>& methods, std::size_t count) {
  std::vector<double> best(methods.size(), HUGE_VAL);
  volatile long sink = 0;
  for (int round = 0; round < 3; round++) {
    for (std::size_t k = 0; k < methods.size(); k++) {
      const auto start = std::chrono::steady_clock::now();
      long s = 0;
      for (std::size_t i = 0; i < count; i++) s += methods[k].timed(i);
      const auto stop = std::chrono::steady_clock::now();
      sink = sink + s;
      best[k] = std::min(best[k], std::chrono::duration<double, std::nano>(stop - start).count() / count);
    }
  }
  return best;
}

const char* kind_name(Kind k) { return k == Kind::Zelkon ? "zelkon" : "peer"; }

// Counts of log10(error) in bins of a quarter decade from 1e-18 to 10; smaller errors (exact
// zeros too) fall in the first bin, larger ones (a missing solution's infinite error) in the
// last.
void write_histogram(report_csv::Table& csv, const std::string& method, Kind kind, const std::vector<double>& errors) {
  constexpr double kLow = -18, kHigh = 1, kWidth = 0.25;
  const int bins = static_cast<int>((kHigh - kLow) / kWidth);
  std::vector<long> counts(bins, 0);
  for (double e : errors) {
    int b = bins - 1;
    if (e <= std::pow(10.0, kLow)) {
      b = 0;
    } else if (e < std::pow(10.0, kHigh)) {
      b = std::min(static_cast<int>(std::floor((std::log10(e) - kLow) / kWidth)), bins - 1);
    }
    counts[b]++;
  }
  for (int b = 0; b < bins; b++) csv.row({method, kind_name(kind), kLow + b * kWidth, kLow + (b + 1) * kWidth, counts[b]});
}

void print_problem(const P3PProblem& p) {
  std::printf("    true R = [%.17g %.17g %.17g; %.17g %.17g %.17g; %.17g %.17g %.17g], t = (%.17g, %.17g, %.17g)\n",
              p.truth.R[0], p.truth.R[1], p.truth.R[2], p.truth.R[3], p.truth.R[4], p.truth.R[5], p.truth.R[6],
              p.truth.R[7], p.truth.R[8], p.truth.t[0], p.truth.t[1], p.truth.t[2]);
  for (int k = 0; k < 3; k++)
    std::printf("    X%d = (%.17g, %.17g, %.17g)  r%d = (%.17g, %.17g, %.17g)\n", k, p.points[k][0], p.points[k][1],
                p.points[k][2], k, p.rays[k][0], p.rays[k][1], p.rays[k][2]);
}

struct Set {
  std::string name;
  bench::P3PGeometry geometry;
  double farMin, farMax;
  std::uint64_t seed;
};

// Every method's inputs for one set, prepared before anything is timed.
struct Inputs {
  std::vector<bench::ZelkonP3PInput> zelkon;
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  std::vector<bench::OpenCvP3PInput> cv;
#endif
#ifdef ZELKON_BENCH_OPENGV_P3P
  std::vector<bench::OpenGvP3PInput> gv;
#endif
};

std::vector<Method> methods_for(const std::vector<P3PProblem>& problems, Inputs& in, bool allInFront) {
  for (const P3PProblem& p : problems) in.zelkon.push_back(bench::zelkon_p3p_input(p));
  std::vector<Method> methods;
  methods.push_back({"Zelkon p3p", Kind::Zelkon,
                     [&problems](std::size_t i, PoseRt* p) { return bench::solve_zelkon_p3p(problems[i], p); },
                     [&problems](std::size_t i) {
                       Zelkon::CameraPose poses[4];
                       return bench::solve_zelkon_p3p_raw(problems[i], poses);
                     }});
  methods.push_back({"Zelkon Fischler", Kind::Zelkon,
                     [&in](std::size_t i, PoseRt* p) { return bench::solve_zelkon<Zelkon::ZFischlerSolver>(in.zelkon[i], p); },
                     [&in](std::size_t i) {
                       bench::Pose p[bench::kMaxP3PSolutions];
                       return bench::solve_zelkon_raw<Zelkon::ZFischlerSolver>(in.zelkon[i], p);
                     }});
  methods.push_back({"Zelkon Grunert", Kind::Zelkon,
                     [&in](std::size_t i, PoseRt* p) { return bench::solve_zelkon<Zelkon::ZGrunertSolver>(in.zelkon[i], p); },
                     [&in](std::size_t i) {
                       bench::Pose p[bench::kMaxP3PSolutions];
                       return bench::solve_zelkon_raw<Zelkon::ZGrunertSolver>(in.zelkon[i], p);
                     }});
#ifdef ZELKON_BENCH_OPENGV_P3P
  for (const P3PProblem& p : problems) in.gv.push_back(bench::opengv_p3p_input(p));
  for (bench::OpenGvP3P which : {bench::OpenGvP3P::Kneip, bench::OpenGvP3P::Gao}) {
    methods.push_back({which == bench::OpenGvP3P::Kneip ? "OpenGV Kneip" : "OpenGV Gao", Kind::Peer,
                       [&in, which](std::size_t i, PoseRt* p) { return bench::solve_opengv(in.gv[i], which, p); },
                       [&in, which](std::size_t i) {
                         return static_cast<int>(bench::solve_opengv_raw(in.gv[i], which).size());
                       }});
  }
#endif
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  if (allInFront) {
    for (const P3PProblem& p : problems) in.cv.push_back(bench::opencv_p3p_input(p));
    for (int flags : {cv::SOLVEPNP_P3P, cv::SOLVEPNP_AP3P}) {
      methods.push_back({flags == cv::SOLVEPNP_P3P ? "OpenCV P3P" : "OpenCV AP3P", Kind::Peer,
                         [&in, flags](std::size_t i, PoseRt* p) { return bench::solve_opencv(in.cv[i], flags, p); },
                         [&in, flags](std::size_t i) {
                           std::vector<cv::Mat> rvecs, tvecs;
                           return bench::solve_opencv_raw(in.cv[i], flags, rvecs, tvecs);
                         }});
    }
  }
#else
  (void)allInFront;
#endif
  return methods;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int showLost = 0;
  for (int a = 1; a < argc; a++) {
    if (std::strcmp(argv[a], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[a], "--lost") == 0 && a + 1 < argc) {
      showLost = std::atoi(argv[++a]);
    } else if (!report_csv::parse_option(argc, argv, a)) {
      std::fprintf(stderr, "usage: %s [--quick] [--lost N] [--csv DIR]\n", argv[0]);
      return 2;
    }
  }
  const std::size_t count = quick ? 10000 : 100000;
  const Set sets[] = {
      {"pinhole", bench::P3PGeometry::Pinhole, 0, 0, 20261222},
      {"all-around bearings", bench::P3PGeometry::AllAround, 0, 0, 20261223},
      {"distant, 50 to 200 x", bench::P3PGeometry::Distant, 50, 200, 20261224},
      {"distant, 200 to 1000 x", bench::P3PGeometry::Distant, 200, 1000, 20261225},
  };

  std::printf("Three-point resection: %zu random noise-free problems per set.\n", count);
  std::printf("Camera centre uniform in [-10, 10]^3, random rotation. pinhole: points at depth 1 to 10 in a\n"
              "90 degree field of view; all-around: points in every direction at distance 1 to 10; distant: a\n"
              "triangle of width 1 at 50 to 200 or 200 to 1000 times that distance (log-uniform), within 45\n"
              "degrees of the optical axis. No triangle angle below 5 degrees; no two rays closer than 1 degree\n"
              "(but for the distant sets). p3p and the peers get the double-precision rays and points, the\n"
              "single-precision classes the same values rounded to float.\n"
              "exact: a pose within 1e-6 deg of the true rotation and 1e-6 of the true translation (relative\n"
              "to max(|t|, mean depth)); found: within 1e-4 rad and 1e-4. Rotation errors: the best solution's,\n"
              "in degrees (no solution counts as 180).\n\n");

  report_csv::Table summaryCsv("p3p_summary", {"set", "method", "kind", "exact_pct", "found_pct", "missed_exact",
                                               "no_solution", "solutions_per_problem", "median_rotation_deg",
                                               "p99_rotation_deg", "problems"});
  std::vector<P3PProblem> timingProblems;
  for (const Set& set : sets) {
    const std::vector<P3PProblem> problems =
        bench::random_p3p_problems(count, set.seed, set.geometry, set.farMin, set.farMax);
    Inputs in;
    const std::vector<Method> methods = methods_for(problems, in, set.geometry != bench::P3PGeometry::AllAround);
    std::vector<Outcome> outcomes;
    for (const Method& m : methods) outcomes.push_back(evaluate(m, problems));

    std::printf("== %s (seed %llu)\n", set.name.c_str(), static_cast<unsigned long long>(set.seed));
    std::printf("%-16s %9s %9s %8s %8s %7s %12s %12s\n", "method", "exact %", "found %", "missed", "no sol",
                "sol/pb", "median deg", "p99 deg");
    for (std::size_t k = 0; k < methods.size(); k++) {
      const Outcome& o = outcomes[k];
      long exact = 0, found = 0;
      for (std::size_t i = 0; i < count; i++) {
        exact += o.exact[i];
        found += o.found[i];
      }
      const double toDeg = 180.0 / bench::kPi;
      const double median = bench::percentile(o.bestRotation, 0.5) * toDeg;
      const double p99 = bench::percentile(o.bestRotation, 0.99) * toDeg;
      std::printf("%-16s %9.4f %9.4f %8ld %8ld %7.3f %12.3e %12.3e\n", methods[k].name.c_str(), 100.0 * exact / count,
                  100.0 * found / count, static_cast<long>(count) - exact, o.noSolution,
                  static_cast<double>(o.total) / count, median, p99);
      summaryCsv.row({set.name, methods[k].name, kind_name(methods[k].kind), 100.0 * exact / count,
                      100.0 * found / count, static_cast<long>(count) - exact, o.noSolution,
                      static_cast<double>(o.total) / count, median, p99, count});
    }
    // Problems a peer solves exactly and p3p does not, and the other way round.
    std::printf("exact for the peer, not for p3p / exact for p3p, not for the peer:");
    for (std::size_t p = 0; p < methods.size(); p++) {
      if (methods[p].kind != Kind::Peer) continue;
      long lost = 0, won = 0;
      for (std::size_t i = 0; i < count; i++) {
        lost += outcomes[p].exact[i] && !outcomes[0].exact[i];
        won += outcomes[0].exact[i] && !outcomes[p].exact[i];
      }
      std::printf("  %s %ld / %ld", methods[p].name.c_str(), lost, won);
    }
    std::printf("\n");
    int shown = 0;
    for (std::size_t i = 0; i < count && shown < showLost; i++) {
      if (outcomes[0].exact[i]) continue;
      shown++;
      std::printf("  problem %zu: best rotation error %.3e rad, centre %.3e\n", i, outcomes[0].bestRotation[i],
                  outcomes[0].bestCentre[i]);
      print_problem(problems[i]);
    }
    std::printf("\n");

    if (set.geometry == bench::P3PGeometry::Pinhole) {
      {
        report_csv::Table rot("p3p_rotation_error_histogram", {"method", "kind", "log10_low", "log10_high", "count"});
        report_csv::Table cen("p3p_centre_error_histogram", {"method", "kind", "log10_low", "log10_high", "count"});
        for (std::size_t k = 0; k < methods.size(); k++) {
          write_histogram(rot, methods[k].name, methods[k].kind, outcomes[k].bestRotation);
          write_histogram(cen, methods[k].name, methods[k].kind, outcomes[k].bestCentre);
        }
      }
      // Speed, on the same problems, in the same run.
      std::printf("time per problem on the pinhole set (Zelkon classes: Solve + GetPHQCHorn for every solution;\n"
                  "others: their call), best of three interleaved passes over all problems:\n");
      const std::vector<double> ns = time_per_call(methods, count);
      report_csv::Table timeCsv("p3p_time", {"method", "kind", "ns_per_problem"});
      std::printf("%-16s %10s", "method", "ns");
      for (std::size_t z = 0; z < methods.size(); z++)
        if (methods[z].kind == Kind::Zelkon) std::printf(" %16s", (methods[z].name.substr(7) + "/it").c_str());
      std::printf("\n");
      for (std::size_t k = 0; k < methods.size(); k++) {
        timeCsv.row({methods[k].name, kind_name(methods[k].kind), ns[k]});
        std::printf("%-16s %10.1f", methods[k].name.c_str(), ns[k]);
        for (std::size_t z = 0; z < methods.size(); z++)
          if (methods[z].kind == Kind::Zelkon) std::printf(" %16.3f", ns[z] / ns[k]);
        std::printf("\n");
      }
      std::printf("\n");
    }
  }
  return 0;
}
