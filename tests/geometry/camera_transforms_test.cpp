#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/camera_params.h"
#include "geometry/gl_view.h"
#include "zelkon/camera.h"
#include "zelkon/camera_transforms.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void ExpectMatrixNear(const double* expected, const double* actual, int n, double tol) {
  for (int i = 0; i < n; i++) EXPECT_NEAR(expected[i], actual[i], tol) << "entry " << i;
}

// Window coordinates of a world point under p * mv and the viewport (0, 0, width, height),
// turned into an image position with rows counted down from the top edge.
Point2<double> RenderedPixel(const double mv[4][4], const double p[4][4], const double X[3],
                             double width, double height, double* ndc_depth = nullptr) {
  const double h[4] = {X[0], X[1], X[2], 1.0};
  double eye[4], clip[4];
  for (int i = 0; i < 4; i++) {
    eye[i] = 0;
    for (int j = 0; j < 4; j++) eye[i] += mv[i][j] * h[j];
  }
  for (int i = 0; i < 4; i++) {
    clip[i] = 0;
    for (int j = 0; j < 4; j++) clip[i] += p[i][j] * eye[j];
  }
  const double wx = (clip[0] / clip[3] + 1) / 2 * width;
  const double wy = (clip[1] / clip[3] + 1) / 2 * height;
  if (ndc_depth) *ndc_depth = clip[2] / clip[3];
  return Point2<double>(wx, height - wy);
}

// The image position a type 0 camera gives: Project measures right and up from the
// principal point.
Point2<double> CameraPixel(const ZCVCamera& camera, const double X[3]) {
  const Point2<float> uv = camera.Project(
      {Point3<float>(static_cast<float>(X[0]), static_cast<float>(X[1]), static_cast<float>(X[2]))})[0];
  return Point2<double>(camera.pp.x() + uv.x(), camera.pp.y() - uv.y());
}

// World points in front of a camera at pose (R, t): camera-frame z between -2 and -900.
std::vector<std::vector<double>> PointsInFront(const double R[3][3], const double t[3]) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lateral(-0.4, 0.4), depth(2, 900);
  std::vector<std::vector<double>> points;
  for (int k = 0; k < 20; k++) {
    const double z = -depth(rng);
    const double xc[3] = {lateral(rng) * -z, lateral(rng) * -z, z};
    std::vector<double> X(3);
    for (int i = 0; i < 3; i++)  // X = R^T (xc - t)
      X[i] = R[0][i] * (xc[0] - t[0]) + R[1][i] * (xc[1] - t[1]) + R[2][i] * (xc[2] - t[2]);
    points.push_back(X);
  }
  return points;
}

TEST(CamTran, CentredCameraMatrices) {
  const double t[3] = {1, 2, 3};
  double mv[4][4], p[4][4];
  CamTran(kIdentity, t, 500, 640, 480, mv, p);
  const double expected_mv[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  ExpectMatrixNear(expected_mv, &mv[0][0], 16, 1e-15);
  const double expected_p[16] = {1.5625, 0, 0, 0,
                                 0, 2.0 / 0.96, 0, 0,
                                 0, 0, -1001.0 / 999.0, -2000.0 / 999.0,
                                 0, 0, -1, 0};
  ExpectMatrixNear(expected_p, &p[0][0], 16, 1e-14);

  // The frustum behind those matrices.
  const GLView view = CameraParams(500, 0, 0, kIdentity, t).ToView(640, 480, 1, 1000);
  EXPECT_NEAR(-0.64, view.left, 1e-15);
  EXPECT_NEAR(0.64, view.right, 1e-15);
  EXPECT_NEAR(-0.48, view.bottom, 1e-15);
  EXPECT_NEAR(0.48, view.top, 1e-15);
  EXPECT_EQ(1.0, view.near);
  EXPECT_EQ(1000.0, view.far);
  EXPECT_EQ(640.0, view.width);
  EXPECT_EQ(480.0, view.height);
}

TEST(CamTran, PrincipalOffsetShiftsTheFrustum) {
  const double t[3] = {1, 2, 3};
  double mv[4][4], p[4][4];
  CamTran(kIdentity, t, 500, 640, 480, mv, p, 10, 5);
  const double expected_mv[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  ExpectMatrixNear(expected_mv, &mv[0][0], 16, 1e-15);
  // cu = 329.5, cv = 234.5: left = -0.659, right = 0.621, bottom = -0.491, top = 0.469.
  const double l = -0.659, r = 0.621, b = -0.491, tp = 0.469;
  const double expected_p[16] = {2 / (r - l), 0, (r + l) / (r - l), 0,
                                 0, 2 / (tp - b), (tp + b) / (tp - b), 0,
                                 0, 0, -1001.0 / 999.0, -2000.0 / 999.0,
                                 0, 0, -1, 0};
  ExpectMatrixNear(expected_p, &p[0][0], 16, 1e-12);
  EXPECT_NEAR(-0.0296875, p[0][2], 1e-12);
  EXPECT_NEAR(-0.022 / 0.96, p[1][2], 1e-12);
}

// A world point taken through p * mv and the viewport lands where the pinhole camera of the
// same pose sees it: f x / -z right of the principal point and f y / -z above it, with
// (x, y, z) = R X + t. Without a principal offset that is also where the type 0 camera
// model projects it.
TEST(CamTran, RenderingLandsOnTheCameraPixel) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, 0.2, -0.35, 2.1);
  const double t[3] = {-3, 0.5, 12};
  const double f = 820, width = 641, height = 479;
  double C[3];
  for (int i = 0; i < 3; i++) C[i] = -(R[0][i] * t[0] + R[1][i] * t[1] + R[2][i] * t[2]);

  struct Case {
    bool offset_overload;
    double cx, cy;
    Point2<float> pp;  // the centre each overload uses
  };
  const Case cases[] = {
      {false, 0, 0, Point2<float>(320.5f, 239.5f)},
      {true, 0, 0, Point2<float>(320.0f, 239.0f)},
      {true, 10, 5, Point2<float>(320.0f, 239.0f)},
      {true, -7.5, 12.25, Point2<float>(320.0f, 239.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset_overload << " " << c.cx << " " << c.cy);
    double mv[4][4], p[4][4];
    if (c.offset_overload)
      CamTran(R, t, f, width, height, mv, p, c.cx, c.cy);
    else
      CamTran(R, t, f, width, height, mv, p);
    double K[9];
    MakeK(f, 0, 0, K);
    const ZCVCamera camera(K, &R[0][0], C, c.pp, 0);

    for (const std::vector<double>& X : PointsInFront(R, t)) {
      double depth = 0;
      const Point2<double> rendered = RenderedPixel(mv, p, X.data(), width, height, &depth);
      double xc[3];
      for (int i = 0; i < 3; i++) xc[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
      EXPECT_NEAR(c.pp.x() + c.cx + f * xc[0] / -xc[2], rendered.x(), 1e-6);
      EXPECT_NEAR(c.pp.y() - c.cy - f * xc[1] / -xc[2], rendered.y(), 1e-6);
      EXPECT_GT(depth, -1.0);
      EXPECT_LT(depth, 1.0);
      if (c.cx == 0 && c.cy == 0) {
        const Point2<double> projected = CameraPixel(camera, X.data());
        EXPECT_NEAR(projected.x(), rendered.x(), 1e-3);
        EXPECT_NEAR(projected.y(), rendered.y(), 1e-3);
      }
    }
  }
}

}  // namespace
}  // namespace Zelkon
