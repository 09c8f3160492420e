/*
 * Tests the refinement of a camera pose from world points seen as pinhole pixels or as bearings.
 * Most tests build a scene from a known pose, add noise or outliers, start the search from a
 * perturbed pose and compare the result with the true pose or with a second refinement. Costs and
 * rms are recomputed here from the definitions, so the check does not lean on the code under test.
 * The model test skips poses and feeds camera-frame points straight to the residual and its
 * derivative. The remaining tests cover refused input, a search of zero iterations, huge residuals
 * and a start that is not quite a rotation. Generators have fixed seeds, so a run can be repeated.
 */
#include "zelkon/pose_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Internal: the observation models and indexed refiners.
#include "resection/pose_refinement.h"
#include "resection/pose_refinement_residuals.h"
#include "resection/pose_refinement_scene.h"

namespace {

using Zelkon::CameraPose;
using Zelkon::PoseRefinementOptions;
using Zelkon::PoseRefinementResult;
using Zelkon::RobustLoss;
using namespace zelkon_test;

// The intrinsics are fixed to those that made the scene's pixels, so a test that needs another
// focal length has to call the public functions itself, as RefusesBadInput does.
PoseRefinementResult refine(const PoseScene& s, bool bearings, const CameraPose& start,
                            const PoseRefinementOptions& o = PoseRefinementOptions()) {
  return bearings ? Zelkon::refine_absolute_pose_bearings(s.n, s.world.data(),
                                                          s.bearings.data(), start, o)
                  : Zelkon::refine_absolute_pose(s.n, s.world.data(), s.image.data(), kFx, kFy,
                                                 kCx, kCy, start, o);
}

// The residual of every observation, by the definitions in the header, computed directly.
std::vector<double> residual_norms(const PoseScene& s, bool bearings, const CameraPose& p) {
  // Entries are unsquared and carry no loss: pixels for the pinhole, radians for bearings.
  // Squaring and weighting are left to the caller.
  std::vector<double> out;
  for (int k = 0; k < s.n; k++) {
    double x[3];
    for (int i = 0; i < 3; i++)
      x[i] = p.R[i][0] * s.world[3 * k] + p.R[i][1] * s.world[3 * k + 1] +
             p.R[i][2] * s.world[3 * k + 2] + p.t[i];
    if (bearings) {
      const double* b = &s.bearings[3 * k];
      // b x x has length |b||x| sin(angle) and the dot product is |b||x| cos(angle), so both
      // lengths cancel in atan2 and bearings need not be unit vectors. atan2 also covers angles
      // past 90 degrees and keeps its precision near 0 and 180, where acos of a normalised dot
      // product loses digits.
      const double cr[3] = {b[1] * x[2] - b[2] * x[1], b[2] * x[0] - b[0] * x[2],
                            b[0] * x[1] - b[1] * x[0]};
      out.push_back(std::atan2(std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]),
                               b[0] * x[0] + b[1] * x[1] + b[2] * x[2]));
    } else {
      out.push_back(std::hypot(kFx * x[0] / x[2] + kCx - s.image[2 * k],
                               kFy * x[1] / x[2] + kCy - s.image[2 * k + 1]));
    }
  }
  return out;
}

// The flag does double duty: it selects the refiner, and the tests looping over kForms also pass
// it to make_pose_scene as all_around. Pinhole scenes therefore keep every point in front of the
// camera, while bearing scenes surround it.
struct Form {
  const char* name;
  bool bearings;
};
const Form kForms[] = {{"pinhole", false}, {"bearings", true}};

// Starts near the identity, at moderate turns and near and at a half turn: the rotation is
// turned about the current estimate, so none of them is special.
TEST(RefineAbsolutePose, ConvergesToTheTruthFromNearbyStarts) {
  // The axis belongs to the true rotation alone; the start is turned about the fixed axis inside
  // perturbed(), so the two turns generally do not share an axis.
  struct Case {
    double axis[3];
    double degrees;    // true rotation
    double start_off;  // degrees
  };
  // A true rotation of 0 or 180 degrees is where common rotation parameters degenerate: the axis
  // is undefined at 0 and its sign is ambiguous at 180. The 60 degree case is the ordinary one to
  // compare with.
  const Case cases[] = {{{0.3, -1.0, 0.5}, 0.0, 2.0},   {{0.3, -1.0, 0.5}, 1.0, 2.0},
                        {{1.0, 0.2, 0.1}, 60.0, 5.0},   {{0.0, 1.0, 0.0}, 179.0, 2.0},
                        {{1.0, 0.0, 0.0}, 180.0, 3.0},  {{0.2, 0.3, -1.0}, 178.0, 10.0}};
  for (const Form& f : kForms) {
    for (const Case& c : cases) {
      const PoseScene s = make_pose_scene(30, c.axis, c.degrees * kDeg, 3, f.bearings);
      // The shift of 0.05 moves t by 0.05, 0.10 and 0.15 along the three axes, on top of the turn
      // about the camera centre.
      const PoseRefinementResult r = refine(s, f.bearings, perturbed(s.pose, c.start_off * kDeg, 0.05));
      const std::string what = std::string(f.name) + ", " + std::to_string(c.degrees) + " deg";
      ASSERT_TRUE(r.success) << what << ": " << r.message;
      EXPECT_STREQ(r.message, "");
      EXPECT_LT(rotation_error(r.pose, s.pose), 1e-10) << what;
      EXPECT_LT(translation_error(r.pose, s.pose), 1e-9) << what;
      // The limits differ by unit, not by strictness: 1e-7 px over a focal length of 800 px is
      // about 1.25e-10 rad.
      EXPECT_LT(r.rms, f.bearings ? 1e-10 : 1e-7) << what;
      EXPECT_LT(r.final_cost, r.initial_cost) << what;
      EXPECT_GT(r.iterations, 0) << what;
    }
  }
}

// The stall case of the quaternion refinement: true rotations 1 degree from the identity,
// starts 2 degrees off, 1 px (or 1 mrad) of noise. Every refinement must reach the optimum,
// which a refinement from the true pose also finds.
TEST(RefineAbsolutePose, NoStallNearTheIdentityWithNoise) {
  // One generator runs through both forms, so adding or removing a draw changes the axes and noise
  // of every later trial.
  std::mt19937 rng(21);
  std::normal_distribution<double> gauss;
  for (const Form& f : kForms) {
    int stalled = 0;
    for (int trial = 0; trial < 40; trial++) {
      const double axis[3] = {gauss(rng), gauss(rng), gauss(rng)};
      PoseScene s = make_pose_scene(40, axis, 1.0 * kDeg, 100 + trial, f.bearings);
      for (double& u : s.image) u += gauss(rng);
      // The noise is added per component to bearings that are not normalised. Their lengths here
      // run from 2 to 16 (a depth of 4 to 8 times a factor of 0.5 to 2), so the angle it causes
      // shrinks as the bearing gets longer.
      for (double& b : s.bearings) b += 0.001 * gauss(rng);
      // With noise the true pose is no longer the minimum, so the reference is the optimum reached
      // from the truth rather than the truth itself.
      const PoseRefinementResult best = refine(s, f.bearings, s.pose);
      const PoseRefinementResult r = refine(s, f.bearings, perturbed(s.pose, 2.0 * kDeg, 0.02));
      ASSERT_TRUE(r.success && best.success);
      // Either sign of a stall counts: a pose more than 1e-7 rad from the reference, or a cost
      // more than one part in 1e9 above it. The cost test also catches a stop short of the minimum
      // that leaves the rotation right but the translation wrong.
      if (rotation_error(r.pose, best.pose) > 1e-7 || r.final_cost > best.final_cost * (1 + 1e-9))
        stalled++;
    }
    EXPECT_EQ(stalled, 0) << f.name;
  }
}

// The reported costs and rms are those of the definitions, at the start and at the result.
TEST(RefineAbsolutePose, ReportsCostAndRmsOfTheDefinitions) {
  std::mt19937 rng(8);
  std::normal_distribution<double> gauss;
  const double axis[3] = {0.4, 0.1, -1.0};
  for (const Form& f : kForms) {
    PoseScene s = make_pose_scene(25, axis, 0.7, 9, f.bearings);
    for (double& u : s.image) u += gauss(rng);
    for (double& b : s.bearings) b += 0.002 * gauss(rng);
    // The scale is close to the noise level, and the start is off by several pixels, so residuals
    // can fall on both sides of the Huber threshold and exercise both of its branches.
    const double scale = f.bearings ? 0.002 : 1.5;
    for (RobustLoss loss : {RobustLoss::None, RobustLoss::Huber, RobustLoss::Cauchy}) {
      PoseRefinementOptions o;
      o.loss = loss;
      o.loss_scale = scale;
      const CameraPose start = perturbed(s.pose, 0.5 * kDeg, 0.01);
      const PoseRefinementResult r = refine(s, f.bearings, start, o);
      ASSERT_TRUE(r.success);
      // Recomputes half the sum of the loss over squared residuals. The rms is taken from the raw
      // squares, so it does not depend on the loss.
      auto cost = [&](const CameraPose& p, double* rms) {
        double c = 0, sq = 0;
        for (double e : residual_norms(s, f.bearings, p)) {
          const double q = e * e, k2 = scale * scale;
          sq += q;
          if (loss == RobustLoss::None) c += q;
          // The linear branch meets the square at e = scale, where 2 * scale * e - k2 equals k2.
          // With scale 1.5 and e = 3, the square 9 exceeds 2.25 and the term becomes 9 - 2.25 =
          // 6.75.
          if (loss == RobustLoss::Huber) c += q <= k2 ? q : 2 * scale * e - k2;
          // log1p keeps the digits of a small q / k2, where the term tends to q, the plain square.
          if (loss == RobustLoss::Cauchy) c += k2 * std::log1p(q / k2);
        }
        *rms = std::sqrt(sq / s.n);
        return 0.5 * c;
      };
      double rms0, rms1;
      EXPECT_NEAR(r.initial_cost, cost(start, &rms0), 1e-9 * r.initial_cost) << f.name;
      // The tolerance is relative to the initial cost, the larger of the two, which makes it
      // looser than one relative to the final cost.
      EXPECT_NEAR(r.final_cost, cost(r.pose, &rms1), 1e-9 * r.initial_cost) << f.name;
      EXPECT_NEAR(r.rms, rms1, 1e-9 * rms1) << f.name;
      EXPECT_LT(r.final_cost, r.initial_cost);
    }
  }
}

// With a fifth of the observations gross outliers, a robust loss recovers the pose far
// better than plain least squares.
TEST(RefineAbsolutePose, RobustLossResistsOutliers) {
  std::mt19937 rng(4);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double axis[3] = {1.0, 1.0, 0.2};
  for (const Form& f : kForms) {
    PoseScene s = make_pose_scene(100, axis, 0.9, 12, f.bearings);
    for (int k = 0; k < s.n; k++) {
      // Indices 0, 5, ..., 95 are outliers, 20 of the 100 points.
      const bool outlier = k % 5 == 0;
      for (int j = 0; j < 2; j++) s.image[2 * k + j] += outlier ? 150 * uniform(rng) : 0.5 * gauss(rng);
      // An outlier moves each component by up to 1.2 and an inlier by up to 0.002, on bearings at
      // least 2 long.
      for (int j = 0; j < 3; j++)
        s.bearings[3 * k + j] += (outlier ? 0.3 : 0.0005) * uniform(rng) * 4.0;
    }
    const CameraPose start = perturbed(s.pose, 1.0 * kDeg, 0.02);
    const PoseRefinementResult plain = refine(s, f.bearings, start);
    ASSERT_TRUE(plain.success);
    for (RobustLoss loss : {RobustLoss::Huber, RobustLoss::Cauchy}) {
      PoseRefinementOptions o;
      o.loss = loss;
      // For pixels the scale is four times the inlier noise of 0.5 px, so nearly all inliers stay
      // in the quadratic part of Huber while most outliers lie far beyond it.
      o.loss_scale = f.bearings ? 0.002 : 2.0;
      const PoseRefinementResult r = refine(s, f.bearings, start, o);
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_LT(rotation_error(r.pose, s.pose), 0.25 * rotation_error(plain.pose, s.pose))
          << f.name << " loss " << static_cast<int>(loss);
      // The relative bound alone could be met by a poor pose if the plain fit were very bad; this
      // one limits the error itself.
      EXPECT_LT(rotation_error(r.pose, s.pose), 0.1 * kDeg) << f.name;
    }
  }
}

// The analytic derivative of each observation model against central differences, at points
// in front, to the side, behind the camera and nearly along the bearing (the series branch).
TEST(PoseRefinementModels, JacobianMatchesFiniteDifferences) {
  // The models take a point already in the camera frame, so J is the 2 x 3 derivative by that
  // point, with no pose involved.
  const Zelkon::detail::PinholeModel pinhole{{{kFx, kFy, kCx, kCy}}};
  const Zelkon::detail::BearingModel bearing;
  const double uv[2] = {300.0, 200.0};
  // The lengths vary on purpose, for example 3 for the second bearing and about 2 for the third:
  // the residual has to depend on direction alone.
  const double bearings[][3] = {{0.1, -0.2, 1.0}, {0.0, 0.0, -3.0}, {1e-3, 2.0, 0.0},
                                {-1.0, 0.5, 0.2}};
  // For the sixth point, the offset of 0.018 from the first bearing has a part of about 0.0179
  // across it; divided by the length 1.025 that is 0.0175 rad, or 1 degree. The seventh doubles
  // the offset to reach 2 degrees.
  const double points[][3] = {{0.3, 0.1, 4.0}, {-2.0, 1.0, 0.5}, {0.2, -0.4, -3.0},
                              {0.100001, -0.2, 1.000002}, {0.0, 2.0, 0.0001},
                              // about 1 and 2 degrees from the first bearing: either side of
                              // the end of its series branch
                              {0.118, -0.2, 1.0}, {0.136, -0.2, 1.0}};
  for (const auto& x : points) {
    double r[2], J[2][3];
    if (x[2] > 0.0) {  // pinhole: in front of the camera
      ASSERT_TRUE(pinhole.residual(x, uv, r, J));
      for (int j = 0; j < 3; j++) {
        // The step follows the coordinate because of the point at depth 0.0001: there h is 1e-10 +
        // 1e-9 = 1.1e-9, so x[2] - h stays positive and the strongly curved 1 / z is sampled
        // closely. The constant term keeps h above zero for a coordinate of 0.
        const double h = 1e-6 * std::fabs(x[j]) + 1e-9;
        double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]}, rp[2], rm[2], Jd[2][3];
        xp[j] += h;
        xm[j] -= h;
        pinhole.residual(xp, uv, rp, Jd);
        pinhole.residual(xm, uv, rm, Jd);
        // The tolerance grows with the entry, since derivatives at the tiny depth are huge, while
        // the added 1 gives entries near zero an absolute bound.
        for (int i = 0; i < 2; i++)
          EXPECT_NEAR(J[i][j], (rp[i] - rm[i]) / (2 * h), 1e-5 * (1 + std::fabs(J[i][j])));
      }
    }
    for (const auto& b : bearings) {
      ASSERT_TRUE(bearing.residual(x, b, r, J));
      // |r| is the angle between b and x.
      const double cr[3] = {b[1] * x[2] - b[2] * x[1], b[2] * x[0] - b[0] * x[2],
                            b[0] * x[1] - b[1] * x[0]};
      const double angle = std::atan2(std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]),
                                      b[0] * x[0] + b[1] * x[1] + b[2] * x[2]);
      // This fixes the length of the two-component residual but not its direction. The differences
      // below tie J to the components actually returned; directions that jumped between xp and xm
      // would show up there as a large mismatch.
      EXPECT_NEAR(std::hypot(r[0], r[1]), angle, 1e-12);
      for (int j = 0; j < 3; j++) {
        // A fixed step suits angles between points of ordinary size: rounding of about 1e-16
        // divided by 1e-7 leaves an error near 1e-9, well under the tolerance.
        const double h = 1e-7;
        double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]}, rp[2], rm[2], Jd[2][3];
        xp[j] += h;
        xm[j] -= h;
        bearing.residual(xp, b, rp, Jd);
        bearing.residual(xm, b, rm, Jd);
        for (int i = 0; i < 2; i++)
          EXPECT_NEAR(J[i][j], (rp[i] - rm[i]) / (2 * h), 1e-6 * (1 + std::fabs(J[i][j])))
              << "bearing (" << b[0] << ", " << b[1] << ", " << b[2] << "), x (" << x[0]
              << ", " << x[1] << ", " << x[2] << "), entry " << i << j;
      }
    }
  }
}

// The bearings form works where azimuth and elevation do not: bearings clustered about the
// -z pole, and points behind the camera's +z axis.
TEST(RefineAbsolutePose, BearingsNearThePoleConverge) {
  const double axis[3] = {0.5, -0.3, 1.0};
  // Only the pose of this scene is kept. The loop overwrites world and bearings together, and the
  // image, left as generated, is not read because the bearings form is refined.
  PoseScene s = make_pose_scene(30, axis, 0.8, 31, true);
  // Move every camera-frame point into a cone of 5 degrees about -z.
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < s.n; k++) {
    // The sideways spread is constant while the depth grows from 1 at k = 0 to 6.8 at k = 29, so
    // the limit per axis narrows from about 4.6 to 0.7 degrees.
    const double x[3] = {0.08 * unit(rng), 0.08 * unit(rng), -1.0 - 0.2 * k};
    for (int j = 0; j < 3; j++) {
      double X = 0;
      // Applies the inverse pose, X = R^T (x - t); the index order R[i][j] summed over i is the
      // transpose.
      for (int i = 0; i < 3; i++) X += s.pose.R[i][j] * (x[i] - s.pose.t[i]);
      s.world[3 * k + j] = X;
      s.bearings[3 * k + j] = x[j];
    }
  }
  // The angle is in radians here, about 2.9 degrees.
  const PoseRefinementResult r = refine(s, true, perturbed(s.pose, 0.05, 0.01));
  ASSERT_TRUE(r.success);
  EXPECT_LT(rotation_error(r.pose, s.pose), 1e-9);
  EXPECT_LT(translation_error(r.pose, s.pose), 1e-8);
}

// The internal entry refines over the listed points alone, as the public one does on a copy
// of them.
TEST(RefineAbsolutePose, SubsetOfPointsEqualsTheCopiedSubset) {
  std::mt19937 rng(6);
  std::normal_distribution<double> gauss;
  const double axis[3] = {0.0, 0.3, 1.0};
  for (const Form& f : kForms) {
    PoseScene s = make_pose_scene(40, axis, 2.0, 5, f.bearings);
    for (double& u : s.image) u += gauss(rng);
    for (double& b : s.bearings) b += 0.002 * gauss(rng);
    // Deliberately not ascending, with 1 at the end, so an indexed refiner that assumed sorted
    // indices would be noticed.
    const std::vector<int> idx = {3, 7, 8, 15, 22, 23, 30, 39, 1};
    PoseScene sub;
    sub.n = static_cast<int>(idx.size());
    // Copying in the order of idx lets both refinements add their terms in the same sequence,
    // which keeps rounding differences tiny and the iteration counts comparable.
    for (int i : idx) {
      for (int j = 0; j < 3; j++) sub.world.push_back(s.world[3 * i + j]);
      for (int j = 0; j < 2; j++) sub.image.push_back(s.image[2 * i + j]);
      for (int j = 0; j < 3; j++) sub.bearings.push_back(s.bearings[3 * i + j]);
    }
    const CameraPose start = perturbed(s.pose, 1.0 * kDeg, 0.01);
    const PoseRefinementOptions o;
    const PoseRefinementResult a = refine(sub, f.bearings, start, o);
    // The arrays are the full ones and the count is that of the indices, so idx must hold sub.n
    // valid positions in them.
    const PoseRefinementResult b =
        f.bearings ? Zelkon::detail::refine_bearings(s.world.data(), s.bearings.data(),
                                                     idx.data(), sub.n, start, o)
                   : Zelkon::detail::refine_pinhole(s.world.data(), s.image.data(), idx.data(),
                                                    sub.n, kFx, kFy, kCx, kCy, start, o);
    ASSERT_TRUE(a.success && b.success);
    EXPECT_EQ(a.iterations, b.iterations) << f.name;
    EXPECT_NEAR(a.final_cost, b.final_cost, 1e-12 * a.final_cost) << f.name;
    EXPECT_LT(rotation_error(a.pose, b.pose), 1e-12) << f.name;
  }
}

// With no iterations allowed the call still succeeds, although the start is a degree off: running
// out of iterations is not a failure. Both costs come from the same pose and must be identical.
TEST(RefineAbsolutePose, ZeroIterationsOnlyEvaluateTheStart) {
  const double axis[3] = {1.0, 0.0, 0.0};
  for (const Form& f : kForms) {
    const PoseScene s = make_pose_scene(10, axis, 0.4, 2, f.bearings);
    PoseRefinementOptions o;
    o.max_iterations = 0;
    const CameraPose start = perturbed(s.pose, 1.0 * kDeg, 0.0);
    const PoseRefinementResult r = refine(s, f.bearings, start, o);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.initial_cost, r.final_cost);
    // Compared within rounding rather than bit for bit, in contrast to a refusal, which has to
    // return the exact bits of the start.
    EXPECT_LT(rotation_error(r.pose, start), 1e-12);
  }
}

// Every refusal: success false, the initial pose back, a message.
TEST(RefineAbsolutePose, RefusesBadInput) {
  const double axis[3] = {0.2, 0.5, 1.0};
  const PoseScene good = make_pose_scene(8, axis, 0.3, 1, false);
  struct Case {
    const char* name;
    bool bearings;
    // A plain function pointer is enough because the lambdas capture nothing. The last argument is
    // the focal length fx, which matters only to the pinhole calls.
    void (*spoil)(PoseScene&, CameraPose&, PoseRefinementOptions&, double&);
  };
  // Each entry spoils otherwise valid input. Shrinking n leaves the arrays long enough, so the
  // count alone is at fault. Negating a row of R keeps it orthonormal and flips the determinant to
  // -1, so an orthogonality check by itself would let it through.
  const Case cases[] = {
      {"n = 2", false, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.n = 2; }},
      {"n = 2 bearings", true, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.n = 2; }},
      {"n negative", false, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.n = -4; }},
      {"NaN world", false, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.world[7] = std::nan(""); }},
      {"inf world bearings", true, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.world[0] = HUGE_VAL; }},
      {"NaN image", false, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.image[3] = std::nan(""); }},
      {"zero bearing", true, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.bearings[6] = s.bearings[7] = s.bearings[8] = 0.0; }},
      {"inf bearing", true, [](PoseScene& s, CameraPose&, PoseRefinementOptions&, double&) { s.bearings[4] = -HUGE_VAL; }},
      {"fx zero", false, [](PoseScene&, CameraPose&, PoseRefinementOptions&, double& fx) { fx = 0.0; }},
      {"fx NaN", false, [](PoseScene&, CameraPose&, PoseRefinementOptions&, double& fx) { fx = std::nan(""); }},
      {"R scaled", false, [](PoseScene&, CameraPose& p, PoseRefinementOptions&, double&) { for (auto& row : p.R) for (double& e : row) e *= 1.001; }},
      {"R reflection", true, [](PoseScene&, CameraPose& p, PoseRefinementOptions&, double&) { for (double& e : p.R[2]) e = -e; }},
      {"t NaN", false, [](PoseScene&, CameraPose& p, PoseRefinementOptions&, double&) { p.t[1] = std::nan(""); }},
      {"max_iterations < 0", false, [](PoseScene&, CameraPose&, PoseRefinementOptions& o, double&) { o.max_iterations = -1; }},
      {"tolerance NaN", true, [](PoseScene&, CameraPose&, PoseRefinementOptions& o, double&) { o.function_tolerance = std::nan(""); }},
      {"tolerance negative", false, [](PoseScene&, CameraPose&, PoseRefinementOptions& o, double&) { o.parameter_tolerance = -1.0; }},
      {"loss scale zero", false, [](PoseScene&, CameraPose&, PoseRefinementOptions& o, double&) { o.loss = RobustLoss::Huber; o.loss_scale = 0.0; }},
      {"loss scale inf", true, [](PoseScene&, CameraPose&, PoseRefinementOptions& o, double&) { o.loss = RobustLoss::Cauchy; o.loss_scale = HUGE_VAL; }},
      {"unknown loss", false, [](PoseScene&, CameraPose&, PoseRefinementOptions& o, double&) { o.loss = static_cast<RobustLoss>(7); }},
      {"point on the camera plane", false, [](PoseScene& s, CameraPose& p, PoseRefinementOptions&, double&) {
         // The camera at the origin, looking along +z; world point 0 at depth 0.
         for (int i = 0; i < 3; i++) {
           // With the identity pose a world point's z is its depth, so (1, 0, 0) lies on the
           // camera plane and its projection would divide by zero.
           for (int j = 0; j < 3; j++) p.R[i][j] = i == j ? 1.0 : 0.0;
           p.t[i] = 0.0;
           s.world[i] = i == 0 ? 1.0 : 0.0;
         }
       }},
  };
  for (const Case& c : cases) {
    // Scene, start and options are rebuilt for each case, so one spoiling cannot leak into the
    // next. good.pose fits the bearing scenes too, since the pose depends on the axis and angle
    // and not on the points.
    PoseScene s = make_pose_scene(8, axis, 0.3, 1, c.bearings);
    CameraPose start = perturbed(good.pose, 1.0 * kDeg, 0.01);
    PoseRefinementOptions o;
    double fx = kFx;
    c.spoil(s, start, o, fx);
    const PoseRefinementResult r =
        c.bearings ? Zelkon::refine_absolute_pose_bearings(s.n, s.world.data(), s.bearings.data(), start, o)
                   : Zelkon::refine_absolute_pose(s.n, s.world.data(), s.image.data(), fx, kFy, kCx, kCy, start, o);
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_STRNE(r.message, "") << c.name;
    for (int i = 0; i < 3; i++) {
      // Bytes are compared because NaN is unequal to itself: in the "t NaN" case a comparison of
      // values would fail even when the start is returned untouched.
      for (int j = 0; j < 3; j++) EXPECT_EQ(std::memcmp(&r.pose.R[i][j], &start.R[i][j], 8), 0) << c.name;
      EXPECT_EQ(std::memcmp(&r.pose.t[i], &start.t[i], 8), 0) << c.name;
    }
  }
  // Null arrays.
  const CameraPose start = good.pose;
  EXPECT_FALSE(Zelkon::refine_absolute_pose(8, nullptr, good.image.data(), kFx, kFy, kCx, kCy, start).success);
  EXPECT_FALSE(Zelkon::refine_absolute_pose(8, good.world.data(), nullptr, kFx, kFy, kCx, kCy, start).success);
  EXPECT_FALSE(Zelkon::refine_absolute_pose_bearings(8, good.world.data(), nullptr, start).success);
}

// Residuals whose squares sum beyond the double range while half of them does not (found by
// fuzzing): the cost and the rms are still finite.
TEST(RefineAbsolutePose, RmsOfHugeResidualsIsFinite) {
  const double axis[3] = {0.2, 0.5, 1.0};
  PoseScene s = make_pose_scene(3, axis, 0.3, 4, false);
  for (double& u : s.image) u = 0.0;
  // Each square is about 1e308, so three sum to 3e308, beyond the largest double of about 1.8e308,
  // while the cost, half of that, is 1.5e308 and fits. The rms is sqrt(3e308 / 3) = 1e154, so it
  // must be formed without holding the full sum.
  for (int k = 0; k < s.n; k++) s.image[2 * k] = 1e154;
  PoseRefinementOptions o;
  o.max_iterations = 0;
  const PoseRefinementResult r = refine(s, false, s.pose, o);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(std::isfinite(r.final_cost));
  // An allowance of 1e140 is one part in 1e14 of the expected value.
  EXPECT_NEAR(r.rms, 1e154, 1e140);
}

// A start whose R is a rotation only to about 1e-7 is accepted, and the result is a
// rotation to rounding.
TEST(RefineAbsolutePose, NearlyOrthonormalStartGivesARotation) {
  const double axis[3] = {0.2, 0.5, 1.0};
  const PoseScene s = make_pose_scene(12, axis, 1.1, 4, false);
  CameraPose start = perturbed(s.pose, 0.5 * kDeg, 0.01);
  // Scaling by 1 + 5e-8 puts the diagonal of R^T R off by about 1e-7, far below the factor 1.001
  // that RefusesBadInput expects to be rejected.
  for (auto& row : start.R)
    for (double& e : row) e *= 1.0 + 5e-8;
  // Scaling leaves the columns perpendicular; changing a single entry also disturbs the angles
  // between them.
  start.R[0][1] += 1e-8;
  const PoseRefinementResult r = refine(s, false, start);
  ASSERT_TRUE(r.success) << r.message;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // d is the dot product of columns i and j, an entry of R^T R, which is the identity for a
      // rotation.
      double d = 0;
      for (int k = 0; k < 3; k++) d += r.pose.R[k][i] * r.pose.R[k][j];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-14);
    }
  // The observations are exact, so the flaw in the starting R must leave no trace in the refined
  // pose.
  EXPECT_LT(rotation_error(r.pose, s.pose), 1e-9);
}

}  // namespace
