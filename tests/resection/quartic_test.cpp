/*
 * Checks the quartic, cubic and quadratic solvers against polynomials with known real roots, along
 * with the helpers that polish a root, estimate its error and choose between root sets.
 * Polynomials are monic and passed as their lower coefficients, highest power first; the tests
 * spell these out or expand them from chosen roots. The cubic and quartic solvers return a count
 * and fill the caller's array, so the count is checked before slots are compared. Where the
 * reported order matters, roots are compared slot by slot, otherwise as sorted lists.
 */
#include "resection/quartic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Zelkon {
namespace {

struct Coefficients {
  double a, b, c, d;
};

// Monic quartic with the given four roots.
Coefficients FromRoots(double r0, double r1, double r2, double r3) {
  // Vieta's formulas: the sign alternates with the number of roots in each product. Roots 1, 2, 3,
  // 4 give a = -10, b = 35, c = -50, d = 24.
  Coefficients k;
  k.a = -(r0 + r1 + r2 + r3);
  k.b = r0 * r1 + r0 * r2 + r0 * r3 + r1 * r2 + r1 * r3 + r2 * r3;
  k.c = -(r0 * r1 * r2 + r0 * r1 * r3 + r0 * r2 * r3 + r1 * r2 * r3);
  k.d = r0 * r1 * r2 * r3;
  return k;
}

void ExpectRoots(const std::vector<double>& expected, const double* roots, int count,
                 double tol) {
  // A failed ASSERT returns from this helper alone and the calling test runs on. It must come
  // before the loop, which would otherwise index past the end of expected when count is too large.
  ASSERT_EQ(static_cast<int>(expected.size()), count);
  for (int i = 0; i < count; ++i) EXPECT_NEAR(expected[i], roots[i], tol) << "slot " << i;
}

// Takes expected by value because it sorts it. Sorting both lists pairs the roots by size, so the
// solver's order does not matter but a repeated root must still appear the right number of times.
void ExpectSameRootSet(std::vector<double> expected, const double* roots, int count,
                       double tol) {
  ASSERT_EQ(static_cast<int>(expected.size()), count);
  std::vector<double> got(roots, roots + count);
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  for (int i = 0; i < count; ++i) EXPECT_NEAR(expected[i], got[i], tol);
}

struct QuarticCase {
  const char* name;
  Coefficients k;
  std::vector<double> roots;  // in the order the solver reports them
};

TEST(SolveQuartic, ReportsRootsInMethodOrder) {
  const QuarticCase cases[] = {
      {"biquadratic x^4-5x^2+4", {0, -5, 0, 4}, {2, -2, 1, -1}},
      {"zero constant x^4+x^3+x^2+x", {1, 1, 1, 0}, {0, -1}},
      {"no real root x^4+1", {0, 0, 0, 1}, {}},
      {"biquadratic with one real pair x^4-x^2-2", {0, -1, 0, -2},
       {std::sqrt(2.0), -std::sqrt(2.0)}},
      {"Neumark, sign code 10", {-10, 35, -50, 24}, {4, 3, 2, 1}},
      {"Neumark, sign code 0", {10, 35, 50, 24}, {-4, -3, -2, -1}},
  };
  for (const QuarticCase& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[4];
    // The array starts uninitialised and is read only up to n, so slots past the count are not
    // checked here.
    const int n = solve_quartic(c.k.a, c.k.b, c.k.c, c.k.d, roots);
    ExpectRoots(c.roots, roots, n, 1e-12);
  }
}

struct DispatchCase {
  int signCode;  // 2[a<0] + [b<0] + 8[c<0] + 4[d<0]
  double r0, r1, r2, r3;
};

// Every branch of the sign dispatch (Ferrari 3 and 9, Descartes 5, mirrored Descartes 15,
// Neumark otherwise) finds all four roots.
TEST(SolveQuartic, EveryResolventMethodFindsAllRoots) {
  const DispatchCase cases[] = {
      {3, 3, 1, -1, -0.5},       {9, -3, -1, 1, 0.5},    {5, -3, 1, 1.5, 0.25},
      {15, 3, -1, -1.5, -0.25},  {10, 1, 2, 3, 4},       {0, -1, -2, -3, -4},
      {13, 2, -1, -0.5, -3.5},     {12, 1, -1, -2, -3},
  };
  for (const DispatchCase& c : cases) {
    const Coefficients k = FromRoots(c.r0, c.r1, c.r2, c.r3);
    SCOPED_TRACE(testing::Message() << "sign code " << c.signCode);
    // Guards the table itself: edited roots could land on another branch and leave the intended
    // one untested. For roots 1, 2, 3, 4, a = -10 and c = -50 are negative, so the code is 2 + 8 =
    // 10.
    ASSERT_EQ(c.signCode, 2 * (k.a < 0) + (k.b < 0) + 8 * (k.c < 0) + 4 * (k.d < 0));
    double roots[4];
    const int n = solve_quartic(k.a, k.b, k.c, k.d, roots);
    ExpectSameRootSet({c.r0, c.r1, c.r2, c.r3}, roots, n, 1e-9);
  }
}

TEST(SolveQuartic, AllNegativeCoefficientsGiveTheRootsOfTheMirroredQuartic) {
  // x^4 - x^3 - x^2 - x - 1 has two real roots; the mirrored quartic has their negatives.
  double roots[4], mirrored[4];
  const int n = solve_quartic(-1, -1, -1, -1, roots);
  ASSERT_EQ(2, n);
  // Replacing x by -x flips the signs of a and c, which turns (-1, -1, -1, -1) into (1, -1, 1,
  // -1).
  ASSERT_EQ(2, quartic_descartes(1, -1, 1, -1, mirrored));
  for (int i = 0; i < n; ++i) {
    const double x = roots[i];
    EXPECT_NEAR(0.0, (((x - 1) * x - 1) * x - 1) * x - 1, 1e-12);
    // Slot i is held against slot i, so the negated roots must also keep the order of the mirrored
    // call.
    EXPECT_NEAR(-mirrored[i], x, 1e-9);
  }
}

TEST(SolveQuartic, DoubleRootIsReportedTwice) {
  const Coefficients k = FromRoots(1, 1, 2, 3);
  double roots[4];
  ASSERT_EQ(4, solve_quartic(k.a, k.b, k.c, k.d, roots));
  // The bound is loose because a double root is ill-conditioned: near x = 1 the quartic behaves
  // like 2(x - 1)^2, so a rounding error of 2e-16 in its value moves the root by about 1e-8.
  EXPECT_EQ(2, std::count_if(roots, roots + 4, [](double x) { return std::fabs(x - 1) < 1e-6; }));
}

TEST(SolveQuartic, MethodsLeaveUnusedSlotsDefined) {
  // x^4 + x^3 + 2x^2 + 3x + 5 has no real root: every method reports 0 and writes zeros.
  for (auto method : {quartic_ferrari, quartic_descartes, quartic_neumark}) {
    // The 7s are markers: a slot that a method fails to write would still hold 7 below.
    double roots[4] = {7, 7, 7, 7};
    EXPECT_EQ(0, method(1, 2, 3, 5, roots));
    for (double r : roots) EXPECT_EQ(0.0, r);
  }
}

TEST(PickQuarticRootSet, PrefersMoreRootsThenSmallerErrorThenLowerIndex) {
  struct Case {
    int counts[3];
    double errors[3];
    // How many leading sets compete. In the last case sets 1 and 2 hold four roots each, but with
    // setCount 1 the empty set 0 is still the answer.
    int setCount;
    int chosen;
  } cases[] = {
      {{2, 4, 2}, {0.0, 1.0, 0.0}, 3, 1},    // more roots beat a smaller error
      {{2, 2, 4}, {0.0, 0.0, 9.0}, 3, 2},
      {{4, 4, 4}, {3.0, 1.0, 2.0}, 3, 1},    // equal counts: smaller error
      {{4, 4, 4}, {1.0, 1.0, 1.0}, 3, 0},    // complete tie: lower index
      {{2, 2, 2}, {1.0, 0.5, 0.5}, 3, 1},
      {{0, 4, 4}, {0.0, 0.0, 0.0}, 1, 0},    // one resolvent root: nothing to choose
  };
  for (const Case& c : cases) {
    QuarticRootSet sets[3];
    for (int j = 0; j < 3; ++j) {
      sets[j].count = c.counts[j];
      sets[j].error = c.errors[j];
      // Each value encodes its set and slot, so the output shows which set was copied: set 1 holds
      // 10, 11, 12, 13.
      for (int k = 0; k < 4; ++k) sets[j].roots[k] = 10.0 * j + k;
    }
    double roots[4];
    EXPECT_EQ(c.counts[c.chosen], pick_quartic_root_set(sets, c.setCount, roots));
    // Four slots are compared even when the chosen count is 2 or 0, so the whole array must be
    // copied.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(10.0 * c.chosen + k, roots[k]);
  }
}

struct CubicCase {
  const char* name;
  // Coefficients of x^3 + p x^2 + q x + r.
  double p, q, r;
  std::vector<double> roots;
};

TEST(SolveCubic, ReportsRootsInMethodOrder) {
  const double kOne = 1.0;
  const CubicCase cases[] = {
      {"p = q = 0: x^3+8", 0, 0, 8, {-2, -2, -2}},
      {"trigonometric x^3-6x^2+11x-6", -6, 11, -6, {3, 2, 1}},
      {"one real root x^3+x^2+x+1", 1, 1, 1, {-1}},
      {"r = 0, roots ordered largest first: x^3-x", 0, -1, 0, {1, 0, -1}},
      {"r = 0, all roots negative: x^3+3x^2+2x", 3, 2, 0, {0, -1, -2}},
      {"r = 0, complex pair: x^3+x", 0, kOne, 0, {0}},
      {"x^3 = 0", 0, 0, 0, {0, 0, 0}},
      {"trigonometric with p = 0: x^3-7x+6", 0, -7, 6, {2, 1, -3}},
  };
  for (const CubicCase& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[3];
    const int n = solve_cubic(c.p, c.q, c.r, roots);
    ExpectRoots(c.roots, roots, n, 1e-12);
  }
}

TEST(SolveCubic, OverflowGuardsGiveOneRoot) {
  const CubicCase cases[] = {
      {"|p| huge", 1e200, 1, 1, {-1e200}},
      {"q huge positive", 1, 1e200, 2, {-2e-200}},
      {"q huge negative", 1, -1e200, 1, {-1e100}},
      {"|r| huge", 1, 1, 1e201, {-std::cbrt(1e201)}},
      {"shifted constant overflows", 1e100, 1, 1, {-1e100}},
      {"square of 2u overflows, q > 0", 0, 3e78, 1, {-1 / 3e78}},
      {"square of 2u overflows, q < 0", 0, -3e78, 1, {-std::sqrt(3e78)}},
  };
  for (const CubicCase& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[3];
    ASSERT_EQ(1, solve_cubic(c.p, c.q, c.r, roots));
    // The expected values are the dominant balance of terms: for q = 1e200 and r = 2 the root is
    // -r / q = -2e-200. The comparison is relative, since a fixed tolerance would accept 0 for
    // that root.
    EXPECT_DOUBLE_EQ(c.roots[0], roots[0]);
  }
}

// Near a double root rounding pushes the trigonometric cosine just past -1 or 1; the cubic
// must still report three finite roots.
TEST(SolveCubic, DoubleRootStaysFinite) {
  const double a = 4.6890108487734334, b = -2.2373450104480868;  // (x-a)^2 (x-b)
  double roots[3];
  ASSERT_EQ(3, solve_cubic(-(2 * a + b), a * a + 2 * a * b, -a * a * b, roots));
  // EXPECT_NEAR fails on NaN, so these lines also check finiteness. The double root gets a far
  // wider bound than the simple root b, which rounding disturbs much less.
  EXPECT_NEAR(a, roots[0], 1e-3);
  EXPECT_NEAR(a, roots[1], 1e-3);
  EXPECT_NEAR(b, roots[2], 1e-12);
}

TEST(SolveQuadratic, RealRootsOrNothing) {
  double roots[2] = {5, 5};
  EXPECT_FALSE(solve_quadratic(0, 1, roots));
  // Without real roots the output keeps its old 5s, unlike the quartic methods above, which write
  // zeros.
  EXPECT_EQ(5, roots[0]);
  EXPECT_EQ(5, roots[1]);
  ASSERT_TRUE(solve_quadratic(-3, 2, roots));  // the larger-magnitude root first
  EXPECT_EQ(2, roots[0]);
  EXPECT_EQ(1, roots[1]);
  ASSERT_TRUE(solve_quadratic(0, 0, roots));  // x^2 = 0: a double zero, not 0/0
  EXPECT_EQ(0, roots[0]);
  EXPECT_EQ(0, roots[1]);
}

TEST(PolishRoot, NewtonConvergesAndStopsOnExactRoot) {
  double x = 3.1;
  // Roots are 1, 2 and 3. The first Newton step from 3.1 is 0.231 / 2.63, about 0.088, and leads
  // to 3.012; the last argument caps the number of steps.
  polish_cubic_root(-6, 11, -6, &x, 15);
  EXPECT_DOUBLE_EQ(3.0, x);
  x = 4.2;
  polish_quartic_root(-10, 35, -50, 24, &x, 15);
  EXPECT_NEAR(4.0, x, 1e-14);
  x = 2.0;  // exact root: no step taken
  polish_quartic_root(-10, 35, -50, 24, &x, 15);
  EXPECT_EQ(2.0, x);
  // At 10 the cubic is 9 * 8 * 7 = 504, so a single step would visibly move x.
  x = 10.0;  // zero steps allowed
  polish_cubic_root(-6, 11, -6, &x, 0);
  EXPECT_EQ(10.0, x);
}

TEST(QuarticRootError, EstimatesDistanceToTheNearestRoot) {
  // x^4 - 10x^3 + 35x^2 - 50x + 24, roots 1..4.
  const double exact[] = {1, 2, 3, 4};
  EXPECT_EQ(0.0, quartic_root_error(-10, 35, -50, 24, exact, 4));
  EXPECT_EQ(0.0, quartic_root_error(-10, 35, -50, 24, exact, 0));
  const double off[] = {1, 4 + 1e-6};
  // At the root 4 the derivative is 3 * 2 * 1 = 6 and the value about 6e-6, hence 1e-6. The exact
  // root 1 must not dilute this: a mean over both would give 5e-7 and fail.
  EXPECT_NEAR(1e-6, quartic_root_error(-10, 35, -50, 24, off, 2), 1e-9);
  // Where the first derivatives vanish the next one sets the estimate |f / f^(k)|^(1/k).
  struct Case {
    Coefficients k;
    double expected;
  } cases[] = {
      {{0, 2, 0, 0.5}, std::sqrt(0.5 / 4)},       // f' = 0, f'' = 4
      {{1, 0, 0, -3}, std::cbrt(3.0 / 6)},        // f' = f'' = 0, f''' = 6
      {{0, 0, 0, -1e-4}, std::sqrt(std::sqrt(1e-4 / 24))},
  };
  // At x = 0 the value and derivatives can be read off the coefficients: f = d, f' = c, f'' = 2b,
  // f''' = 6a, f'''' = 24. The first case gives sqrt(0.5 / 4), about 0.354.
  const double zero[] = {0.0};
  for (const Case& c : cases) {
    EXPECT_NEAR(c.expected, quartic_root_error(c.k.a, c.k.b, c.k.c, c.k.d, zero, 1), 1e-15);
  }
}

}  // namespace
}  // namespace Zelkon
