#include "resection/side_equations.h"

#include <cmath>
#include <limits>

namespace Zelkon {
namespace detail {

namespace {

constexpr int kMaxSteps = 10;
constexpr double kMaxRelativeMove = 0.1;
// Row k of the system belongs to this pair; versines and squaredSides must be stored in the same
// order.
constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

double det3(const double m[9]) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// One Newton step: solves J d = f by Cramer's rule (the 3 x 3 Jacobian has one zero in each
// row) and subtracts d. False when J is singular or the step is not finite.
bool newton_step(const SideEquations& eq, double s[3], double* largestResidual) {
  double J[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, f[3];
  *largestResidual = 0.0;
  for (int k = 0; k < 3; ++k) {
    const int i = kPairs[k][0], j = kPairs[k][1];
    const double v = eq.versines[k], d = s[i] - s[j];
    f[k] = d * d + 2 * s[i] * s[j] * v - eq.squaredSides[k];
    // Derivatives of f[k] by s[i] and s[j]. With s[i] = 2, s[j] = 1, v = 0.5, d is 1 and they are
    // 3 and 0.
    J[3 * k + i] = 2 * (d + s[j] * v);
    J[3 * k + j] = 2 * (s[i] * v - d);
    *largestResidual = std::fmax(*largestResidual, std::fabs(f[k]) / eq.squaredSides[k]);
  }
  // An exact solution counts as success before the determinant is looked at, so a singular J there
  // is no failure.
  if (*largestResidual == 0.0) return true;
  const double D = det3(J);
  if (!(std::fabs(D) > 0.0) || !std::isfinite(D)) return false;
  double d[3];
  for (int col = 0; col < 3; ++col) {
    double M[9];
    for (int e = 0; e < 9; ++e) M[e] = J[e];
    for (int row = 0; row < 3; ++row) M[3 * row + col] = f[row];
    d[col] = det3(M) / D;
    if (!std::isfinite(d[col])) return false;
  }
  for (int col = 0; col < 3; ++col) s[col] -= d[col];
  return true;
}

}  // namespace

SideEquations side_equations_of_cosines(const double cosines[3], const double squaredSides[3]) {
  SideEquations eq;
  for (int k = 0; k < 3; ++k) {
    eq.versines[k] = 1 - cosines[k];
    eq.squaredSides[k] = squaredSides[k];
  }
  return eq;
}

double side_residual(const SideEquations& eq, const double s[3]) {
  double worst = 0.0;
  for (int k = 0; k < 3; ++k) {
    const int i = kPairs[k][0], j = kPairs[k][1];
    const double d = s[i] - s[j], cross = 2 * s[i] * s[j] * eq.versines[k];
    const double f = d * d + cross - eq.squaredSides[k];
    const double size = d * d + std::fabs(cross) + eq.squaredSides[k];
    const double r = std::fabs(f) / size;
    if (!(r <= worst)) worst = r;  // NaN sticks
  }
  return worst;
}

double polish_distances(const SideEquations& eq, double s[3], int maxSteps) {
  // A few units of rounding in the terms: another step would only stir the last bits.
  constexpr double kRounding = 8 * std::numeric_limits<double>::epsilon();
  // Below this a step that gains little means the iteration has converged.
  constexpr double kConverged = 1e-12;
  // Distances from ill-conditioned algebra (a cubic with a nearly triple root, two solutions
  // nearly merged) can start far enough off that the first step raises the residual before
  // the next ones converge; so the iteration goes on from a worse point while it still has
  // steps, and the best distances seen are kept.
  double residual = side_residual(eq, s);
  double t[3] = {s[0], s[1], s[2]};
  for (int step = 0; step < maxSteps && residual > kRounding; ++step) {
    double unused;
    if (!newton_step(eq, t, &unused)) break;
    const double next = side_residual(eq, t);
    if (!(next < HUGE_VAL)) break;
    const double before = residual;
    if (next < residual) {
      s[0] = t[0];
      s[1] = t[1];
      s[2] = t[2];
      residual = next;
    }
    // Near a solution Newton's method gains digits fast; a step that does not is stirring
    // rounding, and the iteration is done.
    if (before < kConverged && !(next < before / 4)) break;
  }
  return residual;
}

bool refine_distances(const SideEquations& eq, double s[3]) {
  for (int k = 0; k < 3; ++k) {
    if (!(std::isfinite(s[k]) && s[k] > 0.0)) return false;
    // newton_step divides by the squared sides, so they must be positive.
    if (!(std::isfinite(eq.versines[k]) && eq.squaredSides[k] > 0.0 &&
          std::isfinite(eq.squaredSides[k]))) {
      return false;
    }
  }
  double t[3] = {s[0], s[1], s[2]};
  double residual = 0.0, previous = HUGE_VAL;
  for (int step = 0; step < kMaxSteps; ++step) {
    // residual is measured before the step is applied, so t is already one step further when the
    // loop stops. Using up all steps is not a failure here.
    if (!newton_step(eq, t, &residual)) return false;
    // Converged: the residual is down to rounding and stops shrinking.
    if (residual == 0.0 || (residual < 1e-12 && residual >= previous)) break;
    previous = residual;
  }
  for (int k = 0; k < 3; ++k) {
    // The move is measured against the start: from 10, about 9 to 11 is accepted.
    if (!(std::isfinite(t[k]) && t[k] > 0.0) ||
        std::fabs(t[k] - s[k]) > kMaxRelativeMove * s[k]) {
      return false;
    }
  }
  for (int k = 0; k < 3; ++k) s[k] = t[k];
  return true;
}

bool settle_by_refining(const double cosines[3], const double squaredSides[3], double s[3]) {
  const SideEquations eq = side_equations_of_cosines(cosines, squaredSides);
  double t[3] = {s[0], s[1], s[2]};
  // refine_distances does not vouch for a solution, hence the second test.
  if (!refine_distances(eq, t) || !fits_sides(cosines, squaredSides, t[0], t[1], t[2]))
    return false;
  s[0] = t[0];
  s[1] = t[1];
  s[2] = t[2];
  return true;
}

}  // namespace detail
}  // namespace Zelkon
