#pragma once
// Refinement of a triangulated point: the point X (3 parameters) that minimises the sum of
// squares of two residuals per view, by Levenberg-Marquardt with the exact derivatives of
// the residuals (the views' rows below). From the linear estimate this usually takes three to
// five steps.
//
// A view's row has the form bool(int view, const double* X, double r[2], double J[2][3]):
// the two residuals at X and their derivatives by X; false when either is not finite.

#include <cmath>

namespace Zelkon {

namespace refinement_detail {

// H = J^T J (upper triangle: 00 01 02 11 12 22), g = J^T r and the sum of squares of r over
// all views. Returns infinity when a view's residuals or derivatives are not finite.
template <class Row>
inline double normal_equations(int k, const Row& row, const double* X, double* H, double* g) {
  for (int i = 0; i < 6; i++) H[i] = 0;
  g[0] = g[1] = g[2] = 0;
  double cost = 0;
  for (int v = 0; v < k; v++) {
    double r[2], J[2][3];
    if (!row(v, X, r, J)) return HUGE_VAL;
    for (int e = 0; e < 2; e++) {
      const double* a = J[e];
      H[0] += a[0] * a[0];
      H[1] += a[0] * a[1];
      H[2] += a[0] * a[2];
      H[3] += a[1] * a[1];
      H[4] += a[1] * a[2];
      H[5] += a[2] * a[2];
      g[0] += a[0] * r[e];
      g[1] += a[1] * r[e];
      g[2] += a[2] * r[e];
      cost += r[e] * r[e];
    }
  }
  return std::isfinite(cost) ? cost : HUGE_VAL;
}

// d = -(H + lambda*D)^-1 g by an LDL^T factorisation of the symmetric 3 x 3 (D the diagonal
// of H, raised to a small fraction of its largest entry). False when the matrix is not
// positive definite to working precision.
bool damped_step(const double* H, const double* g, double lambda, double* d);

}  // namespace refinement_detail

const int kRefinementMaxSteps = 100;

// X is refined in place. The search stops when a step would change X by at most tol * |X|
// (an undamped step is then not taken; a damped one is), when
// the sum of squares reaches 0, after kRefinementMaxSteps attempts, or when no damping gives a
// decrease. X is left as it is when the residuals at the start are not finite. Returns the
// sum of squares at the final X (infinity when it could not be evaluated).
template <class Row>
double refine_point(int k, const Row& row, double* X, double tol) {
  using namespace refinement_detail;
  double H[6], g[3];
  double cost = normal_equations(k, row, X, H, g);
  if (!std::isfinite(cost)) return cost;
  // Marquardt's damping lambda * diag(H), raised when a step does not give the decrease its
  // linear model predicts (gain ratio below 1e-4) and lowered when it does.
  double lambda = 0, nu = 2;
  for (int step = 0; step < kRefinementMaxSteps && cost > 0; step++) {
    double d[3];
    if (!damped_step(H, g, lambda, d)) {
      lambda = lambda == 0 ? 1e-3 : nu * lambda;
      nu *= 2;
      if (lambda > 1e16) break;
      continue;
    }
    const double step_norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double x_norm = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
    const bool small = step_norm <= tol * x_norm;
    // An undamped step this small moves the point by less than the tolerance, and the sum of
    // squares at X is already known: X is the result, to within the step.
    if (small && lambda == 0) break;
    const double Xn[3] = {X[0] + d[0], X[1] + d[1], X[2] + d[2]};
    double Hn[6], gn[3];
    const double cost_n = normal_equations(k, row, Xn, Hn, gn);
    // Predicted decrease of the sum of squares: -(2 g.d + d^T H d).
    const double Hd[3] = {H[0] * d[0] + H[1] * d[1] + H[2] * d[2],
                          H[1] * d[0] + H[3] * d[1] + H[4] * d[2],
                          H[2] * d[0] + H[4] * d[1] + H[5] * d[2]};
    const double predicted = -(2 * (g[0] * d[0] + g[1] * d[1] + g[2] * d[2]) +
                               (d[0] * Hd[0] + d[1] * Hd[1] + d[2] * Hd[2]));
    const double gain = (cost - cost_n) / predicted;
    if (cost_n <= cost && (small || gain > 1e-4)) {
      for (int i = 0; i < 3; i++) X[i] = Xn[i], g[i] = gn[i];
      for (int i = 0; i < 6; i++) H[i] = Hn[i];
      cost = cost_n;
      if (gain < 0.25 && !small) {
        lambda = lambda == 0 ? 1e-3 : 2 * lambda;
      } else if (gain > 0.75 || small) {
        lambda /= 3;
        if (lambda < 1e-9) lambda = 0;
      }
      nu = 2;
    } else {
      if (small) break;
      lambda = lambda == 0 ? 1e-3 : nu * lambda;
      nu *= 2;
      if (lambda > 1e16) break;
      continue;
    }
    if (small) break;
  }
  return cost;
}

}  // namespace Zelkon
