// Camera models: round trips over the valid field, the Jacobian against finite differences,
// the edge of validity, and refused parameters and inputs.
#include "zelkon/camera_model.h"

#include "geometry/camera_model_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Zelkon::CameraModel;
using Zelkon::CameraModelType;
using namespace camera_model_cases;

TEST(CameraModel, RoundTripsOverTheValidField) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.model.valid()) << c.model.error();
    for (const auto& X : cap_points(c.max_angle, 500, 7)) {
      double uv[2], b[3], uv2[2];
      ASSERT_TRUE(c.model.project(X.data(), uv)) << X[0] << " " << X[1] << " " << X[2];
      ASSERT_TRUE(c.model.unproject(uv, b));
      EXPECT_NEAR(std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]), 1.0, 1e-15);
      EXPECT_LE(angle_between(b, X.data()), 1e-12);
      ASSERT_TRUE(c.model.project(b, uv2));
      EXPECT_NEAR(uv2[0], uv[0], 1e-10);
      EXPECT_NEAR(uv2[1], uv[1], 1e-10);
    }
  }
}

TEST(CameraModel, JacobianAgreesWithCentralDifferences) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    for (const auto& X : cap_points(0.95 * c.max_angle, 100, 11)) {
      double uv[2], J[6];
      ASSERT_TRUE(c.model.project(X.data(), uv, J));
      for (int k = 0; k < 3; k++) {
        const double h = 1e-6 * std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
        double Xp[3] = {X[0], X[1], X[2]}, Xm[3] = {X[0], X[1], X[2]}, up[2], um[2];
        Xp[k] += h;
        Xm[k] -= h;
        ASSERT_TRUE(c.model.project(Xp, up));
        ASSERT_TRUE(c.model.project(Xm, um));
        for (int r = 0; r < 2; r++) {
          const double fd = (up[r] - um[r]) / (2 * h);
          EXPECT_NEAR(J[3 * r + k], fd, 1e-6 * (1 + std::fabs(fd))) << "row " << r << " col " << k;
        }
      }
    }
  }
}

// k1 = -0.3 alone: r (1 - 0.3 r^2) stops growing at r = 1/sqrt(0.9), where the distorted
// radius peaks at 2/3 of it.
TEST(CameraModel, RadialModelStopsAtItsFold) {
  const CameraModel cam = CameraModel::opencv(500, 500, 0, 0, -0.3, 0, 0, 0, 0);
  const double fold = 1 / std::sqrt(0.9);
  EXPECT_NEAR(cam.valid_limit(), fold, 1e-12);
  double uv[2], b[3];
  const double inside[3] = {0.999 * fold, 0, 1}, beyond[3] = {1.001 * fold, 0, 1};
  EXPECT_TRUE(cam.project(inside, uv));
  EXPECT_FALSE(cam.project(beyond, uv));
  EXPECT_TRUE(std::isnan(uv[0]) && std::isnan(uv[1]));
  const double peak = 500 * fold * (1 - 0.3 * fold * fold);  // the largest radius reached
  const double reachable[2] = {0.999 * peak, 0}, unreachable[2] = {1.001 * peak, 0};
  ASSERT_TRUE(cam.unproject(reachable, b));
  EXPECT_LT(b[0] / b[2], fold);
  EXPECT_FALSE(cam.unproject(unreachable, b));
  EXPECT_TRUE(std::isnan(b[0]) && std::isnan(b[1]) && std::isnan(b[2]));
}

// Huge coefficients fold the image close to its centre, before any fixed search grid starts;
// two of opposite sign fold it and unfold it again there. The fold is still found.
TEST(CameraModel, FoldsRightByTheCentreAreFound) {
  const CameraModel radial = CameraModel::opencv(500, 500, 0, 0, -1e300, 0, 0, 0, 0);
  EXPECT_NEAR(radial.valid_limit(), 1 / std::sqrt(3e300), 1e-12 / std::sqrt(3e300));
  // slope(s) = 1 - 3e20 s + 5e36 s^2 is negative between about 3.3e-21 and 6e-17.
  const CameraModel twice = CameraModel::opencv_fisheye(500, 500, 0, 0, -1e20, 1e36, 0, 0);
  EXPECT_NEAR(twice.valid_limit(), std::sqrt(1 / 3e20), 1e-3 * std::sqrt(1 / 3e20));
  double uv[2];
  const double unfolded_again[3] = {1e-7, 0, 1};
  EXPECT_FALSE(twice.project(unfolded_again, uv));
}

TEST(CameraModel, FisheyeStopsAtItsFoldAndReachesBehindTheCamera) {
  // d(theta) = theta (1 - 0.1 theta^2) folds at theta = 1/sqrt(0.3).
  const CameraModel folding = CameraModel::opencv_fisheye(300, 300, 0, 0, -0.1, 0, 0, 0);
  EXPECT_NEAR(folding.valid_limit(), 1 / std::sqrt(0.3), 1e-12);
  double uv[2], b[3];
  const double beyond[3] = {std::sin(1.85), 0, std::cos(1.85)};
  EXPECT_FALSE(folding.project(beyond, uv));
  // An ideal fisheye covers every direction but straight behind.
  const CameraModel ideal = CameraModel::opencv_fisheye(300, 300, 0, 0, 0, 0, 0, 0);
  const double behind[3] = {std::sin(2.5), 0, std::cos(2.5)}, straight_behind[3] = {0, 0, -1};
  ASSERT_TRUE(ideal.project(behind, uv));
  EXPECT_NEAR(uv[0], 300 * 2.5, 1e-9);
  ASSERT_TRUE(ideal.unproject(uv, b));
  EXPECT_LE(angle_between(b, behind), 1e-12);
  EXPECT_FALSE(ideal.project(straight_behind, uv));
}

TEST(CameraModel, RefusesBadParameters) {
  static const double kSeven[12] = {500, 500, 320, 240, 0.1, 0.01, 0, 0, 0, 0, 0, 0};
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* name;
    CameraModel model;
  };
  const Bad cases[] = {
      {"zero fx", CameraModel::pinhole(0, 500, 320, 240)},
      {"negative fy", CameraModel::pinhole(500, -500, 320, 240)},
      {"NaN cx", CameraModel::pinhole(500, 500, nan, 240)},
      {"NaN k1", CameraModel::opencv(500, 500, 320, 240, nan, 0, 0, 0, 0)},
      {"infinite k4", CameraModel::opencv_fisheye(500, 500, 320, 240, 0, 0, 0, inf)},
      {"unknown type", CameraModel(static_cast<CameraModelType>(7), nullptr)},
      {"no parameters", CameraModel(CameraModelType::OpenCV, nullptr)},
      // The slope 1 + 3 k1 r^2 is beyond double's range: no field that can be found.
      {"radial fold at the centre", CameraModel::opencv(500, 500, 320, 240, -1e308, 0, 0, 0, 0)},
      {"fisheye fold at the centre",
       CameraModel::opencv_fisheye(500, 500, 320, 240, -1e308, 0, 0, 0)},
      {"zero f", CameraModel::simple_radial(0, 320, 240, 0.1)},
      {"negative f", CameraModel::simple_pinhole(-600, 320, 240)},
      {"NaN k6", CameraModel::full_opencv(500, 500, 320, 240, 0, 0, 0, 0, 0, 0, 0, nan)},
      {"seven OPENCV parameters", CameraModel(CameraModelType::OpenCV, kSeven, 7)},
      {"eight PINHOLE parameters", CameraModel(CameraModelType::Pinhole, kSeven, 8)},
      {"nine FULL_OPENCV parameters", CameraModel(CameraModelType::FullOpenCV, kSeven, 9)},
      {"radial fold at the centre, RADIAL", CameraModel::radial(500, 320, 240, -1e308, 0)},
      {"a pole of the rational model at the centre",
       CameraModel::full_opencv(500, 500, 320, 240, 0, 0, 0, 0, 0, -1e308, 0, 0)},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.model.valid());
    ASSERT_NE(c.model.error(), nullptr);
    EXPECT_GT(std::string(c.model.error()).size(), 0u);
    const double X[3] = {0.1, 0.2, 2}, px[2] = {300, 200};
    double uv[2] = {0, 0}, b[3] = {0, 0, 0};
    EXPECT_FALSE(c.model.project(X, uv));
    EXPECT_TRUE(std::isnan(uv[0]));
    EXPECT_FALSE(c.model.unproject(px, b));
    EXPECT_TRUE(std::isnan(b[2]));
  }
}

TEST(CameraModel, RefusesPointsItCannotImage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    double uv[2], J[6], b[3];
    const double centre[3] = {0, 0, 0}, with_nan[3] = {0.1, nan, 2}, px_nan[2] = {nan, 3};
    EXPECT_FALSE(c.model.project(centre, uv, J));
    EXPECT_TRUE(std::isnan(J[0]) && std::isnan(uv[1]));
    EXPECT_FALSE(c.model.project(with_nan, uv));
    EXPECT_FALSE(c.model.unproject(px_nan, b));
    if (c.model.type() != CameraModelType::OpenCVFisheye) {
      const double behind[3] = {0.1, 0.1, -2};
      EXPECT_FALSE(c.model.project(behind, uv));
    }
  }
}

// Inputs at the edges of the models' reach, each found by fuzzing: a pixel either unprojects to
// a unit bearing that projects back onto it, or is refused with NaN; a point either projects
// to a finite pixel and Jacobian, or is refused with NaN.
TEST(CameraModel, EdgeCasesRoundTripOrAreRefused) {
  enum Expect { kRefused, kBearing, kEither };
  struct Edge {
    const char* name;
    CameraModel model;
    std::array<double, 3> point;  // projected to give the pixel, unless pixel_given
    bool pixel_given;
    std::array<double, 2> pixel;
    Expect expect;  // for the pixel (or the point, when it does not project)
  };
  const Edge cases[] = {
      {"pinhole, a pixel 1e200 focal lengths out", CameraModel::pinhole(1, 1, 0, 0), {},
       true, {1e200, -3e199}, kBearing},
      {"pinhole, normalised coordinates beyond double", CameraModel::pinhole(1e-300, 1, 0, 0),
       {}, true, {1e10, 0}, kRefused},
      {"pinhole, a pixel beyond double", CameraModel::pinhole(1e300, 1e300, 0, 0),
       {1e10, 0, 1}, false, {}, kRefused},
      // The tangential terms fold the map between the distorted point, Newton's usual start,
      // and the centre.
      {"radial-tangential, a start beyond the tangential fold",
       CameraModel::opencv(29.785337292060994, 44.105428037415926, -29.074633293937648,
                           -9.4732946064563386, 0.35772405964370801, -0.08050211258548487,
                           -0.0013029781626407982, -0.0093171121789524247, -0.05100674025947869),
       {3.4236274887352929, 12.032802500877469, 11.790307982132637}, false, {}, kBearing},
      // The field reaches r = 3e5 (k3 folds it there); from the centre Newton would crawl
      // out to r = 2.7e5 in steps of a sixth.
      {"radial-tangential, far out in a wide field",
       CameraModel::opencv(0.21168654937874998, 0.42258818921924557, 0.21168654929711814,
                           -0.20837894704471008, 0.6, 0.3, 0.0099749755859260599,
                           -0.0099999999999818134, -2.3428342599274288e-12),
       {-897.68713244119192, 0.0003335636552582314, 0.0032980456613770108}, false, {},
       kBearing},
      // fy = 1e-144 puts the point near r = 4e20, where p2 r^2 terms of 1e41 cancel in the
      // horizontal coordinate: converged in y alone, it came back 1e41 px off in x. No bearing
      // gives it back (one unit in the last place moves x by 1e26 px).
      {"radial-tangential, a coordinate that is all cancellation",
       CameraModel::opencv(0.5475378297199458, 9.5204666900819181e-145, 9.1071289936322479,
                           1.0074825720138749, 0.63201217747483973, -1.9215686274509824,
                           -1.9215686274509824, -1.9215686255335527, 1.2627450980392156),
       {}, true, {-8.1606293562799692, 0}, kEither},
      // Far out along x the p1 r^2 term is forty times the vertical coordinate it sums to:
      // that coordinate converges only to its terms' rounding, and that is enough.
      {"radial-tangential, a coordinate with moderate cancellation",
       CameraModel::opencv(0.2117368612780223, 0.10590235454419751, 0.21173686119637106,
                           -0.20842847282055627, 0.6, 0.3, 0.0099749755859260599,
                           -0.0099999999999818134, -2.3428342599274288e-12),
       {-0.00099999999988545883, -1.2246467990070807e-19, 1.5135473513100013e-08}, false, {},
       kBearing},
      // fx = 1.8e16: a rounding floor of one normalised unit in the last place (rather than
      // one of the pixel's own coordinates) let the inverse stop 6e4 px off.
      {"radial-tangential, a huge focal length by the centre",
       CameraModel::opencv(18369017713235456, 18369017713235456, 0.8649295579748788,
                           0.30039136235878194, 3.3387308948164713e+57, -0.059779189115943154,
                           0.4368250068684616, 6.024062986043635, -1.1348181601009908),
       {}, true, {0, 0}, kEither},
      // The pixel is 37000 normalised units out, the point at r = 6.6: Newton from the pixel
      // shrinks by a seventh a step and ran out of steps 1.4e-5 px short.
      {"radial-tangential, a pixel far beyond its point",
       CameraModel::opencv(29.785337292094255, 44.105428037465181, 29.555415531992356,
                           -20.630773419168559, 0.22631936494720173, -0.24578495983054396,
                           -0.001765081803001993, -0.0059951181309836231, 0.069156011357620256),
       {}, true, {1094499.7992602175, 0}, kBearing},
      // With k1 = -1.8e16, theta = 7e-10 is far from distortion-free.
      {"fisheye, strong distortion right by the axis",
       CameraModel::opencv_fisheye(2304381856.5808864, 2304381856.5808864, 1.2048125972087269,
                                   -1.1348181601009908, -18369017713235456, -1.0308307473730562,
                                   -5.2250562052668759, 1.7824024543401542),
       {6e-10, -2e-10, 1}, false, {}, kBearing},
      // Newton bounced between the ends of its bracket.
      {"fisheye, behind the image plane where the slope varies strongly",
       CameraModel::opencv_fisheye(986322.70702686126, 1189001.9465583351, -736117.71391955053,
                                   -58535.249857359609, 0.10459558992220003,
                                   -0.0075070897282726104, 0.0055982901870397679,
                                   -0.0013965241382004505),
       {-0.00033564645135926685, -0.00093806898929998299, -8.5837235531207993e-05}, false, {},
       kBearing},
      // k4 = 1.2e140 makes d(theta) 1e4 theta at theta = 1e-17: within the tolerance at
      // theta = 9.4e-18, the last Newton step (2.3e-17, "tiny" against a fixed 1e-9) went to
      // 3.2e-17 unchecked and the pixel came back 4e-8 px off. A step is tiny beside theta.
      {"fisheye, the last Newton step right by the axis",
       CameraModel::opencv_fisheye(9.4451036528746144, 9.4451036528746144, 0.61937993127648072,
                                   1.2520184423774832, -1.0010941327764642, -5401305.3422890874,
                                   -0.13733197863074276, 1.2269741530443189e+140),
       {}, true, {0.61937993127145041, 1.2520184423922087}, kBearing},
      // Within rounding of the pixel of theta = pi, the edge of a field that grows all the way
      // round: a bearing inside the field, or none.
      {"fisheye, the pixel of the edge of its field",
       CameraModel::opencv_fisheye(0.22920969919455411, 0.42436813666945872,
                                   0.078654252260020666, -0.2076370216230698,
                                   0.019361667945999944, 0.015251532285676994,
                                   0.0068325835320291236, -0.00062109926618343484),
       {}, true, {0.078654252260020666, 4.2614648960343811}, kEither},
  };
  for (const Edge& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.model.valid());
    double uv[2] = {c.pixel[0], c.pixel[1]}, J[6], b[3], back[2];
    if (!c.pixel_given) {
      const bool projected = c.model.project(c.point.data(), uv, J);
      if (c.expect == kRefused) {
        EXPECT_FALSE(projected);
        EXPECT_TRUE(std::isnan(uv[0]) && std::isnan(uv[1]) && std::isnan(J[0]));
        continue;
      }
      ASSERT_TRUE(projected);
      for (double v : J) EXPECT_TRUE(std::isfinite(v));
    }
    const bool unprojected = c.model.unproject(uv, b);
    if (c.expect != kEither) {
      EXPECT_EQ(unprojected, c.expect == kBearing);
    }
    if (!unprojected) {
      EXPECT_TRUE(std::isnan(b[0]) && std::isnan(b[1]) && std::isnan(b[2]));
      continue;
    }
    EXPECT_NEAR(std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]), 1.0, 1e-15);
    ASSERT_TRUE(c.model.project(b, back));
    const double scale = std::max({1.0, std::fabs(uv[0]), std::fabs(uv[1])});
    EXPECT_NEAR(back[0], uv[0], 1e-10 + 1e-13 * scale);
    EXPECT_NEAR(back[1], uv[1], 1e-10 + 1e-13 * scale);
    if (!c.pixel_given) {
      EXPECT_LE(angle_between(b, c.point.data()), 1e-9);
    }
  }
}

// A focal length far below 1 does not loosen unproject beyond 1e-10 in normalised units: the
// bearing is the one of the same lens with unit focal length.
TEST(CameraModel, TinyFocalLengthsKeepTheInverseExact) {
  const CameraModel unit = CameraModel::opencv(1, 1, 0, 0, -0.2, 0.05, 0.001, 0.002, 0);
  const CameraModel tiny = CameraModel::opencv(1e-300, 1e-300, 0, 0, -0.2, 0.05, 0.001, 0.002, 0);
  const double uv_unit[2] = {0.4, -0.3}, uv_tiny[2] = {0.4e-300, -0.3e-300};
  double a[3], b[3];
  ASSERT_TRUE(unit.unproject(uv_unit, a));
  ASSERT_TRUE(tiny.unproject(uv_tiny, b));
  EXPECT_LE(angle_between(a, b), 1e-10);
}

// What a file reader and writer rely on: a model's name gives its type back, its parameters
// rebuild the same model, and they sit where the header says (focal length(s), then cx, cy).
TEST(CameraModel, NamesAndParametersRebuildTheModel) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    const CameraModel& m = c.model;
    CameraModelType named = CameraModelType::Pinhole;
    ASSERT_TRUE(CameraModel::type_from_name(CameraModel::type_name(m.type()), &named));
    EXPECT_EQ(named, m.type());
    const int n = m.parameter_count(), nf = m.focal_count();
    const CameraModel rebuilt(named, m.params(), n);
    ASSERT_TRUE(rebuilt.valid());
    // One parameter more or fewer is another layout, refused (OPENCV's 8 and 9 both exist).
    for (int other : {n - 1, n + 1}) {
      double p[CameraModel::kMaxParameters + 1] = {};
      for (int i = 0; i < n; i++) p[i] = m.params()[i];
      const bool opencv_pair = m.type() == CameraModelType::OpenCV && (other == 8 || other == 9);
      EXPECT_EQ(CameraModel(named, p, other).valid(), opencv_pair) << other;
    }
    // The axis images at the principal point; doubling the focal length(s) doubles the offset
    // from it.
    double scaled[CameraModel::kMaxParameters];
    for (int i = 0; i < n; i++) scaled[i] = m.params()[i] * (i < nf ? 2 : 1);
    const CameraModel wider(named, scaled, n);
    const double axis[3] = {0, 0, 5};
    double uv[2], uv2[2], uv3[2];
    ASSERT_TRUE(m.project(axis, uv));
    EXPECT_EQ(uv[0], m.params()[nf]);
    EXPECT_EQ(uv[1], m.params()[nf + 1]);
    for (const auto& X : cap_points(0.9 * c.max_angle, 20, 3)) {
      ASSERT_TRUE(m.project(X.data(), uv));
      ASSERT_TRUE(rebuilt.project(X.data(), uv2));
      ASSERT_TRUE(wider.project(X.data(), uv3));
      EXPECT_EQ(uv2[0], uv[0]);
      EXPECT_EQ(uv2[1], uv[1]);
      const double cx = m.params()[nf], cy = m.params()[nf + 1];
      EXPECT_NEAR(uv3[0] - cx, 2 * (uv[0] - cx), 1e-9 * (1 + std::fabs(uv[0] - cx)));
      EXPECT_NEAR(uv3[1] - cy, 2 * (uv[1] - cy), 1e-9 * (1 + std::fabs(uv[1] - cy)));
    }
  }
  CameraModelType t = CameraModelType::Radial;
  for (const char* name : {"opencv", "OPENCV ", "KANNALA_BRANDT", ""})
    EXPECT_FALSE(CameraModel::type_from_name(name, &t)) << name;
  EXPECT_FALSE(CameraModel::type_from_name(nullptr, &t));
  EXPECT_EQ(t, CameraModelType::Radial);
}

}  // namespace
