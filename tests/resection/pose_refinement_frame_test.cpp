// refine_absolute_pose in geo-referenced and oddly scaled worlds, with extreme loss scales,
// with starts that see the points behind the camera, and the normal matrix the robust pose
// reads its covariance from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

// Internal: the normal equations and residuals.
#include "resection/pose_refinement.h"
#include "resection/pose_refinement_scene.h"
#include "zelkon/camera_model.h"
#include "zelkon/pose_refinement.h"

namespace {

using Zelkon::CameraModel;
using Zelkon::CameraPose;
using Zelkon::PoseRefinementOptions;
using Zelkon::PoseRefinementResult;
using Zelkon::RobustLoss;
using namespace zelkon_test;

enum class FormKind { kPinhole, kCamera, kBearings };
struct Form {
  const char* name;
  FormKind kind;
};
const Form kAllForms[] = {{"pinhole", FormKind::kPinhole},
                          {"camera model", FormKind::kCamera},
                          {"bearings", FormKind::kBearings}};

const CameraModel& lens() {
  static const CameraModel camera =
      CameraModel::opencv(kFx, kFy, kCx, kCy, -0.2, 0.05, 0.001, -0.002, 0.01);
  return camera;
}

// A scene near the origin with noisy observations of every form: pixels of the pinhole,
// pixels through lens(), bearings. Noise of `pixels` px (bearings: pixels / kFx rad).
struct Observed {
  PoseScene scene;
  std::vector<double> distorted;
};

Observed observe(int n, unsigned seed, double pixels) {
  const double axis[3] = {0.2, 0.5, 1.0};
  Observed o{make_pose_scene(n, axis, 0.7, seed, false), {}};
  std::mt19937 rng(seed + 1000);
  std::normal_distribution<double> gauss;
  PoseScene& s = o.scene;
  for (int k = 0; k < s.n; k++) {
    double x[3], px[2];
    for (int i = 0; i < 3; i++)
      x[i] = s.pose.R[i][0] * s.world[3 * k] + s.pose.R[i][1] * s.world[3 * k + 1] +
             s.pose.R[i][2] * s.world[3 * k + 2] + s.pose.t[i];
    EXPECT_TRUE(lens().project(x, px));
    for (int j = 0; j < 2; j++) o.distorted.push_back(px[j] + pixels * gauss(rng));
    for (int j = 0; j < 2; j++) s.image[2 * k + j] += pixels * gauss(rng);
    // A bearing turned by about pixels / kFx radians.
    const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int j = 0; j < 3; j++)
      s.bearings[3 * k + j] = x[j] / len + pixels / kFx * gauss(rng) / std::sqrt(3.0);
  }
  return o;
}

// The same observations in a world moved by `offset` and scaled by `scale`:
// X' = scale (X + offset), and a pose (R, t) becomes (R, scale (t - R offset)).
struct World {
  double offset[3];
  double scale;
};

CameraPose moved(const CameraPose& p, const World& w) {
  CameraPose q = p;
  for (int i = 0; i < 3; i++)
    q.t[i] =
        w.scale *
        (p.t[i] - (p.R[i][0] * w.offset[0] + p.R[i][1] * w.offset[1] + p.R[i][2] * w.offset[2]));
  return q;
}

std::vector<double> moved_points(const std::vector<double>& world, const World& w) {
  std::vector<double> out(world.size());
  for (size_t i = 0; i < world.size(); i++) out[i] = w.scale * (world[i] + w.offset[i % 3]);
  return out;
}

PoseRefinementResult refine(const Observed& o, const std::vector<double>& world, FormKind kind,
                            const CameraPose& start,
                            const PoseRefinementOptions& options = PoseRefinementOptions()) {
  const int n = o.scene.n;
  switch (kind) {
    case FormKind::kPinhole:
      return Zelkon::refine_absolute_pose(n, world.data(), o.scene.image.data(), kFx, kFy, kCx, kCy,
                                          start, options);
    case FormKind::kCamera:
      return Zelkon::refine_absolute_pose(n, world.data(), o.distorted.data(), lens(), start,
                                          options);
    case FormKind::kBearings:
    default:
      return Zelkon::refine_absolute_pose_bearings(n, world.data(), o.scene.bearings.data(), start,
                                                   options);
  }
}

// The camera centre C = -R^T t.
void centre(const CameraPose& p, double C[3]) {
  for (int j = 0; j < 3; j++)
    C[j] = -(p.R[0][j] * p.t[0] + p.R[1][j] * p.t[1] + p.R[2][j] * p.t[2]);
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

const World kWorlds[] = {
    {{5e5, 4.2e6, 100.0}, 1.0},    // UTM-like coordinates
    {{1e7, -1e7, 1e7}, 1.0},       // 1e7 from the origin
    {{0.0, 0.0, 0.0}, 1e-30},      // tiny unit
    {{0.0, 0.0, 0.0}, 1e30},       // huge unit
    {{5e5, 4.2e6, 100.0}, 1e-30},  // both
};

// The world's offset and unit change nothing: from the true pose the search converges at
// once (the rotation turns about the points, not about a far origin), and from 1 degree off
// it reaches the accuracy it has at the origin, in the world's own coordinates.
TEST(RefineAbsolutePoseFrame, FarAndScaledWorldsMatchTheOrigin) {
  const int kTrials = 30;
  for (const Form& form : kAllForms) {
    std::vector<double> at_origin;
    std::vector<std::vector<double>> far(std::size(kWorlds));
    for (int trial = 0; trial < kTrials; trial++) {
      const Observed o = observe(40, 100 + trial, 0.5);
      const CameraPose start = perturbed(o.scene.pose, 1.0 * kDeg, 0.02);
      const PoseRefinementResult r0 = refine(o, o.scene.world, form.kind, start);
      ASSERT_TRUE(r0.success) << form.name << ": " << r0.message;
      at_origin.push_back(rotation_error(r0.pose, o.scene.pose));
      for (size_t w = 0; w < std::size(kWorlds); w++) {
        const World& world = kWorlds[w];
        const std::vector<double> points = moved_points(o.scene.world, world);
        const CameraPose truth = moved(o.scene.pose, world);
        const PoseRefinementResult from_truth = refine(o, points, form.kind, truth);
        ASSERT_TRUE(from_truth.success)
            << form.name << " world " << w << ": " << from_truth.message;
        EXPECT_LE(from_truth.iterations, 5) << form.name << " world " << w;
        const PoseRefinementResult r = refine(o, points, form.kind, moved(start, world));
        ASSERT_TRUE(r.success) << form.name << " world " << w << ": " << r.message;
        far[w].push_back(rotation_error(r.pose, truth));
        // The camera centre, in the world's unit, as at the origin.
        double C[3], C0[3];
        centre(r.pose, C);
        centre(r0.pose, C0);
        for (int j = 0; j < 3; j++)
          EXPECT_NEAR(C[j] / world.scale - world.offset[j], C0[j],
                      1e-6 + 1e-15 * std::fabs(world.offset[j]))
              << form.name << " world " << w;
        EXPECT_NEAR(r.rms, r0.rms, 1e-6 * r0.rms) << form.name << " world " << w;
      }
    }
    for (size_t w = 0; w < std::size(kWorlds); w++)
      EXPECT_LE(median(far[w]), 1.02 * median(at_origin)) << form.name << " world " << w;
  }
}

// Loss scales anywhere in the finite positive range work, down to the smallest subnormal and
// up to the largest double: Huber at 1e-300 (every residual beyond it: an L1 fit) still
// moves to the pose, and Cauchy at 1e300 and 1e-300 is accepted; at 1e300 and above both
// losses are the square.
TEST(RefineAbsolutePoseFrame, ExtremeLossScalesWork) {
  const Observed o = observe(40, 7, 0.5);
  for (const Form& form : kAllForms) {
    const CameraPose start = perturbed(o.scene.pose, 1.0 * kDeg, 0.02);
    const double before = rotation_error(start, o.scene.pose);
    const PoseRefinementResult plain = refine(o, o.scene.world, form.kind, start);
    ASSERT_TRUE(plain.success);
    for (const RobustLoss loss : {RobustLoss::Huber, RobustLoss::Cauchy})
      for (const double scale : {std::numeric_limits<double>::denorm_min(), 1e-300, 1e300,
                                 std::numeric_limits<double>::max()}) {
        PoseRefinementOptions opt;
        opt.loss = loss;
        opt.loss_scale = scale;
        const PoseRefinementResult r = refine(o, o.scene.world, form.kind, start, opt);
        const char* what = loss == RobustLoss::Huber ? "Huber" : "Cauchy";
        ASSERT_TRUE(r.success) << form.name << " " << what << " " << scale << ": " << r.message;
        EXPECT_GT(r.iterations, 0) << form.name << " " << what << " " << scale;
        EXPECT_LT(rotation_error(r.pose, o.scene.pose), 0.1 * before)
            << form.name << " " << what << " " << scale << ": "
            << rotation_error(r.pose, o.scene.pose) / kDeg << " degrees, plain "
            << rotation_error(plain.pose, o.scene.pose) / kDeg;
        if (scale > 1.0) {
          EXPECT_LT(rotation_error(r.pose, plain.pose), 1e-9) << form.name << " " << what;
          EXPECT_NEAR(r.final_cost, plain.final_cost, 1e-9 * plain.final_cost);
        } else {
          EXPECT_GE(r.final_cost, 0.0);
          EXPECT_LE(r.final_cost, r.initial_cost);
        }
      }
  }
}

// A pinhole start turned half a turn converges to the mirror image of the pose (every point
// behind the camera, each with the residual of its mirror): that is not a pose, and the
// caller is told. The same start of the camera-model form has no point in view.
TEST(RefineAbsolutePoseFrame, PointsBehindThePinholeAreNoSuccess) {
  const Observed o = observe(30, 11, 0.3);
  const CameraPose& truth = o.scene.pose;
  for (const double angle : {135.0, 180.0}) {
    // Turned about the camera's x axis, through its centre.
    CameraPose start = truth;
    const double axis[3] = {truth.R[0][0], truth.R[0][1], truth.R[0][2]};
    double D[3][3], C[3];
    zelkon_scene::rotation_about_axis(axis, angle * kDeg, D);
    centre(truth, C);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        start.R[i][j] = truth.R[i][0] * D[0][j] + truth.R[i][1] * D[1][j] + truth.R[i][2] * D[2][j];
    for (int i = 0; i < 3; i++)
      start.t[i] = -(start.R[i][0] * C[0] + start.R[i][1] * C[1] + start.R[i][2] * C[2]);
    const PoseRefinementResult r = refine(o, o.scene.world, FormKind::kPinhole, start);
    EXPECT_FALSE(r.success) << angle;
    EXPECT_STREQ(r.message, "the refined pose puts points behind the camera") << angle;
    EXPECT_EQ(std::memcmp(&r.pose, &start, sizeof start), 0) << "the start comes back";
    const PoseRefinementResult c = refine(o, o.scene.world, FormKind::kCamera, start);
    EXPECT_FALSE(c.success) << angle;
  }
  // From near the truth every point stays in front: a success.
  const PoseRefinementResult ok =
      refine(o, o.scene.world, FormKind::kPinhole, perturbed(truth, 2.0 * kDeg, 0.05));
  EXPECT_TRUE(ok.success) << ok.message;
}

// The normal matrix is J^T J of the residuals under its documented parameters (a turn about
// the pivot, a move of the pivot's camera-frame position), checked against central
// differences of the residuals themselves, for each form and with and without a pivot.
TEST(PoseNormalMatrix, IsTheGaussNewtonMatrixOfTheResiduals) {
  const Observed o = observe(12, 21, 0.3);
  const PoseScene& s = o.scene;
  const CameraPose pose = perturbed(s.pose, 0.5 * kDeg, 0.01);
  double centroid[3] = {0, 0, 0};
  for (int k = 0; k < s.n; k++)
    for (int j = 0; j < 3; j++) centroid[j] += s.world[3 * k + j] / s.n;
  for (const Form& form : kAllForms)
    for (const double* pivot :
         {static_cast<const double*>(nullptr), static_cast<const double*>(centroid)}) {
      double H[36];
      int used;
      switch (form.kind) {
        case FormKind::kPinhole:
          used = Zelkon::detail::pose_normal_matrix_pinhole(
              s.world.data(), s.image.data(), nullptr, s.n, kFx, kFy, kCx, kCy, pose, pivot, H);
          break;
        case FormKind::kCamera:
          used = Zelkon::detail::pose_normal_matrix_camera(s.world.data(), o.distorted.data(),
                                                           nullptr, s.n, lens(), pose, pivot, H);
          break;
        default:
          used = Zelkon::detail::pose_normal_matrix_bearings(s.world.data(), s.bearings.data(),
                                                             nullptr, s.n, pose, pivot, H);
      }
      ASSERT_EQ(used, s.n) << form.name;
      // Residuals of every point at the pose moved by (w, d): x <- exp([w]x) (x - p) + p + d.
      double P[3];
      if (pivot) {
        for (int i = 0; i < 3; i++)
          P[i] = pose.R[i][0] * pivot[0] + pose.R[i][1] * pivot[1] + pose.R[i][2] * pivot[2] +
                 pose.t[i];
      } else {
        P[0] = P[1] = P[2] = 0.0;
      }
      auto residuals = [&](const double* delta, std::vector<double>* out) {
        double E[3][3];
        const double angle =
            std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
        const double axis[3] = {angle > 0 ? delta[0] / angle : 1.0,
                                angle > 0 ? delta[1] / angle : 0.0,
                                angle > 0 ? delta[2] / angle : 0.0};
        zelkon_scene::rotation_about_axis(axis, angle, E);
        CameraPose q;
        zelkon_scene::multiply(E, pose.R, q.R);
        for (int i = 0; i < 3; i++)
          q.t[i] = E[i][0] * (pose.t[0] - P[0]) + E[i][1] * (pose.t[1] - P[1]) +
                   E[i][2] * (pose.t[2] - P[2]) + P[i] + delta[3 + i];
        out->clear();
        for (int k = 0; k < s.n; k++) {
          double r[2], J[12];
          const double* X = &s.world[3 * k];
          bool ok;
          if (form.kind == FormKind::kPinhole)
            ok = Zelkon::detail::pinhole_residual(kFx, kFy, kCx, kCy, q, X, &s.image[2 * k], r, J);
          else if (form.kind == FormKind::kCamera)
            ok = Zelkon::detail::camera_residual(lens(), q, X, &o.distorted[2 * k], r, J);
          else
            ok = Zelkon::detail::bearing_residual(q, X, &s.bearings[3 * k], r, J);
          ASSERT_TRUE(ok);
          out->push_back(r[0]);
          out->push_back(r[1]);
        }
      };
      std::vector<std::vector<double>> J(6);
      for (int p = 0; p < 6; p++) {
        const double h = 1e-6;
        double dp[6] = {0, 0, 0, 0, 0, 0}, dm[6] = {0, 0, 0, 0, 0, 0};
        dp[p] = h;
        dm[p] = -h;
        std::vector<double> rp, rm;
        residuals(dp, &rp);
        residuals(dm, &rm);
        for (size_t i = 0; i < rp.size(); i++) J[p].push_back((rp[i] - rm[i]) / (2 * h));
      }
      for (int p = 0; p < 6; p++)
        for (int q = 0; q < 6; q++) {
          double expected = 0;
          for (size_t i = 0; i < J[p].size(); i++) expected += J[p][i] * J[q][i];
          const double scale = std::sqrt(H[7 * p] * H[7 * q]);
          EXPECT_NEAR(H[6 * p + q], expected, 1e-5 * scale)
              << form.name << (pivot ? " about the centroid" : " about the camera") << ", entry "
              << p << q;
        }
    }
}

// sigma^2 H^-1 is the covariance of the refined pose: the scatter of refinements over noise
// draws matches it (each turn and move, about the centroid, within 25 %).
TEST(PoseNormalMatrix, PredictsTheScatterOfRefinedPoses) {
  const double sigma = 0.5;
  const int kDraws = 300;
  const Observed exact = observe(25, 31, 0.0);
  const PoseScene& s = exact.scene;
  double centroid[3] = {0, 0, 0};
  for (int k = 0; k < s.n; k++)
    for (int j = 0; j < 3; j++) centroid[j] += s.world[3 * k + j] / s.n;
  double H[36];
  Zelkon::detail::pose_normal_matrix_pinhole(s.world.data(), s.image.data(), nullptr, s.n, kFx, kFy,
                                             kCx, kCy, s.pose, centroid, H);
  // Diagonal of H^-1 by Gauss-Jordan.
  double A[6][12];
  for (int p = 0; p < 6; p++)
    for (int q = 0; q < 12; q++) A[p][q] = q < 6 ? H[6 * p + q] : (q - 6 == p);
  for (int c = 0; c < 6; c++) {
    const double d = A[c][c];
    for (int q = 0; q < 12; q++) A[c][q] /= d;
    for (int r = 0; r < 6; r++)
      if (r != c) {
        const double f = A[r][c];
        for (int q = 0; q < 12; q++) A[r][q] -= f * A[c][q];
      }
  }
  std::mt19937 rng(5);
  std::normal_distribution<double> gauss;
  double sum2[6] = {0, 0, 0, 0, 0, 0};
  double Pt[3];
  for (int i = 0; i < 3; i++)
    Pt[i] = s.pose.R[i][0] * centroid[0] + s.pose.R[i][1] * centroid[1] +
            s.pose.R[i][2] * centroid[2] + s.pose.t[i];
  for (int draw = 0; draw < kDraws; draw++) {
    std::vector<double> image = s.image;
    for (double& u : image) u += sigma * gauss(rng);
    const PoseRefinementResult r =
        Zelkon::refine_absolute_pose(s.n, s.world.data(), image.data(), kFx, kFy, kCx, kCy, s.pose);
    ASSERT_TRUE(r.success);
    // w: R_r = exp([w]x) R; d: the centroid's camera-frame position moved.
    double M[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        M[i][j] = r.pose.R[i][0] * s.pose.R[j][0] + r.pose.R[i][1] * s.pose.R[j][1] +
                  r.pose.R[i][2] * s.pose.R[j][2];
    const double w[3] = {0.5 * (M[2][1] - M[1][2]), 0.5 * (M[0][2] - M[2][0]),
                         0.5 * (M[1][0] - M[0][1])};
    for (int j = 0; j < 3; j++) sum2[j] += w[j] * w[j];
    for (int i = 0; i < 3; i++) {
      const double p = r.pose.R[i][0] * centroid[0] + r.pose.R[i][1] * centroid[1] +
                       r.pose.R[i][2] * centroid[2] + r.pose.t[i];
      sum2[3 + i] += (p - Pt[i]) * (p - Pt[i]);
    }
  }
  for (int p = 0; p < 6; p++) {
    const double predicted = sigma * sigma * A[p][6 + p];
    EXPECT_NEAR(sum2[p] / kDraws, predicted, 0.25 * predicted) << "parameter " << p;
  }
}

}  // namespace
