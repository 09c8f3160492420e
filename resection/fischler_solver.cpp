// Fischler and Bolles' three-point solver: a quartic in x = s1/s0, then s0, s1 and s2.
#include <algorithm>
#include <cmath>
#include <utility>

#include "resection/quartic.h"
#include "zelkon/p3p.h"

namespace Zelkon {

ZFischlerSolver::ZFischlerSolver(std::vector<Point3<float>> rays,
                                 std::vector<Point3<float>> objectPoints, double tolerance)
    : ZP3PSolver(std::move(rays), std::move(objectPoints), tolerance), coefficients{} {}

int ZFischlerSolver::Solve() {
  if (!HasThreePairs()) {
    xabSolutions.clear();
    solutions.clear();
    rNum = 0;
    return 0;
  }
  CalPolyParas();
  SolveXAB();
  SolveABC();
  return rNum;
}

void ZFischlerSolver::CalPolyParas() {
  const double K1 = sqDist12 / sqDist02, K2 = sqDist12 / sqDist01;
  const double ca = cos12, cb = cos02, cg = cos01;
  const double K12 = K1 * K2;
  const double u = K12 - K1 - K2;  // recurring factors
  const double w = K12 + K1 - K2;
  coefficients[4] = u * u - 4 * K12 * ca * ca;
  coefficients[3] = 4 * K1 * ca * (2 * K2 * cg * ca + (K12 + K2 - K1) * cb) +
                    4 * (1 - K1) * u * K2 * cg;
  const double t = 2 * (1 - K1) * K2 * cg;
  coefficients[2] = 4 * K1 * ((1 - K2) * K1 * cb * cb + (K1 - K2) * ca * ca -
                              2 * (K1 + 1) * K2 * cg * cb * ca) +
                    2 * u * w + t * t;
  coefficients[1] = 4 * K1 * (2 * K12 * cg * cb * cb + (K12 - K1 + K2) * cb * ca) +
                    4 * (1 - K1) * w * K2 * cg;
  coefficients[0] = w * w - 4 * K1 * K1 * K2 * cb * cb;
}

int ZFischlerSolver::SolveXAB() {
  xabSolutions.clear();
  rNum = 0;
  const double* G = coefficients;
  const double m[4] = {G[3] / G[4], G[2] / G[4], G[1] / G[4], G[0] / G[4]};
  // A vanishing leading coefficient or undefined inputs (zero-length rays, fewer than three
  // points) leave no quartic to solve.
  for (double v : m)
    if (!std::isfinite(v)) return 0;
  double roots[4];
  const int n = solve_quartic(m[0], m[1], m[2], m[3], roots);

  const double c2 = sqDist01, cg = cos01;
  xabSolutions.reserve(4);
  for (int k = 0; k < n; k++) {
    const double x = roots[k];
    if (!(x > 0)) continue;
    const double A = std::sqrt(c2 / (x * x - 2 * x * cg + 1));
    xabSolutions.push_back({x, A, A * x});
  }
  rNum = static_cast<int>(xabSolutions.size());
  return rNum;
}

int ZFischlerSolver::SolveABC() {
  solutions.clear();
  const double a2 = sqDist12, b2 = sqDist02, c2 = sqDist01;
  const double ca = cos12, cb = cos02, cg = cos01;
  const double K1 = a2 / b2, K2 = a2 / c2;
  const std::size_t n =
      std::min(xabSolutions.size(), static_cast<std::size_t>(rNum < 0 ? 0 : rNum));
  solutions.reserve(n);
  for (std::size_t k = 0; k < n; k++) {
    const double x = xabSolutions[k][0], A = xabSolutions[k][1], B = xabSolutions[k][2];
    const double m = 1 - K1, p = 2 * (K1 * cb - x * ca), q = x * x - K1;
    const double m1 = 1, p1 = -2 * x * ca, q1 = x * x * (1 - K2) + 2 * K2 * x * cg - K2;
    const double e = std::fabs(q * m1 - m * q1);
    if (e >= tolerance) {
      const double y = (p1 * q - p * q1) / (m * q1 - m1 * q);
      double s0 = A, s1 = B, s2 = y * A;
      // With tolerance 0 the denominator may vanish; undefined values solve no side.
      if (s2 > 0 && SettleOnSides(s0, s1, s2)) solutions.push_back({s0, s1, s2});
    } else {
      const double h = std::sqrt(cb * cb + (b2 - A * A) / (A * A));
      for (double s2 : {(cb + h) * A, (cb - h) * A}) {
        double s0 = A, s1 = B;
        if (std::fabs(B * B + s2 * s2 - 2 * B * s2 * ca - a2) < tolerance && s2 > 0 &&
            SettleOnSides(s0, s1, s2))
          solutions.push_back({s0, s1, s2});
      }
    }
  }
  rNum = static_cast<int>(solutions.size());
  return rNum;
}

}  // namespace Zelkon
