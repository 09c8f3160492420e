// estimate_relative_pose and its bearings form: the pose and inliers under noise and
// outliers, through a distorting model, on a plane, a pure rotation, degenerate samples,
// repeatability and refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/scene.h"
#include "relative/essential.h"
#include "robust/relative_pose_estimator.h"
#include "zelkon/rotation.h"
#include "zelkon/two_view.h"

namespace Zelkon {
namespace {

// Builds synthetic two-view matches whose pose and outliers are known, runs the estimator on them
// and compares the result with that truth. MakeScene feeds most of the tests: it fixes the
// relative pose, then fills pixel pairs and a per-match flag that stay aligned by index. The tests
// pass the pixels to estimate_relative_pose, or turn them into bearings first, and check pose,
// inlier mask, count and message. Scenes are seeded, so a failing case can be rerun exactly.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using zelkon_scene::rotation_error_deg;

// Uses atan2 of |a x b| and a.b, so the lengths of a and b cancel and the result lies in 0 to 180
// degrees. An acos of the dot product would lose the tiny angles tested here: at 1e-5 degrees the
// cosine differs from 1 by only about 1.5e-14. The sign counts: b = -a gives 180, so a translation
// pointing the wrong way fails.
double DirectionErrorDeg(const double* a, const double* b) {
  double c[3];
  detail::cross3(a, b, c);
  return std::atan2(std::sqrt(detail::dot3(c, c)), detail::dot3(a, b)) * 180.0 / M_PI;
}

// Match k is the pixel pair at p1[2k], p2[2k], with clean[k] nonzero for a true correspondence.
// For Shape::Rotation truth.t is zero rather than a unit vector.
struct Scene {
  CameraPose truth;  // |t| = 1
  std::vector<double> p1, p2;
  std::vector<char> clean;
};

enum class Shape { Depth, Plane, Rotation };

// Camera 2 sits 0.5 to 1 from camera 1 (none for a rotation) and looks at the middle of the
// scene, 4 to 8 in front of camera 1. Inliers carry noise clamped below `noise` px; outliers
// are pairs of random pixels kept only when they lie more than 10 px from their epipolar
// line, so that the inlier set of the truth is known.
Scene MakeScene(int n, double outlier_ratio, double noise, Shape shape, const CameraModel& cam,
                unsigned seed) {
  Scene s;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0), sym(-1.0, 1.0);
  // A normal distribution needs a positive sigma, so zero noise gets a placeholder of 1.0 that is
  // never drawn from.
  std::normal_distribution<double> g(0.0, noise > 0 ? noise / 2 : 1.0);
  double C[3] = {sym(rng), 0.3 * sym(rng), 0.3 * sym(rng)};
  const double len = (0.5 + 0.5 * unit(rng)) / std::sqrt(detail::dot3(C, C));
  // A pure rotation zeroes the centre only after the random draws, so the same seed still gives
  // the same rotation as the other shapes.
  for (double& v : C) v *= shape == Shape::Rotation ? 0.0 : len;
  EulerAngleOPK2Matrix(s.truth.R, 0.1 * sym(rng), 0.15 * sym(rng), 0.2 * sym(rng));
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = -detail::dot3(s.truth.R[i], C);
  const double tn = std::sqrt(detail::dot3(t, t));
  // truth.t keeps only the direction, because two views do not fix the scale. The unnormalised t
  // is still needed below to project points at their real depth. The test on tn avoids 0/0 for a
  // pure rotation.
  for (int i = 0; i < 3; ++i) s.truth.t[i] = tn > 0 ? t[i] / tn : 0.0;
  double E[3][3];
  detail::essential_from_pose(s.truth, E);
  const int outliers = static_cast<int>(std::lround(outlier_ratio * n));
  while (static_cast<int>(s.clean.size()) < n) {
    // Outliers fill the front of the lists and clean matches follow: n = 200 at ratio 0.3 gives 60
    // outliers, then 140 clean. A rejected draw stores nothing, so the next pass retries the same
    // kind and the counts come out exact.
    const bool clean = static_cast<int>(s.clean.size()) >= outliers;
    double u1[2] = {640 * unit(rng), 480 * unit(rng)}, u2[2];
    double b1[3];
    cam.unproject(u1, b1);
    if (clean) {
      double X[3];
      const double depth = 4.0 + 4.0 * unit(rng);
      // Dividing the bearing by its z makes the factor a depth along the axis. With b1[0] / b1[2]
      // = 0.4 the depth is 6 / 0.92 = 6.52 and X_x is 2.61, and 6.52 - 0.2 * 2.61 = 6 as required.
      const double plane = 6.0 / (1.0 - 0.2 * b1[0] / b1[2]);  // X_z - 0.2 X_x = 6
      for (int i = 0; i < 3; ++i) X[i] = b1[i] / b1[2] * (shape == Shape::Plane ? plane : depth);
      double x2[3];
      for (int i = 0; i < 3; ++i) x2[i] = detail::dot3(s.truth.R[i], X) + t[i];
      if (!cam.project(x2, u2) || u2[0] < 0 || u2[0] > 640 || u2[1] < 0 || u2[1] > 480) continue;
      // Sigma is noise / 2, so the clamp cuts at two sigma. The factor 0.7 bounds the shift of the
      // whole pixel, not just of one coordinate: for 0.5 px each axis moves at most 0.35, and the
      // pixel at most 0.35 * sqrt(2) = 0.495.
      if (noise > 0)
        for (double* v : {&u1[0], &u1[1], &u2[0], &u2[1]})
          *v += std::fmax(-noise, std::fmin(noise, g(rng))) * 0.7;
    } else {
      u2[0] = 640 * unit(rng);
      u2[1] = 480 * unit(rng);
      // With no translation E is zero and there are no epipolar lines to measure from, so outliers
      // of a pure rotation are kept unfiltered.
      if (shape != Shape::Rotation) {
        // Distance of u2 from the epipolar curve, to first order: the Sampson error.
        double b2[3], P[6], J1[6], J2[6], px[2];
        cam.unproject(u2, b2);
        // The projected pixel in px is discarded; the call is made for the derivatives in P, which
        // bearing_jacobian turns into J1. Both overwrite P, so J1 must be computed before the
        // second projection.
        cam.project(b1, px, P);
        detail::bearing_jacobian(b1, P, J1);
        cam.project(b2, px, P);
        detail::bearing_jacobian(b2, P, J2);
        detail::BearingMatches m{1, b1, b2, J1, J2};
        // The error is squared, so 100 stands for 10 px.
        if (detail::sampson_squared(E, m, 0) < 100.0) continue;
      }
    }
    s.p1.insert(s.p1.end(), u1, u1 + 2);
    s.p2.insert(s.p2.end(), u2, u2 + 2);
    s.clean.push_back(clean);
  }
  return s;
}

TEST(RelativePose, RecoversThePoseAndTheInliers) {
  const CameraModel pinhole = CameraModel::pinhole(800, 800, 320, 240);
  const CameraModel distorted =
      CameraModel::opencv(800, 800, 320, 240, -0.25, 0.08, 0.001, -0.0005);
  const struct {
    const char* name;
    int n;
    double outliers, noise;
    const CameraModel* camera;
    double rotation_deg, direction_deg;
  } cases[] = {
      {"noise-free", 50, 0.0, 0.0, &pinhole, 1e-6, 1e-5},
      {"noise-free, 60 % outliers", 200, 0.6, 0.0, &pinhole, 1e-6, 1e-5},
      {"0.5 px noise, 30 % outliers", 300, 0.3, 0.5, &pinhole, 0.3, 1.5},
      {"0.5 px noise, 70 % outliers", 1000, 0.7, 0.5, &pinhole, 0.3, 1.5},
      {"distortion, noise-free, 40 % outliers", 200, 0.4, 0.0, &distorted, 1e-6, 1e-5},
      {"distortion, 0.5 px noise, 30 % outliers", 300, 0.3, 0.5, &distorted, 0.3, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const Scene s = MakeScene(c.n, c.outliers, c.noise, Shape::Depth, *c.camera, seed);
      TwoViewOptions o;
      o.seed = seed;
      // Noisy clean pixels move less than 0.5 px in each image, while outliers start at 10 px, so
      // a 1 px threshold separates the two.
      o.max_error = c.noise > 0 ? 1.0 : 0.5;
      const RelativePoseResult r =
          estimate_relative_pose(c.n, s.p1.data(), s.p2.data(), *c.camera, *c.camera, o);
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_STREQ(r.message, "");
      EXPECT_LT(rotation_error_deg(r.pose, s.truth), c.rotation_deg);
      EXPECT_LT(DirectionErrorDeg(r.pose.t, s.truth.t), c.direction_deg);
      EXPECT_NEAR(detail::dot3(r.pose.t, r.pose.t), 1.0, 1e-12);
      // Must be an ASSERT: the loop below indexes r.inliers by the size of s.clean.
      ASSERT_EQ(r.inliers.size(), s.clean.size());
      int count = 0, wrong = 0;
      for (std::size_t k = 0; k < s.clean.size(); ++k) {
        count += r.inliers[k];
        wrong += r.inliers[k] && !s.clean[k];
      }
      EXPECT_EQ(count, r.inlier_count);
      EXPECT_EQ(wrong, 0);
      // Noise-free inliers are all found; noisy ones mostly (the threshold is 1 px).
      int clean = 0;
      for (char k : s.clean) clean += k;
      // For 300 matches with 30 % outliers, 210 are clean and at least 126 must be found.
      EXPECT_GE(r.inlier_count, c.noise > 0 ? clean * 6 / 10 : clean);
      EXPECT_LE(r.rms, o.max_error);
    }
  }
}

TEST(RelativePose, BearingsFormAgreesWithThePixelForm) {
  const CameraModel cam = CameraModel::pinhole(800, 800, 320, 240);
  const Scene s = MakeScene(200, 0.3, 0.0, Shape::Depth, cam, 4);
  std::vector<double> b1, b2;
  for (std::size_t k = 0; k < s.clean.size(); ++k) {
    double a[3], b[3];
    cam.unproject(&s.p1[2 * k], a);
    cam.unproject(&s.p2[2 * k], b);
    // The factors 3 and 1/7 make the bearings non-unit and different in length between the views,
    // so the test fails if the result depends on length.
    for (int i = 0; i < 3; ++i) b1.push_back(3.0 * a[i]), b2.push_back(b[i] / 7.0);
  }
  TwoViewOptions o;
  // Here the threshold is an angle: half a pixel at focal length 800 is about 0.000625 radians.
  o.max_error = 0.5 / 800;
  const RelativePoseResult r = estimate_relative_pose_bearings(200, b1.data(), b2.data(), o);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_LT(rotation_error_deg(r.pose, s.truth), 1e-6);
  EXPECT_LT(DirectionErrorDeg(r.pose.t, s.truth.t), 1e-5);
  int clean = 0;
  for (char k : s.clean) clean += k;
  EXPECT_EQ(r.inlier_count, clean);
}

// Points on a plane map between the views by a homography, just as under a pure rotation, so this
// guards against refusing a plane as if it had no translation.
TEST(RelativePose, PlanarSceneSucceeds) {
  const CameraModel cam = CameraModel::pinhole(800, 800, 320, 240);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Scene s = MakeScene(300, 0.3, 0.0, Shape::Plane, cam, seed);
    TwoViewOptions o;
    o.seed = seed;
    const RelativePoseResult r = estimate_relative_pose(300, s.p1.data(), s.p2.data(), cam, cam, o);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_LT(rotation_error_deg(r.pose, s.truth), 1e-5);
    EXPECT_LT(DirectionErrorDeg(r.pose.t, s.truth.t), 1e-4);
  }
}

TEST(RelativePose, PureRotationIsRefusedWithAReason) {
  const CameraModel cam = CameraModel::pinhole(800, 800, 320, 240);
  for (double noise : {0.0, 0.5}) {
    SCOPED_TRACE(noise);
    const Scene s = MakeScene(200, 0.2, noise, Shape::Rotation, cam, 8);
    const RelativePoseResult r =
        estimate_relative_pose(200, s.p1.data(), s.p2.data(), cam, cam, TwoViewOptions());
    EXPECT_FALSE(r.success);
    EXPECT_NE(std::string(r.message).find("pure rotation"), std::string::npos) << r.message;
    // A refusal after estimation keeps one mask entry per match, unlike refused input, which
    // leaves the mask empty.
    EXPECT_EQ(r.inliers.size(), 200u);
    EXPECT_EQ(r.inlier_count, 0);
  }
}

TEST(RelativePose, DegenerateSamplesAreSkipped) {
  // Five bearings on one plane through the centre (a line in the image), or two parallel.
  double line[5][3], spread[5][3];
  for (int k = 0; k < 5; ++k) {
    const double a = 0.1 * k - 0.2;
    const double v[3] = {a, 0.5 * a, 1.0};
    // The y values 0, 0.03, 0.12, 0.27, 0.48 follow a parabola, so no three of these bearings
    // share a plane through the centre.
    const double w[3] = {a, 0.03 * k * k, 1.0};
    detail::unit_bearing(v, line[k]);
    detail::unit_bearing(w, spread[k]);
  }
  EXPECT_TRUE(detail::degenerate_sample(line));
  EXPECT_FALSE(detail::degenerate_sample(spread));
  double repeated[5][3];
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 3; ++i) repeated[k][i] = spread[k == 4 ? 1 : k][i];
  EXPECT_TRUE(detail::degenerate_sample(repeated));

  // Every match on one image line: every sample is skipped, no pose is reported.
  const CameraModel cam = CameraModel::pinhole(800, 800, 320, 240);
  std::vector<double> p1, p2;
  for (int k = 0; k < 40; ++k) {
    // Image 1 follows y = x / 2 exactly. In image 2 the k % 3 term shifts points off a line, so
    // the degeneracy comes from the first view.
    p1.push_back(100 + 10 * k), p1.push_back(50 + 5 * k);
    p2.push_back(120 + 9 * k), p2.push_back(300 - 3 * k + (k % 3));
  }
  const RelativePoseResult r =
      estimate_relative_pose(40, p1.data(), p2.data(), cam, cam, TwoViewOptions());
  EXPECT_FALSE(r.success);
  EXPECT_STRNE(r.message, "");
}

TEST(RelativePose, SameSeedSameResult) {
  const CameraModel cam = CameraModel::pinhole(800, 800, 320, 240);
  const Scene s = MakeScene(300, 0.5, 0.5, Shape::Depth, cam, 6);
  TwoViewOptions o;
  o.seed = 42;
  const RelativePoseResult a = estimate_relative_pose(300, s.p1.data(), s.p2.data(), cam, cam, o);
  const RelativePoseResult b = estimate_relative_pose(300, s.p1.data(), s.p2.data(), cam, cam, o);
  ASSERT_TRUE(a.success);
  // Compares bytes, so even a difference in the last bit of the pose fails.
  EXPECT_EQ(std::memcmp(&a.pose, &b.pose, sizeof a.pose), 0);
  EXPECT_EQ(a.inliers, b.inliers);
  EXPECT_EQ(a.iterations, b.iterations);
}

TEST(RelativePose, RefusesBadInputThroughTheResult) {
  const CameraModel cam = CameraModel::pinhole(800, 800, 320, 240);
  const Scene s = MakeScene(20, 0.0, 0.0, Shape::Depth, cam, 2);
  const double bad_params[4] = {0.0, 800, 320, 240};
  const CameraModel invalid(CameraModelType::Pinhole, bad_params);
  struct Case {
    const char* name;
    int n;
    bool null1, null2;
    int nan_at;  // index into p2 set to NaN, or -1
    TwoViewOptions options;
    const CameraModel* camera;
    const char* message_part;
  };
  // Starts from the default options and changes one field, so a row's refusal can be traced to
  // that field.
  auto with = [](auto set) {
    TwoViewOptions o;
    set(o);
    return o;
  };
  const Case cases[] = {
      {"four matches", 4, false, false, -1, {}, &cam, "at least 5"},
      {"negative count", -3, false, false, -1, {}, &cam, "at least 5"},
      {"null pixels1", 20, true, false, -1, {}, &cam, "pixels1 is null"},
      {"null pixels2", 20, false, true, -1, {}, &cam, "pixels2 is null"},
      {"NaN pixel", 20, false, false, 7, {}, &cam, "non-finite"},
      {"zero max_error", 20, false, false, -1, with([](TwoViewOptions& o) { o.max_error = 0; }),
       &cam, "max_error"},
      {"NaN max_error", 20, false, false, -1,
       with([](TwoViewOptions& o) { o.max_error = kNaN; }), &cam, "max_error"},
      {"confidence 1", 20, false, false, -1, with([](TwoViewOptions& o) { o.confidence = 1; }),
       &cam, "confidence"},
      {"no iterations", 20, false, false, -1,
       with([](TwoViewOptions& o) { o.max_iterations = 0; }), &cam, "max_iterations"},
      {"min above max", 20, false, false, -1,
       with([](TwoViewOptions& o) { o.min_iterations = o.max_iterations + 1; }), &cam,
       "min_iterations"},
      {"invalid camera", 20, false, false, -1, {}, &invalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row keeps the NaN of one case out of the next.
    std::vector<double> p2 = s.p2;
    // Index 7 is the y coordinate of match 3.
    if (c.nan_at >= 0) p2[c.nan_at] = kNaN;
    const RelativePoseResult r =
        estimate_relative_pose(c.n, c.null1 ? nullptr : s.p1.data(), c.null2 ? nullptr : p2.data(),
                               *c.camera, *c.camera, c.options);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.inliers.empty());
    EXPECT_STRNE(r.message, "");
    EXPECT_NE(std::string(r.message).find(c.message_part), std::string::npos) << r.message;
  }
  // The bearings form: an angle below pi/2, and no zero-length bearing.
  std::vector<double> b(60, 1.0);
  TwoViewOptions pixels_sized;
  // 2.0 would be ordinary in pixels, but as an angle it exceeds pi/2, about 1.571.
  pixels_sized.max_error = 2.0;
  EXPECT_FALSE(estimate_relative_pose_bearings(20, b.data(), b.data(), pixels_sized).success);
  // Zeroes bearing 3 of 20. The others are all parallel and give no pose anyway, so the message
  // check is what ties the refusal to the zero length.
  b[9] = b[10] = b[11] = 0.0;
  const RelativePoseResult z =
      estimate_relative_pose_bearings(20, b.data(), b.data(), TwoViewOptions());
  EXPECT_FALSE(z.success);
  EXPECT_NE(std::string(z.message).find("zero length"), std::string::npos);
}

}  // namespace
}  // namespace Zelkon
