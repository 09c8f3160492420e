// triangulate_batch (K and camera-model forms) and triangulate_batch_directions: each track
// exactly as triangulate_n gives it, on any number of threads, and the refused inputs.
// camera_batch_test.cpp has what the camera models themselves bring.
#include "zelkon/triangulation_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/capture.h"
#include "triangulation/scene.h"
#include "zelkon/triangulation.h"

namespace triangulation_test {
namespace {

using Zelkon::CameraModel;
using Zelkon::TriangulationBatchOptions;
using Zelkon::TriangulationBatchResult;

// The three forms of a batch.
enum class Form { pixels, directions, cameras };
const char* form_name(Form f) {
  return f == Form::pixels ? "pixels" : f == Form::directions ? "directions" : "cameras";
}

// Calibration matrices, rotations and translations of make_scene; the batch asks K to be
// upper triangular, which make_scene's are. The camera-model form sees the same views through
// distorting models with make_scene's focal lengths and principal points: radial-tangential,
// and a fisheye in every third view.
struct Batch {
  Scene scene;
  std::vector<CameraModel> cameras;
  std::size_t n = 0;
  std::vector<double> pixels, directions, model_pixels;  // 2k, 3k and 2k per track
};

std::vector<CameraModel> distorting_cameras(const Scene& s) {
  std::vector<CameraModel> cameras;
  for (int i = 0; i < s.k; i++) {
    const double* K = &s.K[9 * i];
    cameras.push_back(i % 3 == 2 ? CameraModel::opencv_fisheye(K[0], K[4], K[2], K[5], 0.03,
                                                               -0.004, 0.0005, -0.00003)
                                 : CameraModel::opencv(K[0], K[4], K[2], K[5], -0.25, 0.08,
                                                       0.001, -0.0015, 0.0));
  }
  return cameras;
}

// n noisy tracks in k views; a few tracks spoilt (a NaN pixel, a zero direction).
Batch make_batch(std::size_t n, int k, unsigned seed) {
  Batch b;
  b.scene = make_scene(k);
  b.cameras = distorting_cameras(b.scene);
  b.n = n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> box(-1, 1);
  std::normal_distribution<double> noise(0, 0.5);
  for (std::size_t i = 0; i < n; i++) {
    const double X[3] = {box(rng), box(rng), box(rng)};
    std::vector<double> uv = b.scene.pixels(X), d = b.scene.directions(X), m(2 * k);
    for (int j = 0; j < k; j++) {
      double c[3];
      b.scene.camera_point(j, X, c);
      b.cameras[j].project(c, &m[2 * j]);
    }
    for (double& v : uv) v += noise(rng);
    for (double& v : m) v += noise(rng);
    for (double& v : d) v *= 1 + 1e-3 * noise(rng);
    if (i % 97 == 5) uv[1] = m[1] = std::numeric_limits<double>::quiet_NaN();
    if (i % 89 == 7) d[3] = d[4] = d[5] = 0;
    b.pixels.insert(b.pixels.end(), uv.begin(), uv.end());
    b.directions.insert(b.directions.end(), d.begin(), d.end());
    b.model_pixels.insert(b.model_pixels.end(), m.begin(), m.end());
  }
  return b;
}

struct Output {
  std::vector<double> points, errors;
  TriangulationBatchResult result;
};

// One call of the given form. n, k and the arrays default to the batch's own.
TriangulationBatchResult call(const Batch& b, Form form, std::size_t n, int k, double* points,
                              double* errors, const TriangulationBatchOptions& options) {
  const Scene& s = b.scene;
  switch (form) {
    case Form::pixels:
      return Zelkon::triangulate_batch(n, k, b.pixels.data(), s.K.data(), s.R.data(), s.t.data(),
                                       points, errors, options);
    case Form::directions:
      return Zelkon::triangulate_batch_directions(n, k, b.directions.data(), s.R.data(),
                                                  s.t.data(), points, errors, options);
    case Form::cameras:
      return Zelkon::triangulate_batch(n, k, b.model_pixels.data(),
                                       b.cameras.empty() ? nullptr : b.cameras.data(), s.R.data(),
                                       s.t.data(), points, errors, options);
  }
  return {};
}

Output run_batch(const Batch& b, Form form, int threads) {
  Output o;
  o.points.assign(3 * b.n, -7);
  o.errors.assign(b.n, -7);
  TriangulationBatchOptions options;
  options.threads = threads;
  o.result = call(b, form, b.n, b.scene.k, o.points.data(), o.errors.data(), options);
  return o;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every pixel track gives triangulate_n's point and error to the last bit, spoilt tracks NaN,
// and the count of finite points is right; two views, three, and more than fit on a stack.
TEST(TriangulateBatch, EachTrackIsTheSingleTrackCall) {
  for (int k : {2, 3, 5, 40}) {
    const Batch b = make_batch(300, k, 100 + k);
    const Scene& s = b.scene;
    for (bool directions : {false, true}) {
      const Output o = run_batch(b, directions ? Form::directions : Form::pixels, 1);
      ASSERT_TRUE(o.result.success) << o.result.message;
      EXPECT_EQ(o.result.threads, 1);
      std::size_t finite = 0;
      for (std::size_t i = 0; i < b.n; i++) {
        double X[3], e;
        if (directions)
          Zelkon::triangulate_n(k, &b.directions[3 * k * i], X, s.R.data(), s.t.data(), &e);
        else
          Zelkon::triangulate_n(k, &b.pixels[2 * k * i], X, s.K.data(), s.R.data(), s.t.data(),
                                &e, false);
        finite += std::isfinite(X[0]);
        if (directions) {
          // The batch refines on the tangent rows, the single-track call on azimuth and
          // elevation: the same tracks are spoilt, and the points agree within the noise.
          ASSERT_EQ(std::isfinite(o.points[3 * i]), std::isfinite(X[0])) << "track " << i;
          if (std::isfinite(X[0])) {
            for (int c = 0; c < 3; c++) EXPECT_NEAR(o.points[3 * i + c], X[c], 0.05) << i;
          }
          continue;
        }
        for (int c = 0; c < 3; c++)
          ASSERT_TRUE(same_bits(o.points[3 * i + c], X[c]))
              << "k " << k << " track " << i << " " << o.points[3 * i + c] << " " << X[c];
        ASSERT_TRUE(same_bits(o.errors[i], e)) << "k " << k << " track " << i;
      }
      EXPECT_EQ(o.result.finite, finite);
      EXPECT_LT(finite, b.n);  // the spoilt tracks
      EXPECT_GT(finite, b.n * 9 / 10);
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Forward-looking pinhole views, the directions K^-1 (u, v, 1) of the same noisy pixels: the
// tangent rows leave no direction at a pole, and the direction batch is as accurate as the
// pixel batch (median 3-D error at most 1.01 times its). Its error is the root mean square of
// the sines of the angles between each observed direction and the point's.
TEST(TriangulateBatch, DirectionsAreAsAccurateAsPixels) {
  for (int k : {2, 3, 5}) {
    SCOPED_TRACE(k);
    const Scene s = make_scene(k);
    const std::size_t n = 400;
    std::mt19937 rng(700 + k);
    std::uniform_real_distribution<double> box(-1, 1);
    std::normal_distribution<double> noise(0, 0.5);
    std::vector<double> truth, pixels, directions;
    for (std::size_t i = 0; i < n; i++) {
      const double X[3] = {box(rng), box(rng), box(rng)};
      truth.insert(truth.end(), X, X + 3);
      std::vector<double> uv = s.pixels(X);
      for (double& v : uv) v += noise(rng);
      for (int j = 0; j < k; j++) {
        // K^-1 (u, v, 1) by back substitution (K upper triangular, K[8] = 1).
        const double* K = &s.K[9 * j];
        const double y = (uv[2 * j + 1] - K[5]) / K[4];
        const double x = (uv[2 * j] - K[2] - K[1] * y) / K[0];
        pixels.push_back(uv[2 * j]);
        pixels.push_back(uv[2 * j + 1]);
        directions.insert(directions.end(), {x, y, 1.0});
      }
    }
    std::vector<double> from_pixels(3 * n), from_directions(3 * n), errors(n);
    ASSERT_TRUE(Zelkon::triangulate_batch(n, k, pixels.data(), s.K.data(), s.R.data(), s.t.data(),
                                          from_pixels.data(), nullptr)
                    .success);
    ASSERT_TRUE(Zelkon::triangulate_batch_directions(n, k, directions.data(), s.R.data(),
                                                     s.t.data(), from_directions.data(),
                                                     errors.data())
                    .success);
    std::vector<double> ep, ed;
    for (std::size_t i = 0; i < n; i++) {
      double a = 0, b = 0;
      for (int c = 0; c < 3; c++) {
        a += std::pow(from_pixels[3 * i + c] - truth[3 * i + c], 2);
        b += std::pow(from_directions[3 * i + c] - truth[3 * i + c], 2);
      }
      ep.push_back(std::sqrt(a));
      ed.push_back(std::sqrt(b));
      // The error from the point, view by view.
      double sum = 0;
      for (int j = 0; j < k; j++) {
        double c[3];
        s.camera_point(j, &from_directions[3 * i], c);
        const double* d = &directions[3 * (k * i + j)];
        const double cr[3] = {c[1] * d[2] - c[2] * d[1], c[2] * d[0] - c[0] * d[2],
                              c[0] * d[1] - c[1] * d[0]};
        sum += (cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) /
               ((c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
      }
      EXPECT_NEAR(errors[i], std::sqrt(sum / k), 1e-12 + 1e-9 * errors[i]);
    }
    EXPECT_LE(median(ed), 1.01 * median(ep)) << median(ed) / median(ep);
  }
}

// Threads share the tracks in blocks: any number of them gives the sequential results bit
// for bit, in every form, and no more threads run than asked for or than there are blocks.
TEST(TriangulateBatch, ThreadsGiveTheSequentialResults) {
  const Batch b = make_batch(5000, 3, 7);
  for (Form form : {Form::pixels, Form::directions, Form::cameras}) {
    const Output one = run_batch(b, form, 1);
    ASSERT_TRUE(one.result.success) << form_name(form);
    EXPECT_GT(one.result.finite, b.n * 9 / 10) << form_name(form);
    for (int threads : {2, 3, 8, 0}) {
      const Output many = run_batch(b, form, threads);
      ASSERT_TRUE(many.result.success);
      EXPECT_GE(many.result.threads, 1);
      if (threads > 0) {
        EXPECT_LE(many.result.threads, threads);
      }
      EXPECT_EQ(many.result.finite, one.result.finite);
      EXPECT_EQ(std::memcmp(many.points.data(), one.points.data(), 8 * many.points.size()), 0)
          << form_name(form) << ", " << threads;
      EXPECT_EQ(std::memcmp(many.errors.data(), one.errors.data(), 8 * many.errors.size()), 0)
          << form_name(form) << ", " << threads;
    }
  }
  // A batch of one block is done on the caller's thread alone.
  const Batch small = make_batch(10, 3, 8);
  EXPECT_EQ(run_batch(small, Form::pixels, 8).result.threads, 1);
}

TEST(TriangulateBatch, ErrorsMayBeNullAndEmptyBatchesSucceed) {
  const Batch b = make_batch(50, 3, 9);
  const Scene& s = b.scene;
  std::vector<double> points(3 * b.n);
  const TriangulationBatchResult r = Zelkon::triangulate_batch(
      b.n, 3, b.pixels.data(), s.K.data(), s.R.data(), s.t.data(), points.data(), nullptr);
  ASSERT_TRUE(r.success);
  const Output with = run_batch(b, Form::pixels, 1);
  EXPECT_EQ(std::memcmp(points.data(), with.points.data(), 8 * points.size()), 0);
  std::vector<double> model_points(3 * b.n);
  ASSERT_TRUE(Zelkon::triangulate_batch(b.n, 3, b.model_pixels.data(), b.cameras.data(),
                                        s.R.data(), s.t.data(), model_points.data(), nullptr)
                  .success);
  const Output model_with = run_batch(b, Form::cameras, 1);
  EXPECT_EQ(std::memcmp(model_points.data(), model_with.points.data(), 8 * points.size()), 0);
  // n = 0 reads and writes nothing: every array may be null (a null K written as nullptr
  // still chooses the K form).
  const TriangulationBatchResult empty =
      Zelkon::triangulate_batch(0, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.finite, 0u);
  const CameraModel* no_cameras = nullptr;
  EXPECT_TRUE(Zelkon::triangulate_batch(0, 3, nullptr, no_cameras, nullptr, nullptr, nullptr,
                                        nullptr)
                  .success);
  EXPECT_TRUE(Zelkon::triangulate_batch_directions(0, 2, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr)
                  .success);
}

// Refused input: success false, a message, nothing printed and nothing written; every form
// that the case applies to.
TEST(TriangulateBatch, RefusesBadInputAndWritesNothing) {
  enum Forms { all, pixels_only, cameras_only };
  struct Case {
    std::string name;
    void (*spoil)(Batch&, std::size_t& n, int& k, int& threads, bool& null_points);
    Forms forms;
    const char* message;  // when not null, the exact message
  };
  const double nan_params[9] = {800, 800, 320, 240, NAN, 0, 0, 0, 0};
  static const CameraModel nan_camera(Zelkon::CameraModelType::OpenCV, nan_params);
  static const CameraModel zero_focal = CameraModel::opencv_fisheye(0, 800, 320, 240, 0, 0, 0, 0);
  static const CameraModel unknown(static_cast<Zelkon::CameraModelType>(7), nan_params);
  const std::vector<Case> cases = {
      {"one view", [](Batch&, std::size_t&, int& k, int&, bool&) { k = 1; }, all, nullptr},
      {"no views", [](Batch&, std::size_t&, int& k, int&, bool&) { k = 0; }, all, nullptr},
      {"negative threads", [](Batch&, std::size_t&, int&, int& threads, bool&) { threads = -1; },
       all, nullptr},
      {"sizes overflow",
       [](Batch&, std::size_t& n, int&, int&, bool&) { n = SIZE_MAX / 4; }, all, nullptr},
      {"null points", [](Batch&, std::size_t&, int&, int&, bool& null_points) { null_points = true; },
       all, nullptr},
      {"NaN in R", [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.R[13] = NAN; }, all,
       nullptr},
      {"infinite t",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.t[4] = INFINITY; }, all, nullptr},
      {"R not a rotation",
       [](Batch& b, std::size_t&, int&, int&, bool&) {
         for (int j = 9; j < 18; j++) b.scene.R[j] *= 1.01;
       },
       all, nullptr},
      {"R a reflection",
       [](Batch& b, std::size_t&, int&, int&, bool&) {
         for (int j = 9; j < 12; j++) b.scene.R[j] = -b.scene.R[j];
       },
       all, nullptr},
      {"one common centre",
       [](Batch& b, std::size_t&, int&, int&, bool&) {
         for (double& v : b.scene.t) v = 0;
       },
       all, nullptr},
      {"NaN in K", [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.K[11] = NAN; },
       pixels_only, nullptr},
      {"K not upper triangular",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.K[12] = 0.5; }, pixels_only,
       nullptr},
      {"K with a zero focal length",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.K[13] = 0; }, pixels_only,
       nullptr},
      {"null cameras", [](Batch& b, std::size_t&, int&, int&, bool&) { b.cameras.clear(); },
       cameras_only, "cameras must not be null"},
      {"a camera with a NaN coefficient",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.cameras[1] = nan_camera; },
       cameras_only, nan_camera.error()},
      {"the last camera with a zero focal length",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.cameras[2] = zero_focal; },
       cameras_only, zero_focal.error()},
      {"a camera of no known type",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.cameras[0] = unknown; }, cameras_only,
       unknown.error()},
  };
  ASSERT_FALSE(nan_camera.valid());
  ASSERT_FALSE(zero_focal.valid());
  ASSERT_FALSE(unknown.valid());
  for (const Case& c : cases) {
    for (Form form : {Form::pixels, Form::directions, Form::cameras}) {
      if (c.forms == pixels_only && form != Form::pixels) continue;
      if (c.forms == cameras_only && form != Form::cameras) continue;
      Batch b = make_batch(20, 3, 3);
      std::size_t n = b.n;
      int k = 3, threads = 1;
      bool null_points = false;
      c.spoil(b, n, k, threads, null_points);
      std::vector<double> points(60, -7), errors(20, -7);
      TriangulationBatchOptions options;
      options.threads = threads;
      double* out = null_points ? nullptr : points.data();
      TriangulationBatchResult r;
      const std::string printed = Zelkon::testing_support::stdout_of(
          [&] { r = call(b, form, n, k, out, errors.data(), options); });
      const std::string what = c.name + ", " + form_name(form);
      EXPECT_FALSE(r.success) << what;
      EXPECT_STRNE(r.message, "") << what;
      if (c.message) {
        EXPECT_STREQ(r.message, c.message) << what;
      }
      EXPECT_EQ(r.threads, 0) << what;
      EXPECT_EQ(printed, "") << what;
      for (double v : points) ASSERT_EQ(v, -7) << what;
      for (double v : errors) ASSERT_EQ(v, -7) << what;
    }
  }
}

}  // namespace
}  // namespace triangulation_test
