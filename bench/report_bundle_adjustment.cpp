// Bundle adjustment against COLMAP's `colmap bundle_adjuster`, run as a black box on the same
// models: synthetic scenes (cameras on a ring around a cloud of points, 1 px noise), perturbed
// starts (poses by 1-3 degrees and 2-5 % of their distance, points by 2-5 % of the cloud's
// radius), function tolerance 1e-6, with and without the focal length, on 1 thread and on
// every core. Both sides start from the same COLMAP text model that Zelkon writes.
//
// Measured per cell:
// - final rms, pixels (sqrt of the mean squared reprojection error over the observations),
//   computed the same way for both results, through Zelkon's camera models;
// - time: Zelkon's is the wall time of the bundle_adjust call (problem set-up included);
//   COLMAP's is the solve time it logs itself ("Time : ... [s]" of its bundle adjustment
//   report, Ceres' total), so that neither side counts file input or output. The median of
//   the repetitions;
// - the largest rotation and centre errors of the poses against the truth, after the
//   similarity (absolute_orientation) that best maps each result's centres onto the truth's,
//   beside the errors of Zelkon's adjustment started at the truth (the noise level);
// - Zelkon's final cost on 1 and on 8 threads (relative difference; 8 threads even below the
//   50,000 observations under which bundle_adjust runs on one).
// COLMAP 3.8's bundle_adjuster has no thread option and uses every core; its 1-thread column is
// run under `taskset -c 0` (one core).
//
//   zelkon-report-bundle-adjustment [--quick] [--csv DIR] [--crossover | --threads]
// --crossover instead times Zelkon's dense and sparse Schur solvers against the image count;
// --threads times Zelkon on 1 to 15 threads against the problem size (without the one-thread
// rule for small problems).
#include <zelkon/absolute_orientation.h>
#include <zelkon/bundle_adjustment.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bundle/bundle_adjust_using.h"
#include "report_csv.h"
#include "tests/support/bundle_scene.h"

namespace {

namespace fs = std::filesystem;
using namespace Zelkon;
using bundle_scene::SceneOptions;

struct Problem {
  const char* name;
  SceneOptions scene;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value after `key` in COLMAP's log ("Time : 0.12 [s]"), NaN when missing.
double logged(const std::string& log, const char* key) {
  const std::size_t at = log.rfind(key);
  if (at == std::string::npos) return NAN;
  const std::size_t colon = log.find(':', at);
  return colon == std::string::npos ? NAN : std::atof(log.c_str() + colon + 1);
}

double rms_of(const BundleProblem& p) {
  BundleProblem q = p;
  BundleOptions o;
  o.max_iterations = 0;
  const BundleResult r = bundle_adjust(q, o);
  return r.success ? r.initial_rms : NAN;
}

// Largest rotation error in degrees and centre error, the gauges aligned.
struct PoseErrors {
  double rotation_deg = NAN, centre = NAN;
};

PoseErrors pose_errors(const BundleProblem& est, const BundleProblem& truth) {
  const bundle_scene::PoseErrors e = bundle_scene::pose_errors(est, truth);
  return PoseErrors{e.rotation * 180 / M_PI, e.centre};
}

struct ColmapRun {
  double seconds = NAN;
  BundleProblem result;
  bool ok = false;
};

// colmap bundle_adjuster on the model in `in`; the result read back through model_converter.
ColmapRun run_colmap(const std::string& in, const std::string& work, bool focal, bool one_core) {
  ColmapRun run;
  const std::string out = work + "/out", text = work + "/out_text", log = work + "/log.txt";
  fs::remove_all(out);
  fs::remove_all(text);
  fs::create_directories(out);
  fs::create_directories(text);
  const std::string cmd =
      std::string("QT_QPA_PLATFORM=offscreen ") + (one_core ? "taskset -c 0 " : "") +
      "colmap bundle_adjuster --log_to_stderr 1 --input_path " + in + " --output_path " + out +
      " --BundleAdjustment.function_tolerance 1e-6 --BundleAdjustment.refine_focal_length " +
      (focal ? "1" : "0") +
      " --BundleAdjustment.refine_principal_point 0 --BundleAdjustment.refine_extra_params 0 > " +
      log + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return run;
  run.seconds = logged(slurp(log), "Time :");
  const std::string convert = "QT_QPA_PLATFORM=offscreen colmap model_converter --input_path " + out +
                              " --output_path " + text + " --output_type TXT >/dev/null 2>&1";
  if (std::system(convert.c_str()) != 0) return run;
  ColmapModel m;
  std::string error;
  if (!read_colmap_text(text, m, &error)) {
    std::fprintf(stderr, "reading COLMAP's result: %s\n", error.c_str());
    return run;
  }
  run.result = m.problem;
  run.ok = std::isfinite(run.seconds);
  return run;
}

struct ZelkonRun {
  double seconds = NAN, cost = NAN;
  BundleProblem result;
};

// cap_threads false: the threads asked for even below bundle_adjust's one-thread size.
ZelkonRun run_zelkon(const BundleProblem& start, bool focal, int threads, int repetitions,
                     bool cap_threads = true) {
  ZelkonRun run;
  std::vector<double> times;
  for (int k = 0; k < repetitions; k++) {
    BundleProblem p = start;
    BundleOptions o;
    o.refine_focal = focal;
    o.threads = threads;
    const auto t0 = std::chrono::steady_clock::now();
    const BundleResult r =
        detail::bundle_adjust_using(p, o, detail::LinearSolverChoice::Automatic, cap_threads);
    times.push_back(seconds_since(t0));
    if (!r.success) {
      std::fprintf(stderr, "bundle_adjust failed: %s\n", r.message);
      return run;
    }
    run.cost = r.final_cost;
    run.result = p;
  }
  run.seconds = median(times);
  return run;
}

std::vector<Problem> problems(bool quick) {
  const double opencv8[8] = {820, 815, 600, 450, -0.1, 0.02, 1e-3, -5e-4};
  const CameraModel pinhole = CameraModel::pinhole(800, 800, 600, 450);
  const CameraModel opencv(CameraModelType::OpenCV, opencv8, 8);
  auto scene = [](int images, int points, double visibility, std::vector<CameraModel> cameras) {
    SceneOptions s;
    s.images = images;
    s.points = points;
    s.visibility = visibility;
    s.cameras = std::move(cameras);
    s.seed = static_cast<unsigned>(images * 7919 + points);
    return s;
  };
  if (quick) return {{"10 images, 1,000 points, PINHOLE", scene(10, 1000, 0.6, {pinhole})},
                     {"60 images, 3,000 points, OPENCV", scene(60, 3000, 0.12, {opencv})}};
  return {{"10 images, 1,000 points, PINHOLE", scene(10, 1000, 0.6, {pinhole})},
          {"30 images, 5,000 points, PINHOLE + OPENCV", scene(30, 5000, 0.25, {pinhole, opencv})},
          {"100 images, 20,000 points, OPENCV", scene(100, 20000, 0.1, {opencv})},
          {"100 images, 50,000 points, OPENCV", scene(100, 50000, 0.08, {opencv})}};
}

int crossover(bool quick) {
  std::printf("Dense against sparse Schur (Zelkon, poses and points, 100 points per image, "
              "each seen by 8 consecutive images of the ring, so that the camera graph is "
              "sparse as in a real sequence); median of 3, seconds\n");
  std::printf("%8s %8s %12s %12s %8s\n", "images", "threads", "dense", "sparse", "ratio");
  report_csv::Table csv("bundle_crossover", {"images", "threads", "dense_s", "sparse_s"});
  const int all = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  for (int images : {20, 30, 50, 80, 120, 200, 300}) {
    if (quick && images > 50) break;
    SceneOptions s;
    s.images = images;
    s.points = 100 * images;
    s.window = 8;
    BundleProblem start = bundle_scene::make_scene(s);
    bundle_scene::perturb(start, 5);
    for (int threads : {1, all}) {
      double t[2];
      int k = 0;
      for (detail::LinearSolverChoice c :
           {detail::LinearSolverChoice::DenseSchur, detail::LinearSolverChoice::SparseSchur}) {
        std::vector<double> times;
        for (int rep = 0; rep < 3; rep++) {
          BundleProblem p = start;
          BundleOptions o;
          o.threads = threads;
          const auto t0 = std::chrono::steady_clock::now();
          detail::bundle_adjust_using(p, o, c);
          times.push_back(seconds_since(t0));
        }
        t[k++] = median(times);
      }
      std::printf("%8d %8d %12.4f %12.4f %8.2f\n", images, threads, t[0], t[1], t[0] / t[1]);
      csv.row({images, threads, t[0], t[1]});
    }
  }
  return 0;
}

int thread_scaling(bool quick) {
  std::printf("Zelkon on 1 to 15 threads (poses and points, without the one-thread rule for "
              "small problems); median of 3, seconds\n");
  report_csv::Table csv("bundle_threads", {"images", "observations", "threads", "seconds"});
  struct Size {
    int images, points;
    double visibility;
  };
  const Size sizes[] = {{10, 1000, 0.6}, {30, 5000, 0.25}, {60, 10000, 0.12}, {100, 20000, 0.1}};
  for (const Size& z : sizes) {
    if (quick && z.images > 30) break;
    SceneOptions s;
    s.images = z.images;
    s.points = z.points;
    s.visibility = z.visibility;
    BundleProblem start = bundle_scene::make_scene(s);
    bundle_scene::perturb(start, 17);
    std::printf("%4d images, %7zu observations:", z.images, start.observations.size());
    for (int threads : {1, 2, 4, 8, 15}) {
      std::vector<double> times;
      for (int rep = 0; rep < 3; rep++) {
        BundleProblem p = start;
        BundleOptions o;
        o.threads = threads;
        const auto t0 = std::chrono::steady_clock::now();
        detail::bundle_adjust_using(p, o, detail::LinearSolverChoice::Automatic, false);
        times.push_back(seconds_since(t0));
      }
      std::printf("  %2d: %.4f", threads, median(times));
      std::fflush(stdout);
      csv.row({z.images, static_cast<int>(start.observations.size()), threads, median(times)});
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, cross = false, threads = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--crossover") == 0) {
      cross = true;
    } else if (std::strcmp(argv[i], "--threads") == 0) {
      threads = true;
    } else if (!report_csv::parse_option(argc, argv, i)) {
      std::fprintf(stderr, "usage: %s [--quick] [--csv DIR] [--crossover | --threads]\n", argv[0]);
      return 2;
    }
  }
  if (cross) return crossover(quick);
  if (threads) return thread_scaling(quick);
  const bool have_colmap = std::system("command -v colmap >/dev/null 2>&1") == 0;
  const bool have_taskset = std::system("command -v taskset >/dev/null 2>&1") == 0;
  if (!have_colmap)
    std::printf("colmap not installed (scripts/install-deps --bench): Zelkon's figures only\n");
  const int all = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int repetitions = quick ? 1 : 3;
  const fs::path work = fs::temp_directory_path() / ("zelkon_bundle_bench_" + std::to_string(::getpid()));
  fs::create_directories(work);

  report_csv::Table csv("bundle_adjustment",
                        {"problem", "intrinsics", "threads", "observations", "zelkon_rms",
                         "colmap_rms", "rms_ratio", "zelkon_s", "colmap_s", "time_ratio",
                         "zelkon_rot_deg", "colmap_rot_deg", "noise_rot_deg", "zelkon_centre",
                         "colmap_centre", "noise_centre", "cost_1_vs_8_threads"});
  std::printf("Bundle adjustment against colmap bundle_adjuster: 1 px noise, perturbed starts, "
              "function tolerance 1e-6; %d cores; times are medians of %d (Zelkon: the call; "
              "COLMAP: its logged solve time)%s\n\n",
              all, repetitions, have_taskset ? "; COLMAP's 1 thread is taskset -c 0" : "");
  std::printf("| problem | intrinsics | threads | final rms Zelkon / COLMAP [px] | rms ratio | time Zelkon / COLMAP [s] | time ratio | "
              "max rotation error Zelkon / COLMAP / noise level [deg] | max centre error Zelkon / COLMAP / noise level | "
              "cost 1 vs 8 threads |\n|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (const Problem& pr : problems(quick)) {
    const BundleProblem truth = bundle_scene::make_scene(pr.scene);
    BundleProblem start = truth;
    bundle_scene::perturb(start, 17);
    ColmapModel model;
    model.problem = start;
    for (std::size_t i = 0; i < start.poses.size(); i++) model.image_names.push_back("image" + std::to_string(i) + ".png");
    const std::string in = (work / "in").string();
    fs::remove_all(in);
    fs::create_directories(in);
    std::string error;
    if (!write_colmap_text(in, model, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    for (bool focal : {false, true}) {
      // The noise level: Zelkon's adjustment started at the truth.
      const ZelkonRun from_truth = run_zelkon(truth, focal, all, 1);
      const PoseErrors noise = pose_errors(from_truth.result, truth);
      // Determinism across threads, with 8 threads even where bundle_adjust would use one.
      const ZelkonRun one = run_zelkon(start, focal, 1, 1), eight = run_zelkon(start, focal, 8, 1, false);
      const double spread = std::fabs(one.cost - eight.cost) / one.cost;
      for (int threads : {1, all}) {
        const ZelkonRun z = run_zelkon(start, focal, threads, repetitions);
        ColmapRun c;
        std::vector<double> colmap_times;
        if (have_colmap)
          for (int k = 0; k < repetitions; k++) {
            c = run_colmap(in, work.string(), focal, threads == 1 && have_taskset);
            colmap_times.push_back(c.seconds);
          }
        if (c.ok) c.seconds = median(colmap_times);
        const double zr = rms_of(z.result), cr = c.ok ? rms_of(c.result) : NAN;
        const PoseErrors ze = pose_errors(z.result, truth);
        const PoseErrors ce = c.ok ? pose_errors(c.result, truth) : PoseErrors{};
        std::printf("| %s | %s | %d | %.6f / %.6f | %.6f | %.4f / %.4f | %.2f | %.4f / %.4f / %.4f | %.5f / %.5f / %.5f | %.1e |\n",
                    pr.name, focal ? "focal length" : "none", threads, zr, cr, zr / cr, z.seconds,
                    c.seconds, z.seconds / c.seconds, ze.rotation_deg, ce.rotation_deg,
                    noise.rotation_deg, ze.centre, ce.centre, noise.centre, spread);
        std::fflush(stdout);
        csv.row({pr.name, focal ? "focal" : "none", threads, static_cast<int>(truth.observations.size()), zr, cr,
                 zr / cr, z.seconds, c.seconds, z.seconds / c.seconds, ze.rotation_deg,
                 ce.rotation_deg, noise.rotation_deg, ze.centre, ce.centre, noise.centre, spread});
      }
    }
  }
  fs::remove_all(work);
  return 0;
}
