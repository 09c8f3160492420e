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
// at whose ends it takes opposite signs holds exactly one root, which Newton's method (with
// Halley's correction), kept inside the shrinking bracket and splitting it where a step would
// leave it or shrink too slowly, finds to rounding. All roots lie inside Fujiwara's bound, so
// no interval is missed. The coefficients are used as given (scaled, if at all, by powers of
// two; the derivatives' are kept as unevaluated sums of two doubles, exact to about 1e-32), and
// every sign that decides a bracket is taken from a compensated evaluation (as accurate as
// Horner's rule in twice the precision of double) where plain Horner's rule cannot decide it.
// The roots of the derivatives are taken only as far as the signs at them need.
// On the whole line a faster isolation comes first: Descartes' rule of signs in the Bernstein
// basis on [-B, 0] and [0, B] (B a power of two beyond the roots), halving the pieces, with the
// rounding of every Bernstein coefficient bounded. A piece counts only where rounding cannot
// change the answer: no root and no extremum within rounding of zero there, or a single root
// where p is monotonic (found as above). A root within rounding of a split point, a cluster or
// an extremum close to zero that it cannot settle in a few levels sends the polynomial to the
// method of the derivatives, so the guarantees below are the same either way.
//
// What is guaranteed, for finite coefficients of any magnitude (subnormals up to the largest
// double):
//   - the roots come in ascending order, distinct and finite, each a root to rounding: a
//     relative residual |p(x)| / sum |c_i| |x|^i of at most 8 (degree + 1) eps (roots in the
//     subnormal range as closely as its coarser spacing allows);
//   - every simple real root is found whose sign change double precision can see at all:
//     wherever the extrema of p on each side of it are farther from it than rounding and miss
//     zero by more than the precision of the compensated evaluation (about degree^2 1e-32 of
//     sum |c_i| |x|^i), so clustered roots are found as long as the rounding of the
//     coefficients leaves them apart (the tests check clusters down to 1e-6 of their size);
//     each to the accuracy of double where the compensated evaluation fixes it;
//   - a root of multiplicity m (p vanishing at a root of p', to that precision) is reported
//     once; so is a complex pair within the rounding of double coefficients of a double root (a
//     local minimum above zero or maximum below it that misses zero by at most 4 eps of
//     sum |c_i| |x|^i), as that double root: it is what rounding of the coefficients makes of
//     two real roots very close together;
//   - a root beyond the largest double is not reported; in the interval version, nor is a root
//     within rounding of an end of the interval.
// A leading coefficient of 0 lowers the degree; a polynomial that is constant (or zero) has no
// roots reported, and so has a degree outside 1 to 10. Non-finite coefficients give 0.
// Everything is on the stack; no state is kept, so the calls are reentrant.

namespace Zelkon::detail {

constexpr int kMaxPolynomialDegree = 10;

// Real roots of c[0] + c[1] x + ... + c[degree] x^degree, 1 <= degree <= 10, in ascending
// order; a root of multiplicity m is reported once. A leading coefficient of 0 lowers the degree.
// Returns the count (<= degree); non-finite coefficients give 0. No heap, no state.
int real_polynomial_roots(const double* coefficients, int degree, double* roots);

// The same roots, isolated the same way (so the same count and order), each polished only
// until a Newton step is below 1e-4 of it (the error left is of the order of that step
// squared, about 1e-8 of the root, where the root is simple and its neighbours are not
// close). Where the fast isolation cannot decide, the derivatives' method gives the roots to
// rounding as above. For solvers that refine what each root gives them on their own
// equations (the five-point pose polish), so that the last digits are not paid for twice.
int real_polynomial_root_seeds(const double* coefficients, int degree, double* roots);

// The same as real_polynomial_roots, restricted to the open interval (lo, hi).
int real_polynomial_roots_in(const double* coefficients, int degree, double lo, double hi,
                             double* roots);

}  // namespace Zelkon::detail
