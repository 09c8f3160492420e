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
// How the roots are found and checked. One closed-form method gives candidates: Ferrari's,
// Descartes' or Neumark's resolvent cubic, chosen by the signs of the coefficients (x = 0 split
// off when d = 0; a quadratic in x^2 when a = c = 0), polished by Newton's method. They are
// reported as they are, in the order the method yields them, when a check in double precision
// proves them complete and accurate:
//   - each leaves a residual of rounding and lies within 1e-10 (relative) of a root to which
//     Newton's method converges (Kantorovich's bound);
//   - a point between every two of them has the sign the quartic must take there, so that each
//     sits alone in its own interval;
//   - with fewer than four, the sign of the discriminant shows the rest to be complex.
// Otherwise (a root lost or reported twice, clustered or multiple roots, coefficients beyond
// the range of the closed forms) every real root is found afresh by isolation: the roots of
// the derivatives split the line into intervals on which the quartic is monotonic, each
// interval on which it changes sign holds exactly one root, and bracketed Newton steps find it
// to rounding, with every sign decided by a compensated evaluation (as accurate as twice the
// precision of double, so that extrema between roots a unit in the last place of the terms
// deep still count). These roots come in ascending order; a root of multiplicity k (to
// rounding) is reported k times, and a complex pair within the rounding of double coefficients
// of a double root (the local extremum between them misses zero by at most 4 units in the last
// place of the sum of the magnitudes of the terms) as that double root, twice. A root beyond
// the largest double is not reported.
//
// Every reported root is finite and satisfies the quartic to a relative residual
// |f(x)| / (|x|^4 + |a||x|^3 + |b||x|^2 + |c||x| + |d|) of at most 1e-14 (roots in the
// subnormal range of double as closely as its coarser spacing allows). Non-finite coefficients
// give n = 0.
ZELKON_API int solve_quartic(double a, double b, double c, double d, double roots[4]);

}  // namespace Zelkon
