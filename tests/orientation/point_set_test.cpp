#include "zelkon/point_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Internal: the running centroid behind ZPointSet.
#include "orientation/horn.h"

namespace Zelkon {
namespace {

using P = Point3<float>;

void ExpectPoint(const P& p, float x, float y, float z) {
  EXPECT_FLOAT_EQ(p.x(), x);
  EXPECT_FLOAT_EQ(p.y(), y);
  EXPECT_FLOAT_EQ(p.z(), z);
}

TEST(Point3Test, ArithmeticAndLengths) {
  P a(1, 2, 3), b(4, 6, 3);
  ExpectPoint(P(), 0, 0, 0);
  ExpectPoint(a + b, 5, 8, 6);
  ExpectPoint(b - a, 3, 4, 0);
  ExpectPoint(a * 2.0f, 2, 4, 6);
  EXPECT_FLOAT_EQ(a.SquaredLength(), 14);
  EXPECT_FLOAT_EQ((b - a).Length(), 5);
  EXPECT_FLOAT_EQ(a.SquaredDistance(b), 25);
  a.y() = -7;
  ExpectPoint(a, 1, -7, 3);
  const Vec3 w = P(0.1f, 2, 3).ToVec3();
  EXPECT_EQ(w.x, static_cast<double>(0.1f));
  Point2<float> pp(3, 4);
  EXPECT_EQ(pp.x(), 3);
  EXPECT_EQ((pp - Point2<float>(1, 1)).y(), 3);
  EXPECT_EQ(Point2<float>().x(), 0);
}

TEST(ZPointSetTest, ConstructorsCentreOrKeepPoints) {
  const std::vector<P> p = {P(0, 0, 0), P(2, 4, 6)};
  ZPointSet centred(p, true);
  ExpectPoint(centred.centroid, 1, 2, 3);
  ExpectPoint(centred[0], -1, -2, -3);
  ExpectPoint(centred[1], 1, 2, 3);
  EXPECT_TRUE(centred.centred);
  EXPECT_EQ(centred.count, 2u);

  ZPointSet kept(p, false);
  ExpectPoint(kept.centroid, 1, 2, 3);
  ExpectPoint(kept[0], 0, 0, 0);
  ExpectPoint(kept[1], 2, 4, 6);
  EXPECT_FALSE(kept.centred);

  ZPointSet empty(true);
  EXPECT_TRUE(empty.centred);
  EXPECT_EQ(empty.count, 0u);
  ExpectPoint(empty.centroid, 0, 0, 0);
}

TEST(ZPointSetTest, AddPiontsUpdatesTheCentroid) {
  ZPointSet s;
  EXPECT_EQ(s.AddPionts({P(0, 0, 0)}), 1);
  EXPECT_EQ(s.AddPionts({P(3, 3, 3)}), 2);
  ExpectPoint(s.centroid, 1.5f, 1.5f, 1.5f);
  EXPECT_EQ(s.AddPionts({}), 2);
  ExpectPoint(s.centroid, 1.5f, 1.5f, 1.5f);
  EXPECT_EQ(s.AddPionts({P(-1, 0, 2), P(6, 1, 1)}), 4);
  ExpectPoint(s.centroid, 2, 1, 1.5f);
  EXPECT_EQ(s.count, 4u);
  ExpectPoint(s[3], 6, 1, 1);

  // Points added to a centred set are stored as given.
  ZPointSet c({P(1, 1, 1), P(3, 3, 3)}, true);
  c.AddPionts({P(5, 5, 5)});
  ExpectPoint(c[2], 5, 5, 5);
  ExpectPoint(c.centroid, 3, 3, 3);
}

// The centroid, coordinate by coordinate, and what it is checked against.
struct Means {
  long double exact[3];  // the mean of the points, compensated sum in long double
  double absMean[3];     // mean |coordinate|, the scale of the double sum's rounding
  double maxAbs[3];      // largest |coordinate|, the scale of the running update's rounding
};

Means means_of(const std::vector<P>& p) {
  Means m{};
  for (int j = 0; j < 3; j++) {
    long double sum = 0, carry = 0;  // Neumaier's compensated summation
    double abs = 0, big = 0;
    for (const P& q : p) {
      const long double v = j == 0 ? q.x() : j == 1 ? q.y() : q.z();
      const long double t = sum + v;
      carry += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
      sum = t;
      abs += std::fabs(static_cast<double>(v));
      big = std::max(big, std::fabs(static_cast<double>(v)));
    }
    m.exact[j] = (sum + carry) / static_cast<long double>(p.size());
    m.absMean[j] = abs / static_cast<double>(p.size());
    m.maxAbs[j] = big;
  }
  return m;
}

// The running update the point sets kept before: c += (p - c) / (k + 1) in single precision.
P former_running_centroid(const std::vector<P>& p) {
  float c[3] = {0, 0, 0};
  for (std::size_t i = 0; i < p.size(); i++) {
    const float w = static_cast<float>(i + 1), v[3] = {p[i].x(), p[i].y(), p[i].z()};
    for (int j = 0; j < 3; j++) c[j] = c[j] + (v[j] - c[j]) / w;
  }
  return P(c[0], c[1], c[2]);
}

// The spacing of floats at |v| (the subnormal spacing below the normal range).
double float_ulp(long double v) {
  const float f = std::fabs(static_cast<float>(v));
  if (!(f >= FLT_MIN)) return std::ldexp(1.0, -149);
  return std::ldexp(1.0, std::ilogb(f) - 23);
}

float coordinate(const P& p, int j) { return j == 0 ? p.x() : j == 1 ? p.y() : p.z(); }

// Random, huge-offset, tiny and near-float-limit sets of 1 to 10000 points, added in one call
// and in random runs of calls: the centroid is the mean to float rounding (half a unit in the
// last place, plus the double sum's (n + 1) eps_double mean |p|), and within the former
// running update's own error bound ((n + 4 H_n) eps_float max |p| / 2, and the subnormal
// spacing per operation) of that update.
TEST(ZPointSetTest, CentroidIsTheMeanToFloatRounding) {
  struct Family {
    const char* name;
    double offset[3];
    double spread;
  };
  const Family families[] = {
      {"random", {0, 0, 0}, 10},
      {"grid coordinates", {5e5, 4.2e6, 120}, 100},
      {"geocentric", {4.1e6, -1.2e6, 4.7e6}, 1e3},
      {"offset far beyond the spread", {1e7, -1e7, 3e6}, 1e-1},
      {"tiny", {0, 0, 0}, 1e-30},
      {"subnormal", {0, 0, 0}, 1e-42},
      {"near the float limit", {2.3e38, -2.3e38, 0}, 1e38},
  };
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> run(0, 37);
  const double epsD = DBL_EPSILON / 2, epsF = FLT_EPSILON / 2;
  for (const Family& f : families)
    for (int n : {1, 2, 3, 4, 5, 7, 100, 10000})
      for (int trial = 0; trial < 4; trial++) {
        SCOPED_TRACE(std::string(f.name) + ", n = " + std::to_string(n) + ", trial " +
                     std::to_string(trial));
        std::vector<P> p;
        for (int i = 0; i < n; i++)
          p.emplace_back(static_cast<float>(f.offset[0] + f.spread * u(rng)),
                         static_cast<float>(f.offset[1] + f.spread * u(rng)),
                         static_cast<float>(f.offset[2] + f.spread * u(rng)));
        ZPointSet whole(p, false);
        // The same points in runs of 0 to 37, as a caller adds them over time.
        ZPointSet runs;
        for (std::size_t i = 0; i < p.size();) {
          const std::size_t end = std::min(p.size(), i + static_cast<std::size_t>(run(rng)));
          runs.AddPionts(std::vector<P>(p.begin() + i, p.begin() + end));
          i = end;
        }
        ASSERT_EQ(runs.points.size(), p.size());
        const P former = former_running_centroid(p);
        const Means m = means_of(p);
        double harmonic = 0;
        for (int w = 1; w <= n; w++) harmonic += 1.0 / w;
        for (int j = 0; j < 3; j++) {
          const double tol = 0.5 * float_ulp(m.exact[j]) + (n + 1) * epsD * m.absMean[j];
          // Each of its 3 n operations rounds subnormal results by up to 2^-150 more.
          const double formerTol =
              1.01 * (n + 4 * harmonic) * epsF * m.maxAbs[j] + 3 * n * std::ldexp(1.0, -150);
          const long double exact = m.exact[j];
          EXPECT_LE(std::fabs(coordinate(whole.centroid, j) - exact), tol) << j;
          EXPECT_LE(std::fabs(coordinate(runs.centroid, j) - exact), tol) << j;
          // The bound is the update's own: it holds for the update, and the new centroid lies
          // within it.
          EXPECT_LE(std::fabs(coordinate(former, j) - exact), formerTol) << j;
          EXPECT_LE(std::fabs(coordinate(whole.centroid, j) - coordinate(former, j)),
                    formerTol + tol)
              << j;
        }
      }
}

// Large coordinates of both signs: the running update's difference p - c overflowed to an
// infinity (and then a NaN) although every point and the mean are finite; the sum does not.
TEST(ZPointSetTest, CentroidOfPointsNearTheFloatLimitOfBothSigns) {
  const float big = FLT_MAX;
  const std::vector<P> p = {P(big, -big, 3e38f), P(-big, big, -3e38f), P(big, big, 1e38f)};
  const P former = former_running_centroid(p);
  EXPECT_FALSE(std::isfinite(former.x()));
  const ZPointSet s(p, false);
  const Means m = means_of(p);
  for (int j = 0; j < 3; j++)
    EXPECT_LE(std::fabs(coordinate(s.centroid, j) - m.exact[j]), 0.5 * float_ulp(m.exact[j]))
        << j;
  // All at the limit: the mean is the limit itself, not an infinity.
  const ZPointSet limit({P(big, -big, big), P(big, -big, big)}, false);
  EXPECT_EQ(limit.centroid.x(), big);
  EXPECT_EQ(limit.centroid.y(), -big);
}

// Callers may write the public members between calls: AddPionts then starts from `centroid`
// as the mean of the points `points` holds, as the running update did, and the three-point
// pose recovery's centroid of a triple is the one a point set of that triple keeps.
TEST(ZPointSetTest, AddPiontsStartsFromTheMembersAsTheCallerLeftThem) {
  ZPointSet written({P(0, 0, 0), P(2, 2, 2)}, false);
  written.centroid = P(10, 10, -4);
  EXPECT_EQ(written.AddPionts({}), 2);
  ExpectPoint(written.centroid, 10, 10, -4);
  written.AddPionts({P(4, 4, 2)});
  ExpectPoint(written.centroid, 8, 8, -2);  // (2 (10, 10, -4) + (4, 4, 2)) / 3

  ZPointSet pushed({P(0, 0, 0), P(2, 2, 2)}, false);
  pushed.points.push_back(P(1, 1, 1));  // the centroid (1, 1, 1) now stands for three points
  pushed.AddPionts({P(5, -3, 1)});
  ExpectPoint(pushed.centroid, 2, 0, 1);
  EXPECT_EQ(pushed.count, 3u);  // count counts what AddPionts added

  // An empty set's centroid carries no weight, whatever it holds.
  ZPointSet empty;
  empty.centroid = P(std::numeric_limits<float>::infinity(), 1, 2);
  empty.AddPionts({P(1, 2, 3)});
  ExpectPoint(empty.centroid, 1, 2, 3);

  const std::vector<P> triple = {P(0.1f, 7, -3), P(1e3f, 2.5f, 0.3f), P(-4, 1e-3f, 9)};
  const P c = detail::running_centroid(P(), 0, triple.data(), triple.size());
  const P kept = ZPointSet(triple, false).centroid;
  EXPECT_EQ(std::memcmp(&c, &kept, sizeof c), 0);
}

TEST(ZPointSetTest, SecondCentralizeShiftsAgain) {
  ZPointSet s({P(0, 0, 0), P(2, 4, 6)}, true);
  s.Centralize();
  ExpectPoint(s[0], -2, -4, -6);
  ExpectPoint(s[1], 0, 0, 0);
  ExpectPoint(s.centroid, 1, 2, 3);
}

TEST(ZPointSetTest, OutOfRangeIndexIsAHarmlessZeroPoint) {
  ZPointSet s({P(1, 2, 3)}, false);
  P& spare = s[1];
  ExpectPoint(spare, 0, 0, 0);
  spare.x() = 42;
  ExpectPoint(s[0], 1, 2, 3);
  EXPECT_EQ(s.points.size(), 1u);
  // A write through the dummy never reaches the next out-of-range access.
  ExpectPoint(s[1000], 0, 0, 0);
  ZPointSet other;
  ExpectPoint(other[0], 0, 0, 0);

  const ZPointSet& cs = s;
  ExpectPoint(cs[5], 0, 0, 0);
  ExpectPoint(cs[0], 1, 2, 3);
}

TEST(ZPointSetTest, CopiesAreDeep) {
  ZPointSet a({P(1, 2, 3), P(3, 2, 1)}, false);
  ZPointSet b = a;
  b[0].x() = 9;
  b.Centralize();
  ExpectPoint(a[0], 1, 2, 3);
  EXPECT_FALSE(a.centred);
  ZPointSet c;
  c = a;
  c.AddPionts({P(0, 0, 0)});
  EXPECT_EQ(a.points.size(), 2u);
  EXPECT_EQ(c.count, 3u);
}

}  // namespace
}  // namespace Zelkon
