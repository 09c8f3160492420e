// refine_absolute_pose with a camera model: pixels of the distorted image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Internal: the indexed refiners and residuals.
#include "resection/pose_refinement.h"
#include "resection/pose_refinement_scene.h"
#include "zelkon/camera_model.h"
#include "zelkon/pose_refinement.h"

namespace {

using Zelkon::CameraModel;
using Zelkon::CameraModelType;
using Zelkon::CameraPose;
using Zelkon::PoseRefinementOptions;
using Zelkon::PoseRefinementResult;
using Zelkon::RobustLoss;
using namespace zelkon_test;

// World points seen by `camera` from a pose, their camera-frame directions up to `max_angle`
// from +z (beyond 90 degrees for a fisheye), 3 to 8 units away, and their pixels with
// Gaussian noise of `noise` px.
struct CameraScene {
  CameraPose pose;
  std::vector<double> world, image;
  int n = 0;
};

void to_world(const CameraPose& p, const double x[3], std::vector<double>* world) {
  for (int j = 0; j < 3; j++) {  // X = R^T (x - t)
    double X = 0;
    for (int i = 0; i < 3; i++) X += p.R[i][j] * (x[i] - p.t[i]);
    world->push_back(X);
  }
}

CameraScene make_camera_scene(const CameraModel& camera, int n, double max_angle,
                              unsigned seed, double noise) {
  CameraScene s;
  s.n = n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0), depth(3.0, 8.0);
  std::normal_distribution<double> gauss;
  const double axis[3] = {0.3, -1.0, 0.4};
  zelkon_scene::rotation_about_axis(axis, 0.6, s.pose.R);
  s.pose.t[0] = 0.2;
  s.pose.t[1] = -0.3;
  s.pose.t[2] = 1.0;
  for (int k = 0; k < n; k++) {
    const double theta = max_angle * std::sqrt(unit(rng)), phi = 2 * M_PI * unit(rng);
    const double d = depth(rng);
    const double x[3] = {d * std::sin(theta) * std::cos(phi), d * std::sin(theta) * std::sin(phi),
                         d * std::cos(theta)};
    to_world(s.pose, x, &s.world);
    double px[2];
    EXPECT_TRUE(camera.project(x, px));
    s.image.push_back(px[0] + noise * gauss(rng));
    s.image.push_back(px[1] + noise * gauss(rng));
  }
  return s;
}

PoseRefinementResult refine(const CameraScene& s, const CameraModel& camera,
                            const CameraPose& start,
                            const PoseRefinementOptions& o = PoseRefinementOptions()) {
  return Zelkon::refine_absolute_pose(s.n, s.world.data(), s.image.data(), camera, start, o);
}

struct Lens {
  const char* name;
  CameraModel camera;
  double max_angle;  // of the scene's points, radians
};

const Lens kLenses[] = {
    {"barrel k1 -0.3 k2 0.1", CameraModel::opencv(800, 780, 320, 240, -0.3, 0.1, 0, 0, 0),
     40 * kDeg},
    {"radial-tangential with k3",
     CameraModel::opencv(700, 710, 330, 250, 0.12, -0.05, 0.0015, -0.002, 0.01), 45 * kDeg},
    {"fisheye, 190 degree field",
     CameraModel::opencv_fisheye(300, 300, 640, 480, -0.02, 0.003, -0.0005, 0.00002),
     95 * kDeg},
};

// Exact distorted pixels, a start 3 degrees and some centimetres off: the truth to rounding.
// With 1 px of noise: the optimum that a refinement from the truth finds too, close to the
// truth; the internal entry on a subset equals the public one on a copy of it.
TEST(RefineAbsolutePoseCamera, RecoversThePoseOnDistortedImages) {
  for (const Lens& lens : kLenses) {
    ASSERT_TRUE(lens.camera.valid()) << lens.name;
    ASSERT_GT(lens.camera.valid_limit(), lens.camera.type() == CameraModelType::OpenCVFisheye
                                             ? lens.max_angle + 0.2
                                             : std::tan(lens.max_angle + 0.1))
        << lens.name;
    const CameraScene exact = make_camera_scene(lens.camera, 40, lens.max_angle, 7, 0.0);
    const CameraPose start = perturbed(exact.pose, 3.0 * kDeg, 0.05);
    const PoseRefinementResult r = refine(exact, lens.camera, start);
    ASSERT_TRUE(r.success) << lens.name << ": " << r.message;
    EXPECT_STREQ(r.message, "");
    EXPECT_EQ(r.unobserved, 0) << lens.name;
    EXPECT_LT(rotation_error(r.pose, exact.pose), 1e-10) << lens.name;
    EXPECT_LT(translation_error(r.pose, exact.pose), 1e-9) << lens.name;
    EXPECT_LT(r.rms, 1e-7) << lens.name;
    EXPECT_GT(r.initial_cost, 1e3) << lens.name;  // the start was far from fitting

    const CameraScene noisy = make_camera_scene(lens.camera, 100, lens.max_angle, 8, 1.0);
    for (RobustLoss loss : {RobustLoss::None, RobustLoss::Huber}) {
      PoseRefinementOptions o;
      o.loss = loss;
      o.loss_scale = 2.0;
      const PoseRefinementResult best = refine(noisy, lens.camera, noisy.pose, o);
      const PoseRefinementResult got =
          refine(noisy, lens.camera, perturbed(noisy.pose, 3.0 * kDeg, 0.05), o);
      ASSERT_TRUE(best.success && got.success) << lens.name;
      EXPECT_LT(rotation_error(got.pose, best.pose), 1e-7) << lens.name;
      EXPECT_LE(got.final_cost, best.final_cost * (1 + 1e-9)) << lens.name;
      EXPECT_LT(rotation_error(got.pose, noisy.pose), 0.1 * kDeg) << lens.name;
      EXPECT_NEAR(got.rms, 1.4, 0.3) << lens.name;  // 1 px per coordinate

      const std::vector<int> idx = {4, 9, 10, 17, 33, 52, 60, 71, 98, 2};
      CameraScene sub;
      sub.n = static_cast<int>(idx.size());
      for (int i : idx) {
        for (int j = 0; j < 3; j++) sub.world.push_back(noisy.world[3 * i + j]);
        for (int j = 0; j < 2; j++) sub.image.push_back(noisy.image[2 * i + j]);
      }
      const CameraPose s0 = perturbed(noisy.pose, 1.0 * kDeg, 0.01);
      const PoseRefinementResult a = refine(sub, lens.camera, s0, o);
      const PoseRefinementResult b = Zelkon::detail::refine_camera(
          noisy.world.data(), noisy.image.data(), idx.data(), sub.n, lens.camera, s0, o);
      ASSERT_TRUE(a.success && b.success) << lens.name;
      EXPECT_EQ(a.iterations, b.iterations) << lens.name;
      EXPECT_NEAR(a.final_cost, b.final_cost, 1e-13 * a.final_cost) << lens.name;
      EXPECT_LT(rotation_error(a.pose, b.pose), 1e-14) << lens.name;
    }
  }
}

// A PINHOLE model is the fx, fy, cx, cy form (points in front of the camera), for every
// loss, publicly and on index subsets; so is an OPENCV model with zero distortion, which
// takes the general path through CameraModel::project, to rounding.
TEST(RefineAbsolutePoseCamera, PinholeModelEqualsTheIntrinsicsForm) {
  std::mt19937 rng(3);
  std::normal_distribution<double> gauss;
  const double axis[3] = {0.2, 1.0, -0.3};
  PoseScene s = make_pose_scene(60, axis, 0.8, 11, false);
  for (int k = 0; k < s.n; k++)
    for (int j = 0; j < 2; j++) s.image[2 * k + j] += k % 10 == 0 ? 60 * gauss(rng) : gauss(rng);
  const CameraModel pinhole = CameraModel::pinhole(kFx, kFy, kCx, kCy);
  const CameraModel undistorted = CameraModel::opencv(kFx, kFy, kCx, kCy, 0, 0, 0, 0, 0);
  const CameraPose start = perturbed(s.pose, 4.0 * kDeg, 0.03);
  const std::vector<int> idx = {0, 5, 6, 11, 20, 21, 34, 40, 41, 59, 58, 12};
  for (RobustLoss loss : {RobustLoss::None, RobustLoss::Huber, RobustLoss::Cauchy}) {
    PoseRefinementOptions o;
    o.loss = loss;
    o.loss_scale = 2.0;
    const std::string what = "loss " + std::to_string(static_cast<int>(loss));
    const PoseRefinementResult a = Zelkon::refine_absolute_pose(
        s.n, s.world.data(), s.image.data(), kFx, kFy, kCx, kCy, start, o);
    const PoseRefinementResult b =
        Zelkon::refine_absolute_pose(s.n, s.world.data(), s.image.data(), pinhole, start, o);
    const PoseRefinementResult c =
        Zelkon::refine_absolute_pose(s.n, s.world.data(), s.image.data(), undistorted, start, o);
    ASSERT_TRUE(a.success && b.success && c.success) << what;
    EXPECT_EQ(a.iterations, b.iterations) << what;
    EXPECT_NEAR(b.initial_cost, a.initial_cost, 1e-13 * a.initial_cost) << what;
    EXPECT_NEAR(b.final_cost, a.final_cost, 1e-13 * a.final_cost) << what;
    EXPECT_NEAR(b.rms, a.rms, 1e-13 * a.rms) << what;
    EXPECT_LT(rotation_error(a.pose, b.pose), 1e-14) << what;
    EXPECT_LT(translation_error(a.pose, b.pose), 1e-13) << what;
    EXPECT_EQ(b.unobserved, 0);
    EXPECT_NEAR(c.initial_cost, a.initial_cost, 1e-12 * a.initial_cost) << what;
    EXPECT_NEAR(c.final_cost, a.final_cost, 1e-10 * a.final_cost) << what;
    EXPECT_LT(rotation_error(a.pose, c.pose), 1e-11) << what;
    EXPECT_LT(translation_error(a.pose, c.pose), 1e-10) << what;

    const PoseRefinementResult d = Zelkon::detail::refine_pinhole(
        s.world.data(), s.image.data(), idx.data(), static_cast<int>(idx.size()), kFx, kFy, kCx,
        kCy, start, o);
    const PoseRefinementResult e = Zelkon::detail::refine_camera(
        s.world.data(), s.image.data(), idx.data(), static_cast<int>(idx.size()), pinhole, start,
        o);
    ASSERT_TRUE(d.success && e.success) << what;
    EXPECT_EQ(d.iterations, e.iterations) << what;
    EXPECT_NEAR(e.final_cost, d.final_cost, 1e-13 * d.final_cost) << what;
    EXPECT_LT(rotation_error(d.pose, e.pose), 1e-14) << what;
  }
}

// The residual the search minimises, r = project(R X + t) - uv, computed here with
// CameraModel::project, and its derivative with respect to the step (w, dt) of
// R <- exp([w]x) R, t <- t + dt, against central differences over that step: for each
// model, at points across the field (the fisheye's behind the image plane too), and the
// PINHOLE model's fast arithmetic refusing exactly the points project refuses.
TEST(RefineAbsolutePoseCamera, JacobianOfTheResidualMatchesFiniteDifferences) {
  const Lens lenses[] = {
      {"pinhole", CameraModel::pinhole(800, 780, 320, 240), 50 * kDeg}, kLenses[0], kLenses[1],
      kLenses[2]};
  for (const Lens& lens : lenses) {
    const CameraScene s = make_camera_scene(lens.camera, 12, lens.max_angle, 5, 3.0);
    for (int k = 0; k < s.n; k++) {
      const double* X = &s.world[3 * k];
      const double* uv = &s.image[2 * k];
      double r[2], J[12];
      ASSERT_TRUE(Zelkon::detail::camera_residual(lens.camera, s.pose, X, uv, r, J)) << lens.name;
      double x[3], px[2];
      for (int i = 0; i < 3; i++)
        x[i] = s.pose.R[i][0] * X[0] + s.pose.R[i][1] * X[1] + s.pose.R[i][2] * X[2] + s.pose.t[i];
      ASSERT_TRUE(lens.camera.project(x, px));
      EXPECT_NEAR(r[0], px[0] - uv[0], 1e-9) << lens.name;
      EXPECT_NEAR(r[1], px[1] - uv[1], 1e-9) << lens.name;
      for (int p = 0; p < 6; p++) {
        const double h = 1e-6;
        double rp[2], rm[2], Jd[12];
        for (int sign = -1; sign <= 1; sign += 2) {
          CameraPose q = s.pose;
          if (p < 3) {
            double w[3] = {0, 0, 0}, E[3][3];
            w[p] = 1.0;
            zelkon_scene::rotation_about_axis(w, sign * h, E);
            zelkon_scene::multiply(E, s.pose.R, q.R);
          } else {
            q.t[p - 3] += sign * h;
          }
          ASSERT_TRUE(Zelkon::detail::camera_residual(lens.camera, q, X, uv,
                                                      sign < 0 ? rm : rp, Jd));
        }
        for (int row = 0; row < 2; row++) {
          const double fd = (rp[row] - rm[row]) / (2 * h);
          EXPECT_NEAR(J[6 * row + p], fd, 1e-5 * (1 + std::fabs(fd)))
              << lens.name << ", point " << k << ", entry " << row << p;
        }
      }
    }
  }
  // Points the PINHOLE model cannot image: not in front, at the centre, non-finite, and a
  // normalised point that overflows.
  const CameraModel pinhole = CameraModel::pinhole(800, 780, 320, 240);
  CameraPose identity;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) identity.R[i][j] = i == j;
    identity.t[i] = 0.0;
  }
  const double points[][3] = {{0.1, 0.2, -1.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0},
                              {1e300, 0.0, 1e-10}, {0.0, 0.0, HUGE_VAL}, {0.3, -0.2, 2.0},
                              {0.0, std::nan(""), 1.0}};
  const double uv[2] = {300, 200};
  for (const auto& X : points) {
    double r[2], J[12], px[2];
    EXPECT_EQ(Zelkon::detail::camera_residual(pinhole, identity, X, uv, r, J),
              pinhole.project(X, px))
        << X[0] << " " << X[1] << " " << X[2];
  }
}

// Points the model cannot image at the truth (behind an OPENCV camera, beyond the fold of a
// radial model whose image folds near 46 degrees, beyond the fold of a fisheye whose image
// folds near 105 degrees), with observations that fit nothing: they contribute no residual,
// are counted, and leave the pose and cost of the other points as they are without them.
TEST(RefineAbsolutePoseCamera, PointsTheModelCannotImageHaveNoResidual) {
  struct Case {
    Lens lens;
    double unseen[3][3];  // camera-frame points at the truth
  };
  const Case cases[] = {
      {kLenses[0], {{0.5, 0.3, -2.0}, {1.0, 0.2, -0.5}, {-0.2, -3.0, -1.0}}},
      {{"folding radial k1 -0.3", CameraModel::opencv(600, 600, 320, 240, -0.3, 0, 0, 0, 0),
        40 * kDeg},
       {{4.0, 0.2, 1.0}, {-0.5, 3.0, 1.0}, {2.0, 2.0, 0.5}}},
      {{"folding fisheye k1 -0.1", CameraModel::opencv_fisheye(300, 300, 640, 480, -0.1, 0, 0, 0),
        85 * kDeg},
       {{2.0, 0.5, -2.0}, {-1.0, 1.0, -3.0}, {0.3, -0.2, -4.0}}},
  };
  for (const Case& c : cases) {
    const Lens& lens = c.lens;
    const CameraScene clean = make_camera_scene(lens.camera, 30, lens.max_angle, 21, 0.5);
    CameraScene s = clean;
    for (const auto& x : c.unseen) {
      double px[2];
      ASSERT_FALSE(lens.camera.project(x, px)) << lens.name;
      to_world(s.pose, x, &s.world);
      s.image.push_back(5.0);
      s.image.push_back(7.0);
      s.n++;
    }
    const CameraPose start = perturbed(s.pose, 1.0 * kDeg, 0.01);
    const PoseRefinementResult with = refine(s, lens.camera, start);
    const PoseRefinementResult without = refine(clean, lens.camera, start);
    ASSERT_TRUE(with.success) << lens.name << ": " << with.message;
    ASSERT_TRUE(without.success) << lens.name;
    EXPECT_EQ(with.unobserved, 3) << lens.name;
    EXPECT_EQ(without.unobserved, 0) << lens.name;
    EXPECT_NEAR(with.final_cost, without.final_cost, 1e-12 * without.final_cost) << lens.name;
    EXPECT_NEAR(with.rms, without.rms, 1e-12 * without.rms) << lens.name;  // over the imaged
    EXPECT_LT(rotation_error(with.pose, without.pose), 1e-13) << lens.name;
  }
}

// A step that takes points out of the image is judged on the points that stay.
// - Far from the truth (a fisheye folding near 105 degrees, points out to 100 degrees, a start
//   a quarter turn and 3 units off), steps that push points past the fold would lower the
//   cost by their whole residuals; kept, they lead to a pose that images 3 of the 12 points.
//   Judged on the others, the search reaches the truth with every point imaged.
// - A start that images a point the truth puts behind the camera, with an observation far
//   from its projection: the step that takes it out is kept, the search reaches the truth
//   and counts the point.
TEST(RefineAbsolutePoseCamera, APointLeavingTheImageIsNoGain) {
  {
    const CameraModel fisheye = CameraModel::opencv_fisheye(300, 300, 640, 480, -0.1, 0, 0, 0);
    const CameraScene s = make_camera_scene(fisheye, 12, 100 * kDeg, 1072, 0.5);
    const double axis[3] = {0.2, -0.59, -0.87};
    double D[3][3];
    zelkon_scene::rotation_about_axis(axis, 90 * kDeg, D);
    CameraPose start = s.pose;
    zelkon_scene::multiply(D, s.pose.R, start.R);
    start.t[0] += 2.3;
    start.t[1] -= 2.2;
    start.t[2] -= 0.23;
    const PoseRefinementResult r = refine(s, fisheye, start);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.unobserved, 0);
    EXPECT_LT(rotation_error(r.pose, s.pose), 0.5 * kDeg);
  }
  {
    const CameraModel camera = CameraModel::opencv(800, 780, 320, 240, -0.3, 0.1, 0, 0, 0);
    CameraScene s = make_camera_scene(camera, 30, 35 * kDeg, 13, 0.0);
    // 5 cm behind the camera plane at the truth; in front at a start moved 20 cm back.
    const double x[3] = {0.4, 0.1, -0.05};
    to_world(s.pose, x, &s.world);
    s.image.push_back(-3000.0);
    s.image.push_back(2000.0);
    s.n++;
    CameraPose start = perturbed(s.pose, 0.5 * kDeg, 0.0);
    start.t[2] += 0.2;
    const PoseRefinementResult r = refine(s, camera, start);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.unobserved, 1);
    EXPECT_LT(rotation_error(r.pose, s.pose), 1e-10);
    EXPECT_LT(translation_error(r.pose, s.pose), 1e-9);
    EXPECT_LT(r.rms, 1e-7);
  }
}

// Invalid models are refused with their own message, and so is a start that images fewer
// than 3 points; the checks shared with the other forms hold here too.
TEST(RefineAbsolutePoseCamera, RefusesBadModelsAndStarts) {
  const CameraModel good = kLenses[0].camera;
  const CameraScene s = make_camera_scene(good, 8, 30 * kDeg, 1, 0.0);
  const CameraPose start = perturbed(s.pose, 1.0 * kDeg, 0.01);
  const double nan = std::nan("");
  const double zero_fy[9] = {800, 0, 320, 240, -0.3, 0.1, 0, 0, 0};
  const CameraModel bad[] = {CameraModel::opencv(800, 780, 320, 240, nan, 0.1, 0, 0, 0),
                             CameraModel(CameraModelType::OpenCV, zero_fy),
                             CameraModel::opencv_fisheye(-300, 300, 0, 0, 0, 0, 0, 0),
                             CameraModel::pinhole(800, 780, HUGE_VAL, 240),
                             CameraModel(static_cast<CameraModelType>(9), zero_fy),
                             CameraModel(CameraModelType::Pinhole, nullptr)};
  for (const CameraModel& camera : bad) {
    ASSERT_FALSE(camera.valid());
    const PoseRefinementResult r = refine(s, camera, start);
    EXPECT_FALSE(r.success) << camera.error();
    EXPECT_STREQ(r.message, camera.error());
    EXPECT_EQ(std::memcmp(&r.pose, &start, sizeof start), 0) << camera.error();
  }
  // The shared checks.
  std::vector<double> spoiled = s.image;
  spoiled[5] = nan;
  EXPECT_STREQ(Zelkon::refine_absolute_pose(s.n, s.world.data(), spoiled.data(), good, start).message,
               "an image point is not finite");
  EXPECT_FALSE(Zelkon::refine_absolute_pose(s.n, s.world.data(), nullptr, good, start).success);
  EXPECT_FALSE(Zelkon::refine_absolute_pose(2, s.world.data(), s.image.data(), good, start).success);
  PoseRefinementOptions o;
  o.loss = RobustLoss::Cauchy;
  o.loss_scale = -1.0;
  EXPECT_FALSE(refine(s, good, start, o).success);

  // Only two points in front of the camera at the start.
  CameraPose turned = start;
  for (int i = 1; i < 3; i++)
    for (int j = 0; j < 3; j++) turned.R[i][j] = -start.R[i][j];  // a half turn about x
  CameraScene mostly_behind = s;
  int in_front = 0;
  for (int k = 0; k < s.n && in_front < 2; k++) {
    // Mirror point k to the front of the turned camera.
    double x[3];
    const double* X = &s.world[3 * k];
    for (int i = 0; i < 3; i++)
      x[i] = turned.R[i][0] * X[0] + turned.R[i][1] * X[1] + turned.R[i][2] * X[2] + turned.t[i];
    if (x[2] < 0) {
      for (int j = 0; j < 3; j++)
        mostly_behind.world[3 * k + j] -= 2 * x[2] * turned.R[2][j];
      in_front++;
    }
  }
  const PoseRefinementResult r = refine(mostly_behind, good, turned);
  EXPECT_FALSE(r.success);
  EXPECT_STREQ(r.message, "the camera model images fewer than 3 points at the initial pose");
  EXPECT_EQ(r.unobserved, s.n - 2);
  EXPECT_EQ(std::memcmp(&r.pose, &turned, sizeof turned), 0);
}

}  // namespace
