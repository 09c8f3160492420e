// Grunert's three-point solver: distance ratios u = s1/s0, v = s2/s0 from a quartic in v.
#include <algorithm>
#include <cmath>
#include <utility>

#include "resection/quartic.h"
#include "zelkon/p3p.h"

namespace Zelkon {

namespace {

// s0 from the ratios u, v: the mean of its three estimates, one from each side.
double distance_to_first(double u, double v, double a2, double b2, double c2, double ca,
                         double cb, double cg) {
  const double e1 = c2 / (u * u + 1 - 2 * u * cg);
  const double e2 = b2 / (v * v + 1 - 2 * v * cb);
  const double e3 = a2 / (v * v + u * u - 2 * u * v * ca);
  return std::sqrt((e1 + e2 + e3) / 3);
}

}  // namespace

// The distances of the ratios (u, v): s0 from distance_to_first, settled onto the side
// equations when they nearly solve them. SolveUV keeps a pair only when this succeeds and
// SolveLength repeats it on the same pair, so both steps agree on every triple.
bool ZGrunertSolver::DistancesOfRatios(double u, double v, double s[3]) const {
  const double s0 = distance_to_first(u, v, sqDist12, sqDist02, sqDist01, cos12, cos02, cos01);
  s[0] = s0;
  s[1] = u * s0;
  s[2] = v * s0;
  return SettleOnSides(s[0], s[1], s[2]);
}

ZGrunertSolver::ZGrunertSolver(std::vector<Point3<float>> rays,
                               std::vector<Point3<float>> objectPoints, double tolerance)
    : ZP3PSolver(std::move(rays), std::move(objectPoints), tolerance) {}

int ZGrunertSolver::Solve() {
  if (!HasThreePairs()) {
    coefficients.clear();
    uvSolutions.clear();
    solutions.clear();
    rNum = 0;
    return 0;
  }
  CalPolyParas();
  SolveUV();
  SolveLength();
  return rNum;
}

void ZGrunertSolver::CalPolyParas() {
  const double a2 = sqDist12, b2 = sqDist02, c2 = sqDist01;
  const double ca = cos12, cb = cos02, cg = cos01;
  const double D = a2 - c2, K = D / b2;
  const double ca2 = ca * ca, cb2 = cb * cb, cg2 = cg * cg;
  coefficients.resize(5);
  coefficients[0] = (K + 1) * (D + b2) - 4 * a2 * cg2;
  coefficients[1] =
      4 * (2 * a2 * cg2 * cb - (K + 1) * D * cb - (b2 - (a2 + c2)) * ca * cg);
  coefficients[2] = 2 * (2 * (b2 - a2) * cg2 + 2 * (b2 - c2) * ca2 + (2 * D * D / b2) * cb2 +
                         (D * D / b2 - b2) - 4 * (a2 + c2) * ca * cb * cg);
  coefficients[3] = 4 * (2 * c2 * ca2 * cb + (1 - K) * D * cb - (b2 - (a2 + c2)) * ca * cg);
  coefficients[4] = (K - 1) * (D - b2) - 4 * c2 * ca2;
}

int ZGrunertSolver::SolveUV() {
  uvSolutions.clear();
  rNum = 0;
  if (coefficients.size() != 5) return 0;
  const double* c = coefficients.data();
  const double m[4] = {c[3] / c[4], c[2] / c[4], c[1] / c[4], c[0] / c[4]};
  // A vanishing leading coefficient or undefined inputs (zero-length rays, fewer than three
  // points) leave no quartic to solve.
  for (double v : m)
    if (!std::isfinite(v)) return 0;
  double roots[4];
  const int n = solve_quartic(m[0], m[1], m[2], m[3], roots);

  const double a2 = sqDist12, b2 = sqDist02, c2 = sqDist01, D = a2 - c2, K = D / b2;
  const double ca = cos12, cb = cos02, cg = cos01;
  uvSolutions.reserve(4);  // one allocation, not one per growth
  for (int k = 0; k < n; k++) {
    const double v = roots[k];
    const double u = ((K - 1) * v * v - 2 * K * cb * v + 1 + K) / (2 * (cg - v * ca));
    if (!(u > 0 && v > 0)) continue;
    // Where cos gamma = v cos alpha the ratio u is undefined, and near it u is ill-conditioned:
    // keep only pairs whose distances solve the three side equations, once settled onto them.
    double s[3];
    if (DistancesOfRatios(u, v, s)) uvSolutions.emplace_back(u, v);
  }
  rNum = static_cast<int>(uvSolutions.size());
  return rNum;
}

void ZGrunertSolver::SolveLength() {
  solutions.clear();
  const double a2 = sqDist12, b2 = sqDist02, c2 = sqDist01;
  const double ca = cos12, cb = cos02, cg = cos01;
  const std::size_t n =
      std::min(uvSolutions.size(), static_cast<std::size_t>(rNum < 0 ? 0 : rNum));
  solutions.reserve(n);
  for (std::size_t k = 0; k < n; k++) {
    const double u = uvSolutions[k].first, v = uvSolutions[k].second;
    double s[3];
    if (DistancesOfRatios(u, v, s)) {
      solutions.push_back({s[0], s[1], s[2]});
    } else {  // a pair that SolveUV did not produce: its plain distances
      const double s0 = distance_to_first(u, v, a2, b2, c2, ca, cb, cg);
      solutions.push_back({s0, u * s0, v * s0});
    }
  }
}

}  // namespace Zelkon
