#pragma once
// Real roots of a monic quartic x^4 + a x^3 + b x^2 + c x + d.
//
//   double roots[4];
//   const int n = Zelkon::solve_quartic(a, b, c, d, roots);  // roots[0..n) are real roots
//
// This is the root finder of the three-point solvers, whose distance ratios are the roots of
// one quartic. It is reentrant and allocates nothing.

#include "zelkon/export.h"

namespace Zelkon {

// Writes the real roots of x^4 + a x^3 + b x^2 + c x + d into roots[0..n) and returns n (0 to
// 4); slots at and beyond n hold no meaningful value. Complex roots are never reported.
//
// How the roots are found and checked: one closed-form method (Ferrari's, Descartes' or
// Neumark's resolvent cubic, chosen by the signs of the coefficients; x = 0 split off when
// d = 0; a quadratic in x^2 when a = c = 0) gives candidates, which Newton's method polishes.
// They are reported as they are, in the order the method yields them, only when a check in
// double precision proves them complete: each leaves a residual of rounding and lies within
// 1e-10 (relative) of a root to which Newton's method converges, a point between every two of them
// has the sign the quartic must take there (so each sits alone in its own interval), and with
// fewer than four the sign of the discriminant shows the rest to be complex. Otherwise (roots
// lost, a root reported twice, clustered or multiple roots, coefficients beyond the range of
// the closed forms) every real root is found afresh by isolation in extended precision: the
// roots of the derivatives split the line into intervals on which the quartic is monotonic,
// and each interval on which it changes sign holds exactly one root, found by bracketed
// Newton steps. These roots are reported in ascending order, a root of multiplicity k (to
// rounding) k times, and a complex pair within the rounding of double coefficients of a double
// root (the local extremum misses zero by at most 4 units in the last place of the sum of the
// magnitudes of the terms) as that double root, twice.
//
// Every reported root is finite and satisfies the quartic to a relative residual
// |f(x)| / (|x|^4 + |a||x|^3 + |b||x|^2 + |c||x| + |d|) of at most 1e-14. Non-finite
// coefficients give 0.
ZELKON_API int solve_quartic(double a, double b, double c, double d, double roots[4]);

}  // namespace Zelkon
