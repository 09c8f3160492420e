// The RANSAC P3P numbers of docs/conventions.md, and those of the double-precision layer
// (p3p, estimate_absolute_pose, absolute_orientation) in its "Coming from OpenCV" table. Each
// test names the section it checks. The double-precision functions are checked where their
// headers declare them.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "zelkon/camera_pose.h"
#include "zelkon/p3p.h"
#include "zelkon/ransac_p3p.h"
#include "zelkon/rotation_vector.h"
#if __has_include("zelkon/absolute_pose.h")
#include "zelkon/absolute_pose.h"
#define ZELKON_TEST_ABSOLUTE_POSE 1
#endif
#if __has_include("zelkon/absolute_orientation.h")
#include "zelkon/absolute_orientation.h"
#define ZELKON_TEST_ABSOLUTE_ORIENTATION 1
#endif

namespace Zelkon {
namespace {

const double kHalf = std::sqrt(0.5);
const double kRz90[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};

// The worked pose of the page: R = Rz(90), t = (1, 2, 3), so C = (-2, 1, -3). Eight points in
// front of the camera and their rays R X + t; ray 7 is turned by 0.02 rad about the y axis.
struct WorkedScene {
  std::vector<double> points, rays;
  WorkedScene() {
    const double X[8][3] = {{1, 0, 5},  {-1, 1, 4}, {0.5, -1, 6}, {0, 0, 7},
                            {1, 1, 4},  {-1, -1, 6}, {2, 0.5, 5},  {-0.5, 2, 5}};
    const double t[3] = {1, 2, 3};
    for (int k = 0; k < 8; k++) {
      double c[3];
      for (int i = 0; i < 3; i++)
        c[i] = kRz90[i][0] * X[k][0] + kRz90[i][1] * X[k][1] + kRz90[i][2] * X[k][2] + t[i];
      if (k == 7) {
        const double a = 0.02, x = c[0], z = c[2];
        c[0] = std::cos(a) * x + std::sin(a) * z;
        c[2] = -std::sin(a) * x + std::cos(a) * z;
      }
      points.insert(points.end(), X[k], X[k] + 3);
      rays.insert(rays.end(), c, c + 3);
    }
  }
};

// docs/conventions.md, "Matrices and poses" and "Quaternions": the result is R and the centre
// C (not t), and its quaternion is ZAbsOrien's: (sqrt 1/2, 0, 0, sqrt 1/2) for Rz(90), up to
// sign. "Units": the threshold is an angle in radians.
TEST(ConventionsTest, RansacP3PReturnsRotationCentreAndActiveQuaternion) {
  WorkedScene scene;
  ZRansacP3P ransac;
  ZP3PModel result;
  ASSERT_TRUE(ransac.RunRansac(scene.points.data(), scene.rays.data(), 8, &result, 0.01, 0.99,
                               200, nullptr));
  ASSERT_EQ(ransac.bestInlierCount, 7);
  EXPECT_FALSE(ransac.inlierMask[7]);  // 0.02 rad off: out at a threshold of 0.01 rad

  double R[9], C[3];
  result.camera.GetR(R);
  result.camera.GetC(C);
  for (int k = 0; k < 9; k++) EXPECT_NEAR(R[k], kRz90[k / 3][k % 3], 1e-5) << k;
  const double expected_C[3] = {-2, 1, -3};
  for (int i = 0; i < 3; i++) EXPECT_NEAR(C[i], expected_C[i], 1e-4) << i;
  const double sign = result.quaternion[0] < 0 ? -1.0 : 1.0;
  const double expected_q[4] = {kHalf, 0, 0, kHalf};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(sign * result.quaternion[i], expected_q[i], 1e-5) << i;

  std::vector<bool> mask;
  EXPECT_EQ(ransac.CountInliers(scene.points.data(), scene.rays.data(), &result, mask, 0.03), 8);
}

// ---- The double-precision layer: x = R X + t, +z forward, pixels with fx, fy, cx, cy ----

// The worked example of "Coming from OpenCV": rvec = (0, 0, pi/2) is the quarter turn about z
// (rotation_from_rvec gives kRz90; ConventionsTest.ComingFromOpenCvPoseAndPixel checks it),
// tvec = (1, 2, 3), K = [[800, 0, 320], [0, 800, 240], [0, 0, 1]].
const double kT[3] = {1, 2, 3};
const double kPoints[8][3] = {{-1, 0, 5}, {1, 0, 5},  {0, 1, 6},    {0, -1, 4},
                              {1, 1, 7},  {-1, 1, 5}, {0.5, -1, 6}, {-0.5, 0.5, 4}};

void Camera(const double X[3], double c[3]) {
  for (int i = 0; i < 3; i++)
    c[i] = kRz90[i][0] * X[0] + kRz90[i][1] * X[1] + kRz90[i][2] * X[2] + kT[i];
}

// R and t of a result, whatever the layout of its matrix (double[3][3] or nine doubles).
template <class M>
double Entry(const M& m, int i, int j) {
  if constexpr (std::rank_v<M> == 2)
    return m[i][j];
  else
    return m[3 * i + j];
}

// Distance to OpenCV's pose: rvec_from_rotation(R) against rvec = (0, 0, pi/2), and t
// against tvec.
template <class Pose>
double PoseDistance(const Pose& pose) {
  double R[3][3], rvec[3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = Entry(pose.R, i, j);
  if (!rvec_from_rotation(R, rvec)) return 1e300;
  const double kRvec[3] = {0, 0, std::acos(0.0)};
  double d = 0;
  for (int i = 0; i < 3; i++) {
    d = std::fmax(d, std::fabs(rvec[i] - kRvec[i]));
    d = std::fmax(d, std::fabs(pose.t[i] - kT[i]));
  }
  return d;
}

// p3p is found by argument-dependent lookup when zelkon/p3p.h declares it; otherwise the
// fallback below is chosen and the test says so.
namespace probe {
struct Missing {};
template <class... A>
Missing p3p(A&&...);
template <class Pose>
auto run_p3p(const double rays[3][3], const double points[3][3], Pose* poses) {
  return p3p(rays, points, poses);
}
}  // namespace probe

// "Coming from OpenCV", p3p: rays (any length) in the camera frame, x = R X + t; one of the
// poses is OpenCV's (R, t) itself. (A template, so that its body is compiled only where p3p
// exists.)
template <class Pose>
void CheckP3p(Pose* poses) {
  double rays[3][3], points[3][3];
  const double lengths[3] = {1.0, 0.01, 250.0};
  for (int k = 0; k < 3; k++) {
    double c[3];
    Camera(kPoints[k], c);
    for (int i = 0; i < 3; i++) {
      rays[k][i] = c[i] * lengths[k];
      points[k][i] = kPoints[k][i];
    }
  }
  using Result = decltype(probe::run_p3p(rays, points, poses));
  if constexpr (std::is_same_v<Result, probe::Missing>) {
    GTEST_SKIP() << "zelkon/p3p.h declares no double-precision p3p yet";
  } else {
    const int count = static_cast<int>(probe::run_p3p(rays, points, poses));
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 4);
    double best = 1e300;
    for (int i = 0; i < count; i++) best = std::fmin(best, PoseDistance(poses[i]));
    EXPECT_LT(best, 1e-9);
  }
}

TEST(ConventionsTest, P3pGivesOpenCvPosesFromRaysOfAnyLength) {
  CameraPose poses[4];
  CheckP3p(poses);
}

#ifdef ZELKON_TEST_ABSOLUTE_POSE
// "Coming from OpenCV", estimate_absolute_pose: pixels and (fx, fy, cx, cy) in that order,
// max_error in pixels, the pose OpenCV's (R, t). A pixel moved by 5 is an outlier at a
// threshold of 1 pixel and an inlier at 10 pixels. The bearings form takes K^-1 (u, v, 1)
// and a threshold in radians, refused at pi/2.
TEST(ConventionsTest, EstimateAbsolutePoseTakesPixelsAndGivesOpenCvPoses) {
  std::vector<double> world, image, bearings;
  for (const auto& X : kPoints) {
    double c[3];
    Camera(X, c);
    world.insert(world.end(), X, X + 3);
    image.push_back(320 + 800 * c[0] / c[2]);
    image.push_back(240 + 800 * c[1] / c[2]);
    bearings.insert(bearings.end(), c, c + 3);
  }
  image[2 * 7] += 5;  // point 7, 5 pixels to the right
  AbsolutePoseOptions options;
  options.max_error = 1.0;
  const AbsolutePoseResult tight =
      estimate_absolute_pose(8, world.data(), image.data(), 800, 800, 320, 240, options);
  ASSERT_TRUE(tight.success);
  EXPECT_LT(PoseDistance(tight.pose), 1e-6);
  EXPECT_EQ(tight.inlier_count, 7);
  EXPECT_FALSE(tight.inliers[7]);
  options.max_error = 10.0;
  const AbsolutePoseResult loose =
      estimate_absolute_pose(8, world.data(), image.data(), 800, 800, 320, 240, options);
  ASSERT_TRUE(loose.success);
  EXPECT_EQ(loose.inlier_count, 8);

  options.max_error = 1e-3;  // radians
  const AbsolutePoseResult rays =
      estimate_absolute_pose_bearings(8, world.data(), bearings.data(), options);
  ASSERT_TRUE(rays.success);
  EXPECT_LT(PoseDistance(rays.pose), 1e-6);
  options.max_error = std::acos(0.0);  // pi/2
  EXPECT_FALSE(estimate_absolute_pose_bearings(8, world.data(), bearings.data(), options).success);
}
#endif

#ifdef ZELKON_TEST_ABSOLUTE_ORIENTATION
// "Coming from OpenCV", absolute_orientation: target = scale R source + t, so that
// M = [scale R | t] maps (source, 1) onto target.
TEST(ConventionsTest, AbsoluteOrientationCarriesSourceOntoTarget) {
  std::vector<double> source, target;
  for (const auto& X : kPoints) {
    double c[3];
    for (int i = 0; i < 3; i++)
      c[i] = 2 * (kRz90[i][0] * X[0] + kRz90[i][1] * X[1] + kRz90[i][2] * X[2]) + kT[i];
    source.insert(source.end(), X, X + 3);
    target.insert(target.end(), c, c + 3);
  }
  const auto r = absolute_orientation(8, source.data(), target.data(), true);
  ASSERT_TRUE(r.success);
  EXPECT_NEAR(r.scale, 2, 1e-12);
  EXPECT_LT(PoseDistance(r), 1e-12);
}
#endif

}  // namespace
}  // namespace Zelkon
