// Camera models that are special cases of others give the same results to the bit (OPENCV
// with eight parameters and with nine, SIMPLE_PINHOLE, SIMPLE_RADIAL, RADIAL, FULL_OPENCV
// without denominator); the valid field ends where the tangential terms fold the map, or at
// the rational model's pole or peak; and random lenses round-trip everywhere inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry/camera_model_cases.h"
#include "zelkon/camera_model.h"

namespace {

using Zelkon::CameraModel;
using Zelkon::CameraModelType;
using namespace camera_model_cases;

struct SpecialCase {
  const char* name;
  CameraModel special, general;
  // For each parameter of the special model, the general model's parameters it stands for:
  // its column of d(u, v)/d(params) is the sum of theirs.
  std::vector<std::vector<int>> columns;
  double max_angle;
};

TEST(CameraModelFamily, SpecialCasesEqualTheGeneralModel) {
  const std::vector<std::vector<int>> same9 = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}};
  const SpecialCase cases[] = {
      {"OPENCV, eight parameters",
       zelkon_scene::opencv_eight(700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008),
       CameraModel::opencv(700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008, 0),
       {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}, 0.75},
      {"SIMPLE_PINHOLE", CameraModel::simple_pinhole(600, 320, 240),
       CameraModel::pinhole(600, 600, 320, 240), {{0, 1}, {2}, {3}}, 0.9},
      {"SIMPLE_RADIAL", CameraModel::simple_radial(600, 320, 240, -0.12),
       CameraModel::opencv(600, 600, 320, 240, -0.12, 0, 0, 0, 0), {{0, 1}, {2}, {3}, {4}}, 0.9},
      {"RADIAL", CameraModel::radial(600, 320, 240, -0.2, 0.03),
       CameraModel::opencv(600, 600, 320, 240, -0.2, 0.03, 0, 0, 0),
       {{0, 1}, {2}, {3}, {4}, {5}}, 0.9},
      {"FULL_OPENCV without denominator",
       CameraModel::opencv(700, 705, 330, 250, -0.3, 0.08, 0.0011, -0.0007, -0.01),
       CameraModel::full_opencv(700, 705, 330, 250, -0.3, 0.08, 0.0011, -0.0007, -0.01, 0, 0, 0),
       same9, 0.8},
  };
  for (const SpecialCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.special.valid() && c.general.valid());
    EXPECT_EQ(c.special.valid_limit(), c.general.valid_limit());
    const int ns = c.special.parameter_count(), ng = c.general.parameter_count();
    for (const auto& X : cap_points(c.max_angle, 200, 23)) {
      double us[2], ug[2], Js[6], Jg[6], Ps[2 * 12], Pg[2 * 12], bs[3], bg[3];
      ASSERT_TRUE(c.special.project(X.data(), us, Js, Ps));
      ASSERT_TRUE(c.general.project(X.data(), ug, Jg, Pg));
      for (int r = 0; r < 2; r++) {
        EXPECT_EQ(us[r], ug[r]);
        for (int j = 0; j < 3; j++) EXPECT_EQ(Js[3 * r + j], Jg[3 * r + j]);
        for (int k = 0; k < ns; k++) {
          double sum = 0;
          for (int g : c.columns[k]) sum += Pg[r * ng + g];
          EXPECT_EQ(Ps[r * ns + k], sum) << "row " << r << " parameter " << k;
        }
      }
      ASSERT_TRUE(c.special.unproject(us, bs));
      ASSERT_TRUE(c.general.unproject(ug, bg));
      for (int i = 0; i < 3; i++) EXPECT_EQ(bs[i], bg[i]);
    }
  }
}

// With k4, k5, k6 equal to k1, k2, k3 the rational factor is 1: only the tangential terms are
// left, the OPENCV model with p1 and p2 alone.
TEST(CameraModelFamily, RationalFactorOfOneLeavesTheTangentialTerms) {
  const CameraModel rational = CameraModel::full_opencv(500, 510, 320, 240, 0.3, -0.05, 0.002,
                                                        0.004, 0.01, 0.3, -0.05, 0.01);
  const CameraModel tangential = CameraModel::opencv(500, 510, 320, 240, 0, 0, 0.002, 0.004, 0);
  ASSERT_TRUE(rational.valid());
  EXPECT_NEAR(rational.valid_limit(), tangential.valid_limit(), 1e-12 * tangential.valid_limit());
  for (const auto& X : cap_points(1.2, 200, 29)) {
    double ur[2], ut[2], br[3], bt[3];
    ASSERT_TRUE(rational.project(X.data(), ur));
    ASSERT_TRUE(tangential.project(X.data(), ut));
    EXPECT_NEAR(ur[0], ut[0], 1e-9);
    EXPECT_NEAR(ur[1], ut[1], 1e-9);
    ASSERT_TRUE(rational.unproject(ur, br));
    ASSERT_TRUE(tangential.unproject(ut, bt));
    EXPECT_LE(angle_between(br, bt), 1e-12);
  }
}

// p2 = 0.05 alone: along -x the Jacobian is diag(1 - 6 p2 r, 1 - 2 p2 r), singular at
// r = 1 / (6 p2). The point (-4, 0, 1) lies beyond; its pixel (-480, 240) is also the pixel of
// x/z = -8/3 inside the field, and that is the bearing it unprojects to.
TEST(CameraModelFold, TangentialTermsEndTheField) {
  const double p2 = 0.05;
  const CameraModel cam = CameraModel::opencv(300, 300, 0, 240, 0, 0, 0, p2, 0);
  EXPECT_NEAR(cam.valid_limit(), 1 / (6 * p2), 1e-12);
  double uv[2], J[6], P[18], b[3];
  const double beyond[3] = {-4, 0, 1}, beyond_other_side[3] = {4, 0, 1};
  EXPECT_FALSE(cam.project(beyond, uv, J, P));
  EXPECT_TRUE(std::isnan(uv[0]) && std::isnan(uv[1]) && std::isnan(J[0]) && std::isnan(P[17]));
  EXPECT_FALSE(cam.project(beyond_other_side, uv));  // the field is the disc r < 1 / (6 p2)
  const double folded_pixel[2] = {-480, 240};
  ASSERT_TRUE(cam.unproject(folded_pixel, b));
  EXPECT_NEAR(b[0] / b[2], -8.0 / 3.0, 1e-12);
  EXPECT_NEAR(b[1] / b[2], 0, 1e-12);
  // Just inside, the point round-trips.
  const double inside[3] = {-3.3, 0.1, 1};
  ASSERT_TRUE(cam.project(inside, uv));
  ASSERT_TRUE(cam.unproject(uv, b));
  EXPECT_LE(angle_between(b, inside), 1e-12);
}

// 1 / (1 - 0.1 r^2) has its pole at r = sqrt(10), where r g grows without end; r / (1 + 0.2 r^2)
// peaks at r = 1 / sqrt(0.2), with the largest distorted radius 1 / (2 sqrt(0.2)).
TEST(CameraModelFold, RationalModelStopsAtItsPoleOrPeak) {
  const CameraModel pole = CameraModel::full_opencv(100, 100, 0, 0, 0, 0, 0, 0, 0, -0.1, 0, 0);
  EXPECT_NEAR(pole.valid_limit(), std::sqrt(10.0), 1e-12);
  double uv[2], b[3];
  const double near_pole[3] = {0.999 * std::sqrt(10.0), 0, 1}, past_pole[3] = {3.2, 0, 1};
  ASSERT_TRUE(pole.project(near_pole, uv));
  EXPECT_GT(uv[0], 1e4);
  ASSERT_TRUE(pole.unproject(uv, b));
  EXPECT_LE(angle_between(b, near_pole), 1e-12);
  EXPECT_FALSE(pole.project(past_pole, uv));

  const CameraModel peak = CameraModel::full_opencv(100, 100, 0, 0, 0, 0, 0, 0, 0, 0.2, 0, 0);
  const double r_peak = 1 / std::sqrt(0.2), d_peak = 100 * r_peak / 2;
  EXPECT_NEAR(peak.valid_limit(), r_peak, 1e-12);
  const double past_peak[3] = {1.001 * r_peak, 0, 1}, reachable[2] = {0.999 * d_peak, 0},
               unreachable[2] = {1.001 * d_peak, 0};
  EXPECT_FALSE(peak.project(past_peak, uv));
  ASSERT_TRUE(peak.unproject(reachable, b));
  EXPECT_LT(b[0] / b[2], r_peak);
  EXPECT_FALSE(peak.unproject(unreachable, b));
  EXPECT_TRUE(std::isnan(b[0]));
}

// Random lenses with strong tangential terms, random rational lenses, and the one- and
// two-coefficient radial models: a point projects exactly when it lies inside the disc of
// valid_limit(), and every projected pixel unprojects to its point's direction (1e-11 rad)
// and projects back within 1e-9 px (or the rounding of the bearing carried by the Jacobian,
// where a rational lens nears its pole). Random pixels unproject to nothing or to a bearing that
// projects back onto them.
TEST(CameraModelFold, RandomLensesRoundTripInsideTheField) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> U(-1, 1), P(0, 1);
  int tangential_folds = 0;
  for (int lens = 0; lens < 800; lens++) {
    double p[12] = {500, 520, 320, 240};
    CameraModelType type = CameraModelType::OpenCV;
    const int family = lens % 4;
    if (family == 0) {
      const double extra[5] = {0.5 * U(rng), 0.2 * U(rng), 0.05 * U(rng), 0.05 * U(rng),
                               0.1 * U(rng)};
      for (int i = 0; i < 5; i++) p[4 + i] = extra[i];
    } else if (family == 1) {
      type = CameraModelType::FullOpenCV;
      const double extra[8] = {2 * U(rng), U(rng), 0.02 * U(rng), 0.02 * U(rng),
                               0.2 * U(rng), 2 * U(rng), U(rng), 0.2 * U(rng)};
      for (int i = 0; i < 8; i++) p[4 + i] = extra[i];
    } else {
      type = family == 2 ? CameraModelType::SimpleRadial : CameraModelType::Radial;
      const double extra[4] = {320, 240, 0.5 * U(rng), 0.2 * U(rng)};  // f stays 500
      for (int i = 0; i < 4; i++) p[1 + i] = extra[i];
    }
    const CameraModel cam(type, p);
    ASSERT_TRUE(cam.valid()) << lens;
    if (family == 0) {
      double radial_only[9];
      for (int i = 0; i < 9; i++) radial_only[i] = p[i];
      radial_only[6] = radial_only[7] = 0;
      if (cam.valid_limit() < CameraModel(type, radial_only).valid_limit()) tangential_folds++;
    }
    const int nf = cam.focal_count();
    const double cx = cam.params()[nf], cy = cam.params()[nf + 1];
    for (int k = 0; k < 100; k++) {
      const double r = 3 * std::sqrt(P(rng)), phi = 2 * kPi * P(rng);
      const double X[3] = {r * std::cos(phi), r * std::sin(phi), 1};
      double uv[2], b[3], back[2];
      const bool projected = cam.project(X, uv);
      const double limit = cam.valid_limit();
      if (std::fabs(r - limit) > 1e-9 * limit) {
        ASSERT_EQ(projected, r < limit) << lens << " " << r;
      }
      if (!projected) continue;
      ASSERT_TRUE(cam.unproject(uv, b)) << lens << " r " << r << " limit " << limit;
      EXPECT_LE(angle_between(b, X), 1e-11) << lens;
      double J[6];
      ASSERT_TRUE(cam.project(b, back, J));
      // Beside 1e-9 px, the rounding of the bearing carried by the Jacobian (large where a
      // rational lens nears its pole).
      double carried = std::fabs(uv[0]) + std::fabs(uv[1]);
      for (int i = 0; i < 6; i++) carried += std::fabs(J[i] * b[i % 3]);
      const double tol = 1e-9 + 16 * std::numeric_limits<double>::epsilon() * carried;
      EXPECT_NEAR(back[0], uv[0], tol) << lens;
      EXPECT_NEAR(back[1], uv[1], tol) << lens;
    }
    for (int k = 0; k < 20; k++) {
      const double px[2] = {cx + 3000 * U(rng), cy + 3000 * U(rng)};
      double b[3], back[2];
      if (!cam.unproject(px, b)) continue;
      ASSERT_TRUE(cam.project(b, back));
      EXPECT_NEAR(back[0], px[0], 1e-9);
      EXPECT_NEAR(back[1], px[1], 1e-9);
    }
  }
  EXPECT_GT(tangential_folds, 20);  // the sweep does reach fields that the tangential terms end
}

}  // namespace
