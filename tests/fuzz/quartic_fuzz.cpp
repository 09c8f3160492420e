// solve_quartic: every reported root satisfies the quartic to a small relative residual
// |f(x)| / (|x|^4 + |a||x|^3 + |b||x|^2 + |c||x| + |d|); a quartic built from four distinct
// real roots (spread out, or clustered as in the three-point solvers) gets all four back,
// and one built from two real roots and a complex pair gets both real roots. Any bits: no
// crash.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "resection/quartic.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

const double kResidualTolerance = 1e-9;

double relative_residual(double a, double b, double c, double d, double x) {
  const long double X = x;
  const long double f = (((X + a) * X + b) * X + c) * X + d;
  const long double ax = std::fabs(x);
  const long double scale =
      ax * ax * ax * ax + std::fabs(a) * ax * ax * ax + std::fabs(b) * ax * ax +
      std::fabs(c) * ax + std::fabs(d);
  if (scale == 0) return static_cast<double>(std::fabs(f));
  return static_cast<double>(std::fabs(f) / scale);
}

void check_roots(double a, double b, double c, double d, const double* roots, int n) {
  FUZZ_CHECK(n >= 0 && n <= 4, "count %d", n);
  // Coefficients near sqrt(DBL_MAX) overflow the resolvent's squares and products, and those
  // near sqrt(DBL_MIN) underflow them: the check covers the range between.
  for (double k : {a, b, c, d})
    if (std::fabs(k) > 1e30 || (k != 0.0 && std::fabs(k) < 1e-100)) return;
  for (int i = 0; i < n; i++) {
    const double r = relative_residual(a, b, c, d, roots[i]);
    FUZZ_CHECK(r <= kResidualTolerance,
               "root %d = %.17g of x^4 + (%.17g) x^3 + (%.17g) x^2 + (%.17g) x + (%.17g) has "
               "relative residual %g",
               i, roots[i], a, b, c, d, r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int mode = in.byte() % 6;
  double a, b, c, d;
  double known[4];
  bool from_roots = false;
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
  } else {
    // (x - r0)(x - r1)(x - r2)(x - r3) with distinct roots of one scale (mode 3), or in a
    // cluster around a centre, as the three-point solvers meet them for distant cameras
    // (mode 4: roots near 1 apart by a few hundredths).
    double scale = std::pow(10.0, in.uniform(-3, 3));
    double centre = 0.0, gap = 0.5 * scale;
    if (mode == 4) {
      centre = in.uniform(-2, 2);
      scale = std::pow(10.0, in.uniform(-2, 0));
      gap = 0.2 * scale;
    }
    for (double& r : known) r = centre + scale * in.uniform(-1, 1) * (mode == 4 ? 1 : 10);
    std::sort(known, known + 4);
    for (int i = 1; i < 4; i++)
      if (known[i] - known[i - 1] < gap) return 0;
    const double s1 = known[0] + known[1] + known[2] + known[3];
    const double s2 = known[0] * known[1] + known[0] * known[2] + known[0] * known[3] +
                      known[1] * known[2] + known[1] * known[3] + known[2] * known[3];
    const double s3 = known[0] * known[1] * known[2] + known[0] * known[1] * known[3] +
                      known[0] * known[2] * known[3] + known[1] * known[2] * known[3];
    const double s4 = known[0] * known[1] * known[2] * known[3];
    a = -s1, b = s2, c = -s3, d = s4;
    from_roots = true;
  }
  double roots[4] = {0, 0, 0, 0};
  const int n = solve_quartic(a, b, c, d, roots);
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) {
    FUZZ_CHECK(n >= 0 && n <= 4, "count %d", n);
    return 0;
  }
  check_roots(a, b, c, d, roots, n);
  if (from_roots) {
    FUZZ_CHECK(n == 4, "%d roots of a quartic with roots %.17g %.17g %.17g %.17g", n,
               known[0], known[1], known[2], known[3]);
    double found[4];
    std::copy(roots, roots + 4, found);
    std::sort(found, found + 4);
    // A cluster's roots move by about eps |centre|^4 / |f'(root)| under rounding.
    const double tol = mode == 4 ? 1e-3 * std::fabs(known[1] - known[0])
                                 : 1e-8 * std::max(std::fabs(known[0]), std::fabs(known[3]));
    for (int i = 0; i < 4; i++)
      FUZZ_CHECK(std::fabs(found[i] - known[i]) <= tol,
                 "root %.17g found as %.17g (roots %.17g %.17g %.17g %.17g)", known[i],
                 found[i], known[0], known[1], known[2], known[3]);
  }
  return 0;
}
