// solve_quartic: every reported root satisfies the quartic to a small relative residual
// |f(x)| / (|x|^4 + |a||x|^3 + |b||x|^2 + |c||x| + |d|), and a quartic built from four
// well-separated real roots gets all four back. Any bits: no crash.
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
  const int mode = in.byte() % 4;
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
  } else {
    // (x - r0)(x - r1)(x - r2)(x - r3) with distinct roots of one scale.
    const double scale = std::pow(10.0, in.uniform(-3, 3));
    for (double& r : known) r = scale * in.uniform(-10, 10);
    std::sort(known, known + 4);
    for (int i = 1; i < 4; i++)
      if (known[i] - known[i - 1] < 0.5 * scale) return 0;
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
    const double scale = std::max(std::fabs(known[0]), std::fabs(known[3]));
    for (int i = 0; i < 4; i++)
      FUZZ_CHECK(std::fabs(found[i] - known[i]) <= 1e-8 * scale,
                 "root %.17g found as %.17g (roots %.17g %.17g %.17g %.17g)", known[i],
                 found[i], known[0], known[1], known[2], known[3]);
  }
  return 0;
}
