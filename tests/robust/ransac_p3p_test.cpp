#include "zelkon/ransac_p3p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

class OpenRansacP3P : public ZRansacP3P {
 public:
  using ZRansacP3P::ComputeErrors;
  using ZRansacP3P::CopyModel;
  using ZRansacP3P::Estimate;
  using ZRansacP3P::DeleteModels;
  // The engine's generic scoring: thresholding the output of ComputeErrors.
  int CountByErrors(double* d1, double* d2, ZModel* m, std::vector<bool>& mask, double t) {
    return ZRunsac::CountInliers(d1, d2, m, mask, t);
  }
};

struct Scene {
  double R[3][3];
  double C[3] = {0.4, -1.2, 0.7};
  std::vector<double> points, rays;
  std::vector<bool> clean;
};

// Object points in front of a known camera, observed exactly along unnormalised rays, with
// every third correspondence replaced by a ray far off the true direction.
Scene MakeScene(int n) {
  Scene s;
  EulerAngleOPK2Matrix(s.R, 0.3, -0.2, 1.1);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), depth(2.0, 8.0), scale(0.5, 3.0);
  for (int k = 0; k < n; ++k) {
    // A camera-frame point, mapped back to object coordinates X = R^T d + C.
    const double z = depth(rng);
    const double d[3] = {u(rng) * z, u(rng) * z, z};
    for (int i = 0; i < 3; ++i) {
      s.points.push_back(s.R[0][i] * d[0] + s.R[1][i] * d[1] + s.R[2][i] * d[2] + s.C[i]);
    }
    const bool clean = k % 3 != 2;
    const double f = scale(rng);
    if (clean) {
      for (int i = 0; i < 3; ++i) s.rays.push_back(d[i] * f);
    } else {  // a gross outlier: mirrored sideways
      s.rays.push_back(-d[0] * f + 3.0);
      s.rays.push_back(d[2] * f);
      s.rays.push_back(d[1] * f - 2.0);
    }
    s.clean.push_back(clean);
  }
  return s;
}

// A run on scene s's first n correspondences at confidence 0.99.
bool RunOn(ZRansacP3P& ransac, Scene& s, int n, ZP3PModel* model, double threshold = 0.01,
         int iterations = 1000) {
  return ransac.RunRansac(s.points.data(), s.rays.data(), n, model, threshold, 0.99,
                          iterations, nullptr);
}

TEST(RansacP3P, RecoversThePoseAndMarksTheInliers) {
  Scene s = MakeScene(45);
  ZRansacP3P ransac;
  ZP3PModel result;
  ASSERT_TRUE(RunOn(ransac, s, 45, &result));
  EXPECT_EQ(30, ransac.bestInlierCount);
  EXPECT_EQ(s.clean, ransac.inlierMask);
  double R[9], C[3];
  result.camera.GetR(R);
  result.camera.GetC(C);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(s.R[i / 3][i % 3], R[i], 1e-4) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.C[i], C[i], 1e-4) << i;
  // The quaternion describes the same rotation (up to sign), in the convention of the
  // absolute orientation, whose matrix is the transpose of Quat2Matrix's.
  const double Rt[9] = {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]};
  double q[4];
  Matrix2Quat(Rt, q);
  const double dot = q[0] * result.quaternion[0] + q[1] * result.quaternion[1] +
                     q[2] * result.quaternion[2] + q[3] * result.quaternion[3];
  EXPECT_NEAR(1.0, std::fabs(dot), 1e-6);

  // A new engine repeats the run exactly.
  ZRansacP3P again;
  ZP3PModel second;
  ASSERT_TRUE(RunOn(again, s, 45, &second));
  EXPECT_EQ(ransac.inlierMask, again.inlierMask);
  EXPECT_EQ(0, std::memcmp(&result.camera.C, &second.camera.C, sizeof(C)));
}

// A second run on the same engine starts as a new engine would: a run on other data writes
// its own result (it used to have to beat the first run's count, and reported that count
// with the model left untouched), and a repeated run gives the same result.
TEST(RansacP3P, EveryRunStartsAsANewEngine) {
  Scene a = MakeScene(90), b = MakeScene(45);
  // Scene b seen from elsewhere: a new centre moves its clean rays' object points.
  for (std::size_t k = 0; k < b.points.size(); ++k) b.points[k] += (k % 3 == 0 ? 2.5 : -1.0);
  ZRansacP3P reused;
  ZP3PModel first, second;
  ASSERT_TRUE(RunOn(reused, a, 90, &first));
  ASSERT_EQ(60, reused.bestInlierCount);
  ASSERT_TRUE(RunOn(reused, b, 45, &second));
  ZRansacP3P fresh;
  ZP3PModel expected;
  ASSERT_TRUE(RunOn(fresh, b, 45, &expected));
  EXPECT_EQ(30, reused.bestInlierCount);
  EXPECT_EQ(fresh.bestInlierCount, reused.bestInlierCount);
  EXPECT_EQ(fresh.inlierMask, reused.inlierMask);
  EXPECT_EQ(fresh.rngState, reused.rngState);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(expected.camera.C[i], second.camera.C[i]);
    EXPECT_NEAR(b.C[i] + (i == 0 ? 2.5 : -1.0), second.camera.C[i], 1e-4);
  }
  // A run that accepts nothing reports nothing, whatever ran before.
  ASSERT_TRUE(RunOn(reused, b, 3, &second, 0.01, 10));
  EXPECT_EQ(0, reused.bestInlierCount);
  EXPECT_TRUE(reused.inlierMask.empty());
}

// Thresholds of pi/2 or more (a threshold in pixels lands there) are refused with nothing
// changed; just below pi/2 the run takes place.
TEST(RansacP3P, ThresholdsOfAQuarterTurnOrMoreAreRefused) {
  Scene s = MakeScene(45);
  const double refused[] = {M_PI / 2, 2.0, 100.0, std::numeric_limits<double>::infinity()};
  for (double threshold : refused) {
    SCOPED_TRACE(threshold);
    ZRansacP3P ransac;
    ZP3PModel result;
    ASSERT_TRUE(RunOn(ransac, s, 45, &result));
    const ZRansacP3P before = ransac;
    const ZP3PModel kept = result;
    EXPECT_FALSE(RunOn(ransac, s, 45, &result, threshold));
    EXPECT_EQ(before.bestInlierCount, ransac.bestInlierCount);
    EXPECT_EQ(before.inlierMask, ransac.inlierMask);
    EXPECT_EQ(before.rngState, ransac.rngState);
    EXPECT_EQ(before.maxIterations, ransac.maxIterations);
    EXPECT_EQ(0, std::memcmp(&kept.camera.C, &result.camera.C, sizeof kept.camera.C));
  }
  ZRansacP3P ransac;
  ZP3PModel result;
  EXPECT_TRUE(RunOn(ransac, s, 45, &result, std::nextafter(M_PI / 2, 0.0)));
}

// The rays' length carries no information: rays of any finite non-zero length give the pose
// (very long or very short rays used to overflow or underflow the single-precision solver).
TEST(RansacP3P, RaysOfAnyLengthGiveThePose) {
  Scene s = MakeScene(45);
  for (double scale : {1e-40, 1e-25, 1e-12, 1.0, 1e12, 1e19, 1e40, 1e300}) {
    SCOPED_TRACE(scale);
    std::vector<double> rays = s.rays;
    for (double& v : rays) v *= scale;
    ZRansacP3P ransac;
    ZP3PModel result;
    ASSERT_TRUE(ransac.RunRansac(s.points.data(), rays.data(), 45, &result, 0.01, 0.99, 1000,
                                 nullptr));
    EXPECT_EQ(30, ransac.bestInlierCount);
    EXPECT_EQ(s.clean, ransac.inlierMask);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.C[i], result.camera.C[i], 1e-4) << i;
  }
}

// Object points on one line determine no unique pose: the engine accepts one of the poses
// that fit them all (documented; estimate_absolute_pose refuses such data).
TEST(RansacP3P, CollinearObjectPointsGiveAnAmbiguousPose) {
  Scene s = MakeScene(3);
  std::vector<double> points, rays;
  for (int k = 0; k < 30; ++k) {
    const double X[3] = {1.0 + 0.3 * k, 2.0 - 0.1 * k, 6.0 + 0.2 * k};
    points.insert(points.end(), X, X + 3);
    for (int i = 0; i < 3; ++i)
      rays.push_back(s.R[i][0] * (X[0] - s.C[0]) + s.R[i][1] * (X[1] - s.C[1]) +
                     s.R[i][2] * (X[2] - s.C[2]));
  }
  ZRansacP3P ransac;
  ZP3PModel result;
  ASSERT_TRUE(ransac.RunRansac(points.data(), rays.data(), 30, &result, 0.002, 0.99, 1000,
                               nullptr));
  EXPECT_EQ(30, ransac.bestInlierCount);
  double distance = 0.0;
  for (int i = 0; i < 3; ++i) distance += std::fabs(result.camera.C[i] - s.C[i]);
  EXPECT_GT(distance, 1e-3);  // a pose that fits, not the true one
}

// The engine's reference: every hypothesis scored in full by thresholding ComputeErrors, the
// generic path of the engine, with no screen and no early stop.
class ReferenceRansacP3P : public ZRansacP3P {
 public:
  int CountInliers(double* d1, double* d2, ZModel* m, std::vector<bool>& mask,
                   double t) override {
    return ZRunsac::CountInliers(d1, d2, m, mask, t);
  }
};

// The fast scoring (cosine screen, early stop once a hypothesis cannot be accepted) keeps
// the described sample sequence and acceptance: the same samples, inliers and pose as the
// reference, bit for bit, over noisy scenes with 10 to 70 % outliers.
TEST(RansacP3P, FastScoringGivesTheReferenceRun) {
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0.0, 1.0 / 800);
  std::uniform_real_distribution<double> u(-1.0, 1.0), depth(3.0, 9.0), unit(0.0, 1.0);
  for (int trial = 0; trial < 12; ++trial) {
    const int n = trial % 2 ? 300 : 64;
    const double outliers = 0.1 + 0.6 * (trial % 6) / 5.0;
    double R[3][3];
    EulerAngleOPK2Matrix(R, u(rng), u(rng), 3 * u(rng));
    const double C[3] = {u(rng), u(rng), u(rng)};
    std::vector<double> points, rays;
    for (int k = 0; k < n; ++k) {
      const double z = depth(rng);
      const double d[3] = {0.4 * u(rng) * z, 0.3 * u(rng) * z, z};
      for (int i = 0; i < 3; ++i)
        points.push_back(R[0][i] * d[0] + R[1][i] * d[1] + R[2][i] * d[2] + C[i]);
      if (unit(rng) < outliers) {
        rays.insert(rays.end(), {0.4 * u(rng), 0.3 * u(rng), 1.0});
      } else {
        rays.insert(rays.end(), {d[0] / z + noise(rng), d[1] / z + noise(rng), 1.0});
      }
    }
    SCOPED_TRACE(trial);
    for (double threshold : {2.0 / 800, 1e-5, 0.05}) {
      ZRansacP3P fast;
      ReferenceRansacP3P reference;
      ZP3PModel a, b;
      ASSERT_TRUE(fast.RunRansac(points.data(), rays.data(), n, &a, threshold, 0.99, 500,
                                 nullptr));
      ASSERT_TRUE(reference.RunRansac(points.data(), rays.data(), n, &b, threshold, 0.99, 500,
                                      nullptr));
      EXPECT_EQ(reference.bestInlierCount, fast.bestInlierCount);
      EXPECT_EQ(reference.inlierMask, fast.inlierMask);
      EXPECT_EQ(reference.rngState, fast.rngState);
      EXPECT_EQ(reference.maxIterations, fast.maxIterations);
      EXPECT_EQ(0, std::memcmp(&a.camera.R, &b.camera.R, sizeof a.camera.R));
      EXPECT_EQ(0, std::memcmp(&a.camera.C, &b.camera.C, sizeof a.camera.C));
      // Outside a run the count is always complete.
      fast.pointCount = n;
      std::vector<bool> full, byErrors;
      OpenRansacP3P open;
      open.pointCount = n;
      EXPECT_EQ(open.CountByErrors(points.data(), rays.data(), &a, byErrors, threshold),
                fast.CountInliers(points.data(), rays.data(), &a, full, threshold));
      EXPECT_EQ(byErrors, full);
    }
  }
}

TEST(RansacP3P, ThreeCorrespondencesCannotBeAccepted) {
  Scene s = MakeScene(3);
  ZRansacP3P ransac;
  ZP3PModel result;
  EXPECT_TRUE(RunOn(ransac, s, 3, &result, 0.01, 100));
  EXPECT_EQ(0, ransac.bestInlierCount);
  EXPECT_FALSE(RunOn(ransac, s, 2, &result, 0.01, 100));
}

TEST(RansacP3P, EstimateGivesPosesThatFitTheSample) {
  Scene s = MakeScene(4);  // correspondences 0, 1 and 3 are clean
  std::vector<double> points, rays;
  for (int k : {0, 1, 3}) {
    points.insert(points.end(), s.points.begin() + 3 * k, s.points.begin() + 3 * k + 3);
    rays.insert(rays.end(), s.rays.begin() + 3 * k, s.rays.begin() + 3 * k + 3);
  }
  OpenRansacP3P ransac;
  ZModel** holder = new ZModel*(nullptr);
  const int n = ransac.Estimate(points.data(), rays.data(), holder, nullptr);
  ASSERT_GE(n, 1);
  ASSERT_LE(n, 8);
  bool foundTruth = false;
  for (int j = 0; j < n; ++j) {
    const ZP3PModel& m = static_cast<ZP3PModel*>(*holder)[j];
    double C[3];
    m.camera.GetC(C);
    foundTruth |= std::fabs(C[0] - s.C[0]) + std::fabs(C[1] - s.C[1]) +
                      std::fabs(C[2] - s.C[2]) < 1e-4;
  }
  EXPECT_TRUE(foundTruth);
  ransac.DeleteModels(holder);
}

TEST(RansacP3P, ErrorsAreAnglesAndAnExactMatchIsZero) {
  OpenRansacP3P ransac;
  ZP3PModel model;  // R = I, C = 0
  // (1, 1, 1) seen along (1, 1, 1): the rounded cosine is just above 1 without the clamp.
  double points[] = {1, 1, 1, 0, 0, 5, 0, 0, 5, 0, 0, 0};
  double rays[] = {1, 1, 1, 0, 0, -2, 0, 1, 0, 0, 0, 1};
  std::vector<double> errors(4, 0.0);
  ransac.ComputeErrors(points, rays, &model, errors);
  EXPECT_EQ(0.0, errors[0]);
  EXPECT_DOUBLE_EQ(M_PI, errors[1]);      // pointing away
  EXPECT_DOUBLE_EQ(M_PI / 2, errors[2]);  // perpendicular
  EXPECT_TRUE(std::isnan(errors[3]));     // the point sits at the camera centre

  ransac.pointCount = 4;
  std::vector<bool> mask;
  EXPECT_EQ(1, ransac.CountInliers(points, rays, &model, mask, 1e-12));
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), mask);
}

// The fused scoring decides most points on their cosine; it must agree point for point with
// thresholding the angles, also for angles a hair's breadth from the threshold.
TEST(RansacP3P, ScoringAgreesWithThresholdedErrors) {
  std::mt19937 rng(11);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> spread(0.0, 3.0), depth(1.0, 10.0);
  const double thresholds[] = {1e-6, 1e-4, 0.002, 0.01, 0.3, 1.0, 2.5};
  OpenRansacP3P ransac;
  ZP3PModel model;
  EulerAngleOPK2Matrix(model.camera.R, 0.2, 0.4, -0.3);
  const double C[3] = {0.5, 0.1, -2.0};
  model.camera.SetC(C);
  for (double t : thresholds) {
    // Rays at angles spread over [0, 3 t] from the true direction, some within 1e-12 of t.
    std::vector<double> points, rays;
    const int n = 400;
    for (int k = 0; k < n; ++k) {
      const double X[3] = {g(rng), g(rng), depth(rng)};
      points.insert(points.end(), X, X + 3);
      double o[3];
      for (int i = 0; i < 3; ++i) {
        o[i] = model.camera.R[i][0] * (X[0] - C[0]) + model.camera.R[i][1] * (X[1] - C[1]) +
               model.camera.R[i][2] * (X[2] - C[2]);
      }
      // Tilt the unit direction u by the wanted angle towards a unit w perpendicular to it.
      const double angle = k % 4 == 0 ? t * (1.0 + (k % 8 == 0 ? 1e-12 : -1e-12))
                                      : spread(rng) * t;
      const double on = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
      const double wn = std::sqrt(o[0] * o[0] + o[1] * o[1]);
      const double u[3] = {o[0] / on, o[1] / on, o[2] / on};
      const double w[3] = {o[1] / wn, -o[0] / wn, 0.0};
      for (int i = 0; i < 3; ++i) rays.push_back(std::cos(angle) * u[i] + std::sin(angle) * w[i]);
    }
    // One point at the camera centre and one ray of zero length: never inliers.
    points.insert(points.end(), C, C + 3);
    rays.insert(rays.end(), {0.0, 0.0, 1.0});
    points.insert(points.end(), {1.0, 1.0, 5.0});
    rays.insert(rays.end(), {0.0, 0.0, 0.0});
    ransac.pointCount = n + 2;
    // Rays of every length give the same angles; extreme lengths strain the squared products.
    for (double scale : {1.0, 1e-160, 1e150}) {
      std::vector<double> scaled = rays;
      for (double& v : scaled) v *= scale;
      std::vector<bool> fused, byErrors;
      const int count = ransac.CountInliers(points.data(), scaled.data(), &model, fused, t);
      EXPECT_EQ(ransac.CountByErrors(points.data(), scaled.data(), &model, byErrors, t), count);
      EXPECT_EQ(byErrors, fused) << "threshold " << t << ", ray scale " << scale;
      EXPECT_GT(count, n / 8);
      EXPECT_LT(count, n);
    }
  }
}

// Object points and rays of extreme magnitude: their squared lengths overflow or underflow,
// yet the angles, and so the inlier verdicts, are those of the same geometry at unit scale.
TEST(RansacP3P, AnglesHoldForHugeAndTinyCoordinates) {
  struct Case {
    const char* name;
    double pointScale, rayScale, angle, threshold;
    bool inlier;
  };
  const double a = 0.5;
  const Case cases[] = {
      {"unit scale", 1, 1, 0.3, 0.31, true},
      {"points near 1e160, ray at 2.51 rad, threshold 2.219", 1e160, 1, 2.51, 2.219, false},
      {"points near 1e160 within the threshold", 1e160, 1, 2.0, 2.219, true},
      {"points near 1e300, just above the threshold", 1e300, 1, a, a * (1 - 1e-6), false},
      {"points near 1e300, just below the threshold", 1e300, 1, a, a * (1 + 1e-6), true},
      {"rays of length 1e200", 1, 1e200, 0.01, 0.0100001, true},
      {"rays of length 1e-200", 1, 1e-200, 0.01, 0.0100001, true},
      {"points within 1e-200 of the centre", 1e-200, 1, 1.2, 1.3, true},
      // A product of squares in the ordinary range can hide a square lost to denormals.
      {"points within 1e-160, rays of 1e40, above", 1e-160, 1e40, a, a * (1 - 3e-4), false},
      {"points within 1e-160, rays of 1e40, below", 1e-160, 1e40, a, a * (1 + 3e-4), true},
      {"huge points and huge rays", 1e200, 1e250, 3.0, 3.1, true},
  };
  OpenRansacP3P ransac;
  ZP3PModel model;
  EulerAngleOPK2Matrix(model.camera.R, 0.2, 0.4, -0.3);
  const double(&R)[3][3] = model.camera.R;
  const double C0[3] = {0.5, 0.1, -2.0};
  const double directions[][3] = {
      {0.6, 0, 0.8}, {0, -0.8, 0.6}, {-0.48, 0.6, 0.64}, {0.36, 0.48, 0.8}};
  const int n = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) model.camera.C[i] = c.pointScale * C0[i];
    std::vector<double> points, rays;
    for (const double* u : directions) {
      // X = scale (C0 + R^T u), seen along cos(angle) u + sin(angle) w, w perpendicular to u.
      for (int i = 0; i < 3; ++i)
        points.push_back(c.pointScale *
                         (C0[i] + R[0][i] * u[0] + R[1][i] * u[1] + R[2][i] * u[2]));
      const double wn = std::hypot(u[0], u[1]);
      const double w[3] = {u[1] / wn, -u[0] / wn, 0.0};
      for (int i = 0; i < 3; ++i)
        rays.push_back(c.rayScale * (std::cos(c.angle) * u[i] + std::sin(c.angle) * w[i]));
    }
    std::vector<double> errors(n);
    ransac.ComputeErrors(points.data(), rays.data(), &model, errors);
    for (double e : errors) EXPECT_NEAR(c.angle, e, 1e-9);
    ransac.pointCount = n;
    std::vector<bool> fused, byErrors;
    EXPECT_EQ(c.inlier ? n : 0,
              ransac.CountInliers(points.data(), rays.data(), &model, fused, c.threshold));
    EXPECT_EQ(c.inlier ? n : 0,
              ransac.CountByErrors(points.data(), rays.data(), &model, byErrors, c.threshold));
  }
}

TEST(RansacP3P, CopyModelCopiesWholeModelsAndIgnoresNull) {
  OpenRansacP3P ransac;
  ZP3PModel source, destination;
  const double C[3] = {1, 2, 3};
  source.camera.SetC(C);
  source.quaternion[0] = 0.0;
  source.quaternion[3] = 1.0;
  ransac.CopyModel(&source, &destination);
  EXPECT_EQ(0, std::memcmp(destination.camera.C, C, sizeof(C)));
  EXPECT_EQ(1.0, destination.quaternion[3]);
  ransac.CopyModel(&source, nullptr);  // nothing to receive the copy: no effect, no leak
  ransac.CopyModel(nullptr, &destination);
  EXPECT_EQ(1.0, destination.quaternion[3]);
}

}  // namespace
}  // namespace Zelkon
