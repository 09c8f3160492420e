/*
 * Tests the estimation of scale, rotation and translation between two point sets by building the
 * second set from a known similarity and recovering it. The fixture prepares the rotation and both
 * sets anew for each of its tests, which then vary one condition: no scale, equal sets, sets
 * already centred or input that must be refused. The estimator keeps its results in public
 * members, so the tests read them after DoAbsOrien returns true, and compare them with a snapshot
 * after it returns false. Printing and copying are tested without the fixture.
 */
#include "zelkon/abs_orien.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

using P = Point3<float>;

// A similarity Y = s R X + t on seven points in general position.
class AbsOrienTest : public testing::Test {
 protected:
  void SetUp() override {
    EulerAngleOPK2Matrix(R, 0.3, -0.7, 1.9);
    X = {P(1, 2, 3),   P(-2, 0.5f, 1), P(4, -1, 0), P(0, 0, -3),
         P(2, 2, -1), P(-1, -3, 2),   P(3, 1, 5)};
    for (const P& p : X) {
      const Vec3 v = p.ToVec3();
      double y[3];
      for (int i = 0; i < 3; i++)
        y[i] = s * (R[i][0] * v.x + R[i][1] * v.y + R[i][2] * v.z) + t[i];
      // The coordinates are computed in double but stored as float, so Y carries rounding errors;
      // this limits how closely the known values can be recovered and explains the tolerances of
      // 1e-6 and 1e-5.
      Y.emplace_back(static_cast<float>(y[0]), static_cast<float>(y[1]),
                     static_cast<float>(y[2]));
    }
  }

  void ExpectRotation(const ZAbsOrien& o, const double (&expected)[3][3], double tol) {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(o.rotation[i][j], expected[i][j], tol);
  }

  // Every result member, to check that a failed estimation leaves them as they were.
  static std::vector<double> Results(const ZAbsOrien& o) {
    // Everything is flattened into one vector so that a single == compares it. A changed number of
    // points or residuals alters the length and is caught too, but a NaN in any value would make
    // even an unchanged result unequal.
    std::vector<double> r = {o.scale, o.residualSum, o.rms};
    r.insert(r.end(), &o.rotation[0][0], &o.rotation[0][0] + 9);
    r.insert(r.end(), o.translation, o.translation + 3);
    r.insert(r.end(), o.quaternion, o.quaternion + 4);
    r.insert(r.end(), &o.M[0][0], &o.M[0][0] + 16);
    for (const P& p : o.source.points) r.insert(r.end(), {p.x(), p.y(), p.z()});
    for (const P& p : o.target.points) r.insert(r.end(), {p.x(), p.y(), p.z()});
    for (const Vec3& v : o.residuals) r.insert(r.end(), {v.x, v.y, v.z});
    return r;
  }

  double R[3][3];
  const double s = 2.5;
  const double t[3] = {1, -2, 3};
  std::vector<P> X, Y;
};

TEST_F(AbsOrienTest, RecoversSimilarityWithScale) {
  ZAbsOrien o;
  ASSERT_TRUE(o.DoAbsOrien(ZPointSet(X, false), ZPointSet(Y, false)));
  EXPECT_NEAR(o.scale, 2.5, 1e-6);
  ExpectRotation(o, R, 1e-6);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(o.translation[i], t[i], 1e-5);
  ASSERT_EQ(o.residuals.size(), X.size());
  for (const Vec3& r : o.residuals) EXPECT_LT(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), 1e-5);
  EXPECT_LT(o.rms, 1e-5);
  // Both inputs were passed uncentred, so the flags show that the estimator stores centred sets
  // among its results.
  EXPECT_TRUE(o.source.centred);
  EXPECT_TRUE(o.target.centred);
  double n = 0;
  for (double q : o.quaternion) n += q * q;
  EXPECT_NEAR(n, 1, 1e-12);
}

TEST_F(AbsOrienTest, WithoutScaleKeepsUnitScale) {
  ZAbsOrien o(false);
  ASSERT_TRUE(o.DoAbsOrien(ZPointSet(X, false), ZPointSet(Y, false)));
  EXPECT_EQ(o.scale, 1.0);
  ExpectRotation(o, R, 1e-6);
  const Vec3 cs = o.source.centroid.ToVec3(), ct = o.target.centroid.ToVec3();
  const double c[3] = {cs.x, cs.y, cs.z}, d[3] = {ct.x, ct.y, ct.z};
  for (int i = 0; i < 3; i++) {
    const double rc = R[i][0] * c[0] + R[i][1] * c[1] + R[i][2] * c[2];
    // With the scale fixed at 1, the translation must carry the rotated source centroid onto the
    // target centroid: t = d - R c. The t of the fixture does not apply, since it belongs to scale
    // 2.5.
    EXPECT_NEAR(o.translation[i], d[i] - rc, 1e-5);
  }
  EXPECT_GT(o.rms, 1.0);  // the unscaled fit leaves the 2.5 stretch in the residuals
}

TEST_F(AbsOrienTest, IdenticalSetsGiveIdentity) {
  ZAbsOrien o;
  ASSERT_TRUE(o.DoAbsOrien(ZPointSet(X, false), ZPointSet(X, false)));
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ExpectRotation(o, I, 1e-12);
  // A quaternion and its negative give the same rotation, so the identity may come back as (1, 0,
  // 0, 0) or (-1, 0, 0, 0).
  EXPECT_NEAR(std::fabs(o.quaternion[0]), 1, 1e-12);
  for (int i = 1; i < 4; i++) EXPECT_NEAR(o.quaternion[i], 0, 1e-12);
  for (double v : o.translation) EXPECT_NEAR(v, 0, 1e-6);
  EXPECT_NEAR(o.scale, 1, 1e-12);
}

TEST_F(AbsOrienTest, CentredSetsAreTrustedAndTheirCentroidsGiveTranslation) {
  ZAbsOrien plain;
  ASSERT_TRUE(plain.DoAbsOrien(ZPointSet(X, false), ZPointSet(Y, false)));

  // Already centred: points untouched, centroid members still drive the translation.
  ZPointSet a(X, true), b(Y, true);
  ZAbsOrien o;
  ASSERT_TRUE(o.DoAbsOrien(a, b));
  for (size_t i = 0; i < X.size(); i++) EXPECT_EQ(o.source[i].x(), a[i].x());
  // The stored centroid must survive: recomputing it from centred points would give nearly zero
  // and lose the offset that the translation needs.
  EXPECT_EQ(o.source.centroid.x(), a.centroid.x());
  for (int i = 0; i < 3; i++) EXPECT_NEAR(o.translation[i], plain.translation[i], 1e-9);

  // A flagged set whose points are not centred is used as it is.
  ZPointSet flagged(true);
  flagged.AddPionts(X);
  flagged.centroid = P(0, 0, 0);
  ZAbsOrien same;
  ASSERT_TRUE(same.DoAbsOrien(flagged, flagged));
  EXPECT_EQ(same.source[0].x(), X[0].x());
  // Both centroids are set to the origin, so the translation is exactly zero whatever the rotation
  // and scale are.
  for (double v : same.translation) EXPECT_EQ(v, 0);
}

TEST_F(AbsOrienTest, FailedEstimationLeavesEarlierResult) {
  ZAbsOrien o;
  ASSERT_TRUE(o.DoAbsOrien(ZPointSet(X, false), ZPointSet(Y, false)));
  // The snapshot comes from a successful run, so a failed call that cleared or partly overwrote
  // the members would differ from it.
  const std::vector<double> before = Results(o);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<P> withNan = {P(0, 0, 0), P(1, 0, 0), P(0, nan, 1)};
  std::vector<P> withInf = {P(0, 0, 0), P(1, 0, 0), P(0, inf, 1)};
  // Only the first case has unequal sizes; the others pair three points with three, so that the
  // bad coordinate is the sole reason for failure.
  std::vector<P> three(X.begin(), X.begin() + 3), four(Y.begin(), Y.begin() + 4);
  struct Case {
    const char* name;
    std::vector<P> first, second;
    const char* message;
  } cases[] = {
      {"sizes 3 and 4", three, four, ""},
      {"NaN coordinate", withNan, three, "[dgeev_driver] Error: nan encountered\n"},
      {"NaN in the second set", three, withNan, "[dgeev_driver] Error: nan encountered\n"},
      // Centring turns the infinity into NaN.
      {"infinite coordinate", withInf, three, "[dgeev_driver] Error: nan encountered\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(o.DoAbsOrien(ZPointSet(c.first, false), ZPointSet(c.second, false)));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    // The same object goes through all the cases, so it must still hold the first result after
    // several failures in a row.
    EXPECT_EQ(Results(o), before);
  }
}

TEST(AbsOrienDumpTest, ExactTextUnderDefaultStreamSettings) {
  ZAbsOrien fresh;
  std::ostringstream a;
  fresh.Dump(a);
  // The order is scale, three rotation rows, translation and rms. Rows end in a space before the
  // line break, so the comparison covers the layout as well as the numbers.
  EXPECT_EQ(a.str(), "1\n1 0 0 \n0 1 0 \n0 0 1 \n0 0 0 \n0\n");

  ZAbsOrien o;
  o.scale = 2.5;
  const double R[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) o.rotation[i][j] = R[i][j];
  o.translation[0] = 1;
  o.translation[1] = -2;
  o.translation[2] = 0.125;
  // The default stream precision is six significant digits, so one third is printed as 0.333333.
  o.rms = 1.0 / 3.0;
  std::ostringstream b;
  o.Dump(b);
  EXPECT_EQ(b.str(), "2.5\n0 -1 0 \n1 0 0 \n0 0 1 \n1 -2 0.125 \n0.333333\n");
}

TEST_F(AbsOrienTest, Matrix2QuatGivesConjugateUpToSign) {
  ZAbsOrien o;
  ASSERT_TRUE(o.DoAbsOrien(ZPointSet(X, false), ZPointSet(Y, false)));
  double q[4];
  Matrix2Quat(&o.rotation[0][0], q);
  // The overall sign of a quaternion is free, so it is aligned on the scalar part first. After
  // that, (w, x, y, z) in the estimator corresponds to (w, -x, -y, -z) from Matrix2Quat.
  const double sign = q[0] * o.quaternion[0] >= 0 ? 1 : -1;
  EXPECT_NEAR(q[0], sign * o.quaternion[0], 1e-9);
  for (int i = 1; i < 4; i++) EXPECT_NEAR(q[i], -sign * o.quaternion[i], 1e-9);
}

TEST(AbsOrienCopyTest, CopiesAreIndependent) {
  std::vector<P> X = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)};
  ZAbsOrien a;
  ASSERT_TRUE(a.DoAbsOrien(ZPointSet(X, false), ZPointSet(X, false)));
  ZAbsOrien b = a;
  b.source[0].x() = 5;
  b.residuals.clear();
  // The centroid has x = 0.25, so the first stored point of a has x near -0.25 and would be 5 only
  // if both objects shared their points.
  EXPECT_NE(a.source[0].x(), 5);
  EXPECT_EQ(a.residuals.size(), 4u);
}

}  // namespace
}  // namespace Zelkon
