// triangulate_batch and triangulate_batch_directions: each track exactly as triangulate_n
// gives it, on any number of threads, and the refused inputs.
#include "zelkon/triangulation_batch.h"

#include <gtest/gtest.h>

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

using Zelkon::TriangulationBatchOptions;
using Zelkon::TriangulationBatchResult;

// Calibration matrices without skew, rotations and translations of make_scene; the batch
// asks K to be upper triangular, which make_scene's are.
struct Batch {
  Scene scene;
  std::size_t n = 0;
  std::vector<double> pixels, directions;  // 2k and 3k per track
};

// n noisy tracks in k views; a few tracks spoilt (a NaN pixel, a zero direction).
Batch make_batch(std::size_t n, int k, unsigned seed) {
  Batch b;
  b.scene = make_scene(k);
  b.n = n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> box(-1, 1);
  std::normal_distribution<double> noise(0, 0.5);
  for (std::size_t i = 0; i < n; i++) {
    const double X[3] = {box(rng), box(rng), box(rng)};
    std::vector<double> uv = b.scene.pixels(X), d = b.scene.directions(X);
    for (double& v : uv) v += noise(rng);
    for (double& v : d) v *= 1 + 1e-3 * noise(rng);
    if (i % 97 == 5) uv[1] = std::numeric_limits<double>::quiet_NaN();
    if (i % 89 == 7) d[3] = d[4] = d[5] = 0;
    b.pixels.insert(b.pixels.end(), uv.begin(), uv.end());
    b.directions.insert(b.directions.end(), d.begin(), d.end());
  }
  return b;
}

struct Output {
  std::vector<double> points, errors;
  TriangulationBatchResult result;
};

Output run_batch(const Batch& b, bool directions, int threads) {
  Output o;
  o.points.assign(3 * b.n, -7);
  o.errors.assign(b.n, -7);
  TriangulationBatchOptions options;
  options.threads = threads;
  const Scene& s = b.scene;
  o.result = directions ? Zelkon::triangulate_batch_directions(
                              b.n, s.k, b.directions.data(), s.R.data(), s.t.data(),
                              o.points.data(), o.errors.data(), options)
                        : Zelkon::triangulate_batch(b.n, s.k, b.pixels.data(), s.K.data(),
                                                    s.R.data(), s.t.data(), o.points.data(),
                                                    o.errors.data(), options);
  return o;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every track gives triangulate_n's point and error to the last bit, spoilt tracks NaN, and
// the count of finite points is right; two views, three, and more than fit on a stack.
TEST(TriangulateBatch, EachTrackIsTheSingleTrackCall) {
  for (int k : {2, 3, 5, 40}) {
    const Batch b = make_batch(300, k, 100 + k);
    const Scene& s = b.scene;
    for (bool directions : {false, true}) {
      const Output o = run_batch(b, directions, 1);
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
        for (int c = 0; c < 3; c++)
          ASSERT_TRUE(same_bits(o.points[3 * i + c], X[c]))
              << "k " << k << " track " << i << " " << o.points[3 * i + c] << " " << X[c];
        ASSERT_TRUE(same_bits(o.errors[i], e)) << "k " << k << " track " << i;
        finite += std::isfinite(X[0]);
      }
      EXPECT_EQ(o.result.finite, finite);
      EXPECT_LT(finite, b.n);  // the spoilt tracks
      EXPECT_GT(finite, b.n * 9 / 10);
    }
  }
}

// Threads share the tracks in blocks: any number of them gives the sequential results bit
// for bit, and no more threads run than asked for or than there are blocks.
TEST(TriangulateBatch, ThreadsGiveTheSequentialResults) {
  const Batch b = make_batch(5000, 3, 7);
  for (bool directions : {false, true}) {
    const Output one = run_batch(b, directions, 1);
    for (int threads : {2, 3, 8, 0}) {
      const Output many = run_batch(b, directions, threads);
      ASSERT_TRUE(many.result.success);
      EXPECT_GE(many.result.threads, 1);
      if (threads > 0) {
        EXPECT_LE(many.result.threads, threads);
      }
      EXPECT_EQ(many.result.finite, one.result.finite);
      EXPECT_EQ(std::memcmp(many.points.data(), one.points.data(), 8 * many.points.size()), 0)
          << threads;
      EXPECT_EQ(std::memcmp(many.errors.data(), one.errors.data(), 8 * many.errors.size()), 0)
          << threads;
    }
  }
  // A batch of one block is done on the caller's thread alone.
  const Batch small = make_batch(10, 3, 8);
  EXPECT_EQ(run_batch(small, false, 8).result.threads, 1);
}

TEST(TriangulateBatch, ErrorsMayBeNullAndEmptyBatchesSucceed) {
  const Batch b = make_batch(50, 3, 9);
  const Scene& s = b.scene;
  std::vector<double> points(3 * b.n);
  const TriangulationBatchResult r = Zelkon::triangulate_batch(
      b.n, 3, b.pixels.data(), s.K.data(), s.R.data(), s.t.data(), points.data(), nullptr);
  ASSERT_TRUE(r.success);
  const Output with = run_batch(b, false, 1);
  EXPECT_EQ(std::memcmp(points.data(), with.points.data(), 8 * points.size()), 0);
  // n = 0 reads and writes nothing: every array may be null.
  const TriangulationBatchResult empty =
      Zelkon::triangulate_batch(0, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(empty.success);
  EXPECT_EQ(empty.finite, 0u);
  EXPECT_TRUE(Zelkon::triangulate_batch_directions(0, 2, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr)
                  .success);
}

// Refused input: success false, a message, nothing printed and nothing written.
TEST(TriangulateBatch, RefusesBadInputAndWritesNothing) {
  struct Case {
    std::string name;
    void (*spoil)(Batch&, std::size_t& n, int& k, int& threads, bool& null_points);
    bool pinhole_only;
  };
  const std::vector<Case> cases = {
      {"one view", [](Batch&, std::size_t&, int& k, int&, bool&) { k = 1; }, false},
      {"no views", [](Batch&, std::size_t&, int& k, int&, bool&) { k = 0; }, false},
      {"negative threads", [](Batch&, std::size_t&, int&, int& threads, bool&) { threads = -1; },
       false},
      {"sizes overflow",
       [](Batch&, std::size_t& n, int&, int&, bool&) { n = SIZE_MAX / 4; }, false},
      {"null points", [](Batch&, std::size_t&, int&, int&, bool& null_points) { null_points = true; },
       false},
      {"NaN in R", [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.R[13] = NAN; }, false},
      {"infinite t",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.t[4] = INFINITY; }, false},
      {"R not a rotation",
       [](Batch& b, std::size_t&, int&, int&, bool&) {
         for (int j = 9; j < 18; j++) b.scene.R[j] *= 1.01;
       },
       false},
      {"R a reflection",
       [](Batch& b, std::size_t&, int&, int&, bool&) {
         for (int j = 9; j < 12; j++) b.scene.R[j] = -b.scene.R[j];
       },
       false},
      {"one common centre",
       [](Batch& b, std::size_t&, int&, int&, bool&) {
         for (double& v : b.scene.t) v = 0;
       },
       false},
      {"NaN in K", [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.K[11] = NAN; }, true},
      {"K not upper triangular",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.K[12] = 0.5; }, true},
      {"K with a zero focal length",
       [](Batch& b, std::size_t&, int&, int&, bool&) { b.scene.K[13] = 0; }, true},
  };
  for (const Case& c : cases) {
    for (bool directions : {false, true}) {
      if (directions && c.pinhole_only) continue;
      Batch b = make_batch(20, 3, 3);
      std::size_t n = b.n;
      int k = 3, threads = 1;
      bool null_points = false;
      c.spoil(b, n, k, threads, null_points);
      std::vector<double> points(60, -7), errors(20, -7);
      TriangulationBatchOptions options;
      options.threads = threads;
      const Scene& s = b.scene;
      double* out = null_points ? nullptr : points.data();
      TriangulationBatchResult r;
      const std::string printed = Zelkon::testing_support::stdout_of([&] {
        r = directions ? Zelkon::triangulate_batch_directions(n, k, b.directions.data(),
                                                              s.R.data(), s.t.data(), out,
                                                              errors.data(), options)
                       : Zelkon::triangulate_batch(n, k, b.pixels.data(), s.K.data(), s.R.data(),
                                                   s.t.data(), out, errors.data(), options);
      });
      const std::string what = c.name + (directions ? ", directions" : ", pixels");
      EXPECT_FALSE(r.success) << what;
      EXPECT_STRNE(r.message, "") << what;
      EXPECT_EQ(r.threads, 0) << what;
      EXPECT_EQ(printed, "") << what;
      for (double v : points) ASSERT_EQ(v, -7) << what;
      for (double v : errors) ASSERT_EQ(v, -7) << what;
    }
  }
}

}  // namespace
}  // namespace triangulation_test
