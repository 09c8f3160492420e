#include "numeric/quartic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "numeric/error_free.h"
#include "numeric/root_bracket.h"

namespace Zelkon::detail {

namespace {

constexpr int kPolishSteps = 15;

// Newton's method on a polynomial, stopping once the steps are down to rounding: a step that
// moves x by no more than rounding, or one longer than the step before (converging, Newton's
// steps shrink; beside clustered roots they shrink only down to the rounding of f, and from
// there they wander). Further steps would only trade the last bits, so the root is the same to
// rounding. value_and_slope(v, &f, &df) evaluates the polynomial and its derivative.
template <class ValueAndSlope>
void newton_to_rounding(const ValueAndSlope& value_and_slope, double* x, int maxSteps) {
  double v = *x, lastStep = HUGE_VAL;
  for (int i = 0; i < maxSteps; ++i) {
    double f, df;
    value_and_slope(v, &f, &df);
    if (f == 0.0 || df == 0.0) break;
    const double step = std::fabs(f / df);
    if (step > lastStep) break;
    v -= f / df;
    if (step <= 4.0 * DBL_EPSILON * std::fabs(v)) break;
    lastStep = step;
  }
  *x = v;
}

// Strict sign: -1, 0 or +1.
int sign_of(double v) { return (v > 0.0) - (v < 0.0); }

bool same_strict_sign(double u, double v) { return sign_of(u) * sign_of(v) > 0; }
bool opposite_strict_sign(double u, double v) { return sign_of(u) * sign_of(v) < 0; }

void clamp_magnitude(double* v, double bound) {
  if (*v > bound) {
    *v = bound;
  } else if (*v < -bound) {
    *v = -bound;
  }
}

void append_quadratic(double h, double g, QuarticRootSet* set) {
  double pair[2];
  if (solve_quadratic(h, g, pair)) {
    set->roots[set->count++] = pair[0];
    set->roots[set->count++] = pair[1];
  }
}

void make_set(double h1, double g1, double h2, double g2, QuarticRootSet* set) {
  append_quadratic(h1, g1, set);
  append_quadratic(h2, g2, set);
}

// Relative residual |p(x)| / sum |terms| of the cubic x^3 + p x^2 + q x + r at x, in extended
// precision (the powers of any finite x neither overflow nor underflow there). Non-finite x,
// and NaN coefficients, give infinity.
long double cubic_residual(double p, double q, double r, double x) {
  if (!std::isfinite(x)) return HUGE_VALL;
  const long double X = x, ax = std::fabs(X);
  const long double f = ((X + p) * X + q) * X + r;
  const long double scale = ((ax + std::fabs(p)) * ax + std::fabs(q)) * ax + std::fabs(r);
  if (std::isnan(f) || std::isnan(scale)) return HUGE_VALL;
  if (std::isinf(scale) || scale == 0.0L) return 0.0L;  // scale 0: x = 0 and p = x^3
  return std::fabs(f) / scale;
}

// A cubic root is taken as accurate when it satisfies the cubic to this relative residual; a
// polished simple root leaves rounding, about 1e-16, and a collapsed pair about 1e-10.
constexpr double kCubicRootResidual = 1e-12;

// Decided in double where its rounding (well below 8 units in the last place of the sum of the
// magnitudes of the terms) cannot matter, else in extended precision.
bool satisfies_cubic(double p, double q, double r, double x) {
  const double ax = std::fabs(x);
  const double f = std::fabs(((x + p) * x + q) * x + r);
  const double scale = ((ax + std::fabs(p)) * ax + std::fabs(q)) * ax + std::fabs(r);
  if (scale >= 1e-290 && scale <= 1e290) {  // no overflow or underflow on the way
    const double bound = kCubicRootResidual * scale, rounding = 8.0 * DBL_EPSILON * scale;
    if (f + rounding <= bound) return true;
    if (f - rounding > bound) return false;
  }
  return cubic_residual(p, q, r, x) <= kCubicRootResidual;
}

}  // namespace

// More real roots win; among equal counts the smaller error; on a tie the lower index.
int pick_quartic_root_set(const QuarticRootSet* sets, int setCount, double roots[4]) {
  int best = 0;
  for (int j = 1; j < setCount; ++j) {
    if (sets[best].count < sets[j].count ||
        (sets[j].count == sets[best].count && sets[j].error < sets[best].error)) {
      best = j;
    }
  }
  for (int k = 0; k < 4; ++k) roots[k] = sets[best].roots[k];
  return sets[best].count;
}

bool solve_quadratic(double beta, double gamma, double roots[2]) {
  const double disc = beta * beta - 4.0 * gamma;
  if (disc < 0.0) return false;
  const double sgn = beta >= 0.0 ? 1.0 : -1.0;
  const double t = -(beta + sgn * std::sqrt(disc)) / 2.0;
  roots[0] = t;
  // t is zero only for x^2 = 0, whose second root is zero too (gamma / t would be 0/0).
  roots[1] = t == 0.0 ? 0.0 : gamma / t;
  return true;
}

void polish_cubic_root(double p, double q, double r, double* x, int maxSteps) {
  double v = *x;
  for (int i = 0; i < maxSteps; ++i) {
    const double f = ((v + p) * v + q) * v + r;
    const double df = (2.0 * p + 3.0 * v) * v + q;
    if (f == 0.0 || df == 0.0) break;
    v -= f / df;
  }
  *x = v;
}

void polish_quartic_root(double a, double b, double c, double d, double* x, int maxSteps) {
  double v = *x;
  for (int i = 0; i < maxSteps; ++i) {
    const double f = (((v + a) * v + b) * v + c) * v + d;
    const double df = ((4.0 * v + 3.0 * a) * v + 2.0 * b) * v + c;
    if (f == 0.0 || df == 0.0) break;
    v -= f / df;
  }
  *x = v;
}

namespace {

// polish_cubic_root, stopping once the steps are down to rounding.
void polish_cubic_to_rounding(double p, double q, double r, double* x) {
  newton_to_rounding(
      [=](double v, double* f, double* df) {
        *f = ((v + p) * v + q) * v + r;
        *df = (2.0 * p + 3.0 * v) * v + q;
      },
      x, kPolishSteps);
}

// Two roots close together beside a distant third collapse in the trigonometric form (the
// angle loses its digits), and Newton's method cannot separate them again. The largest root
// that satisfies the cubic stays accurate: divide it out and take the other two from the
// quadratic factor x^2 + beta x + gamma, where gamma = -r / x0 and beta = p + x0 or, when that
// sum cancels worse, (gamma - q) / x0. They replace the old pair when they fit the cubic
// better.
void redo_close_cubic_roots(double p, double q, double r, double roots[3]) {
  int big = -1;
  for (int i = 0; i < 3; ++i) {
    if (satisfies_cubic(p, q, r, roots[i]) &&
        (big < 0 || std::fabs(roots[i]) > std::fabs(roots[big]))) {
      big = i;
    }
  }
  if (big < 0 || roots[big] == 0.0) return;
  const double x0 = roots[big];
  const double gamma = -r / x0;
  const bool sumCancelsLess =
      std::fabs(p) + std::fabs(x0) <= (std::fabs(q) + std::fabs(gamma)) / std::fabs(x0);
  const double beta = sumCancelsLess ? p + x0 : (gamma - q) / x0;
  double pair[2];
  if (!solve_quadratic(beta, gamma, pair)) pair[0] = pair[1] = -beta / 2.0;  // a double root
  for (double& x : pair) polish_cubic_to_rounding(p, q, r, &x);
  const int i1 = (big + 1) % 3, i2 = (big + 2) % 3;
  if (std::fmax(cubic_residual(p, q, r, pair[0]), cubic_residual(p, q, r, pair[1])) <
      std::fmax(cubic_residual(p, q, r, roots[i1]), cubic_residual(p, q, r, roots[i2]))) {
    // Keep the slots' order: the larger of the pair where the larger stood.
    if ((roots[i1] < roots[i2]) != (pair[0] < pair[1])) std::swap(pair[0], pair[1]);
    roots[i1] = pair[0];
    roots[i2] = pair[1];
  }
}

}  // namespace

int solve_cubic(double p, double q, double r, double roots[3]) {
  // Beyond this magnitude squaring overflows; initialised once, safely for any thread.
  static const double overflow = std::sqrt(DBL_MAX);

  if (r == 0.0) {
    double t[2];
    if (!solve_quadratic(p, q, t)) {
      roots[0] = 0.0;
      return 1;
    }
    double x0 = t[0], x1 = t[1], x2 = 0.0;
    if (x0 < x1) std::swap(x0, x1);
    if (x1 < 0.0) {
      std::swap(x1, x2);
      if (x0 < 0.0) std::swap(x0, x1);
    }
    roots[0] = x0;
    roots[1] = x1;
    roots[2] = x2;
    return 3;
  }
  if (p == 0.0 && q == 0.0) {
    roots[0] = roots[1] = roots[2] = std::cbrt(-r);
    return 3;
  }
  if (std::fabs(p) > overflow) {
    roots[0] = -p;
    return 1;
  }
  if (q > overflow) {
    roots[0] = -r / q;
    return 1;
  }
  if (q < -overflow) {
    roots[0] = -std::sqrt(-q);
    return 1;
  }
  if (std::fabs(r) > overflow) {
    roots[0] = -std::cbrt(r);
    return 1;
  }

  const double v = (p / 3.0) * (2.0 * p * p / 9.0 - q) + r;
  if (std::fabs(v) > overflow) {
    roots[0] = -p;
    return 1;
  }
  const double u = q / 3.0 - p * p / 9.0;
  const double w = 2.0 * u;
  if (std::fabs(w) > overflow || w * w > overflow) {
    if (p != 0.0) {
      roots[0] = -q / p;
    } else if (q > 0.0) {
      roots[0] = -r / q;
    } else if (q == 0.0) {
      roots[0] = 0.0;
    } else {
      roots[0] = -std::sqrt(-q);
    }
    return 1;
  }

  const double disc = v * v + w * w * u;  // v^2 + 4 u^3
  const double shift = p / 3.0;
  if (disc <= 0.0 && u < 0.0) {
    // Three real roots: trigonometric form.
    double s = std::sqrt(-u);
    if (p > 0.0) s = -s;
    const double t = s * -u;
    if (t == 0.0) {
      roots[0] = -shift;
      return 1;
    }
    // Rounding can push the cosine just past +-1 near a double root; acos would give NaN.
    const double k = std::cos(std::acos(std::fmax(-1.0, std::fmin(1.0, -v / (2.0 * t)))) / 3.0);
    roots[0] = 2.0 * s * k - shift;
    const double m = 1.0 - k * k;
    if (m < 0.0) return 1;
    const double n = std::sqrt(3.0) * std::sqrt(m);
    roots[1] = (-k + n) * s - shift;
    roots[2] = (-k - n) * s - shift;
    for (int i = 0; i < 3; ++i) polish_cubic_to_rounding(p, q, r, &roots[i]);
    if (!satisfies_cubic(p, q, r, roots[0]) || !satisfies_cubic(p, q, r, roots[1]) ||
        !satisfies_cubic(p, q, r, roots[2])) {
      redo_close_cubic_roots(p, q, r, roots);
    }
    return 3;
  }
  if (disc <= 0.0) {
    // u >= 0 here, so u = v = 0: a triple root.
    roots[0] = roots[1] = roots[2] = std::cbrt(v) - shift;
    return 3;
  }

  // One real root by Cardano's formula, the cube roots taken so that nothing cancels.
  const double s = std::sqrt(disc);
  // cbrt(2 / w) is 1 / cbrt(w / 2): one cube root serves both terms.
  if (v >= 0.0) {
    const double k = std::cbrt((s + v) / 2.0);
    roots[0] = u / k - k - shift;
  } else {
    const double k = std::cbrt((s - v) / 2.0);
    roots[0] = k - u / k - shift;
  }
  polish_cubic_to_rounding(p, q, r, &roots[0]);
  double rest[2];
  if (solve_quadratic(p + roots[0], -r / roots[0], rest)) {
    roots[1] = rest[0];
    roots[2] = rest[1];
    return 3;
  }
  return 1;
}

double quartic_root_error(double a, double b, double c, double d, const double* roots,
                          int count) {
  double worst = 0.0;
  for (int i = 0; i < count; ++i) {
    const double x = roots[i];
    const double f = (((x + a) * x + b) * x + c) * x + d;
    double e = 0.0;
    if (f != 0.0) {
      const double d1 = ((4.0 * x + 3.0 * a) * x + 2.0 * b) * x + c;
      const double d2 = (12.0 * x + 6.0 * a) * x + 2.0 * b;
      const double d3 = 24.0 * x + 6.0 * a;
      if (d1 != 0.0) {
        e = std::fabs(f / d1);
      } else if (d2 != 0.0) {
        e = std::sqrt(std::fabs(f / d2));
      } else if (d3 != 0.0) {
        e = std::cbrt(std::fabs(f / d3));
      } else {
        e = std::sqrt(std::sqrt(std::fabs(f) / 24.0));
      }
    }
    if (e > worst) worst = e;
  }
  return worst;
}

namespace {

// pick_quartic_root_set, with the error estimates computed only where they decide: for the
// sets of the largest count, when more than one has it.
int pick_root_set(double a, double b, double c, double d, QuarticRootSet* sets, int setCount,
                  double roots[4]) {
  int most = 0, withMost = 0;
  for (int j = 0; j < setCount; ++j) {
    if (sets[j].count > most) {
      most = sets[j].count;
      withMost = 0;
    }
    if (sets[j].count == most) ++withMost;
  }
  if (withMost > 1) {
    for (int j = 0; j < setCount; ++j) {
      if (sets[j].count == most) {
        sets[j].error = quartic_root_error(a, b, c, d, sets[j].roots, sets[j].count);
      }
    }
  }
  return pick_quartic_root_set(sets, setCount, roots);
}

}  // namespace

int quartic_descartes(double a, double b, double c, double d, double roots[4]) {
  const double a2 = a * a;
  const double P = b - 0.375 * a2;
  const double Q = (0.125 * a2 - 0.5 * b) * a + c;
  const double R = (0.0625 * b - 0.01171875 * a2) * a2 + d - 0.25 * a * c;

  double y[3];
  const int ny = solve_cubic(2.0 * P, P * P - 4.0 * R, -Q * Q, y);
  QuarticRootSet sets[3];
  for (int j = 0; j < ny; ++j) {
    if (y[j] <= 0.0) continue;
    const double s = std::sqrt(y[j]);
    const double t = Q / s;
    make_set(-s, (y[j] + P + t) / 2.0, s, (y[j] + P - t) / 2.0, &sets[j]);
    for (int k = 0; k < sets[j].count; ++k) sets[j].roots[k] -= a / 4.0;
  }
  return pick_root_set(a, b, c, d, sets, ny, roots);
}

int quartic_ferrari(double a, double b, double c, double d, double roots[4]) {
  const double quarterA2 = a * a / 4.0;
  double y[3];
  const int ny = solve_cubic(b, a * c - 4.0 * d, c * c + (quarterA2 - b) * 4.0 * d, y);
  QuarticRootSet sets[3];
  for (int j = 0; j < ny; ++j) {
    const double yj = y[j];
    const double e = quarterA2 - b - yj;
    const double f = yj * yj / 4.0 - d;
    if (e < 0.0 && f < 0.0) continue;
    const double g = -(c / 2.0 + a * yj / 4.0);
    const bool consistent = sign_of(a) * sign_of(yj) * sign_of(c) >= 0;

    double E, F;
    if (consistent && (b >= 0.0 || yj >= 0.0) && d < 0.0) {
      F = std::sqrt(f);
      E = g / F;
    } else if (consistent && b < 0.0 && yj < 0.0) {
      E = std::sqrt(e);
      F = g / E;
    } else {
      E = e > 0.0 ? std::sqrt(e) : 0.0;
      F = f > 0.0 ? std::sqrt(f) : 0.0;
      if (g < 0.0) F = -F;
    }

    double p1 = a / 2.0 - E, p2 = a / 2.0 + E;
    if ((b > 0.0 && yj > 0.0) || (b < 0.0 && yj < 0.0)) {
      if (same_strict_sign(a, E)) {
        p1 = (b + yj) / p2;
      } else if (opposite_strict_sign(a, E)) {
        p2 = (b + yj) / p1;
      }
    }
    double q1 = -yj / 2.0 + F, q2 = -yj / 2.0 - F;
    if (opposite_strict_sign(F, yj)) {
      q2 = d / q1;
    } else if (same_strict_sign(F, yj)) {
      q1 = d / q2;
    }

    make_set(p2, q1, p1, q2, &sets[j]);
  }
  return pick_root_set(a, b, c, d, sets, ny, roots);
}

int quartic_neumark(double a, double b, double c, double d, double roots[4]) {
  const double a2 = a * a;
  double y[3];
  const int ny = solve_cubic(-2.0 * b, a * c + b * b - 4.0 * d, a2 * d - a * b * c + c * c, y);
  QuarticRootSet sets[3];
  for (int j = 0; j < ny; ++j) {
    const double yj = y[j];
    const double g = b - yj;
    const double P = a2 - 4.0 * yj;
    const double Q = g * g - 4.0 * d;
    if (P < 0.0 || Q < 0.0) continue;
    const double W1 = a2 + 4.0 * yj;
    const double W2 = d > 0.0 ? g * g + 4.0 * d : Q;

    double G, H;
    if (yj < 0.0 || W1 * Q < W2 * P) {
      const double s = std::sqrt(P);
      H = s / 2.0;
      G = s == 0.0 ? 0.0 : (a * g / 2.0 - c) / s;
    } else {
      const double s = std::sqrt(Q);
      G = s / 2.0;
      H = s == 0.0 ? 0.0 : (a * g / 2.0 - c) / s;
    }

    double g1 = g / 2.0 - G, g2 = g / 2.0 + G;
    const double gmax = std::fmax(std::fabs(g1), std::fabs(g2));
    if (same_strict_sign(g / 2.0, G)) {
      g1 = d / g2;
    } else if (opposite_strict_sign(g / 2.0, G)) {
      g2 = d / g1;
    }
    clamp_magnitude(&g1, gmax);
    clamp_magnitude(&g2, gmax);

    double h1 = a / 2.0 - H, h2 = a / 2.0 + H;
    const double hmax = std::fmax(std::fabs(h1), std::fabs(h2));
    if (same_strict_sign(a / 2.0, H)) {
      h1 = yj / h2;
    } else if (opposite_strict_sign(a / 2.0, H)) {
      h2 = yj / h1;
    }
    clamp_magnitude(&h1, hmax);
    clamp_magnitude(&h2, hmax);

    make_set(h2, g2, h1, g1, &sets[j]);
  }
  return pick_root_set(a, b, c, d, sets, ny, roots);
}

namespace {

using QuarticMethod = int (*)(double, double, double, double, double*);

// Descartes' method on the mirrored quartic (x -> -x), its roots mirrored back.
int quartic_descartes_mirrored(double a, double b, double c, double d, double roots[4]) {
  const int count = quartic_descartes(-a, b, -c, d, roots);
  for (int k = 0; k < 4; ++k) roots[k] = -roots[k];
  return count;
}

// polish_quartic_root, stopping once the steps are down to rounding.
void polish_to_rounding(double a, double b, double c, double d, double* x, int maxSteps) {
  newton_to_rounding(
      [=](double v, double* f, double* df) {
        *f = (((v + a) * v + b) * v + c) * v + d;
        *df = ((4.0 * v + 3.0 * a) * v + 2.0 * b) * v + c;
      },
      x, maxSteps);
}

// ---- The cross-check of a method's roots, in double precision ----

// The quartic, its first two derivatives and the sum of the magnitudes of its terms at x.
struct QuarticValue {
  double f, d1, d2, scale;
};

QuarticValue quartic_value(double a, double b, double c, double d, double x) {
  const double ax = std::fabs(x);
  return {(((x + a) * x + b) * x + c) * x + d, ((4.0 * x + 3.0 * a) * x + 2.0 * b) * x + c,
          (12.0 * x + 6.0 * a) * x + 2.0 * b,
          (((ax + std::fabs(a)) * ax + std::fabs(b)) * ax + std::fabs(c)) * ax + std::fabs(d)};
}

// Bound on the rounding error of Horner's rule for the quartic in double, relative to the sum
// of the magnitudes of its terms (2n units in the last place for degree n, with a margin of 2).
constexpr double kEvaluationError = 8.0 * DBL_EPSILON;

// A root found by polishing counts only when it leaves no more than rounding.
constexpr double kConvergedResidual = 16.0 * DBL_EPSILON;

// The rounding bounds above are relative; they hold while no partial result falls below the
// normal range of double (whose absolute rounding is 2^-1075): where the sum of the magnitudes
// of the terms is at least this, the absolute rounding of the ten or so operations on the way
// stays far below them.
constexpr double kSmallestScale = 0x1p-990;

// The sign of p(x) when rounding cannot have decided it; 0 otherwise.
int decided_sign(double a, double b, double c, double d, double x) {
  const QuarticValue q = quartic_value(a, b, c, d, x);
  if (!(q.scale >= kSmallestScale && q.scale <= DBL_MAX)) return 0;
  if (!(std::fabs(q.f) > kEvaluationError * q.scale)) return 0;
  return q.f > 0.0 ? 1 : -1;
}

// A method's root is kept only when double precision places it within this (relative) of the
// true root; beside clustered roots, where the rounding of f over the small slope leaves it
// less accurate, the isolating search finds it to rounding instead.
constexpr double kLargestRadius = 1e-10;

// Radius around x that holds a root of the quartic, when x is a converged simple root: its
// residual is rounding, and Newton's method from x converges (Kantorovich: with
// h = |f f''| / f'^2 at most 1/2 a root lies within 2 |f / f'|; 1/8 is asked for, and |f| is
// counted with its rounding). Negative when x is none, or when the radius exceeds
// kLargestRadius |x|.
double root_radius(double a, double b, double c, double d, double x) {
  if (!std::isfinite(x)) return -1.0;
  if (x == 0.0) return d == 0.0 && c != 0.0 ? 0.0 : -1.0;  // p(0) = d and p'(0) = c, exactly
  const QuarticValue q = quartic_value(a, b, c, d, x);
  if (!(q.scale >= kSmallestScale && q.scale <= DBL_MAX)) return -1.0;
  if (!(std::fabs(q.f) <= kConvergedResidual * q.scale)) return -1.0;
  const double f = std::fabs(q.f) + kEvaluationError * q.scale;
  if (!(8.0 * f * std::fabs(q.d2) <= q.d1 * q.d1) || q.d1 == 0.0) return -1.0;
  const double radius = 2.0 * f / std::fabs(q.d1);
  return radius <= kLargestRadius * std::fabs(x) ? radius : -1.0;
}

// The depressed form y^4 + P y^2 + Q y + R of the quartic (x = y - a/4), with bounds on the
// rounding of P, Q and R: 4 units in the last place of the sum of the magnitudes of their terms.
struct DepressedQuartic {
  double P, Q, R, errorP, errorQ, errorR;
};

DepressedQuartic depressed(double a, double b, double c, double d) {
  const double a2 = a * a, e = 4.0 * DBL_EPSILON;
  return {b - 0.375 * a2,
          (0.125 * a2 - 0.5 * b) * a + c,
          (0.0625 * b - 0.01171875 * a2) * a2 + d - 0.25 * a * c,
          e * (std::fabs(b) + 0.375 * a2),
          e * ((0.125 * a2 + 0.5 * std::fabs(b)) * std::fabs(a) + std::fabs(c)),
          e * ((0.0625 * std::fabs(b) + 0.01171875 * a2) * a2 + std::fabs(d) +
               0.25 * std::fabs(a * c))};
}

// The six monomials of the discriminant of y^4 + P y^2 + Q y + R.
void discriminant_terms(double P, double Q, double R, double* terms) {
  const double P2 = P * P, Q2 = Q * Q, R2 = R * R;
  terms[0] = 256.0 * R2 * R;
  terms[1] = -128.0 * P2 * R2;
  terms[2] = 144.0 * P * Q2 * R;
  terms[3] = -27.0 * Q2 * Q2;
  terms[4] = 16.0 * P2 * P2 * R;
  terms[5] = -4.0 * P2 * P * Q2;
}

// The sign of the discriminant of the quartic: negative for two distinct real roots and a
// complex pair; positive for four distinct real roots or two complex pairs; 0 when rounding
// could have decided it. Taken from the depressed form, where beside crowded roots P, Q and R
// are small and the six terms cancel far less than the sixteen in a, b, c, d would. The
// rounding of P, Q and R moves each term by at most its magnitude at (|P| + eP, |Q| + eQ,
// |R| + eR) less that at (|P|, |Q|, |R|); the sum itself rounds by at most 16 units in the last
// place of the sum of the magnitudes; the sign counts when the sum exceeds twice both.
int discriminant_sign(double a, double b, double c, double d) {
  const DepressedQuartic q = depressed(a, b, c, d);
  double terms[6], high[6];
  discriminant_terms(q.P, q.Q, q.R, terms);
  discriminant_terms(std::fabs(q.P) + q.errorP, std::fabs(q.Q) + q.errorQ,
                     std::fabs(q.R) + q.errorR, high);
  double sum = 0.0, magnitude = 0.0, inherited = 0.0;
  for (int i = 0; i < 6; ++i) {
    sum += terms[i];
    magnitude += std::fabs(terms[i]);
    inherited += std::fabs(high[i]) - std::fabs(terms[i]);  // |term| is its value at |P|, |Q|, |R|
  }
  const double bound = 16.0 * DBL_EPSILON * magnitude + inherited;
  if (!(magnitude >= kSmallestScale && bound <= DBL_MAX)) return 0;
  if (!(std::fabs(sum) > 2.0 * bound)) return 0;
  return sum > 0.0 ? 1 : -1;
}

// True when the quartic certainly has no real root: its discriminant is positive and, in the
// depressed form, P or 64R - 16P^2 is positive (otherwise it has four).
bool certainly_no_real_root(double a, double b, double c, double d) {
  if (discriminant_sign(a, b, c, d) <= 0) return false;
  const DepressedQuartic q = depressed(a, b, c, d);
  if (q.P > 2.0 * q.errorP) return true;
  const double D = 64.0 * q.R - 16.0 * q.P * q.P;
  const double errorD = 64.0 * q.errorR + 16.0 * (2.0 * std::fabs(q.P) + q.errorP) * q.errorP +
                        4.0 * DBL_EPSILON * (64.0 * std::fabs(q.R) + 16.0 * q.P * q.P);
  return D > 2.0 * errorD;
}

void sort_ascending(double* x, int count) {
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && x[j] < x[j - 1]; --j) std::swap(x[j], x[j - 1]);
  }
}

// True when the count roots (0, 2 or 4) are provably every real root of the quartic, each
// converged: sorted, every two neighbours are separated by a point where the quartic takes the
// sign it must have between them (negative, positive, negative), which places one root between
// every two such points; each value lies within rounding of the root of its own interval; and,
// with fewer than four, the discriminant shows that the other roots are complex.
bool roots_are_certain(double a, double b, double c, double d, const double* roots, int count) {
  if (count == 0) return certainly_no_real_root(a, b, c, d);
  if (count != 2 && count != 4) return false;
  double x[4], radius[4];
  for (int i = 0; i < count; ++i) x[i] = roots[i];
  sort_ascending(x, count);
  for (int i = 0; i < count; ++i) {
    radius[i] = root_radius(a, b, c, d, x[i]);
    if (radius[i] < 0.0) return false;
  }
  for (int i = 0; i + 1 < count; ++i) {
    const double between = 0.5 * x[i] + 0.5 * x[i + 1];
    const int expected = i == 1 ? 1 : -1;
    if (decided_sign(a, b, c, d, between) != expected) return false;
    if (!(x[i] + radius[i] < between && x[i + 1] - radius[i + 1] > between)) return false;
  }
  return count == 4 || discriminant_sign(a, b, c, d) < 0;
}

// ---- Isolation of every real root, in double-double precision ----
//
// Everything here is double arithmetic (compensated where signs are decided), so the search
// behaves the same on every platform, whatever the width of long double.

// A monic polynomial x^n + k[0] x^(n-1) + ... + k[n-1], n from 1 to 4, each coefficient the
// unevaluated sum high[i] + low[i]. `exact`: the coefficients are exactly those of the given
// quartic or of its derivative divided by 4, not rounded.
struct MonicPolynomial {
  int n;
  double high[4], low[4];
  bool exact;
  double largest;  // max |high[i]|
};

double largest_coefficient(const MonicPolynomial& p) {
  double largest = 0.0;
  for (int i = 0; i < p.n; ++i) {
    const double m = std::fabs(p.high[i]);
    if (m > largest) largest = m;
  }
  return largest;
}

// lead t^n + sum (high[i] + low[i]) t^(n-1-i) and its first two derivatives by Horner's rule;
// where rounding could decide the sign of the value (|f| within 8 units in the last place of
// the sum of the magnitudes of the terms) and `compensated`, the value again by compensated
// Horner's rule (Graillat, Langlois and Louvet): as accurate as Horner's rule in twice the
// precision, |error| <= u |f| + (2n u)^2 scale for u = 2^-53. Beside clustered roots p takes
// values far below the rounding of plain Horner's rule (1e-16 of its terms for roots 1e-4
// apart); this keeps their signs.
PolynomialValue horner(int n, double lead, const double* high, const double* low, double t,
                       bool compensated) {
  const double at = std::fabs(t);
  double f = lead, d1 = 0.0, d2 = 0.0, scale = std::fabs(lead);
  for (int i = 0; i < n; ++i) {
    d2 = d2 * t + d1;
    d1 = d1 * t + f;
    f = f * t + (high[i] + low[i]);
    scale = scale * at + std::fabs(high[i]);
  }
  if (compensated && std::fabs(f) <= 8.0 * DBL_EPSILON * scale) {
    double g = lead, correction = 0.0;
    for (int i = 0; i < n; ++i) {
      double product, productError, sumError;
      two_product(g, t, &product, &productError);
      two_sum(product, high[i], &g, &sumError);
      correction = correction * t + (productError + sumError + low[i]);
    }
    f = g + correction;
  }
  return {f, d1, 2.0 * d2, scale, 0};
}

// Where |x| and the coefficients stay within these, no term, partial sum or rounding error on
// the way leaves the normal range of double.
constexpr double kLargestPlainArgument = 0x1p200;
constexpr double kLargestPlainCoefficient = 0x1p300;
constexpr double kSmallestPlainScale = 0x1p-900;

PolynomialValue value_at(const MonicPolynomial& p, double x) {
  if (!std::isfinite(x)) return {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, 0};
  if (std::fabs(x) <= kLargestPlainArgument && p.largest <= kLargestPlainCoefficient) {
    const PolynomialValue v = horner(p.n, 1.0, p.high, p.low, x, p.exact);
    if (v.scale >= kSmallestPlainScale) return v;
  }
  if (x == 0.0) {  // p(0), p'(0) and p''(0) are coefficients
    const int n = p.n;
    const double k0 = p.high[n - 1] + p.low[n - 1];
    const double k1 = n >= 2 ? p.high[n - 2] + p.low[n - 2] : 1.0;
    const double k2 = n >= 3 ? p.high[n - 3] + p.low[n - 3] : (n == 2 ? 1.0 : 0.0);
    return {k0, k1, 2.0 * k2, std::fabs(k0), 0};
  }
  // Far out of that range: x = t 2^e with t in [1, 2), and every term k x^m = (k 2^(m e - E))
  // t^m, scaled by the largest term's power of two 2^E (terms below 2^-1000 of it vanish).
  const int e = std::ilogb(x);
  const double t = std::scalbn(x, -e);
  int E = p.n * e;
  for (int i = 0; i < p.n; ++i) {
    if (p.high[i] != 0.0) E = std::max(E, std::ilogb(p.high[i]) + (p.n - 1 - i) * e);
  }
  double high[4], low[4];
  for (int i = 0; i < p.n; ++i) {
    const int shift = (p.n - 1 - i) * e - E;
    high[i] = std::scalbn(p.high[i], shift);
    low[i] = std::scalbn(p.low[i], shift);
  }
  PolynomialValue v = horner(p.n, std::scalbn(1.0, p.n * e - E), high, low, t, p.exact);
  v.exponent = e;
  return v;
}

// Below this, relative to the sum of the magnitudes of the terms, a compensated value of a
// polynomial with exact coefficients is zero to the precision of the evaluation: (2n u)^2 with
// a margin of 2. Where the coefficients are rounded (derivatives beyond the first), their
// rounding, 2 units in the last place of the terms with that of the evaluation, decides.
constexpr double kCompensatedZero = 32.0 * DBL_EPSILON * DBL_EPSILON;
constexpr double kRoundedZero = 8.0 * DBL_EPSILON;

DecidedValue decided_value(const MonicPolynomial& p, double x) {
  DecidedValue r{value_at(p, x), 0};
  const double zero = p.exact ? kCompensatedZero : kRoundedZero;
  if (std::fabs(r.v.f) > zero * r.v.scale) r.sign = r.v.f > 0.0 ? 1 : -1;
  return r;
}

// p' / n, monic again. Its coefficients k[i] (n - 1 - i) / n are exact (as a sum of two
// doubles) when those of p are and n is 2 or 4: halves and quarters, and 3/4 k as k/2 + k/4.
MonicPolynomial derivative_over_degree(const MonicPolynomial& p) {
  MonicPolynomial q{p.n - 1, {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0},
                    p.exact && (p.n == 4 || p.n == 2), 0.0};
  for (int i = 0; i < q.n; ++i) {
    const double factor = static_cast<double>(p.n - 1 - i) / p.n;
    if (p.n == 4 && i == 0) {
      double error;
      two_sum(0.5 * p.high[0], 0.25 * p.high[0], &q.high[0], &error);
      q.low[0] = error + 0.75 * p.low[0];
    } else {
      q.high[i] = factor * p.high[i];
      q.low[i] = factor * p.low[i];
    }
  }
  q.largest = largest_coefficient(q);
  return q;
}

// A local extremum that misses zero by no more than this, relative to the sum of the
// magnitudes of the terms, is a double root of a quartic that differs from the given one by
// rounding of its double coefficients: a pair of complex roots within rounding of a double
// root, as a quartic whose coefficients were computed in double precision may well have in
// place of two real roots close together.
constexpr double kDoubleRootWithinRounding = 4.0 * DBL_EPSILON;

// The distinct real roots of p in ascending order, each with its multiplicity; returns how
// many. The roots of p' (found the same way) split (-bound, bound), which holds every root,
// into intervals on which p is monotonic: each interval at whose ends p takes opposite signs
// holds one simple root, and a root of p' where p vanishes (to the precision of the
// evaluation) is a root of one more than its own multiplicity. With withinRounding, a local
// extremum that misses zero by no more than the rounding of double coefficients counts as a
// double root too. Hints (for p itself) are tried first as starting points. The signs at
// -bound and bound are those of p at -infinity and infinity unless checkBound.
int isolated_roots(const MonicPolynomial& p, double bound, bool checkBound, bool withinRounding,
                   const double* hints, int hintCount, double* roots, int* multiplicity) {
  if (p.n == 1) {
    roots[0] = -(p.high[0] + p.low[0]);
    multiplicity[0] = 1;
    return 1;
  }
  if (p.n == 2 && !p.exact) {
    // A derivative's quadratic (its roots only split the line for the levels above): in
    // closed form, taken in y = x 2^-s so that nothing overflows or underflows on the way, with
    // a double root where the discriminant is zero to the rounding of the coefficients.
    const double largest = std::fmax(std::fabs(p.high[0]), std::sqrt(std::fabs(p.high[1])));
    if (largest == 0.0) {  // x^2
      roots[0] = 0.0;
      multiplicity[0] = 2;
      return 1;
    }
    const int s = std::ilogb(largest);
    const double k0 = std::scalbn(p.high[0], -s), k1 = std::scalbn(p.high[1], -2 * s);
    const double disc = k0 * k0 - 4.0 * k1;
    if (std::fabs(disc) <= 8.0 * DBL_EPSILON * (k0 * k0 + 4.0 * std::fabs(k1))) {
      roots[0] = std::scalbn(-k0 / 2.0, s);
      multiplicity[0] = 2;
      return 1;
    }
    if (disc < 0.0) return 0;
    const double t = -(k0 + (k0 >= 0.0 ? 1.0 : -1.0) * std::sqrt(disc)) / 2.0;
    const double other = t == 0.0 ? 0.0 : k1 / t;
    roots[0] = std::scalbn(std::fmin(t, other), s);
    roots[1] = std::scalbn(std::fmax(t, other), s);
    multiplicity[0] = multiplicity[1] = 1;
    return 2;
  }
  double turns[3];
  int turnMultiplicity[3];
  const int turnCount = isolated_roots(derivative_over_degree(p), bound, false, false, nullptr,
                                       0, turns, turnMultiplicity);
  // Where the bound is the largest double, a turn may lie beyond it; it then splits nothing.
  for (int j = 0; j < turnCount; ++j) {
    if (turns[j] > bound) turns[j] = bound;
    if (turns[j] < -bound) turns[j] = -bound;
  }
  int count = 0, total = 0;
  const auto report = [&](double x, int m) {
    if (total + m > p.n) m = p.n - total;
    if (m <= 0) return;
    roots[count] = x;
    multiplicity[count++] = m;
    total += m;
  };
  // Signs of p and p' left of the first turn: those of x^n and n x^(n-1) at -infinity.
  const PolynomialValue atBound{0.0, 0.0, 0.0, 1.0, 0};
  double left = -bound;
  PolynomialValue atLeft = atBound;
  int leftSign = p.n % 2 == 0 ? 1 : -1;
  if (checkBound) {
    // The bound is the largest double: a root may lie on it (to rounding) or beyond it.
    const int sign = decided_value(p, left).sign;
    if (sign == 0) report(left, 1);
    leftSign = sign == 0 ? -leftSign : sign;
  }
  int slopeSign = p.n % 2 == 0 ? -1 : 1;
  for (int j = 0; j <= turnCount; ++j) {
    const bool last = j == turnCount;
    const double right = last ? bound : turns[j];
    DecidedValue atRight{atBound, 1};
    if (!last || checkBound) atRight = decided_value(p, right);
    if (last) atRight.v = atBound;
    if (leftSign * atRight.sign < 0) {
      const double start = bracket_start(left, atLeft, right, atRight.v, hints, hintCount);
      report(bracketed_root([&p](double x) { return decided_value(p, x); }, left, right, leftSign,
                            start),
             1);
    }
    if (last) {
      if (atRight.sign == 0) report(right, 1);  // on the largest double
      break;
    }
    const int nextSlope = turnMultiplicity[j] % 2 == 1 ? -slopeSign : slopeSign;
    if (atRight.sign == 0) {
      report(right, turnMultiplicity[j] + 1);
    } else if (withinRounding && nextSlope != slopeSign && atRight.sign == nextSlope &&
               std::fabs(atRight.v.f) <= kDoubleRootWithinRounding * atRight.v.scale) {
      // A minimum above zero (slope - then +, p > 0) or a maximum below it.
      report(right, turnMultiplicity[j] + 1);
    }
    left = right;
    atLeft = atRight.v;
    leftSign = atRight.sign;
    slopeSign = nextSlope;
  }
  return count;
}

// The isolating search, with the values of a resolvent method as starting points.
int isolated_quartic_roots(double a, double b, double c, double d, const double* hints,
                           int hintCount, double roots[4]) {
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return 0;
  const double k[4] = {a, b, c, d};
  int n = 4, count = 0;
  while (n > 0 && k[n - 1] == 0.0) {  // x divides the quartic: a root at zero
    roots[count++] = 0.0;
    --n;
  }
  if (n > 0) {
    MonicPolynomial p{n, {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}, true, 0.0};
    for (int i = 0; i < n; ++i) p.high[i] = k[i];
    p.largest = largest_coefficient(p);
    // Fujiwara's bound 2 max |k[i]|^(1/(i+1)) on the magnitude of every root (and so of the
    // roots of every derivative; the bound may halve the last coefficient first, which would
    // underflow for the smallest subnormal), doubled so that none lies on it; where that
    // exceeds the range of double, the largest double, with the signs there checked.
    double bound = 0.0;
    for (int i = 0; i < n; ++i) {
      const double m = std::fabs(k[i]);
      const double root = i == 0   ? m
                          : i == 1 ? std::sqrt(m)
                          : i == 2 ? std::cbrt(m)
                                   : std::sqrt(std::sqrt(m));
      bound = std::fmax(bound, root);
    }
    bound *= 4.0;
    const bool checkBound = !(bound <= DBL_MAX);
    if (checkBound) bound = DBL_MAX;
    double found[4];
    int multiplicity[4];
    const int distinct =
        isolated_roots(p, bound, checkBound, true, hints, hintCount, found, multiplicity);
    for (int i = 0; i < distinct; ++i) {
      if (!std::isfinite(found[i])) continue;
      for (int m = 0; m < multiplicity[i] && count < 4; ++m) roots[count++] = found[i];
    }
  }
  sort_ascending(roots, count);
  return count;
}

}  // namespace

int quartic_isolated_roots(double a, double b, double c, double d, double roots[4]) {
  return isolated_quartic_roots(a, b, c, d, nullptr, 0, roots);
}

}  // namespace Zelkon::detail

namespace Zelkon {

int solve_quartic(double a, double b, double c, double d, double roots[4]) {
  using namespace detail;  // the closed forms, the check and the isolating search
  int count = 0;
  if (d == 0.0) {
    roots[0] = 0.0;
    count = solve_cubic(a, b, c, roots + 1) + 1;
  } else if (a == 0.0 && c == 0.0) {
    // Biquadratic: a quadratic in x^2.
    double y[2];
    if (solve_quadratic(b, d, y)) {
      if (y[0] < y[1]) std::swap(y[0], y[1]);
      if (y[0] >= 0.0) {
        roots[0] = std::sqrt(y[0]);
        roots[1] = -roots[0];
        count = 2;
        if (y[1] >= 0.0) {
          roots[2] = std::sqrt(y[1]);
          roots[3] = -roots[2];
          count = 4;
        }
      }
    }
  } else {
    // The coefficient signs choose the method; all coefficients negative: solve the mirrored
    // quartic instead.
    const int code = 2 * (a < 0.0) + (b < 0.0) + 8 * (c < 0.0) + 4 * (d < 0.0);
    QuarticMethod method = quartic_neumark;
    if (code == 3 || code == 9) {
      method = quartic_ferrari;
    } else if (code == 5) {
      method = quartic_descartes;
    } else if (code == 15) {
      method = quartic_descartes_mirrored;
    }
    count = method(a, b, c, d, roots);
    for (int k = 0; k < count; ++k) polish_to_rounding(a, b, c, d, &roots[k], kPolishSteps);
  }
  // Near clustered or multiple roots, or roots of very different sizes, a resolvent method can
  // lose real roots, report one root twice or leave a value that is none; the isolating
  // search then finds every real root afresh.
  if (roots_are_certain(a, b, c, d, roots, count)) return count;
  double hints[4];
  for (int k = 0; k < count; ++k) hints[k] = roots[k];
  return isolated_quartic_roots(a, b, c, d, hints, count, roots);
}

}  // namespace Zelkon
