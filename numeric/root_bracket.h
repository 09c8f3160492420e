#pragma once
// The bracketed search for one root, shared by the isolating searches of the polynomial
// solvers: on an interval where a polynomial is monotonic and changes sign, Newton's method
// kept inside the shrinking bracket, with splits of it where Newton's steps would leave it or
// shrink too slowly.

#include <cfloat>
#include <cmath>

namespace Zelkon::detail {

// p and its first two derivatives at a point, and the sum of the magnitudes of the terms of p,
// all in units where the largest term is about 1: the true values are f 2^E, scale 2^E,
// d1 2^(E - exponent) and d2 2^(E - 2 exponent) for an E that cancels from every ratio used.
struct PolynomialValue {
  double f, d1, d2, scale;
  int exponent;
};

// The Newton step f / f' and the offset sqrt(2 |f / f''|) of the quadratic model's root.
inline double newton_step(const PolynomialValue& v) {
  const double step = v.f / v.d1;
  return v.exponent == 0 ? step : std::scalbn(step, v.exponent);
}
inline double model_offset(const PolynomialValue& v) {
  const double offset = std::sqrt(std::fabs(2.0 * v.f / v.d2));
  return v.exponent == 0 ? offset : std::scalbn(offset, v.exponent);
}

// The value of p at x with its sign, 0 where the evaluation cannot decide it.
struct DecidedValue {
  PolynomialValue v;
  int sign;
};

// A point strictly inside (left, right) that halves the bracket: its middle, or where the
// bracket spans many orders of magnitude on one side of zero, the middle of its exponents (and
// zero itself when the bracket holds it), so that any bracket shrinks to rounding in fewer than
// a hundred splits (about 11 for the exponents, 53 for the significand).
inline double split_point(double left, double right) {
  if (left < 0.0 && right > 0.0) return 0.0;
  const double l = std::fabs(left), r = std::fabs(right);
  const double lo = l < r ? l : r, hi = l < r ? r : l;
  const double sign = right > 0.0 ? 1.0 : -1.0;
  if (hi > 16.0 * lo) {
    // Halfway between the exponents of lo (or of the smallest positive value, for zero) and hi.
    const int loExponent = lo > 0.0 ? std::ilogb(lo) : DBL_MIN_EXP - DBL_MANT_DIG;
    const double inside = std::ldexp(1.0, (loExponent + std::ilogb(hi)) / 2);
    if (inside > lo && inside < hi) return sign * inside;
  }
  return left + (right - left) / 2.0;
}

constexpr int kMaxBracketSteps = 256;

// Newton steps are taken while they shrink (to half the step before at most, and to a quarter
// at least every third step: a slower run is Newton's method far from a root of a different
// size, which a split of the exponents closes faster) and for no more than this many steps;
// from there on splits of the bracket finish the search.
constexpr int kMaxNewtonSteps = 96;

// The root of p in (left, right), where p is monotonic, takes the sign leftSign at left and the
// opposite sign at right (decided_value(x): p at x with its sign, 0 where the evaluation cannot
// decide it): Newton's method from `start`, kept inside the shrinking bracket and
// replaced by a split of it whenever a step would leave it or would not shrink fast enough.
template <class Decide>
double bracketed_root(const Decide& decided_value, double left, double right, int leftSign,
                      double start) {
  double x = start > left && start < right ? start : split_point(left, right);
  double lastStep = right - left;
  int slowSteps = 0;  // Newton steps in a row that shrank by less than a quarter
  for (int i = 0; i < kMaxBracketSteps; ++i) {
    const DecidedValue v = decided_value(x);
    if (v.sign == 0) return x;  // zero to the precision of the evaluation
    if (v.sign == leftSign) {
      left = x;
    } else {
      right = x;
    }
    const double step = newton_step(v.v);
    double next = x - step;
    if (std::fabs(step) <= 2.0 * DBL_EPSILON * std::fabs(x)) {
      return next >= left && next <= right ? next : x;  // converged to rounding
    }
    const double shrink = std::fabs(step) / lastStep;
    slowSteps = shrink > 0.25 ? slowSteps + 1 : 0;
    const bool newton =
        i < kMaxNewtonSteps && next > left && next < right && shrink <= 0.5 && slowSteps < 3;
    if (!newton) {
      next = split_point(left, right);
      if (!(next > left && next < right)) return x;  // the bracket is down to rounding
      slowSteps = 0;
    }
    lastStep = std::fabs(next - x);
    x = next;
  }
  return x;
}

// Where to start on the root between turn points `left` and `right` of p (either may be the
// bound, marked by a zero second derivative): a hint inside, else the root of the quadratic
// model p + p'' t^2 / 2 at the nearer turn (the one where |p| is smaller), else nothing.
inline double bracket_start(double left, const PolynomialValue& atLeft, double right,
                            const PolynomialValue& atRight, const double* hints,
                            int hintCount) {
  for (int i = 0; i < hintCount; ++i) {
    if (hints[i] > left && hints[i] < right) return hints[i];
  }
  const bool useLeft =
      atLeft.d2 != 0.0 && (atRight.d2 == 0.0 || std::fabs(atLeft.f / atLeft.scale) <=
                                                    std::fabs(atRight.f / atRight.scale));
  const PolynomialValue& at = useLeft ? atLeft : atRight;
  if (at.d2 == 0.0) return left;  // no model: split the bracket
  const double offset = model_offset(at);
  return useLeft ? left + offset : right - offset;
}

}  // namespace Zelkon::detail
