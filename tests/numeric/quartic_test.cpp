#include "numeric/quartic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace Zelkon::detail {
namespace {

struct Coefficients {
  double a, b, c, d;
};

// Monic quartic with the given four roots.
Coefficients FromRoots(double r0, double r1, double r2, double r3) {
  Coefficients k;
  k.a = -(r0 + r1 + r2 + r3);
  k.b = r0 * r1 + r0 * r2 + r0 * r3 + r1 * r2 + r1 * r3 + r2 * r3;
  k.c = -(r0 * r1 * r2 + r0 * r1 * r3 + r0 * r2 * r3 + r1 * r2 * r3);
  k.d = r0 * r1 * r2 * r3;
  return k;
}

// The roots in the order the solver reports them, each within tol.
void ExpectRootsInOrder(const std::vector<double>& expected, const double* roots, int count,
                        double tol) {
  ASSERT_EQ(static_cast<int>(expected.size()), count);
  for (int i = 0; i < count; ++i) EXPECT_NEAR(expected[i], roots[i], tol) << "slot " << i;
}

// The roots as a set (in any order, each as often as expected): as many as expected, and once
// both are sorted each within tolerance(expected root) of its expected value.
template <class Tolerance>
void ExpectSameRootSet(std::vector<double> expected, const double* roots, int count,
                       const Tolerance& tolerance) {
  ASSERT_EQ(static_cast<int>(expected.size()), count);
  std::vector<double> got(roots, roots + count);
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  for (int i = 0; i < count; ++i) {
    EXPECT_NEAR(expected[i], got[i], tolerance(expected[i])) << "root " << i;
  }
}

// Tolerances for ExpectSameRootSet: absolute, and rounding (4 eps relative).
auto Within(double tol) {
  return [tol](double) { return tol; };
}
double ToRounding(double r) { return 4 * DBL_EPSILON * std::fabs(r); }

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
    const int n = solve_quartic(c.k.a, c.k.b, c.k.c, c.k.d, roots);
    ExpectRootsInOrder(c.roots, roots, n, 1e-12);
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
    ASSERT_EQ(c.signCode, 2 * (k.a < 0) + (k.b < 0) + 8 * (k.c < 0) + 4 * (k.d < 0));
    double roots[4];
    const int n = solve_quartic(k.a, k.b, k.c, k.d, roots);
    ExpectSameRootSet({c.r0, c.r1, c.r2, c.r3}, roots, n, Within(1e-9));
  }
}

TEST(SolveQuartic, AllNegativeCoefficientsGiveTheRootsOfTheMirroredQuartic) {
  // x^4 - x^3 - x^2 - x - 1 has two real roots; the mirrored quartic has their negatives.
  double roots[4], mirrored[4];
  const int n = solve_quartic(-1, -1, -1, -1, roots);
  ASSERT_EQ(2, n);
  ASSERT_EQ(2, quartic_descartes(1, -1, 1, -1, mirrored));
  for (int i = 0; i < n; ++i) {
    const double x = roots[i];
    EXPECT_NEAR(0.0, (((x - 1) * x - 1) * x - 1) * x - 1, 1e-12);
    EXPECT_NEAR(-mirrored[i], x, 1e-9);
  }
}

TEST(SolveQuartic, DoubleRootIsReportedTwice) {
  const Coefficients k = FromRoots(1, 1, 2, 3);
  double roots[4];
  ASSERT_EQ(4, solve_quartic(k.a, k.b, k.c, k.d, roots));
  EXPECT_EQ(2, std::count_if(roots, roots + 4, [](double x) { return std::fabs(x - 1) < 1e-6; }));
}

TEST(SolveQuartic, MethodsLeaveUnusedSlotsDefined) {
  // x^4 + x^3 + 2x^2 + 3x + 5 has no real root: every method reports 0 and writes zeros.
  for (auto method : {quartic_ferrari, quartic_descartes, quartic_neumark}) {
    double roots[4] = {7, 7, 7, 7};
    EXPECT_EQ(0, method(1, 2, 3, 5, roots));
    for (double r : roots) EXPECT_EQ(0.0, r);
  }
}

TEST(PickQuarticRootSet, PrefersMoreRootsThenSmallerErrorThenLowerIndex) {
  struct Case {
    int counts[3];
    double errors[3];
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
      for (int k = 0; k < 4; ++k) sets[j].roots[k] = 10.0 * j + k;
    }
    double roots[4];
    EXPECT_EQ(c.counts[c.chosen], pick_quartic_root_set(sets, c.setCount, roots));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(10.0 * c.chosen + k, roots[k]);
  }
}

// |f(x)| / (|x|^4 + |a||x|^3 + |b||x|^2 + |c||x| + |d|), in extended precision. Beyond 1 in
// magnitude the quartic is taken in y = x 2^-e (y in [1, 2)), exactly, so that no power of x
// overflows even where long double is no wider than double (as under valgrind).
double RelativeResidual(const Coefficients& k, double x) {
  double a = k.a, b = k.b, c = k.c, d = k.d;
  if (std::fabs(x) > 1) {
    const int e = std::ilogb(x);
    x = std::scalbn(x, -e);
    a = std::scalbn(a, -e), b = std::scalbn(b, -2 * e), c = std::scalbn(c, -3 * e);
    d = std::scalbn(d, -4 * e);
  }
  const long double X = x, ax = std::fabs(X);
  const long double f = (((X + a) * X + b) * X + c) * X + d;
  const long double scale =
      (((ax + std::fabs(a)) * ax + std::fabs(b)) * ax + std::fabs(c)) * ax + std::fabs(d);
  return static_cast<double>(scale == 0 ? std::fabs(f) : std::fabs(f) / scale);
}

// How far solve_quartic may place a root r of the quartic: the distance by which rounding of f
// near r (counted as 64 units in the last place of the sum of the magnitudes of its terms) can
// move it, to first order or, where f' vanishes, to second, and never beyond 1e-10 relative
// (beyond that the isolating search finds it to rounding); 1e-13 relative besides.
double RootTolerance(const Coefficients& k, double r) {
  const long double x = r, ax = std::fabs(x);
  const long double d1 = ((4 * x + 3 * k.a) * x + 2 * k.b) * x + k.c;
  const long double d2 = (12 * x + 6 * k.a) * x + 2 * k.b;
  const long double scale = (((ax + std::fabs(k.a)) * ax + std::fabs(k.b)) * ax +
                             std::fabs(k.c)) * ax + std::fabs(k.d);
  const long double noise = 64 * DBL_EPSILON * scale;
  const long double first = noise / std::fabs(d1), second = std::sqrt(2 * noise / std::fabs(d2));
  const double placed = static_cast<double>(std::fmin(first, second));
  return 1e-13 * std::fabs(r) + std::fmin(placed, 1e-10 * std::fabs(r));
}

struct RegressionCase {
  const char* name;
  Coefficients k;
  std::vector<double> roots;  // every real root, in any order
};

// Quartics on which the resolvent methods lost real roots, reported one root twice or values
// that are no roots: every reported root is finite and satisfies the quartic to rounding, and
// every real root is reported (the roots of these quartics as given, in
// double, computed to 50 digits), to what double precision can promise of each.
TEST(SolveQuartic, ReportsEveryRealRootAndNothingElse) {
  const RegressionCase cases[] = {
      {"two roots near 1 lost by the chosen method",
       {-3.9992082801048796, 5.9978026566228, -3.997980376918379, 0.9993859187009164},
       {0.9852708274839284, 1.0142904089502458}},
      {"four clustered roots near -2 lost by the chosen method",
       {8.014502271438767, 24.087054016481282, 32.17418873997242, 16.116179585310498},
       {-2.009992298809169, -2.0044533400120147, -2.0022487107714701, -1.997807921846113}},
      {"Grunert quartic of a distant camera",
       {-3.9911622235253841, 5.9771960792530487, -3.9808646281441549, 0.99483088544840914},
       {0.99436456549421731, 0.99458399837700756}},
      {"Grunert quartic of a distant camera, second",
       {-3.999527464936071, 5.9988242617435903, -3.9990660239497493, 0.99976922162526294},
       {0.99521202321175575, 1.0043840312379714}},
      {"Fischler quartic of a distant camera",
       {-4.0003056787877203, 6.0006431888406224, -4.0003693655585622, 1.0000318459182547},
       {0.98270254561515542, 1.0176466184090507}},
      {"one root of a cluster reached twice, its neighbour lost",
       {-6.8668023208922229, 17.682240255560135, -20.236455574561393, 8.6847999907333051},
       {1.7085716024385181, 1.7110496545539474, 1.7182464498252921, 1.7289346140744653}},
      {"unconverged Newton iterates inside a cluster",
       {-7.9995857737137186, 23.997372564352631, -31.994461031411205, 15.996117996910828},
       {1.9887065533239909, 1.9960241526619599, 2.0035133529597678, 2.0113417147679999}},
      {"a start thrown out of a cluster, 15 Newton steps short of its root",
       {8.0432242417790825, 24.259897545442136, 32.520900604571075, 16.348004952907491},
       {-2.0201460510921893, -2.0158737358183547, -2.0099407838029117, -1.9972636710656268}},
      // The maximum between the real roots, at the complex pair 1.0025611 +- 6.9e-5 i, misses
      // zero by 29 units in the last place: clearly a complex pair.
      {"a value beside a complex pair in place of a neighbouring real root",
       {-3.9998247349930605, 5.9994115875165743, -3.9993487199098912, 0.99976186711038506},
       {0.99034680341517811, 1.0043557235324074}},
      // The pair 1.0026269 +- 9.6e-6 i lies within rounding of a double root (the maximum of
      // the quartic there misses zero by 0.6 units in the last place): it is reported as the
      // double root at that maximum, twice, beside both real roots.
      {"a real root lost beside a pair within rounding of a double root",
       {-3.9998163208952855, 5.9993835655491417, -3.999317901139348, 0.99975065618372194},
       {0.99013129955681615, 1.004431226555293, 1.0026269193934976, 1.0026269193934976}},
      {"each method loses a different root beside a pair within rounding of a double root",
       {-3.9998291223397979, 5.9994259708710356, -3.9993643300081727, 0.99976748120700654},
       {0.99043157911954556, 1.0042367176173715, 1.0025804152620451, 1.0025804152620451}},
      {"a real root beside an unconverged value of a pair within rounding of a double root",
       {-3.9998163210729971, 5.9993835661360357, -3.9993179017802376, 0.99975065641542993},
       {0.99013130342022931, 1.0044312076226341, 1.0026269203362173, 1.0026269203362173}},
      {"spurious triple value from the chosen method",
       {2582224.4657741953, -15331.493658091415, 159.41391992249194, -3016442.8873773599},
       {-2582224.4717115155, 1.055137698833694}},
      {"zero constant, cubic with two close roots beside a distant one",
       {-762698.58335509233, -2.7720988497495629, 5.549050392855861, 0},
       {-0.0026991403382076576, 0.0, 0.0026955057548549606, 762698.58335872691}},
      // Newton's method from far away only halves its distance to the small roots.
      {"roots 1e-154 beside a coefficient of -3e307",
       {-1.0455352338601156e-09, -2.9781657265486801e+307, 2.1621773607519934, 3.3540972534497389},
       {-5.4572573024814214e153, -3.3559338740685861e-154, 3.3559338740685861e-154,
        5.4572573024814214e153}},
      // A complex pair 8e-9 from zero, whose quartic there is -9.9: nothing like a root.
      {"NaN values from the chosen method",
       {0, -1.5013107238773696e17, -1.6880808499292396e-93, -9.927467191920563},
       {-387467511.39642271, 387467511.39642271}},
  };
  // The isolating search alone finds the roots of the quartic as given to rounding.
  const auto isolationTolerance = [](const Coefficients&, double r) {
    return 4 * DBL_EPSILON * std::fabs(r);
  };
  struct Solver {
    const char* name;
    int (*solve)(double, double, double, double, double*);
    double (*tolerance)(const Coefficients&, double);
  } solvers[] = {{"solve_quartic", solve_quartic, RootTolerance},
                 {"quartic_isolated_roots", quartic_isolated_roots, isolationTolerance}};
  for (const Solver& solver : solvers) {
    for (const RegressionCase& c : cases) {
      SCOPED_TRACE(testing::Message() << solver.name << ": " << c.name);
      double roots[4];
      const int n = solver.solve(c.k.a, c.k.b, c.k.c, c.k.d, roots);
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(std::isfinite(roots[i])) << "slot " << i;
        EXPECT_LE(RelativeResidual(c.k, roots[i]), 1e-15) << "slot " << i << ": " << roots[i];
      }
      ExpectSameRootSet(c.roots, roots, n, [&](double r) { return solver.tolerance(c.k, r); });
    }
  }
}

// Non-finite coefficients give no roots; finite ones of any magnitude give every real root.
TEST(SolveQuartic, AnyFiniteCoefficientsGiveEveryRealRoot) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  for (double bad : {nan, inf, -inf}) {
    for (int slot = 0; slot < 4; ++slot) {
      double k[4] = {1, -2, 3, -4};
      k[slot] = bad;
      double roots[4];
      EXPECT_EQ(0, solve_quartic(k[0], k[1], k[2], k[3], roots)) << bad << " in slot " << slot;
    }
  }
  const RegressionCase cases[] = {
      // x^4 - 1e300 x^2: 0 twice and +-1e150; the coefficients square beyond double.
      {"huge middle coefficient", {0, -1e300, 0, 0}, {-1e150, 0, 0, 1e150}},
      // (x - 1e200)(x - 2)(x^2 + 1).
      {"one root near the top of the range", {-1e200, 2e200, -1e200, 2e200}, {2, 1e200}},
      // x^4 + M x^3 + M x^2 - 10 x with M the largest double: roots -M (to rounding), -1, 0
      // and 10 / M.
      {"coefficients at the largest double", {DBL_MAX, DBL_MAX, -10, 0},
       {-DBL_MAX, -1, 0, 5.5626846462680035e-308}},
      // x^4 - m x - m with m the smallest subnormal: roots +-m^(1/4), 1.5e-81.
      {"subnormal coefficients", {0, 0, -4.9406564584124654e-324, -4.9406564584124654e-324},
       {-1.4908919308538355e-81, 1.4908919308538355e-81}},
      // (x^2 - 2^-1000)(x^2 + 1): roots +-2^-500, coefficients near the bottom of the range.
      {"roots near the bottom of the range", {0, 1 - 0x1p-1000, 0, -0x1p-1000},
       {-0x1p-500, 0x1p-500}},
  };
  for (const RegressionCase& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[4];
    const int n = solve_quartic(c.k.a, c.k.b, c.k.c, c.k.d, roots);
    ExpectSameRootSet(c.roots, roots, n, ToRounding);
  }
}

// Four roots within 3e-4 (relative) of each other and below, where the extrema between them
// come within a unit in the last place of the terms of the quartic: every root of the quartic
// as given is found to rounding. The first five have exact coefficients (integer or
// half-integer roots); the others were built in double from roots c + w (-1, -0.35, 0.3, 1),
// whose rounding leaves two real roots merged into a pair within rounding of a double root (or
// moved), and their expected roots are those of the rounded coefficients (to 50 digits).
TEST(SolveQuartic, TightClustersKeepEveryRoot) {
  const RegressionCase cases[] = {
      {"8190, 8191, 8193, 8194", {-32768, 402653179, -2199023173632, 4503599291826180},
       {8190, 8191, 8193, 8194}},
      {"mirrored", {32768, 402653179, 2199023173632, 4503599291826180},
       {-8194, -8193, -8191, -8190}},
      {"4095.5 to 4097 in steps of 0.5", {-16385, 100675583.75, -274928236543.75, 281543691992064},
       {4095.5, 4096, 4096.5, 4097}},
      {"a double root in the cluster", {-32769, 402677757, -2199224532991, 4504149181849602},
       {8191, 8191, 8193, 8194}},
      // (x - 8190)(x - 8194)((x - 8192)^2 + 1): the maximum at 8192 misses zero by 0.25 units in
      // the last place of the terms, a double root to the rounding of double coefficients.
      {"a complex pair within rounding of a double root",
       {-32768, 402653181, -2199023206400, 4503599426043900}, {8190, 8192, 8192, 8194}},
      {"c = 1, w = 3e-4",
       {-3.9999849999999997, 5.9999549005499997, -3.9999548011013495, 0.99998490055135081},
       {0.99971181724938105, 0.99986517166397492, 1.000118388671936, 1.0002896224147077}},
      {"c = 1, w = 1e-4",
       {-3.9999950000000002, 5.9999849889499997, -3.9999849779000503, 0.99999498895005001},
       {0.99981470624003776, 0.99999767042941293, 0.99999767042941293, 1.0001832137790085}},
      {"c = 1, w = 1e-5",
       {-3.9999994999999999, 5.9999984998895002, -3.9999984997790001, 0.9999994998895001},
       {0.99999154144192464, 0.99999154144192464, 1.0000058335762039, 1.0000058335762039}},
      {"c = -2.5, w = 3e-5",
       {10.0000015, 37.500011249005503, 62.500028120027501, 39.062523431284369},
       {-2.4999744802674792, -2.4999744802674792}},
      {"c = -2.5, w = 1e-5",
       {10.000000500000001, 37.500003749889501, 62.500009374447501, 39.062507811809375},
       {-2.5002320578258317, -2.4997682378926021}},
  };
  for (const RegressionCase& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[4];
    const int n = solve_quartic(c.k.a, c.k.b, c.k.c, c.k.d, roots);
    ExpectSameRootSet(c.roots, roots, n, ToRounding);
  }
}

// Where the chosen method's roots pass the check, they are reported in the method's order, as
// the described 15 Newton steps leave them to rounding (polishing stops once its steps are down
// to rounding, which may leave the last bit different).
TEST(SolveQuartic, KeepsTheChosenMethodsRootsWhereTheyVerify) {
  using Method = int (*)(double, double, double, double, double*);
  const Method mirroredDescartes = [](double a, double b, double c, double d, double* r) {
    const int n = quartic_descartes(-a, b, -c, d, r);
    for (int k = 0; k < 4; ++k) r[k] = -r[k];
    return n;
  };
  // Two real roots and a complex pair each, so that the discriminant is consulted too.
  struct Case {
    Coefficients k;
    Method method;
  } cases[] = {
      {{1, 2, 3, -4}, quartic_neumark},       // sign code 4
      {{-2, -11, 2, 40}, quartic_ferrari},    // sign code 3: (x^2 - 6x + 8)(x^2 + 4x + 5)
      {{2, -11, -2, 40}, quartic_ferrari},    // sign code 9: the mirror image
      {{1, -2, 3, -4}, quartic_descartes},    // sign code 5
      {{-2, -2, -2, -3}, mirroredDescartes},  // sign code 15: (x^2 - 2x - 3)(x^2 + 1)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.k.a << " " << c.k.b << " " << c.k.c << " " << c.k.d);
    double expected[4], roots[4];
    const int m = c.method(c.k.a, c.k.b, c.k.c, c.k.d, expected);
    for (int i = 0; i < m; ++i) polish_quartic_root(c.k.a, c.k.b, c.k.c, c.k.d, &expected[i], 15);
    ASSERT_EQ(m, solve_quartic(c.k.a, c.k.b, c.k.c, c.k.d, roots));
    for (int i = 0; i < m; ++i) {
      EXPECT_NEAR(expected[i], roots[i], 4 * DBL_EPSILON * std::fabs(expected[i])) << "slot " << i;
    }
  }
}

struct CubicCase {
  const char* name;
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
    ExpectRootsInOrder(c.roots, roots, n, 1e-12);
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
    EXPECT_DOUBLE_EQ(c.roots[0], roots[0]);
  }
}

// Near a double root rounding pushes the trigonometric cosine just past -1 or 1; the cubic
// must still report three finite roots.
TEST(SolveCubic, DoubleRootStaysFinite) {
  const double a = 4.6890108487734334, b = -2.2373450104480868;  // (x-a)^2 (x-b)
  double roots[3];
  ASSERT_EQ(3, solve_cubic(-(2 * a + b), a * a + 2 * a * b, -a * a * b, roots));
  EXPECT_NEAR(a, roots[0], 1e-3);
  EXPECT_NEAR(a, roots[1], 1e-3);
  EXPECT_NEAR(b, roots[2], 1e-12);
}

// Two roots 0.005 apart beside one near 7.6e5: the trigonometric form collapses the close
// pair onto one wrong value; deflating the distant root recovers both.
TEST(SolveCubic, CloseRootsBesideADistantOneStayAccurate) {
  const double p = -762698.58335509233, q = -2.7720988497495629, r = 5.549050392855861;
  double roots[3];
  ASSERT_EQ(3, solve_cubic(p, q, r, roots));
  const Coefficients asQuartic = {p, q, r, 0};  // x times the cubic: the same relative residual
  for (double x : roots) EXPECT_LE(RelativeResidual(asQuartic, x), 1e-15) << x;
  ExpectSameRootSet({762698.58335872693, 0.002695505754854961, -0.0026991403382076577}, roots,
                    3, Within(1e-12 * 762698.6));
  EXPECT_NEAR(0.002695505754854961, roots[1], 1e-15);
  EXPECT_NEAR(-0.0026991403382076577, roots[2], 1e-15);
}

TEST(SolveQuadratic, RealRootsOrNothing) {
  double roots[2] = {5, 5};
  EXPECT_FALSE(solve_quadratic(0, 1, roots));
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
  polish_cubic_root(-6, 11, -6, &x, 15);
  EXPECT_DOUBLE_EQ(3.0, x);
  x = 4.2;
  polish_quartic_root(-10, 35, -50, 24, &x, 15);
  EXPECT_NEAR(4.0, x, 1e-14);
  x = 2.0;  // exact root: no step taken
  polish_quartic_root(-10, 35, -50, 24, &x, 15);
  EXPECT_EQ(2.0, x);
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
  const double zero[] = {0.0};
  for (const Case& c : cases) {
    EXPECT_NEAR(c.expected, quartic_root_error(c.k.a, c.k.b, c.k.c, c.k.d, zero, 1), 1e-15);
  }
}

}  // namespace
}  // namespace Zelkon::detail
