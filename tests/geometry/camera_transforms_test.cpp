#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Internal: the camera record and the view behind CamTran have no public face.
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
  const Point3<float> x(static_cast<float>(X[0]), static_cast<float>(X[1]),
                        static_cast<float>(X[2]));
  const Point2<float> uv = camera.Project({x})[0];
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
  const detail::GLView view =
      detail::CameraParams(500, 0, 0, kIdentity, t).ToView(640, 480, 1, 1000);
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
    detail::MakeK(f, 0, 0, K);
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

TEST(AddTrans2CamT, IdentityMoveKeepsThePose) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, 0.7, 0.2, -1.3);
  const double t[3] = {4, -5, 6};
  const double zero[3] = {0, 0, 0};
  double Rout[3][3], tout[3];
  addTrans2CamT(R, t, 1.0, kIdentity, zero, Rout, tout);
  ExpectMatrixNear(&R[0][0], &Rout[0][0], 9, 1e-15);
  ExpectMatrixNear(t, tout, 3, 1e-15);
}

// After X' = s R2 X + t2 the new pose sees every point as the old one did, scaled by s.
TEST(AddTrans2CamT, SimilarityKeepsTheView) {
  double R[3][3], R2[3][3];
  EulerAngleOPK2Matrix(R, 0.7, 0.2, -1.3);
  EulerAngleOPK2Matrix(R2, -0.4, 1.0, 0.25);
  const double t[3] = {4, -5, 6}, t2[3] = {-1.5, 20, 3}, s = 2.75;
  double Rout[3][3], tout[3];
  addTrans2CamT(R, t, s, R2, t2, Rout, tout);

  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-50, 50);
  for (int k = 0; k < 10; k++) {
    const double X[3] = {u(rng), u(rng), u(rng)};
    double Xm[3];
    for (int i = 0; i < 3; i++)
      Xm[i] = s * (R2[i][0] * X[0] + R2[i][1] * X[1] + R2[i][2] * X[2]) + t2[i];
    for (int i = 0; i < 3; i++) {
      const double moved = Rout[i][0] * Xm[0] + Rout[i][1] * Xm[1] + Rout[i][2] * Xm[2] + tout[i];
      const double before = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
      EXPECT_NEAR(s * before, moved, 1e-11);
    }
  }

  // The outputs may be the inputs.
  double Ri[3][3], ti[3];
  std::copy(&R[0][0], &R[0][0] + 9, &Ri[0][0]);
  std::copy(t, t + 3, ti);
  addTrans2CamT(Ri, ti, s, R2, t2, Ri, ti);
  ExpectMatrixNear(&Rout[0][0], &Ri[0][0], 9, 0.0);
  ExpectMatrixNear(tout, ti, 3, 0.0);
}

// The factors come back up to the signs that the factorisation picks: with
// S = diag(sign of the returned K's diagonal), K' S = K, S R' = R and S t' = t. For R = I the
// left block is already triangular and the signs agree with K's positive diagonal.
TEST(ProjectionFactors, CompositeThenDecomposeRecoversTheFactors) {
  const double K[3][3] = {{800, 0, 320}, {0, 800, 240}, {0, 0, 1}};
  const double t[3] = {0.25, -1.5, 7};
  struct Case {
    double omega, phi, kappa;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{0.3, -0.6, 0.9}, Case{-2.0, 0.4, 3.0}}) {
    SCOPED_TRACE(testing::Message() << c.omega << " " << c.phi << " " << c.kappa);
    double R[3][3];
    EulerAngleOPK2Matrix(R, c.omega, c.phi, c.kappa);
    double P[3][4];
    compositeP(P, K, R, t);
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
        const double kr = K[i][0] * R[0][j] + K[i][1] * R[1][j] + K[i][2] * R[2][j];
        EXPECT_NEAR(kr, P[i][j], 1e-12);
      }
      EXPECT_NEAR(K[i][0] * t[0] + K[i][1] * t[1] + K[i][2] * t[2], P[i][3], 1e-12);
    }

    double Kd[3][3], Rd[3][3], td[3];
    testing::internal::CaptureStdout();
    decompositeP(P, Kd, Rd, td);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0.0, Kd[1][0]);
    EXPECT_EQ(0.0, Kd[2][0]);
    EXPECT_EQ(0.0, Kd[2][1]);
    const double S[3] = {Kd[0][0] < 0 ? -1.0 : 1.0, Kd[1][1] < 0 ? -1.0 : 1.0,
                         Kd[2][2] < 0 ? -1.0 : 1.0};
    if (c.omega == 0 && c.phi == 0 && c.kappa == 0) {
      ASSERT_TRUE(S[0] > 0 && S[1] > 0 && S[2] > 0);
    }
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(K[i][j], Kd[i][j] * S[j], 1e-9);
        EXPECT_NEAR(R[i][j], S[i] * Rd[i][j], 1e-12);
      }
      EXPECT_NEAR(t[i], S[i] * td[i], 1e-12);
    }
  }
}

TEST(ProjectionFactors, SingularLeftBlockGivesNaNTranslation) {
  const double P[3][4] = {{1, 2, 3, 1}, {2, 4, 6, 2}, {0, 1, 1, 3}};
  double K[3][3], R[3][3], t[3];
  testing::internal::CaptureStdout();
  decompositeP(P, K, R, t);
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // The rows are dependent, so the first column of K is zero.
  EXPECT_EQ("[matrix_invert] Error[dgetrf]: 1\n[matrix_invert] Error[dgetri]: 1\n", out);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isnan(t[i]));
  // K and R are still the factors of the left block.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_NEAR(P[i][j], K[i][0] * R[0][j] + K[i][1] * R[1][j] + K[i][2] * R[2][j], 1e-12);
}

TEST(GLView, TextRoundTrip) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, 0.2, -0.35, 2.1);
  const double t[3] = {-3, 0.5, 1.0 / 3.0};
  const detail::GLView view = detail::CameraParams(817.3, 0, 0, R, t).ToView(641, 479, 0.1, 250);
  std::stringstream ss;
  ss << view;
  EXPECT_EQ(20, ss.precision());
  const std::string text = ss.str();
  EXPECT_EQ(0u, text.find("mv\n"));
  EXPECT_NE(std::string::npos, text.find("\t\np\n"));

  detail::GLView back(ZCVCamera(Point2<float>(), 1), 1, 1, 1, 2);
  ss >> back;
  ASSERT_FALSE(ss.fail());
  ExpectMatrixNear(&view.mv[0][0], &back.mv[0][0], 16, 0.0);
  ExpectMatrixNear(&view.p[0][0], &back.p[0][0], 16, 0.0);

  // The layout, on the neutral view.
  std::ostringstream os;
  os << detail::GLView(ZCVCamera(Point2<float>(), 1), 4, 3, 1, 10);
  EXPECT_EQ("mv\n1\t0\t0\t0\t\n0\t1\t0\t0\t\n0\t0\t1\t0\t\n0\t0\t0\t1\t\n"
            "p\n1\t0\t0\t0\t\n0\t1\t0\t0\t\n0\t0\t1\t0\t\n0\t0\t0\t1\t\n",
            os.str());
}

TEST(GLView, FailedReadKeepsTheMatrices) {
  const detail::GLView original = detail::CameraParams().ToView(10, 10, 1, 100);
  const char* inputs[] = {"", "mv 1 2 3", "mv 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 p 1 0 x"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    detail::GLView view = original;
    std::istringstream is(input);
    is >> view;
    EXPECT_TRUE(is.fail());
    ExpectMatrixNear(&original.mv[0][0], &view.mv[0][0], 16, 0.0);
    ExpectMatrixNear(&original.p[0][0], &view.p[0][0], 16, 0.0);
  }
}

// Only conventions 0 and 2 have a rendering; any other type gives a neutral view.
TEST(GLView, UnknownConventionGivesIdentityMatrices) {
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int type : {1, -1, 3}) {
    SCOPED_TRACE(type);
    const detail::GLView view(ZCVCamera(Point2<float>(5, 5), type), 640, 480, 1, 1000);
    ExpectMatrixNear(identity, &view.mv[0][0], 16, 0.0);
    ExpectMatrixNear(identity, &view.p[0][0], 16, 0.0);
    EXPECT_EQ(640.0, view.width);
    EXPECT_EQ(480.0, view.height);
    EXPECT_EQ(-1.0, view.left);
    EXPECT_EQ(1.0, view.right);
    EXPECT_EQ(1e10, view.far);
  }
}

// A type 2 camera is rendered through its type 0 equivalent at principal point (0, 0).
TEST(GLView, TypeTwoCameraUsesTheConvertedCamera) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, 0.1, 0.2, 0.3);
  const double K[9] = {600, 0, 300, 0, 600, 200, 0, 0, 1};
  const double C[3] = {1, 2, 3};
  const ZCVCamera camera(K, &R[0][0], C, Point2<float>(), 2);
  const detail::GLView view(camera, 640, 480, 1, 1000);
  const detail::GLView expected(camera.ConvertConvention(Point2<float>()), 640, 480, 1, 1000);
  ExpectMatrixNear(&expected.mv[0][0], &view.mv[0][0], 16, 0.0);
  ExpectMatrixNear(&expected.p[0][0], &view.p[0][0], 16, 0.0);
  EXPECT_EQ(expected.left, view.left);
  EXPECT_EQ(expected.top, view.top);
}

TEST(GLView, SetFrustumRebuildsProjection) {
  detail::GLView view = detail::CameraParams().ToView(10, 10, 1, 100);
  view.SetFrustum(-1, 3, -2, 2, 2, 10);
  const double expected[16] = {1, 0, 0.5, 0, 0, 1, 0, 0, 0, 0, -1.5, -5, 0, 0, -1, 0};
  ExpectMatrixNear(expected, &view.p[0][0], 16, 1e-15);
  EXPECT_EQ(-1.0, view.left);
  EXPECT_EQ(3.0, view.right);
  EXPECT_EQ(-2.0, view.bottom);
  EXPECT_EQ(2.0, view.top);
  EXPECT_EQ(2.0, view.near);
  EXPECT_EQ(10.0, view.far);
}

}  // namespace
}  // namespace Zelkon
