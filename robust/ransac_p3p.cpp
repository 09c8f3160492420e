#include "zelkon/ransac_p3p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zelkon/p3p.h"
#include "zelkon/point.h"

namespace Zelkon {

namespace {

constexpr double kSolverTolerance = 1e-5;

// The inlier screen of CountInliers: thresholds it handles and its relative margin.
constexpr double kScreenMinThreshold = 1e-4;
constexpr double kScreenMaxThreshold = 1.0;
constexpr double kScreenMargin = 1e-4;

// Rounding can put the cosine of a perfect match just above 1; NaN stays NaN.
double clamp_cosine(double c) { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }

// R (X - C) for one object point, unnormalised, summed in the order of ZCVCamera::Bearings.
inline void camera_direction(const double R[3][3], const double C[3], const double* X,
                             double o[3]) {
  const double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
  for (int i = 0; i < 3; ++i) o[i] = R[i][0] * d[0] + R[i][1] * d[1] + R[i][2] * d[2];
}

// The angle between direction o (normalised here, as Bearings does) and ray r; NaN when
// either has no length.
inline double angle_to_ray(const double o[3], const double* r) {
  const double length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
  const double d[3] = {o[0] / length, o[1] / length, o[2] / length};
  const double rayLength = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  return std::acos(clamp_cosine((d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / rayLength));
}

// The rare exact decision of the inlier screen, kept out of its loop.
__attribute__((noinline)) bool angle_below(const double o[3], const double* r, double threshold) {
  return angle_to_ray(o, r) < threshold;
}

}  // namespace

ZP3PModel::ZP3PModel() : camera(Point2<float>(0.0f, 0.0f), 0), quaternion{1.0, 0.0, 0.0, 0.0} {}
ZP3PModel::ZP3PModel(const ZP3PModel&) = default;
ZP3PModel& ZP3PModel::operator=(const ZP3PModel&) = default;
ZP3PModel::~ZP3PModel() = default;

ZRansacP3P::ZRansacP3P() : ZRunsac(3, 3, 3) {}
ZRansacP3P::ZRansacP3P(const ZRansacP3P&) = default;
ZRansacP3P& ZRansacP3P::operator=(const ZRansacP3P&) = default;
ZRansacP3P::~ZRansacP3P() = default;

int ZRansacP3P::Estimate(double* sample1, double* sample2, ZModel** models, void*) {
  std::vector<Point3<float>> points, rays;
  points.reserve(3);
  rays.reserve(3);
  for (int k = 0; k < 3; ++k) {
    const double* X = sample1 + 3 * k;
    const double* r = sample2 + 3 * k;
    points.emplace_back(static_cast<float>(X[0]), static_cast<float>(X[1]),
                        static_cast<float>(X[2]));
    rays.emplace_back(static_cast<float>(r[0]), static_cast<float>(r[1]),
                      static_cast<float>(r[2]));
  }
  ZFischlerSolver solver(std::move(rays), std::move(points), kSolverTolerance);
  solver.Solve();
  const int solutions = solver.GetRNum();
  // Without solutions there is no array: DeleteModels takes a null array as empty.
  ZP3PModel* out = solutions > 0 ? new ZP3PModel[solutions] : nullptr;
  int kept = 0;
  for (int j = 0; j < solutions; ++j) {
    double q[4], centre[3], R[9];
    // A solution whose orientation fails has no pose; it could never gain inliers.
    if (!solver.GetPHQCHorn(j, q, centre, R)) continue;
    ZP3PModel& model = out[kept++];
    model.camera.SetR(R);
    model.camera.SetC(centre);
    for (int i = 0; i < 4; ++i) model.quaternion[i] = q[i];
  }
  *models = out;
  return kept;
}

void ZRansacP3P::ComputeErrors(double* data1, double* data2, ZModel* model,
                               std::vector<double>& errors) {
  const ZCVCamera& camera = static_cast<ZP3PModel*>(model)->camera;
  const int n = static_cast<int>(errors.size());
  for (int k = 0; k < n; ++k) {
    double o[3];
    camera_direction(camera.R, camera.C, data1 + 3 * k, o);
    errors[k] = angle_to_ray(o, data2 + 3 * k);
  }
}

int ZRansacP3P::CountInliers(double* data1, double* data2, ZModel* model,
                             std::vector<bool>& mask, double threshold) {
  mask.clear();
  mask.resize(static_cast<std::size_t>(pointCount), false);
  const ZCVCamera& camera = static_cast<ZP3PModel*>(model)->camera;
  // Away from the threshold the cosine decides without acos: with o the unnormalised
  // direction and r the ray, o.r > 0 and (o.r)^2 > c^2 |o|^2 |r|^2 means an angle below
  // acos(c). The bounds sit a relative 1e-4 of the threshold inside and outside it, far
  // beyond the rounding of either computation, so every point they classify gets the result
  // the angle would give; points between them, and non-finite cases, take the angle itself.
  const bool screen = threshold >= kScreenMinThreshold && threshold <= kScreenMaxThreshold;
  const double cosInside = std::cos(threshold * (1.0 - kScreenMargin));
  const double cosOutside = std::cos(threshold * (1.0 + kScreenMargin));
  const double inside2 = cosInside * cosInside;
  const double outside2 = cosOutside * cosOutside;
  if (!screen) {
    int count = 0;
    for (int k = 0; k < pointCount; ++k) {
      double o[3];
      camera_direction(camera.R, camera.C, data1 + 3 * k, o);
      if (angle_to_ray(o, data2 + 3 * k) < threshold) {
        mask[k] = true;
        ++count;
      }
    }
    return count;
  }

  // Branch-free for the common cases (inliers and outliers come in no predictable order):
  // the flags of 64 points are gathered in one word, then its set bits go to the mask.
  double R[3][3], C[3];
  std::memcpy(R, camera.R, sizeof R);
  std::memcpy(C, camera.C, sizeof C);
  int count = 0;
  for (int base = 0; base < pointCount; base += 64) {
    const int end = std::min(pointCount, base + 64);
    std::uint64_t bits = 0;
    for (int k = base; k < end; ++k) {
      double o[3];
      camera_direction(R, C, data1 + 3 * k, o);
      const double* r = data2 + 3 * k;
      const double p = o[0] * r[0] + o[1] * r[1] + o[2] * r[2];
      const double s = (o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) *
                       (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      const double p2 = p * p;
      const bool surelyIn = (p > 0.0) & (p2 > inside2 * s);
      const bool surelyOut = (p <= 0.0) | (p2 < outside2 * s);
      bool inlier = surelyIn;
      if (__builtin_expect(!(surelyIn | surelyOut), 0)) inlier = angle_below(o, r, threshold);
      bits |= static_cast<std::uint64_t>(inlier) << (k - base);
    }
    while (bits != 0) {
      mask[base + __builtin_ctzll(bits)] = true;
      bits &= bits - 1;
      ++count;
    }
  }
  return count;
}

void ZRansacP3P::DeleteModel(ZModel* model) {
  if (model != nullptr) delete static_cast<ZP3PModel*>(model);
}

void ZRansacP3P::DeleteModels(ZModel** models) {
  if (models == nullptr) return;
  if (*models != nullptr) delete[] static_cast<ZP3PModel*>(*models);
  delete models;
}

void ZRansacP3P::GetModel(int i, ZModel* models, ZModel** out) {
  *out = static_cast<ZP3PModel*>(models) + i;
}

void ZRansacP3P::CopyModel(ZModel* source, ZModel* destination) {
  if (source == nullptr || destination == nullptr) return;
  *static_cast<ZP3PModel*>(destination) = *static_cast<ZP3PModel*>(source);
}

}  // namespace Zelkon
