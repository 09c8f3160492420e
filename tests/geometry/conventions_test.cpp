// The worked examples of docs/conventions.md, number for number. Each test names the section
// of that page whose numbers it checks; when a test fails, the page is wrong too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zelkon/abs_orien.h"
#include "zelkon/camera.h"
#include "zelkon/camera_transforms.h"
#include "zelkon/p3p.h"
#include "zelkon/point_set.h"
#include "zelkon/projection_refinement.h"
#include "zelkon/rotation.h"
#include "zelkon/rotation_vector.h"
#include "zelkon/triangulation.h"

namespace Zelkon {
namespace {

const double kHalf = std::sqrt(0.5);
const double kPi = std::acos(-1.0);
// A quarter turn about z: x goes to y.
const double kRz90[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void ExpectNear(const double* expected, const double* actual, int n, double tol) {
  for (int i = 0; i < n; i++) EXPECT_NEAR(expected[i], actual[i], tol) << "entry " << i;
}

void CameraCoordinates(const double R[3][3], const double t[3], const double X[3],
                       double c[3]) {
  for (int i = 0; i < 3; i++) c[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
}

// The worked example of docs/conventions.md, "Coming from OpenCV": rvec = (0, 0, pi/2),
// tvec = (1, 2, 3), K = [[800, 0, 320], [0, 800, 240], [0, 0, 1]], and the world point
// X = (-1, 0, 5).
const double kOpenCvK[3][3] = {{800, 0, 320}, {0, 800, 240}, {0, 0, 1}};
const double kOpenCvT[3] = {1, 2, 3};
const double kOpenCvX[3] = {-1, 0, 5};
const double kFlip[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};  // F = diag(1, -1, -1)

TEST(ConventionsTest, ComingFromOpenCvPoseAndPixel) {
  // R = rotation_from_rvec(rvec), and back rvec = rvec_from_rotation(R): cv::Rodrigues.
  const double rvec[3] = {0, 0, kPi / 2};
  double R[3][3], back[3];
  ASSERT_TRUE(rotation_from_rvec(rvec, R));
  ExpectNear(&kRz90[0][0], &R[0][0], 9, 1e-16);
  ASSERT_TRUE(rvec_from_rotation(R, back));
  ExpectNear(rvec, back, 3, 1e-15);
  double c[3];
  CameraCoordinates(R, kOpenCvT, kOpenCvX, c);
  const double expected_c[3] = {1, 1, 8};
  ExpectNear(expected_c, c, 3, 1e-15);
  // compositeP builds OpenCV's projection K [R | t]: the pixel (420, 340).
  double P[3][4];
  compositeP(P, kOpenCvK, R, kOpenCvT);
  double p[3];
  for (int i = 0; i < 3; i++)
    p[i] = P[i][0] * kOpenCvX[0] + P[i][1] * kOpenCvX[1] + P[i][2] * kOpenCvX[2] + P[i][3];
  EXPECT_NEAR(p[0] / p[2], 420, 1e-12);
  EXPECT_NEAR(p[1] / p[2], 340, 1e-12);
  // K^-1 (420, 340, 1) = (0.125, 0.125, 1), along (1, 1, 8).
  const double bearing[3] = {(420 - 320) / 800.0, (340 - 240) / 800.0, 1};
  const double expected_bearing[3] = {0.125, 0.125, 1};
  ExpectNear(expected_bearing, bearing, 3, 0);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(bearing[i] * 8, c[i], 1e-15);
  // The three-point form: C = -R^T t = (-2, 1, -3).
  const double expected_C[3] = {-2, 1, -3};
  for (int i = 0; i < 3; i++)
    EXPECT_NEAR(-(R[0][i] * kOpenCvT[0] + R[1][i] * kOpenCvT[1] + R[2][i] * kOpenCvT[2]),
                expected_C[i], 1e-15);
}

// "Coming from OpenCV", the pinhole refinements: [F R | F t] = [[0, -1, 0, 1], [-1, 0, 0, -2],
// [0, 0, -1, -3]] sees X at (u - cx, cy - v) = (100, -100) with f = 800, and the refined pose
// goes back to OpenCV's by the same F.
TEST(ConventionsTest, ComingFromOpenCvThroughTheNegativeZRefinement) {
  double FP[12];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) FP[4 * i + j] = kFlip[i][i] * kRz90[i][j];
    FP[4 * i + 3] = kFlip[i][i] * kOpenCvT[i];
  }
  const double expected_FP[12] = {0, -1, 0, 1, -1, 0, 0, -2, 0, 0, -1, -3};
  ExpectNear(expected_FP, FP, 12, 0);
  double p[3];
  for (int i = 0; i < 3; i++)
    p[i] = FP[4 * i] * kOpenCvX[0] + FP[4 * i + 1] * kOpenCvX[1] + FP[4 * i + 2] * kOpenCvX[2] +
           FP[4 * i + 3];
  EXPECT_NEAR(800 * p[0] / -p[2], 420 - 320, 1e-12);
  EXPECT_NEAR(800 * p[1] / -p[2], 240 - 340, 1e-12);

  // Eight OpenCV pixels of the pose, converted: the converted pose fits them exactly, so the
  // refinement keeps it (under any other camera model it would move), and flipped back it is
  // OpenCV's (R, t). (The start is the pose itself: only the conversion is checked here.)
  const double points[8][3] = {{-1, 0, 5}, {1, 0, 5},  {0, 1, 6},   {0, -1, 4},
                               {1, 1, 7},  {-1, 1, 5}, {0.5, -1, 6}, {-0.5, 0.5, 4}};
  std::vector<double> world, image;
  for (const auto& X : points) {
    double c[3];
    CameraCoordinates(kRz90, kOpenCvT, X, c);
    const double u = 320 + 800 * c[0] / c[2], v = 240 + 800 * c[1] / c[2];
    world.insert(world.end(), X, X + 3);
    image.push_back(u - 320);
    image.push_back(240 - v);
  }
  double refined[12];
  ASSERT_EQ(find_projection_3x4_nonlinear_quat(8, world.data(), image.data(), FP, refined, 800),
            0);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_NEAR(kFlip[i][i] * refined[4 * i + j], kRz90[i][j], 1e-9);
    EXPECT_NEAR(kFlip[i][i] * refined[4 * i + 3], kOpenCvT[i], 1e-9);
  }
  // The +z model would not fit: the unconverted pose and pixels leave the refinement moving.
  std::vector<double> pixels;
  for (const auto& X : points) {
    double c[3];
    CameraCoordinates(kRz90, kOpenCvT, X, c);
    pixels.push_back(800 * c[0] / c[2]);
    pixels.push_back(800 * c[1] / c[2]);
  }
  double unconverted[12];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) unconverted[4 * i + j] = kRz90[i][j];
    unconverted[4 * i + 3] = kOpenCvT[i];
  }
  ASSERT_EQ(find_projection_3x4_nonlinear_quat(8, world.data(), pixels.data(), unconverted,
                                               refined, 800),
            0);
  double moved = 0;
  for (int k = 0; k < 12; k++) moved = std::max(moved, std::fabs(refined[k] - unconverted[k]));
  EXPECT_GT(moved, 0.1);
}

// "Coming from OpenCV", the pinhole refinements with fx != fy (800 and 780): pass f = fx and
// the points (u - cx, (cy - v) fx / fy). From a start 0.01 rad off, both refinements come back
// to OpenCV's pose (the P form: to a P that reprojects every point exactly); the one-f recipe
// (u - cx, cy - v) fits a pose that is tilted instead (by about 0.5 degrees here).
TEST(ConventionsTest, ComingFromOpenCvRefinementWithUnequalFocalLengths) {
  const double fx = 800, fy = 780, cx = 320, cy = 240;
  const double points[10][3] = {{-1, 0, 5},   {1, 0, 5},     {0, 1, 6},  {0, -1, 4},
                                {1, 1, 7},    {-1, 1, 5},    {0.5, -1, 6}, {-0.5, 0.5, 4},
                                {1.5, -1, 8}, {-1.2, -0.8, 6}};
  std::vector<double> world, image, one_f;
  for (const auto& X : points) {
    double c[3];
    CameraCoordinates(kRz90, kOpenCvT, X, c);
    const double u = cx + fx * c[0] / c[2], v = cy + fy * c[1] / c[2];
    world.insert(world.end(), X, X + 3);
    image.push_back(u - cx);
    image.push_back((cy - v) * fx / fy);
    one_f.push_back(u - cx);
    one_f.push_back(cy - v);
  }
  // The start: OpenCV's pose turned by 0.01 rad, converted by F.
  const double turn[3] = {0.006, -0.008, 0.0};
  double D[3][3], R0[3][3], start[12];
  ASSERT_TRUE(rotation_from_rvec(turn, D));
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R0[i][j] = D[i][0] * kRz90[0][j] + D[i][1] * kRz90[1][j] + D[i][2] * kRz90[2][j];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) start[4 * i + j] = kFlip[i][i] * R0[i][j];
    start[4 * i + 3] = kFlip[i][i] * kOpenCvT[i];
  }
  // The angle between the refined rotation, flipped back, and OpenCV's.
  auto angle_off = [&](const double pose[12]) {
    double back[3][3], rel[3][3], rvec[3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) back[i][j] = kFlip[i][i] * pose[4 * i + j];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        rel[i][j] = back[i][0] * kRz90[j][0] + back[i][1] * kRz90[j][1] + back[i][2] * kRz90[j][2];
    EXPECT_TRUE(rvec_from_rotation(rel, rvec));
    return std::sqrt(rvec[0] * rvec[0] + rvec[1] * rvec[1] + rvec[2] * rvec[2]);
  };
  double pose[12];
  ASSERT_EQ(find_projection_3x4_nonlinear_quat(10, world.data(), image.data(), start, pose, fx), 0);
  EXPECT_LT(angle_off(pose), 1e-8);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(kFlip[i][i] * pose[4 * i + 3], kOpenCvT[i], 1e-8);
  // The P form keeps P[2][3] at 1: the start scaled to it (any factor is the same camera).
  double P0[12], P[12];
  for (int k = 0; k < 12; k++) P0[k] = start[k] / start[11];
  ASSERT_EQ(find_projection_3x4_nonlinear(10, world.data(), image.data(), P0, P, fx), 0);
  for (int k = 0; k < 10; k++) {
    const double* X = points[k];
    double p[3];
    for (int i = 0; i < 3; i++)
      p[i] = P[4 * i] * X[0] + P[4 * i + 1] * X[1] + P[4 * i + 2] * X[2] + P[4 * i + 3];
    EXPECT_NEAR(fx * p[0] / -p[2], image[2 * k], 1e-5);
    EXPECT_NEAR(fx * p[1] / -p[2], image[2 * k + 1], 1e-5);
  }
  double tilted[12];
  ASSERT_EQ(find_projection_3x4_nonlinear_quat(10, world.data(), one_f.data(), start, tilted, fx), 0);
  EXPECT_GT(angle_off(tilted), 5e-3);  // 0.0085 rad, about 0.5 degrees
}

// "Coming from OpenCV", CamTran: from (F R, F t) with f = 800 in a 640 x 480 image, X is
// rendered at column 420, row 340.
TEST(ConventionsTest, ComingFromOpenCvRendering) {
  double FR[3][3], Ft[3], mv[4][4], proj[4][4];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) FR[i][j] = kFlip[i][i] * kRz90[i][j];
    Ft[i] = kFlip[i][i] * kOpenCvT[i];
  }
  CamTran(FR, Ft, 800, 640, 480, mv, proj);
  const double h[4] = {kOpenCvX[0], kOpenCvX[1], kOpenCvX[2], 1};
  double eye[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) eye[i] += mv[i][j] * h[j];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) clip[i] += proj[i][j] * eye[j];
  EXPECT_NEAR((clip[0] / clip[3] + 1) / 2 * 640, 420, 1e-9);
  EXPECT_NEAR((1 - clip[1] / clip[3]) / 2 * 480, 340, 1e-9);
}

// "Coming from OpenCV", absolute orientation: M = [scale R | t] maps (source, 1) onto target.
TEST(ConventionsTest, ComingFromOpenCvSimilarityAsOneMatrix) {
  const std::vector<Point3<float>> source = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
  std::vector<Point3<float>> target;
  for (const auto& p : source)  // scale 2, the quarter turn about z, then (1, 2, 3)
    target.emplace_back(-2 * p.y() + 1, 2 * p.x() + 2, 2 * p.z() + 3);
  ZAbsOrien orient(true);
  ASSERT_TRUE(orient.DoAbsOrien(ZPointSet(source, false), ZPointSet(target, false)));
  for (std::size_t k = 0; k < source.size(); k++) {
    const double s[4] = {source[k].x(), source[k].y(), source[k].z(), 1};
    const double expected[3] = {target[k].x(), target[k].y(), target[k].z()};
    for (int i = 0; i < 3; i++) {
      const double M[4] = {orient.scale * orient.rotation[i][0],
                           orient.scale * orient.rotation[i][1],
                           orient.scale * orient.rotation[i][2], orient.translation[i]};
      EXPECT_NEAR(M[0] * s[0] + M[1] * s[1] + M[2] * s[2] + M[3] * s[3], expected[i], 1e-5);
    }
  }
}

// docs/conventions.md, "Matrices and poses": R = Rz(90), t = (1, 2, 3) has C = (-2, 1, -3);
// X = (1, 0, 5) has camera coordinates (1, 3, 8) both as R X + t and as R (X - C), and the
// projection built from (R, C) by a camera object is compositeP's [K R, K t].
TEST(ConventionsTest, PoseFormsAgreeOnTheWorkedExample) {
  const double t[3] = {1, 2, 3}, X[3] = {1, 0, 5};
  double c[3];
  CameraCoordinates(kRz90, t, X, c);
  const double expected_c[3] = {1, 3, 8};
  ExpectNear(expected_c, c, 3, 0);

  const double C[3] = {-2, 1, -3};
  double X_minus_C[3], c2[3];
  for (int i = 0; i < 3; i++) X_minus_C[i] = X[i] - C[i];
  const double zero[3] = {0, 0, 0};
  CameraCoordinates(kRz90, zero, X_minus_C, c2);
  ExpectNear(expected_c, c2, 3, 0);

  const double K[3][3] = {{800, 0, 320}, {0, 800, 240}, {0, 0, 1}};
  const ZCVCamera camera(&K[0][0], &kRz90[0][0], C, Point2<float>(0, 0), 2);
  double P[3][4];
  compositeP(P, K, kRz90, t);
  ExpectNear(&P[0][0], &camera.P[0][0], 12, 1e-12);
}

// docs/conventions.md, "Matrices and poses": the three-point solvers return R and the centre
// C of the same pose, so that a point is seen along R (X - C).
TEST(ConventionsTest, ThreePointSolversReturnRotationAndCentre) {
  const double t[3] = {1, 2, 3}, C[3] = {-2, 1, -3};
  const double points[3][3] = {{1, 0, 5}, {-1, 1, 4}, {0.5, -1, 6}};
  std::vector<Point3<float>> rays, objects;
  for (const auto& X : points) {
    double c[3];
    CameraCoordinates(kRz90, t, X, c);
    rays.emplace_back(static_cast<float>(c[0]), static_cast<float>(c[1]),
                      static_cast<float>(c[2]));
    objects.emplace_back(static_cast<float>(X[0]), static_cast<float>(X[1]),
                         static_cast<float>(X[2]));
  }
  ZFischlerSolver solver(rays, objects, 1e-5);
  bool found = false;
  for (int i = 0; i < solver.Solve(); i++) {
    double R[3][3], centre[3];
    ASSERT_TRUE(solver.GetPHRCHorn(i, R, centre));
    if (std::fabs(centre[0] - C[0]) + std::fabs(centre[1] - C[1]) +
            std::fabs(centre[2] - C[2]) > 1e-3)
      continue;
    found = true;
    ExpectNear(&kRz90[0][0], &R[0][0], 9, 1e-4);
  }
  EXPECT_TRUE(found);
}

// docs/conventions.md, "Camera axes": with f = 500, the camera-frame point (0.1, -0.2, -2) in
// front of a camera that looks along -z is imaged at (25, -50) by the projection refinement's
// model and by a type 0 camera object.
TEST(ConventionsTest, NegativeZCameraObjectImagesTheWorkedPoint) {
  const double K[9] = {500, 0, 0, 0, 500, 0, 0, 0, -1};
  const ZCVCamera camera(K, &kIdentity[0][0], std::vector<double>(3, 0.0).data(),
                         Point2<float>(0, 0), 0);
  const Point2<float> uv = camera.Project({Point3<float>(0.1f, -0.2f, -2.0f)})[0];
  EXPECT_NEAR(uv.x(), 25.0, 1e-4);
  EXPECT_NEAR(uv.y(), -50.0, 1e-4);
}

// Six points in front of a camera at the identity pose that looks along -z, imaged with
// f = 500 by (f x / -z, f y / -z). The first is the worked point (0.1, -0.2, -2).
struct NegativeZScene {
  std::vector<double> world, image;
  NegativeZScene() {
    const double points[6][3] = {{0.1, -0.2, -2}, {0.5, 0.3, -3},  {-0.4, 0.2, -2.5},
                                 {0.2, 0.6, -4},  {-0.3, -0.5, -3.5}, {0.6, -0.1, -5}};
    for (const auto& X : points) {
      world.insert(world.end(), X, X + 3);
      image.push_back(500 * X[0] / -X[2]);
      image.push_back(500 * X[1] / -X[2]);
    }
  }
};

TEST(ConventionsTest, ProjectionRefinementLooksAlongNegativeZ) {
  const NegativeZScene scene;
  EXPECT_DOUBLE_EQ(scene.image[0], 25.0);
  EXPECT_DOUBLE_EQ(scene.image[1], -50.0);
  // Starting a little away from the identity pose, the refinement returns to it: its model
  // is the one the observations were made with.
  const double start[12] = {1, 0, 0, 0.05, 0, 1, 0, -0.03, 0, 0, 1, 0.1};
  double refined[12];
  ASSERT_EQ(find_projection_3x4_nonlinear_quat(6, scene.world.data(), scene.image.data(), start,
                                               refined, 500),
            0);
  const double expected[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  ExpectNear(expected, refined, 12, 1e-5);
}

// docs/conventions.md, "Camera axes": the same pixels, triangulated with K = diag(500, 500, 1),
// give (0.1, -0.2, -2) with negative_z true and the mirrored point (0.1, -0.2, 2) with it false.
TEST(ConventionsTest, NegativeZSelectsTheSideOfTheTriangulatedPoint) {
  const double K[9] = {500, 0, 0, 0, 500, 0, 0, 0, 1};
  const double t0[3] = {0, 0, 0}, t1[3] = {-1, 0, 0};  // the second camera sits at x = 1
  const double pixel0[2] = {25, -50}, pixel1[2] = {-225, -50};
  struct Case {
    bool negative_z;
    double expected[3];
  };
  for (const Case& c : {Case{true, {0.1, -0.2, -2}}, Case{false, {0.1, -0.2, 2}}}) {
    double X[3], error;
    triangulate(pixel0, pixel1, X, K, &kIdentity[0][0], t0, K, &kIdentity[0][0], t1, &error,
                c.negative_z);
    ExpectNear(c.expected, X, 3, 1e-9);
    EXPECT_NEAR(error, 0, 1e-9);
  }
}

// docs/conventions.md, "Bearings": a direction of any length; (1, 1, sqrt 2) has azimuth and
// elevation pi/4. Scaling the directions does not move the triangulated point.
TEST(ConventionsTest, BearingsMayHaveAnyLength) {
  const double X[3] = {1, 1, std::sqrt(2.0)};  // seen from the origin at azimuth 45, elevation 45
  const double t0[3] = {0, 0, 0}, t1[3] = {0, -2, 0};
  double d1[3];
  CameraCoordinates(kIdentity, t1, X, d1);
  for (double scale : {1.0, 0.01, 250.0}) {
    const double a[3] = {X[0] * scale, X[1] * scale, X[2] * scale};
    const double b[3] = {d1[0] / scale, d1[1] / scale, d1[2] / scale};
    double result[3], error;
    triangulate(a, b, result, &kIdentity[0][0], t0, &kIdentity[0][0], t1, &error);
    ExpectNear(X, result, 3, 1e-9);
  }
  EXPECT_NEAR(std::atan2(X[1], X[0]), kPi / 4, 1e-15);
  EXPECT_NEAR(std::atan2(X[2], std::hypot(X[0], X[1])), kPi / 4, 1e-15);
}

// docs/conventions.md, "Quaternions": (sqrt 1/2, 0, 0, sqrt 1/2) is a quarter turn about z;
// Quat2Matrix makes it the turn by -90 degrees, ZAbsOrien (and the three-point solvers) the
// turn by +90 degrees, and Matrix2Quat of ZAbsOrien's matrix is the conjugate.
TEST(ConventionsTest, TheTwoQuaternionConventionsAreTransposes) {
  const double q[4] = {kHalf, 0, 0, kHalf};
  double R[9];
  Quat2Matrix(q, R);
  const double minus_quarter[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  ExpectNear(minus_quarter, R, 9, 1e-15);

  // Points turned by +90 degrees about z: ZAbsOrien finds q and the matrix Rz(90).
  const std::vector<Point3<float>> from = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
  std::vector<Point3<float>> to;
  for (const auto& p : from) to.emplace_back(-p.y(), p.x(), p.z());
  ZAbsOrien orient(false);
  ASSERT_TRUE(orient.DoAbsOrien(ZPointSet(from, false), ZPointSet(to, false)));
  const double sign = orient.quaternion[0] < 0 ? -1.0 : 1.0;  // q and -q: the solver's choice
  const double signed_q[4] = {sign * orient.quaternion[0], sign * orient.quaternion[1],
                              sign * orient.quaternion[2], sign * orient.quaternion[3]};
  ExpectNear(q, signed_q, 4, 1e-6);
  ExpectNear(&kRz90[0][0], &orient.rotation[0][0], 9, 1e-6);

  double back[4];
  Matrix2Quat(&orient.rotation[0][0], back);
  const double conjugate[4] = {kHalf, 0, 0, -kHalf};
  ExpectNear(conjugate, back, 4, 1e-6);
}

// docs/conventions.md, "Euler angles": the same three numbers in the two sequences, and the
// two solutions of the inverse.
TEST(ConventionsTest, EulerSequencesOnTheWorkedAngles) {
  double opk[3][3], pok[3][3];
  EulerAngleOPK2Matrix(opk, 0.1, 0.2, 0.3);  // omega, phi, kappa
  EulerAnglePOK2Matrix(pok, 0.2, 0.1, 0.3);  // phi, omega, kappa
  const double expected_opk[9] = {0.936293,  -0.289629, 0.198669, 0.312992, 0.944702,
                                  -0.097843, -0.159345, 0.153792, 0.975170};
  const double expected_pok[9] = {0.930432, -0.308577, -0.197677, 0.294044, 0.950564,
                                  -0.099833, 0.218711, 0.034763,  0.975170};
  ExpectNear(expected_opk, &opk[0][0], 9, 1e-6);
  ExpectNear(expected_pok, &pok[0][0], 9, 1e-6);

  double omega[2], phi[2], kappa[2];
  Matrix2EulerAngleOPK(opk, omega, phi, kappa);
  const double principal[3] = {omega[0], phi[0], kappa[0]};
  const double alternative[3] = {omega[1], phi[1], kappa[1]};
  const double expected_principal[3] = {0.1, 0.2, 0.3};
  const double expected_alternative[3] = {kPi + 0.1, kPi - 0.2, kPi + 0.3};
  ExpectNear(expected_principal, principal, 3, 1e-12);
  ExpectNear(expected_alternative, alternative, 3, 1e-12);
  double again[3][3];
  EulerAngleOPK2Matrix(again, omega[1], phi[1], kappa[1]);
  ExpectNear(&opk[0][0], &again[0][0], 9, 1e-12);

  // Read in the other sequence, the OPK matrix gives other angles.
  Matrix2EulerAnglePOK(opk, phi, omega, kappa);
  EXPECT_NEAR(phi[0], -0.200977, 1e-6);
  EXPECT_NEAR(omega[0], 0.098000, 1e-6);
  EXPECT_NEAR(kappa[0], 0.319931, 1e-6);
}

// docs/conventions.md, "Units": the pinhole triangulation's error is in normalised image
// coordinates, whatever K is; the direction forms' errors are radians squared (two views) and
// radians (many views).
TEST(ConventionsTest, TriangulationErrorUnits) {
  const double t0[3] = {0, 0, 0}, t1[3] = {-1, 0, 0};
  // Normalised observations of (0.1, -0.2, 2) in two +z cameras side by side, the first one
  // 0.001 too low (a vertical offset that no point explains).
  const double n0[2] = {0.05, -0.1 + 0.001}, n1[2] = {-0.45, -0.1};
  const double K800[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
  const double p0[2] = {320 + 800 * n0[0], 240 + 800 * n0[1]};
  const double p1[2] = {320 + 800 * n1[0], 240 + 800 * n1[1]};
  double X[3], in_pixels, normalised;
  triangulate(p0, p1, X, K800, &kIdentity[0][0], t0, K800, &kIdentity[0][0], t1, &in_pixels,
              false);
  triangulate(n0, n1, X, &kIdentity[0][0], &kIdentity[0][0], t0, &kIdentity[0][0],
              &kIdentity[0][0], t1, &normalised, false);
  EXPECT_NEAR(in_pixels, normalised, 1e-9);
  EXPECT_NEAR(normalised, std::sqrt(2.0) * 0.0005, 1e-6);  // 0.0005 left in each view

  // Directions: two views, turned a little off the point.
  const double d0[3] = {0.1 + 0.002, -0.2, 2}, d1[3] = {-0.9, -0.2 - 0.002, 2};
  double two_view, n_view;
  triangulate(d0, d1, X, &kIdentity[0][0], t0, &kIdentity[0][0], t1, &two_view);
  const double directions[6] = {d0[0], d0[1], d0[2], d1[0], d1[1], d1[2]};
  const double R[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[6] = {0, 0, 0, -1, 0, 0};
  triangulate_n(2, directions, X, R, t, &n_view);
  EXPECT_NEAR(n_view, std::sqrt(two_view), 1e-3 * n_view);
}

// docs/conventions.md, "Rendering matrices": the frustum of R = I, t = (1, 2, 3), f = 500 in a
// 640 x 480 image, and a +z camera's pixel rendered at the same place after the flip of rows
// 1 and 2.
TEST(ConventionsTest, RenderingMatricesOfTheWorkedCamera) {
  const double t[3] = {1, 2, 3};
  double mv[4][4], p[4][4];
  CamTran(kIdentity, t, 500, 640, 480, mv, p);
  const double expected_mv[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  const double expected_p[16] = {1.5625, 0, 0, 0, 0, 2.0833333333333333, 0, 0,
                                 0, 0, -1001.0 / 999, -2000.0 / 999, 0, 0, -1, 0};
  ExpectNear(expected_mv, &mv[0][0], 16, 1e-15);
  ExpectNear(expected_p, &p[0][0], 16, 1e-12);

  // A +z camera at the identity with f = 800 sees (0.1, -0.2, 2) at (360, 160) (rows down).
  const double flip[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, zero[3] = {0, 0, 0};
  CamTran(flip, zero, 800, 640, 480, mv, p);
  const double h[4] = {0.1, -0.2, 2, 1};
  double eye[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) eye[i] += mv[i][j] * h[j];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) clip[i] += p[i][j] * eye[j];
  EXPECT_NEAR((clip[0] / clip[3] + 1) / 2 * 640, 360, 1e-9);
  EXPECT_NEAR((1 - clip[1] / clip[3]) / 2 * 480, 160, 1e-9);
}

// docs/conventions.md, "Moving the world": R = I, t = (0, 0, 5), s = 2, R2 = I, t2 = (1, 0, 0)
// give tout = (-1, 0, 10); the moved origin (1, 0, 0) has camera coordinates (0, 0, 10).
TEST(ConventionsTest, MovingTheWorldScalesCameraCoordinates) {
  const double t[3] = {0, 0, 5}, t2[3] = {1, 0, 0};
  double Rout[3][3], tout[3];
  addTrans2CamT(kIdentity, t, 2, kIdentity, t2, Rout, tout);
  const double expected_t[3] = {-1, 0, 10};
  ExpectNear(&kIdentity[0][0], &Rout[0][0], 9, 0);
  ExpectNear(expected_t, tout, 3, 0);
  double c[3];
  CameraCoordinates(Rout, tout, t2, c);
  const double expected_c[3] = {0, 0, 10};
  ExpectNear(expected_c, c, 3, 0);
}

}  // namespace
}  // namespace Zelkon
