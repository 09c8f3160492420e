// Accuracy of the EPnP estimators next to the peers, on the same synthetic data in the same run.
//
//   zelkon-report-epnp [--quick] [--in-process] [--csv DIR]
//
// Pinhole: 640x480 image, f = 800, principal point at the centre; points uniform in
// [-2,2] x [-2,2] x [4,8] in the camera frame under a random pose; Gaussian pixel noise.
// Panoramic: bearings all around the camera, and in the forward hemisphere only (a fisheye's
// field), with Gaussian angular noise. Planar: targets on a world plane, seen from
// either side. Every cell uses its own fixed seed, so runs are repeatable; --quick runs fewer
// trials per cell for a smoke run. OpenGV runs in a child process per call, since it can crash;
// --in-process runs it in this process instead (faster, but a crash ends the report). Failures
// (non-finite poses) rank above every finite error in the medians.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "report_csv.h"
#include "scene.h"
#include "zelkon/epnp.h"
#include "zelkon/pano_epnp.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#endif

namespace {

using zbench::Pixel;
using zbench::Scene;
using zbench::Vec3d;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One estimation problem: the scene with its (noisy) observations.
struct Problem {
  const Scene* scene = nullptr;
  zbench::PinholeCamera cam;
  std::vector<Pixel> pixels;    // pinhole observations (empty for panoramic problems)
  std::vector<Vec3d> bearings;  // unit bearings: the observed rays
};

struct Estimate {
  double R[3][3];
  double t[3];
  bool crashed;  // the estimator died (run in a child process); R and t are NaN
};

Estimate failed_estimate() {
  Estimate e;
  e.crashed = false;
  for (auto& row : e.R)
    for (double& x : row) x = kNaN;
  for (double& x : e.t) x = kNaN;
  return e;
}

struct Method {
  std::string name;
  std::function<Estimate(const Problem&)> solve;
};

// The panoramic error routine writes an "error" line to standard output for every large angular
// difference, which mirrored candidates produce in numbers. Those lines go to a scratch file
// while ZPanoEPnP runs, so that the tables stay readable; they are counted at the end.
class StdoutCapture {
 public:
  StdoutCapture() {
    if (sink() == nullptr) return;
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0) dup2(fileno(sink()), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    if (saved_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  static std::FILE* sink() {
    static std::FILE* file = std::tmpfile();
    return file;
  }
  // Number of captured lines that read "error".
  static long error_lines() {
    std::FILE* f = sink();
    if (f == nullptr) return -1;
    std::fflush(f);
    std::rewind(f);
    long count = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strcmp(line, "error\n") == 0) count++;
    std::fseek(f, 0, SEEK_END);
    return count;
  }

 private:
  int saved_ = -1;
};

// ---- Zelkon -----------------------------------------------------------------------------------

Estimate zelkon_epnp(const Problem& p) {
  Zelkon::Epnp epnp;
  epnp.set_internal_parameters(p.cam.uc, p.cam.vc, p.cam.fu, p.cam.fv);
  epnp.set_maximum_number_of_correspondences(static_cast<int>(p.pixels.size()));
  for (std::size_t i = 0; i < p.pixels.size(); i++) {
    const Vec3d& X = p.scene->world[i];
    epnp.add_correspondence(X.x, X.y, X.z, p.pixels[i].u, p.pixels[i].v);
  }
  Estimate e{};
  epnp.compute_pose(e.R, e.t);
  return e;
}

Estimate zelkon_pano_epnp(const Problem& p) {
  Zelkon::ZPanoEPnP epnp;
  epnp.set_maximum_number_of_correspondences(static_cast<int>(p.bearings.size()));
  for (std::size_t i = 0; i < p.bearings.size(); i++) {
    const Vec3d& X = p.scene->world[i];
    const Vec3d& b = p.bearings[i];
    epnp.add_correspondence(X.x, X.y, X.z, b.x, b.y, b.z);
  }
  Estimate e{};
  StdoutCapture capture;
  epnp.compute_pose(e.R, e.t);
  return e;
}

// ---- peers ------------------------------------------------------------------------------------

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
Estimate opencv_solve_pnp(const Problem& p, int flags) {
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;
  for (std::size_t i = 0; i < p.pixels.size(); i++) {
    const Vec3d& X = p.scene->world[i];
    object.emplace_back(X.x, X.y, X.z);
    image.emplace_back(p.pixels[i].u, p.pixels[i].v);
  }
  const cv::Matx33d K(p.cam.fu, 0, p.cam.uc, 0, p.cam.fv, p.cam.vc, 0, 0, 1);
  cv::Mat rvec, tvec;
  try {
    if (!cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, flags)) return failed_estimate();
  } catch (const cv::Exception&) {
    return failed_estimate();
  }
  Estimate e{};
  const double r[3] = {rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2)};
  zbench::rotation_vector_to_matrix(r, e.R);
  for (int i = 0; i < 3; i++) e.t[i] = tvec.at<double>(i);
  return e;
}
#endif

#ifdef ZELKON_HAVE_OPENGV
// OpenGV returns the camera-to-world rotation and the camera centre; convert to R X + t.
Estimate opengv_epnp(const Problem& p) {
  opengv::bearingVectors_t bearings;
  opengv::points_t points;
  for (std::size_t i = 0; i < p.bearings.size(); i++) {
    const Vec3d b = zbench::normalized(p.bearings[i]);
    const Vec3d& X = p.scene->world[i];
    bearings.emplace_back(b.x, b.y, b.z);
    points.emplace_back(X.x, X.y, X.z);
  }
  opengv::absolute_pose::CentralAbsoluteAdapter adapter(bearings, points);
  const opengv::transformation_t T = opengv::absolute_pose::epnp(adapter);
  Estimate e{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) e.R[i][j] = T(j, i);
  for (int i = 0; i < 3; i++) e.t[i] = -(T(0, i) * T(0, 3) + T(1, i) * T(1, 3) + T(2, i) * T(2, 3));
  return e;
}
#endif

// Runs an estimator in a child process, so that a crash inside a peer (OpenGV's epnp dies on
// some planar inputs) is counted as a failure instead of ending the report.
bool g_isolate_peers = true;

Estimate run_isolated(Estimate (*solve)(const Problem&), const Problem& p) {
  if (!g_isolate_peers) return solve(p);
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return solve(p);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return solve(p);
  }
  if (pid == 0) {
    close(fds[0]);
    const Estimate e = solve(p);
    const ssize_t written = write(fds[1], &e, sizeof e);
    _exit(written == static_cast<ssize_t>(sizeof e) ? 0 : 1);
  }
  close(fds[1]);
  Estimate e{};
  std::size_t got = 0;
  while (got < sizeof e) {
    const ssize_t r = read(fds[0], reinterpret_cast<char*>(&e) + got, sizeof e - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof e || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    e = failed_estimate();
    e.crashed = true;
  }
  return e;
}

// ---- problems ---------------------------------------------------------------------------------

Problem pinhole_problem(zbench::Rng& rng, const Scene& scene, double sigma_px) {
  Problem p;
  p.scene = &scene;
  for (const Vec3d& Pc : scene.camera) {
    const Pixel px = zbench::add_pixel_noise(rng, zbench::project(p.cam, Pc), sigma_px);
    p.pixels.push_back(px);
    p.bearings.push_back(zbench::normalized(zbench::pixel_to_ray(p.cam, px)));
  }
  return p;
}

Problem bearing_problem(zbench::Rng& rng, const Scene& scene, double sigma_rad) {
  Problem p;
  p.scene = &scene;
  for (const Vec3d& Pc : scene.camera) p.bearings.push_back(zbench::add_angular_noise(rng, Pc, sigma_rad));
  return p;
}

// Seed of one table cell, so that every cell is repeatable on its own.
std::uint64_t cell_seed(std::uint64_t table, int sigma_index, int n, int extra = 0) {
  return 1000003ull * table + 10007ull * static_cast<std::uint64_t>(sigma_index) +
         101ull * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(extra);
}

struct CellErrors {
  std::vector<double> rotation_deg;
  std::vector<double> translation_rel;
  int failures = 0;
  int crashes = 0;
  void add(const Estimate& e, const zbench::Pose& truth) {
    const double r = zbench::rotation_error_deg(e.R, truth.R);
    const double t = zbench::translation_rel_error(e.t, truth.t);
    if (!std::isfinite(r) || !std::isfinite(t)) failures++;
    if (e.crashed) crashes++;
    rotation_deg.push_back(r);
    translation_rel.push_back(t);
  }
};

double ratio(double a, double b) { return b > 0 && std::isfinite(b) ? a / b : kNaN; }

// Median rotation and translation errors of every method, with the ratio of medians of the
// first method (Zelkon) over each other one, and the share of trials Zelkon wins against each.
void print_accuracy_header(const char* sigma_label, const std::vector<Method>& methods) {
  std::printf("%-8s %5s |", sigma_label, "n");
  for (const Method& m : methods) std::printf(" %12s", m.name.c_str());
  for (std::size_t k = 1; k < methods.size(); k++) std::printf(" %14s", ("Z/" + methods[k].name).c_str());
  for (std::size_t k = 1; k < methods.size(); k++) std::printf(" %14s", ("Z<" + methods[k].name).c_str());
  std::printf("\n");
}

// Share of trials in which the first method's error is below the other's: a paired view of the
// same data, near 50% when two methods differ by chance only. Errors that agree to a relative
// 1e-6 (the same solution up to rounding) count half.
double win_share(const std::vector<double>& a, const std::vector<double>& b) {
  double wins = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); i++) {
    const double x = std::isfinite(a[i]) ? a[i] : HUGE_VAL, y = std::isfinite(b[i]) ? b[i] : HUGE_VAL;
    const bool tie = x == y || std::fabs(x - y) <= 1e-6 * std::fmax(std::fabs(x), std::fabs(y));
    wins += tie ? 0.5 : x < y ? 1.0 : 0.0;
  }
  return a.empty() ? kNaN : 100.0 * wins / static_cast<double>(a.size());
}

void print_accuracy_row(double sigma, int n, const std::vector<CellErrors>& cells, bool rotation,
                        const std::vector<Method>& methods) {
  std::vector<double> med;
  for (const CellErrors& c : cells)
    med.push_back(zbench::median(rotation ? c.rotation_deg : c.translation_rel));
  std::printf("%-8.4g %5d |", sigma, n);
  for (double m : med) std::printf(rotation ? " %12.5f" : " %12.4e", m);
  for (std::size_t k = 1; k < med.size(); k++) std::printf(" %14.3f", ratio(med[0], med[k]));
  for (std::size_t k = 1; k < cells.size(); k++)
    std::printf(" %13.1f%%", rotation ? win_share(cells[0].rotation_deg, cells[k].rotation_deg)
                                      : win_share(cells[0].translation_rel, cells[k].translation_rel));
  std::string fails;
  for (std::size_t k = 0; k < cells.size(); k++)
    if (cells[k].failures > 0)
      fails += "  " + methods[k].name + " failed " + std::to_string(cells[k].failures) + "x" +
               (cells[k].crashes > 0 ? " (" + std::to_string(cells[k].crashes) + " crashes)" : "");
  std::printf("%s\n", fails.c_str());
}

// Runs every method on the same problems, cell by cell, and prints the two median tables.
// Every accuracy cell of the pinhole and panoramic tables, one line per method, for --csv.
report_csv::Table& accuracy_csv() {
  static report_csv::Table table("epnp_accuracy",
                                 {"table", "sigma", "sigma_unit", "n", "method", "median_rotation_deg",
                                  "median_translation_rel", "zelkon_rotation_win_pct",
                                  "zelkon_translation_win_pct", "failures", "crashes", "trials"});
  return table;
}

const char* table_name(std::uint64_t table) {
  return table == 1 ? "pinhole" : table == 2 ? "panoramic_all_around" : "panoramic_forward";
}

void accuracy_tables(const char* title, const char* sigma_label, const std::vector<double>& sigmas,
                     const std::vector<int>& ns, int trials, std::uint64_t table,
                     const std::function<Scene(zbench::Rng&, int)>& make_scene,
                     const std::function<Problem(zbench::Rng&, const Scene&, double)>& observe,
                     const std::vector<Method>& methods) {
  struct Row {
    double sigma;
    int n;
    std::vector<CellErrors> cells;
  };
  std::vector<Row> rows;
  for (std::size_t s = 0; s < sigmas.size(); s++)
    for (int n : ns) {
      zbench::Rng rng(cell_seed(table, static_cast<int>(s), n));
      Row row{sigmas[s], n, std::vector<CellErrors>(methods.size())};
      for (int trial = 0; trial < trials; trial++) {
        const Scene scene = make_scene(rng, n);
        const Problem problem = observe(rng, scene, sigmas[s]);
        for (std::size_t k = 0; k < methods.size(); k++)
          row.cells[k].add(methods[k].solve(problem), scene.pose);
      }
      rows.push_back(std::move(row));
    }
  for (const Row& row : rows)
    for (std::size_t k = 0; k < methods.size(); k++) {
      const CellErrors& c = row.cells[k];
      accuracy_csv().row({table_name(table), row.sigma, std::strcmp(sigma_label, "sigma_px") == 0 ? "px" : "rad",
                          row.n, methods[k].name, zbench::median(c.rotation_deg), zbench::median(c.translation_rel),
                          k == 0 ? kNaN : win_share(row.cells[0].rotation_deg, c.rotation_deg),
                          k == 0 ? kNaN : win_share(row.cells[0].translation_rel, c.translation_rel), c.failures,
                          c.crashes, trials});
    }
  for (int pass = 0; pass < 2; pass++) {
    const bool rotation = pass == 0;
    std::printf("\n%s: median %s, %d trials per cell\n", title,
                rotation ? "rotation error (degrees)" : "relative translation error |t-t0|/|t0|", trials);
    print_accuracy_header(sigma_label, methods);
    for (const Row& row : rows) print_accuracy_row(row.sigma, row.n, row.cells, rotation, methods);
  }
}

const std::vector<int> kNs = {6, 10, 50, 200};
const double kFocal = 800;

void pinhole_tables(int trials) {
  std::vector<Method> methods = {{"Zelkon", zelkon_epnp}};
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  methods.push_back({"OpenCV_EPNP", [](const Problem& p) { return opencv_solve_pnp(p, cv::SOLVEPNP_EPNP); }});
#endif
#ifdef ZELKON_HAVE_OPENGV
  methods.push_back({"OpenGV_epnp", [](const Problem& p) { return run_isolated(opengv_epnp, p); }});
#endif
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  // Not an EPnP method: a reference for what a globally optimal solver reaches on the same data.
  methods.push_back(
      {"OpenCV_SQPNP", [](const Problem& p) { return opencv_solve_pnp(p, cv::SOLVEPNP_SQPNP); }});
#endif
  accuracy_tables(
      "Pinhole EPnP (640x480, f=800, points in [-2,2]x[-2,2]x[4,8], pixel noise)", "sigma_px", {0.5, 1, 2, 5},
      kNs, trials, 1, [](zbench::Rng& rng, int n) { return zbench::box_scene(rng, n); }, pinhole_problem,
      methods);
}

void panoramic_tables(int trials) {
  // Angular noise equal to 0.5, 1, 2 and 5 px at f = 800, in radians.
  std::vector<double> sigmas;
  for (double px : {0.5, 1.0, 2.0, 5.0}) sigmas.push_back(px / kFocal);
  std::vector<Method> methods = {{"Zelkon", zelkon_pano_epnp}};
#ifdef ZELKON_HAVE_OPENGV
  methods.push_back({"OpenGV_epnp", [](const Problem& p) { return run_isolated(opengv_epnp, p); }});
#endif
  std::printf(
      "\nPanoramic: bearings at distance 4..8 around the camera, angular noise sigma in radians"
      " (0.5, 1, 2, 5 px at f=800); OpenGV epnp gets the same unit bearings.\n");
  accuracy_tables(
      "Panoramic EPnP, bearings all around the camera", "sigma_rad", sigmas, kNs, trials, 2,
      [](zbench::Rng& rng, int n) { return zbench::sphere_scene(rng, n); }, bearing_problem, methods);
  zbench::SphereSceneOptions forward;
  forward.min_z = 0;
  accuracy_tables(
      "Panoramic EPnP, bearings in the forward hemisphere (z > 0)", "sigma_rad", sigmas, kNs, trials, 3,
      [forward](zbench::Rng& rng, int n) { return zbench::sphere_scene(rng, n, forward); }, bearing_problem,
      methods);
}

// Share of gross errors (rotation error above 10 degrees, or no finite pose) on planar targets,
// then the median rotation error of the noisy cells.
void planar_tables(int trials) {
  std::vector<Method> methods = {{"Zelkon", zelkon_epnp}, {"Zelkon_pano", zelkon_pano_epnp}};
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  methods.push_back({"OpenCV_EPNP", [](const Problem& p) { return opencv_solve_pnp(p, cv::SOLVEPNP_EPNP); }});
  methods.push_back(
      {"OpenCV_ITER", [](const Problem& p) { return opencv_solve_pnp(p, cv::SOLVEPNP_ITERATIVE); }});
  methods.push_back(
      {"OpenCV_SQPNP", [](const Problem& p) { return opencv_solve_pnp(p, cv::SOLVEPNP_SQPNP); }});
#endif
#ifdef ZELKON_HAVE_OPENGV
  methods.push_back({"OpenGV_epnp", [](const Problem& p) { return run_isolated(opengv_epnp, p); }});
#endif
  struct Row {
    double sigma;
    int side, n;
    std::vector<CellErrors> cells;
  };
  std::vector<Row> rows;
  for (int s = 0; s < 2; s++)
    for (int side : {+1, -1})
      for (int n : kNs) {
        zbench::Rng rng(cell_seed(4, s, n, side > 0 ? 0 : 1));
        Row row{s == 0 ? 0.0 : 1.0, side, n, std::vector<CellErrors>(methods.size())};
        for (int trial = 0; trial < trials; trial++) {
          const Scene scene = zbench::planar_scene(rng, n, side);
          const Problem problem = pinhole_problem(rng, scene, row.sigma);
          for (std::size_t k = 0; k < methods.size(); k++)
            row.cells[k].add(methods[k].solve(problem), scene.pose);
        }
        rows.push_back(std::move(row));
      }

  const double kGross = 10.0;
  std::printf(
      "\nPlanar targets (points uniform in [-2,2]^2 on Z=0, camera 4..8 away within 57 deg of the"
      " normal, on the +Z or -Z side), %d trials per cell.\n"
      "Zelkon_pano is ZPanoEPnP fed the unit rays of the same noisy pixels.\n"
      "Share of gross errors (rotation error > 10 deg or no finite pose); in brackets the share"
      " with no finite pose:\n",
      trials);
  report_csv::Table csv("epnp_planar", {"sigma_px", "side", "n", "method", "gross_pct", "failure_pct",
                                        "median_rotation_deg", "crashes", "trials"});
  for (const Row& row : rows)
    for (std::size_t k = 0; k < methods.size(); k++) {
      const CellErrors& c = row.cells[k];
      int gross = 0;
      for (std::size_t i = 0; i < c.rotation_deg.size(); i++)
        if (!(c.rotation_deg[i] <= kGross) || !std::isfinite(c.translation_rel[i])) gross++;
      csv.row({row.sigma, row.side > 0 ? "+Z" : "-Z", row.n, methods[k].name, 100.0 * gross / trials,
               100.0 * c.failures / trials, zbench::median(c.rotation_deg), c.crashes, trials});
    }
  const auto header = [&methods]() {
    std::printf("%-8s %4s %5s |", "sigma_px", "side", "n");
    for (const Method& m : methods) std::printf(" %15s", m.name.c_str());
    std::printf("\n");
  };
  header();
  for (const Row& row : rows) {
    std::printf("%-8.4g %4s %5d |", row.sigma, row.side > 0 ? "+Z" : "-Z", row.n);
    for (const CellErrors& c : row.cells) {
      int gross = 0;
      for (std::size_t i = 0; i < c.rotation_deg.size(); i++)
        if (!(c.rotation_deg[i] <= kGross) || !std::isfinite(c.translation_rel[i])) gross++;
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.1f%% [%.0f%%]", 100.0 * gross / trials,
                    100.0 * c.failures / trials);
      std::printf(" %15s", cell);
    }
    std::printf("\n");
  }
  for (std::size_t k = 0; k < methods.size(); k++) {
    int crashes = 0;
    for (const Row& row : rows) crashes += row.cells[k].crashes;
    if (crashes > 0)
      std::printf("%s crashed in %d of %d planar trials (run in a child process; counted as gross errors).\n",
                  methods[k].name.c_str(), crashes, static_cast<int>(rows.size()) * trials);
  }
  std::printf("\nPlanar targets, median rotation error (degrees):\n");
  header();
  for (const Row& row : rows) {
    std::printf("%-8.4g %4s %5d |", row.sigma, row.side > 0 ? "+Z" : "-Z", row.n);
    for (const CellErrors& c : row.cells) std::printf(" %15.3e", zbench::median(c.rotation_deg));
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--in-process") == 0) {
      g_isolate_peers = false;
    } else if (!report_csv::parse_option(argc, argv, i)) {
      std::fprintf(stderr, "usage: %s [--quick] [--in-process] [--csv DIR]\n", argv[0]);
      return 2;
    }
  }
  const int trials = quick ? 20 : 500;
  std::printf(
      "Zelkon EPnP accuracy report%s. Ratios are Zelkon median / peer median (<= 1: Zelkon as accurate or"
      " better);\nZ<peer is the share of trials where Zelkon's error is below the peer's on the same data"
      " (errors within 1e-6 of each other, relatively, count half).\n",
      quick ? " (quick run: few trials, numbers are rough)" : "");
  pinhole_tables(trials);
  panoramic_tables(trials);
  planar_tables(trials);
  std::printf(
      "\nZPanoEPnP wrote %ld \"error\" diagnostic lines on standard output during these runs"
      " (captured, not shown).\n",
      StdoutCapture::error_lines());
  return 0;
}
