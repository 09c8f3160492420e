// real_polynomial_roots (degree up to 10): for any coefficients, no crash, a count from 0 to the
// degree, and every reported root finite, strictly ascending and a root to rounding: a relative
// residual |p(x)| / sum |c_i| |x|^i of at most 8 (degree + 1) eps. A polynomial built from real
// roots and complex pairs gets back every real root that the rounding of its coefficients
// cannot have moved onto a neighbour, each where double precision can place it; one built from
// exactly representable roots (clusters of integers, with multiple roots) gets exactly its
// distinct roots; and real_polynomial_roots_in gives those of them inside its interval (where p
// changes sign).
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/polynomial_roots.h"

using namespace Zelkon::detail;
using namespace Zelkon::fuzz;

namespace {

// |p(x)| / sum |c_k| |x|^k in extended precision, every term scaled by the largest one's power
// of two first (x = t 2^e, c_k x^k = (c_k 2^(k e - E)) t^k), so that nothing overflows.
double relative_residual(const double* c, int n, double x) {
  const int e = x == 0.0 ? 0 : std::ilogb(x);
  const long double t = std::scalbn(x, -e);
  int E = INT_MIN;
  for (int k = 0; k <= n; ++k) {
    if (c[k] != 0.0) E = std::max(E, std::ilogb(c[k]) + k * e);
  }
  if (E == INT_MIN) return 0.0;
  long double f = 0, scale = 0;
  for (int k = n; k >= 0; --k) {
    const long double ck = std::scalbn(static_cast<long double>(c[k]), k * e - E);
    f = f * t + ck;
    scale = scale * std::fabs(t) + std::fabs(ck);
  }
  return scale == 0 ? 0.0 : static_cast<double>(std::fabs(f) / scale);
}

// The sign of p(x) from the value in extended precision, 0 where its rounding (2n units in the
// last place of the terms, twice over) could have decided it.
int value_sign(const double* c, int n, double x) {
  long double f = 0, scale = 0;
  for (int k = n; k >= 0; --k) {
    f = f * x + c[k];
    scale = scale * std::fabs(x) + std::fabs(c[k]);
  }
  if (!(std::fabs(f) > 4 * (n + 1) * LDBL_EPSILON * scale)) return 0;
  return f > 0 ? 1 : -1;
}

void print_polynomial(const double* c, int n, const double* roots, int count) {
  std::fprintf(stderr, "degree %d:", n);
  for (int k = 0; k <= n; ++k) std::fprintf(stderr, " %.17g", c[k]);
  std::fprintf(stderr, "\n%d roots:", count);
  for (int i = 0; i < count; ++i) std::fprintf(stderr, " %.17g", roots[i]);
  std::fprintf(stderr, "\n");
}

void check_roots(const double* c, int n, const double* roots, int count) {
  FUZZ_CHECK(count >= 0 && count <= std::max(n, 0), "count %d for degree %d", count, n);
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(roots[i]) || (i > 0 && !(roots[i] > roots[i - 1]))) {
      print_polynomial(c, n, roots, count);
    }
    FUZZ_CHECK(std::isfinite(roots[i]), "root %d = %g", i, roots[i]);
    FUZZ_CHECK(i == 0 || roots[i] > roots[i - 1], "roots %d and %d not ascending", i - 1, i);
    // Below the normal range the spacing of doubles is coarser than any relative residual.
    if (std::fabs(roots[i]) < 1e-290) continue;
    const double r = relative_residual(c, n, roots[i]);
    if (!(r <= 8 * (n + 1) * DBL_EPSILON)) print_polynomial(c, n, roots, count);
    FUZZ_CHECK(r <= 8 * (n + 1) * DBL_EPSILON, "root %d = %.17g has relative residual %g", i,
               roots[i], r);
  }
}

// p times x - r (or x^2 - 2 m x + m^2 + w^2), in double.
void multiply(std::vector<double>* c, const std::vector<double>& factor) {
  std::vector<double> product(c->size() + factor.size() - 1, 0.0);
  for (size_t i = 0; i < c->size(); ++i) {
    for (size_t j = 0; j < factor.size(); ++j) product[i + j] += (*c)[i] * factor[j];
  }
  *c = product;
}

// Where the rounding of the coefficients leaves a root near the known real root r[i]: the
// coefficients round by at most 2n eps of the same products over magnitudes, which moves p(x)
// by delta(x) = 2n eps prod(|x| + |r_j|) prod(x^2 + 2|m||x| + m^2 + w^2); p changes sign within
// rho = 4 delta(r_i) / |p'(r_i)| of r_i whatever that rounding, as long as rho is small against
// the distance to the next root (a twentieth). Returns rho, or -1 where that fails.
double surviving_radius(const std::vector<double>& r,
                        const std::vector<std::pair<double, double>>& pairs, size_t i, int n) {
  long double slope = 1, delta = 2.0L * n * DBL_EPSILON;
  double gap = HUGE_VAL;
  const long double x = r[i], ax = std::fabs(x);
  for (size_t j = 0; j < r.size(); ++j) {
    delta *= ax + std::fabs(r[j]);
    if (j == i) continue;
    slope *= x - r[j];
    gap = std::fmin(gap, std::fabs(r[i] - r[j]));
  }
  for (const auto& [m, w] : pairs) {
    delta *= ax * ax + 2 * std::fabs(m) * ax + m * m + w * w;
    slope *= (x - m) * (x - m) + w * w;
    gap = std::fmin(gap, std::hypot(x - m, w));
  }
  const double rho = static_cast<double>(4 * delta / std::fabs(slope));
  return rho <= 0.05 * gap ? rho : -1.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int mode = in.byte() % 6;
  double c[kMaxPolynomialDegree + 2] = {};
  double roots[kMaxPolynomialDegree + 1];
  if (mode <= 2) {
    // Any coefficients (mode 0: also degrees out of range), moderate ones with zeros, or ones
    // spread over sixty decades.
    const int n = mode == 0 ? in.in_range(-1, kMaxPolynomialDegree + 1)
                            : in.in_range(1, kMaxPolynomialDegree);
    for (int k = 0; k <= std::max(n, 0); ++k) {
      if (mode == 0) {
        c[k] = in.any_double();
      } else if (mode == 1) {
        c[k] = in.byte() < 48 ? 0.0 : in.uniform(-10, 10);
      } else {
        c[k] = in.scaled(-30, 30);
      }
    }
    const int count = real_polynomial_roots(c, n, roots);
    bool finite = true;
    for (int k = 0; k <= std::max(n, 0); ++k) finite &= std::isfinite(c[k]) != 0;
    if (n < 1 || n > kMaxPolynomialDegree || !finite) {
      FUZZ_CHECK(count == 0, "%d roots for degree %d or non-finite coefficients", count, n);
      return 0;
    }
    check_roots(c, n, roots, count);
    // The seeds: the same isolation, so the same count, each near its root (1e-4 where
    // Newton converges fast; a cluster converges more slowly).
    double seeds[kMaxPolynomialDegree + 1];
    const int seeded = real_polynomial_root_seeds(c, n, seeds);
    FUZZ_CHECK(seeded == count, "%d seeds against %d roots", seeded, count);
    for (int k = 0; k < count; ++k)
      FUZZ_CHECK(std::fabs(seeds[k] - roots[k]) <= 1e-3 * std::fabs(roots[k]),
                 "seed %d: %.17g, root %.17g", k, seeds[k], roots[k]);
    return 0;
  }
  std::vector<double> known;  // real roots, sorted
  std::vector<std::pair<double, double>> pairs;
  std::vector<double> k = {1.0};
  bool exact = false;
  if (mode == 3 || mode == 5) {
    // Real roots and complex pairs of one scale, spread out or in a cluster around a centre
    // (half-width down to 1e-6 of it).
    const int n = in.in_range(1, kMaxPolynomialDegree);
    const int realCount = n - 2 * in.in_range(0, n / 2);
    const double scale = std::pow(10.0, in.uniform(-3, 3));
    const double centre = in.flag() ? scale * in.uniform(-5, 5) : 0.0;
    const double width = centre == 0.0 ? scale : std::fabs(centre) * std::pow(10.0, in.uniform(-6, 0));
    for (int i = 0; i < realCount; ++i) known.push_back(centre + width * in.uniform(-1, 1));
    while (static_cast<int>(2 * pairs.size()) < n - realCount) {
      pairs.push_back({scale * in.uniform(-5, 5), scale * in.uniform(0.01, 5)});
    }
    std::sort(known.begin(), known.end());
    for (double r : known) multiply(&k, {-r, 1.0});
    for (const auto& [m, w] : pairs) multiply(&k, {m * m + w * w, -2 * m, 1.0});
  } else {
    // Integers near a centre of up to 300, some repeated, scaled by a power of two: the
    // coefficients are exact (below 2^53), and so are the roots, multiple ones too.
    const int n = in.in_range(1, 6), centre = in.in_range(1, 300), sign = in.flag() ? -1 : 1;
    const int exponent = in.in_range(-40, 40);
    for (int i = 0; i < n; ++i) {
      known.push_back(std::ldexp(sign * (centre + in.in_range(-5, 5)), exponent));
    }
    std::sort(known.begin(), known.end());
    for (double r : known) multiply(&k, {-r, 1.0});
    known.erase(std::unique(known.begin(), known.end()), known.end());
    exact = true;
  }
  const int n = static_cast<int>(k.size()) - 1;
  std::copy(k.begin(), k.end(), c);
  const int count = real_polynomial_roots(c, n, roots);
  check_roots(c, n, roots, count);
  if (exact) {
    if (count != static_cast<int>(known.size())) print_polynomial(c, n, roots, count);
    FUZZ_CHECK(count == static_cast<int>(known.size()), "%d roots for %zu distinct exact ones",
               count, known.size());
    for (int i = 0; i < count; ++i) {
      const bool close = std::fabs(roots[i] - known[i]) <= 4 * DBL_EPSILON * std::fabs(known[i]);
      if (!close) print_polynomial(c, n, roots, count);
      FUZZ_CHECK(close, "exact root %.17g found as %.17g", known[i], roots[i]);
    }
  } else {
    for (size_t i = 0; i < known.size(); ++i) {
      const double rho = surviving_radius(known, pairs, i, n);
      if (rho < 0) continue;
      const double tolerance = rho + 4 * DBL_EPSILON * std::fabs(known[i]);
      bool found = false;
      for (int j = 0; j < count; ++j) found |= std::fabs(roots[j] - known[i]) <= tolerance;
      if (!found) print_polynomial(c, n, roots, count);
      FUZZ_CHECK(found, "real root %.17g missing (allowed %g)", known[i], tolerance);
    }
  }
  if (mode == 5 && count > 0) {
    // The interval version: the same roots, those inside (lo, hi) (away from its ends by more
    // than rounding, where either answer is right).
    const double span = roots[count - 1] - roots[0] + 1.0;
    const double lo = roots[0] + span * in.uniform(-0.5, 1.0);
    const double hi = lo + span * in.uniform(0.0, 1.5);
    double inside[kMaxPolynomialDegree + 1];
    const int m = real_polynomial_roots_in(c, n, lo, hi, inside);
    check_roots(c, n, inside, m);
    for (int j = 0; j < m; ++j) {
      FUZZ_CHECK(inside[j] > lo && inside[j] < hi, "root %.17g outside (%.17g, %.17g)",
                 inside[j], lo, hi);
    }
    // Roots where p certainly changes sign (a double root, or a pair within rounding of one,
    // or a cluster the evaluation cannot resolve, has no place more certain than the flat
    // extremum it sits on).
    const double margin = 1e-9 * span;
    for (int i = 0; i < count; ++i) {
      if (!(roots[i] > lo + margin && roots[i] < hi - margin)) continue;
      if (!(value_sign(c, n, roots[i] - margin) * value_sign(c, n, roots[i] + margin) < 0)) continue;
      bool found = false;
      for (int j = 0; j < m; ++j) found |= std::fabs(inside[j] - roots[i]) <= margin;
      if (!found) {
        print_polynomial(c, n, roots, count);
        std::fprintf(stderr, "in (%.17g, %.17g):\n", lo, hi);
        print_polynomial(c, n, inside, m);
      }
      FUZZ_CHECK(found, "root %.17g inside (%.17g, %.17g) missing from the interval's %d", roots[i],
                 lo, hi, m);
    }
  }
  return 0;
}
