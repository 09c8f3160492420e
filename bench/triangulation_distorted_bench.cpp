// Triangulation from the pixels of a distorted image: Zelkon's camera-model batch next to
// OpenCV's usual path for such pixels, undistortPoints then triangulatePoints, on the same
// data. items/s counts points; the counters median_error_mm and rms_error_mm are each
// method's median and root-mean-square 3-D error (the data's units are metres), so that time
// and accuracy come from one run.
//   TriangulateDistorted/<method>/1000
// Data: 1000 points in a 5 x 5 x 5 box seen by two cameras 6 apart on a 30 degree arc through a
// wide lens (f = 300 px, 640 x 480, OpenCV radial-tangential k1 = -0.3, k2 = 0.1, p1 = 1e-3,
// p2 = -1e-3: up to about 60 px of distortion at the edges), 1 px noise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "triangulation_data.h"
#include "zelkon/camera_model.h"
#include "zelkon/triangulation_batch.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

namespace {

using namespace triangulation_bench;

const int kPoints = 1000;
const double kLens[9] = {300, 300, 320, 240, -0.3, 0.1, 1e-3, -1e-3, 0};

struct Distorted {
  Views views;
  Zelkon::CameraModel lens;
  std::vector<double> truth, pixels;  // 3 and 4 per point
};

const Distorted& data() {
  static const Distorted d = [] {
    Distorted d;
    d.views = make_views(2, 30);
    d.lens = Zelkon::CameraModel(Zelkon::CameraModelType::OpenCV, kLens);
    std::mt19937 rng(2468u);
    std::uniform_real_distribution<double> box(-2.5, 2.5);
    std::normal_distribution<double> noise(0.0, 1.0);
    while (static_cast<int>(d.truth.size()) < 3 * kPoints) {
      const double X[3] = {box(rng), box(rng), box(rng)};
      double uv[4];
      bool seen = true;
      for (int i = 0; i < 2 && seen; i++) {
        double c[3];
        apply3(&d.views.R[9 * i], X, c);
        for (int j = 0; j < 3; j++) c[j] += d.views.t[3 * i + j];
        seen = d.lens.project(c, uv + 2 * i) && uv[2 * i] >= 0 && uv[2 * i] <= 640 &&
               uv[2 * i + 1] >= 0 && uv[2 * i + 1] <= 480;
      }
      if (!seen) continue;
      d.truth.insert(d.truth.end(), X, X + 3);
      for (double p : uv) d.pixels.push_back(p + noise(rng));
    }
    return d;
  }();
  return d;
}

// The 3-D errors of every point, in millimetres (infinite for a point that is not finite).
std::vector<double> errors_mm(const std::vector<double>& out) {
  const Distorted& d = data();
  std::vector<double> e;
  for (int p = 0; p < kPoints; p++) {
    const double dx = out[3 * p] - d.truth[3 * p], dy = out[3 * p + 1] - d.truth[3 * p + 1],
                 dz = out[3 * p + 2] - d.truth[3 * p + 2];
    e.push_back(std::isfinite(dx + dy + dz) ? 1000 * std::sqrt(dx * dx + dy * dy + dz * dz)
                                            : HUGE_VAL);
  }
  return e;
}

void run(benchmark::State& state, const std::function<void(std::vector<double>&)>& method) {
  std::vector<double> out(3 * kPoints);
  for (auto _ : state) {
    method(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  std::vector<double> e = errors_mm(out);
  double sum = 0;
  for (double v : e) sum += v * v;
  state.counters["rms_error_mm"] = std::sqrt(sum / kPoints);
  std::nth_element(e.begin(), e.begin() + kPoints / 2, e.end());
  state.counters["median_error_mm"] = e[kPoints / 2];
}

int register_all() {
  data();
  benchmark::RegisterBenchmark("TriangulateDistorted/Zelkon/1000", [](benchmark::State& state) {
    const Distorted& d = data();
    const Zelkon::CameraModel cameras[2] = {d.lens, d.lens};
    run(state, [&](std::vector<double>& out) {
      const Zelkon::TriangulationBatchResult r =
          Zelkon::triangulate_batch(kPoints, 2, d.pixels.data(), cameras, d.views.R.data(),
                                    d.views.t.data(), out.data(), nullptr);
      if (!r.success) state.SkipWithError(r.message);
    });
  });
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  // What an OpenCV user does with distorted pixels: undistortPoints (its default iterations)
  // to normalised coordinates, then triangulatePoints with P = [R | t].
  benchmark::RegisterBenchmark(
      "TriangulateDistorted/OpenCV_undistortPoints_triangulatePoints/1000",
      [](benchmark::State& state) {
        const Distorted& d = data();
        const cv::Matx33d K(kLens[0], 0, kLens[2], 0, kLens[1], kLens[3], 0, 0, 1);
        const std::vector<double> dist(kLens + 4, kLens + 9);
        cv::Mat P[2], x[2];
        for (int i = 0; i < 2; i++) {
          P[i] = cv::Mat(3, 4, CV_64F);
          for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) P[i].at<double>(r, c) = d.views.R[9 * i + 3 * r + c];
            P[i].at<double>(r, 3) = d.views.t[3 * i + r];
          }
          x[i] = cv::Mat(kPoints, 1, CV_64FC2);
          for (int p = 0; p < kPoints; p++)
            x[i].at<cv::Vec2d>(p) = cv::Vec2d(d.pixels[4 * p + 2 * i], d.pixels[4 * p + 2 * i + 1]);
        }
        run(state, [&](std::vector<double>& out) {
          cv::Mat n0, n1, X;
          cv::undistortPoints(x[0], n0, K, dist);
          cv::undistortPoints(x[1], n1, K, dist);
          cv::triangulatePoints(P[0], P[1], n0.reshape(1, kPoints).t(), n1.reshape(1, kPoints).t(),
                                X);
          for (int p = 0; p < kPoints; p++)
            for (int r = 0; r < 3; r++) out[3 * p + r] = X.at<double>(r, p) / X.at<double>(3, p);
        });
      });
#endif
  return 0;
}

const int registered = register_all();

}  // namespace
