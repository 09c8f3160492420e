// Stability and speed of the three-point resection solvers, next to OpenCV's solveP3P
// (P3P and AP3P) and OpenGV's p3p_kneip and p3p_gao, all on the same random configurations.
//
// A configuration counts as found by a method when one of its poses is within 1e-4 rad of the
// true rotation and its centre within 1e-4 of the mean point depth of the true centre. The
// best solution is the one with the smallest max(rotation error / 1e-4, centre error / 1e-4);
// a configuration without any solution counts with a rotation error of pi.
//
// With Eigen, diagnostic rows follow the peers: the library's solvers with the squared side
// lengths computed in double instead of single precision ("dbl a2"), with the poses
// recovered in double precision from the library's distance triples ("dbl pose"), and both.
// They show where accuracy is lost; they are not part of the library.
//
// Usage: zelkon-report-p3p [--quick] [--lost N] [--csv DIR]
//   --quick   10,000 configurations instead of 100,000
//   --lost N  print the first N configurations that a peer finds and a Zelkon solver does not
//   --csv DIR also write the tables, and histograms of the best solutions' errors, as CSV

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

using bench::Pose;
using bench::P3PScene;

enum class Kind { Zelkon, Peer, Diagnostic };

struct Method {
  std::string name;
  Kind kind;
  std::function<int(std::size_t, Pose*)> solve;  // poses for configuration i
  std::function<int(std::size_t)> timed;         // the method's own call, nothing converted
};

struct Outcome {
  std::vector<char> found;
  std::vector<double> bestRotation;
  std::vector<double> bestCentre;
  std::vector<int> solutions;
  long noSolution = 0;
  long total = 0;
};

Outcome evaluate(const Method& m, const std::vector<P3PScene>& scenes) {
  Outcome o;
  o.found.resize(scenes.size());
  o.bestRotation.resize(scenes.size());
  o.bestCentre.resize(scenes.size());
  o.solutions.resize(scenes.size());
  Pose poses[bench::kMaxP3PSolutions];
  for (std::size_t i = 0; i < scenes.size(); i++) {
    const int n = m.solve(i, poses);
    o.solutions[i] = n;
    o.total += n;
    double bestScore = HUGE_VAL;
    bench::P3PError best{bench::kPi, HUGE_VAL};
    for (int k = 0; k < n; k++) {
      const bench::P3PError e = bench::p3p_error(scenes[i], poses[k]);
      const double score = std::max(e.rotation / bench::kFoundRotation, e.centre / bench::kFoundCentre);
      if (score < bestScore) {
        bestScore = score;
        best = e;
      }
    }
    if (n == 0) o.noSolution++;
    o.found[i] = bench::p3p_found(best);
    o.bestRotation[i] = best.rotation;
    o.bestCentre[i] = best.centre;
  }
  return o;
}

// Nanoseconds per configuration for every timed method: three rounds, each one pass of every
// method over all configurations in turn (so that a change of machine load hits all methods
// alike); the best pass of each method.
std::vector<double> time_per_call(const std::vector<Method>& methods, std::size_t count) {
  std::vector<double> best(methods.size(), HUGE_VAL);
  volatile long sink = 0;
  for (int round = 0; round < 3; round++) {
    for (std::size_t k = 0; k < methods.size(); k++) {
      if (!methods[k].timed) continue;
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

const char* kind_name(Kind k) { return k == Kind::Zelkon ? "zelkon" : k == Kind::Peer ? "peer" : "diagnostic"; }

// Counts of log10(error) in bins of a quarter decade from 1e-18 to 10; smaller errors (exact
// zeros too) fall in the first bin, larger ones (a missing solution's infinite centre error,
// NaN) in the last.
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
  for (int b = 0; b < bins; b++)
    csv.row({method, kind_name(kind), kLow + b * kWidth, kLow + (b + 1) * kWidth, counts[b]});
}

void print_scene(const P3PScene& s) {
  std::printf("    truth C = (%.9g, %.9g, %.9g), mean depth %.6g\n", s.truth.C[0], s.truth.C[1], s.truth.C[2],
              s.depthScale);
  for (int k = 0; k < 3; k++)
    std::printf("    P%d = (%.9g, %.9g, %.9g)  r%d = (%.9g, %.9g, %.9g)\n", k, s.points[k][0], s.points[k][1],
                s.points[k][2], k, s.rays[k][0], s.rays[k][1], s.rays[k][2]);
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
  const std::uint64_t seed = 20261222;
  const std::vector<P3PScene> scenes = bench::random_p3p_scenes(count, seed);

  std::vector<bench::ZelkonP3PInput> zelkonIn;
  for (const P3PScene& s : scenes) zelkonIn.push_back(bench::zelkon_p3p_input(s));

  std::vector<Method> methods;
  methods.push_back({"Zelkon Fischler", Kind::Zelkon,
                     [&](std::size_t i, Pose* p) { return bench::solve_zelkon<Zelkon::ZFischlerSolver>(zelkonIn[i], p); },
                     [&](std::size_t i) {
                       Pose p[bench::kMaxP3PSolutions];
                       return bench::solve_zelkon<Zelkon::ZFischlerSolver>(zelkonIn[i], p);
                     }});
  methods.push_back({"Zelkon Grunert", Kind::Zelkon,
                     [&](std::size_t i, Pose* p) { return bench::solve_zelkon<Zelkon::ZGrunertSolver>(zelkonIn[i], p); },
                     [&](std::size_t i) {
                       Pose p[bench::kMaxP3PSolutions];
                       return bench::solve_zelkon<Zelkon::ZGrunertSolver>(zelkonIn[i], p);
                     }});
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  std::vector<bench::OpenCvP3PInput> cvIn;
  for (const P3PScene& s : scenes) cvIn.push_back(bench::opencv_p3p_input(s));
  for (int flags : {cv::SOLVEPNP_P3P, cv::SOLVEPNP_AP3P}) {
    methods.push_back({flags == cv::SOLVEPNP_P3P ? "OpenCV P3P" : "OpenCV AP3P", Kind::Peer,
                       [&, flags](std::size_t i, Pose* p) { return bench::solve_opencv(cvIn[i], flags, p); },
                       [&, flags](std::size_t i) {
                         std::vector<cv::Mat> rvecs, tvecs;
                         return bench::solve_opencv_raw(cvIn[i], flags, rvecs, tvecs);
                       }});
  }
#endif
#ifdef ZELKON_BENCH_OPENGV_P3P
  std::vector<bench::OpenGvP3PInput> gvIn;
  for (const P3PScene& s : scenes) gvIn.push_back(bench::opengv_p3p_input(s));
  for (bench::OpenGvP3P which : {bench::OpenGvP3P::Kneip, bench::OpenGvP3P::Gao}) {
    methods.push_back({which == bench::OpenGvP3P::Kneip ? "OpenGV Kneip" : "OpenGV Gao", Kind::Peer,
                       [&, which](std::size_t i, Pose* p) { return bench::solve_opengv(gvIn[i], which, p); },
                       [&, which](std::size_t i) {
                         return static_cast<int>(bench::solve_opengv_raw(gvIn[i], which).size());
                       }});
  }
#endif

#ifdef ZELKON_HAVE_EIGEN
  // Diagnostics: squared side lengths in double instead of single precision ("a2"), and the
  // pose recovered in double precision from the library's distances ("pose").
  struct Variant {
    const char* suffix;
    bool doubleSides, doublePose;
  };
  for (Variant v : {Variant{" dbl pose", false, true}, Variant{" dbl a2", true, false},
                    Variant{" dbl a2+pose", true, true}}) {
    methods.push_back({std::string("Fischler") + v.suffix, Kind::Diagnostic,
                       [&, v](std::size_t i, Pose* p) {
                         return bench::solve_zelkon_variant<Zelkon::ZFischlerSolver>(zelkonIn[i], scenes[i], p,
                                                                                     v.doubleSides, v.doublePose);
                       },
                       [&, v](std::size_t i) {
                         Pose p[bench::kMaxP3PSolutions];
                         return bench::solve_zelkon_variant<Zelkon::ZFischlerSolver>(zelkonIn[i], scenes[i], p,
                                                                                     v.doubleSides, v.doublePose);
                       }});
    methods.push_back({std::string("Grunert") + v.suffix, Kind::Diagnostic,
                       [&, v](std::size_t i, Pose* p) {
                         return bench::solve_zelkon_variant<Zelkon::ZGrunertSolver>(zelkonIn[i], scenes[i], p,
                                                                                    v.doubleSides, v.doublePose);
                       },
                       [&, v](std::size_t i) {
                         Pose p[bench::kMaxP3PSolutions];
                         return bench::solve_zelkon_variant<Zelkon::ZGrunertSolver>(zelkonIn[i], scenes[i], p,
                                                                                    v.doubleSides, v.doublePose);
                       }});
  }
#endif

  std::printf("Three-point resection: %zu random configurations (seed %llu)\n", count,
              static_cast<unsigned long long>(seed));
  std::printf("camera centre uniform in [-10, 10]^3, random rotation, points at depth 1 to 10 in a 90 degree\n"
              "field of view, object triangle angles >= 5 deg, ray angles >= 1 deg; points and unit rays\n"
              "rounded to single precision and given to every method alike.\n"
              "found: a pose with rotation error < 1e-4 rad and centre error < 1e-4 x mean depth.\n");
#ifdef ZELKON_HAVE_EIGEN
  std::printf("diagnostic rows: \"dbl a2\" squared side lengths in double instead of single precision,\n"
              "\"dbl pose\" poses recovered in double precision from the solvers' distances.\n");
#endif
  std::printf("\n");

  std::vector<Outcome> outcomes;
  for (const Method& m : methods) outcomes.push_back(evaluate(m, scenes));
  {
    report_csv::Table rot("p3p_rotation_error_histogram", {"method", "kind", "log10_low", "log10_high", "count"});
    report_csv::Table cen("p3p_centre_error_histogram", {"method", "kind", "log10_low", "log10_high", "count"});
    for (std::size_t k = 0; k < methods.size(); k++) {
      write_histogram(rot, methods[k].name, methods[k].kind, outcomes[k].bestRotation);
      write_histogram(cen, methods[k].name, methods[k].kind, outcomes[k].bestCentre);
    }
  }
  report_csv::Table summaryCsv("p3p_summary", {"method", "kind", "found_pct", "missed", "no_solution",
                                               "solutions_per_config", "median_rotation_rad", "p99_rotation_rad",
                                               "median_centre_rel", "configurations"});

  std::printf("%-20s %9s %8s %8s %7s %12s %12s %12s\n", "method", "found %", "missed", "no sol", "sol/cfg",
              "median rot", "p99 rot", "median C");
  for (std::size_t k = 0; k < methods.size(); k++) {
    const Outcome& o = outcomes[k];
    long found = 0;
    for (char f : o.found) found += f;
    std::printf("%-20s %9.4f %8ld %8ld %7.3f %12.3e %12.3e %12.3e\n", methods[k].name.c_str(),
                100.0 * found / count, static_cast<long>(count) - found, o.noSolution,
                static_cast<double>(o.total) / count, bench::percentile(o.bestRotation, 0.5),
                bench::percentile(o.bestRotation, 0.99), bench::percentile(o.bestCentre, 0.5));
    summaryCsv.row({methods[k].name, kind_name(methods[k].kind), 100.0 * found / count, static_cast<long>(count) - found,
                    o.noSolution, static_cast<double>(o.total) / count, bench::percentile(o.bestRotation, 0.5),
                    bench::percentile(o.bestRotation, 0.99), bench::percentile(o.bestCentre, 0.5), count});
  }
  std::printf("(rotation errors in rad of the best solution; median C: its centre error / mean depth)\n\n");

  // Configurations a peer finds and a Zelkon solver does not, and the other way round.
  report_csv::Table pairsCsv("p3p_found_by_one", {"method", "peer", "found_by_peer_only", "found_by_method_only"});
  std::printf("configurations found by the peer and missed by the Zelkon solver:\n");
  std::printf("%-20s", "");
  for (std::size_t p = 0; p < methods.size(); p++)
    if (methods[p].kind == Kind::Peer) std::printf(" %13s", methods[p].name.c_str());
  std::printf(" %13s\n", "any peer");
  for (std::size_t z = 0; z < methods.size(); z++) {
    if (methods[z].kind == Kind::Peer) continue;
    std::printf("%-20s", methods[z].name.c_str());
    std::vector<char> anyPeer(count, 0);
    for (std::size_t p = 0; p < methods.size(); p++) {
      if (methods[p].kind != Kind::Peer) continue;
      long lost = 0;
      for (std::size_t i = 0; i < count; i++) {
        if (outcomes[p].found[i] && !outcomes[z].found[i]) {
          lost++;
          anyPeer[i] = 1;
        }
      }
      std::printf(" %13ld", lost);
    }
    long lostAny = 0;
    for (char f : anyPeer) lostAny += f;
    std::printf(" %13ld\n", lostAny);
    int shown = 0;
    for (std::size_t i = 0; i < count && shown < showLost; i++) {
      if (!anyPeer[i]) continue;
      shown++;
      std::printf("  configuration %zu: %d solutions, best rotation error %.3e rad, centre %.3e\n", i,
                  outcomes[z].solutions[i], outcomes[z].bestRotation[i], outcomes[z].bestCentre[i]);
      print_scene(scenes[i]);
    }
  }
  std::printf("\nconfigurations that Zelkon finds and the peer misses:\n");
  std::printf("%-20s", "");
  for (std::size_t p = 0; p < methods.size(); p++)
    if (methods[p].kind == Kind::Peer) std::printf(" %13s", methods[p].name.c_str());
  std::printf("\n");
  for (std::size_t z = 0; z < methods.size(); z++) {
    if (methods[z].kind == Kind::Peer) continue;
    std::printf("%-20s", methods[z].name.c_str());
    for (std::size_t p = 0; p < methods.size(); p++) {
      if (methods[p].kind != Kind::Peer) continue;
      long won = 0;
      for (std::size_t i = 0; i < count; i++) won += outcomes[z].found[i] && !outcomes[p].found[i];
      std::printf(" %13ld", won);
      long lost = 0;
      for (std::size_t i = 0; i < count; i++) lost += outcomes[p].found[i] && !outcomes[z].found[i];
      pairsCsv.row({methods[z].name, methods[p].name, lost, won});
    }
    std::printf("\n");
  }

  // Speed, same configurations, same run.
  std::printf("\ntime per configuration (Zelkon: Solve + GetPHQCHorn for every solution; peers: their call),\n"
              "best of three interleaved passes over all configurations:\n");
  const std::vector<double> ns = time_per_call(methods, count);
  report_csv::Table timeCsv("p3p_time", {"method", "kind", "ns_per_config"});
  for (std::size_t k = 0; k < methods.size(); k++)
    if (methods[k].timed) timeCsv.row({methods[k].name, kind_name(methods[k].kind), ns[k]});
  std::printf("%-20s %10s", "method", "ns/config");
  for (std::size_t z = 0; z < methods.size(); z++)
    if (methods[z].kind == Kind::Zelkon) std::printf("  %s/peer", methods[z].name.c_str() + 7);
  std::printf("\n");
  for (std::size_t k = 0; k < methods.size(); k++) {
    if (!methods[k].timed) continue;
    std::printf("%-20s %10.1f", methods[k].name.c_str(), ns[k]);
    for (std::size_t z = 0; z < methods.size(); z++) {
      if (methods[z].kind != Kind::Zelkon) continue;
      const int width = static_cast<int>(std::strlen(methods[z].name.c_str() + 7)) + 5;
      std::printf("  %*.3f", width, ns[z] / ns[k]);
    }
    std::printf("\n");
  }
  return 0;
}
