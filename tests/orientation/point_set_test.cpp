#include "zelkon/point_set.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST(ZPointSetTest, AddPiontsUpdatesRunningCentroid) {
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
