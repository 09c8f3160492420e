// The RANSAC P3P numbers of docs/conventions.md. Each test names the section it checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zelkon/ransac_p3p.h"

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

}  // namespace
}  // namespace Zelkon
