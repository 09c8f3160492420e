#pragma once
// Real roots of polynomials of degree up to 10, for the solvers whose problems reduce to one
// polynomial (a degree-10 one for five-point relative pose, degree 8 for rigs).
//
//   const double c[] = {-6, 11, -6, 1};  // (x - 1)(x - 2)(x - 3), lowest degree first
//   double roots[3];
//   const int n = Zelkon::detail::real_polynomial_roots(c, 3, roots);  // 3: 1, 2, 3
//
// How the roots are found: the roots of the derivatives, found the same way from the linear
// one up, split the line into intervals on which the polynomial is monotonic; each interval
// at whose ends it takes opposite signs holds exactly one root, which Newton's method, kept
// inside the shrinking bracket (splitting it where a step would leave it or shrink too
// slowly), finds to rounding. All roots lie inside Fujiwara's bound, so no interval is
// missed. The coefficients are used as given (the derivatives' are kept as unevaluated sums
// of two doubles, so they are exact to about 1e-32), and every sign that decides a bracket is
// taken from a compensated evaluation (as accurate as Horner's rule in twice the precision of
// double) where plain Horner's rule cannot decide it.
//
// What is guaranteed, for finite coefficients of any magnitude (subnormals up to the largest
// double):
//   - every reported root is finite, and the roots come in ascending order, distinct;
//   - each reported root x is a root to rounding: |p(x)| is at most the rounding bound of the
//     polynomial's evaluation, (2 degree + 2) units in the last place of
//     sum |c_i| |x|^i, or x lies within rounding of a sign change of p;
//   - every simple real root is found whose sign change can be seen in double precision at
//     all, i.e. wherever the extrema of p on each side of it (the roots of p') are farther from
//     it than rounding and the values of p there exceed the precision of the compensated
//     evaluation (about degree^2 * 1e-32 of sum |c_i| |x|^i). Roots clustered down to about
//     1e-5 of their size (1e-16 of the terms at the extrema between them) are all found;
//   - a root of multiplicity m (to that precision: p vanishes at a root of p') is reported
//     once; a complex pair within the rounding of double coefficients of a double root (a local
//     minimum above zero or maximum below it that misses zero by at most 4 units in the last
//     place of sum |c_i| |x|^i) is reported as that double root, once: it is what rounding of
//     the coefficients makes of two real roots very close together;
//   - a root beyond the largest double is not reported.
// A leading coefficient of 0 lowers the degree; a polynomial that is constant (or zero) has no
// roots reported. Non-finite coefficients give 0. Everything is on the stack; no state is kept,
// so the calls are reentrant.

namespace Zelkon::detail {

constexpr int kMaxPolynomialDegree = 10;

// Real roots of c[0] + c[1] x + ... + c[degree] x^degree, 1 <= degree <= 10, in ascending
// order; a root of multiplicity m is reported once. A leading coefficient of 0 lowers the degree.
// Returns the count (<= degree); non-finite coefficients give 0. No heap, no state.
int real_polynomial_roots(const double* coefficients, int degree, double* roots);

// The same, restricted to the open interval (lo, hi).
int real_polynomial_roots_in(const double* coefficients, int degree, double lo, double hi,
                             double* roots);

}  // namespace Zelkon::detail
