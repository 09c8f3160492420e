// Grunert's three-point solver: distance ratios u = s1/s0, v = s2/s0 from a quartic in v.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "zelkon/quartic.h"
#include "resection/side_equations.h"
#include "resection/three_point_notation.h"
#include "zelkon/p3p.h"

namespace Zelkon {

namespace {

// The problem with D = a^2 - c^2 and K = D / b^2.
struct Problem : detail::ThreePointNotation {
  double D, K;
};

Problem problem_of(const ZP3PSolver& s) {
  Problem p{detail::notation_of(s), 0, 0};
  p.D = p.a2 - p.c2;
  p.K = p.D / p.b2;
  return p;
}

// CalPolyParas: the coefficients of the quartic in v, element k multiplying v^k.
inline void quartic_coefficients(const Problem& p, double c[5]) {
  const double a2 = p.a2, b2 = p.b2, c2 = p.c2, D = p.D, K = p.K;
  const double ca = p.ca, cb = p.cb, cg = p.cg;
  const double ca2 = ca * ca, cb2 = cb * cb, cg2 = cg * cg;
  c[0] = (K + 1) * (D + b2) - 4 * a2 * cg2;
  c[1] = 4 * (2 * a2 * cg2 * cb - (K + 1) * D * cb - (b2 - (a2 + c2)) * ca * cg);
  c[2] = 2 * (2 * (b2 - a2) * cg2 + 2 * (b2 - c2) * ca2 + (2 * D * D / b2) * cb2 +
              (D * D / b2 - b2) - 4 * (a2 + c2) * ca * cb * cg);
  c[3] = 4 * (2 * c2 * ca2 * cb + (1 - K) * D * cb - (b2 - (a2 + c2)) * ca * cg);
  c[4] = (K - 1) * (D - b2) - 4 * c2 * ca2;
}

// s0 from the ratios u, v: the mean of its three estimates, one from each side.
inline double distance_to_first(const Problem& p, double u, double v) {
  const double e1 = p.c2 / (u * u + 1 - 2 * u * p.cg);
  const double e2 = p.b2 / (v * v + 1 - 2 * v * p.cb);
  const double e3 = p.a2 / (v * v + u * u - 2 * u * v * p.ca);
  return std::sqrt((e1 + e2 + e3) / 3);
}

// The distances of the ratios (u, v): s0 from distance_to_first, settled onto the side
// equations when they nearly solve them. SolveUV keeps a pair only when this succeeds and
// SolveLength repeats it on the same pair, so both steps agree on every triple.
inline bool distances_of_ratios(const Problem& p, double u, double v, double s[3]) {
  const double s0 = distance_to_first(p, u, v);
  s[0] = s0;
  s[1] = u * s0;
  s[2] = v * s0;
  return detail::settle_on_sides(p.cosines, p.sides, s);
}

// SolveUV's admissible pairs (u, v), in root order, with their distances; returns their
// count (at most four).
inline int admissible_ratios(const Problem& p, const double c[5],
                             std::pair<double, double> uv[4], std::array<double, 3> s[4]) {
  const double m[4] = {c[3] / c[4], c[2] / c[4], c[1] / c[4], c[0] / c[4]};
  // A vanishing leading coefficient or undefined inputs (zero-length rays, fewer than three
  // points) leave no quartic to solve.
  for (double x : m)
    if (!std::isfinite(x)) return 0;
  double roots[4];
  const int n = solve_quartic(m[0], m[1], m[2], m[3], roots);
  const double K = p.K, ca = p.ca, cb = p.cb, cg = p.cg;
  int count = 0;
  for (int k = 0; k < n; k++) {
    const double v = roots[k];
    const double u = ((K - 1) * v * v - 2 * K * cb * v + 1 + K) / (2 * (cg - v * ca));
    if (!(u > 0 && v > 0)) continue;
    // Where cos gamma = v cos alpha the ratio u is undefined, and near it u is ill-conditioned:
    // keep only pairs whose distances solve the three side equations, once settled onto them.
    if (!distances_of_ratios(p, u, v, s[count].data())) continue;
    uv[count++] = {u, v};
  }
  return count;
}

}  // namespace

bool ZGrunertSolver::DistancesOfRatios(double u, double v, double s[3]) const {
  return distances_of_ratios(problem_of(*this), u, v, s);
}

ZGrunertSolver::ZGrunertSolver(std::vector<Point3<float>> rays,
                               std::vector<Point3<float>> objectPoints, double tolerance)
    : ZP3PSolver(std::move(rays), std::move(objectPoints), tolerance) {}

// The three steps in one pass, on the same values: SolveLength's distances of each pair are
// the ones SolveUV settled it with (DistancesOfRatios of the same pair), so they are kept
// rather than worked out again.
int ZGrunertSolver::Solve() {
  uvSolutions.clear();
  solutions.clear();
  rNum = 0;
  if (!HasThreePairs()) {
    coefficients.clear();
    return 0;
  }
  const Problem p = problem_of(*this);
  double c[5];
  quartic_coefficients(p, c);
  coefficients.assign(c, c + 5);
  std::pair<double, double> uv[4];
  std::array<double, 3> s[4];
  const int n = admissible_ratios(p, c, uv, s);
  uvSolutions.assign(uv, uv + n);
  solutions.assign(s, s + n);
  rNum = n;
  return rNum;
}

void ZGrunertSolver::CalPolyParas() {
  double c[5];
  quartic_coefficients(problem_of(*this), c);
  coefficients.assign(c, c + 5);
}

int ZGrunertSolver::SolveUV() {
  uvSolutions.clear();
  rNum = 0;
  if (coefficients.size() != 5) return 0;
  std::pair<double, double> uv[4];
  std::array<double, 3> s[4];
  const int n = admissible_ratios(problem_of(*this), coefficients.data(), uv, s);
  uvSolutions.assign(uv, uv + n);
  rNum = n;
  return rNum;
}

void ZGrunertSolver::SolveLength() {
  solutions.clear();
  const Problem p = problem_of(*this);
  const std::size_t n =
      std::min(uvSolutions.size(), static_cast<std::size_t>(rNum < 0 ? 0 : rNum));
  solutions.reserve(n);
  for (std::size_t k = 0; k < n; k++) {
    const double u = uvSolutions[k].first, v = uvSolutions[k].second;
    double s[3];
    if (distances_of_ratios(p, u, v, s)) {
      solutions.push_back({s[0], s[1], s[2]});
    } else {  // a pair that SolveUV did not produce: its plain distances
      const double s0 = distance_to_first(p, u, v);
      solutions.push_back({s0, u * s0, v * s0});
    }
  }
}

}  // namespace Zelkon
