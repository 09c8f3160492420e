// Fischler and Bolles' three-point solver: a quartic in x = s1/s0, then s0, s1 and s2.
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

// The problem with K1 = a^2 / b^2 and K2 = a^2 / c^2.
struct Problem : detail::ThreePointNotation {
  double K1, K2;
};

Problem problem_of(const ZP3PSolver& s) {
  Problem p{detail::notation_of(s), 0, 0};
  p.K1 = p.a2 / p.b2;
  p.K2 = p.a2 / p.c2;
  return p;
}

// CalPolyParas: the coefficients G0 .. G4 of the quartic in x.
inline void quartic_coefficients(const Problem& p, double G[5]) {
  const double K1 = p.K1, K2 = p.K2;
  const double ca = p.ca, cb = p.cb, cg = p.cg;
  const double K12 = K1 * K2;
  const double u = K12 - K1 - K2;  // recurring factors
  const double w = K12 + K1 - K2;
  G[4] = u * u - 4 * K12 * ca * ca;
  G[3] = 4 * K1 * ca * (2 * K2 * cg * ca + (K12 + K2 - K1) * cb) +
         4 * (1 - K1) * u * K2 * cg;
  const double t = 2 * (1 - K1) * K2 * cg;
  G[2] = 4 * K1 * ((1 - K2) * K1 * cb * cb + (K1 - K2) * ca * ca -
                   2 * (K1 + 1) * K2 * cg * cb * ca) +
         2 * u * w + t * t;
  G[1] = 4 * K1 * (2 * K12 * cg * cb * cb + (K12 - K1 + K2) * cb * ca) +
         4 * (1 - K1) * w * K2 * cg;
  G[0] = w * w - 4 * K1 * K1 * K2 * cb * cb;
}

// SolveXAB's triples (x, A = s0, B = s1) of the positive roots, in root order; returns their
// count (at most four).
inline int ratio_triples(const Problem& p, const double G[5], std::array<double, 3> xab[4]) {
  const double m[4] = {G[3] / G[4], G[2] / G[4], G[1] / G[4], G[0] / G[4]};
  // A vanishing leading coefficient or undefined inputs (zero-length rays, fewer than three
  // points) leave no quartic to solve.
  for (double v : m)
    if (!std::isfinite(v)) return 0;
  double roots[4];
  const int n = solve_quartic(m[0], m[1], m[2], m[3], roots);
  int count = 0;
  for (int k = 0; k < n; k++) {
    const double x = roots[k];
    if (!(x > 0)) continue;
    const double A = std::sqrt(p.c2 / (x * x - 2 * x * p.cg + 1));
    xab[count++] = {x, A, A * x};
  }
  return count;
}

// SolveABC for one triple: the admissible (s0, s1, s2), at most two, written to out; returns
// their count.
inline int distances_of_triple(const Problem& p, double tolerance,
                               const std::array<double, 3>& xab, std::array<double, 3> out[2]) {
  const double K1 = p.K1, K2 = p.K2;
  const double ca = p.ca, cb = p.cb, cg = p.cg;
  const double x = xab[0], A = xab[1], B = xab[2];
  const double m = 1 - K1, pp = 2 * (K1 * cb - x * ca), q = x * x - K1;
  const double m1 = 1, p1 = -2 * x * ca, q1 = x * x * (1 - K2) + 2 * K2 * x * cg - K2;
  const double e = std::fabs(q * m1 - m * q1);
  int count = 0;
  if (e >= tolerance) {
    const double y = (p1 * q - pp * q1) / (m * q1 - m1 * q);
    double s[3] = {A, B, y * A};
    // With tolerance 0 the denominator may vanish; undefined values solve no side.
    if (s[2] > 0 && detail::settle_on_sides(p.cosines, p.sides, s))
      out[count++] = {s[0], s[1], s[2]};
  } else {
    const double h = std::sqrt(cb * cb + (p.b2 - A * A) / (A * A));
    for (double s2 : {(cb + h) * A, (cb - h) * A}) {
      double s[3] = {A, B, s2};
      if (std::fabs(B * B + s2 * s2 - 2 * B * s2 * ca - p.a2) < tolerance && s2 > 0 &&
          detail::settle_on_sides(p.cosines, p.sides, s))
        out[count++] = {s[0], s[1], s[2]};
    }
  }
  return count;
}

}  // namespace

ZFischlerSolver::ZFischlerSolver(std::vector<Point3<float>> rays,
                                 std::vector<Point3<float>> objectPoints, double tolerance)
    : ZP3PSolver(std::move(rays), std::move(objectPoints), tolerance), coefficients{} {}

// The three steps in one pass, on the same values: the coefficients, triples and distances
// stay in registers between the steps instead of being read back from the members that
// record them.
int ZFischlerSolver::Solve() {
  xabSolutions.clear();
  solutions.clear();
  rNum = 0;
  if (!HasThreePairs()) return 0;
  const Problem p = problem_of(*this);
  double G[5];
  quartic_coefficients(p, G);
  std::copy(G, G + 5, coefficients);
  std::array<double, 3> xab[4], s[8];
  const int n = ratio_triples(p, G, xab);
  xabSolutions.assign(xab, xab + n);
  int count = 0;
  for (int k = 0; k < n; k++) count += distances_of_triple(p, tolerance, xab[k], s + count);
  solutions.assign(s, s + count);
  rNum = count;
  return rNum;
}

void ZFischlerSolver::CalPolyParas() { quartic_coefficients(problem_of(*this), coefficients); }

int ZFischlerSolver::SolveXAB() {
  std::array<double, 3> xab[4];
  const int n = ratio_triples(problem_of(*this), coefficients, xab);
  xabSolutions.assign(xab, xab + n);
  rNum = n;
  return rNum;
}

int ZFischlerSolver::SolveABC() {
  const Problem p = problem_of(*this);
  const std::size_t n =
      std::min(xabSolutions.size(), static_cast<std::size_t>(rNum < 0 ? 0 : rNum));
  solutions.clear();
  solutions.reserve(n);
  for (std::size_t k = 0; k < n; k++) {
    std::array<double, 3> s[2];
    solutions.insert(solutions.end(), s, s + distances_of_triple(p, tolerance, xabSolutions[k], s));
  }
  rNum = static_cast<int>(solutions.size());
  return rNum;
}

}  // namespace Zelkon
