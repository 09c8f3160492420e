// Bad input to the two EPnP estimators: too few correspondences, capacities too large for
// 32-bit sizes, non-finite values, degenerate geometry and a large set.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zelkon/epnp.h"
#include "zelkon/pano_epnp.h"
#include "zelkon/rotation.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One correspondence: world point, its pixel (fu = fv = 800, centre (320, 240)) and its
// camera-frame point, which serves as bearing.
struct Correspondence {
  double X[3], uv[2], bearing[3];
};

std::vector<Correspondence> make_correspondences(int n) {
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.2, -0.1, 0.3);
  const double t[3] = {0.1, -0.2, 6.0};
  std::vector<Correspondence> out(n);
  for (int i = 0; i < n; i++) {
    Correspondence& c = out[i];
    const double X[3] = {std::sin(1.3 * i), std::cos(0.7 * i), 0.3 * std::sin(2.1 * i)};
    for (int r = 0; r < 3; r++) {
      c.X[r] = X[r];
      c.bearing[r] = R[r][0] * X[0] + R[r][1] * X[1] + R[r][2] * X[2] + t[r];
    }
    c.uv[0] = 320 + 800 * c.bearing[0] / c.bearing[2];
    c.uv[1] = 240 + 800 * c.bearing[1] / c.bearing[2];
  }
  return out;
}

enum class Outcome { untouched_nan, nan, finite, exact };

struct Case {
  std::string name;
  int n;
  std::function<void(std::vector<Correspondence>&)> spoil;
  int reserve;  // passed to set_maximum_number_of_correspondences first, when not 0
  Outcome outcome;
  bool singular_message;  // EPnP reports its singular least-squares system on stderr
  double focal = 800;     // fu = fv of the pinhole estimator
  bool reset = false;     // reset_correspondences after adding
};

// Runs one case through both classes.
void run_case(const Case& c) {
  std::vector<Correspondence> data = make_correspondences(c.n);
  c.spoil(data);
  for (bool pano : {false, true}) {
    const std::string what = c.name + (pano ? ", panoramic" : ", pinhole");
    Zelkon::Epnp pinhole;
    Zelkon::ZPanoEPnP panoramic;
    pinhole.set_internal_parameters(320, 240, c.focal, c.focal);
    if (c.reserve != 0) {
      pinhole.set_maximum_number_of_correspondences(c.reserve);
      panoramic.set_maximum_number_of_correspondences(c.reserve);
    }
    for (const Correspondence& k : data) {
      pinhole.add_correspondence(k.X[0], k.X[1], k.X[2], k.uv[0], k.uv[1]);
      panoramic.add_correspondence(k.X[0], k.X[1], k.X[2], k.bearing[0], k.bearing[1],
                                   k.bearing[2]);
    }
    if (c.reset) {
      pinhole.reset_correspondences();
      panoramic.reset_correspondences();
    }
    double R[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, t[3] = {7, 7, 7};
    // The panoramic error prints "error" lines for wild candidates; only stderr is checked.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const double err = pano ? panoramic.compute_pose(R, t) : pinhole.compute_pose(R, t);
    const std::string printed = testing::internal::GetCapturedStderr();
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.empty(), !c.singular_message) << what << ": " << printed;
    switch (c.outcome) {
      case Outcome::untouched_nan:
        EXPECT_TRUE(std::isnan(err)) << what;
        EXPECT_EQ(R[1][1], 7.0) << what;
        EXPECT_EQ(t[2], 7.0) << what;
        break;
      case Outcome::nan:
        EXPECT_TRUE(std::isnan(err)) << what;
        EXPECT_TRUE(std::isnan(t[2])) << what;
        break;
      case Outcome::finite:
      case Outcome::exact:
        EXPECT_TRUE(std::isfinite(err)) << what;
        for (int i = 0; i < 9; i++) EXPECT_TRUE(std::isfinite(R[i / 3][i % 3])) << what;
        if (c.outcome == Outcome::exact) {
          EXPECT_LT(err, 1e-6) << what;
          EXPECT_NEAR(t[2], 6.0, 1e-6) << what;
        }
        break;
    }
  }
}

TEST(BadInput, Epnp) {
  const auto none = [](std::vector<Correspondence>&) {};
  const std::vector<Case> cases = {
      {"no correspondences", 0, none, 0, Outcome::untouched_nan, false},
      {"three correspondences", 3, none, 0, Outcome::untouched_nan, false},
      {"negative capacity", 12, none, -5, Outcome::exact, false},
      // Refused before anything is allocated; the object grows on demand as before.
      {"capacity beyond INT_MAX / 36", 12, none, INT_MAX / 36 + 1, Outcome::exact, false},
      {"capacity INT_MAX", 12, none, INT_MAX, Outcome::exact, false},
      {"NaN world coordinate", 12, [](auto& d) { d[5].X[1] = kNaN; }, 0, Outcome::nan, false},
      {"infinite observation", 12,
       [](auto& d) { d[5].uv[0] = kInf, d[5].bearing[0] = kInf; }, 0, Outcome::nan, false},
      // Beside one coordinate of 1e300 the other points coincide but for rounding: no pose.
      {"1e300 world coordinate", 12, [](auto& d) { d[5].X[0] = 1e300; }, 0, Outcome::untouched_nan,
       false},
      {"every world point equal", 12,
       [](auto& d) {
         for (auto& k : d) k.X[0] = 1, k.X[1] = 2, k.X[2] = 3;
       },
       0, Outcome::untouched_nan, false},
      // Collinear points leave the turn about their line free: no pose.
      {"collinear world points", 12,
       [](auto& d) {
         for (std::size_t i = 0; i < d.size(); i++) d[i].X[0] = i, d[i].X[1] = 2.0 * i, d[i].X[2] = 3.0 * i;
       },
       0, Outcome::untouched_nan, false},
      // Far from the origin, points equal but for their last bits centre to rounding noise
      // in every direction; once this gave a matrix that was no rotation.
      {"world points equal but for rounding", 43,
       [](auto& d) {
         for (auto& k : d) k.X[0] = k.X[1] = -9.9568627450980394, k.X[2] = -10;
         d[1].X[1] = -9.9568627450983236;
       },
       0, Outcome::untouched_nan, false},
      {"every observation zero", 12,
       [](auto& d) {
         for (auto& k : d) k.uv[0] = k.uv[1] = k.bearing[0] = k.bearing[1] = k.bearing[2] = 0;
       },
       0, Outcome::finite, false},
      {"reset after twelve correspondences", 12, none, 0, Outcome::untouched_nan, false, 800, true},
      // A zero focal length (read by the pinhole form only) still gives a finite pose.
      {"zero focal length", 12, none, 0, Outcome::finite, false, 0.0},
      {"200000 correspondences", 200000, none, 0, Outcome::exact, false},
  };
  for (const Case& c : cases) run_case(c);
}

}  // namespace

namespace {

// The error helpers on what a caller may hand them: no correspondences (0 / 0), a zero
// reference translation, NaN poses. They return NaN or infinity, never crash or print.
TEST(BadInput, EpnpErrorHelpers) {
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, t[3] = {0, 0, 6}, zero[3] = {0, 0, 0};
  const double N[3][3] = {{kNaN, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    std::string name;
    int n;                         // stored correspondences
    const double (*R)[3];          // pose given to reprojection_error and as estimate
    const double* t_ref;           // reference translation of relative_error
    bool reprojection_nan, rotation_nan, translation_finite;
  };
  const std::vector<Case> cases = {
      {"no correspondences", 0, I, t, true, false, true},
      {"zero reference translation", 12, I, zero, false, false, false},
      {"NaN rotation", 12, N, t, true, true, true},
  };
  const std::vector<Correspondence> data = make_correspondences(12);
  for (const Case& c : cases) {
    Zelkon::Epnp pinhole;
    Zelkon::ZPanoEPnP panoramic;
    pinhole.set_internal_parameters(320, 240, 800, 800);
    for (int i = 0; i < c.n; i++) {
      const Correspondence& k = data[i];
      pinhole.add_correspondence(k.X[0], k.X[1], k.X[2], k.uv[0], k.uv[1]);
      panoramic.add_correspondence(k.X[0], k.X[1], k.X[2], k.bearing[0], k.bearing[1],
                                   k.bearing[2]);
    }
    testing::internal::CaptureStdout();
    const double e1 = pinhole.reprojection_error(c.R, t), e2 = panoramic.reprojection_error(c.R, t);
    double rot1, tr1, rot2, tr2;
    pinhole.relative_error(rot1, tr1, I, c.t_ref, c.R, t);
    panoramic.relative_error(rot2, tr2, I, c.t_ref, c.R, t);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(std::isnan(e1), c.reprojection_nan) << c.name;
    EXPECT_EQ(std::isnan(e2), c.reprojection_nan) << c.name;
    EXPECT_EQ(std::isnan(rot1), c.rotation_nan) << c.name;
    EXPECT_EQ(std::isnan(rot2), c.rotation_nan) << c.name;
    EXPECT_EQ(std::isfinite(tr1), c.translation_finite) << c.name;
    EXPECT_EQ(std::isfinite(tr2), c.translation_finite) << c.name;
  }
  // print_pose writes what it is given, NaN included: three lines of four numbers.
  testing::internal::CaptureStdout();
  Zelkon::Epnp().print_pose(N, t);
  Zelkon::ZPanoEPnP().print_pose(N, t);
  fflush(stdout);
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6) << lines;
  EXPECT_NE(lines.find("nan"), std::string::npos) << lines;
}

}  // namespace

namespace {

// World points and translation scaled together by any factor that double represents: the
// same rotation and the translation times the factor, for both classes, with nothing printed
// (the angular error once printed "error" lines for worlds of 1e-40). Squares of such
// coordinates once left the range of the SVD: worlds of 1e38 to 1e75 gave a finite pose
// 108 px off, beyond that NaN. A translation that double cannot hold gives NaN, nothing
// written.
TEST(BadInput, EpnpAtAnyWorldScale) {
  const std::vector<Correspondence> data = make_correspondences(12);
  double R_true[3][3];
  Zelkon::EulerAngleOPK2Matrix(R_true, 0.2, -0.1, 0.3);
  const double t_true[3] = {0.1, -0.2, 6.0};
  std::vector<double> off_errors[2];
  for (double scale : {1.0, 1e-300, 1e-160, 1e-40, 1e-20, 1e20, 1e38, 1e40, 1e75, 1e100, 1e160,
                       1e300, 1e307, 1e308}) {
    const bool representable = scale < 1e308;  // t = 6e308 is not
    for (bool pano : {false, true}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << (pano ? ", panoramic" : ", pinhole"));
      Zelkon::Epnp pinhole;
      Zelkon::ZPanoEPnP panoramic;
      pinhole.set_internal_parameters(320, 240, 800, 800);
      for (const Correspondence& k : data) {
        const double X = scale * k.X[0], Y = scale * k.X[1], Z = scale * k.X[2];
        pinhole.add_correspondence(X, Y, Z, k.uv[0], k.uv[1]);
        panoramic.add_correspondence(X, Y, Z, k.bearing[0], k.bearing[1], k.bearing[2]);
      }
      double R[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, t[3] = {7, 7, 7};
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const double err = pano ? panoramic.compute_pose(R, t) : pinhole.compute_pose(R, t);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      if (!representable) {
        EXPECT_TRUE(std::isnan(err));
        EXPECT_EQ(R[0][0], 7.0);
        EXPECT_EQ(t[2], 7.0);
        continue;
      }
      EXPECT_LT(err, 1e-9);
      for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) EXPECT_NEAR(R[i][j], R_true[i][j], 1e-9);
        EXPECT_NEAR(t[i] / scale, t_true[i], 1e-9);
      }
      // The error of the pose given back agrees, and so does that of a pose 0.01 off: the
      // squares of camera-frame coordinates of 1e300 once overflowed in the angular error.
      double R_off[3][3], t_off[3];
      Zelkon::EulerAngleOPK2Matrix(R_off, 0.21, -0.1, 0.3);
      for (int i = 0; i < 3; i++) t_off[i] = t_true[i] * scale;
      testing::internal::CaptureStdout();
      const double again =
          pano ? panoramic.reprojection_error(R, t) : pinhole.reprojection_error(R, t);
      const double off = pano ? panoramic.reprojection_error(R_off, t_off)
                              : pinhole.reprojection_error(R_off, t_off);
      testing::internal::GetCapturedStdout();
      EXPECT_NEAR(again, err, 1e-9);
      off_errors[pano].push_back(off);
    }
  }
  for (const auto& errors : off_errors)
    for (double e : errors) EXPECT_NEAR(e, errors[0], 1e-9 * errors[0]);
}

}  // namespace
