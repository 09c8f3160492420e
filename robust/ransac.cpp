#include "zelkon/ransac.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>

#include "numeric/scratch.h"

namespace Zelkon {

namespace {

constexpr std::uint64_t kSeed = 99999989u;
constexpr int kMaxSampleAttempts = 300;
constexpr double kCollinearTolerance = 1.1920928955078125e-7;  // FLT_EPSILON

// x^n by repeated squaring; a negative n gives the reciprocal.
double integer_power(double x, int n) {
  const bool reciprocal = n < 0;
  unsigned long long e = reciprocal ? 0ull - static_cast<unsigned long long>(n)
                                    : static_cast<unsigned long long>(n);
  double result = 1.0;
  while (e != 0) {
    if (e & 1u) result *= x;
    x *= x;
    e >>= 1;
  }
  return reciprocal ? 1.0 / result : result;
}

// Clamps into [0, 1]; NaN becomes 1 (a NaN must not reach the conversion to int).
double clamp01(double v) {
  if (std::isnan(v)) return 1.0;
  return std::min(std::max(v, 0.0), 1.0);
}

}  // namespace

ZModel::~ZModel() = default;

ZRunsac::ZRunsac(int modelPoints, int dims1, int dims2)
    : modelPoints(modelPoints), dims1(dims1), dims2(dims2), rngState(kSeed) {}

std::uint32_t ZRunsac::NextRandom() {
  rngState = (rngState & 0xffffffffu) * 4164903690u + (rngState >> 32);
  return static_cast<std::uint32_t>(rngState);
}

double ZRunsac::ComputeModelCost(double*, double*, ZModel*, double) { return 0.0; }

int ZRunsac::UpdateIterations(double outlierRatio) {
  if (modelPoints <= 0) std::cerr << "the number of model points should be positive\n";
  // A NaN confidence reads as 1 and a NaN outlier ratio as 1 (all outliers): either way the
  // current cap stays, the most cautious answer.
  confidence = clamp01(confidence);
  const double outliers = clamp01(outlierRatio);
  double num = std::max(1.0 - confidence, DBL_MIN);
  double denom = 1.0 - integer_power(1.0 - outliers, modelPoints);
  int result;
  if (denom < DBL_MIN) {
    result = 0;
  } else {
    num = std::log(num);
    denom = std::log(denom);
    if (denom >= 0.0 || -num >= maxIterations * -denom) {
      result = maxIterations;
    } else {
      result = static_cast<int>(num / denom + 0.5);
    }
  }
  maxIterations = result;
  return result;
}

bool ZRunsac::CheckSample(double* sample, int n) {
  if (n < 3) return false;
  int i = checkWhileDrawing ? n - 1 : 0;
  for (; i < n; ++i) {
    bool degenerate = false;
    for (int j = 0; j < i && !degenerate; ++j) {
      const double dx1 = sample[2 * j] - sample[2 * i];
      const double dy1 = sample[2 * j + 1] - sample[2 * i + 1];
      for (int k = 0; k < j; ++k) {
        const double dx2 = sample[2 * k] - sample[2 * i];
        const double dy2 = sample[2 * k + 1] - sample[2 * i + 1];
        if (std::fabs(dx2 * dy1 - dy2 * dx1) <
            kCollinearTolerance * (std::fabs(dx1) + std::fabs(dy1) + std::fabs(dx2) +
                                   std::fabs(dy2))) {
          degenerate = true;
          break;
        }
      }
    }
    if (degenerate) break;
  }
  return i >= n - 1;
}

bool ZRunsac::DrawSample(double* data1, double* data2, double* sample1, double* sample2,
                         int maxAttempts) {
  // Distinct points cannot be drawn from fewer than modelPoints (nor from none).
  if (modelPoints <= 0 || pointCount < modelPoints) return false;
  detail::Scratch<unsigned, 16> chosen(static_cast<std::size_t>(modelPoints));
  const unsigned n = static_cast<unsigned>(pointCount);
  int attempts = 0;
  int i = 0;
  while (attempts < maxAttempts) {
    i = 0;
    while (i < modelPoints && attempts < maxAttempts) {
      const unsigned k = NextRandom() % n;
      chosen[i] = k;
      if (std::find(chosen.data(), chosen.data() + i, k) != chosen.data() + i) continue;
      std::memcpy(sample1 + i * dims1, data1 + static_cast<std::size_t>(k) * dims1,
                  sizeof(double) * dims1);
      std::memcpy(sample2 + i * dims2, data2 + static_cast<std::size_t>(k) * dims2,
                  sizeof(double) * dims2);
      if (checkWhileDrawing && (!CheckSample(sample1, i + 1) || !CheckSample(sample2, i + 1))) {
        ++attempts;
        continue;
      }
      ++i;
    }
    if (!checkWhileDrawing && i == modelPoints &&
        (!CheckSample(sample1, i) || !CheckSample(sample2, i))) {
      ++attempts;
      continue;
    }
    break;
  }
  return i == modelPoints && attempts < maxAttempts;
}

int ZRunsac::CountInliers(double* data1, double* data2, ZModel* model,
                          std::vector<bool>& mask, double threshold) {
  // The error buffer is reused between hypotheses; its contents are reset every time.
  errors_.assign(static_cast<std::size_t>(pointCount), 0.0);
  ComputeErrors(data1, data2, model, errors_);
  mask.clear();
  mask.resize(static_cast<std::size_t>(pointCount), false);
  int count = 0;
  for (int k = 0; k < pointCount; ++k) {
    if (errors_[k] < threshold) {
      mask[k] = true;
      ++count;
    }
  }
  return count;
}

bool ZRunsac::RunRansac(double* data1, double* data2, int count, ZModel* model,
                        double threshold, double confidence, int maxIterations,
                        void* userData) {
  if (data1 == nullptr || data2 == nullptr || count <= 0 || std::isnan(threshold) ||
      std::isnan(confidence) || modelPoints <= 0 || dims1 < 0 || dims2 < 0) {
    return false;
  }
  // Subclasses index a point's doubles in int (3 * k for ZRansacP3P): refuse data whose
  // size in doubles does not fit one, before anything is read.
  if (static_cast<long long>(count) * std::max(dims1, dims2) > INT_MAX) return false;
  if (count < modelPoints) return false;
  // Every run starts as a new engine would: no best hypothesis, no mask, the seeded random
  // sequence. Otherwise a second run that beats nothing would report the first run's count
  // while the result model stays untouched.
  this->confidence = confidence;
  pointCount = count;
  this->maxIterations = maxIterations;
  bestInlierCount = 0;
  inlierMask.clear();
  rngState = kSeed;

  // CheckSample reads two doubles per point, so a sample row is never narrower than that.
  const std::size_t points = static_cast<std::size_t>(modelPoints);
  std::vector<double> sample1(points * std::max(dims1, 2), 0.0);
  std::vector<double> sample2(points * std::max(dims2, 2), 0.0);
  std::vector<bool> mask;

  if (count == modelPoints) {
    this->maxIterations = 1;
    std::copy(data1, data1 + points * dims1, sample1.begin());
    std::copy(data2, data2 + points * dims2, sample2.begin());
  }

  for (int iter = 0; iter < this->maxIterations; ++iter) {
    if (count > modelPoints &&
        !DrawSample(data1, data2, sample1.data(), sample2.data(), kMaxSampleAttempts)) {
      if (iter == 0) return false;
      break;
    }
    ZModel** holder = new ZModel*(nullptr);
    const int hypotheses = Estimate(sample1.data(), sample2.data(), holder, userData);
    for (int i = 0; i < hypotheses; ++i) {
      ZModel* candidate = nullptr;
      GetModel(i, *holder, &candidate);
      countThatMatters_ = std::max(bestInlierCount, modelPoints) + 1;
      const int inliers = CountInliers(data1, data2, candidate, mask, threshold);
      countThatMatters_ = 0;
      if (inliers > std::max(bestInlierCount, modelPoints)) {
        inlierMask = mask;
        CopyModel(candidate, model);
        bestInlierCount = inliers;
        UpdateIterations(static_cast<double>(count - inliers) / count);
      }
    }
    DeleteModels(holder);
  }
  return true;
}

}  // namespace Zelkon
