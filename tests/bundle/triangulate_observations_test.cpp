// triangulate_observations: points back from noise-free tracks in varying view sets and
// camera models, the pixel minimum on noisy ones (against bundle_adjust with everything but
// the points held), the same bits on any thread count, the flags, far-off worlds and refusals.
#include <zelkon/bundle_adjustment.h>
#include <zelkon/triangulate_observations.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/bundle_scene.h"

namespace Zelkon {
namespace {

using bundle_scene::SceneOptions;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

BundleProblem scene(double noise, unsigned seed = 3) {
  SceneOptions s;
  s.images = 12;
  s.points = 400;
  s.noise = noise;
  s.visibility = 0.4;
  s.seed = seed;
  s.cameras = {CameraModel::pinhole(800, 790, 600, 450),
               CameraModel::opencv(700, 705, 590, 455, -0.2, 0.05, 1e-3, -5e-4),
               CameraModel::simple_radial(760, 600, 450, -0.08)};
  return bundle_scene::make_scene(s);
}

// Sum of squared pixel residuals of point j at X through its observations.
double pixel_cost(const BundleProblem& p, int j, const double* X) {
  double sum = 0;
  for (const BundleObservation& o : p.observations) {
    if (o.point != j) continue;
    const CameraPose& pose = p.poses[o.image];
    double x[3], uv[2];
    for (int r = 0; r < 3; r++)
      x[r] = pose.R[r][0] * X[0] + pose.R[r][1] * X[1] + pose.R[r][2] * X[2] + pose.t[r];
    if (!p.cameras[p.image_camera[o.image]].project(x, uv)) return HUGE_VAL;
    sum += (uv[0] - o.u) * (uv[0] - o.u) + (uv[1] - o.v) * (uv[1] - o.v);
  }
  return sum;
}

int observation_count(const BundleProblem& p, int j) {
  int k = 0;
  for (const BundleObservation& o : p.observations) k += o.point == j;
  return k;
}

TEST(TriangulateObservations, NoiseFreeTracksGiveTheirPointsBack) {
  for (int window : {0, 3}) {  // random view sets; runs of 3 consecutive images
    SCOPED_TRACE(window);
    SceneOptions s;
    s.images = 10;
    s.points = 300;
    s.noise = 0;
    s.window = window;
    s.cameras = {CameraModel::pinhole(800, 800, 600, 450),
                 CameraModel::opencv_fisheye(400, 400, 600, 450, 0.05, -0.01, 0.002, -1e-4)};
    const BundleProblem truth = bundle_scene::make_scene(s);
    BundleProblem p = truth;
    for (double& v : p.points) v = kNaN;  // inputs are not read
    TriangulateObservationsOptions o;
    o.min_angle = 0;
    const TriangulateObservationsResult r = triangulate_observations(p, o);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.ok, s.points);
    for (int j = 0; j < s.points; j++) {
      ASSERT_EQ(r.flags[j], TriangulationFlag::Ok) << j;
      EXPECT_LT(r.errors[j], 1e-8) << j;
      for (int c = 0; c < 3; c++) EXPECT_NEAR(p.points[3 * j + c], truth.points[3 * j + c], 1e-9);
    }
  }
}

// Noisy tracks through three camera models: every point is the pixel minimum (a small step
// raises the sum of squares) and its error the RMS there; bundle_adjust holding every image
// and camera (only the points move) ends no lower, point by point, to 1e-9.
TEST(TriangulateObservations, PointsMinimiseThePixelErrorAsHeldBundleAdjustmentDoes) {
  BundleProblem p = scene(1.0);
  TriangulateObservationsOptions o;
  o.min_angle = 0;
  o.max_error = HUGE_VAL;
  const TriangulateObservationsResult r = triangulate_observations(p, o);
  ASSERT_TRUE(r.success) << r.message;
  const int n = static_cast<int>(p.points.size() / 3);
  ASSERT_EQ(r.ok, n);
  BundleProblem held = p;
  for (double& v : held.points) v += 0.01;  // bundle adjustment starts nearby
  BundleOptions b;
  for (int i = 0; i < static_cast<int>(p.poses.size()); i++) b.fixed_images.push_back(i);
  b.function_tolerance = 1e-15;
  b.max_iterations = 200;
  ASSERT_TRUE(bundle_adjust(held, b).success);
  for (int j = 0; j < n; j++) {
    const double* X = &p.points[3 * j];
    const double cost = pixel_cost(p, j, X);
    EXPECT_NEAR(r.errors[j], std::sqrt(cost / observation_count(p, j)), 1e-12 * r.errors[j]);
    EXPECT_LE(cost, pixel_cost(held, j, &held.points[3 * j]) * (1 + 1e-9)) << j;
    const double h = 1e-5;
    for (int d = 0; d < 6; d++) {
      double Y[3] = {X[0], X[1], X[2]};
      Y[d / 2] += d % 2 ? h : -h;
      EXPECT_GT(pixel_cost(p, j, Y), cost) << j << " step " << d;
    }
  }
}

TEST(TriangulateObservations, AnyThreadCountGivesTheSameBits) {
  const BundleProblem start = scene(0.7, 5);
  BundleProblem one = start;
  const TriangulateObservationsResult r1 = triangulate_observations(one);
  ASSERT_TRUE(r1.success);
  for (int threads : {0, 2, 7}) {
    BundleProblem many = start;
    TriangulateObservationsOptions o;
    o.threads = threads;
    const TriangulateObservationsResult r = triangulate_observations(many, o);
    ASSERT_TRUE(r.success);
    EXPECT_GE(r.threads, 1);
    EXPECT_EQ(std::memcmp(one.points.data(), many.points.data(), sizeof(double) * one.points.size()), 0);
    EXPECT_EQ(std::memcmp(r1.errors.data(), r.errors.data(), sizeof(double) * r.errors.size()), 0);
    EXPECT_EQ(r1.flags, r.flags);
  }
}

// A world 1e7 from its origin (a geo-referenced model): the same points, shifted.
TEST(TriangulateObservations, FarOffWorldsGiveTheShiftedPoints) {
  BundleProblem near = scene(0.5, 9);
  BundleProblem far = near;
  const double shift[3] = {1e7, -3e6, 2e5};
  for (CameraPose& pose : far.poses)
    for (int r = 0; r < 3; r++)
      pose.t[r] -= pose.R[r][0] * shift[0] + pose.R[r][1] * shift[1] + pose.R[r][2] * shift[2];
  ASSERT_TRUE(triangulate_observations(near).success);
  ASSERT_TRUE(triangulate_observations(far).success);
  for (std::size_t j = 0; j < near.points.size(); j++)
    EXPECT_NEAR(far.points[j] - shift[j % 3], near.points[j], 1e-6) << j;  // 1e7 * 1e-13
}

// One point per case in a scene of three cameras 1 apart looking down +z at points 10 away;
// each case gives its point the observations of the table.
TEST(TriangulateObservations, FlagsTellWhyAPointIsLeftAsItWas) {
  BundleProblem p;
  const CameraModel folding = CameraModel::opencv(500, 500, 320, 240, -0.5, 0, 0, 0, 0);
  p.cameras = {CameraModel::pinhole(500, 500, 320, 240), folding};
  for (int i = 0; i < 4; i++) {
    CameraPose pose{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-1.0 * i, 0, 0}};
    if (i == 3) {  // looks down -z: everything at z = 10 is behind it
      pose.R[0][0] = -1;
      pose.R[2][2] = -1;
      pose.t[0] = 3;
    }
    p.poses.push_back(pose);
    p.image_camera.push_back(i == 2 ? 1 : 0);
  }
  auto pixel = [&](int image, const double* X, double* uv) {
    const CameraPose& q = p.poses[image];
    double x[3];
    for (int r = 0; r < 3; r++) x[r] = q.R[r][0] * X[0] + q.R[r][1] * X[1] + q.R[r][2] * X[2] + q.t[r];
    if (x[2] < 0)
      for (double& v : x) v = -v;  // the mirror image, which the linear rows cannot tell apart
    return p.cameras[p.image_camera[image]].project(x, uv);
  };
  struct Case {
    const char* name;
    std::vector<int> images;
    double X[3];
    TriangulationFlag flag;
    double offset = 0;  // pixels added to the last observation's u
  };
  const std::vector<Case> cases = {
      {"three views", {0, 1, 2}, {0.5, 0.2, 10}, TriangulationFlag::Ok},
      {"one view", {1}, {0.5, 0.2, 10}, TriangulationFlag::TooFewObservations},
      {"one image twice", {0, 0}, {0.5, 0.2, 10}, TriangulationFlag::SmallAngle},
      {"far away: 0.6 degrees", {0, 1}, {0.5, 0.2, 100}, TriangulationFlag::SmallAngle},
      {"behind the fourth camera", {0, 1, 3}, {0.5, 0.2, 10}, TriangulationFlag::BehindCamera},
      {"one pixel 40 px off", {0, 1, 2}, {0.5, 0.2, 10}, TriangulationFlag::LargeError, 40},
  };
  for (std::size_t c = 0; c < cases.size(); c++) {
    p.points.insert(p.points.end(), {-7.0, -7.0, -7.0});
    for (std::size_t m = 0; m < cases[c].images.size(); m++) {
      double uv[2];
      ASSERT_TRUE(pixel(cases[c].images[m], cases[c].X, uv)) << cases[c].name;
      if (m + 1 == cases[c].images.size()) uv[0] += cases[c].offset;
      p.observations.push_back({cases[c].images[m], static_cast<int>(c), uv[0], uv[1]});
    }
  }
  // Unusable: a pixel beyond the folding lens's fold adds nothing to the first point.
  p.observations.push_back({2, 0, 320 + 300, 240});
  p.points.insert(p.points.end(), {-7.0, -7.0, -7.0});  // no observation at all
  const TriangulateObservationsResult r = triangulate_observations(p);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.unusable_observations, 1);
  for (std::size_t c = 0; c < cases.size(); c++) {
    SCOPED_TRACE(cases[c].name);
    EXPECT_EQ(r.flags[c], cases[c].flag);
    for (int j = 0; j < 3; j++) {
      if (cases[c].flag == TriangulationFlag::Ok)
        EXPECT_NEAR(p.points[3 * c + j], cases[c].X[j], 1e-9);
      else
        EXPECT_EQ(p.points[3 * c + j], -7.0);
    }
    if (cases[c].flag == TriangulationFlag::TooFewObservations ||
        cases[c].flag == TriangulationFlag::BehindCamera) {
      EXPECT_TRUE(std::isnan(r.errors[c]));
    }
    if (cases[c].flag == TriangulationFlag::Ok) {
      EXPECT_LT(r.errors[c], 1e-9);
    }
  }
  EXPECT_EQ(r.flags.back(), TriangulationFlag::TooFewObservations);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.too_few_observations, 2);
  EXPECT_EQ(r.small_angle, 2);
  EXPECT_EQ(r.behind_camera, 1);
  EXPECT_EQ(r.large_error, 1);
  // Raising the thresholds passes the far point and the large error.
  TriangulateObservationsOptions loose;
  loose.min_angle = 0.001;
  loose.max_error = 50;
  BundleProblem q = p;
  const TriangulateObservationsResult rl = triangulate_observations(q, loose);
  EXPECT_EQ(rl.flags[3], TriangulationFlag::Ok);
  EXPECT_EQ(rl.flags[5], TriangulationFlag::Ok);
  // Without refinement the linear estimate is judged: the noise-free point passes.
  TriangulateObservationsOptions linear;
  linear.refine = false;
  BundleProblem s = p;
  EXPECT_EQ(triangulate_observations(s, linear).flags[0], TriangulationFlag::Ok);
  EXPECT_NEAR(s.points[2], 10, 1e-9);
  // Pixels near 1e300 (found by the fuzz target): errors beyond double's range are never Ok,
  // even with max_error infinite.
  BundleProblem huge = p;
  for (BundleObservation& ob : huge.observations)
    if (ob.point == 0) ob.u = ob.v = 1e300 * (ob.image + 1);
  TriangulateObservationsOptions unbounded;
  unbounded.max_error = HUGE_VAL;
  unbounded.min_angle = 0;
  const TriangulateObservationsResult rh = triangulate_observations(huge, unbounded);
  ASSERT_TRUE(rh.success);
  EXPECT_NE(rh.flags[0], TriangulationFlag::Ok);
  EXPECT_EQ(huge.points[0], p.points[0]);  // as it was
}

bool same_problem(const BundleProblem& a, const BundleProblem& b) {
  return a.image_camera == b.image_camera && a.poses.size() == b.poses.size() &&
         std::memcmp(a.poses.data(), b.poses.data(), sizeof(CameraPose) * a.poses.size()) == 0 &&
         a.points.size() == b.points.size() &&
         std::memcmp(a.points.data(), b.points.data(), sizeof(double) * a.points.size()) == 0 &&
         a.observations.size() == b.observations.size();
}

TEST(TriangulateObservations, RefusesBadInputAndLeavesTheProblem) {
  const BundleProblem base = scene(0.5);
  struct Case {
    const char* name;
    void (*spoil)(BundleProblem&, TriangulateObservationsOptions&);
    const char* message;
  };
  const std::vector<Case> cases = {
      {"sizes", [](BundleProblem& p, TriangulateObservationsOptions&) { p.image_camera.pop_back(); },
       "image_camera and poses must have one entry per image"},
      {"points", [](BundleProblem& p, TriangulateObservationsOptions&) { p.points.pop_back(); },
       "points must hold 3 values per point"},
      {"image index", [](BundleProblem& p, TriangulateObservationsOptions&) { p.observations[5].image = 99; },
       "an observation names an image out of range"},
      {"point index", [](BundleProblem& p, TriangulateObservationsOptions&) { p.observations[5].point = -1; },
       "an observation names a point out of range"},
      {"camera index", [](BundleProblem& p, TriangulateObservationsOptions&) { p.image_camera[2] = 3; },
       "an image names a camera out of range"},
      {"NaN pixel", [](BundleProblem& p, TriangulateObservationsOptions&) { p.observations[0].v = NAN; },
       "an observation is not finite"},
      {"infinite pose", [](BundleProblem& p, TriangulateObservationsOptions&) { p.poses[1].t[2] = HUGE_VAL; },
       "a pose is not finite"},
      {"not a rotation", [](BundleProblem& p, TriangulateObservationsOptions&) { p.poses[1].R[0][0] *= 1.01; },
       "a pose rotation is not a rotation (orthonormal, determinant +1, to 1e-6)"},
      {"invalid camera", [](BundleProblem& p, TriangulateObservationsOptions&) {
         p.cameras[0] = CameraModel::pinhole(-1, 800, 0, 0); }, "a camera model is invalid"},
      {"threads", [](BundleProblem&, TriangulateObservationsOptions& o) { o.threads = -1; },
       "threads must not be negative"},
      {"angle", [](BundleProblem&, TriangulateObservationsOptions& o) { o.min_angle = 2; },
       "min_angle must lie in [0, pi / 2) radians"},
      {"NaN angle", [](BundleProblem&, TriangulateObservationsOptions& o) { o.min_angle = NAN; },
       "min_angle must lie in [0, pi / 2) radians"},
      {"error", [](BundleProblem&, TriangulateObservationsOptions& o) { o.max_error = 0; },
       "max_error must be positive (pixels)"},
      {"observations", [](BundleProblem&, TriangulateObservationsOptions& o) { o.min_observations = 1; },
       "min_observations must be at least 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleProblem p = base;
    TriangulateObservationsOptions o;
    c.spoil(p, o);
    const BundleProblem before = p;
    const TriangulateObservationsResult r = triangulate_observations(p, o);
    EXPECT_FALSE(r.success);
    EXPECT_STREQ(r.message, c.message);
    EXPECT_TRUE(r.flags.empty());
    EXPECT_TRUE(same_problem(p, before));
  }
  // Empty problems succeed; NaN points are accepted (they are outputs).
  BundleProblem empty;
  EXPECT_TRUE(triangulate_observations(empty).success);
  BundleProblem nan_points = base;
  nan_points.points[0] = NAN;
  EXPECT_TRUE(triangulate_observations(nan_points).success);
}

}  // namespace
}  // namespace Zelkon
