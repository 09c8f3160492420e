#include "numeric/polynomial_roots.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric/error_free.h"
#include "numeric/root_bracket.h"

namespace Zelkon::detail {

namespace {

// sum (high[i] + low[i]) x^(n - i), i = 0..n: coefficients from the leading one down, each the
// unevaluated sum of two doubles. high[0] is not zero.
struct Polynomial {
  int n;
  double high[kMaxPolynomialDegree + 1], low[kMaxPolynomialDegree + 1];
  double largest;  // max |high[i]|
};

// Bound on the rounding of Horner's rule in double relative to the sum of the magnitudes of
// the terms: 2n units in the roundoff for degree n, and one for the coefficients' sums, with a
// margin of 2. Beyond it the sign of a plain value is certain.
double plain_rounding(int n) { return (2.0 * n + 2.0) * DBL_EPSILON; }

// Below this, relative to the sum of the magnitudes of the terms, a compensated value is zero
// to the precision of the evaluation: (2n u)^2 (Graillat, Langlois and Louvet) with a margin of
// 2, and the coefficients' own error (1e-32 of each) besides.
double compensated_zero(int n) { return (2.0 * n * n + 4.0) * DBL_EPSILON * DBL_EPSILON; }

// When the value is evaluated again by compensated Horner's rule.
enum class Compensation { kNever, kWhereInDoubt, kAlways };

// p, p' and p'' at t by Horner's rule and the sum of the magnitudes of the terms; where the
// sign of the value is in doubt (within plain_rounding), or always, as asked, the value again
// by compensated Horner's rule (Graillat, Langlois and Louvet), as accurate as Horner's rule in
// twice the precision of double: |error| <= u |f| + (2n u)^2 scale for u = 2^-53.
PolynomialValue horner(int n, const double* high, const double* low, double t,
                       Compensation compensation) {
  const double at = std::fabs(t);
  double f = high[0] + low[0], d1 = 0.0, d2 = 0.0, scale = std::fabs(high[0]);
  for (int i = 1; i <= n; ++i) {
    d2 = d2 * t + d1;
    d1 = d1 * t + f;
    f = f * t + (high[i] + low[i]);
    scale = scale * at + std::fabs(high[i]);
  }
  if (compensation == Compensation::kAlways ||
      (compensation == Compensation::kWhereInDoubt && std::fabs(f) <= plain_rounding(n) * scale)) {
    f = compensated_horner(high[0], low[0], high + 1, low + 1, n, t);
  }
  return {f, d1, 2.0 * d2, scale, 0};
}

// Where |x| and the coefficients stay within these (degree 10 at most) and the sum of the
// magnitudes of the terms above the last, no term, partial sum or rounding error on the way
// leaves the normal range of double.
constexpr double kLargestPlainArgument = 0x1p80;
constexpr double kLargestPlainCoefficient = 0x1p100;
constexpr double kSmallestPlainScale = 0x1p-900;

PolynomialValue value_at(const Polynomial& p, double x, Compensation compensation) {
  if (std::fabs(x) <= kLargestPlainArgument && p.largest <= kLargestPlainCoefficient) {
    const PolynomialValue v = horner(p.n, p.high, p.low, x, compensation);
    if (v.scale >= kSmallestPlainScale) return v;
  }
  const int n = p.n;
  if (x == 0.0) {  // p(0), p'(0) and p''(0) are coefficients
    const double k0 = p.high[n] + p.low[n], k1 = p.high[n - 1] + p.low[n - 1];
    const double k2 = n >= 2 ? p.high[n - 2] + p.low[n - 2] : 0.0;
    return {k0, k1, 2.0 * k2, std::fabs(k0), 0};
  }
  // Far out of that range: x = t 2^e with t in [1, 2), and every term k x^m = (k 2^(m e - E))
  // t^m, scaled by the largest term's power of two 2^E (terms below 2^-1000 of it vanish).
  const int e = std::ilogb(x);
  const double t = std::scalbn(x, -e);
  int E = INT_MIN;
  for (int i = 0; i <= n; ++i) {
    if (p.high[i] != 0.0) E = std::max(E, std::ilogb(p.high[i]) + (n - i) * e);
  }
  double high[kMaxPolynomialDegree + 1] = {}, low[kMaxPolynomialDegree + 1] = {};
  for (int i = 0; i <= n; ++i) {
    const int shift = (n - i) * e - E;
    high[i] = std::scalbn(p.high[i], shift);
    low[i] = std::scalbn(p.low[i], shift);
  }
  PolynomialValue v = horner(n, high, low, t, compensation);
  v.exponent = e;
  return v;
}

int sign_of(const Polynomial& p, const PolynomialValue& v) {
  if (!(std::fabs(v.f) > compensated_zero(p.n) * v.scale)) return 0;
  return v.f > 0.0 ? 1 : -1;
}

DecidedValue decided_value(const Polynomial& p, double x) {
  const PolynomialValue v = value_at(p, x, Compensation::kWhereInDoubt);
  return {v, sign_of(p, v)};
}

// Halley's step f / f' / (1 - f f'' / (2 f'^2)): Newton's step corrected by the curvature,
// converging cubically, and from far away (where Newton's steps shrink the distance to a root
// of a degree-n polynomial only by a factor 1 - 1/n) about twice as fast. Newton's step where
// the correction would more than double it or turn it around.
double halley_step(const PolynomialValue& v) {
  const double newton = newton_step(v);
  const double h = v.f * v.d2 / (2.0 * v.d1 * v.d1);
  return h < 0.5 && h > -1.0 ? newton / (1.0 - h) : newton;
}

// How close (relative) the roots of the derivatives are taken before they split the line; a
// turn whose error could matter is polished further where it is used (turn_is_close_enough).
constexpr double kTurnAccuracy = 1e-4;

// The root of p in (left, right), where p is monotonic and takes the sign leftSign at left and
// the opposite sign at right: Newton's method (Halley's) from `start`, kept inside the
// shrinking bracket and replaced by a split of it whenever a step would leave it or would not
// shrink fast enough, with every sign decided (in twice the precision where plain Horner's
// rule cannot). With `full` it stops where the step is down to rounding, where the value is
// zero to the precision of the evaluation, or where the convergence, quadratic to judge by the
// last steps s_last and s, leaves an error of about s^3 / s_last^2, below rounding, and a last
// step from a value in twice the precision confirms it (and gives the root as accurately as
// double allows, however ill-conditioned). Without (the roots of derivatives, which only split
// the line), it stops once a Newton step is below kTurnAccuracy of the root, and *radius
// bounds the distance left (that step, for a convergence faster than linear, and the rounding
// of the value over the slope); elsewhere *radius is 0, the root being accurate to rounding.
double polished_root(const Polynomial& p, double left, double right, int leftSign,
                     double start, bool full, double* radius) {
  *radius = 0.0;
  double x = start > left && start < right ? start : split_point(left, right);
  double lastStep = right - left;
  bool lastWasNewton = false;
  int slowSteps = 0;  // Newton steps in a row that shrank by less than a quarter
  const auto inside = [&](double candidate) {
    return candidate >= left && candidate <= right ? candidate : x;
  };
  for (int i = 0; i < kMaxBracketSteps; ++i) {
    PolynomialValue v = value_at(p, x, Compensation::kNever);
    if (!(std::fabs(v.f) > plain_rounding(p.n) * v.scale)) {
      v = value_at(p, x, Compensation::kWhereInDoubt);
    }
    const int sign = sign_of(p, v);
    if (sign == 0) return x;  // zero to the precision of the evaluation
    if (sign == leftSign) {
      left = x;
    } else {
      right = x;
    }
    const double step = halley_step(v);
    double next = x - step;
    if (std::fabs(step) <= 2.0 * DBL_EPSILON * std::fabs(x)) return inside(next);
    const double s = std::fabs(step);
    slowSteps = s > 0.25 * lastStep ? slowSteps + 1 : 0;
    const bool newton =
        i < kMaxNewtonSteps && next > left && next < right && s <= 0.5 * lastStep && slowSteps < 3;
    // s^3 / s_last^2 against |next|, as ratios (the steps may be near the largest double).
    const double shrunk = s / lastStep, estimate = shrunk * shrunk * s;
    if (!full && newton && s <= kTurnAccuracy * std::fabs(next)) {
      // The last step (Newton's method converging faster than linearly, the error left is far
      // smaller), and the rounding of the value over the slope.
      const double rounding = plain_rounding(p.n) * v.scale / std::fabs(v.d1);
      *radius = s + (v.exponent == 0 ? rounding : std::scalbn(rounding, v.exponent));
      return next;
    }
    if (full && newton && lastWasNewton && estimate <= 0.5 * DBL_EPSILON * std::fabs(next)) {
      // The last step from a value in twice the precision; it confirms the estimate when it
      // is no longer than a few times the estimate (or rounding), else the search goes on.
      const double last = newton_step(value_at(p, next, Compensation::kAlways));
      if (std::fabs(last) <= 4.0 * (estimate + DBL_EPSILON * std::fabs(next))) {
        x = next;
        return inside(next - last);
      }
    }
    if (!newton) {
      next = split_point(left, right);
      if (!(next > left && next < right)) return x;  // the bracket is down to rounding
      slowSteps = 0;
    }
    lastWasNewton = newton;
    lastStep = std::fabs(next - x);
    x = next;
  }
  return x;
}

// q = p' / 16. Its coefficients k (n - i) / 16 are kept exact as sums of two doubles: the
// factor (n - i) / 16 has at most four significant bits, so after Veltkamp's split of k into
// a part of 49 bits and the rest both products are exact (the low part's own product rounds at
// 1e-32 of the coefficient); they never grow, so nothing overflows. Leading coefficients that
// underflow to zero lower the degree.
void derivative(const Polynomial& p, Polynomial* q) {
  constexpr double kSplitter = 17.0;  // 2^4 + 1
  q->n = p.n - 1;
  q->largest = 0.0;
  for (int i = 0; i <= q->n; ++i) {
    const double factor = (p.n - i) * 0.0625;
    // The split of k in units of 2^64 where 17 k would overflow (exact, k being huge).
    const bool huge = std::fabs(p.high[i]) > 0x1p1000;
    const double k = huge ? std::scalbn(p.high[i], -64) : p.high[i];
    const double c = kSplitter * k;
    const double high = c - (c - k), rest = k - high;
    q->high[i] = huge ? std::scalbn(high * factor, 64) : high * factor;
    q->low[i] = (huge ? std::scalbn(rest * factor, 64) : rest * factor) + p.low[i] * factor;
    q->largest = std::max(q->largest, std::fabs(q->high[i]));
  }
  int lead = 0;
  while (lead < q->n && q->high[lead] == 0.0) ++lead;
  if (lead > 0) {
    q->n -= lead;
    for (int i = 0; i <= q->n; ++i) {
      q->high[i] = q->high[i + lead];
      q->low[i] = q->low[i + lead];
    }
  }
}

// A local minimum above zero or maximum below it that misses zero by no more than this,
// relative to the sum of the magnitudes of the terms, is a double root of a polynomial that
// differs from the given one by the rounding of its double coefficients.
constexpr double kDoubleRootWithinRounding = 4.0 * DBL_EPSILON;

// The ends of the search: (left, right), with the sign there decided by evaluation where
// `evaluated` (else it is that of p at -infinity or +infinity: the end bounds every root), and
// a zero there reported as a root where `closed`.
struct Ends {
  double left, right;
  bool leftEvaluated, rightEvaluated, leftClosed, rightClosed;
};

// The sign of the leading term at -infinity (side -1) or +infinity (side 1).
int sign_at_infinity(const Polynomial& p, int side) {
  const int lead = p.high[0] > 0.0 ? 1 : -1;
  return side > 0 || p.n % 2 == 0 ? lead : -lead;
}

// The roots of a derivative's quadratic (which only split the line for the levels above) in
// closed form, taken in y = x 2^-s so that nothing overflows or underflows on the way, with a
// double root where the discriminant is zero to the rounding of the coefficients. False where
// dividing by the leading coefficient leaves the range of double.
bool quadratic_roots(const Polynomial& p, const Ends& ends, int* count, double* roots,
                     int* multiplicity) {
  const double lead = p.high[0] + p.low[0];
  const double k0 = (p.high[1] + p.low[1]) / lead, k1 = (p.high[2] + p.low[2]) / lead;
  if (!std::isfinite(k0) || !std::isfinite(k1)) return false;
  double found[2];
  int m[2] = {1, 1}, n = 2;
  const double largest = std::fmax(std::fabs(k0), std::sqrt(std::fabs(k1)));
  if (largest == 0.0) {
    found[0] = 0.0;
    m[0] = 2;
    n = 1;
  } else {
    const int s = std::ilogb(largest);
    const double a = std::scalbn(k0, -s), b = std::scalbn(k1, -2 * s);
    const double disc = a * a - 4.0 * b;
    if (std::fabs(disc) <= 8.0 * DBL_EPSILON * (a * a + 4.0 * std::fabs(b))) {
      found[0] = std::scalbn(-a / 2.0, s);
      m[0] = 2;
      n = 1;
    } else if (disc < 0.0) {
      n = 0;
    } else {
      const double t = -(a + (a >= 0.0 ? 1.0 : -1.0) * std::sqrt(disc)) / 2.0;
      const double other = t == 0.0 ? 0.0 : b / t;
      found[0] = std::scalbn(std::fmin(t, other), s);
      found[1] = std::scalbn(std::fmax(t, other), s);
    }
  }
  *count = 0;
  for (int i = 0; i < n; ++i) {
    // A simple root polished by Newton's method from values in twice the precision: the closed
    // form loses digits where the two roots are close (to the discriminant's cancellation),
    // and where the root is that of a multiple root of the levels above, it is reported as it
    // stands. (The polish only moves it by that error.)
    double x = found[i];
    for (int step = 0; m[i] == 1 && step < 4; ++step) {
      const double next = x - newton_step(value_at(p, x, Compensation::kAlways));
      if (!(std::fabs(next - x) <= 1e-8 * std::fabs(found[i]))) break;
      const bool converged = std::fabs(next - x) <= 2.0 * DBL_EPSILON * std::fabs(x);
      x = next;
      if (converged) break;
    }
    if (x > ends.left && x < ends.right) {
      roots[*count] = x;
      multiplicity[(*count)++] = m[i];
    }
  }
  return true;
}

// Whether a turn (a root of p') found to within `radius` decides the sign of p at the true
// turn: p moves by at most about |p''| radius^2 / 2 between them (counted four times over).
bool turn_is_close_enough(const PolynomialValue& v, double radius, int n) {
  if (radius == 0.0) return true;
  const double r = v.exponent == 0 ? radius : std::scalbn(radius, -v.exponent);
  return std::fabs(v.f) > 2.0 * std::fabs(v.d2) * r * r + compensated_zero(n) * v.scale;
}

// A turn t, known to within radius, polished to rounding by Newton's method on p' from values
// in twice the precision (kept in (left, right) and within twice the radius; at most eight
// steps, each shrinking). Where p' is too flat for that to converge, t stays as it is.
double refined_turn(const Polynomial& derivative, double t, double radius, double left,
                    double right) {
  left = std::fmax(left, t - 2.0 * radius);
  right = std::fmin(right, t + 2.0 * radius);
  double x = t, lastStep = HUGE_VAL;
  for (int i = 0; i < 8; ++i) {
    const double step = newton_step(value_at(derivative, x, Compensation::kAlways));
    const double next = x - step;
    if (!(next > left && next < right) || !(std::fabs(step) < lastStep)) break;
    x = next;
    if (std::fabs(step) <= 2.0 * DBL_EPSILON * std::fabs(x)) return x;
    lastStep = std::fabs(step);
  }
  return t;
}

// The distinct real roots of levels[0] in (left, right) (or on a closed end), ascending, each
// with its multiplicity; returns how many. levels[1], levels[2], ... are its derivatives: their
// roots, found the same way, split the interval into pieces on which p is monotonic; each
// piece at whose ends p takes opposite signs holds one simple root, and a root of p' where p
// vanishes (to the precision of the evaluation) is a root of one more than its own
// multiplicity. With withinRounding, a local extremum that misses zero by no more than the
// rounding of double coefficients counts as a double root too.
int isolated_roots(const Polynomial* levels, const Ends& ends, bool withinRounding,
                   double* roots, int* multiplicity, double* radius) {
  const Polynomial& p = levels[0];
  if (p.n == 0) return 0;  // a derivative whose leading coefficients underflowed to a constant
  if (p.n == 1) {
    const double x = -(p.high[1] + p.low[1]) / (p.high[0] + p.low[0]);
    if (!(x > ends.left && x < ends.right)) return 0;
    roots[0] = x;
    multiplicity[0] = 1;
    radius[0] = 0.0;
    return 1;
  }
  int count = 0;
  if (p.n == 2 && !withinRounding && quadratic_roots(p, ends, &count, roots, multiplicity)) {
    for (int i = 0; i < count; ++i) radius[i] = 0.0;
    return count;
  }
  double turns[kMaxPolynomialDegree];
  int turnMultiplicity[kMaxPolynomialDegree];
  double turnRadius[kMaxPolynomialDegree];
  const Ends inner{ends.left, ends.right, ends.leftEvaluated, ends.rightEvaluated, false, false};
  const int turnCount =
      isolated_roots(levels + 1, inner, false, turns, turnMultiplicity, turnRadius);

  // Every piece holds one root at most and a root at a turn leaves none in the pieces beside
  // it, so there are never more roots than pieces (the degree at most). A multiplicity is only
  // what the evaluation can tell (a cluster within its precision counts as one root): it is
  // kept below the degree, and never costs a root its place.
  const auto report = [&](double x, int m, double r) {
    roots[count] = x;
    radius[count] = r;
    multiplicity[count++] = std::min(m, p.n);
  };
  // At an end that bounds every root, p has the sign of its leading term there; no model.
  const PolynomialValue atBound{0.0, 0.0, 0.0, 1.0, 0};
  double left = ends.left;
  DecidedValue atLeft{atBound, sign_at_infinity(p, -1)};
  if (ends.leftEvaluated) {
    atLeft = decided_value(p, left);
    // A root on the end: on the first piece p moves away from zero, crossing it nowhere.
    if (atLeft.sign == 0 && ends.leftClosed) report(left, 1, 0.0);
  }
  for (int j = 0; j <= turnCount; ++j) {
    const bool last = j == turnCount;
    double right = last ? ends.right : turns[j];
    DecidedValue atRight{atBound, sign_at_infinity(p, 1)};
    if (!last || ends.rightEvaluated) atRight = decided_value(p, right);
    if (!last && !turn_is_close_enough(atRight.v, turnRadius[j], p.n)) {
      // p at the turn is too small for the turn's own error: the turn to rounding first.
      turns[j] = right = refined_turn(levels[1], right, turnRadius[j], left,
                                         j + 1 < turnCount ? turns[j + 1] : ends.right);
      turnRadius[j] = 0.0;
      atRight = decided_value(p, right);
    }
    if (atLeft.sign * atRight.sign < 0) {
      const double start = bracket_start(left, atLeft.v, right, atRight.v, nullptr, 0);
      double r;
      const double x = polished_root(p, left, right, atLeft.sign, start, withinRounding, &r);
      report(x, 1, r);
    }
    if (last) {
      if (atRight.sign == 0 && ends.rightClosed) report(right, 1, 0.0);
      break;
    }
    // A turn reported as a root (where p vanishes, or misses zero by rounding at a minimum
    // above it or a maximum below it) is first polished to rounding.
    const bool withinRoundingOfZero =
        withinRounding && turnMultiplicity[j] == 1 && atRight.v.d2 != 0.0 &&
        (atRight.v.d2 > 0.0) == (atRight.sign > 0) &&
        std::fabs(atRight.v.f) <= kDoubleRootWithinRounding * atRight.v.scale;
    if ((atRight.sign == 0 || withinRoundingOfZero) && turnRadius[j] > 0.0) {
      turns[j] = right = refined_turn(levels[1], right, turnRadius[j], left,
                                         j + 1 < turnCount ? turns[j + 1] : ends.right);
    }
    if (atRight.sign == 0) {
      report(right, turnMultiplicity[j] + 1, 0.0);
    } else if (withinRoundingOfZero) {
      report(right, 2, 0.0);
    }
    left = right;
    atLeft = atRight;
  }
  return count;
}

// ilogb of a non-zero finite double, from its bits where it is normal (no call).
inline int normal_exponent(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  return biased == 0 ? std::ilogb(x) : biased - 1023;
}

// ceil(a / b) for b > 0.
int ceil_div(int a, int b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// The exponent of a power of two beyond Fujiwara's bound 2 max |k_i / k_0|^(1/i) on the
// magnitude of every root (and so, by Gauss and Lucas, of the roots of every derivative),
// from the exponents alone: |k_i / k_0| < 2^(ilogb k_i + 1 - ilogb k_0); twice the bound, so
// that no root lies on it. INT_MAX where that exceeds the range of double.
int bound_exponent(const Polynomial& p) {
  const int lead = normal_exponent(p.high[0]);
  int exponent = INT_MIN;
  for (int i = 1; i <= p.n; ++i) {
    if (p.high[i] == 0.0) continue;
    exponent = std::max(exponent, ceil_div(normal_exponent(p.high[i]) + 1 - lead, i));
  }
  if (exponent == INT_MIN) return INT_MIN;  // x^n: only the root 0, split off before
  exponent += 2;
  return exponent > DBL_MAX_EXP - 1 ? INT_MAX : exponent;
}

// The roots of levels[0] in (lo, hi) by its derivatives' roots (computed here into
// levels[1], levels[2], ...): the method that decides every case.
int derivative_roots(Polynomial* levels, double lo, double hi, double* roots) {
  const int n = levels[0].n;
  for (int j = 1; j < n && levels[j - 1].n > 1; ++j) derivative(levels[j - 1], &levels[j]);
  const int e = bound_exponent(levels[0]);
  const bool huge = e == INT_MAX;
  const double bound = huge ? DBL_MAX : std::ldexp(1.0, e);
  Ends ends{-bound, bound, huge, huge, huge, huge};
  if (lo > -bound) ends = {lo, ends.right, true, ends.rightEvaluated, false, ends.rightClosed};
  if (hi < bound) ends = {ends.left, hi, ends.leftEvaluated, true, ends.leftClosed, false};
  if (!(ends.left < ends.right)) return 0;
  int multiplicity[kMaxPolynomialDegree];
  double radius[kMaxPolynomialDegree];
  return isolated_roots(levels, ends, true, roots, multiplicity, radius);
}

// The fast path: Descartes' rule of signs in the Bernstein basis (Collins and Akritas), on
// [-B, 0] and [0, B] for the bound B = 2^e on every root, halving the pieces it cannot decide.
// A piece is decided only where the rounding of its coefficients cannot change the answer:
// no root there (every coefficient of one sign, beyond 4 eps of the magnitudes besides, so
// that no extremum within rounding of zero is passed over), or exactly one simple root (the
// ends of opposite signs and the control polygon strictly monotonic, so p is monotonic there).
// Anything else after a few levels (clustered roots, extrema close to zero, a root on a split
// point) returns -1, and the derivatives' method decides; both give the same roots to rounding.

// Bernstein coefficients (v[j][0]), the piece [lo, lo + 2^-depth] of [0, 1] they describe,
// and those of sum |a_i| t^i (v[j][1]), which bound the rounding of the coefficients (each is
// a sum with positive weights: its error is at most (n + 1 + depth n) u times the matching
// magnitude). Pairs, so that both are carried by the same vector operations.
struct BernsteinPiece {
  double v[kMaxPolynomialDegree + 1][2];
  double lo, width;  // width 2^-depth
  int depth;
};

constexpr int kMaxBernsteinDepth = 40;
constexpr int kMaxBernsteinSplits = 80;
constexpr double kSmallestBernsteinMagnitude = 0x1p-900;  // below it rounding is not relative

// kUndecided: split further; kHopeless: p at an end of the piece is zero to rounding (a root on
// a split point, as for integer roots), which no split decides.
enum class PieceKind { kNoRoot, kOneRoot, kUndecided, kHopeless };


template <int N>
PieceKind classify(const BernsteinPiece& q) {
  // Twice the rounding bound, relative to the magnitudes.
  const double tolerance = (N + 2.0 + q.depth * (N + 1.0)) * DBL_EPSILON;
  const double exclusion = tolerance + kDoubleRootWithinRounding;
  bool positive = true, negative = true, small = false;
  for (int j = 0; j <= N; ++j) {
    const double b = q.v[j][0], s = q.v[j][1];
    small |= !(s >= kSmallestBernsteinMagnitude);
    positive &= b > exclusion * s;
    negative &= b < -exclusion * s;
  }
  if (small) return PieceKind::kUndecided;
  if (positive || negative) return PieceKind::kNoRoot;
  const double first = q.v[0][0], last = q.v[N][0];
  if (!(std::fabs(first) > tolerance * q.v[0][1] && std::fabs(last) > tolerance * q.v[N][1])) {
    return PieceKind::kHopeless;
  }
  if ((first > 0.0) == (last > 0.0)) return PieceKind::kUndecided;
  const double direction = last > first ? 1.0 - DBL_EPSILON : -(1.0 - DBL_EPSILON);
  bool monotonic = true;
  for (int j = 0; j < N; ++j) {
    monotonic &= (q.v[j + 1][0] - q.v[j][0]) * direction > tolerance * (q.v[j][1] + q.v[j + 1][1]);
  }
  return monotonic ? PieceKind::kOneRoot : PieceKind::kUndecided;
}

// de Casteljau's split of q at its middle, in place: q becomes its right half, *left the left
// one (halving is exact; each sum rounds once). After level k the coefficients 0 .. N - k are
// those of level k: the first is the left half's k-th, and the right half's are the last
// of each level.
template <int N>
void split_piece(BernsteinPiece* q, BernsteinPiece* left) {
  // In locals, fully unrolled, so that the triangle stays in registers.
  double b[N + 1], s[N + 1];
#pragma GCC unroll 11
  for (int j = 0; j <= N; ++j) {
    b[j] = q->v[j][0];
    s[j] = q->v[j][1];
  }
  left->v[0][0] = b[0];
  left->v[0][1] = s[0];
#pragma GCC unroll 10
  for (int k = 1; k <= N; ++k) {
#pragma GCC unroll 10
    for (int j = 0; j <= N - k; ++j) {
      b[j] = 0.5 * (b[j] + b[j + 1]);
      s[j] = 0.5 * (s[j] + s[j + 1]);
    }
    left->v[k][0] = b[0];
    left->v[k][1] = s[0];
    q->v[N - k][0] = b[N - k];
    q->v[N - k][1] = s[N - k];
  }
  left->depth = ++q->depth;
  left->width = q->width *= 0.5;
  left->lo = q->lo;
  q->lo += q->width;
}

// A root's bracket (left, right) in x, with the sign of p at left and a start inside.
struct Bracket {
  double left, right, start;
  int leftSign;
};

// The brackets of the real roots of p (degree N) in (0, B) (side 1) or (-B, 0) (side -1),
// B = 2^e, appended to `brackets` from 0 outwards; false where a piece stays undecided or the
// work runs over its budget.
template <int N>
bool bernstein_brackets(const Polynomial& p, int e, int side, Bracket* brackets, int* count,
                        int* splits) {
  // a_i = c_i (side 2^e)^i, all scaled by one power of two (exactly) so the largest is about 1.
  int largest = INT_MIN;
  for (int i = 0; i <= N; ++i) {
    const double c = p.high[N - i];
    if (c != 0.0) largest = std::max(largest, normal_exponent(c) + i * e);
  }
  // The factors 2^(i e - largest) as doubles (for multiplications, exact), where they are.
  if (largest - N * std::max(e, 0) < -1000 || largest - N * std::min(e, 0) > 1000) return false;
  BernsteinPiece stack[kMaxBernsteinDepth + 2];
  BernsteinPiece& root = stack[0];
  double binomial = 1.0;  // C(N, i), exact
  const double step = std::ldexp(static_cast<double>(side), e);
  double factor = std::ldexp(1.0, -largest);  // (side 2^e)^i 2^-largest
  for (int i = 0; i <= N; ++i) {
    if (i > 0) {
      binomial = binomial * (N - i + 1) / i;
      factor *= step;
    }
    const double a = p.high[N - i] * factor;
    if (a != 0.0 && std::fabs(a) < kSmallestBernsteinMagnitude) return false;
    root.v[i][0] = a / binomial;
    root.v[i][1] = std::fabs(root.v[i][0]);
  }
  // b_j = sum_i C(j, i) a_i / C(N, i): repeated sums of neighbours, each coefficient a sum
  // with positive weights.
  for (int k = 1; k <= N; ++k) {
    for (int j = N; j >= k; --j) {
      root.v[j][0] += root.v[j - 1][0];
      root.v[j][1] += root.v[j - 1][1];
    }
  }
  root.lo = 0.0;
  root.width = 1.0;
  root.depth = 0;
  int top = 1;
  while (top > 0) {
    BernsteinPiece& q = stack[top - 1];
    const PieceKind kind = classify<N>(q);
    if (kind == PieceKind::kNoRoot) {
      --top;
      continue;
    }
    if (kind == PieceKind::kOneRoot) {
      --top;
      if (*count == kMaxPolynomialDegree) return false;
      // The crossing of the control polygon, a start close to the root.
      const bool firstPositive = q.v[0][0] > 0.0;
      int j = 0;
      while (j < N - 1 && (q.v[j + 1][0] > 0.0) == firstPositive) ++j;
      const double crossing =
          q.lo + q.width * (j + q.v[j][0] / (q.v[j][0] - q.v[j + 1][0])) / N;
      const double x0 = q.lo * step, x1 = (q.lo + q.width) * step, start = crossing * step;
      const int sign0 = firstPositive ? 1 : -1;
      brackets[(*count)++] = side > 0 ? Bracket{x0, x1, start, sign0}
                                      : Bracket{x1, x0, start, -sign0};
      continue;
    }
    if (kind == PieceKind::kHopeless || q.depth >= kMaxBernsteinDepth ||
        ++*splits > kMaxBernsteinSplits) {
      return false;
    }
    // The right half (in q's place) below the left, so that the left one is taken first.
    split_piece<N>(&q, &stack[top]);
    ++top;
  }
  return true;
}

template <int N>
bool both_sides(const Polynomial& p, int e, Bracket* brackets, int* count, int* negatives) {
  int splits = 0;
  if (!bernstein_brackets<N>(p, e, -1, brackets, count, &splits)) return false;
  *negatives = *count;
  return bernstein_brackets<N>(p, e, 1, brackets, count, &splits);
}

// The real roots of p (degree 3 or more, coefficients in `p.high`, the low parts zero) on the
// whole line, ascending, by the fast path; -1 where it cannot decide.
int bernstein_roots(const Polynomial& p, bool full, double* roots) {
  if (p.n < 3) return -1;
  // bound_exponent with its margin of 2 taken off: 2^e is still beyond Fujiwara's bound, and a
  // root on it would only leave its piece undecided.
  const int e = bound_exponent(p) - 1;
  // Far beyond the range where the pieces' ends and the scaled coefficients stay exact.
  if (e < -400 || e > 400) return -1;  // INT_MIN, INT_MAX - 1 among them
  for (int i = 0; i <= p.n; ++i) {
    if (p.low[i] != 0.0) return -1;
  }
  Bracket brackets[kMaxPolynomialDegree];
  int count = 0, negatives = 0;
  bool decided = false;
  switch (p.n) {
    case 3: decided = both_sides<3>(p, e, brackets, &count, &negatives); break;
    case 4: decided = both_sides<4>(p, e, brackets, &count, &negatives); break;
    case 5: decided = both_sides<5>(p, e, brackets, &count, &negatives); break;
    case 6: decided = both_sides<6>(p, e, brackets, &count, &negatives); break;
    case 7: decided = both_sides<7>(p, e, brackets, &count, &negatives); break;
    case 8: decided = both_sides<8>(p, e, brackets, &count, &negatives); break;
    case 9: decided = both_sides<9>(p, e, brackets, &count, &negatives); break;
    default: decided = both_sides<10>(p, e, brackets, &count, &negatives); break;
  }
  if (!decided) return -1;
  // The negative side came from 0 outwards: reversed into ascending order.
  std::reverse(brackets, brackets + negatives);
  for (int i = 0; i < count; ++i) {
    const Bracket& k = brackets[i];
    double radius;
    roots[i] = polished_root(p, k.left, k.right, k.leftSign, k.start, full, &radius);
  }
  return count;
}

int roots_in(const double* c, int degree, double lo, double hi, bool full, double* roots) {
  if (degree < 1 || degree > kMaxPolynomialDegree || !(lo < hi)) return 0;
  for (int i = 0; i <= degree; ++i) {
    if (!std::isfinite(c[i])) return 0;
  }
  int n = degree;
  while (n > 0 && c[n] == 0.0) --n;  // the leading coefficient 0 lowers the degree
  int zeros = 0;
  while (zeros < n && c[zeros] == 0.0) ++zeros;  // x^zeros divides p: a root at 0
  n -= zeros;
  const bool zeroRoot = zeros > 0 && lo < 0.0 && hi > 0.0;
  int count = 0;
  if (n > 0) {
    Polynomial levels[kMaxPolynomialDegree];
    Polynomial& p = levels[0];
    p.n = n;
    p.largest = 0.0;
    for (int i = 0; i <= n; ++i) {
      p.high[i] = c[zeros + n - i];
      p.low[i] = 0.0;
      p.largest = std::max(p.largest, std::fabs(p.high[i]));
    }
    // Scaled up by a power of two (exactly; the roots stay) where the largest coefficient is
    // below 1, so that the derivatives' coefficients, which shrink by up to 16 at each step,
    // stay normal. The coefficients are never scaled down (which could lose the small ones).
    if (p.largest < 1.0) {
      const int shift = -std::ilogb(p.largest);
      // A multiplication by 2^shift where it is a double: the same, exactly, and faster.
      const double factor = shift <= 1000 ? std::ldexp(1.0, shift) : 0.0;
      for (int i = 0; i <= n; ++i) {
        p.high[i] = factor != 0.0 ? p.high[i] * factor : std::scalbn(p.high[i], shift);
      }
      p.largest = factor != 0.0 ? p.largest * factor : std::scalbn(p.largest, shift);
    }
    // On the whole line, the fast path first; where it cannot decide, the derivatives.
    const int fast = lo == -HUGE_VAL && hi == HUGE_VAL ? bernstein_roots(p, full, roots) : -1;
    if (fast >= 0) {
      count = fast;
    } else {
      count = derivative_roots(levels, lo, hi, roots);
    }
  }
  if (zeroRoot) {
    // Into its place among the others.
    int k = count;
    while (k > 0 && roots[k - 1] > 0.0) {
      roots[k] = roots[k - 1];
      --k;
    }
    roots[k] = 0.0;
    ++count;
  }
  // Distinct roots closer than the smallest subnormal round to one value (to 0, beside a root
  // at 0 split off): reported once. A root within rounding of an end of the interval may round
  // onto it: it is left out, the interval being open.
  int distinct = 0;
  for (int i = 0; i < count; ++i) {
    if (!(roots[i] > lo && roots[i] < hi)) continue;
    if (distinct == 0 || roots[i] != roots[distinct - 1]) roots[distinct++] = roots[i];
  }
  return distinct;
}

}  // namespace

int real_polynomial_roots(const double* coefficients, int degree, double* roots) {
  return roots_in(coefficients, degree, -HUGE_VAL, HUGE_VAL, true, roots);
}

int real_polynomial_root_seeds(const double* coefficients, int degree, double* roots) {
  return roots_in(coefficients, degree, -HUGE_VAL, HUGE_VAL, false, roots);
}

int real_polynomial_roots_in(const double* coefficients, int degree, double lo, double hi,
                             double* roots) {
  return roots_in(coefficients, degree, lo, hi, true, roots);
}

}  // namespace Zelkon::detail
