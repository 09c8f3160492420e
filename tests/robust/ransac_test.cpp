/*
 * Tests the RANSAC engine through a one-parameter model simple enough that counts, masks and
 * fitted values can be worked out by hand. LevelRansac supplies the hooks that fit, score, copy
 * and free a model, while sampling, acceptance and stopping come from its base class ZRunsac. The
 * first tests pin the pieces a run depends on, the random sequence and the iteration formula. The
 * RansacRun tests then drive whole runs and check the state left in the engine, and the last ones
 * call inlier counting, sample checking and drawing directly, setting by hand any engine fields
 * they need.
 */
#include "zelkon/ransac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Zelkon {
namespace {

// A constant model: the x coordinate that the sample's points share on average.
struct LevelModel : ZModel {
  // Must start at zero: Estimate adds to it, and the inlier counting test uses a default model as
  // level 0.
  double level = 0.0;
};

// Fits a level to the first coordinate of points (planar by default); a point's error is
// |x - level|.
class LevelRansac : public ZRunsac {
 public:
  // Both point arrays get the same number of coordinates, so a test can pass one array as both.
  explicit LevelRansac(int samplePoints, int dims = 2) : ZRunsac(samplePoints, dims, dims) {}

  using ZRunsac::NextRandom;
  // Shows how many samples were fitted, so tests can tell an early stop or a refused call from a
  // full run.
  int estimateCalls = 0;

 protected:
  // Averages the x coordinates of the sample: 5, 5 and -9 give about 0.33, which is more than 4
  // away from the points at 5, so one outlier spoils the fit.
  int Estimate(double* sample1, double*, ZModel** models, void*) override {
    ++estimateCalls;
    // An array even for one model, because DeleteModels releases it with delete[].
    LevelModel* out = new LevelModel[1];
    for (int i = 0; i < modelPoints; ++i) out[0].level += sample1[dims1 * i] / modelPoints;
    *models = out;
    return 1;
  }
  void ComputeErrors(double* data1, double*, ZModel* model,
                     std::vector<double>& errors) override {
    // The cast relies on the models handed in having been created as LevelModel.
    const double level = static_cast<LevelModel*>(model)->level;
    // The caller sets how many points are scored through the size of errors; nothing is resized
    // here.
    for (std::size_t k = 0; k < errors.size(); ++k) {
      errors[k] = std::fabs(data1[dims1 * k] - level);
    }
  }
  void DeleteModel(ZModel* model) override { delete static_cast<LevelModel*>(model); }
  // Frees the array and also the pointer that holds it, so that holder must itself come from new.
  void DeleteModels(ZModel** models) override {
    delete[] static_cast<LevelModel*>(*models);
    delete models;
  }
  // Hands out a pointer into the array, not a copy, so it is valid only until DeleteModels;
  // CopyModel is what keeps a model beyond that.
  void GetModel(int i, ZModel* models, ZModel** out) override {
    *out = &static_cast<LevelModel*>(models)[i];
  }
  void CopyModel(ZModel* source, ZModel* destination) override {
    *static_cast<LevelModel*>(destination) = *static_cast<LevelModel*>(source);
  }
};

// Planar points (x, k) with the given x coordinates; the second array mirrors the first.
std::vector<double> Points(const std::vector<double>& xs) {
  std::vector<double> out;
  for (std::size_t k = 0; k < xs.size(); ++k) {
    out.push_back(xs[k]);
    // The index as second coordinate keeps points with equal x distinct. They still lie on one
    // line, so the runs on level data need a collinear sample of three to be allowed, as the
    // CheckSample table expects.
    out.push_back(static_cast<double>(k));
  }
  return out;
}

// Ten points at level 5 and five outliers far away.
std::vector<double> InliersAndOutliers() {
  std::vector<double> xs(10, 5.0);
  // The nearest outlier, -9, is 14 away from level 5, far outside the threshold of 1 used with
  // this data.
  for (double x : {40.0, -70.0, 120.0, 300.0, -9.0}) xs.push_back(x);
  return Points(xs);
}

// Fixes the seed and the first five values, since the sample choice of a run follows from them.
TEST(RansacGenerator, NewEngineDrawsTheSeededSequence) {
  LevelRansac engine(3);
  EXPECT_EQ(99999989u, engine.rngState);
  const std::uint32_t expected[] = {98863250u, 2910025586u, 1215863366u, 3888899831u,
                                    1297633745u};
  for (std::uint32_t value : expected) EXPECT_EQ(value, engine.NextRandom());
}

TEST(RansacUpdateIterations, FollowsTheSampleCountFormula) {
  struct Case {
    double confidence, outlierRatio;
    int cap, expected;
  } cases[] = {
      {0.99, 0.5, 1000, 34},  // ln(0.01) / ln(1 - 0.5^3) = 34.49
      {0.99, 0.5, 20, 20},    // never above the current cap
      {0.99, 0.0, 1000, 0},   // no outliers: stop now
      {0.99, 1.0, 1000, 1000},
      {0.99, -0.5, 1000, 0},  // the ratio is clamped into [0, 1]
      {2.0, 0.5, 1000, 1000},  // confidence clamped to 1: as many iterations as allowed
      // NaN keeps the cap (it used to reach the conversion to int, undefined behaviour).
      {std::nan(""), 0.5, 1000, 1000},
      {0.99, std::nan(""), 1000, 1000},
  };
  // The sample size of 3 is the exponent in the formula. With an outlier ratio of 1 the logarithm
  // in the divisor is ln(1) = 0, so there is no finite count and the cap stays.
  for (const Case& c : cases) {
    LevelRansac engine(3);
    engine.confidence = c.confidence;
    engine.maxIterations = c.cap;
    EXPECT_EQ(c.expected, engine.UpdateIterations(c.outlierRatio));
    EXPECT_EQ(c.expected, engine.maxIterations);
    // Both comparisons are false for NaN, so the NaN confidence case also requires the stored
    // field to have become a number in [0, 1].
    EXPECT_LE(engine.confidence, 1.0);
    EXPECT_GE(engine.confidence, 0.0);
  }
}

TEST(RansacUpdateIterations, NonPositiveSampleSizeIsReported) {
  LevelRansac engine(0);
  engine.confidence = 0.99;
  engine.maxIterations = 100;
  // Capturing has to begin before the call, or the message would go to the real stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, engine.UpdateIterations(0.5));
  EXPECT_EQ("the number of model points should be positive\n",
            testing::internal::GetCapturedStderr());
}

TEST(RansacRun, FindsTheMajorityAndStopsWhenAllRemainingAreInliers) {
  std::vector<double> data = InliersAndOutliers();
  LevelRansac engine(3);
  LevelModel result;
  ASSERT_TRUE(engine.RunRansac(data.data(), data.data(), 15, &result, 1.0, 0.99, 500, nullptr));
  EXPECT_EQ(10, engine.bestInlierCount);
  EXPECT_DOUBLE_EQ(5.0, result.level);
  ASSERT_EQ(15u, engine.inlierMask.size());
  // The inliers were put in first, so the mask must be true exactly for indices 0 to 9.
  for (int k = 0; k < 15; ++k) EXPECT_EQ(k < 10, engine.inlierMask[k]) << k;
  // With 5 outliers in 15 the formula gives ln(0.01) / ln(1 - (2/3)^3), about 13.1, well below the
  // 500 asked for.
  EXPECT_LT(engine.maxIterations, 500);
}

TEST(RansacRun, AllInliersEndTheRunAfterTheFirstIteration) {
  std::vector<double> data = Points(std::vector<double>(8, 2.0));
  LevelRansac engine(3);
  LevelModel result;
  ASSERT_TRUE(engine.RunRansac(data.data(), data.data(), 8, &result, 0.5, 0.99, 500, nullptr));
  EXPECT_EQ(8, engine.bestInlierCount);
  // An outlier ratio of 0 brings the limit down to 0, which ends the loop after the one estimate.
  EXPECT_EQ(0, engine.maxIterations);
  EXPECT_EQ(1, engine.estimateCalls);
}

TEST(RansacRun, SampleSizedDataIsOneIterationWithoutDrawing) {
  std::vector<double> data = Points({1.0, 1.0, 1.0});
  LevelRansac engine(3);
  LevelModel result;
  // A value no fit of this data gives, so that an untouched result can be recognised.
  result.level = -1.0;
  // The run returns true although no model is accepted, so true alone does not mean that result
  // was written.
  ASSERT_TRUE(engine.RunRansac(data.data(), data.data(), 3, &result, 0.5, 0.99, 500, nullptr));
  EXPECT_EQ(1, engine.estimateCalls);
  EXPECT_EQ(1, engine.maxIterations);
  EXPECT_EQ(99999989u, engine.rngState);  // no random draw
  // Three inliers are not more than the sample size: nothing is accepted.
  EXPECT_EQ(0, engine.bestInlierCount);
  EXPECT_EQ(-1.0, result.level);
  EXPECT_TRUE(engine.inlierMask.empty());
}

TEST(RansacRun, AcceptanceNeedsMoreInliersThanTheSampleSize) {
  // Four points at level 1, the rest far apart: only a sample of level-1 points can win,
  // and it needs the fourth to beat the sample size.
  struct Case {
    int levelPoints;
    int expectedBest;
  } cases[] = {{3, 0}, {4, 4}};
  for (const Case& c : cases) {
    std::vector<double> xs(c.levelPoints, 1.0);
    for (double x : {100.0, 200.0, 300.0, 400.0, 500.0, 600.0}) xs.push_back(x);
    std::vector<double> data = Points(xs);
    LevelRansac engine(3);
    LevelModel result;
    // With four level points among ten, 4*3*2 of 10*9*8 ordered samples are all level, 1 in 30, so
    // 2000 iterations leave ample room to meet one.
    ASSERT_TRUE(engine.RunRansac(data.data(), data.data(), static_cast<int>(xs.size()), &result,
                                 0.5, 0.99, 2000, nullptr));
    EXPECT_EQ(c.expectedBest, engine.bestInlierCount);
  }
}

TEST(RansacRun, TooFewPointsChangeNothing) {
  std::vector<double> data = Points({1.0, 1.0});
  LevelRansac engine(3);
  // A value left over from before, which a refused call must not reset.
  engine.bestInlierCount = 7;
  LevelModel result;
  EXPECT_FALSE(engine.RunRansac(data.data(), data.data(), 2, &result, 0.5, 0.99, 50, nullptr));
  EXPECT_EQ(7, engine.bestInlierCount);
  EXPECT_EQ(0, engine.estimateCalls);
}

TEST(RansacRun, InvalidArgumentsAreRejectedWithoutSideEffects) {
  std::vector<double> data = InliersAndOutliers();
  double* d = data.data();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double* data1;
    double* data2;
    int count;
    double threshold, confidence;
  } cases[] = {
      {"null first array", nullptr, d, 15, 1.0, 0.99},
      {"null second array", d, nullptr, 15, 1.0, 0.99},
      {"no points", d, d, 0, 1.0, 0.99},
      {"negative count", d, d, -4, 1.0, 0.99},
      {"NaN threshold", d, d, 15, nan, 0.99},
      {"NaN confidence", d, d, 15, 1.0, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelRansac engine(3);
    LevelModel result;
    // A successful run first fills the best count, mask and generator state, so the comparisons
    // below are not merely between default values.
    ASSERT_TRUE(engine.RunRansac(d, d, 15, &result, 1.0, 0.99, 500, nullptr));
    const LevelRansac before = engine;
    // Differs from the fitted level 5, so any write by the refused call shows.
    result.level = 42.0;
    EXPECT_FALSE(engine.RunRansac(c.data1, c.data2, c.count, &result, c.threshold,
                                  c.confidence, 500, nullptr));
    EXPECT_EQ(before.bestInlierCount, engine.bestInlierCount);
    EXPECT_EQ(before.inlierMask, engine.inlierMask);
    EXPECT_EQ(before.maxIterations, engine.maxIterations);
    EXPECT_EQ(before.pointCount, engine.pointCount);
    EXPECT_EQ(before.rngState, engine.rngState);
    EXPECT_EQ(42.0, result.level);
  }
}

TEST(RansacRun, UnusableSampleSizeIsRejected) {
  std::vector<double> data = InliersAndOutliers();
  for (int samplePoints : {0, -2}) {
    LevelRansac engine(samplePoints);
    LevelModel result;
    EXPECT_FALSE(engine.RunRansac(data.data(), data.data(), 15, &result, 1.0, 0.99, 50, nullptr));
    EXPECT_EQ(0, engine.estimateCalls);
  }
}

// The degeneracy test reads two doubles per sample point, so one-dimensional data must not
// make it read past the sample.
TEST(RansacRun, OneDimensionalDataIsSampledSafely) {
  std::vector<double> data(12, 4.0);
  data.insert(data.end(), {50.0, -80.0, 300.0});
  // With one coordinate per point the sample holds 3 doubles, where two per point would need 6.
  LevelRansac engine(3, 1);
  LevelModel result;
  ASSERT_TRUE(engine.RunRansac(data.data(), data.data(), 15, &result, 1.0, 0.99, 200, nullptr));
  EXPECT_EQ(12, engine.bestInlierCount);
  EXPECT_DOUBLE_EQ(4.0, result.level);
}

// The generic engine resets its best count, mask and generator at the start of every run.
TEST(RansacRun, ASecondRunOnOtherDataIsThatOfANewEngine) {
  std::vector<double> high = InliersAndOutliers();
  std::vector<double> xs = {1, 1, 1, 1, 1, 30, 60, 90};  // five points at level 1
  std::vector<double> low = Points(xs);
  // The fresh engine sees only the second data set and serves as the reference for the reused one.
  LevelRansac reused(3), fresh(3);
  LevelModel first, second, expected;
  ASSERT_TRUE(reused.RunRansac(high.data(), high.data(), 15, &first, 1.0, 0.99, 500, nullptr));
  // This count is more than the 8 points of the second run could ever reach, so a best count
  // carried over would keep any model from being accepted there.
  ASSERT_EQ(10, reused.bestInlierCount);
  ASSERT_TRUE(reused.RunRansac(low.data(), low.data(), 8, &second, 1.0, 0.99, 500, nullptr));
  ASSERT_TRUE(fresh.RunRansac(low.data(), low.data(), 8, &expected, 1.0, 0.99, 500, nullptr));
  EXPECT_EQ(5, reused.bestInlierCount);
  EXPECT_DOUBLE_EQ(1.0, second.level);
  EXPECT_EQ(fresh.inlierMask, reused.inlierMask);
  EXPECT_EQ(fresh.rngState, reused.rngState);
  EXPECT_EQ(fresh.maxIterations, reused.maxIterations);
}

TEST(RansacRun, NewEnginesRepeatTheSameRun) {
  std::vector<double> xs;
  // The 14 multiples of 3 are spread from 0 to 390, the other 26 points lie between 3.01 and 3.38.
  // The fitted level thus depends on which points are drawn, and a differing random sequence could
  // show in the results.
  for (int k = 0; k < 40; ++k) xs.push_back(k % 3 == 0 ? 10.0 * k : 3.0 + 0.01 * k);
  std::vector<double> data = Points(xs);
  LevelRansac first(3), second(3);
  LevelModel a, b;
  ASSERT_TRUE(first.RunRansac(data.data(), data.data(), 40, &a, 0.2, 0.99, 300, nullptr));
  ASSERT_TRUE(second.RunRansac(data.data(), data.data(), 40, &b, 0.2, 0.99, 300, nullptr));
  EXPECT_GT(first.bestInlierCount, 3);
  EXPECT_EQ(first.bestInlierCount, second.bestInlierCount);
  EXPECT_EQ(first.inlierMask, second.inlierMask);
  EXPECT_EQ(first.maxIterations, second.maxIterations);
  EXPECT_EQ(first.rngState, second.rngState);
  // Exact equality is intended: the same draws give the same sums in the same order.
  EXPECT_EQ(a.level, b.level);
}

TEST(RansacCountInliers, ErrorExactlyAtTheThresholdIsAnOutlier) {
  std::vector<double> data = Points({0.0, 0.25, 0.5, 0.75, 1.0, std::nan("")});
  LevelRansac engine(3);
  // CountInliers is called without a run, so the point count has to be set here.
  engine.pointCount = 6;
  LevelModel model;  // level 0: the errors are the x coordinates
  // Starts too short and all true, so the call must both resize the mask to 6 and clear old
  // entries.
  std::vector<bool> mask(2, true);
  // Only 0 and 0.25 are below 0.5. The values are exact in binary, so the third error equals the
  // threshold, and a NaN error compares as not below it.
  EXPECT_EQ(2, engine.CountInliers(data.data(), data.data(), &model, mask, 0.5));
  EXPECT_EQ((std::vector<bool>{true, true, false, false, false, false}), mask);
}

TEST(RansacCheckSample, RejectsCollinearTriplesBeforeTheLastPoint) {
  struct Case {
    const char* name;
    std::vector<double> points;  // planar, two doubles each
    // False tests the triples among the points before the last; true tests only those that include
    // the last. For (0,0), (1,1), (2,2), (5,0) the first finds a line and the second does not.
    bool checkWhileDrawing;
    bool expected;
  } cases[] = {
      {"fewer than three", {0, 0, 1, 1}, false, false},
      {"three collinear points always pass", {0, 0, 1, 1, 2, 2}, false, true},
      {"general position", {0, 0, 1, 0, 0, 1, 3, 5}, false, true},
      {"first three collinear", {0, 0, 1, 1, 2, 2, 5, 0}, false, false},
      {"repeated point", {1, 2, 1, 2, 0, 7, 5, 0}, false, false},
      {"collinear only with the last point", {0, 0, 1, 0, 0, 1, 2, 0}, false, true},
      {"while drawing only the last point is tested", {0, 0, 1, 1, 2, 2, 5, 0}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelRansac engine(3);
    engine.checkWhileDrawing = c.checkWhileDrawing;
    // A copy, as the cases are const and the call is given a writable pointer.
    std::vector<double> sample = c.points;
    EXPECT_EQ(c.expected,
              engine.CheckSample(sample.data(), static_cast<int>(sample.size() / 2)));
  }
}

TEST(RansacDrawSample, DrawsDistinctPointsAndRefusesImpossibleDraws) {
  std::vector<double> data = Points({0, 5, 1, 9});  // no three of them collinear
  LevelRansac engine(4);
  engine.pointCount = 4;
  // Four points of two coordinates each.
  std::vector<double> s1(8), s2(8);
  ASSERT_TRUE(engine.DrawSample(data.data(), data.data(), s1.data(), s2.data(), 300));
  std::vector<double> xs = {s1[0], s1[2], s1[4], s1[6]};
  // The order of drawing is random, so the values are sorted; a point drawn twice would leave one
  // of the four missing.
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ((std::vector<double>{0, 1, 5, 9}), xs);
  engine.pointCount = 3;  // four distinct points out of three cannot be drawn
  EXPECT_FALSE(engine.DrawSample(data.data(), data.data(), s1.data(), s2.data(), 300));
}

}  // namespace
}  // namespace Zelkon
