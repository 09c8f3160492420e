#pragma once
// Refinement of a triangulated point: the point X (3 parameters) that minimises the sum of
// squares of two residuals per view, on the Levenberg-Marquardt engine
// (numeric/levenberg_marquardt.h) with the gain-ratio damping that starts undamped, and the
// exact derivatives of the residuals (the views' rows below). From the linear estimate this
// usually takes three to five steps.
//
// A view's row has the form bool(int view, const double* X, double r[2], double J[2][3]):
// the two residuals at X and their derivatives by X; false when either is not finite.

#include <cmath>

#include "numeric/levenberg_marquardt.h"

namespace Zelkon {
namespace detail {

// The point as the engine's problem: each residual of a view is a block of its own (the sum
// of squares adds them one by one).
template <class Row>
struct PointProblem {
  static constexpr int kParameters = 3;
  struct Parameters {
    double X[3];
  };

  int k;
  const Row& row;

  template <class Accumulator>
  ZELKON_LM_INLINE void evaluate(const Parameters& p, const Parameters*, Accumulator& acc) const {
    for (int v = 0; v < k; v++) {
      double r[2], J[2][3];
      if (!row(v, p.X, r, J)) {
        acc.fail();
        return;
      }
      acc.add(r[0], J[0]);
      acc.add(r[1], J[1]);
    }
  }
  void step(const Parameters& from, const double* d, Parameters* to) const {
    vector_step(3, from.X, d, to->X);
  }
  // The step moves X by at most tolerance * |X|.
  bool step_is_small(const Parameters& p, const double* d, double tolerance) const {
    const double step_norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double x_norm = std::sqrt(p.X[0] * p.X[0] + p.X[1] * p.X[1] + p.X[2] * p.X[2]);
    return step_norm <= tolerance * x_norm;
  }
  bool usable(const LmCost&) const { return true; }
};

const int kRefinementMaxSteps = 100;

// X is refined in place. The search stops when a step would change X by at most tol * |X|
// (an undamped step is then not taken; a damped one is), when the sum of squares reaches 0,
// after kRefinementMaxSteps attempts, or when no damping gives a decrease. X is left as it
// is when the residuals at the start are not finite. Returns the sum of squares at the final
// X (infinity when it could not be evaluated).
template <class Row>
double refine_point(int k, const Row& row, double* X, double tol) {
  const PointProblem<Row> problem{k, row};
  LmOptions options;
  options.max_iterations = kRefinementMaxSteps;
  options.parameter_tolerance = tol;
  options.damping = LmDamping::kGainRatio;
  typename PointProblem<Row>::Parameters start{{X[0], X[1], X[2]}};
  const auto s = levenberg_marquardt(problem, SquaredLoss(), start, options);
  if (!s.started) return HUGE_VAL;
  for (int i = 0; i < 3; i++) X[i] = s.parameters.X[i];
  return 2.0 * s.final.cost;
}

}  // namespace detail
}  // namespace Zelkon
