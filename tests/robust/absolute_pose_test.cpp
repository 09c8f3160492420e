// estimate_absolute_pose and its bearings form: the pose and the inlier set under outliers,
// repeatability, and refused input.
#include "zelkon/absolute_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/scene.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

constexpr double kF = 800.0, kCx = 320.0, kCy = 240.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Scene {
  CameraPose truth;
  std::vector<double> world, pixels, bearings;
  std::vector<char> clean;
};

// n points 3 to 10 units in front of a known camera, seen with Gaussian pixel noise; the
// outliers are moved at least 20 px away from their true pixel, so the inlier set of the
// true pose at a 2 px threshold is known (noise stays below 1 px by construction).
Scene MakeScene(int n, double outlier_ratio, double noise, unsigned seed) {
  Scene s;
  EulerAngleOPK2Matrix(s.truth.R, 0.4, -0.3, 2.1);
  const double t[3] = {0.3, -0.5, 1.0};
  std::memcpy(s.truth.t, t, sizeof t);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 640.0), v(0.0, 480.0), depth(3.0, 10.0),
      unit(0.0, 1.0), angle(0.0, 2 * M_PI), push(20.0, 200.0);
  std::normal_distribution<double> g(0.0, noise);
  const int outliers = static_cast<int>(std::lround(outlier_ratio * n));
  for (int k = 0; k < n; ++k) {
    const double pu = u(rng), pv = v(rng), z = depth(rng);
    const double x[3] = {z * (pu - kCx) / kF, z * (pv - kCy) / kF, z};
    double X[3];
    zelkon_scene::to_world(s.truth, x, X);
    s.world.insert(s.world.end(), X, X + 3);
    double ou = pu, ov = pv;
    const bool clean = k >= outliers;
    if (clean) {
      ou += std::fmax(-0.9, std::fmin(0.9, g(rng)));
      ov += std::fmax(-0.9, std::fmin(0.9, g(rng)));
    } else {
      const double a = angle(rng), d = push(rng);
      ou += d * std::cos(a);
      ov += d * std::sin(a);
    }
    s.pixels.push_back(ou);
    s.pixels.push_back(ov);
    const double r[3] = {(ou - kCx) / kF, (ov - kCy) / kF, 1.0};
    const double scale = 0.5 + unit(rng);  // bearings of any length
    for (double c : r) s.bearings.push_back(c * scale);
    s.clean.push_back(clean ? 1 : 0);
  }
  // Shuffle so that outliers are not grouped.
  std::vector<int> order(n);
  for (int k = 0; k < n; ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), rng);
  Scene out = s;
  for (int k = 0; k < n; ++k) {
    const int o = order[k];
    for (int i = 0; i < 3; ++i) out.world[3 * k + i] = s.world[3 * o + i];
    for (int i = 0; i < 3; ++i) out.bearings[3 * k + i] = s.bearings[3 * o + i];
    for (int i = 0; i < 2; ++i) out.pixels[2 * k + i] = s.pixels[2 * o + i];
    out.clean[k] = s.clean[o];
  }
  return out;
}

using zelkon_scene::rotation_error_deg;
using zelkon_scene::translation_error;

AbsolutePoseResult Pinhole(const Scene& s, const AbsolutePoseOptions& o) {
  return estimate_absolute_pose(static_cast<int>(s.clean.size()), s.world.data(),
                                s.pixels.data(), kF, kF, kCx, kCy, o);
}
AbsolutePoseResult Bearings(const Scene& s, const AbsolutePoseOptions& o) {
  return estimate_absolute_pose_bearings(static_cast<int>(s.clean.size()), s.world.data(),
                                         s.bearings.data(), o);
}

TEST(AbsolutePose, RecoversPoseAndInliersFromNoneToEightyPercentOutliers) {
  for (double ratio : {0.0, 0.1, 0.3, 0.5, 0.7, 0.8}) {
    for (bool bearings : {false, true}) {
      SCOPED_TRACE(std::to_string(ratio) + (bearings ? " bearings" : " pinhole"));
      const Scene s = MakeScene(200, ratio, 0.5, 5u + static_cast<unsigned>(ratio * 10));
      AbsolutePoseOptions o;
      o.max_error = bearings ? 2.0 / kF : 2.0;
      const AbsolutePoseResult r = bearings ? Bearings(s, o) : Pinhole(s, o);
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_STREQ("", r.message);
      EXPECT_LT(rotation_error_deg(r.pose, s.truth), 0.1);
      EXPECT_LT(translation_error(r.pose, s.truth), 0.02);
      EXPECT_EQ(s.clean, r.inliers);
      int count = 0;
      for (char c : s.clean) count += c;
      EXPECT_EQ(count, r.inlier_count);
      EXPECT_GT(r.rms, 0.0);
      EXPECT_LT(r.rms, bearings ? 1.0 / kF : 1.0);
      EXPECT_GE(r.iterations, 1);
    }
  }
}

// Noise-free data: the refined pose is exact to rounding, and so are the errors.
TEST(AbsolutePose, ExactDataGiveTheExactPose) {
  const Scene s = MakeScene(50, 0.3, 0.0, 3u);
  for (bool bearings : {false, true}) {
    AbsolutePoseOptions o;
    o.max_error = bearings ? 1e-3 : 1.0;
    const AbsolutePoseResult r = bearings ? Bearings(s, o) : Pinhole(s, o);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_LT(rotation_error_deg(r.pose, s.truth), 1e-8);
    EXPECT_LT(translation_error(r.pose, s.truth), 1e-9);
    EXPECT_LT(r.rms, bearings ? 1e-12 : 1e-9);
  }
}

TEST(AbsolutePose, TheSameSeedGivesTheSameResult) {
  const Scene s = MakeScene(300, 0.6, 1.0, 8u);
  for (bool bearings : {false, true}) {
    AbsolutePoseOptions o;
    o.max_error = bearings ? 2.0 / kF : 2.0;
    o.seed = 12345;
    const AbsolutePoseResult a = bearings ? Bearings(s, o) : Pinhole(s, o);
    const AbsolutePoseResult b = bearings ? Bearings(s, o) : Pinhole(s, o);
    ASSERT_TRUE(a.success);
    EXPECT_EQ(0, std::memcmp(&a.pose, &b.pose, sizeof a.pose));
    EXPECT_EQ(a.inliers, b.inliers);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.rms, b.rms);
    // Another seed draws other samples and still finds the pose.
    o.seed = 99;
    const AbsolutePoseResult c = bearings ? Bearings(s, o) : Pinhole(s, o);
    ASSERT_TRUE(c.success);
    EXPECT_LT(rotation_error_deg(c.pose, a.pose), 0.05);
  }
}

// Without the final refinement the pose is that of the best locally optimised sample: still
// close. The final refinement (over the points within twice the threshold) brings the pose
// nearer the truth over a set of scenes, and keeps the inliers.
TEST(AbsolutePose, FinalRefinementBringsThePoseCloser) {
  double plain_sum = 0.0, refined_sum = 0.0;
  for (unsigned seed = 21; seed < 31; ++seed) {
    const Scene s = MakeScene(150, 0.5, 1.0, seed);
    AbsolutePoseOptions o;
    o.max_error = 2.0;
    const AbsolutePoseResult refined = Pinhole(s, o);
    o.refine = false;
    const AbsolutePoseResult plain = Pinhole(s, o);
    ASSERT_TRUE(refined.success && plain.success);
    EXPECT_LT(rotation_error_deg(plain.pose, s.truth), 0.5);
    EXPECT_GE(refined.inlier_count, plain.inlier_count);
    plain_sum += rotation_error_deg(plain.pose, s.truth);
    refined_sum += rotation_error_deg(refined.pose, s.truth);
  }
  EXPECT_LT(refined_sum, plain_sum);
}

struct BadCase {
  const char* name;
  int n;
  void (*spoil)(Scene&, AbsolutePoseOptions&, double* intrinsics);
  bool pinhole, bearings;  // which forms the case applies to
  const char* message_part;
};

TEST(AbsolutePose, RefusesBadInputAndSaysWhy) {
  const BadCase cases[] = {
      {"two correspondences", 2, [](Scene&, AbsolutePoseOptions&, double*) {}, true, true,
       "at least 3"},
      {"no correspondences", 0, [](Scene&, AbsolutePoseOptions&, double*) {}, true, true,
       "at least 3"},
      {"negative count", -5, [](Scene&, AbsolutePoseOptions&, double*) {}, true, true,
       "at least 3"},
      {"NaN world point", 20, [](Scene& s, AbsolutePoseOptions&, double*) { s.world[7] = kNaN; },
       true, true, "world_points"},
      {"infinite pixel", 20, [](Scene& s, AbsolutePoseOptions&, double*) { s.pixels[3] = kInf; },
       true, false, "image_points"},
      {"NaN bearing", 20, [](Scene& s, AbsolutePoseOptions&, double*) { s.bearings[4] = kNaN; },
       false, true, "bearings"},
      {"zero-length bearing", 20,
       [](Scene& s, AbsolutePoseOptions&, double*) {
         s.bearings[9] = s.bearings[10] = s.bearings[11] = 0.0;
       },
       false, true, "zero length"},
      {"zero threshold", 20, [](Scene&, AbsolutePoseOptions& o, double*) { o.max_error = 0.0; },
       true, true, "max_error"},
      {"negative threshold", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.max_error = -1.0; }, true, true,
       "max_error"},
      {"NaN threshold", 20, [](Scene&, AbsolutePoseOptions& o, double*) { o.max_error = kNaN; },
       true, true, "max_error"},
      {"infinite threshold", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.max_error = kInf; }, true, true,
       "max_error"},
      {"bearings threshold of pi/2", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.max_error = M_PI / 2; }, false, true,
       "radians"},
      {"bearings with the pixel default", 20, [](Scene&, AbsolutePoseOptions&, double*) {},
       false, true, "radians"},
      {"confidence 0", 20, [](Scene&, AbsolutePoseOptions& o, double*) { o.confidence = 0.0; },
       true, true, "confidence"},
      {"confidence 1", 20, [](Scene&, AbsolutePoseOptions& o, double*) { o.confidence = 1.0; },
       true, true, "confidence"},
      {"NaN confidence", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.confidence = kNaN; }, true, true,
       "confidence"},
      {"no iterations", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.max_iterations = 0; }, true, true,
       "max_iterations"},
      {"min above max iterations", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.min_iterations = o.max_iterations + 1; },
       true, true, "min_iterations"},
      {"min_inliers below 4", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.min_inliers = 3; }, true, true,
       "min_inliers"},
      {"bearings threshold in pixels", 20,
       [](Scene&, AbsolutePoseOptions& o, double*) { o.max_error = 1.0; }, false, true,
       "radians"},
      {"zero focal length", 20, [](Scene&, AbsolutePoseOptions&, double* k) { k[0] = 0.0; },
       true, false, "fx"},
      {"NaN principal point", 20, [](Scene&, AbsolutePoseOptions&, double* k) { k[3] = kNaN; },
       true, false, "cx"},
  };
  for (const BadCase& c : cases) {
    for (bool bearings : {false, true}) {
      if (bearings ? !c.bearings : !c.pinhole) continue;
      SCOPED_TRACE(std::string(c.name) + (bearings ? " (bearings)" : " (pinhole)"));
      Scene s = MakeScene(20, 0.0, 0.0, 1u);
      AbsolutePoseOptions o;
      o.max_error = bearings && std::strstr(c.name, "default") == nullptr ? 0.003 : 2.0;
      double k[4] = {kF, kF, kCx, kCy};
      c.spoil(s, o, k);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const AbsolutePoseResult r =
          bearings ? estimate_absolute_pose_bearings(c.n, s.world.data(), s.bearings.data(), o)
                   : estimate_absolute_pose(c.n, s.world.data(), s.pixels.data(), k[0], k[1],
                                            k[2], k[3], o);
      EXPECT_EQ("", testing::internal::GetCapturedStdout());
      EXPECT_EQ("", testing::internal::GetCapturedStderr());
      EXPECT_FALSE(r.success);
      EXPECT_NE(nullptr, std::strstr(r.message, c.message_part)) << r.message;
      EXPECT_TRUE(r.inliers.empty());
      EXPECT_EQ(0, r.iterations);  // refused before any sample
    }
  }
  // Null arrays.
  Scene s = MakeScene(20, 0.0, 0.0, 1u);
  AbsolutePoseOptions o;
  EXPECT_FALSE(estimate_absolute_pose(20, nullptr, s.pixels.data(), kF, kF, kCx, kCy, o).success);
  EXPECT_FALSE(estimate_absolute_pose(20, s.world.data(), nullptr, kF, kF, kCx, kCy, o).success);
  o.max_error = 0.01;
  EXPECT_FALSE(estimate_absolute_pose_bearings(20, s.world.data(), nullptr, o).success);
}

// Data that no pose explains: the run takes place and reports that nothing was found, with
// one zero flag per correspondence.
TEST(AbsolutePose, AllOutliersFindNoPose) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-5.0, 5.0), px(0.0, 640.0);
  const int n = 60;
  std::vector<double> world, pixels, bearings;
  for (int k = 0; k < n; ++k) {
    world.insert(world.end(), {u(rng), u(rng), 10.0 + u(rng)});
    pixels.insert(pixels.end(), {px(rng), px(rng)});
    bearings.insert(bearings.end(), {u(rng), u(rng), u(rng)});
  }
  AbsolutePoseOptions o;
  o.max_error = 1e-9;
  o.max_iterations = 300;
  const AbsolutePoseResult r =
      estimate_absolute_pose(n, world.data(), pixels.data(), kF, kF, kCx, kCy, o);
  EXPECT_FALSE(r.success);
  EXPECT_NE(nullptr, std::strstr(r.message, "no pose"));
  EXPECT_EQ(std::vector<char>(n, 0), r.inliers);
  EXPECT_EQ(300, r.iterations);
  const AbsolutePoseResult b = estimate_absolute_pose_bearings(n, world.data(), bearings.data(), o);
  EXPECT_FALSE(b.success);
  EXPECT_EQ(std::vector<char>(n, 0), b.inliers);
  // Three correspondences: a sample explains them exactly, but a pose needs a fourth inlier.
  o.max_error = 2.0;
  const Scene s = MakeScene(3, 0.0, 0.0, 2u);
  const AbsolutePoseResult three = Pinhole(s, o);
  EXPECT_FALSE(three.success);
  EXPECT_EQ(std::vector<char>(3, 0), three.inliers);
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

// World points on one line leave the turn about it free: the run refuses to report one of
// the many poses that fit (ZRansacP3P, which keeps its described behaviour, accepts one).
TEST(AbsolutePose, CollinearWorldPointsGiveNoPose) {
  Scene s = MakeScene(30, 0.0, 0.0, 6u);
  const int n = 30;
  std::vector<double> world, pixels, bearings;
  for (int k = 0; k < n; ++k) {
    const double X[3] = {1.0 + 0.3 * k, 2.0 - 0.1 * k, 6.0 + 0.2 * k};
    double x[3];
    zelkon_scene::to_camera(s.truth, X, x);
    world.insert(world.end(), X, X + 3);
    pixels.push_back(kF * x[0] / x[2] + kCx);
    pixels.push_back(kF * x[1] / x[2] + kCy);
    bearings.insert(bearings.end(), x, x + 3);
  }
  AbsolutePoseOptions o;
  o.max_error = 2.0;
  const AbsolutePoseResult r =
      estimate_absolute_pose(n, world.data(), pixels.data(), kF, kF, kCx, kCy, o);
  // The three-point solver finds no pose from collinear points, and inliers found on a line
  // are refused as well: either way no pose, and the message says which.
  auto no_pose = [](const AbsolutePoseResult& a) {
    return std::strstr(a.message, "line") != nullptr || std::strstr(a.message, "no pose");
  };
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(no_pose(r)) << r.message;
  EXPECT_EQ(std::vector<char>(n, 0), r.inliers);
  o.max_error = 2.0 / kF;
  const AbsolutePoseResult b =
      estimate_absolute_pose_bearings(n, world.data(), bearings.data(), o);
  EXPECT_FALSE(b.success);
  EXPECT_TRUE(no_pose(b)) << b.message;
}

// Noise-free inliers and one outlier just past the threshold: the final refinement reaches
// past the threshold only as far as the inliers' noise suggests, so the outlier cannot pull
// the exact pose (it did when the reach was a fixed twice the threshold).
TEST(AbsolutePose, AnOutlierJustPastTheThresholdLeavesAnExactPose) {
  for (bool bearings : {false, true}) {
    SCOPED_TRACE(bearings ? "bearings" : "pinhole");
    Scene s = MakeScene(40, 0.0, 0.0, 9u);
    s.pixels[0] += 3.2;  // 1.6 times the threshold
    s.bearings[0] = (s.pixels[0] - kCx) / kF * s.bearings[2];
    AbsolutePoseOptions o;
    o.max_error = bearings ? 2.0 / kF : 2.0;
    const AbsolutePoseResult r = bearings ? Bearings(s, o) : Pinhole(s, o);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(0, r.inliers[0]);
    EXPECT_EQ(39, r.inlier_count);
    // The angular residuals resolve about 1e-8 rad; the outlier's pull was near 0.1 degree.
    EXPECT_LT(rotation_error_deg(r.pose, s.truth), bearings ? 1e-5 : 1e-8);
    EXPECT_LT(translation_error(r.pose, s.truth), bearings ? 1e-6 : 1e-9);
  }
}

// Many correspondences: one pass, every one an inlier.
TEST(AbsolutePose, FiftyThousandCorrespondences) {
  const Scene s = MakeScene(50000, 0.0, 0.5, 12u);
  AbsolutePoseOptions o;
  o.max_error = 2.0;
  const AbsolutePoseResult r = Pinhole(s, o);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(50000, r.inlier_count);
  EXPECT_LT(rotation_error_deg(r.pose, s.truth), 0.01);
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

// Bearings of any finite length, up to a component of the largest double or down among the
// denormals, are directions only: the pose and the inliers are those of the bearings at unit
// scale (the fuzz target's own check once overflowed on such a bearing; the library did not).
TEST(AbsolutePose, BearingsOfExtremeLengthAreDirectionsOnly) {
  const Scene s = MakeScene(60, 0.3, 0.5, 14u);
  AbsolutePoseOptions o;
  o.max_error = 2.0 / kF;
  const AbsolutePoseResult unit = Bearings(s, o);
  ASSERT_TRUE(unit.success) << unit.message;
  const double kMax = std::numeric_limits<double>::max();
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode == 0 ? "largest component the largest double"
                           : mode == 1 ? "lengths near 1e300" : "denormal lengths");
    Scene scaled = s;
    for (int k = 0; k < 60; ++k) {
      double* b = &scaled.bearings[3 * k];
      const double big = std::fmax(std::fabs(b[0]), std::fmax(std::fabs(b[1]), std::fabs(b[2])));
      for (int i = 0; i < 3; ++i)
        b[i] = mode == 0 ? b[i] / big * kMax : b[i] * (mode == 1 ? 1e300 : 1e-310);
    }
    const AbsolutePoseResult r = Bearings(scaled, o);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(unit.inliers, r.inliers);
    // Denormal components keep fewer digits: the directions differ in about the 13th.
    const double tolerance = mode == 2 ? 1e-9 : 1e-12;
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(unit.pose.R[i / 3][i % 3], r.pose.R[i / 3][i % 3], tolerance);
  }
}

}  // namespace
}  // namespace Zelkon
