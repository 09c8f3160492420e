#pragma once
// Real roots of the five-point method's degree-10 polynomial.
//
// Interim: isolation by the roots of the derivatives with safeguarded Newton steps, until
// the library's shared real-root solver takes its place behind this one call.

#include <cmath>

namespace Zelkon {
namespace detail {

// p(x) for ascending coefficients c[0..d].
inline double evaluate_ascending(const double* c, int d, double x) {
  double v = c[d];
  for (int i = d - 1; i >= 0; --i) v = v * x + c[i];
  return v;
}

// The root of c in [lo, hi] where c changes sign once (flo = c(lo)): Newton steps from x
// kept inside the bracket, bisection when a step leaves it.
inline double bracketed_root(const double* c, int d, double lo, double hi, double flo,
                             double x) {
  for (int it = 0; it < 100; ++it) {
#ifdef COUNT_ITERS
    ++g_iters;
#endif
    // Horner for c, c' and the rounding bound of the evaluation (sum of |c_i| |x|^i).
    const double ax = std::fabs(x);
    double f = c[d], df = 0.0, size = std::fabs(c[d]);
    for (int i = d - 1; i >= 0; --i) {
      df = df * x + f;
      f = f * x + c[i];
      size = size * ax + std::fabs(c[i]);
    }
    if (std::fabs(f) <= 4e-16 * size) return x;  // at the rounding level of the evaluation
    if ((f > 0.0) == (flo > 0.0)) {
      lo = x;
    } else {
      hi = x;
    }
    double next = x - f / df;
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (next == x || hi - lo <= 4e-16 * std::fabs(next)) return next;
    x = next;
  }
  return x;
}

// Whether c(x) = fx lies within kTangent of the evaluation's rounding bound of zero: at a
// critical point x, a double root (or two roots closer than rounding separates).
constexpr double kTangent = 1e-9;
inline bool near_tangent(const double* c, int d, double x, double fx) {
  const double ax = std::fabs(x);
  double size = std::fabs(c[d]);
  for (int i = d - 1; i >= 0; --i) size = size * ax + std::fabs(c[i]);
  return std::fabs(fx) <= kTangent * size;
}

// Ascending real roots of c[0] + c[1] x + ... + c[degree] x^degree (degree <= 10), written to
// roots; returns their count. The roots of each derivative split the line into intervals on
// which the polynomial above it is monotone, so every sign change between neighbours holds
// exactly one root: from the linear derivative up to the polynomial itself. Roots of even
// multiplicity (no sign change) are found only as far as rounding makes them cross.
inline int degree_ten_real_roots(const double* coefficients, int degree, double* roots) {
  while (degree > 0 && coefficients[degree] == 0.0) --degree;
  if (degree < 1) return 0;
  // d[k]: the (degree - k)-th derivative, monic, of degree k.
  double d[11][11];
  const double lead = coefficients[degree];
  for (int i = 0; i <= degree; ++i) d[degree][i] = coefficients[i] / lead;
  for (int k = degree - 1; k >= 1; --k)
    for (int i = 0; i <= k; ++i) d[k][i] = d[k + 1][i + 1] * (i + 1) / (k + 1);
  // Fujiwara's bound on the roots of the polynomial, 2 max |a_(n-i)|^(1/i) (the last term
  // halved); by Gauss and Lucas it bounds the roots of every derivative too.
  double bound = 0.0;
  for (int i = 1; i <= degree; ++i) {
    const double a = std::fabs(d[degree][degree - i]) * (i == degree ? 0.5 : 1.0);
    if (a > 0.0) bound = std::fmax(bound, std::pow(a, 1.0 / i));
  }
  bound = 2.0 * bound + 1e-300;
  double found[10];
  int count = 1;
  found[0] = -d[1][0];
  for (int k = 2; k <= degree; ++k) {
    double next[10];
    int m = 0;
    double a = -bound;
    double fa = evaluate_ascending(d[k], k, a);
    for (int j = 0; j <= count; ++j) {
      const double b = j < count ? std::fmin(std::fmax(found[j], -bound), bound) : bound;
      if (!(b > a) && j < count) continue;
      const double fb = evaluate_ascending(d[k], k, b);
      if (fa == 0.0) {
        if (m == 0 || next[m - 1] != a) next[m++] = a;
      } else if (k == degree && j > 0 && j < count + 1 && fb != 0.0 &&
                 (fa > 0.0) == (fb > 0.0) && near_tangent(d[k], k, a, fa)) {
        // p touches zero at the critical point a without crossing (to rounding): a double
        // root, or two close roots that rounding merged.
        next[m++] = a;
      } else if (fb != 0.0 && (fa > 0.0) != (fb > 0.0)) {
        // Beyond the outermost critical point every derivative keeps its sign there, so
        // Newton from the outer end converges monotonically; inside, from the middle.
        const double start = j == 0 ? a : j == count ? b : 0.5 * (a + b);
        next[m++] = bracketed_root(d[k], k, a, b, fa, start);
      }
      a = b;
      fa = fb;
      if (m >= k) break;
    }
    if (fa == 0.0 && m < k && (m == 0 || next[m - 1] != a)) next[m++] = a;
    for (int i = 0; i < m; ++i) found[i] = next[i];
    count = m;
  }
  for (int i = 0; i < count; ++i) roots[i] = found[i];
  return count;
}

}  // namespace detail
}  // namespace Zelkon
