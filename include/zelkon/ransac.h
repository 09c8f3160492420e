#pragma once
// Generic RANSAC engine over two parallel arrays of doubles.
//
// A subclass of ZRunsac says how to estimate model hypotheses from a minimal sample, how to
// measure each point's error under a hypothesis, and how its hypotheses are held, copied and
// released. The engine draws samples with its own deterministic random generator, counts the
// points whose error is strictly below a threshold, keeps the hypothesis with the most
// inliers and lowers the iteration count adaptively from the best inlier ratio.

#include <cstdint>
#include <vector>

#include "zelkon/export.h"

namespace Zelkon {

// Abstract base of the hypotheses a ZRunsac subclass produces. Holds nothing itself.
class ZELKON_API ZModel {
 public:
  ZModel() = default;
  ZModel(const ZModel&) = default;
  ZModel& operator=(const ZModel&) = default;
  virtual ~ZModel();
};

// The RANSAC engine. Point k of the first data array occupies doubles
// [k * dims1, (k + 1) * dims1), of the second [k * dims2, (k + 1) * dims2); a sample holds
// modelPoints points laid out the same way. Results live in the engine (inlierMask,
// bestInlierCount) and in the model passed to RunRansac. An engine is used by one thread at a
// time; every new engine starts from the same random seed and so repeats its runs exactly.
class ZELKON_API ZRunsac {
 public:
  ZRunsac(int modelPoints, int dims1, int dims2);
  ZRunsac(const ZRunsac&) = default;
  ZRunsac& operator=(const ZRunsac&) = default;

  // Sets maxIterations to the number of samples needed to draw one all-inlier sample with
  // probability `confidence`, given the outlier ratio, never above the current cap; returns it.
  // confidence is clamped into [0, 1] and stored back; a NaN confidence or outlier ratio
  // keeps the current cap (confidence is stored back as 1). With no outliers the result is 0.
  int UpdateIterations(double outlierRatio);

  // The virtual operations below keep this declaration order (it fixes the table layout).
 protected:
  // Estimates hypotheses from one sample. Stores in *models an array that GetModel can index
  // and returns the number of hypotheses (possibly 0). The engine passes a holder it
  // allocated with `new ZModel*`; DeleteModels releases the array and that holder.
  virtual int Estimate(double* sample1, double* sample2, ZModel** models, void* userData) = 0;

  // Optional hook for subclasses that rank hypotheses by a continuous cost (a sum of
  // truncated errors, a median) rather than by inlier count. The engine scores by inlier
  // count only and never calls it; the default ignores its arguments and returns 0.0.
  virtual double ComputeModelCost(double* data1, double* data2, ZModel* model,
                                  double threshold);

  // Writes the error of every point under the model; errors arrives sized to pointCount and
  // filled with 0.0.
  virtual void ComputeErrors(double* data1, double* data2, ZModel* model,
                             std::vector<double>& errors) = 0;

 public:
  // Runs RANSAC on count points and returns true when the run took place. Each run starts as
  // a new engine would: bestInlierCount 0, inlierMask empty and the generator at its seed, so
  // the same engine gives the same result on the same data every time. A hypothesis is
  // accepted only with strictly more inliers than both the best of this run and modelPoints;
  // the accepted one is copied into `model`, its flags into inlierMask and its count into
  // bestInlierCount. A run that accepts nothing returns true with bestInlierCount 0 and
  // inlierMask empty, and leaves `model` as it was: check bestInlierCount > modelPoints.
  // Returns false, changing nothing, when a data pointer is null, count is not positive,
  // threshold or confidence is NaN, the engine's sizes are unusable (modelPoints <= 0,
  // negative dims), or count * max(dims1, dims2) exceeds INT_MAX (for ZRansacP3P, count
  // above 715827882). Returns false when count < modelPoints, and when no valid sample is
  // found on the first iteration. threshold is in the units of ComputeErrors; userData is
  // handed to Estimate untouched.
  virtual bool RunRansac(double* data1, double* data2, int count, ZModel* model,
                         double threshold, double confidence, int maxIterations,
                         void* userData);

  // Number of points whose error under the model is strictly below threshold; mask gets one
  // flag per point. An undefined (NaN) error never counts.
  virtual int CountInliers(double* data1, double* data2, ZModel* model,
                           std::vector<bool>& mask, double threshold);

  // Draws modelPoints distinct points at random into the sample arrays; a sample that fails
  // CheckSample costs one attempt. True when a valid sample was found within maxAttempts.
  virtual bool DrawSample(double* data1, double* data2, double* sample1, double* sample2,
                          int maxAttempts);

  // Degeneracy test of the first n points of a sample, read as planar points
  // (sample[2k], sample[2k + 1]): false for n < 3 or when a triple is collinear within
  // single-precision tolerance, except that triples whose largest index is the last point
  // are not tested (so any three-point sample passes).
  virtual bool CheckSample(double* sample, int n);

 protected:
  // Destroys one model. The engine never calls it.
  virtual void DeleteModel(ZModel* model) = 0;
  // Destroys the array stored by Estimate and the holder `models` itself.
  virtual void DeleteModels(ZModel** models) = 0;
  // Sets *out to the i-th model of the array `models` stored by Estimate.
  virtual void GetModel(int i, ZModel* models, ZModel** out) = 0;
  // Copies one model into another.
  virtual void CopyModel(ZModel* source, ZModel* destination) = 0;

  // Not virtual: an engine is never destroyed through a ZRunsac pointer.
  ~ZRunsac() = default;

  // Next value of the multiply-with-carry generator (the low 32 bits of the new state).
  std::uint32_t NextRandom();

  // While RunRansac scores a hypothesis: the fewest inliers that could get it accepted
  // (one more than both bestInlierCount and modelPoints); 0 outside a run. A CountInliers
  // may stop as soon as it knows the count will fall short of this, returning a count below
  // it (the hypothesis is then not accepted, so neither the partial count nor the partial
  // mask is ever seen). Called outside a run, CountInliers counts every point.
  int CountThatMatters() const { return countThatMatters_; }

 public:
  double confidence = 0.0;  // wanted probability of one all-inlier sample (set by each run)
  int modelPoints;          // points per minimal sample
  int dims1;                // doubles per point of the first data array
  int dims2;                // doubles per point of the second data array
  int bestInlierCount = 0;  // inliers of the best hypothesis of the last run (0: none)
  int maxIterations = 0;    // iteration cap of the current run
  int pointCount = 0;       // points of the current run
  std::vector<bool> inlierMask;    // flags of the best hypothesis, one per point
  std::uint64_t rngState = 0;      // multiply-with-carry generator state
  bool checkWhileDrawing = false;  // apply CheckSample after each drawn point, not per sample

 private:
  std::vector<double> errors_;  // per-hypothesis errors, reused across hypotheses of a run
  int countThatMatters_ = 0;    // see CountThatMatters
};

}  // namespace Zelkon
