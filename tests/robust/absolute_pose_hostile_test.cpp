// estimate_absolute_pose on scenes that once gave a wrong answer as a success: maps far from
// the origin or at extreme scales, all-outlier data, 95-97 % outliers, repeated points, points
// near one line; and the covariance it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/scene.h"
#include "zelkon/absolute_pose.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

using zelkon_scene::rotation_error_deg;

constexpr double kF = 800.0, kCx = 320.0, kCy = 240.0;

struct Scene {
  CameraPose truth;
  std::vector<double> world, pixels, bearings;
  int size() const { return static_cast<int>(pixels.size() / 2); }
};

// The world point seen at camera-frame point x, observed at (u, v).
void Add(Scene* s, const double x[3], double u, double v) {
  double X[3];
  zelkon_scene::to_world(s->truth, x, X);
  s->world.insert(s->world.end(), X, X + 3);
  s->pixels.insert(s->pixels.end(), {u, v});
  s->bearings.insert(s->bearings.end(), {(u - kCx) / kF, (v - kCy) / kF, 1.0});
}

CameraPose RandomPose(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> a(-3.0, 3.0), b(-1.5, 1.5), t(-1.0, 1.0);
  CameraPose p;
  EulerAngleOPK2Matrix(p.R, a(rng), b(rng), a(rng));
  for (double& c : p.t) c = t(rng);
  return p;
}

// n points 3 to 10 in front of a random camera in a 640 x 480 image, the inliers with
// Gaussian pixel noise, the outliers at uniform pixels.
Scene MakeScene(int n, double outlier_ratio, double noise, std::mt19937_64& rng) {
  Scene s;
  s.truth = RandomPose(rng);
  std::uniform_real_distribution<double> u(0.0, 640.0), v(0.0, 480.0), z(3.0, 10.0),
      unit(0.0, 1.0);
  std::normal_distribution<double> g(0.0, noise);
  for (int k = 0; k < n; ++k) {
    const double pu = u(rng), pv = v(rng), depth = z(rng);
    const double x[3] = {depth * (pu - kCx) / kF, depth * (pv - kCy) / kF, depth};
    const bool outlier = unit(rng) < outlier_ratio;
    const double ou = outlier ? u(rng) : pu + g(rng), ov = outlier ? v(rng) : pv + g(rng);
    Add(&s, x, ou, ov);
  }
  return s;
}

enum Form { kPinhole, kBearings, kCameraModel };
const char* const kFormNames[] = {"pinhole", "bearings", "camera model"};

// The three forms on the same observations; max_error in pixels (an angle of max_error / f
// for the bearings).
AbsolutePoseResult Estimate(Form form, const Scene& s, AbsolutePoseOptions o) {
  static const CameraModel camera = CameraModel::opencv(kF, kF, kCx, kCy, 0, 0, 0, 0, 0);
  switch (form) {
    case kPinhole:
      return estimate_absolute_pose(s.size(), s.world.data(), s.pixels.data(), kF, kF, kCx, kCy,
                                    o);
    case kBearings:
      o.max_error /= kF;
      return estimate_absolute_pose_bearings(s.size(), s.world.data(), s.bearings.data(), o);
    default:
      return estimate_absolute_pose(s.size(), s.world.data(), s.pixels.data(), camera, o);
  }
}

using zelkon_scene::median;

// The same scene with the world moved by `offset` after scaling it by `scale` (the camera
// follows: the pixels stay).
Scene Moved(const Scene& s, const double offset[3], double scale) {
  Scene m = s;
  for (std::size_t k = 0; k < m.world.size(); ++k) m.world[k] = scale * m.world[k] + offset[k % 3];
  for (int i = 0; i < 3; ++i) {
    double r = 0.0;
    for (int j = 0; j < 3; ++j) r += s.truth.R[i][j] * offset[j];
    m.truth.t[i] = scale * s.truth.t[i] - r;
  }
  return m;
}

// Geo-referenced coordinates and extreme scales: the median rotation error stays that of
// the origin (it was 3 to 4.5 times larger before the run centred and scaled the world).
TEST(AbsolutePoseHostile, FarFromTheOriginAndAtExtremeScalesAsAccurateAsAtTheOrigin) {
  struct Case {
    const char* name;
    double offset[3], scale;
  } cases[] = {
      {"UTM (5e5, 4.2e6, 100)", {5e5, 4.2e6, 100.0}, 1.0},
      {"1e7 on every axis", {1e7, 1e7, 1e7}, 1.0},
      {"scale 1e-30", {0, 0, 0}, 1e-30},
      {"scale 1e30", {0, 0, 0}, 1e30},
  };
  for (Form form : {kPinhole, kBearings, kCameraModel}) {
    std::mt19937_64 rng(11);
    std::vector<double> origin;
    std::vector<std::vector<double>> moved(4);
    for (int trial = 0; trial < 60; ++trial) {
      const Scene s = MakeScene(100, 0.3, 1.0, rng);
      AbsolutePoseOptions o;
      o.max_error = 3.0;
      o.seed = trial;
      const AbsolutePoseResult r = Estimate(form, s, o);
      ASSERT_TRUE(r.success) << r.message;
      origin.push_back(rotation_error_deg(r.pose, s.truth));
      for (int c = 0; c < 4; ++c) {
        const Scene m = Moved(s, cases[c].offset, cases[c].scale);
        const AbsolutePoseResult rm = Estimate(form, m, o);
        ASSERT_TRUE(rm.success) << cases[c].name << ": " << rm.message;
        EXPECT_EQ(r.inliers, rm.inliers) << cases[c].name;
        moved[c].push_back(rotation_error_deg(rm.pose, m.truth));
      }
    }
    for (int c = 0; c < 4; ++c)
      EXPECT_LE(median(moved[c]), 1.02 * median(origin))
          << kFormNames[form] << ", " << cases[c].name;
  }
}

// A world near the largest double: the right rotation with a finite translation, or a
// failure that says the translation does not fit; never a non-finite pose.
TEST(AbsolutePoseHostile, WorldCoordinatesNearTheLargestDouble) {
  std::mt19937_64 rng(23);
  const double offset[3] = {1.5e308, -1.5e308, 1.5e308};
  int successes = 0, overflows = 0;
  for (int trial = 0; trial < 10; ++trial) {
    const Scene s = MakeScene(60, 0.2, 0.5, rng);
    for (Form form : {kPinhole, kBearings, kCameraModel}) {
      AbsolutePoseOptions o;
      o.seed = trial;
      const AbsolutePoseResult r = Estimate(form, Moved(s, offset, 1e300), o);
      if (r.success) {
        ++successes;
        for (double t : r.pose.t) EXPECT_TRUE(std::isfinite(t));
        EXPECT_LT(rotation_error_deg(r.pose, s.truth), 0.5);
      } else {
        ++overflows;
        EXPECT_STREQ("the camera's translation overflows a double", r.message);
      }
    }
  }
  EXPECT_GT(successes, 0);
  EXPECT_GT(overflows, 0);
}

// Random world points and random observations: no pose, at every size, in every form.
TEST(AbsolutePoseHostile, AllOutlierDataGiveNoPose) {
  for (int n : {10, 30, 60, 300, 3000, 100000}) {
    for (Form form : {kPinhole, kBearings, kCameraModel}) {
      if (n == 100000 && form == kCameraModel) continue;  // the pinhole's arithmetic again
      std::mt19937_64 rng(n);
      std::uniform_real_distribution<double> w(-5.0, 5.0), u(0.0, 640.0), v(0.0, 480.0);
      const int trials = n == 100000 ? 1 : n >= 3000 ? 2 : 10;
      for (int trial = 0; trial < trials; ++trial) {
        Scene s;
        for (int k = 0; k < n; ++k) {
          s.world.insert(s.world.end(), {w(rng), w(rng), 10.0 + w(rng)});
          s.pixels.insert(s.pixels.end(), {u(rng), v(rng)});
          s.bearings.insert(s.bearings.end(), {w(rng), w(rng), w(rng)});
        }
        AbsolutePoseOptions o;
        o.seed = trial;
        const AbsolutePoseResult r = Estimate(form, s, o);
        EXPECT_FALSE(r.success) << kFormNames[form] << ", n = " << n << ": " << r.inlier_count
                                << " inliers";
        EXPECT_STRNE("", r.message);
        EXPECT_EQ(std::vector<char>(n, 0), r.inliers);
      }
    }
  }
}

// 95 to 97 % outliers: the samples may all hold an outlier, and the best may be a near miss
// (a sample with one outlier fitting a band of inliers, 3 to 6 degrees off, which 5 to 10 %
// of these runs reported as a success before the inner samples); a success is the right pose.
TEST(AbsolutePoseHostile, NinetyFiveToNinetySevenPercentOutliersGiveTheRightPoseOrNone) {
  for (Form form : {kPinhole, kBearings}) {
    for (double ratio : {0.95, 0.97}) {
      const int n = ratio < 0.96 ? 1000 : 3000;
      std::mt19937_64 rng(static_cast<unsigned>(ratio * 100) + form);
      int successes = 0;
      for (int trial = 0; trial < 12; ++trial) {
        const Scene s = MakeScene(n, ratio, 1.0, rng);
        AbsolutePoseOptions o;
        o.seed = trial;
        const AbsolutePoseResult r = Estimate(form, s, o);
        if (!r.success) continue;
        ++successes;
        EXPECT_LT(rotation_error_deg(r.pose, s.truth), 1.0)
            << kFormNames[form] << ", " << ratio << ", trial " << trial;
      }
      EXPECT_GT(successes, 0) << kFormNames[form] << ", " << ratio;
    }
  }
}

// Repeated correspondences count once: three points repeated 100 times are three inliers,
// not 300; twenty repeated five times are twenty, and all hundred flags are set.
TEST(AbsolutePoseHostile, RepeatedCorrespondencesCountOnce) {
  enum Expect { kPose, kTooFew, kRightPoseOrNone };
  struct Case {
    const char* name;
    int distinct, copies, min_inliers;
    Expect expect;
  } cases[] = {
      {"three points, 100 times each", 3, 100, 6, kTooFew},
      {"five points, 20 times each, six needed", 5, 20, 6, kTooFew},
      // Two points beyond the sample's three are weak evidence against 97 chances.
      {"five points, 20 times each, five needed", 5, 20, 5, kRightPoseOrNone},
      {"twenty points, five times each", 20, 5, 6, kPose},
  };
  for (const Case& c : cases) {
    for (Form form : {kPinhole, kBearings, kCameraModel}) {
      SCOPED_TRACE(std::string(c.name) + ", " + kFormNames[form]);
      std::mt19937_64 rng(3);
      for (int trial = 0; trial < 10; ++trial) {
        const Scene once = MakeScene(c.distinct, 0.0, 0.0, rng);
        Scene s;
        s.truth = once.truth;
        for (int r = 0; r < c.copies; ++r) {
          s.world.insert(s.world.end(), once.world.begin(), once.world.end());
          s.pixels.insert(s.pixels.end(), once.pixels.begin(), once.pixels.end());
          s.bearings.insert(s.bearings.end(), once.bearings.begin(), once.bearings.end());
        }
        AbsolutePoseOptions o;
        o.seed = trial;
        o.min_inliers = c.min_inliers;
        const AbsolutePoseResult r = Estimate(form, s, o);
        if (c.expect == kPose) {
          ASSERT_TRUE(r.success) << r.message;
        }
        if (c.expect == kTooFew) {
          EXPECT_FALSE(r.success);
          EXPECT_NE(nullptr, std::strstr(r.message, "distinct")) << r.message;
        }
        if (r.success) {
          EXPECT_LT(rotation_error_deg(r.pose, s.truth), 1e-6);
          EXPECT_EQ(s.size(), r.inlier_count);
        } else {
          EXPECT_STRNE("", r.message);
        }
      }
    }
  }
}

// 100 points within a small distance of a line (relative to its length), at 0.3 px: the turn
// about the line is not fixed, and a success must be the right pose.
TEST(AbsolutePoseHostile, PointsNearALineGiveTheRightPoseOrSayTheTurnIsFree) {
  for (double spread : {0.0, 1e-6, 1e-5, 1e-4, 1e-3}) {
    for (Form form : {kPinhole, kBearings, kCameraModel}) {
      SCOPED_TRACE(std::to_string(spread) + ", " + kFormNames[form]);
      std::mt19937_64 rng(7);
      std::uniform_real_distribution<double> along(0.0, 1.0), off(-1.0, 1.0);
      std::normal_distribution<double> noise(0.0, 0.3);
      for (int trial = 0; trial < 10; ++trial) {
        Scene s;
        s.truth = RandomPose(rng);
        // From (-2, -1, 4) to (2, 1.5, 9) in the camera frame: about 7 long.
        for (int k = 0; k < 100; ++k) {
          const double a = along(rng), d = 7.0 * spread;
          const double x[3] = {-2 + 4 * a + d * off(rng), -1 + 2.5 * a + d * off(rng),
                               4 + 5 * a + d * off(rng)};
          Add(&s, x, kF * x[0] / x[2] + kCx + noise(rng), kF * x[1] / x[2] + kCy + noise(rng));
        }
        AbsolutePoseOptions o;
        o.seed = trial;
        const AbsolutePoseResult r = Estimate(form, s, o);
        // Exactly on the line, p3p finds no pose at all.
        if (r.success) {
          EXPECT_LT(rotation_error_deg(r.pose, s.truth), 1.0);
        } else {
          EXPECT_TRUE(std::strstr(r.message, "line") || std::strstr(r.message, "no pose"))
              << r.message;
        }
      }
    }
  }
}

// e^T C^-1 e for the leading d x d block C of a 6x6 covariance (Gaussian elimination with
// partial pivoting).
double Mahalanobis(const double covariance[6][6], const double* e, int d) {
  double A[6][7];
  for (int i = 0; i < d; ++i) {
    for (int j = 0; j < d; ++j) A[i][j] = covariance[i][j];
    A[i][d] = e[i];
  }
  for (int c = 0; c < d; ++c) {
    int p = c;
    for (int i = c + 1; i < d; ++i)
      if (std::fabs(A[i][c]) > std::fabs(A[p][c])) p = i;
    std::swap(A[c], A[p]);
    for (int i = c + 1; i < d; ++i) {
      const double f = A[i][c] / A[c][c];
      for (int j = c; j <= d; ++j) A[i][j] -= f * A[c][j];
    }
  }
  double y[6], q = 0.0;
  for (int i = d - 1; i >= 0; --i) {
    double v = A[i][d];
    for (int j = i + 1; j < d; ++j) v -= A[i][j] * y[j];
    y[i] = v / A[i][i];
  }
  for (int i = 0; i < d; ++i) q += e[i] * y[i];
  return q;
}

// A small cluster far away, seen along almost one ray (2 units across at 200 to 5000): neither
// its distance nor the turn about the ray is fixed by 0.3 px of noise; a success must be the
// right pose.
TEST(AbsolutePoseHostile, AFarSmallClusterGivesTheRightPoseOrSaysWhatIsNotFixed) {
  for (double distance : {200.0, 1000.0, 5000.0}) {
    for (Form form : {kPinhole, kBearings, kCameraModel}) {
      SCOPED_TRACE(std::to_string(distance) + ", " + kFormNames[form]);
      std::mt19937_64 rng(29);
      std::uniform_real_distribution<double> box(-1.0, 1.0);
      std::normal_distribution<double> noise(0.0, 0.3);
      int failures = 0;
      for (int trial = 0; trial < 10; ++trial) {
        Scene s;
        s.truth = RandomPose(rng);
        for (int k = 0; k < 100; ++k) {
          const double x[3] = {box(rng), box(rng), distance + box(rng)};
          Add(&s, x, kF * x[0] / x[2] + kCx + noise(rng), kF * x[1] / x[2] + kCy + noise(rng));
        }
        AbsolutePoseOptions o;
        o.seed = trial;
        const AbsolutePoseResult r = Estimate(form, s, o);
        if (r.success) {
          EXPECT_LT(rotation_error_deg(r.pose, s.truth), 1.0);
        } else {
          ++failures;
          // Pixels within a few of each other also leave chance as likely as a pose.
          EXPECT_TRUE(std::strstr(r.message, "do not fix") || std::strstr(r.message, "no pose") ||
                      std::strstr(r.message, "chance"))
              << r.message;
        }
      }
      if (distance >= 1000.0) {
        EXPECT_EQ(10, failures);
      }
    }
  }
}

// The reported covariance describes the error: over many scenes, e^T C^-1 e of the error
// e = (rotation vector, translation) follows a chi-square law of 6 degrees of freedom (mean
// 6). In geo-referenced coordinates the translation is almost all turn about the far world
// origin (t = -R C), a relation the linear covariance holds but a finite error does not
// follow to its digits; there the rotation part is checked (3 degrees of freedom).
TEST(AbsolutePoseHostile, TheCovarianceDescribesTheError) {
  const double offset[3] = {5e5, 4.2e6, 100.0}, none[3] = {0, 0, 0};
  for (Form form : {kPinhole, kBearings, kCameraModel}) {
    for (const double* shift : {none, offset}) {
      SCOPED_TRACE(std::string(kFormNames[form]) + (shift == none ? "" : ", UTM"));
      const int d = shift == none ? 6 : 3;
      std::mt19937_64 rng(17);
      double sum = 0.0;
      const int trials = 200;
      for (int trial = 0; trial < trials; ++trial) {
        const Scene s = Moved(MakeScene(60, 0.2, 1.0, rng), shift, 1.0);
        AbsolutePoseOptions o;
        o.seed = trial;
        const AbsolutePoseResult r = Estimate(form, s, o);
        ASSERT_TRUE(r.success) << r.message;
        // R = exp([w]x) R_true: w from the skew part of R R_true^T.
        double M[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            M[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) M[i][j] += r.pose.R[i][k] * s.truth.R[j][k];
          }
        const double e[6] = {0.5 * (M[2][1] - M[1][2]), 0.5 * (M[0][2] - M[2][0]),
                             0.5 * (M[1][0] - M[0][1]), r.pose.t[0] - s.truth.t[0],
                             r.pose.t[1] - s.truth.t[1], r.pose.t[2] - s.truth.t[2]};
        sum += Mahalanobis(r.covariance, e, d);
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < 6; ++j) EXPECT_EQ(r.covariance[i][j], r.covariance[j][i]);
      }
      // The mean of 200 draws of chi-square(d) has a standard error of sqrt(2 d / 200): the
      // bound is four of them.
      EXPECT_NEAR(d, sum / trials, 4.0 * std::sqrt(2.0 * d / trials));
    }
  }
}

// A failure reports no covariance; the bearings form refuses a threshold in pixels.
TEST(AbsolutePoseHostile, FailuresCarryNoCovarianceAndBearingsRefusePixelThresholds) {
  std::mt19937_64 rng(5);
  const Scene s = MakeScene(50, 0.0, 0.5, rng);
  AbsolutePoseOptions o;
  o.max_error = 1e-9;
  const AbsolutePoseResult none = Estimate(kPinhole, s, o);
  ASSERT_FALSE(none.success);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(0.0, none.covariance[i][j]);
  for (double threshold : {0.21, 0.5, 1.0, 1.5}) {
    o.max_error = threshold;
    const AbsolutePoseResult r =
        estimate_absolute_pose_bearings(s.size(), s.world.data(), s.bearings.data(), o);
    EXPECT_FALSE(r.success);
    EXPECT_NE(nullptr, std::strstr(r.message, "radians")) << threshold;
    EXPECT_NE(nullptr, std::strstr(r.message, "p / f")) << threshold;
    EXPECT_EQ(0, r.iterations);
  }
  o.max_error = 0.2;
  EXPECT_TRUE(
      estimate_absolute_pose_bearings(s.size(), s.world.data(), s.bearings.data(), o).success);
}

}  // namespace
}  // namespace Zelkon
