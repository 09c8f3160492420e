// The EPnP numbers of docs/conventions.md. Each test names the section it checks.
#include <gtest/gtest.h>

#include <cmath>

#include "zelkon/epnp.h"
#include "zelkon/pano_epnp.h"

namespace Zelkon {
namespace {

const double kPi = std::acos(-1.0);
const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// docs/conventions.md, "Camera axes": Epnp's camera looks along +z; with fu = fv = 800 and
// (uc, vc) = (320, 240) the camera-frame point (0.1, -0.2, 2) is imaged at (360, 160).
TEST(ConventionsTest, EpnpImagesTheWorkedPointAlongPositiveZ) {
  Epnp pnp;
  pnp.set_internal_parameters(320, 240, 800, 800);
  pnp.add_correspondence(0.1, -0.2, 2, 360, 160);
  const double zero[3] = {0, 0, 0};
  EXPECT_NEAR(pnp.reprojection_error(kIdentity, zero), 0, 1e-12);
}

// docs/conventions.md, "Coming from OpenCV": Epnp takes the principal point first;
// set_internal_parameters(320, 240, 800, 800) is OpenCV's K = [[800, 0, 320], [0, 800, 240],
// [0, 0, 1]], and under rvec = (0, 0, pi/2), tvec = (1, 2, 3) the point (-1, 0, 5) is at pixel
// (420, 340), along the bearing (0.125, 0.125, 1) for ZPanoEPnP.
TEST(ConventionsTest, EpnpTakesOpenCvPosesAndThePrincipalPointFirst) {
  const double R[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, t[3] = {1, 2, 3};
  Epnp pnp;
  pnp.set_internal_parameters(320, 240, 800, 800);
  pnp.add_correspondence(-1, 0, 5, 420, 340);
  EXPECT_NEAR(pnp.reprojection_error(R, t), 0, 1e-12);
  Epnp swapped;  // the OpenCV order (fx, fy, cx, cy) given as if it were Epnp's
  swapped.set_internal_parameters(800, 800, 320, 240);
  swapped.add_correspondence(-1, 0, 5, 420, 340);
  EXPECT_GT(swapped.reprojection_error(R, t), 100);
  ZPanoEPnP pano;
  pano.add_correspondence(-1, 0, 5, 0.125, 0.125, 1);
  EXPECT_NEAR(pano.reprojection_error(R, t), 0, 1e-12);
}

// docs/conventions.md, "Euler angles": for R = I, t = (0, 0, 5) the angles-and-centre form
// gives phi = +-pi, omega = 0, kappa = +-pi and the centre (0, 0, -5).
TEST(ConventionsTest, EpnpAnglesAreThoseOfTheNegativeZCamera) {
  Epnp pnp;
  pnp.set_internal_parameters(320, 240, 800, 800);
  const double points[6][3] = {{0, 0, 0},  {1, 0, 0.5},   {0, 1, -0.5},
                               {-1, 0.5, 1}, {0.5, -1, 0.2}, {-0.6, -0.4, -0.8}};
  for (const auto& P : points) {
    const double z = P[2] + 5;
    pnp.add_correspondence(P[0], P[1], P[2], 320 + 800 * P[0] / z, 240 + 800 * P[1] / z);
  }
  double angles[3], centre[3];
  EXPECT_NEAR(pnp.compute_pose(angles, centre), 0, 1e-6);
  EXPECT_NEAR(std::fabs(angles[0]), kPi, 1e-6);  // phi
  EXPECT_NEAR(angles[1], 0, 1e-6);               // omega
  EXPECT_NEAR(std::fabs(angles[2]), kPi, 1e-6);  // kappa
  EXPECT_NEAR(centre[0], 0, 1e-6);
  EXPECT_NEAR(centre[1], 0, 1e-6);
  EXPECT_NEAR(centre[2], -5, 1e-6);
}

}  // namespace
}  // namespace Zelkon
