// Accuracy and time of the DLT and of each projection refinement started from it, on noisy
// scenes (1 px pinhole, 0.002 rad panoramic), and, for a calibrated pinhole, the pose
// refinement next to OpenCV's solvePnP SOLVEPNP_ITERATIVE on the same data in the same run.
// Usage: zelkon-report-dlt [--quick] [--csv DIR]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dlt_opencv_peer.h"
#include "dlt_scene.h"
#include "report_csv.h"
#include "zelkon/projection_refinement.h"

namespace {

using namespace zelkon_bench;

// Running means for one printed row, held per value of n. A rotation of -1 marks an estimate that
// is not a pose, which has no rotation or centre error to show.
struct Stage {
  std::string name;
  double rms_observed = 0, rms_exact = 0, rotation = -1, centre = -1, micros = 0;
};

// Mean time per call in microseconds over `repeats` calls.
double time_per_call(const std::function<void()>& call, int repeats) {
  // The std::function call is part of the measured time, the same for every method. repeats must
  // be positive because it is the divisor.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; i++) call();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(stop - start).count() / repeats;
}

// Adds one scene's figures for one estimate, averaged over `trials` scenes.
void add(Stage& st, const Scene& s, const double* P, bool is_pose, double micros, int trials) {
  // Each scene adds its share of the mean, so no final division is needed, but trials must equal
  // the number of add() calls made for the stage.
  st.rms_observed += reprojection_rms(s, P, s.observed) / trials;
  st.rms_exact += reprojection_rms(s, P, s.exact) / trials;
  if (is_pose) {
    // Clears the -1 marker on the first pose. Without this the mean would come out one too low.
    if (st.rotation < 0) st.rotation = st.centre = 0;
    st.rotation += rotation_error_deg(s, P) / trials;
    st.centre += centre_error(s, P) / trials;
  }
  st.micros += micros / trials;
}

void print_stage(int n, const Stage& st, const char* unit, report_csv::Table& csv) {
  // The unit is padded for the console ("px " lines up with "rad"), and the CSV gets it without
  // the blanks.
  std::string trimmed = unit;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  const bool pose = st.rotation >= 0;
  csv.row({n, st.name, st.rms_observed, st.rms_exact, trimmed, pose ? st.rotation : NAN,
           pose ? st.centre : NAN, st.micros});
  // Estimates that are not poses print a dash here, while the CSV row holds nan so the column
  // stays numeric.
  char rot[32] = "-", cen[32] = "-";
  if (st.rotation >= 0) {
    std::snprintf(rot, sizeof rot, "%.4f", st.rotation);
    std::snprintf(cen, sizeof cen, "%.4f", st.centre);
  }
  std::printf("%5d  %-46s %12.5g %12.5g %s %10s %10s %11.2f\n", n, st.name.c_str(),
              st.rms_observed, st.rms_exact, unit, rot, cen, st.micros);
}

// Common signature that lets pinhole and panoramic refinements share one loop. The last argument
// receives the scene's f, which the two panoramic wrappers drop.
typedef int (*Refinement)(int, const double*, const double*, const double*, double*, double);

int refine_pano(int n, const double* w, const double* b, const double* in, double* out, double) {
  return Zelkon::pano_find_projection_3x4_nonlinear(n, w, b, in, out);
}
int refine_pano_quat(int n, const double* w, const double* b, const double* in, double* out,
                     double) {
  return Zelkon::pano_find_projection_3x4_nonlinear_quat(n, w, b, in, out);
}

// Runs every stage on the same scenes for one camera type. budget is the number of points to
// process per timing loop, so small n gets more repeats.
void report_camera(bool panoramic, int trials, int budget) {
  const char* unit = panoramic ? "rad" : "px ";
  report_csv::Table csv(panoramic ? "dlt_panoramic" : "dlt_pinhole",
                        {"n", "stage", "rms_observed", "rms_exact", "unit", "rotation_deg", "centre",
                         "time_us"});
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  // The peer comparison exists only for the pinhole camera. An empty name makes the panoramic
  // table a no-op, so no file is created.
  report_csv::Table ratios(panoramic ? "" : "dlt_opencv_ratio",
                           {"n", "refine_time_ratio", "total_time_ratio", "rms_observed_zelkon",
                            "rms_observed_opencv", "rotation_deg_zelkon", "rotation_deg_opencv"});
#endif
  std::printf("\n%s, noise %s, mean over %d scenes; refinement times exclude the DLT\n",
              panoramic ? "panoramic" : "pinhole, f = 800 px", panoramic ? "0.002 rad" : "1 px",
              trials);
  std::printf("%5s  %-46s %12s %12s %s %10s %10s %11s\n", "n", "stage", "rms obs", "rms exact",
              "   ", "rot [deg]", "centre", "time [us]");
  const char* names[2] = {panoramic ? "DLT + pano_find_projection_3x4_nonlinear"
                                    : "DLT + find_projection_3x4_nonlinear",
                          panoramic ? "DLT + pano_find_projection_3x4_nonlinear_quat"
                                    : "DLT + find_projection_3x4_nonlinear_quat"};
  // Index 0 refines a general 3x4 matrix and index 1 a pose. The order must match names, st and
  // the choice of start in the loop below.
  const Refinement refine[2] = {
      panoramic ? refine_pano : Zelkon::find_projection_3x4_nonlinear,
      panoramic ? refine_pano_quat : Zelkon::find_projection_3x4_nonlinear_quat};

  for (int n : {10, 100, 1000}) {
    // At least 3 repeats: with a budget of 20000, n = 10, 100 and 1000 give 2000, 200 and 20,
    // while the quick budget of 2000 gives 200, 20 and 3 (not 2).
    const int repeats = budget / n > 3 ? budget / n : 3;
    Stage dlt{"DLT"}, dlt_pose{"DLT, nearest pose"}, st[2] = {{names[0]}, {names[1]}};
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
    Stage cv_guess{"OpenCV solvePnP ITERATIVE, DLT pose as guess"};
    Stage cv_own{"OpenCV solvePnP ITERATIVE, own start"};
    Stage z_total{"DLT + find_projection_3x4_nonlinear_quat, total"};
#endif
    for (int trial = 0; trial < trials; trial++) {
      // The last argument depends only on n and trial (10000 to 10019 for n = 10 with 20 trials),
      // so it is the same in each run and for both camera types.
      const Scene s = make_scene(n, panoramic, 1000u * n + trial);
      double P_dlt[12], P11[12], pose[12];
      run_dlt(s, P_dlt);
      starts_from_dlt(s, P_dlt, P11, pose);
      // Calling the DLT again on its own centred output costs the same and gives the same P.
      std::vector<double> cols[5];
      double B[9];
      dlt_inputs(s, cols, B);
      double scratch[12];
      const double t_dlt = time_per_call(
          [&] {
            Zelkon::DLT(n, cols[0].data(), cols[1].data(), cols[2].data(), cols[3].data(),
                        cols[4].data(), scratch);
          },
          repeats);
      add(dlt, s, P11, false, t_dlt, trials);
      // Carries the plain DLT time: the step from the DLT result to the nearest pose is not timed.
      add(dlt_pose, s, pose, true, t_dlt, trials);

      double out[2][12];
      double t_refine[2];
      for (int k = 0; k < 2; k++) {
        const double* start = k == 0 ? P11 : pose;
        // This untimed call yields the result that is scored. The timed calls below restart from
        // the same start and write to scratch, so start is not overwritten and each repeat does
        // the same work.
        refine[k](n, s.world.data(), s.observed.data(), start, out[k], s.f);
        t_refine[k] = time_per_call(
            [&] { refine[k](n, s.world.data(), s.observed.data(), start, scratch, s.f); },
            repeats);
        add(st[k], s, out[k], k == 1, t_refine[k], trials);
      }
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
      if (!panoramic) {
        // Built once outside the timed lambdas, so converting the data is not charged to OpenCV.
        const OpenCvProblem problem = opencv_problem(s, pose);
        double cv_out[12];
        opencv_solve(problem, true, cv_out);
        add(cv_guess, s, cv_out, true,
            time_per_call([&] { opencv_solve(problem, true, scratch); }, repeats), trials);
        opencv_solve(problem, false, cv_out);
        add(cv_own, s, cv_out, true,
            time_per_call([&] { opencv_solve(problem, false, scratch); }, repeats), trials);
        // Same estimate as st[1], but with the DLT time added, to compare with solvePnP finding
        // its own start.
        add(z_total, s, out[1], true, t_dlt + t_refine[1], trials);
      }
#endif
    }
    print_stage(n, dlt, unit, csv);
    print_stage(n, dlt_pose, unit, csv);
    print_stage(n, st[0], unit, csv);
    print_stage(n, st[1], unit, csv);
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
    if (!panoramic) {
      print_stage(n, cv_guess, unit, csv);
      print_stage(n, z_total, unit, csv);
      print_stage(n, cv_own, unit, csv);
      // These are ratios of mean times, not means of per-scene ratios. Below 1 Zelkon is faster: 5
      // us against 20 us prints 0.250.
      std::printf("%5d  ratio Zelkon/OpenCV time: refinement from the DLT pose %.3f, "
                  "DLT + refinement vs solvePnP from its own start %.3f; rms obs %.5g vs "
                  "%.5g px, rotation %.4f vs %.4f deg\n",
                  n, st[1].micros / cv_guess.micros, z_total.micros / cv_own.micros,
                  st[1].rms_observed, cv_guess.rms_observed, st[1].rotation, cv_guess.rotation);
      ratios.row({n, st[1].micros / cv_guess.micros, z_total.micros / cv_own.micros,
                  st[1].rms_observed, cv_guess.rms_observed, st[1].rotation, cv_guess.rotation});
    }
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = report_csv::parse_quick(argc, argv);
  const int trials = quick ? 3 : 20;
  const int budget = quick ? 2000 : 20000;  // point-calls per timing loop
  std::printf("DLT and projection refinement%s\n", quick ? " (quick)" : "");
#ifndef ZELKON_HAVE_OPENCV_CALIB3D
  std::printf("OpenCV calib3d not available: no peer comparison\n");
#endif
  // The two calls use different table names, because opening a table truncates any file of that
  // name.
  report_camera(false, trials, budget);
  report_camera(true, trials, budget);
  return 0;
}
