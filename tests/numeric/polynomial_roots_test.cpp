// real_polynomial_roots: every real root of polynomials of degree 1 to 10, against roots known
// by construction, Eigen's companion-matrix eigenvalues and solve_quartic.
#include "numeric/polynomial_roots.h"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "zelkon/quartic.h"

namespace Zelkon::detail {
namespace {

using Coefficients = std::vector<double>;  // lowest degree first

// prod (x - r) times prod over the pairs (x^2 - 2 m x + m^2 + w^2), in double.
Coefficients FromRoots(const std::vector<double>& real,
                       const std::vector<std::pair<double, double>>& complex = {}) {
  Coefficients c = {1.0};
  const auto times = [&c](const Coefficients& factor) {
    Coefficients product(c.size() + factor.size() - 1, 0.0);
    for (size_t i = 0; i < c.size(); ++i) {
      for (size_t j = 0; j < factor.size(); ++j) product[i + j] += c[i] * factor[j];
    }
    c = product;
  };
  for (double r : real) times({-r, 1.0});
  for (const auto& [m, w] : complex) times({m * m + w * w, -2.0 * m, 1.0});
  return c;
}

int Degree(const Coefficients& c) { return static_cast<int>(c.size()) - 1; }

std::vector<double> Roots(const Coefficients& c) {
  double roots[kMaxPolynomialDegree];
  const int n = real_polynomial_roots(c.data(), Degree(c), roots);
  return std::vector<double>(roots, roots + n);
}

// |p(x)| / sum |c_k| |x|^k in extended precision, every term scaled by the largest one's power
// of two first (x = t 2^e, c_k x^k = (c_k 2^(k e - E)) t^k), so that nothing overflows.
double RelativeResidual(const Coefficients& c, double x) {
  const int e = x == 0.0 ? 0 : std::ilogb(x);
  const long double t = std::scalbn(x, -e);
  int E = INT_MIN;
  for (int k = 0; k <= Degree(c); ++k) {
    if (c[k] != 0.0) E = std::max(E, std::ilogb(c[k]) + k * e);
  }
  if (E == INT_MIN) return 0.0;
  long double f = 0, scale = 0;
  for (int k = Degree(c); k >= 0; --k) {
    const long double ck = std::scalbn(c[k], k * e - E);
    f = f * t + ck;
    scale = scale * std::fabs(t) + std::fabs(ck);
  }
  return scale == 0 ? 0.0 : static_cast<double>(std::fabs(f) / scale);
}

// Ascending and distinct, each a root to rounding, and as many as expected, each within
// tolerance max(|expected|, floor) of its expected value.
void ExpectRoots(const std::vector<double>& expected, const std::vector<double>& got,
                 double tolerance, const Coefficients& c, double floor = 0.0) {
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]) << "slot " << i;
  for (double x : got) {
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_LE(RelativeResidual(c, x), 8 * (Degree(c) + 1) * DBL_EPSILON) << x;
  }
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(expected[i], got[i], tolerance * std::fmax(std::fabs(expected[i]), floor))
        << "root " << i;
  }
}

struct Case {
  const char* name;
  Coefficients c;
  std::vector<double> roots;  // every distinct real root, ascending
  double tolerance;           // relative
};

Coefficients Wilkinson(int n) {
  std::vector<double> r;
  for (int k = 1; k <= n; ++k) r.push_back(k);
  return FromRoots(r);
}

TEST(RealPolynomialRoots, KnownRoots) {
  const double eps = 4 * DBL_EPSILON;
  const Case cases[] = {
      {"linear", {-1, 2}, {0.5}, eps},
      {"quadratic, no real root", {1, 0, 1}, {}, eps},
      {"quadratic", {2, -3, 1}, {1, 2}, eps},
      {"cubic", {-6, 11, -6, 1}, {1, 2, 3}, eps},
      {"Wilkinson, degree 10 (exact coefficients)", Wilkinson(10),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, eps},
      {"Wilkinson, degree 7", Wilkinson(7), {1, 2, 3, 4, 5, 6, 7}, eps},
      {"x^10 + 1: no real root", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {}, eps},
      {"x^10 - 1", {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {-1, 1}, eps},
      {"x^9 - x: a root at 0 split off", {0, -1, 0, 0, 0, 0, 0, 0, 0, 1}, {-1, 0, 1}, eps},
      {"x^3 (x - 2)", {0, 0, 0, -2, 1}, {0, 2}, eps},
      {"leading zeros lower the degree: x^2 - 4 as degree 6", {-4, 0, 1, 0, 0, 0, 0},
       {-2, 2}, eps},
      {"triple root (x - 1)^3 (x + 2)", FromRoots({1, 1, 1, -2}), {-2, 1}, eps},
      {"two double roots (x - 1)^2 (x - 3)^2 (x + 1)", FromRoots({1, 1, 3, 3, -1}), {-1, 1, 3},
       eps},
      {"a quadruple root at 2^-3 beside a simple one", FromRoots({0.125, 0.125, 0.125, 0.125, 4}),
       {0.125, 4}, eps},
      // Placed by the roots of the third derivative, a quadratic solved in closed form.
      {"a quadruple root at 208 2^-40 beside 215 2^-40",
       FromRoots({0x1.ap-33, 0x1.ap-33, 0x1.ap-33, 0x1.ap-33, 0x1.ae0p-33}),
       {0x1.ap-33, 0x1.ae0p-33}, eps},
      // Integers 8190 to 8194 apart by 1: the extrema between them lie a unit in the last place
      // of the terms deep; exact coefficients.
      {"cluster 8190, 8191, 8193, 8194", FromRoots({8190, 8191, 8193, 8194}),
       {8190, 8191, 8193, 8194}, eps},
      {"cluster of six near 300", FromRoots({300, 301, 302, 303, 304, 305}),
       {300, 301, 302, 303, 304, 305}, eps},
      // (x - 8190)(x - 8194)((x - 8192)^2 + 1): the maximum at 8192 misses zero by 0.25 units in
      // the last place of the terms, a double root to the rounding of double coefficients.
      {"complex pair within rounding of a double root",
       {4503599426043900, -2199023206400, 402653181, -32768, 1}, {8190, 8192, 8194}, eps},
      // Roots from 2^-30 to 2^30 (the coefficients rounded: tolerance for their rounding).
      {"roots of widely different sizes", FromRoots({0x1p-30, 0x1p-10, 1, 0x1p10, 0x1p30}),
       {0x1p-30, 0x1p-10, 1, 0x1p10, 0x1p30}, 1e-14},
      {"tiny coefficients", {-0x1p-1000, 0, 0x1p-900}, {-0x1p-50, 0x1p-50}, eps},
      {"huge coefficients", {-1e300, 0, 1e-300}, {-1e300, 1e300}, eps},
      // The coefficients span 1e605, more than the range of double.
      {"coefficients 1e-300 and 1e305", {-1e305, 0, 1e-300},
       {-3.1622776601683795e302, 3.1622776601683795e302}, 1e-15},
      {"subnormal coefficients: x^10 = 2^-1060 (roots 2^-106)",
       {-0x1p-1060, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {-0x1p-106, 0x1p-106}, eps},
      {"complex pairs only", FromRoots({}, {{1, 0.5}, {-2, 1}, {0.3, 0.01}, {5, 2}, {0, 3}}), {},
       eps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoots(c.roots, Roots(c.c), c.tolerance, c.c);
  }
}

// Roots near 1e154 and 1e-32 of a polynomial with a coefficient at the largest double: Newton's
// steps there are near the largest double too.
TEST(RealPolynomialRoots, StepsNearTheLargestDouble) {
  const Coefficients c = {-8.3729267448345913e+115, -1.0011167679426958e-09, -5.5186225772733755,
                          -6.5002776316733774e-222, 4.8496980569798396, -5.2857849311007605,
                          DBL_MAX, 27002448968945.262, -5.0982433677977195};
  const std::vector<double> got = Roots(c);
  ExpectRoots({-5.9380998833787246e+153, -8.8042754608918044e-33, 8.8042754608918044e-33,
               5.9380998833787246e+153},
              got, 4 * DBL_EPSILON, c);
}

TEST(RealPolynomialRoots, CoefficientsAtTheLargestDouble) {
  // x^2 - M x - M, M the largest double: roots -1 (to rounding) and M + 1 = M.
  const Coefficients c = {-DBL_MAX, -DBL_MAX, 1};
  const std::vector<double> got = Roots(c);
  ASSERT_EQ(2u, got.size());
  EXPECT_NEAR(-1.0, got[0], 4 * DBL_EPSILON);
  EXPECT_EQ(DBL_MAX, got[1]);
}

TEST(RealPolynomialRoots, BadInputGivesNoRoots) {
  double roots[kMaxPolynomialDegree];
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    for (int slot = 0; slot <= 3; ++slot) {
      double c[] = {-6, 11, -6, 1};
      c[slot] = bad;
      EXPECT_EQ(0, real_polynomial_roots(c, 3, roots)) << bad << " in slot " << slot;
    }
  }
  const double c[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(0, real_polynomial_roots(c, 0, roots));   // degree out of range
  EXPECT_EQ(0, real_polynomial_roots(c, 11, roots));  // (reads no coefficient beyond 11)
  const double zero[4] = {0, 0, 0, 0}, constant[4] = {3, 0, 0, 0};
  EXPECT_EQ(0, real_polynomial_roots(zero, 3, roots));
  EXPECT_EQ(0, real_polynomial_roots(constant, 3, roots));
  EXPECT_EQ(0, real_polynomial_roots_in(c, 3, 1.0, 1.0, roots));  // empty interval
  EXPECT_EQ(0, real_polynomial_roots_in(c, 3, std::nan(""), 1.0, roots));
}

TEST(RealPolynomialRoots, IntervalKeepsTheRootsStrictlyInside) {
  const Coefficients c = Wilkinson(10);
  double roots[kMaxPolynomialDegree];
  struct Interval {
    double lo, hi;
    std::vector<double> roots;
  } intervals[] = {
      {2.5, 6.5, {3, 4, 5, 6}},
      {3, 6, {4, 5}},  // open: the ends are roots and left out
      {-HUGE_VAL, 1.5, {1}},
      {9.5, HUGE_VAL, {10}},
      {10.5, 1e300, {}},
      {4.2, 4.3, {}},
      {-HUGE_VAL, HUGE_VAL, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Interval& in : intervals) {
    SCOPED_TRACE(testing::Message() << "(" << in.lo << ", " << in.hi << ")");
    const int n = real_polynomial_roots_in(c.data(), 10, in.lo, in.hi, roots);
    ExpectRoots(in.roots, std::vector<double>(roots, roots + n), 4 * DBL_EPSILON, c);
  }
  // A root at zero (split off as a factor x) only when the interval holds zero.
  const double x3[] = {0, -1, 0, 1};  // x^3 - x
  EXPECT_EQ(3, real_polynomial_roots_in(x3, 3, -2, 2, roots));
  EXPECT_EQ(1, real_polynomial_roots_in(x3, 3, 0, 2, roots));
  EXPECT_EQ(1.0, roots[0]);
}

// The real eigenvalues of the companion matrix, sorted: those within 1e-3 of the axis, relative
// to the scale of the roots (the complex pairs of the tests lie 0.3 or more off it).
// The matrix is that of the polynomial in y = x / scale, whose roots are of order 1 (the
// eigenvalues of an unbalanced companion matrix are accurate only relative to its norm).
std::vector<double> CompanionRealRoots(const Coefficients& c, double scale) {
  const int n = Degree(c);
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(n, n);
  for (int i = 1; i < n; ++i) companion(i, i - 1) = 1.0;
  for (int i = 0; i < n; ++i) companion(i, n - 1) = -c[i] / c[n] / std::pow(scale, n - i);
  const Eigen::VectorXcd values = companion.eigenvalues();
  std::vector<double> real;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(values[i].imag()) < 1e-3) real.push_back(values[i].real() * scale);
  }
  std::sort(real.begin(), real.end());
  return real;
}

// Random polynomials of every degree with real roots at least 0.4 apart and complex pairs at
// least 0.3 off the axis, at scales from 1e-3 to 1e3: the same real roots as the companion
// matrix's eigenvalues (to their accuracy), and as built, to 1e-9 of the scale (the rounding of
// the coefficients moves them by less).
TEST(RealPolynomialRoots, AgreesWithCompanionEigenvalues) {
  std::mt19937_64 rng(25);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int compared = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const int degree = 1 + trial % kMaxPolynomialDegree;
    const int pairs = (trial / kMaxPolynomialDegree) % (degree / 2 + 1);
    const double scale = std::pow(10.0, 3 * unit(rng));
    std::vector<double> real;
    while (static_cast<int>(real.size()) < degree - 2 * pairs) {
      const double r = 5 * unit(rng);
      bool apart = true;
      for (double s : real) apart &= std::fabs(r - s) >= 0.4;
      if (apart) real.push_back(r);
    }
    std::vector<std::pair<double, double>> complex;
    for (int k = 0; k < pairs; ++k) complex.push_back({unit(rng), 0.3 + std::fabs(unit(rng))});
    for (double& r : real) r *= scale;
    for (auto& [m, w] : complex) m *= scale, w *= scale;
    const Coefficients c = FromRoots(real, complex);
    std::sort(real.begin(), real.end());
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", degree " << degree);
    const std::vector<double> got = Roots(c), eigen = CompanionRealRoots(c, scale);
    ExpectRoots(real, got, 1e-9, c, scale);
    ASSERT_EQ(eigen.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(eigen[i], got[i], 1e-5 * (scale + std::fabs(got[i])));
    }
    ++compared;
  }
  EXPECT_EQ(2000, compared);
}

// On quartics, the distinct roots of solve_quartic (which reports a root of multiplicity k
// k times), whichever way it finds them: random coefficients, four real roots, clusters.
TEST(RealPolynomialRoots, AgreesWithSolveQuartic) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 3000; ++trial) {
    double a, b, c, d;
    if (trial % 3 == 0) {
      a = 10 * unit(rng), b = 10 * unit(rng), c = 10 * unit(rng), d = 10 * unit(rng);
    } else {
      const double centre = 2 * unit(rng);
      const double width = trial % 3 == 1 ? 10.0 : std::pow(10.0, -3 + 2 * unit(rng));
      std::vector<double> r(4);
      for (double& x : r) x = centre + width * unit(rng);
      const Coefficients k = FromRoots(r);
      a = k[3], b = k[2], c = k[1], d = k[0];
    }
    SCOPED_TRACE(testing::Message() << "x^4 + " << a << " x^3 + " << b << " x^2 + " << c
                                    << " x + " << d);
    double quartic[4];
    const int n = solve_quartic(a, b, c, d, quartic);
    std::vector<double> distinct(quartic, quartic + n);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::vector<double> got = Roots({d, c, b, a, 1});
    ASSERT_EQ(distinct.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(distinct[i], got[i], 1e-10 * std::fmax(1.0, std::fabs(got[i])));
    }
  }
}

}  // namespace
}  // namespace Zelkon::detail
