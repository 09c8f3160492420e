#include "resection/quartic.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace Zelkon {

namespace {

constexpr int kPolishSteps = 15;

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

// A reported root must satisfy its polynomial to this relative residual: |p(x)| against the
// sum of the magnitudes of the terms of p at x. A polished root leaves rounding, about 1e-16,
// even at a multiple root; values that a method gets plainly wrong leave about 1, and Newton
// iterates still on their way through a cluster of roots leave 1e-10 or so.
constexpr double kRootResidualTolerance = 1e-12;

// Relative residual |p(x)| / sum |terms| of p = x^n + k[0] x^(n-1) + ... + k[n-1] at x, by
// Horner's rule. Extended precision keeps the powers of any finite x from overflowing or
// underflowing; where long double is no wider than double and the sum overflows all the same,
// the residual cannot be judged and counts as 0. Non-finite x, and NaN coefficients, give
// infinity: nothing there is a root.
long double relative_residual(const double* k, int n, double x) {
  const long double kNoRoot = HUGE_VALL;
  if (!std::isfinite(x)) return kNoRoot;
  const long double X = x;
  const long double ax = std::fabs(X);
  long double f = 1.0L, scale = 1.0L;
  for (int i = 0; i < n; ++i) {
    f = f * X + k[i];
    scale = scale * ax + std::fabs(static_cast<long double>(k[i]));
  }
  if (std::isnan(f) || std::isnan(scale)) return kNoRoot;
  if (std::isinf(scale) || scale == 0.0L) return 0.0L;  // scale 0: x = 0 and p = x^n
  return std::fabs(f) / scale;
}

bool satisfies_quartic(double a, double b, double c, double d, double x) {
  const double k[4] = {a, b, c, d};
  return relative_residual(k, 4, x) <= kRootResidualTolerance;
}

long double cubic_residual(double p, double q, double r, double x) {
  const double k[3] = {p, q, r};
  return relative_residual(k, 3, x);
}

bool satisfies_cubic(double p, double q, double r, double x) {
  return cubic_residual(p, q, r, x) <= kRootResidualTolerance;
}

// The quartic p, its first two derivatives and the sum of the magnitudes of its terms at x,
// in extended precision.
struct QuarticAt {
  long double f, d1, d2, scale;
};

QuarticAt quartic_at(double a, double b, double c, double d, long double x) {
  const long double ax = std::fabs(x);
  return {(((x + a) * x + b) * x + c) * x + d, ((4.0L * x + 3.0L * a) * x + 2.0L * b) * x + c,
          (12.0L * x + 6.0L * a) * x + 2.0L * b,
          (((ax + std::fabs(a)) * ax + std::fabs(b)) * ax + std::fabs(c)) * ax + std::fabs(d)};
}

// True when x lies beside a complex pair of roots rather than on a real root. Close to a pair
// m +- i w with small w, |p| is tiny and passes the residual test, and Newton's method wanders
// there without converging. The local quadratic model p + p' t + p'' t^2 / 2 tells the two
// apart: at a real root it has a real root near t = 0; beside a complex pair it has none, and
// its smallest value p - p'^2 / (2 p'') stays away from zero by more than the rounding of p
// (which a double root, split by rounding into a pair with tiny w, does not).
bool beside_complex_pair(double a, double b, double c, double d, double x) {
  const QuarticAt q = quartic_at(a, b, c, d, x);
  if (q.d2 == 0.0L || !std::isfinite(static_cast<double>(q.scale))) return false;
  if (q.d1 * q.d1 - 2.0L * q.f * q.d2 >= 0.0L) return false;
  const long double noise = 4.0L * DBL_EPSILON * q.scale;
  return std::fabs(q.f - q.d1 * q.d1 / (2.0L * q.d2)) > noise;
}

// Drops the roots among the first count that do not satisfy the quartic or lie beside a
// complex pair, keeping the order of the rest; returns how many remain.
int keep_quartic_roots(double a, double b, double c, double d, double* roots, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (satisfies_quartic(a, b, c, d, roots[i]) && !beside_complex_pair(a, b, c, d, roots[i])) {
      roots[kept++] = roots[i];
    }
  }
  return kept;
}

// True when x and y, reported as two roots, are one simple root reached twice: Newton's method
// took an approximation of a neighbouring root, which the resolvent method got wrong, to the
// same root. Judged at each of the two values p, with noise bounding the rounding of f(p) in
// double: the derivative has the same sign at both (it alternates between neighbouring simple
// roots); they lie within the rounding radius noise / |f'(p)| of a simple root; and the local
// quadratic model f + f' t + f'' t^2 / 2 puts its other root at 2 |f'| / |f''|, far beyond the
// radius sqrt(2 noise / |f''|) within which the copies of a double root lie.
bool is_second_copy(double a, double b, double c, double d, double x, double y) {
  const long double gap = std::fabs(static_cast<long double>(x) - y);
  int slopeSign = 0;
  for (const long double p : {static_cast<long double>(x), static_cast<long double>(y)}) {
    const QuarticAt q = quartic_at(a, b, c, d, p);
    const long double d1 = q.d1, d2 = std::fabs(q.d2), scale = q.scale;
    if (d1 == 0.0L || d2 == 0.0L || !std::isfinite(static_cast<double>(scale))) return false;
    const int sign = d1 > 0.0L ? 1 : -1;
    if (slopeSign != 0 && sign != slopeSign) return false;
    slopeSign = sign;
    const long double noise = 4.0L * DBL_EPSILON * scale;
    const bool withinRounding = gap <= 100.0L * noise / std::fabs(d1);
    const bool otherRootFar = 2.0L * std::fabs(d1) / d2 > 10.0L * std::sqrt(2.0L * noise / d2);
    if (!withinRounding || !otherRootFar) return false;
  }
  return true;
}

// Drops, among the first count roots, every later copy of a simple root already listed;
// returns how many remain.
int drop_second_copies(double a, double b, double c, double d, double* roots, int count) {
  int kept = 0;
  for (int j = 0; j < count; ++j) {
    bool copy = false;
    for (int i = 0; i < kept && !copy; ++i) copy = is_second_copy(a, b, c, d, roots[i], roots[j]);
    if (!copy) roots[kept++] = roots[j];
  }
  return kept;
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
  for (double& x : pair) polish_cubic_root(p, q, r, &x, kPolishSteps);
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
    for (int i = 0; i < 3; ++i) polish_cubic_root(p, q, r, &roots[i], kPolishSteps);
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
  if (v >= 0.0) {
    roots[0] = std::cbrt(2.0 / (s + v)) * u - std::cbrt((s + v) / 2.0) - shift;
  } else {
    roots[0] = std::cbrt((s - v) / 2.0) - std::cbrt(2.0 / (s - v)) * u - shift;
  }
  polish_cubic_root(p, q, r, &roots[0], kPolishSteps);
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
    sets[j].error = quartic_root_error(a, b, c, d, sets[j].roots, sets[j].count);
  }
  return pick_quartic_root_set(sets, ny, roots);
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
    sets[j].error = quartic_root_error(a, b, c, d, sets[j].roots, sets[j].count);
  }
  return pick_quartic_root_set(sets, ny, roots);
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
    sets[j].error = quartic_root_error(a, b, c, d, sets[j].roots, sets[j].count);
  }
  return pick_quartic_root_set(sets, ny, roots);
}

namespace {

using QuarticMethod = int (*)(double, double, double, double, double*);

// Descartes' method on the mirrored quartic (x -> -x), its roots mirrored back.
int quartic_descartes_mirrored(double a, double b, double c, double d, double roots[4]) {
  const int count = quartic_descartes(-a, b, -c, d, roots);
  for (int k = 0; k < 4; ++k) roots[k] = -roots[k];
  return count;
}

// A poor start beside a tight cluster of roots is first thrown out of the cluster, and far
// from it each Newton step shortens the distance by only a quarter: 15 steps can end on a
// value that still looks like a root (|p| is tiny across the cluster) but lies between roots.
// Such a value gets further steps until its residual is down to rounding.
constexpr double kConvergedResidual = 1e-14;
constexpr int kExtraPolishSteps = 60;

void finish_polishing(double a, double b, double c, double d, double* x) {
  const double k[4] = {a, b, c, d};
  for (int step = 0; step < kExtraPolishSteps && relative_residual(k, 4, *x) > kConvergedResidual;
       ++step) {
    const double before = *x;
    polish_quartic_root(a, b, c, d, x, 1);
    if (*x == before) break;
  }
}

// Runs one resolvent method, polishes its roots and keeps those that satisfy the quartic,
// each simple root once.
void verified_root_set(QuarticMethod method, double a, double b, double c, double d,
                       QuarticRootSet* set) {
  const int count = method(a, b, c, d, set->roots);
  for (int k = 0; k < count; ++k) {
    polish_quartic_root(a, b, c, d, &set->roots[k], kPolishSteps);
    finish_polishing(a, b, c, d, &set->roots[k]);
  }
  set->count = keep_quartic_roots(a, b, c, d, set->roots, count);
  set->count = drop_second_copies(a, b, c, d, set->roots, set->count);
  set->error = quartic_root_error(a, b, c, d, set->roots, set->count);
}

// True when the quartic, with its real roots x and y divided out, clearly leaves a complex
// pair: then no method can find more real roots. The quotient x^2 + p x + q is taken both from
// the leading coefficients and from the trailing ones; both must leave a discriminant well
// below zero, far beyond what rounding in a clustered quartic can do.
bool rest_is_complex(double a, double b, double c, double d, double x, double y) {
  const double s = -(x + y), t = x * y;
  if (t == 0.0) return false;
  const double pTop = a - s, qTop = b - t - s * pTop;
  const double qBottom = d / t, pBottom = (c - s * qBottom) / t;
  const auto clearlyComplex = [](double p, double q) {
    return p * p - 4.0 * q < -1e-3 * (p * p + 4.0 * std::fabs(q));
  };
  return clearlyComplex(pTop, qTop) && clearlyComplex(pBottom, qBottom);
}

// Where two real roots lie within rounding of a double root, each method may report that
// pair as one value and lose a different neighbour: Neumark's method, say, the pair and one
// other root, Ferrari's the two others. The roots of all the sets then hold more roots than
// any one set. Merged are the chosen method's roots, in its order, and then each root of the
// other sets that is none of those: not a second copy of a simple root, and farther from
// each than a hundred times the smaller of their two error estimates (which keeps out the
// scattered approximations of one double root, both of whose estimates are about their
// distance from it, but not an accurate root beside an unconverged value). Returns how many,
// at most four.
int merge_root_sets(double a, double b, double c, double d, const QuarticRootSet* sets,
                    int setCount, double merged[4]) {
  double errors[4];
  int count = 0;
  const auto append = [&](double x, double error) {
    merged[count] = x;
    errors[count++] = error;
  };
  for (int k = 0; k < sets[0].count; ++k) {
    append(sets[0].roots[k], quartic_root_error(a, b, c, d, &sets[0].roots[k], 1));
  }
  for (int j = 1; j < setCount; ++j) {
    for (int k = 0; k < sets[j].count && count < 4; ++k) {
      const double x = sets[j].roots[k];
      const double error = quartic_root_error(a, b, c, d, &x, 1);
      bool known = false;
      for (int i = 0; i < count && !known; ++i) {
        known = std::fabs(merged[i] - x) <= 100.0 * std::fmin(error, errors[i]) ||
                is_second_copy(a, b, c, d, merged[i], x);
      }
      if (!known) append(x, error);
    }
  }
  return count;
}

}  // namespace

int solve_quartic(double a, double b, double c, double d, double roots[4]) {
  if (d == 0.0) {
    roots[0] = 0.0;
    const int count = solve_cubic(a, b, c, roots + 1) + 1;
    return keep_quartic_roots(a, b, c, d, roots, count);
  }
  if (a == 0.0 && c == 0.0) {
    // Biquadratic: a quadratic in x^2.
    double y[2];
    if (!solve_quadratic(b, d, y)) return 0;
    if (y[0] < y[1]) std::swap(y[0], y[1]);
    if (y[0] < 0.0) return 0;
    roots[0] = std::sqrt(y[0]);
    roots[1] = -roots[0];
    int count = 2;
    if (y[1] >= 0.0) {
      roots[2] = std::sqrt(y[1]);
      roots[3] = -roots[2];
      count = 4;
    }
    return keep_quartic_roots(a, b, c, d, roots, count);
  }

  // The coefficient signs choose the method; all coefficients negative: solve the mirrored
  // quartic instead.
  const int code = 2 * (a < 0.0) + (b < 0.0) + 8 * (c < 0.0) + 4 * (d < 0.0);
  QuarticMethod chosen = quartic_neumark;
  if (code == 3 || code == 9) {
    chosen = quartic_ferrari;
  } else if (code == 5) {
    chosen = quartic_descartes;
  } else if (code == 15) {
    chosen = quartic_descartes_mirrored;
  }
  QuarticRootSet sets[3];
  verified_root_set(chosen, a, b, c, d, &sets[0]);

  // Near clustered roots or roots of very different sizes the chosen method can lose real
  // roots or produce values that are none. The other methods then get their turn, and one of
  // them replaces the chosen method's result only when it verifies more roots.
  int setCount = 1;
  if (sets[0].count < 4 && !(sets[0].count == 2 && rest_is_complex(a, b, c, d, sets[0].roots[0],
                                                                     sets[0].roots[1]))) {
    for (QuarticMethod other : {quartic_ferrari, quartic_descartes, quartic_neumark}) {
      if (other == chosen || (other == quartic_descartes && chosen == quartic_descartes_mirrored)) {
        continue;
      }
      verified_root_set(other, a, b, c, d, &sets[setCount++]);
    }
  }
  int best = 0;
  for (int j = 1; j < setCount; ++j) {
    if (sets[j].count > sets[best].count) best = j;
  }
  int count;
  if (best == 0) {
    for (int k = 0; k < 4; ++k) roots[k] = sets[0].roots[k];
    count = sets[0].count;
  } else {
    count = pick_quartic_root_set(sets, setCount, roots);
  }
  if (setCount == 1) return count;
  double merged[4];
  const int mergedCount = merge_root_sets(a, b, c, d, sets, setCount, merged);
  if (mergedCount <= count) return count;
  for (int k = 0; k < mergedCount; ++k) roots[k] = merged[k];
  return mergedCount;
}

}  // namespace Zelkon
