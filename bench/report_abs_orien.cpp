// Accuracy and speed of ZAbsOrien::DoAbsOrien next to Eigen's umeyama (with scaling) and
// OpenGV's threept_arun, on the same random similarity problems of 3, 7, 100 and 10000 pairs;
// then the double-precision absolute_orientation next to umeyama on float64 coordinates at
// offsets 0, 1e5, 5e5 and 1e7 from the origin (real-world coordinates).
//
// Rotation error: angle in degrees between the estimated and the true rotation. Scale error:
// |s - s_true| / s_true (OpenGV estimates no scale). "vs Eigen": the angle between Zelkon's
// and Eigen's rotation estimates and the relative difference of their scales, which shows
// whether the two compute the same estimate.
//
// Usage: zelkon-report-abs-orien [--quick] [--csv DIR]   (--quick: a tenth of the trials)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "abs_orien_methods.h"
#include "p3p_scene.h"
#include "report_csv.h"

namespace {

using bench::AbsOrienProblem;
using bench::Similarity;

// Draws similarity problems whose true rotation, scale and translation are known, solves them with
// each installed method and reports error statistics and time per call as printed tables and CSV
// rows. The main comparison runs noisy problems first and then exact ones, and times only the
// noisy ones; a second table repeats the comparison in double precision at growing distances from
// the origin. Methods are reached through callables that take a problem index, so accuracy and
// timing loops work on the same problem list, which must outlive the callables.
struct Method {
  std::string name;
  bool hasScale;
  std::function<void(std::size_t, Similarity*)> solve;
  std::function<void(std::size_t)> timed;
};

// The three vectors grow together, one entry per problem, and are reduced to percentiles
// afterwards.
struct Errors {
  std::vector<double> rotationDeg;
  std::vector<double> scale;
  std::vector<double> translation;
};

constexpr double kDeg = 180.0 / bench::kPi;

// Keeps the peers' results alive in the timed loops.
volatile double g_sink = 0;

// Nanoseconds per call of each function: three rounds, in each of which every function in turn
// makes passes over all problems for at least minSeconds (so that a change of machine load
// hits all of them alike); the best round of each.
std::vector<double> time_per_call(const std::vector<std::function<void(std::size_t)>>& fs, std::size_t count,
                                  double minSeconds) {
  // Starting from infinity lets the first round's figure replace the initial value without a
  // special case.
  std::vector<double> best(fs.size(), HUGE_VAL);
  for (int round = 0; round < 3; round++) {
    for (std::size_t k = 0; k < fs.size(); k++) {
      std::size_t calls = 0;
      const auto start = std::chrono::steady_clock::now();
      double elapsed = 0;
      // The clock is read only after a full pass, so each problem weighs equally in the average
      // and the cost of reading the clock is spread over the pass. At least one pass runs even
      // when it takes longer than minSeconds.
      do {
        for (std::size_t i = 0; i < count; i++) fs[k](i);
        calls += count;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } while (elapsed < minSeconds);
      // Dividing by the calls actually made allows for fast functions making more passes than slow
      // ones. For example, 0.25 s over 500000 calls gives 500 ns. Keeping the smallest figure
      // discards rounds slowed by other load.
      best[k] = std::min(best[k], 1e9 * elapsed / static_cast<double>(calls));
    }
  }
  return best;
}

// Median errors of one method over a cell's problems.
struct Medians {
  double T, rotationDeg, scale;
};

// The solver receives the problem's index and a place for its estimate; the truth for the
// comparison comes from the same index in problems, so the callable must read from that same list.
Medians median_errors(const std::vector<AbsOrienProblem>& problems,
                      const std::function<void(std::size_t, Similarity*)>& solve) {
  Errors e;
  for (std::size_t t = 0; t < problems.size(); t++) {
    Similarity r;
    solve(t, &r);
    const AbsOrienProblem& p = problems[t];
    e.rotationDeg.push_back(kDeg * bench::rotation_angle_between(p.R, r.R));
    // Relative to the true scale, so that problems of different scale can share one median: an
    // estimate of 2.002 for a true 2 counts as 0.001.
    e.scale.push_back(std::fabs(r.scale - p.scale) / p.scale);
    e.translation.push_back(bench::distance3(p.T, r.T));
  }
  // The values follow the field order of Medians, which has the translation first, unlike Errors.
  return {bench::percentile(e.translation, 0.5), bench::percentile(e.rotationDeg, 0.5),
          bench::percentile(e.scale, 0.5)};
}

// The double-precision absolute_orientation next to Eigen's umeyama on float64 input far from
// the origin, and ZAbsOrien's translation error on the same data for comparison.
void real_world_table(bool quick, double minSeconds) {
  const double offsets[] = {0, 1e5, 5e5, 1e7};
  const double noises[] = {0.001, 0.01};
  const std::size_t sizes[] = {7, 100, 10000};
  const std::size_t fullTrials[] = {2000, 500, 20};
  std::printf("\nReal-world coordinates, float64 input: source points in a 200 m cube about\n"
              "offset * (1, 0.7, 0.3), target = s R source + T + noise about offset * (0.9, 1.1, 0.05);\n"
              "Zelkon: absolute_orientation (double); Eigen: umeyama (with scaling) on the same arrays.\n"
              "Median errors: T in metres, rotation in degrees, scale relative; ratio = Zelkon / Eigen\n"
              "(at most 1 means at least as accurate, or as fast). ZAbsOrien T: the single-precision\n"
              "class on the same data, for comparison.\n");
  std::printf("%8s %6s %6s | %10s %10s %6s | %10s %10s %6s | %10s %10s %6s | %9s %9s %6s | %11s\n", "offset",
              "noise", "pairs", "T Zelkon", "T Eigen", "ratio", "rot Zelkon", "rot Eigen", "ratio", "scl Zelkon",
              "scl Eigen", "ratio", "ns Zelkon", "ns Eigen", "ratio", "ZAbsOrien T");
  report_csv::Table csv("absolute_orientation_real_world",
                        {"offset", "noise", "pairs", "T_zelkon", "T_eigen", "rot_deg_zelkon", "rot_deg_eigen",
                         "scale_zelkon", "scale_eigen", "ns_zelkon", "ns_eigen", "T_zabsorien", "trials"});
  double worstAccuracy = 0, worstTime = 0;
  for (double offset : offsets)
    for (double noise : noises)
      for (std::size_t s = 0; s < 3; s++) {
        const std::size_t n = sizes[s];
        // A tenth of the trials would leave only 2 problems at 10000 pairs, so the floor of 5
        // applies there; at 7 pairs the quick run still has 200.
        const std::size_t trials = quick ? std::max<std::size_t>(fullTrials[s] / 10, 5) : fullTrials[s];
        // Each combination of offset, noise and size gets its own seed, and a repeated run draws
        // the same problems. Offset 1e5, noise 0.01 and 10000 pairs (s = 2) give 777 + 100000 + 20
        // + 1 = 100798.
        bench::Rng rng(777 + static_cast<std::uint64_t>(offset) + 10 * s + (noise > 0.005 ? 1 : 0));
        std::vector<AbsOrienProblem> P;
        for (std::size_t t = 0; t < trials; t++) P.push_back(bench::random_georef_problem(rng, n, offset, noise));
        const Medians z =
            median_errors(P, [&](std::size_t i, Similarity* r) { bench::solve_zelkon_absolute_orientation(P[i], r); });
        // Only the translation median of this run is reported, in the last column.
        const Medians f = median_errors(P, [&](std::size_t i, Similarity* r) { bench::solve_zelkon_abs_orien(P[i], r); });
        // NaN stands for "not measured", so a build without Eigen does not show its errors as a
        // perfect zero.
        Medians e{NAN, NAN, NAN};
        double nsZ = 0, nsE = 0;
#ifdef ZELKON_HAVE_EIGEN
        e = median_errors(
            P, [&](std::size_t i, Similarity* r) { bench::solve_eigen_umeyama(P[i].source, P[i].target, r); });
        // Both solvers go into one call so that their rounds alternate; timing them in separate
        // calls would expose their ratio to a change of machine load in between.
        const std::vector<double> ns = time_per_call(
            {[&](std::size_t i) { g_sink = bench::solve_zelkon_absolute_orientation(P[i], nullptr); },
             [&](std::size_t i) { g_sink = bench::solve_eigen_umeyama_raw(P[i].source, P[i].target)(0, 0); }},
            trials, minSeconds);
        nsZ = ns[0], nsE = ns[1];
#else
        nsZ = time_per_call({[&](std::size_t i) { g_sink = bench::solve_zelkon_absolute_orientation(P[i], nullptr); }},
                            trials, minSeconds)[0];
#endif
        const double rT = z.T / e.T, rR = z.rotationDeg / e.rotationDeg, rS = z.scale / e.scale, rt = nsZ / nsE;
        // fmax returns the other operand when one is NaN, so an undefined ratio does not wipe out
        // the maximum gathered so far. Starting at 0 works because errors, and hence their ratios,
        // are not negative.
        worstAccuracy = std::fmax(worstAccuracy, std::fmax(rT, std::fmax(rR, rS)));
        worstTime = std::fmax(worstTime, rt);
        std::printf("%8.0e %6.3f %6zu | %10.3e %10.3e %6.3f | %10.3e %10.3e %6.3f | %10.3e %10.3e %6.3f | %9.0f %9.0f "
                    "%6.3f | %11.3e\n",
                    offset, noise, n, z.T, e.T, rT, z.rotationDeg, e.rotationDeg, rR, z.scale, e.scale, rS, nsZ, nsE,
                    rt, f.T);
        // The values must stay in the order of the 13 column names given to the table above.
        csv.row({offset, noise, n, z.T, e.T, z.rotationDeg, e.rotationDeg, z.scale, e.scale, nsZ, nsE, f.T, trials});
      }
  std::printf("largest Zelkon / Eigen ratio: accuracy %.3f, time %.3f\n", worstAccuracy, worstTime);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = report_csv::parse_quick(argc, argv);
  const std::size_t sizes[] = {3, 7, 100, 10000};
  const std::size_t fullTrials[] = {10000, 5000, 2000, 100};
  // The noise-free pass shows what remains when only rounding is left: the inputs are already
  // rounded to single precision, so even there the errors need not reach zero.
  const double noises[] = {0.01, 0.0};
  const std::uint64_t seed = 4242;
  // This is a minimum per function and per round. With three methods, a full run spends at least 3
  // * 3 * 0.25 = 2.25 s on timing for each size.
  const double minSeconds = quick ? 0.05 : 0.25;

  std::printf("Absolute orientation: target = s R source + T + noise; source uniform in [-10, 10]^3,\n"
              "s uniform in [0.5, 2], T uniform in [-20, 20]^3, random R; both sets rounded to single\n"
              "precision and given to every method alike (seed %llu).\n",
              static_cast<unsigned long long>(seed));
  std::printf("rot: rotation error in degrees; scale: |s - s_true| / s_true; T: |T - T_true|;\n"
              "vs Eigen: angle between Zelkon's and Eigen's rotations (deg), relative scale difference.\n");

  report_csv::Table accuracyCsv("abs_orien_accuracy",
                                 {"noise", "pairs", "method", "median_rotation_deg", "max_rotation_deg",
                                  "median_scale_rel", "max_scale_rel", "median_T", "max_T", "trials"});
  report_csv::Table timeCsv("abs_orien_time", {"pairs", "method", "ns_per_estimate", "zelkon_over_method"});
  // These run parallel to sizes: the noisy pass appends one entry per size, and the time table at
  // the end uses the same index for both.
  std::vector<double> zelkonNs, eigenNs, opengvNs;
  for (double noise : noises) {
    std::printf("\nnoise sigma %g per target coordinate\n", noise);
    std::printf("%6s %-14s %11s %11s %11s %11s %11s %11s\n", "pairs", "method", "median rot", "max rot",
                "median scl", "max scale", "median T", "max T");
    for (std::size_t s = 0; s < 4; s++) {
      const std::size_t n = sizes[s];
      // The largest size has 100 trials, so its quick run lands exactly on the floor of 10.
      const std::size_t trials = quick ? std::max<std::size_t>(fullTrials[s] / 10, 10) : fullTrials[s];
      // The size moves the seed in steps of 1000 and the noise-free pass adds 1, so no two cells
      // share a seed. For 100 pairs without noise it is 4242 + 2000 + 1 = 6243.
      bench::Rng rng(seed + 1000 * s + (noise > 0 ? 0 : 1));
      std::vector<AbsOrienProblem> problems;
      for (std::size_t t = 0; t < trials; t++) problems.push_back(bench::random_abs_orien_problem(rng, n, noise));

      std::vector<Method> methods;
      // The callables below capture this reference, so they are valid only within this iteration
      // of the size loop; both the accuracy and the timing runs have to finish before it ends.
      const std::vector<AbsOrienProblem>& P = problems;
      // Zelkon has to stay first: the comparison with Eigen and the time ratios take it from index
      // 0.
      methods.push_back({"Zelkon", true, [&](std::size_t i, Similarity* r) { bench::solve_zelkon_abs_orien(P[i], r); },
                         [&](std::size_t i) { bench::solve_zelkon_abs_orien(P[i], nullptr); }});
#ifdef ZELKON_HAVE_EIGEN
      // When Eigen is built in, it must come directly after Zelkon, since the "vs Eigen" block
      // reads its estimates from index 1.
      methods.push_back({"Eigen umeyama", true,
                         [&](std::size_t i, Similarity* r) { bench::solve_eigen_umeyama(P[i].source, P[i].target, r); },
                         [&](std::size_t i) {
                           const Eigen::Matrix4d M = bench::solve_eigen_umeyama_raw(P[i].source, P[i].target);
                           g_sink = M(0, 0);
                         }});
#endif
#ifdef ZELKON_HAVE_OPENGV
      methods.push_back({"OpenGV arun", false,
                         [&](std::size_t i, Similarity* r) { bench::solve_opengv_arun(P[i].source, P[i].target, r); },
                         [&](std::size_t i) {
                           const opengv::transformation_t M = bench::solve_opengv_arun_raw(P[i].source, P[i].target);
                           g_sink = M(0, 0);
                         }});
#endif

      // Estimates are kept per method and trial, because the later comparison between two methods
      // needs both answers to the same problem, not just their errors against the truth.
      std::vector<std::vector<Similarity>> estimates(methods.size(), std::vector<Similarity>(trials));
      for (std::size_t m = 0; m < methods.size(); m++) {
        Errors e;
        for (std::size_t t = 0; t < trials; t++) {
          Similarity& r = estimates[m][t];
          methods[m].solve(t, &r);
          const AbsOrienProblem& p = problems[t];
          e.rotationDeg.push_back(kDeg * bench::rotation_angle_between(p.R, r.R));
          e.scale.push_back(std::fabs(r.scale - p.scale) / p.scale);
          e.translation.push_back(bench::distance3(p.T, r.T));
        }
        std::printf("%6zu %-14s %11.3e %11.3e", n, methods[m].name.c_str(), bench::percentile(e.rotationDeg, 0.5),
                    bench::percentile(e.rotationDeg, 1.0));
        if (methods[m].hasScale)
          std::printf(" %11.3e %11.3e", bench::percentile(e.scale, 0.5), bench::percentile(e.scale, 1.0));
        else
          std::printf(" %11s %11s", "-", "-");
        // The translation is hidden along with the scale because it depends on it: T is the target
        // centroid minus s R times the source centroid. A fit with the scale held at 1 is off by
        // (s - 1) times the source centroid's length, so a true scale of 2 and a centroid 5 from
        // the origin give an error of about 5.
        if (methods[m].hasScale)
          std::printf(" %11.3e %11.3e\n", bench::percentile(e.translation, 0.5), bench::percentile(e.translation, 1.0));
        else
          std::printf(" %11s %11s\n", "-", "-");
        // NaN keeps the CSV row at its full column count where the printed table shows a dash.
        const double scaleMed = methods[m].hasScale ? bench::percentile(e.scale, 0.5) : NAN;
        const double scaleMax = methods[m].hasScale ? bench::percentile(e.scale, 1.0) : NAN;
        const double tMed = methods[m].hasScale ? bench::percentile(e.translation, 0.5) : NAN;
        const double tMax = methods[m].hasScale ? bench::percentile(e.translation, 1.0) : NAN;
        accuracyCsv.row({noise, n, methods[m].name, bench::percentile(e.rotationDeg, 0.5),
                         bench::percentile(e.rotationDeg, 1.0), scaleMed, scaleMax, tMed, tMax, trials});
      }
#ifdef ZELKON_HAVE_EIGEN
      {
        // Compares the two estimates problem by problem instead of through their errors. Two
        // methods can have equal median errors and still disagree on single problems; differences
        // far below the errors against the truth mean that they reach the same fit.
        std::vector<double> angle, scale;
        for (std::size_t t = 0; t < trials; t++) {
          angle.push_back(kDeg * bench::rotation_angle_between(estimates[0][t].R, estimates[1][t].R));
          scale.push_back(std::fabs(estimates[0][t].scale - estimates[1][t].scale) / estimates[1][t].scale);
        }
        std::printf("%6zu %-14s %11.3e %11.3e %11.3e %11.3e   (%zu trials)\n", n, "vs Eigen",
                    bench::percentile(angle, 0.5), bench::percentile(angle, 1.0), bench::percentile(scale, 0.5),
                    bench::percentile(scale, 1.0), trials);
        // Translations are not compared between the two methods, so those two columns hold NaN.
        accuracyCsv.row({noise, n, "vs Eigen", bench::percentile(angle, 0.5), bench::percentile(angle, 1.0),
                         bench::percentile(scale, 0.5), bench::percentile(scale, 1.0), NAN, NAN, trials});
      }
#endif
      // Timing runs in one of the two noise passes only, which gives one time per size.
      if (noise > 0) {
        std::vector<std::function<void(std::size_t)>> fs;
        for (const Method& m : methods) fs.push_back(m.timed);
        const std::vector<double> ns = time_per_call(fs, trials, minSeconds);
        zelkonNs.push_back(ns[0]);
        eigenNs.push_back(ns.size() > 1 ? ns[1] : 0);
        opengvNs.push_back(ns.size() > 2 ? ns[2] : 0);
      }
    }
  }

  std::printf("\ntime per estimate from the caller's double arrays (Zelkon: point sets built and DoAbsOrien;\n"
              "Eigen: umeyama on the arrays mapped in place; OpenGV: point vectors, adapter and threept_arun),\n"
              "noisy problems, best of three rounds:\n");
  std::printf("%6s %12s %12s %12s %14s %14s\n", "pairs", "Zelkon ns", "Eigen ns", "OpenGV ns", "Zelkon/Eigen",
              "Zelkon/OpenGV");
  for (std::size_t s = 0; s < zelkonNs.size(); s++) {
    // A time of zero means that nothing was measured: the ratio is then printed as 0 instead of
    // dividing by zero, and the CSV row for that method is left out below.
    std::printf("%6zu %12.1f %12.1f %12.1f %14.3f %14.3f\n", sizes[s], zelkonNs[s], eigenNs[s], opengvNs[s],
                eigenNs[s] > 0 ? zelkonNs[s] / eigenNs[s] : 0.0, opengvNs[s] > 0 ? zelkonNs[s] / opengvNs[s] : 0.0);
    timeCsv.row({sizes[s], "Zelkon", zelkonNs[s], 1.0});
    // The ratio is Zelkon's time over the peer's, so 300 ns against 600 ns is written as 0.5, and
    // values below 1 mean that Zelkon is faster.
    if (eigenNs[s] > 0) timeCsv.row({sizes[s], "Eigen umeyama", eigenNs[s], zelkonNs[s] / eigenNs[s]});
    if (opengvNs[s] > 0) timeCsv.row({sizes[s], "OpenGV arun", opengvNs[s], zelkonNs[s] / opengvNs[s]});
  }
  real_world_table(quick, minSeconds);
  return 0;
}
