// Pose refinement from starts near the truth, every method on the same data in the same run
// (see pose_refinement_methods.h): refine_absolute_pose (pixels and bearings), the two
// quaternion refinements after the flip into their -z convention, the former
// parameterisation of the quaternion refinement, and OpenCV's solvePnPRefineLM.
//
// The stall case: true rotations 1 degree from the identity and starts 2 degrees off. After
// the flip the quaternion refinements start within a few degrees of a half turn. A
// refinement stalls when it ends more than 0.01 degrees from the optimum of the cost it
// minimises: for pixels and for angles between rays, the pose that refine_absolute_pose or
// refine_absolute_pose_bearings reaches from the true pose with tight tolerances; for the
// panoramic refinement's azimuth and elevation differences, the pose it reaches itself from
// the true pose. The 60 degree rows are the same test away from a half turn.
//
// Distorted images: the same scenes through OpenCV's radial-tangential model (k1 = -0.3,
// k2 = 0.1), 1 px noise on the distorted pixels: refine_absolute_pose with the camera model,
// OpenCV's solvePnPRefineLM with the same distCoeffs, and refine_absolute_pose with the
// intrinsics alone (the distortion ignored). Rotation errors against the truth; rms through
// the distorting model.
// Usage: zelkon-report-pose-refinement [--quick] [--csv DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "pose_refinement_methods.h"
#include "report_csv.h"

namespace {

using namespace pose_refinement_bench;

// Each method with the cost it minimises: pixels, angles between rays, or azimuth and
// elevation differences.
enum class Cost { Pixels, Angles, AzimuthElevation };

struct Method {
  const char* name;
  std::function<Pose(const Problem&)> run;
  Cost cost;
};

// Runs f with standard output sent to /dev/null (the panoramic refinement prints "error"
// lines for large azimuth differences, which bearings near its poles produce).
template <class F>
auto quietly(F f) -> decltype(f()) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  auto result = f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double micros_per_call(const std::function<void()>& call, int repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; i++) call();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(stop - start).count() / repeats;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = report_csv::parse_quick(argc, argv);
  const int trials = 40;
  const int repeats = quick ? 3 : 30;

  std::vector<Method> methods = {
      {"Zelkon refine_absolute_pose", [](const Problem& p) { return zelkon(p); }, Cost::Pixels},
      {"Zelkon refine_absolute_pose_bearings", [](const Problem& p) { return zelkon_bearings(p); },
       Cost::Angles},
      {"Zelkon find_projection_3x4_nonlinear_quat", zelkon_quat, Cost::Pixels},
      {"Zelkon pano_find_projection_3x4_nonlinear_quat",
       [](const Problem& p) { return quietly([&] { return zelkon_pano_quat(p); }); },
       Cost::AzimuthElevation},
      {"former quat parameterisation (R's own vector part)", zelkon_quat_former, Cost::Pixels},
  };
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  methods.push_back({"OpenCV solvePnPRefineLM",
                     [](const Problem& p) { return opencv_refine_lm(opencv_problem(p)); },
                     Cost::Pixels});
#else
  std::printf("OpenCV calib3d not available: no peer comparison\n");
#endif

  report_csv::Table csv("pose_refinement_stall",
                        {"n", "true_deg", "start_deg", "method", "stalled", "trials",
                         "median_rotation_error_deg", "max_distance_from_optimum_deg",
                         "median_rms_px", "time_us"});
  std::printf("Pose refinement from a start near the truth: %d trials per row, f = 800 px, "
              "1 px noise%s\n",
              trials, quick ? " (quick)" : "");
  std::printf("stalled: more than 0.01 deg from the optimum of the method's own cost. Times are means per call on a "
              "shared machine.\n");
  const double cells[][3] = {{40, 1.0, 2.0}, {100, 1.0, 2.0}, {40, 60.0, 2.0}, {100, 60.0, 2.0}};
  for (const auto& cell : cells) {
    const int n = static_cast<int>(cell[0]);
    std::printf("\nn = %d, true rotation %.0f deg from the identity, start %.0f deg off\n", n,
                cell[1], cell[2]);
    std::printf("%-52s %8s %14s %14s %10s %10s\n", "method", "stalled", "median rot [deg]",
                "max from opt", "rms [px]", "time [us]");
    // The optimum of each cost: refine_absolute_pose (pixels or bearings) from the true
    // pose with tight tolerances; for azimuth and elevation, the panoramic refinement from
    // the true pose.
    std::vector<Problem> problems;
    std::vector<Pose> optimum[3];
    Zelkon::PoseRefinementOptions tight;
    tight.function_tolerance = 0.0;
    tight.parameter_tolerance = 1e-14;
    for (int trial = 0; trial < trials; trial++) {
      problems.push_back(make_problem(n, cell[1], cell[2], 7000u * n + 31u * trial +
                                                               static_cast<unsigned>(cell[1])));
      Problem from_truth = problems.back();
      from_truth.start = from_truth.truth;
      optimum[0].push_back(zelkon(from_truth, tight));
      optimum[1].push_back(zelkon_bearings(from_truth, tight));
      optimum[2].push_back(quietly([&] { return zelkon_pano_quat(from_truth); }));
    }
    double opencv_time = 0;
    std::vector<double> times;
    for (const Method& m : methods) {
      int stalled = 0;
      double worst = 0, time = 0;
      std::vector<double> rot, rms;
      for (int trial = 0; trial < trials; trial++) {
        const Problem& p = problems[trial];
        const Pose out = m.run(p);
        const double off =
            rotation_distance_deg(out.R, optimum[static_cast<int>(m.cost)][trial].R);
        if (!(off <= 0.01)) stalled++;
        worst = std::max(worst, off);
        rot.push_back(rotation_distance_deg(out.R, p.truth.R));
        rms.push_back(reprojection_rms(p, out));
        time += micros_per_call([&] { m.run(p); }, repeats) / trials;
      }
      if (std::strncmp(m.name, "OpenCV", 6) == 0) opencv_time = time;
      times.push_back(time);
      std::printf("%-52s %5d/%2d %14.4f %14.2e %10.4f %10.2f\n", m.name, stalled, trials,
                  median(rot), worst, median(rms), time);
      csv.row({n, cell[1], cell[2], m.name, stalled, trials, median(rot), worst, median(rms),
               time});
    }
    if (opencv_time > 0) {
      std::printf("time ratio to OpenCV solvePnPRefineLM:");
      for (size_t k = 0; k + 1 < methods.size(); k++)
        std::printf(" %s %.2f;", methods[k].name + (std::strncmp(methods[k].name, "Zelkon ", 7) ? 0 : 7),
                    times[k] / opencv_time);
      std::printf("\n");
    }
  }

  report_csv::Table dcsv("pose_refinement_distorted",
                         {"n", "true_deg", "start_deg", "method", "median_rotation_error_deg",
                          "median_rms_px", "time_us"});
  struct DistortedMethod {
    const char* name;
    std::function<Pose(const Problem&)> run;
  };
  const Zelkon::CameraModel camera = distorting_camera();
  std::vector<DistortedMethod> dmethods = {
      {"Zelkon refine_absolute_pose, camera model",
       [&](const Problem& p) { return zelkon_camera(p, camera); }},
      {"Zelkon refine_absolute_pose, distortion ignored", [](const Problem& p) { return zelkon(p); }},
  };
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  dmethods.push_back({"OpenCV solvePnPRefineLM, distCoeffs",
                      [](const Problem& p) { return opencv_refine_lm(opencv_problem(p, true)); }});
#endif
  std::printf("\nDistorted images: k1 = -0.3, k2 = 0.1 (about 50 px at the corners), 1 px noise on "
              "the distorted pixels, %d trials per row\n", trials);
  const double dcells[][3] = {{40, 1.0, 2.0}, {100, 1.0, 2.0}, {100, 60.0, 5.0}};
  for (const auto& cell : dcells) {
    const int n = static_cast<int>(cell[0]);
    std::printf("\nn = %d, true rotation %.0f deg from the identity, start %.0f deg off\n", n,
                cell[1], cell[2]);
    std::printf("%-52s %16s %10s %10s\n", "method", "median rot [deg]", "rms [px]", "time [us]");
    std::vector<Problem> problems;
    for (int trial = 0; trial < trials; trial++)
      problems.push_back(distorted_problem(
          make_problem(n, cell[1], cell[2], 9100u * n + 37u * trial + static_cast<unsigned>(cell[1])),
          trial + 1u));
    std::vector<double> times, medians;
    for (const DistortedMethod& m : dmethods) {
      std::vector<double> rot, rms;
      double time = 0;
      for (const Problem& p : problems) {
        const Pose out = m.run(p);
        rot.push_back(rotation_distance_deg(out.R, p.truth.R));
        rms.push_back(reprojection_rms(p, out, camera));
        time += micros_per_call([&] { m.run(p); }, repeats) / trials;
      }
      times.push_back(time);
      medians.push_back(median(rot));
      std::printf("%-52s %16.4f %10.4f %10.2f\n", m.name, median(rot), median(rms), time);
      dcsv.row({n, cell[1], cell[2], m.name, median(rot), median(rms), time});
    }
    if (dmethods.size() == 3)
      std::printf("camera model against OpenCV: rotation error ratio %.2f, time ratio %.2f\n",
                  medians[0] / medians[2], times[0] / times[2]);
  }
  return 0;
}
