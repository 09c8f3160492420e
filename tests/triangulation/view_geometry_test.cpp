// Internal: the view geometry itself.
#include "triangulation/view_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Zelkon {
namespace {

TEST(ViewGeometry, ProjectionDividesByDepthWithItsSign) {
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {0, 0, -2};
  const double X[3] = {0.5, -1, 1};  // behind the camera: c = (0.5, -1, -1)
  const Vec2 p = detail::project_point(R, t, X);
  EXPECT_DOUBLE_EQ(p.x, -0.5);
  EXPECT_DOUBLE_EQ(p.y, 1.0);
  const Vec3 c = detail::transform_point(R, t, X);
  EXPECT_DOUBLE_EQ(c.z, -1.0);
}

TEST(ViewGeometry, BearingAnglesIgnoreLengthAndTakeZAsElevationAxis) {
  const double d[3] = {1, 1, std::sqrt(2.0)}, twice[3] = {2, 2, 2 * std::sqrt(2.0)};
  double a[2], b[2];
  detail::bearing_angles(d, a);
  detail::bearing_angles(twice, b);
  EXPECT_DOUBLE_EQ(a[0], std::atan(1.0));
  EXPECT_DOUBLE_EQ(a[1], std::atan(1.0));
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);

  const double down[3] = {0, 0, -3};
  detail::bearing_angles(down, a);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_DOUBLE_EQ(a[1], -std::acos(0.0));
}

TEST(ViewGeometry, AngularResidualWrapsByAWholeTurn) {
  const double pi = std::acos(-1.0);
  struct Case {
    double observed_azimuth, predicted_azimuth, expected;
  };
  const Case cases[] = {
      {3.1, -3.1, 6.2 - 2 * pi},   // about -0.0832
      {-3.1, 3.1, -6.2 + 2 * pi},  // about +0.0832
      {0.3, 0.1, 0.2},             // no wrap
  };
  for (const Case& c : cases) {
    // A direction with the predicted azimuth and elevation 0.2; the observed elevation is 0.25.
    const Vec3 d =
        vec3_make(std::cos(c.predicted_azimuth), std::sin(c.predicted_azimuth), std::tan(0.2));
    double r[2];
    const double sum = detail::angular_residual(vec2_make(c.observed_azimuth, 0.25), d, r);
    EXPECT_NEAR(r[0], c.expected, 1e-12) << c.observed_azimuth << " vs " << c.predicted_azimuth;
    EXPECT_NEAR(r[1], 0.05, 1e-12);
    EXPECT_DOUBLE_EQ(sum, r[0] * r[0] + r[1] * r[1]);
  }
  double r[2];
  detail::angular_residual(vec2_make(3.1, 0.0), vec3_make(std::cos(-3.1), std::sin(-3.1), 0.0), r);
  EXPECT_NEAR(r[0], -0.0832, 1e-4);
}

// The refinement's rows: the residuals are those of reprojection_residual and
// angular_residual, and the derivatives match central differences of them.
TEST(ViewGeometry, RefinementRowsMatchTheResidualsAndTheirDifferences) {
  const double R[9] = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
  const double t[3] = {0.2, -0.1, 4};
  const Vec2 observed = vec2_make(0.1, -0.05);
  const double points[2][3] = {{0.3, -0.2, 0.5}, {-1, 2, 0.7}};
  for (const double* X : points) {
    for (bool angular : {false, true}) {
      double r[2], J[2][3];
      ASSERT_TRUE(angular ? detail::angular_row(observed, R, t, X, r, J)
                          : detail::reprojection_row(observed, R, t, X, r, J));
      const auto residual = [&](const double* x, double* out) {
        if (angular)
          detail::angular_residual(observed, detail::transform_point(R, t, x), out);
        else
          detail::reprojection_residual(observed, R, t, x, out);
      };
      double r0[2];
      residual(X, r0);
      EXPECT_NEAR(r[0], r0[0], 1e-15);
      EXPECT_NEAR(r[1], r0[1], 1e-15);
      for (int j = 0; j < 3; j++) {
        const double h = 1e-6;
        double xp[3] = {X[0], X[1], X[2]}, xm[3] = {X[0], X[1], X[2]}, rp[2], rm[2];
        xp[j] += h;
        xm[j] -= h;
        residual(xp, rp);
        residual(xm, rm);
        for (int e = 0; e < 2; e++)
          EXPECT_NEAR(J[e][j], (rp[e] - rm[e]) / (2 * h), 1e-8) << angular << " " << e << j;
      }
    }
  }
}

// On the camera's z axis the angles have no derivative: the angular rows are finite (zero
// derivatives), so the other views can still move the point; a point in a pinhole's plane
// z = 0 has no projection.
TEST(ViewGeometry, RowsOnTheAxisAndInTheCameraPlane) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {0, 0, 0};
  const double on_axis[3] = {0, 0, 5}, in_plane[3] = {1, 2, 0};
  double r[2], J[2][3];
  ASSERT_TRUE(detail::angular_row(vec2_make(0.1, 1.5), I, t, on_axis, r, J));
  EXPECT_NEAR(r[1], 1.5 - std::acos(0.0), 1e-15);
  for (int j = 0; j < 3; j++) EXPECT_EQ(J[0][j] + J[1][j], 0.0);
  EXPECT_FALSE(detail::reprojection_row(vec2_make(0.1, 0.2), I, t, in_plane, r, J));
}

}  // namespace
}  // namespace Zelkon
