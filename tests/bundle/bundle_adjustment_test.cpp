// bundle_adjust: convergence to the noise-level optimum, the gauge, the intrinsics held or
// refined, robust losses, threads, and what is refused.
#include <zelkon/bundle_adjustment.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/bundle_scene.h"

namespace Zelkon {
namespace {

using bundle_scene::SceneOptions;

using bundle_scene::PoseErrors;
using bundle_scene::pose_errors;

// The bytes are compared, not the values: a NaN equals itself when its bits match, and 0.0 differs
// from -0.0. The test for n == 0 comes first because data() of an empty vector may be null, which
// memcmp must not be given.
bool same_bits(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// True when two problems match bit for bit. The refusal test plants NaNs in poses and
// observations, and a comparison with == would call such a problem different from its own copy.
// The sizes are compared first because the byte comparisons below take their lengths from a alone
// and would otherwise read past the end of b.
bool same_problem(const BundleProblem& a, const BundleProblem& b) {
  if (a.cameras.size() != b.cameras.size() || a.poses.size() != b.poses.size() ||
      a.points.size() != b.points.size() || a.observations.size() != b.observations.size() ||
      a.image_camera != b.image_camera)
    return false;
  // The cameras are compared through type() and params() rather than as raw objects. All
  // kMaxParameters slots count, including those the camera's type does not use.
  for (std::size_t c = 0; c < a.cameras.size(); c++)
    if (a.cameras[c].type() != b.cameras[c].type() ||
        !same_bits(a.cameras[c].params(), b.cameras[c].params(), sizeof(double) * CameraModel::kMaxParameters))
      return false;
  return same_bits(a.poses.data(), b.poses.data(), sizeof(CameraPose) * a.poses.size()) &&
         same_bits(a.points.data(), b.points.data(), sizeof(double) * a.points.size()) &&
         same_bits(a.observations.data(), b.observations.data(),
                   sizeof(BundleObservation) * a.observations.size());
}

// The observations carry noise, so their optimum is not the truth itself. The solver is therefore
// run twice, from the truth and from a perturbed start, and the second run must land where the
// first did.
TEST(BundleAdjust, ConvergesFromPerturbedStartsToTheNoiseLevelOptimum) {
  struct Case {
    const char* name;
    SceneOptions scene;
  };
  SceneOptions pinhole;
  SceneOptions mixed;
  mixed.images = 16;
  mixed.points = 500;
  mixed.cameras = {CameraModel::pinhole(800, 790, 600, 450),
                   CameraModel(CameraModelType::OpenCV,
                               std::vector<double>{820, 815, 610, 440, -0.1, 0.02, 1e-3, -5e-4}.data(), 8),
                   CameraModel::simple_radial(750, 600, 450, -0.05)};
  for (const Case& c : {Case{"pinhole", pinhole}, Case{"three models", mixed}}) {
    SCOPED_TRACE(c.name);
    const BundleProblem truth = bundle_scene::make_scene(c.scene);
    // The optimum reached from the truth itself.
    BundleOptions o;
    // The tight tolerance makes both runs stop close enough to the shared minimum for the relative
    // comparison at 1e-6 below.
    o.function_tolerance = 1e-10;
    BundleProblem from_truth = truth;
    const BundleResult best = bundle_adjust(from_truth, o);
    ASSERT_TRUE(best.success) << best.message;
    BundleProblem start = truth;
    bundle_scene::perturb(start, 7);
    const BundleResult r = bundle_adjust(start, o);
    ASSERT_TRUE(r.success) << r.message;
    // Guards the test itself: a start already near the noise level, about 1.4 px, would make
    // convergence trivial.
    EXPECT_GT(r.initial_rms, 5.0);
    // The optimum's rms: for 1 px noise per coordinate, m residuals and p parameters,
    // sqrt(2 (m - p) / m) px in expectation.
    EXPECT_NEAR(r.final_rms, best.final_rms, 1e-6 * best.final_rms);
    const double m = 2.0 * truth.observations.size();
    // The free parameters. points.size() counts coordinates, so 3 * size / 3 is three per point.
    // Each pose but the held first one adds 6, and the held distance between the first two centres
    // takes one away. For 500 points and 16 images: 1500 + 90 - 1 = 1589. No intrinsics are
    // counted, so the formula fits a run that refines none.
    const double params = 3.0 * truth.points.size() / 3 + 6.0 * (truth.poses.size() - 1) - 1;
    EXPECT_NEAR(r.final_rms, std::sqrt(2 * (m - params) / m), 0.05);
    // Ties the two reported figures together: the cost is half the sum of squared residuals, while
    // the rms is taken per observation, not per coordinate. An rms of 1.4 over 1000 observations
    // means a cost of 0.5 * 1.96 * 1000 = 980.
    EXPECT_NEAR(r.final_cost, 0.5 * r.final_rms * r.final_rms * truth.observations.size(), 1e-6 * r.final_cost);
    // Poses at the noise level: as far from the truth as the optimum reached from the truth,
    // after aligning the gauge; and that is a small share of a 1 px ray at f = 800 (0.07 deg).
    const PoseErrors e = pose_errors(start, truth), noise = pose_errors(from_truth, truth);
    // The poses get 1 %, far more than the rms above, because the cost is flat around its minimum:
    // a small step in the parameters changes it only to second order.
    EXPECT_NEAR(e.rotation, noise.rotation, 1e-2 * noise.rotation);
    EXPECT_NEAR(e.centre, noise.centre, 1e-2 * noise.centre);
    // The error is in radians, hence the conversion. The limit of 0.2 degrees is about 0.0035 rad,
    // or 2.8 px at f = 800.
    EXPECT_LT(e.rotation * 180 / M_PI, 0.2);
    EXPECT_LT(e.centre, 0.05);  // the cameras stand 6 from the cloud
  }
}

// The same scene in UTM-like coordinates, (5e5, 4.2e6, 100) away: the same optimum, reached
// as fast (the solver's steps and stopping tests are relative to the scene, not to the origin).
TEST(BundleAdjust, ConvergesInGeoReferencedCoordinatesAsNearTheOrigin) {
  SceneOptions s;
  s.images = 12;
  s.points = 400;
  BundleProblem local = bundle_scene::make_scene(s);
  bundle_scene::perturb(local, 4);
  const double offset[3] = {5e5, 4.2e6, 100};
  // Copied after the perturbation, so both runs begin from the same scene and differ only by the
  // offset.
  BundleProblem far = local;
  // points is a flat x, y, z list, so k % 3 picks the axis.
  for (std::size_t k = 0; k < far.points.size(); k++) far.points[k] += offset[k % 3];
  // Keeps each camera's view of the moved points: R (X + offset) + t' = R X + t requires t' = t -
  // R offset.
  for (CameraPose& pose : far.poses)
    for (int r = 0; r < 3; r++)
      pose.t[r] -= pose.R[r][0] * offset[0] + pose.R[r][1] * offset[1] + pose.R[r][2] * offset[2];
  BundleOptions o;
  o.function_tolerance = 1e-10;
  const BundleResult a = bundle_adjust(local, o), b = bundle_adjust(far, o);
  ASSERT_TRUE(a.success && b.success);
  // Equality cannot be asked for: near 4.2e6 neighbouring doubles lie about 1e-9 apart, so the
  // moved coordinates are already rounded differently.
  EXPECT_NEAR(b.final_rms, a.final_rms, 1e-7 * a.final_rms);
  EXPECT_LE(b.iterations, a.iterations + 2);
  double worst = 0;
  // The offset is taken off again before comparing. The two solutions can be compared without an
  // alignment because both runs hold the same gauge from the same start.
  for (std::size_t k = 0; k < far.points.size(); k++)
    worst = std::max(worst, std::fabs(far.points[k] - offset[k % 3] - local.points[k]));
  EXPECT_LT(worst, 1e-6);  // the cloud has radius 2
}

TEST(BundleAdjust, HoldsTheGaugeBitForBit) {
  const BundleProblem truth = bundle_scene::make_scene(SceneOptions());
  BundleProblem start = truth;
  bundle_scene::perturb(start, 3);
  // Default gauge: the first image, and the distance from its centre to the second's.
  {
    // Each block solves its own copy, so that start stays untouched as the reference.
    BundleProblem p = start;
    ASSERT_TRUE(bundle_adjust(p, BundleOptions()).success);
    // A tolerance would accept a held pose that had been converted to other coordinates and back;
    // comparing bits does not.
    EXPECT_TRUE(same_bits(&p.poses[0], &start.poses[0], sizeof(CameraPose)));
    double a[3], b[3], c[3];
    bundle_scene::camera_centre(start.poses[0], a);
    bundle_scene::camera_centre(start.poses[1], b);
    bundle_scene::camera_centre(p.poses[1], c);
    const double before = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    const double after = std::hypot(a[0] - c[0], a[1] - c[1], a[2] - c[2]);
    // The distance is recomputed here from R and t of a pose that did change, so it can agree only
    // to rounding.
    EXPECT_NEAR(after, before, 1e-12 * before);
    // The second pose must have moved, or the distance check above would pass for a solver that
    // left it alone.
    EXPECT_FALSE(same_bits(&p.poses[1], &start.poses[1], sizeof(CameraPose)));
  }
  // The first two centres in one place (a camera turned on a tripod): the second stays there.
  {
    BundleProblem p = start;
    double c0[3];
    bundle_scene::camera_centre(p.poses[0], c0);
    CameraPose& second = p.poses[1];
    // Setting t = -R c0 puts the second centre on the first, since a camera's centre is -R^T t.
    // The distance the default gauge holds is then zero.
    for (int r = 0; r < 3; r++)
      second.t[r] = -(second.R[r][0] * c0[0] + second.R[r][1] * c0[1] + second.R[r][2] * c0[2]);
    const CameraPose before = second;
    const BundleResult r = bundle_adjust(p, BundleOptions());
    ASSERT_TRUE(r.success) << r.message;
    double c1[3];
    bundle_scene::camera_centre(p.poses[1], c1);
    // The tolerance is absolute, as a relative one would mean nothing around a distance of zero.
    EXPECT_NEAR(std::hypot(c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]), 0.0, 1e-12);
    EXPECT_FALSE(same_bits(&p.poses[1].R, &before.R, sizeof before.R));  // it still turns
  }
  // Named images are held; others move.
  {
    BundleProblem p = start;
    BundleOptions o;
    o.fixed_images = {2, 5};
    ASSERT_TRUE(bundle_adjust(p, o).success);
    // The comparison works both ways: images 2 and 5 must keep their bits and the other eight must
    // change. That includes image 0, so naming images replaces the default gauge rather than
    // adding to it.
    for (int i = 0; i < 10; i++)
      EXPECT_EQ(same_bits(&p.poses[i], &start.poses[i], sizeof(CameraPose)), i == 2 || i == 5) << i;
  }
}

TEST(BundleAdjust, RefinesOnlyTheIntrinsicsAskedFor) {
  struct Case {
    bool focal, principal, distortion;
  };
  // The order is the two focal lengths, the principal point, then four distortion coefficients;
  // the index tests in the loop below depend on it.
  const double params[8] = {820, 815, 610, 440, -0.1, 0.02, 1e-3, -5e-4};
  SceneOptions s;
  s.cameras = {CameraModel(CameraModelType::OpenCV, params, 8)};
  s.images = 12;
  s.points = 400;
  const BundleProblem truth = bundle_scene::make_scene(s);
  for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true},
                        Case{true, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.focal << c.principal << c.distortion);
    BundleProblem p = truth;
    bundle_scene::perturb(p, 11);
    // A start off in every intrinsic.
    const double off[8] = {840, 800, 615, 436, -0.08, 0.01, 0.0, 0.0};
    // Swapped in after the scene was made, so the observations still come from the true intrinsics
    // and the start is wrong by known amounts, 20 px in the first focal length for example.
    p.cameras[0] = CameraModel(CameraModelType::OpenCV, off, 8);
    BundleOptions o;
    o.refine_focal = c.focal;
    o.refine_principal_point = c.principal;
    o.refine_distortion = c.distortion;
    const BundleResult r = bundle_adjust(p, o);
    ASSERT_TRUE(r.success) << r.message;
    const double* got = p.cameras[0].params();
    EXPECT_EQ(p.cameras[0].parameter_count(), 8);
    for (int k = 0; k < 8; k++) {
      // Maps a parameter's index to the option that frees it: 0 and 1 focal, 2 and 3 principal
      // point, 4 to 7 distortion.
      const bool asked = k < 2 ? c.focal : k < 4 ? c.principal : c.distortion;
      if (!asked) {
        EXPECT_TRUE(same_bits(&got[k], &off[k], sizeof(double))) << k;
      } else if (k < 4) {
        EXPECT_NE(got[k], off[k]) << k;
      }
    }
    // Only this case can be held to the true values: when some intrinsics stay at their wrong
    // start, the refined ones shift to make up for them.
    if (c.focal && c.principal && c.distortion) {
      // Everything refined: the truth's intrinsics, to the noise.
      for (int k = 0; k < 4; k++) EXPECT_NEAR(got[k], params[k], 5.0) << k;
      // sqrt(2) is the expected rms of the noise alone, 1 px in each of two coordinates. A fit
      // absorbs part of that noise and so falls below it.
      EXPECT_LT(r.final_rms, std::sqrt(2.0));
    }
  }
}

TEST(BundleAdjust, RobustLossKeepsGrossOutliersFromMovingTheSolution) {
  SceneOptions s;
  s.images = 12;
  s.points = 400;
  const BundleProblem truth = bundle_scene::make_scene(s);
  BundleProblem clean = truth;
  ASSERT_TRUE(bundle_adjust(clean, BundleOptions()).success);
  // 5 % of the observations moved by 20 to 60 px.
  BundleProblem dirty = truth;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> shift(20, 60), sign(-1, 1);
  // Every 20th observation gives the 5 %. Each coordinate is shifted on its own, so a point moves
  // by about 28 to 85 px in all.
  for (std::size_t k = 0; k < dirty.observations.size(); k += 20) {
    dirty.observations[k].u += std::copysign(shift(rng), sign(rng));
    dirty.observations[k].v += std::copysign(shift(rng), sign(rng));
  }
  const PoseErrors clean_errors = pose_errors(clean, truth);
  for (BundleOptions::Loss loss : {BundleOptions::Loss::Huber, BundleOptions::Loss::Cauchy}) {
    BundleProblem p = dirty;
    bundle_scene::perturb(p, 9);
    BundleOptions o;
    o.loss = loss;
    // The scale sits just above the 1 px noise and far below the smallest outlier, so the loss
    // leaves most good observations nearly quadratic and damps the bad ones.
    o.loss_scale = 2.0;
    ASSERT_TRUE(bundle_adjust(p, o).success);
    const PoseErrors e = pose_errors(p, truth);
    // The small constants keep the bound from becoming too strict if the clean run happens to come
    // out very accurate.
    EXPECT_LT(e.rotation, 2 * clean_errors.rotation + 1e-4);
    EXPECT_LT(e.centre, 2 * clean_errors.centre + 1e-3);
  }
  // Without a loss the outliers do move it.
  BundleProblem plain = dirty;
  // The control: it starts from the unperturbed scene, so the error found here comes from the
  // outliers and not from a poor start. Without it, outliers too weak to matter would also pass
  // the checks above.
  ASSERT_TRUE(bundle_adjust(plain, BundleOptions()).success);
  EXPECT_GT(pose_errors(plain, truth).rotation, 3 * clean_errors.rotation);
}

TEST(BundleAdjust, SameFinalCostOnOneAndEightThreads) {
  SceneOptions s;
  s.images = 110;  // past the dense limit: the sparse Schur solver
  s.points = 6000;
  s.visibility = 0.08;  // about 53,000 observations: enough for threads to be used
  BundleProblem start = bundle_scene::make_scene(s);
  bundle_scene::perturb(start, 4);
  double cost[2];
  BundleProblem out[2];
  for (int k = 0; k < 2; k++) {
    out[k] = start;
    BundleOptions o;
    o.threads = k == 0 ? 1 : 8;
    o.refine_focal = true;
    const BundleResult r = bundle_adjust(out[k], o);
    ASSERT_TRUE(r.success) << r.message;
    cost[k] = r.final_cost;
  }
  // Agreement to 1e-9 and not to the bit: floating-point addition is not associative, so sums
  // divided among threads may round differently.
  EXPECT_NEAR(cost[1], cost[0], 1e-9 * cost[0]);
}

TEST(BundleAdjust, ReportsProgressOncePerIterationWithTheKeptCost) {
  BundleProblem p = bundle_scene::make_scene(SceneOptions());
  bundle_scene::perturb(p, 2);
  std::vector<int> iterations;
  std::vector<double> costs;
  BundleOptions o;
  // The lambda refers to the two local vectors, which therefore have to outlive the call to
  // bundle_adjust.
  o.progress = [&](int i, double c) {
    iterations.push_back(i);
    costs.push_back(c);
  };
  const BundleResult r = bundle_adjust(p, o);
  ASSERT_TRUE(r.success);
  // One call reports the start as number 0 and one follows each iteration, so 12 iterations make
  // 13 calls, numbered 0 to 12. This is an ASSERT because front() and back() below need a
  // non-empty vector.
  ASSERT_EQ(static_cast<int>(iterations.size()), r.iterations + 1);
  for (std::size_t i = 0; i < iterations.size(); i++) EXPECT_EQ(iterations[i], static_cast<int>(i));
  EXPECT_DOUBLE_EQ(costs.front(), r.initial_cost);
  EXPECT_DOUBLE_EQ(costs.back(), r.final_cost);
  // Equal neighbours are allowed, as an iteration that does not improve the cost reports the kept
  // one again.
  for (std::size_t i = 1; i < costs.size(); i++) EXPECT_LE(costs[i], costs[i - 1]);
}

// Each case spoils one thing in a good problem or its options, and must yield its exact message,
// no output and an unchanged problem.
TEST(BundleAdjust, RefusesBadInputLeavingTheProblemUntouched) {
  struct Case {
    const char* message;
    void (*spoil)(BundleProblem&, BundleOptions&);
  };
  const double nan = std::nan("");
  // Static because the spoil functions are plain function pointers: only a lambda without captures
  // converts to one, and such a lambda can still use a static variable.
  static double s_nan;
  s_nan = nan;
  // The indices are the first ones out of range for the default scene of 10 images, 300 points and
  // one camera. Of the two bad rotations, the scaled entry breaks orthonormality, while the
  // negated row stays orthonormal and fails only by its determinant of -1.
  const Case cases[] = {
      {"the problem has no observations", [](BundleProblem& p, BundleOptions&) { p.observations.clear(); }},
      {"image_camera and poses must have one entry per image", [](BundleProblem& p, BundleOptions&) { p.image_camera.pop_back(); }},
      {"points must hold 3 values per point", [](BundleProblem& p, BundleOptions&) { p.points.push_back(1); }},
      {"an image names a camera out of range", [](BundleProblem& p, BundleOptions&) { p.image_camera[3] = 1; }},
      {"an image names a camera out of range", [](BundleProblem& p, BundleOptions&) { p.image_camera[3] = -1; }},
      {"an observation names an image out of range", [](BundleProblem& p, BundleOptions&) { p.observations[5].image = 10; }},
      {"an observation names a point out of range", [](BundleProblem& p, BundleOptions&) { p.observations[5].point = -1; }},
      {"an observation names a point out of range", [](BundleProblem& p, BundleOptions&) { p.observations[5].point = 300; }},
      {"an observation is not finite", [](BundleProblem& p, BundleOptions&) { p.observations[2].v = s_nan; }},
      {"a point is not finite", [](BundleProblem& p, BundleOptions&) { p.points[7] = INFINITY; }},
      {"a pose is not finite", [](BundleProblem& p, BundleOptions&) { p.poses[4].t[1] = s_nan; }},
      {"a pose rotation is not a rotation (orthonormal, determinant +1, to 1e-6)",
       [](BundleProblem& p, BundleOptions&) { p.poses[4].R[0][0] *= 1.01; }},
      {"a pose rotation is not a rotation (orthonormal, determinant +1, to 1e-6)",
       [](BundleProblem& p, BundleOptions&) { for (double& v : p.poses[4].R[2]) v = -v; }},
      {"a camera model is invalid", [](BundleProblem& p, BundleOptions&) {
         const double k[4] = {-800, 800, 600, 450};
         p.cameras[0] = CameraModel(CameraModelType::Pinhole, k);
       }},
      {"an observation has no finite residual at the start (its point behind its camera or beyond its model's field, or values beyond double's range)",
       [](BundleProblem& p, BundleOptions&) { for (double& v : p.points) v = -v * 10; }},
      {"the loss scale must be finite and not negative", [](BundleProblem&, BundleOptions& o) { o.loss_scale = -1; }},
      {"the loss scale must be finite and not negative", [](BundleProblem&, BundleOptions& o) { o.loss_scale = s_nan; }},
      {"the loss scale must be positive with a robust loss", [](BundleProblem&, BundleOptions& o) {
         // A scale of zero is refused only together with a robust loss, so the case has to set
         // both.
         o.loss = BundleOptions::Loss::Huber;
         o.loss_scale = 0;
       }},
      {"the loss scale must lie between 1e-150 and 1e150 pixels with a robust loss", [](BundleProblem&, BundleOptions& o) {
         o.loss = BundleOptions::Loss::Cauchy;
         // Positive and finite, so it passes the other scale checks, yet its square, 1e-400,
         // underflows to zero in a double.
         o.loss_scale = 1e-200;
       }},
      {"an observation has no finite residual at the start (its point behind its camera or beyond its model's field, or values beyond double's range)",
       [](BundleProblem& p, BundleOptions&) { p.observations[3].u = 1e300; }},
      {"unknown robust loss", [](BundleProblem&, BundleOptions& o) { o.loss = static_cast<BundleOptions::Loss>(7); }},
      {"a fixed image is out of range", [](BundleProblem&, BundleOptions& o) { o.fixed_images = {0, 10}; }},
      {"a fixed image is out of range", [](BundleProblem&, BundleOptions& o) { o.fixed_images = {-1}; }},
      {"max_iterations must not be negative", [](BundleProblem&, BundleOptions& o) { o.max_iterations = -1; }},
      {"threads must not be negative", [](BundleProblem&, BundleOptions& o) { o.threads = -2; }},
      {"the function tolerance must be finite and not negative", [](BundleProblem&, BundleOptions& o) { o.function_tolerance = -1e-6; }},
  };
  BundleProblem base = bundle_scene::make_scene(SceneOptions());
  bundle_scene::perturb(base, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BundleProblem p = base;
    BundleOptions o;
    c.spoil(p, o);
    // Copied after the spoiling: the problem must come back as it was passed in, faults included.
    const BundleProblem before = p;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const BundleResult r = bundle_adjust(p, o);
    // Both captures end before the first expectation, since a failure message printed while
    // capturing would be swallowed and counted as the solver's output.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.success);
    EXPECT_STREQ(r.message, c.message);
    EXPECT_TRUE(same_problem(p, before));
    EXPECT_EQ(out + err, "");
  }
}

TEST(BundleAdjust, PrintsNothingAndLeavesUnobservedItemsAlone) {
  BundleProblem p = bundle_scene::make_scene(SceneOptions());
  bundle_scene::perturb(p, 6);
  // An extra camera, image and point that no observation names.
  p.cameras.push_back(CameraModel::pinhole(500, 500, 320, 240));
  p.poses.push_back(p.poses[3]);
  // Index 1 is the camera just added, so the new image and camera refer to each other but no
  // observation reaches either.
  p.image_camera.push_back(1);
  p.points.insert(p.points.end(), {0.5, 0.25, 0.125});
  const BundleProblem before = p;
  BundleOptions o;
  o.threads = 0;
  // With the focal lengths free, the extra camera's unchanged parameters show that it was left out
  // for want of observations, not merely held.
  o.refine_focal = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const BundleResult r = bundle_adjust(p, o);
  EXPECT_EQ(::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(same_bits(&p.poses.back(), &before.poses.back(), sizeof(CameraPose)));
  EXPECT_TRUE(same_bits(p.cameras[1].params(), before.cameras[1].params(), 4 * sizeof(double)));
  EXPECT_TRUE(same_bits(&p.points[p.points.size() - 3], &before.points[p.points.size() - 3], 3 * sizeof(double)));
  // max_iterations 0 evaluates the start only.
  BundleProblem q = before;
  // Starts again from the unsolved copy, with the other options kept. With no iteration run, the
  // two costs must be the same number and the problem must keep its bits.
  o.max_iterations = 0;
  const BundleResult z = bundle_adjust(q, o);
  ASSERT_TRUE(z.success) << z.message;
  EXPECT_EQ(z.iterations, 0);
  EXPECT_EQ(z.initial_cost, z.final_cost);
  EXPECT_TRUE(same_problem(q, before));
}

}  // namespace
}  // namespace Zelkon
