// The camera adapter: its pinhole fast path is CameraModel's PINHOLE to the bit, pixels and
// bearings round-trip through every model, and the one rule for imaged points holds.
// Internal: the camera adapter, which has no public face.
#include "geometry/camera_adapter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zelkon/camera_model.h"

namespace Zelkon {
namespace detail {
namespace {

const double kPoints[][3] = {{0.1, 0.2, 1.0},      {-2.0, 1.0, 0.5},         {0.3, -0.1, -1.0},
                             {1.0, 0.0, 0.0},      {0.0, 0.0, 0.0},          {1e300, 0.0, 1e-10},
                             {0.0, 0.0, HUGE_VAL}, {0.0, std::nan(""), 1.0}, {0.5, 0.5, 1e-3}};

TEST(CameraAdapter, PinholeFastPathIsTheModelsProjection) {
  const CameraModel model = CameraModel::pinhole(800, 780, 320, 240);
  const PinholeAdapter fast = pinhole_adapter(model);
  const CameraAdapter chosen(model);
  EXPECT_TRUE(chosen.is_pinhole());
  for (const auto& x : kPoints) {
    double a[2], b[2], Ja[2][3], Jb[6];
    const bool ok = fast.project(x, a, Ja);
    ASSERT_EQ(ok, model.project(x, b, Jb)) << x[0] << " " << x[1] << " " << x[2];
    const double uv[2] = {300, 200};
    // The scoring's error never makes an inlier of a point the camera does not image.
    if (!ok) {
      EXPECT_FALSE(fast.squared_error(x, uv) < HUGE_VAL);
      continue;
    }
    EXPECT_NEAR(fast.squared_error(x, uv),
                (b[0] - uv[0]) * (b[0] - uv[0]) + (b[1] - uv[1]) * (b[1] - uv[1]),
                1e-9 * (1 + fast.squared_error(x, uv)));
    for (int i = 0; i < 2; i++) {
      EXPECT_NEAR(a[i], b[i], 1e-12 * std::fabs(b[i]) + 1e-12);
      for (int j = 0; j < 3; j++)
        EXPECT_NEAR(Ja[i][j], Jb[3 * i + j], 1e-12 * std::fabs(Jb[3 * i + j]) + 1e-12);
    }
    EXPECT_EQ(chosen.project(x, b, nullptr), true);
  }
  // Either side: a point behind the camera has its mirror's pixel.
  const double behind[3] = {0.3, -0.1, -1.0}, mirror[3] = {-0.3, 0.1, 1.0};
  double p[2], q[2], J[2][3];
  ASSERT_TRUE(fast.project_either_side(behind, p, J));
  ASSERT_TRUE(fast.project(mirror, q, J));
  EXPECT_DOUBLE_EQ(p[0], q[0]);
  EXPECT_DOUBLE_EQ(p[1], q[1]);
  const double plane[3] = {1.0, 1.0, 0.0};
  EXPECT_FALSE(fast.project_either_side(plane, p, J));
}

TEST(CameraAdapter, BearingsAndPixelsRoundTripThroughEveryModel) {
  const CameraModel models[] = {
      CameraModel::pinhole(800, 780, 320, 240),
      CameraModel::opencv(700, 710, 300, 200, -0.2, 0.05, 1e-3, -2e-3),
      CameraModel::opencv_fisheye(400, 400, 320, 240, 0.1, -0.02, 0.003, -0.001)};
  for (const CameraModel& model : models) {
    const CameraAdapter camera(model);
    for (double u = 20; u < 640; u += 150)
      for (double v = 20; v < 480; v += 110) {
        const double uv[2] = {u, v};
        double b[3], back[2];
        ASSERT_TRUE(camera.bearing(uv, b)) << CameraModel::type_name(model.type());
        EXPECT_NEAR(b[0] * b[0] + b[1] * b[1] + b[2] * b[2], 1.0, 1e-14);
        ASSERT_TRUE(camera.project(b, back, nullptr));
        EXPECT_NEAR(back[0], u, 1e-8);
        EXPECT_NEAR(back[1], v, 1e-8);
        // The pinhole's normalised point is the bearing divided by its z.
        if (camera.is_pinhole()) {
          double n[2];
          camera.pinhole().normalized(uv, n);
          EXPECT_NEAR(n[0], b[0] / b[2], 1e-15);
          EXPECT_NEAR(n[1], b[1] / b[2], 1e-15);
        }
      }
    EXPECT_EQ(camera.focal_x(), model.params()[0]);
    EXPECT_EQ(camera.focal_y(), model.params()[1]);
  }
}

}  // namespace
}  // namespace detail
}  // namespace Zelkon
