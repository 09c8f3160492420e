#pragma once
// Closed-form real roots of monic polynomials of degree two to four, and the isolating search
// that backs the quartic's (solve_quartic itself is public: zelkon/quartic.h).
//
// Quartic x^4 + a x^3 + b x^2 + c x + d, cubic x^3 + p x^2 + q x + r, quadratic
// x^2 + beta x + gamma. Only real roots are reported; the closed forms give them in the order
// the method produces them (not sorted), repeated roots as often as the method yields them.
// Root slots at and beyond the returned count hold no meaningful value. All functions are
// reentrant.

#include "zelkon/quartic.h"

namespace Zelkon::detail {

// The isolating search behind solve_quartic on its own: every real root of the quartic in
// ascending order, each as often as its multiplicity (to rounding), found between the roots of
// the derivatives with signs decided by compensated (double-double) evaluation; a complex pair
// within the rounding of double coefficients of a double root counts as that double root.
// Non-finite coefficients give 0.
int quartic_isolated_roots(double a, double b, double c, double d, double roots[4]);

// The three resolvent methods behind solve_quartic; each returns 0, 2 or 4 and leaves its
// roots unpolished. Every slot is written (unused ones with 0).
int quartic_ferrari(double a, double b, double c, double d, double roots[4]);
int quartic_descartes(double a, double b, double c, double d, double roots[4]);
int quartic_neumark(double a, double b, double c, double d, double roots[4]);

// Candidate roots that a resolvent method derives from one root of its resolvent cubic.
struct QuarticRootSet {
  double roots[4] = {0.0, 0.0, 0.0, 0.0};
  int count = 0;       // 0, 2 or 4
  double error = 0.0;  // quartic_root_error of the set
};

// Copies the preferred of setCount candidate sets into roots and returns its count: more
// real roots win, then the smaller error; on a complete tie the lower index stays.
int pick_quartic_root_set(const QuarticRootSet* sets, int setCount, double roots[4]);

// Real roots of the cubic; always at least one, so the result is 1 or 3. Where the
// trigonometric form of three real roots loses two close roots beside a distant third, those
// two are recomputed from the quadratic left after dividing out the largest accurate root.
int solve_cubic(double p, double q, double r, double roots[3]);

// Roots of the quadratic, when real: true, and both slots written; otherwise false and the
// slots untouched.
bool solve_quadratic(double beta, double gamma, double roots[2]);

// Newton's method on one root, at most maxSteps steps; stops early on a zero value or a zero
// derivative.
void polish_quartic_root(double a, double b, double c, double d, double* x, int maxSteps);
void polish_cubic_root(double p, double q, double r, double* x, int maxSteps);

// Largest estimated distance of the first count roots from true roots of the quartic
// (first-order estimate, higher orders where the lower derivatives vanish); 0 for count 0.
double quartic_root_error(double a, double b, double c, double d, const double* roots,
                          int count);

}  // namespace Zelkon::detail
