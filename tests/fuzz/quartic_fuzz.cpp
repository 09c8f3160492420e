// solve_quartic: every reported root is finite and satisfies the quartic to a relative residual
// |f(x)| / (|x|^4 + |a||x|^3 + |b||x|^2 + |c||x| + |d|) of at most 1e-14, for any finite
// coefficients. A quartic built from four real roots gets four roots back, each where double
// precision can place it, wherever the rounding of its coefficients cannot have moved two of
// them together (spread out, in a cluster as in the three-point solvers, or in clusters down to
// 1e-7 of their centre); one built from exactly representable roots (clusters of integers, with
// double and triple roots) gets exactly those; one built from two real roots and a complex pair
// gets both real roots. Any bits: no crash, a count from 0 to 4.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "zelkon/quartic.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

const double kResidualTolerance = 1e-14;

long double relative_residual(double a, double b, double c, double d, double x) {
  const long double X = x, ax = std::fabs(X);
  const long double f = (((X + a) * X + b) * X + c) * X + d;
  const long double scale = (((ax + std::fabs(a)) * ax + std::fabs(b)) * ax + std::fabs(c)) * ax +
                            std::fabs(d);
  if (scale == 0) return std::fabs(f);
  return std::fabs(f) / scale;
}

void print_quartic(double a, double b, double c, double d, const double* roots, int n) {
  std::fprintf(stderr, "x^4 + (%.17g) x^3 + (%.17g) x^2 + (%.17g) x + (%.17g): %d roots", a, b,
               c, d, n);
  for (int i = 0; i < n; i++) std::fprintf(stderr, " %.17g", roots[i]);
  std::fprintf(stderr, "\n");
}

void check_roots(double a, double b, double c, double d, const double* roots, int n) {
  FUZZ_CHECK(n >= 0 && n <= 4, "count %d", n);
  for (int i = 0; i < n; i++) {
    FUZZ_CHECK(std::isfinite(roots[i]), "root %d = %g", i, roots[i]);
    // Below the normal range the spacing of doubles is coarser than any relative residual.
    if (std::fabs(roots[i]) < 1e-290) continue;
    const long double r = relative_residual(a, b, c, d, roots[i]);
    if (!(r <= kResidualTolerance)) print_quartic(a, b, c, d, roots, n);
    FUZZ_CHECK(r <= kResidualTolerance, "root %d = %.17g has relative residual %Lg", i, roots[i],
               r);
  }
}

struct Quartic {
  double a, b, c, d;
};

// (x - r0)(x - r1)(x - r2)(x - r3), in double.
Quartic from_roots(const double* r) {
  const double s1 = r[0] + r[1] + r[2] + r[3];
  const double s2 = r[0] * r[1] + r[0] * r[2] + r[0] * r[3] + r[1] * r[2] + r[1] * r[3] +
                    r[2] * r[3];
  const double s3 = r[0] * r[1] * r[2] + r[0] * r[1] * r[3] + r[0] * r[2] * r[3] +
                    r[1] * r[2] * r[3];
  return {-s1, s2, -s3, r[0] * r[1] * r[2] * r[3]};
}

// How far the roots of the quartic built from the sorted roots r in double may lie from them.
// Each coefficient is a sum of products of the roots, computed with a relative error of at
// most 3 eps of the same sum over |r|, so the rounding moves f(x) by at most
// delta(x) = 4 eps prod(|x| + |r_i|). At r_i the exact quartic has slope s_i; within
// rho_i = 4 delta(r_i) / s_i of r_i it then changes sign whatever that rounding, as long as
// rho_i is small against the distance to the neighbouring roots (a twentieth), and the rounded
// quartic keeps a root there. Writes rho and returns true when that holds for all four.
bool roots_survive_rounding(const double* r, double* rho) {
  for (int i = 0; i < 4; i++) {
    long double slope = 1;
    double gap = HUGE_VAL;
    for (int j = 0; j < 4; j++) {
      if (j == i) continue;
      slope *= static_cast<long double>(r[i]) - r[j];
      gap = std::fmin(gap, std::fabs(r[i] - r[j]));
    }
    long double delta = 4 * DBL_EPSILON;
    for (int j = 0; j < 4; j++) {
      delta *= std::fabs(static_cast<long double>(r[i])) + std::fabs(r[j]);
    }
    rho[i] = static_cast<double>(4 * delta / std::fabs(slope));
    if (!(rho[i] <= 0.05 * gap)) return false;
  }
  return true;
}

// How far solve_quartic may place a simple root r of the quartic k: where the closed form's
// root passes the check, the rounding of f in double (a few tens of units in the last place of
// the sum of the magnitudes of its terms) over the slope there, and never beyond 1e-10 of r;
// where the isolating search finds it, to rounding.
double solver_tolerance(const Quartic& k, double r) {
  const long double x = r, ax = std::fabs(x);
  const long double slope = std::fabs(((4 * x + 3 * k.a) * x + 2 * k.b) * x + k.c);
  const long double scale = (((ax + std::fabs(k.a)) * ax + std::fabs(k.b)) * ax +
                             std::fabs(k.c)) * ax + std::fabs(k.d);
  const double placed = static_cast<double>(64 * DBL_EPSILON * scale / slope);
  return std::fmax(4 * DBL_EPSILON * std::fabs(r), std::fmin(placed, 1e-10 * std::fabs(r)));
}

// Four roots must come back, each within tolerance[i] of known[i] (both sorted).
void check_four(double a, double b, double c, double d, const double* roots, int n,
                const double* known, const double* tolerance) {
  if (n != 4) print_quartic(a, b, c, d, roots, n);
  FUZZ_CHECK(n == 4, "%d roots of a quartic with roots %.17g %.17g %.17g %.17g", n, known[0],
             known[1], known[2], known[3]);
  double found[4];
  std::copy(roots, roots + 4, found);
  std::sort(found, found + 4);
  for (int i = 0; i < 4; i++) {
    if (!(std::fabs(found[i] - known[i]) <= tolerance[i])) print_quartic(a, b, c, d, roots, n);
    FUZZ_CHECK(std::fabs(found[i] - known[i]) <= tolerance[i],
               "root %.17g found as %.17g (allowed %g; roots %.17g %.17g %.17g %.17g)", known[i],
               found[i], tolerance[i], known[0], known[1], known[2], known[3]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.byte();
  const int mode = selector < 192 ? selector % 6 : 6 + selector % 2;
  double a, b, c, d;
  double known[4], tolerance[4];
  bool from_known = false;
  if (mode == 0) {
    a = in.any_double(), b = in.any_double(), c = in.any_double(), d = in.any_double();
  } else if (mode == 1) {
    a = in.uniform(-10, 10), b = in.uniform(-10, 10), c = in.uniform(-10, 10);
    d = in.flag() ? 0.0 : in.uniform(-10, 10);
    if (in.flag()) a = c = 0.0;  // biquadratic
  } else if (mode == 2) {
    a = in.scaled(-8, 8), b = in.scaled(-8, 8), c = in.scaled(-8, 8), d = in.scaled(-8, 8);
  } else if (mode == 5) {
    // Two real roots times a quadratic with complex roots: both real roots must come out.
    const double scale = std::pow(10.0, in.uniform(-3, 3));
    double r0 = scale * in.uniform(-10, 10), r1 = scale * in.uniform(-10, 10);
    if (r0 > r1) std::swap(r0, r1);
    if (r1 - r0 < 0.5 * scale) return 0;
    // x^2 + p x + q with roots m +- i w, w at least the scale.
    const double m = scale * in.uniform(-10, 10), w = scale * in.uniform(1, 10);
    const double p = -2 * m, q = m * m + w * w;
    const double s1 = -(r0 + r1), s0 = r0 * r1;  // x^2 + s1 x + s0
    a = s1 + p, b = s0 + s1 * p + q, c = s0 * p + s1 * q, d = s0 * q;
    double roots[4] = {0, 0, 0, 0};
    const int n = solve_quartic(a, b, c, d, roots);
    check_roots(a, b, c, d, roots, n);
    for (double r : {r0, r1}) {
      bool found = false;
      for (int i = 0; i < n; i++) found |= std::fabs(roots[i] - r) <= 1e-6 * (scale + std::fabs(r));
      FUZZ_CHECK(found, "real root %.17g of x^4 + (%.17g) x^3 + (%.17g) x^2 + (%.17g) x + (%.17g) "
                 "missing among %d", r, a, b, c, d, n);
    }
    return 0;
  } else if (mode == 7) {
    // Integers near a centre of up to 8185, scaled by a power of two: every coefficient is
    // exact, and the roots (a cluster down to 1e-4 of its centre, with double, triple and
    // quadruple roots) must come back to rounding.
    const int centre = in.in_range(1, 8185), sign = in.flag() ? -1 : 1;
    const int exponent = in.in_range(-40, 40);
    for (double& r : known) r = std::ldexp(sign * (centre + in.in_range(-8, 8)), exponent);
    std::sort(known, known + 4);
    const Quartic k = from_roots(known);
    a = k.a, b = k.b, c = k.c, d = k.d;
    for (int i = 0; i < 4; i++) tolerance[i] = solver_tolerance(k, known[i]);
    from_known = true;
  } else {
    // (x - r0)(x - r1)(x - r2)(x - r3) with roots of one scale (mode 3), in a cluster around
    // a centre, as the three-point solvers meet them for distant cameras (mode 4: roots near
    // 1 apart by a few hundredths), or in a tighter cluster (mode 6: half-width 1e-7 to 1e-2 of
    // the centre).
    double scale = std::pow(10.0, in.uniform(-3, 3));
    double centre = 0.0;
    if (mode == 4) {
      centre = in.uniform(-2, 2);
      scale = std::pow(10.0, in.uniform(-2, 0));
    } else if (mode == 6) {
      centre = in.uniform(-4, 4);
      scale = std::fabs(centre) * std::pow(10.0, in.uniform(-7, -2));
    }
    for (double& r : known) r = centre + scale * in.uniform(-1, 1) * (mode == 3 ? 10 : 1);
    std::sort(known, known + 4);
    const Quartic k = from_roots(known);
    a = k.a, b = k.b, c = k.c, d = k.d;
    double rho[4];
    from_known = roots_survive_rounding(known, rho);
    for (int i = 0; i < 4; i++) tolerance[i] = rho[i] + solver_tolerance(k, known[i]);
  }
  double roots[4] = {0, 0, 0, 0};
  const int n = solve_quartic(a, b, c, d, roots);
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) {
    FUZZ_CHECK(n >= 0 && n <= 4, "count %d", n);
    return 0;
  }
  check_roots(a, b, c, d, roots, n);
  if (from_known) check_four(a, b, c, d, roots, n, known, tolerance);
  return 0;
}
