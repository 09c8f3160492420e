// triangulate_batch through camera models: distorted and fisheye views give noise-free
// points back, the refinement minimises the pixel residuals of the distorted image, PINHOLE
// models with one focal length give the K form, and a pixel that a model cannot unproject spoils only its own track.
// batch_test.cpp has the refusals and the threads of every form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "triangulation/scene.h"
#include "zelkon/camera_model.h"
#include "zelkon/triangulation_batch.h"

namespace triangulation_test {
namespace {

using Zelkon::CameraModel;
using Zelkon::TriangulationBatchResult;

struct Views {
  Scene scene;  // R and t (K unused)
  std::vector<CameraModel> cameras;
};

// Pixels of X in every view through its model, or false when a view cannot image X.
// *beyond_90 is set when some view sees X more than 90 degrees off its axis.
bool model_pixels(const Views& v, const double* X, double* uv, bool* beyond_90 = nullptr) {
  for (int j = 0; j < v.scene.k; j++) {
    double c[3];
    v.scene.camera_point(j, X, c);
    if (!v.cameras[j].project(c, uv + 2 * j)) return false;
    if (beyond_90 && c[2] < 0) *beyond_90 = true;
  }
  return true;
}

struct Tracks {
  std::size_t n = 0;
  std::vector<double> X, pixels;  // 3 and 2k per track
  bool beyond_90 = false;
};

// n points in the box [-h, h]^3 that every view images, at least 0.4 from every camera
// centre, their pixels disturbed by Gaussian noise of `sigma` pixels.
Tracks make_tracks(const Views& v, std::size_t n, double h, double sigma, unsigned seed) {
  Tracks t;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> box(-h, h);
  std::normal_distribution<double> noise(0, 1);
  const int k = v.scene.k;
  std::vector<double> uv(2 * k);
  while (t.n < n) {
    const double X[3] = {box(rng), box(rng), box(rng)};
    bool near = false;
    for (int j = 0; j < k; j++) {
      double c[3];
      v.scene.camera_point(j, X, c);
      near = near || std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) < 0.4;
    }
    bool beyond = false;
    if (near || !model_pixels(v, X, uv.data(), &beyond)) continue;
    t.beyond_90 = t.beyond_90 || beyond;
    for (double& p : uv) p += sigma * noise(rng);
    t.X.insert(t.X.end(), X, X + 3);
    t.pixels.insert(t.pixels.end(), uv.begin(), uv.end());
    t.n++;
  }
  return t;
}

struct Output {
  std::vector<double> points, errors;
  TriangulationBatchResult result;
};

Output run(const Views& v, const std::vector<double>& pixels, std::size_t n, int threads = 1) {
  Output o;
  o.points.assign(3 * n, -7);
  o.errors.assign(n, -7);
  Zelkon::TriangulationBatchOptions options;
  options.threads = threads;
  o.result = Zelkon::triangulate_batch(n, v.scene.k, pixels.data(), v.cameras.data(),
                                       v.scene.R.data(), v.scene.t.data(), o.points.data(),
                                       o.errors.data(), options);
  return o;
}

// The K form with each model's fx, fy, cx, cy: the distortion ignored.
Output run_ignoring_distortion(const Views& v, const std::vector<double>& pixels, std::size_t n) {
  std::vector<double> K;
  for (const CameraModel& c : v.cameras) {
    const double* p = c.params();
    const double Ki[9] = {p[0], 0, p[2], 0, p[1], p[3], 0, 0, 1};
    K.insert(K.end(), Ki, Ki + 9);
  }
  Output o;
  o.points.assign(3 * n, -7);
  o.errors.assign(n, -7);
  o.result = Zelkon::triangulate_batch(n, v.scene.k, pixels.data(), K.data(), v.scene.R.data(),
                                       v.scene.t.data(), o.points.data(), o.errors.data());
  return o;
}

// Views 3 from the origin (1 for the fisheye) through strongly distorting lenses: radial-tangential with
// k1 = -0.3, k2 = 0.1 (about 90 px at the corners of a 1280 x 960 image), the same with
// tangential terms and k3, a fisheye close enough that some points lie behind a camera's
// image plane, and one view of each kind.
struct ModelCase {
  std::string name;
  double distance, half_box;
  std::vector<CameraModel> cameras;
  bool expect_beyond_90;
};

std::vector<ModelCase> model_cases() {
  const CameraModel radial = CameraModel::opencv(400, 400, 640, 480, -0.3, 0.1, 0, 0, 0);
  const CameraModel tangential =
      CameraModel::opencv(420, 415, 630, 470, -0.28, 0.07, 0.0012, -0.0008, -0.01);
  const CameraModel fisheye =
      CameraModel::opencv_fisheye(250, 252, 640, 640, 0.02, -0.003, 0.0004, -0.00002);
  return {
      {"radial k1 = -0.3, k2 = 0.1", 3, 1.0, {radial, radial, radial, radial}, false},
      {"radial-tangential with k3", 3, 1.0, {tangential, radial, tangential}, false},
      {"fisheye beyond 90 degrees", 1.0, 0.9, {fisheye, fisheye, fisheye, fisheye}, true},
      {"one view of each kind", 3, 1.0,
       {CameraModel::pinhole(500, 505, 640, 480), radial, fisheye, tangential}, false},
  };
}

Views make_views(const ModelCase& c) {
  Views v;
  v.scene = make_scene(static_cast<int>(c.cameras.size()), c.distance);
  v.cameras = c.cameras;
  return v;
}

TEST(CameraModelBatch, DistortedViewsGiveNoiseFreePointsBack) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    const Views v = make_views(c);
    const Tracks t = make_tracks(v, 300, c.half_box, 0, 5);
    EXPECT_EQ(t.beyond_90, c.expect_beyond_90);
    const Output o = run(v, t.pixels, t.n);
    ASSERT_TRUE(o.result.success) << o.result.message;
    EXPECT_EQ(o.result.finite, t.n);
    for (std::size_t i = 0; i < t.n; i++) {
      for (int j = 0; j < 3; j++) ASSERT_NEAR(o.points[3 * i + j], t.X[3 * i + j], 1e-9) << i;
      ASSERT_LE(o.errors[i], 1e-11) << i;  // normalised units: below 1e-8 px
    }
    // The same pixels with the distortion ignored: points off by far more than rounding.
    const Output ignored = run_ignoring_distortion(v, t.pixels, t.n);
    double worst = 0;
    for (std::size_t i = 0; i < 3 * t.n; i++)
      if (std::isfinite(ignored.points[i]))
        worst = std::fmax(worst, std::fabs(ignored.points[i] - t.X[i]));
    EXPECT_GT(worst, 1e-2);
  }
}

// The cost of a track at X: the sum over views of (u - u')^2 + (v - v')^2 divided by
// (fx^2, fy^2) when `normalised` (the units of the documented error), (u', v') the model's
// projection of X.
double distorted_image_cost(const Views& v, const double* pixels, const double* X,
                            bool normalised) {
  std::vector<double> uv(2 * v.scene.k);
  if (!model_pixels(v, X, uv.data())) return HUGE_VAL;
  double sum = 0;
  for (int j = 0; j < v.scene.k; j++) {
    const double* p = v.cameras[j].params();
    const double fx = normalised ? p[0] : 1, fy = normalised ? p[1] : 1;
    const double du = (pixels[2 * j] - uv[2 * j]) / fx, dv = (pixels[2 * j + 1] - uv[2 * j + 1]) / fy;
    sum += du * du + dv * dv;
  }
  return sum;
}

// Noisy pixels: each point minimises the pixel residuals of the distorted image (every small
// step away from it raises their sum of squares), and the error is sqrt(normalised cost / k).
// A point that minimised the residuals divided by the focal lengths, or the undistorted
// normalised residuals, lies off that minimum and fails this (views of different focal
// lengths in every case).
TEST(CameraModelBatch, RefinementMinimisesThePixelResidualsOfTheDistortedImage) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    const Views v = make_views(c);
    const int k = v.scene.k;
    const Tracks t = make_tracks(v, 40, c.half_box, 0.7, 11);
    const Output o = run(v, t.pixels, t.n);
    ASSERT_TRUE(o.result.success) << o.result.message;
    for (std::size_t i = 0; i < t.n; i++) {
      const double* X = &o.points[3 * i];
      const double* uv = &t.pixels[2 * k * i];
      const double cost = distorted_image_cost(v, uv, X, false);
      ASSERT_TRUE(std::isfinite(cost)) << i;
      EXPECT_NEAR(o.errors[i], std::sqrt(distorted_image_cost(v, uv, X, true) / k),
                  1e-12 * o.errors[i])
          << i;
      const double h = 1e-6;
      for (int d = 0; d < 6; d++) {
        double Y[3] = {X[0], X[1], X[2]};
        Y[d / 2] += d % 2 ? h : -h;
        EXPECT_GT(distorted_image_cost(v, uv, Y, false), cost) << "track " << i << ", step " << d;
      }
    }
  }
}

// PINHOLE models with one focal length (fx = fy, shared by the views) are the K form with
// K = [[f, 0, cx], [0, f, cy], [0, 0, 1]]: the same points and errors to rounding on noisy
// tracks, NaN for the same spoilt tracks.
TEST(CameraModelBatch, PinholeModelsWithOneFocalLengthGiveTheKForm) {
  for (int k : {2, 3, 7}) {
    Views v;
    v.scene = make_scene(k);
    for (int j = 0; j < k; j++) {
      double* K = &v.scene.K[9 * j];
      K[1] = 0;  // no skew in a camera model
      K[0] = K[4] = 800;
      v.cameras.push_back(CameraModel::pinhole(K[0], K[4], K[2], K[5]));
    }
    Tracks t = make_tracks(v, 500, 1.0, 0.8, 20 + k);
    t.pixels[2 * k * 17 + 1] = std::numeric_limits<double>::quiet_NaN();
    t.pixels[2 * k * 40 + 2] = std::numeric_limits<double>::infinity();
    const Output model = run(v, t.pixels, t.n);
    std::vector<double> K_points(3 * t.n), K_errors(t.n);
    const TriangulationBatchResult r = Zelkon::triangulate_batch(
        t.n, k, t.pixels.data(), v.scene.K.data(), v.scene.R.data(), v.scene.t.data(),
        K_points.data(), K_errors.data());
    ASSERT_TRUE(model.result.success && r.success);
    EXPECT_EQ(model.result.finite, r.finite);
    EXPECT_EQ(r.finite, t.n - 2);
    for (std::size_t i = 0; i < t.n; i++) {
      const double scale = 1 + std::fabs(K_points[3 * i]) + std::fabs(K_points[3 * i + 1]) +
                           std::fabs(K_points[3 * i + 2]);
      for (int j = 0; j < 3; j++) {
        if (std::isnan(K_points[3 * i + j])) {
          ASSERT_TRUE(std::isnan(model.points[3 * i + j])) << "k " << k << " track " << i;
          continue;
        }
        ASSERT_NEAR(model.points[3 * i + j], K_points[3 * i + j], 1e-12 * scale)
            << "k " << k << " track " << i;
      }
      if (std::isnan(K_errors[i]))
        ASSERT_TRUE(std::isnan(model.errors[i])) << "k " << k << " track " << i;
      else
        ASSERT_NEAR(model.errors[i], K_errors[i], 1e-12 * K_errors[i]) << "k " << k << " track " << i;
    }
  }
}

// A pixel that no point of the model's field reaches (beyond the image of a radial fold or
// of a fisheye's fold), or one that is not finite: that track's point and error are NaN; the
// other tracks are what a batch without it gives, bit for bit.
TEST(CameraModelBatch, PixelsOutsideTheFieldSpoilOnlyTheirTrack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // k1 = -0.5 folds at radius 0.816, whose image lies 0.544 from the centre (272 px); the
  // fisheye d = theta - 0.1 theta^3 folds at 1.826 rad, 1.217 from the centre (365 px).
  const CameraModel radial_fold = CameraModel::opencv(500, 500, 320, 240, -0.5, 0, 0, 0, 0);
  const CameraModel fisheye_fold = CameraModel::opencv_fisheye(300, 300, 320, 240, -0.1, 0, 0, 0);
  struct Case {
    std::string name;
    int view;           // the view whose pixel is spoilt
    double u, v;        // the pixel put there
  };
  const std::vector<Case> cases = {
      {"beyond the radial fold", 1, 320 + 300, 240},
      {"beyond the fisheye fold", 2, 320, 240 - 400},
      {"NaN pixel", 0, nan, 240},
      {"infinite pixel", 2, 320, -inf},
  };
  Views v;
  v.scene = make_scene(3);
  v.cameras = {CameraModel::opencv(800, 800, 320, 240, -0.1, 0.01, 0, 0, 0), radial_fold,
               fisheye_fold};
  const Tracks t = make_tracks(v, 5, 0.5, 0.3, 31);
  const int k = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double pixel[2] = {c.u, c.v};
    double bearing[3];
    ASSERT_FALSE(v.cameras[c.view].unproject(pixel, bearing));
    std::vector<double> pixels = t.pixels;
    pixels[2 * k * 2 + 2 * c.view] = c.u;
    pixels[2 * k * 2 + 2 * c.view + 1] = c.v;
    const Output o = run(v, pixels, t.n);
    ASSERT_TRUE(o.result.success) << o.result.message;
    EXPECT_EQ(o.result.finite, t.n - 1);
    for (int j = 0; j < 3; j++) EXPECT_TRUE(std::isnan(o.points[3 * 2 + j]));
    EXPECT_TRUE(std::isnan(o.errors[2]));
    // Every other track alone.
    for (std::size_t i : {0, 1, 3, 4}) {
      const std::vector<double> one(pixels.begin() + 2 * k * i, pixels.begin() + 2 * k * (i + 1));
      const Output alone = run(v, one, 1);
      for (int j = 0; j < 3; j++) EXPECT_EQ(o.points[3 * i + j], alone.points[j]) << i;
      EXPECT_EQ(o.errors[i], alone.errors[0]) << i;
      EXPECT_NEAR(o.points[3 * i], t.X[3 * i], 0.05) << i;
    }
  }
}

}  // namespace
}  // namespace triangulation_test
