#include "zelkon/pano_epnp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "resection/epnp_fixtures.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

using test::Scene;
using test::expect_pose;

// Bearings of varying positive length along the camera-frame points.
ZPanoEPnP panoramic_from(const Scene& s) {
  ZPanoEPnP e;
  for (int i = 0; i < s.size(); ++i) {
    const double* pw = &s.world[3 * i];
    const double* pc = &s.camera[3 * i];
    const double k = 0.2 + 0.7 * (i % 3);
    e.add_correspondence(pw[0], pw[1], pw[2], k * pc[0], k * pc[1], k * pc[2]);
  }
  return e;
}

int points_behind(const Scene& s) {
  int behind = 0;
  for (int i = 0; i < s.size(); ++i) behind += s.camera[3 * i + 2] < 0;
  return behind;
}

// Moves a point with negative z (behind the camera) to the front of the list.
void put_a_point_behind_first(Scene& s) {
  for (int i = 0; i < s.size(); ++i)
    if (s.camera[3 * i + 2] < 0) {
      for (int k = 0; k < 3; ++k) {
        std::swap(s.world[k], s.world[3 * i + k]);
        std::swap(s.camera[k], s.camera[3 * i + k]);
      }
      return;
    }
}

// One bearing with a component of 1e150 weighs about 1e300 times more in the normal matrix
// than the others, which vanish in its rounding: the control points are not determined, and
// which Gauss-Newton systems turn out singular depends on the last bits of every step. Each
// singular step prints the message once; a candidate that met one takes no part in the choice
// (the rule itself: EpnpSteps.SingularCandidatesTakeNoPartInTheChoice). Whatever the count, a
// finite result comes with a written pose whose error it is, and a NaN with nothing written,
// after at least one message per candidate.
TEST(ZPanoEPnP, ABearingThatSwampsTheOthersReportsEachSingularStep) {
  double Rt[3][3];
  EulerAngleOPK2Matrix(Rt, 0.2, -0.1, 0.3);
  const double tt[3] = {0.1, -0.2, 6.0};
  const std::string line = "God damnit, A is singular, this shouldn't happen.\n";
  for (int component = 0; component < 3; ++component) {
    SCOPED_TRACE(component);
    ZPanoEPnP e;
    for (int i = 0; i < 12; ++i) {
      const double X[3] = {std::sin(1.3 * i), std::cos(0.7 * i), 0.3 * std::sin(2.1 * i)};
      double b[3];
      for (int k = 0; k < 3; ++k)
        b[k] = Rt[k][0] * X[0] + Rt[k][1] * X[1] + Rt[k][2] * X[2] + tt[k];
      if (i == 5) b[component] = 1e150;
      e.add_correspondence(X[0], X[1], X[2], b[0], b[1], b[2]);
    }
    double R[3][3], t[3];
    for (auto& row : R)
      for (double& v : row) v = 7.0;
    for (double& v : t) v = 7.0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const double err = e.compute_pose(R, t);
    const std::string messages = testing::internal::GetCapturedStderr();
    double check = 0;
    if (std::isfinite(err)) check = e.reprojection_error(R, t);
    testing::internal::GetCapturedStdout();
    std::size_t count = 0;
    for (std::size_t at = 0; at < messages.size(); at += line.size(), ++count)
      ASSERT_EQ(messages.compare(at, line.size(), line), 0) << messages;
    if (std::isfinite(err)) {
      EXPECT_NE(R[0][0], 7.0);
      EXPECT_NE(t[0], 7.0);
      EXPECT_EQ(check, err);
    } else {
      EXPECT_TRUE(std::isnan(err));
      EXPECT_EQ(R[0][0], 7.0);
      EXPECT_EQ(t[0], 7.0);
      EXPECT_GE(count, 3u);
    }
  }
}

TEST(ZPanoEPnP, RecoversScenesAllAroundTheCamera) {
  struct Row { unsigned seed; int n; bool first_behind; };
  const Row rows[] = {{1, 6, false}, {2, 6, true},    {3, 10, false}, {4, 10, true},
                      {5, 50, true}, {6, 200, false}, {7, 200, true}, {8, 1000, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "seed " << r.seed << " n " << r.n);
    Scene s = test::sphere_scene(r.seed, r.n);
    if (r.first_behind) {
      put_a_point_behind_first(s);
      ASSERT_LT(s.camera[2], 0);
    }
    ASSERT_GT(points_behind(s), 0);
    ZPanoEPnP e = panoramic_from(s);
    expect_pose(e, s, 1e-6);
  }
}

TEST(ZPanoEPnP, AngularErrorFoldsTheAzimuthAndFlagsLargeDifferences) {
  const double pi = std::acos(-1.0);
  struct Row {
    const char* what;
    double pw[3], bearing[3];
    double error;
    const char* printed;
  };
  const Row rows[] = {
      {"across the seam", {-1, 1e-3, 0}, {-1, -1e-3, 0}, 2 * std::atan(1e-3), ""},
      {"opposite", {1, 0, 1}, {-1, 0, -1}, std::sqrt(pi * pi + pi * pi / 4), "error\n"},
      {"elevations far apart", {1e-2, 0, 1}, {1e-2, 0, -1}, pi - 2 * std::atan(1e-2),
       "error\n"},
  };
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, zero[3] = {0, 0, 0};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ZPanoEPnP e;
    e.add_correspondence(r.pw[0], r.pw[1], r.pw[2], r.bearing[0], r.bearing[1], r.bearing[2]);
    testing::internal::CaptureStdout();
    const double err = e.reprojection_error(I, zero);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
    EXPECT_NEAR(err, r.error, 1e-12);
  }
}

}  // namespace
}  // namespace Zelkon
