// triangulate_observations beside the peers on the tracks of a reconstruction, where each point
// is seen by its own subset of the images (synthetic scenes: cameras on a ring around a cloud,
// 1 px noise, the true poses and cameras held):
// - OpenCV: cv::undistortPoints, then cv::triangulatePoints on each point's first two views,
//   one call per pair of images (the linear two-view estimate OpenCV offers);
// - Zelkon's triangulate_batch, one call per distinct view set (what a caller had to do
//   before): the same pixel minimum, grouped by hand.
// Measured per cell: the mean over points of the RMS pixel error over all of each point's
// observations (lower is better), the median 3-D error relative to the point's distance from
// its first camera, and the wall time (the best of three turns, grouping included) per point.
//   zelkon-report-triangulate-observations [--quick] [--csv DIR]
#include <zelkon/triangulate_observations.h>
#include <zelkon/triangulation_batch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

#include "report_csv.h"
#include "tests/support/bundle_scene.h"

namespace {

using namespace Zelkon;

struct Cell {
  const char* name;
  bundle_scene::SceneOptions scene;
};

struct Measure {
  double pixel = NAN, relative = NAN, microseconds = NAN;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Mean per point of the RMS pixel error over all its observations, and the median 3-D error
// relative to the distance from its first camera.
Measure judge(const BundleProblem& p, const BundleProblem& truth, const std::vector<double>& X) {
  const std::size_t n = p.points.size() / 3;
  std::vector<double> sum(n, 0), count(n, 0), rel;
  for (const BundleObservation& o : p.observations) {
    const CameraPose& pose = p.poses[o.image];
    const double* x = &X[3 * o.point];
    double c[3], uv[2];
    for (int r = 0; r < 3; r++) c[r] = pose.R[r][0] * x[0] + pose.R[r][1] * x[1] + pose.R[r][2] * x[2] + pose.t[r];
    if (!p.cameras[p.image_camera[o.image]].project(c, uv)) {
      sum[o.point] = INFINITY;
    } else {
      sum[o.point] += (uv[0] - o.u) * (uv[0] - o.u) + (uv[1] - o.v) * (uv[1] - o.v);
    }
    if (count[o.point]++ == 0) {
      double C[3];
      bundle_scene::camera_centre(pose, C);
      const double* T = &truth.points[3 * o.point];
      rel.push_back(std::hypot(x[0] - T[0], x[1] - T[1], x[2] - T[2]) /
                    std::hypot(T[0] - C[0], T[1] - C[1], T[2] - C[2]));
    }
  }
  Measure m;
  double total = 0;
  for (std::size_t i = 0; i < n; i++) total += std::sqrt(sum[i] / count[i]);
  m.pixel = total / n;
  for (double& v : rel)
    if (!std::isfinite(v)) v = INFINITY;
  std::nth_element(rel.begin(), rel.begin() + rel.size() / 2, rel.end());
  m.relative = rel[rel.size() / 2];
  return m;
}

// Observations grouped by point, in their order.
std::vector<std::vector<const BundleObservation*>> tracks_of(const BundleProblem& p) {
  std::vector<std::vector<const BundleObservation*>> t(p.points.size() / 3);
  for (const BundleObservation& o : p.observations) t[o.point].push_back(&o);
  return t;
}

std::vector<double> run_zelkon(const BundleProblem& p) {
  BundleProblem q = p;
  TriangulateObservationsOptions o;
  o.min_angle = 0;
  o.max_error = INFINITY;
  triangulate_observations(q, o);
  return q.points;
}

// triangulate_batch once per distinct view set.
std::vector<double> run_batches(const BundleProblem& p) {
  const auto tracks = tracks_of(p);
  std::map<std::vector<int>, std::vector<int>> groups;
  for (std::size_t i = 0; i < tracks.size(); i++) {
    std::vector<int> views;
    for (const BundleObservation* o : tracks[i]) views.push_back(o->image);
    groups[views].push_back(static_cast<int>(i));
  }
  std::vector<double> X(p.points.size(), NAN);
  std::vector<double> pixels, R, t, out;
  std::vector<CameraModel> cams;
  for (const auto& [views, members] : groups) {
    const int k = static_cast<int>(views.size());
    R.clear();
    t.clear();
    cams.clear();
    for (int v : views) {
      R.insert(R.end(), &p.poses[v].R[0][0], &p.poses[v].R[0][0] + 9);
      t.insert(t.end(), p.poses[v].t, p.poses[v].t + 3);
      cams.push_back(p.cameras[p.image_camera[v]]);
    }
    pixels.clear();
    for (int i : members)
      for (const BundleObservation* o : tracks[i]) {
        pixels.push_back(o->u);
        pixels.push_back(o->v);
      }
    out.assign(3 * members.size(), NAN);
    triangulate_batch(members.size(), k, pixels.data(), cams.data(), R.data(), t.data(), out.data(),
                      nullptr);
    for (std::size_t m = 0; m < members.size(); m++)
      for (int j = 0; j < 3; j++) X[3 * members[m] + j] = out[3 * m + j];
  }
  return X;
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
// cv::triangulatePoints on each point's first two views, one call per pair of images.
std::vector<double> run_opencv(const BundleProblem& p) {
  const auto tracks = tracks_of(p);
  std::map<std::pair<int, int>, std::vector<int>> groups;
  for (std::size_t i = 0; i < tracks.size(); i++)
    groups[{tracks[i][0]->image, tracks[i][1]->image}].push_back(static_cast<int>(i));
  std::vector<double> X(p.points.size(), NAN);
  auto normalised = [&](int image, const std::vector<cv::Point2d>& px) {
    const CameraModel& c = p.cameras[p.image_camera[image]];
    const double* k = c.params();
    const bool two = c.focal_count() == 2;
    const double fx = k[0], fy = two ? k[1] : k[0], cx = k[two ? 2 : 1], cy = k[two ? 3 : 2];
    cv::Mat K = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
    cv::Mat dist;
    if (c.type() == CameraModelType::OpenCV)
      dist = (cv::Mat_<double>(1, 4) << k[4], k[5], k[6], k[7]);
    else if (c.type() == CameraModelType::SimpleRadial)
      dist = (cv::Mat_<double>(1, 4) << k[3], 0, 0, 0);
    std::vector<cv::Point2d> out;
    cv::undistortPoints(px, out, K, dist);
    return out;
  };
  auto projection = [&](int image) -> cv::Mat {
    const CameraPose& q = p.poses[image];
    return (cv::Mat_<double>(3, 4) << q.R[0][0], q.R[0][1], q.R[0][2], q.t[0], q.R[1][0], q.R[1][1],
            q.R[1][2], q.t[1], q.R[2][0], q.R[2][1], q.R[2][2], q.t[2]);
  };
  for (const auto& [pair, members] : groups) {
    std::vector<cv::Point2d> a, b;
    for (int i : members) {
      a.emplace_back(tracks[i][0]->u, tracks[i][0]->v);
      b.emplace_back(tracks[i][1]->u, tracks[i][1]->v);
    }
    cv::Mat H;
    cv::triangulatePoints(projection(pair.first), projection(pair.second), normalised(pair.first, a),
                          normalised(pair.second, b), H);
    for (std::size_t m = 0; m < members.size(); m++)
      for (int j = 0; j < 3; j++)
        X[3 * members[m] + j] = H.at<double>(j, static_cast<int>(m)) / H.at<double>(3, static_cast<int>(m));
  }
  return X;
}
#endif

template <class F>
Measure timed(const BundleProblem& p, const BundleProblem& truth, F&& f) {
  double best = INFINITY;
  std::vector<double> X;
  for (int turn = 0; turn < 3; turn++) {
    const auto t0 = std::chrono::steady_clock::now();
    X = f(p);
    best = std::min(best, seconds_since(t0));
  }
  Measure m = judge(p, truth, X);
  m.microseconds = 1e6 * best / static_cast<double>(p.points.size() / 3);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = report_csv::parse_quick(argc, argv);
  const CameraModel pinhole = CameraModel::pinhole(800, 800, 600, 450);
  const CameraModel opencv = CameraModel::opencv(780, 785, 600, 450, -0.15, 0.03, 5e-4, -3e-4);
  std::vector<Cell> cells;
  for (int images : {10, 30, 100}) {
    for (int points : {1000, 10000}) {
      if (quick && (images > 30 || points > 1000)) continue;
      for (int lens = 0; lens < 2; lens++) {
        Cell c{lens ? "OPENCV" : "PINHOLE", {}};
        c.scene.images = images;
        c.scene.points = points;
        c.scene.visibility = 0.3;
        c.scene.cameras = {lens ? opencv : pinhole};
        cells.push_back(c);
      }
    }
  }
  report_csv::Table table("triangulate_observations",
                          {"images", "points", "camera", "method", "mean_rms_px", "median_rel_3d",
                           "us_per_point"});
  std::printf("triangulate_observations beside the peers (1 px noise, true poses held)\n\n");
  std::printf("| images | points | camera | view sets | method | mean RMS px | median 3-D error / distance | us per point | time ratio |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Cell& c : cells) {
    const BundleProblem truth = bundle_scene::make_scene(c.scene);
    BundleProblem p = truth;
    std::map<std::vector<int>, int> sets;
    for (const auto& track : tracks_of(p)) {
      std::vector<int> v;
      for (const BundleObservation* o : track) v.push_back(o->image);
      sets[v]++;
    }
    struct Row {
      const char* method;
      Measure m;
    };
    std::vector<Row> rows;
    rows.push_back({"Zelkon triangulate_observations", timed(p, truth, run_zelkon)});
    rows.push_back({"Zelkon triangulate_batch per view set", timed(p, truth, run_batches)});
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
    rows.push_back({"OpenCV undistortPoints + triangulatePoints (first two views)", timed(p, truth, run_opencv)});
#endif
    for (const Row& r : rows) {
      std::printf("| %d | %d | %s | %zu | %s | %.4f | %.2e | %.2f | %.2f |\n", c.scene.images,
                  c.scene.points, c.name, sets.size(), r.method, r.m.pixel, r.m.relative,
                  r.m.microseconds, rows[0].m.microseconds / r.m.microseconds);
      table.row({c.scene.images, c.scene.points, c.name, r.method, r.m.pixel, r.m.relative,
                 r.m.microseconds});
    }
  }
  std::printf("\ntime ratio: Zelkon triangulate_observations' time over the row's.\n");
  return 0;
}
