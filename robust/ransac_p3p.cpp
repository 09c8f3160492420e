#include "zelkon/ransac_p3p.h"

#include <cmath>
#include <utility>

#include "robust/angular_inliers.h"
#include "robust/unit_vector.h"
#include "zelkon/p3p.h"
#include "zelkon/point.h"

namespace Zelkon {

namespace {

constexpr double kSolverTolerance = 1e-5;

// The ray scaled to unit length in double precision, before it is narrowed to float: its
// length carries no information, and a long or short ray (beyond about 1e19 or below 1e-25)
// would otherwise overflow or underflow the single-precision solver. The largest component
// is first brought near 1 by a power of two (exact), so the squares cannot overflow. A ray
// of zero length, or one that is not finite, is passed on as it is (the solver finds no
// solution from it).
void unit_ray(const double* r, double u[3]) {
  const double m = std::fmax(std::fabs(r[0]), std::fmax(std::fabs(r[1]), std::fabs(r[2])));
  if (!(m > 0.0) || !std::isfinite(m) || !std::isfinite(r[0] + r[1] + r[2])) {
    for (int i = 0; i < 3; ++i) u[i] = r[i];
    return;
  }
  unit_vector(r, u);
}

// A quarter turn: an angular threshold this large accepts points seen from behind the camera.
constexpr double kHalfPi = 1.57079632679489661923;

}  // namespace

ZP3PModel::ZP3PModel() : camera(Point2<float>(0.0f, 0.0f), 0), quaternion{1.0, 0.0, 0.0, 0.0} {}
ZP3PModel::ZP3PModel(const ZP3PModel&) = default;
ZP3PModel& ZP3PModel::operator=(const ZP3PModel&) = default;
ZP3PModel::~ZP3PModel() = default;

ZRansacP3P::ZRansacP3P() : ZRunsac(3, 3, 3) {}
ZRansacP3P::ZRansacP3P(const ZRansacP3P&) = default;
ZRansacP3P& ZRansacP3P::operator=(const ZRansacP3P&) = default;
ZRansacP3P::~ZRansacP3P() = default;

bool ZRansacP3P::RunRansac(double* data1, double* data2, int count, ZModel* model,
                           double threshold, double confidence, int maxIterations,
                           void* userData) {
  // An angle of pi/2 or more (or a threshold given in pixels by mistake) makes nearly every
  // point an inlier: refused before anything changes.
  if (!(threshold < kHalfPi)) return false;
  return ZRunsac::RunRansac(data1, data2, count, model, threshold, confidence, maxIterations,
                            userData);
}

int ZRansacP3P::Estimate(double* sample1, double* sample2, ZModel** models, void*) {
  std::vector<Point3<float>> points, rays;
  points.reserve(3);
  rays.reserve(3);
  for (int k = 0; k < 3; ++k) {
    const double* X = sample1 + 3 * k;
    const double* r = sample2 + 3 * k;
    points.emplace_back(static_cast<float>(X[0]), static_cast<float>(X[1]),
                        static_cast<float>(X[2]));
    double u[3];
    unit_ray(r, u);
    rays.emplace_back(static_cast<float>(u[0]), static_cast<float>(u[1]),
                      static_cast<float>(u[2]));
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
    detail::camera_direction(camera.R, camera.C, data1 + 3 * k, o);
    errors[k] = detail::angle_to_ray(o, data2 + 3 * k);
  }
}

int ZRansacP3P::CountInliers(double* data1, double* data2, ZModel* model,
                             std::vector<bool>& mask, double threshold) {
  mask.clear();
  mask.resize(static_cast<std::size_t>(pointCount), false);
  const ZCVCamera& camera = static_cast<ZP3PModel*>(model)->camera;
  return detail::count_angular_inliers(camera.R, camera.C, data1, data2, pointCount, threshold,
                                       mask, CountThatMatters());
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
