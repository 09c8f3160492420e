// Every refiner on the Levenberg-Marquardt engine has its Jacobian checked here against
// central differences: the pose refinement's 2x6 rows (rotation step exp([w]x) R, then t)
// for the pinhole form and the bearings form (the camera-model form's are checked in
// tests/resection/pose_refinement_camera_test.cpp), and the triangulation point
// refinement's rows through a camera model.
#include <gtest/gtest.h>

#include <cmath>

// Internal: the refiners' Jacobians have no public face.
#include "numeric/levenberg_marquardt.h"
#include "resection/pose_refinement.h"
#include "triangulation/model_camera.h"
#include "zelkon/camera_model.h"

namespace Zelkon {
namespace {

CameraPose test_pose() {
  CameraPose p;
  const double w[3] = {0.2, -0.4, 0.3};
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  detail::rotation_step(I, w, p.R);
  p.t[0] = 0.1;
  p.t[1] = -0.3;
  p.t[2] = 4.0;
  return p;
}

// d r / d (w, t) by central differences of `residual(pose, r)` over the step.
template <class Residual>
void expect_step_jacobian(const Residual& residual, const CameraPose& pose, const double J[12],
                          const char* what) {
  const double h = 1e-6;
  for (int p = 0; p < 6; p++) {
    double rp[2], rm[2];
    for (int sign = -1; sign <= 1; sign += 2) {
      double d[6] = {0, 0, 0, 0, 0, 0};
      d[p] = sign * h;
      CameraPose q;
      detail::rotation_step(pose.R, d, q.R);
      for (int j = 0; j < 3; j++) q.t[j] = pose.t[j] + d[3 + j];
      ASSERT_TRUE(residual(q, sign < 0 ? rm : rp)) << what;
    }
    for (int row = 0; row < 2; row++) {
      const double fd = (rp[row] - rm[row]) / (2 * h);
      EXPECT_NEAR(J[6 * row + p], fd, 1e-6 * (1 + std::fabs(fd))) << what << " entry " << row << p;
    }
  }
}

TEST(RefinerJacobians, PoseRowsOfThePinholeAndBearingsForms) {
  const CameraPose pose = test_pose();
  const double points[][3] = {{0.5, -0.2, 1.0}, {-1.5, 1.0, 3.0}, {0.1, 0.1, -2.0}};
  const double uv[2] = {300, 200};
  const double bearings[][3] = {{0.1, -0.2, 1.0}, {0.0, 0.0, -3.0}, {2.0, 0.5, 0.1}};
  for (const auto& X : points) {
    double r[2], J[12];
    ASSERT_TRUE(detail::pinhole_residual(800, 780, 320, 240, pose, X, uv, r, J));
    expect_step_jacobian(
        [&](const CameraPose& q, double* rq) {
          double Jq[12];
          return detail::pinhole_residual(800, 780, 320, 240, q, X, uv, rq, Jq);
        },
        pose, J, "pinhole");
    for (const auto& b : bearings) {
      ASSERT_TRUE(detail::bearing_residual(pose, X, b, r, J));
      expect_step_jacobian(
          [&](const CameraPose& q, double* rq) {
            double Jq[12];
            return detail::bearing_residual(q, X, b, rq, Jq);
          },
          pose, J, "bearings");
    }
  }
}

// The point refinement's rows through distorting models: d r / d X.
TEST(RefinerJacobians, PointRowsThroughCameraModels) {
  const CameraModel models[] = {
      CameraModel::pinhole(800, 780, 320, 240),
      CameraModel::opencv(700, 710, 300, 200, -0.2, 0.05, 1e-3, -2e-3),
      CameraModel::opencv_fisheye(400, 400, 320, 240, 0.1, -0.02, 0.003, -0.001)};
  const CameraPose pose = test_pose();
  const double* R = &pose.R[0][0];
  const Vec2 observed = vec2_make(0.01, -0.02);  // normalised for the pinhole, else a pixel
  const double points[][3] = {{0.5, -0.2, 1.0}, {-1.5, 1.0, 3.0}, {0.3, 0.4, -1.0}};
  for (const CameraModel& model : models) {
    const detail::ModelCamera camera(&model, model.type() != CameraModelType::Pinhole);
    const Vec2 obs = model.type() == CameraModelType::Pinhole ? observed : vec2_make(310, 190);
    for (const auto& X : points) {
      double r[2], J[2][3];
      ASSERT_TRUE(camera.row(obs, R, pose.t, X, r, J)) << CameraModel::type_name(model.type());
      for (int j = 0; j < 3; j++) {
        const double h = 1e-6;
        double Xp[3] = {X[0], X[1], X[2]}, Xm[3] = {X[0], X[1], X[2]}, rp[2], rm[2], Jd[2][3];
        Xp[j] += h;
        Xm[j] -= h;
        ASSERT_TRUE(camera.row(obs, R, pose.t, Xp, rp, Jd));
        ASSERT_TRUE(camera.row(obs, R, pose.t, Xm, rm, Jd));
        for (int i = 0; i < 2; i++) {
          const double fd = (rp[i] - rm[i]) / (2 * h);
          EXPECT_NEAR(J[i][j], fd, 1e-6 * (1 + std::fabs(fd)))
              << CameraModel::type_name(model.type()) << " entry " << i << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace Zelkon
