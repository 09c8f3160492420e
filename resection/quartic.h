#pragma once
// Closed-form real roots of monic polynomials of degree two to four.
//
// Quartic x^4 + a x^3 + b x^2 + c x + d, cubic x^3 + p x^2 + q x + r, quadratic
// x^2 + beta x + gamma. Only real roots are reported, in the order the method produces
// them (not sorted); repeated roots appear as often as the method yields them. Root slots at
// and beyond the returned count hold no meaningful value. All functions are reentrant.

namespace Zelkon {

// Real roots of the quartic; writes up to four slots and returns how many are real (0-4).
// Picks Ferrari's, Descartes' or Neumark's resolvent method from the coefficient signs and
// polishes every root with 15 Newton steps (a root whose residual is still above 1e-14
// then gets up to 60 more, as a poor start beside a tight cluster needs). Every reported
// root is finite and satisfies the quartic to a relative residual
// |f(x)| / (|x|^4 + |a||x|^3 + |b||x|^2 + |c||x| + |d|) of at most 1e-12; values that do not
// are dropped, and so are values beside a complex pair (where the local quadratic model has
// no real root and its trough clears zero by more than rounding); a simple root that two
// approximations reached is kept once. When the
// chosen method keeps fewer than four roots (and not two real roots beside a clearly complex
// pair), the other two methods are tried as well, and one of them is taken only when it
// keeps more roots (among several such, the one with the smaller quartic_root_error). When
// the methods lose different roots (beside a pair within rounding of a double root), the
// roots of all three together are reported instead, the chosen method's first, if they are
// more: each simple root once, and no value within a hundred times the smaller error
// estimate of it and of one already listed.
int solve_quartic(double a, double b, double c, double d, double roots[4]);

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

}  // namespace Zelkon
