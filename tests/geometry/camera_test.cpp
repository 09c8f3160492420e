/*
 * Tests a pinhole camera held as factors K, R and C plus a stored 3x4 projection P, and the
 * internal record of f, k1, k2, R and t whose centre is derived from the pose. A record becomes a
 * camera through ToCamera, and both types pass through text streams that must restore the object
 * or, on failure, leave it untouched. P is separate state: setters change the factors, UpdateP
 * carries them into P, and Project works from whatever P holds. Array comparisons default to zero
 * tolerance, so many checks demand exact doubles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// Internal: the camera record and its text form have no public face.
#include "geometry/camera_params.h"
#include "geometry/camera_text.h"
#include "zelkon/camera.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

using detail::operator<<;
using detail::operator>>;

const double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// With the default tolerance of 0 this is exact equality, though 0 and -0 still match and a NaN
// fails. Matrices are passed as the address of their first entry and walked row by row.
void ExpectArrayEq(const double* expected, const double* actual, int n, double tol = 0.0) {
  for (int i = 0; i < n; i++) EXPECT_NEAR(expected[i], actual[i], tol) << "entry " << i;
}

// Every value of a camera record equal to the other's.
void ExpectSameParams(const detail::CameraParams& expected, const detail::CameraParams& actual) {
  EXPECT_EQ(expected.f, actual.f);
  EXPECT_EQ(expected.k1, actual.k1);
  EXPECT_EQ(expected.k2, actual.k2);
  ExpectArrayEq(&expected.R[0][0], &actual.R[0][0], 9);
  ExpectArrayEq(expected.t, actual.t, 3);
  ExpectArrayEq(expected.C, actual.C, 3);
}

// A camera with a general pose and principal offsets.
ZCVCamera GeneralCamera(int type = 0) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, 0.3, -0.2, 1.1);
  const double K[9] = {700, 0, 12.5, 0, 710, -7.25, 0, 0, -1};
  const double C[3] = {1.5, -2.0, 4.0};
  return ZCVCamera(K, &R[0][0], C, Point2<float>(320.5f, 240.25f), type);
}

// A default record sets every member whatever the memory held before (no value is left
// uninitialised), its centre is the one its pose gives, and its text form rebuilds it.
TEST(CameraParams, DefaultRecordIsInitialisedAndRebuiltByItsText) {
  // Placement new needs raw storage with the record's own alignment. The two fills differ in every
  // byte, so anything the constructor skips can show up as a difference between the buffers.
  alignas(detail::CameraParams) unsigned char zeros[sizeof(detail::CameraParams)];
  alignas(detail::CameraParams) unsigned char junk[sizeof(detail::CameraParams)];
  std::memset(zeros, 0, sizeof zeros);
  std::memset(junk, 0xA5, sizeof junk);
  const detail::CameraParams* a = new (zeros) detail::CameraParams();
  const detail::CameraParams* b = new (junk) detail::CameraParams();
  ExpectSameParams(*a, *b);
  // Covers bytes that ExpectSameParams does not name: a member added later and left unset, or
  // padding between members, could keep 0x00 in one buffer and 0xA5 in the other.
  EXPECT_EQ(0, std::memcmp(zeros, junk, sizeof zeros));

  // Read into a record that differs in every member: the text alone must restore the default,
  // and the centre the reader derives from R and t must be the default's centre.
  std::stringstream ss;
  // Seventeen significant digits are enough to bring any finite double back exactly; the stream's
  // default of six would break the exact comparison below.
  ss << std::setprecision(17) << *a;
  const double t[3] = {4, 5, 6};
  detail::CameraParams back(700, 0.1, 0.2, kIdentity, t);
  ss >> back;
  ASSERT_FALSE(ss.fail());
  ExpectSameParams(*a, back);

  // A camera made from it is a valid type-0 camera: its P is the one its own factors give.
  const ZCVCamera camera = a->ToCamera(640, 480);
  ZCVCamera rebuilt(&camera.K[0][0], &camera.R[0][0], camera.C, camera.pp, 0);
  ExpectArrayEq(&rebuilt.P[0][0], &camera.P[0][0], 12);
}

TEST(CameraParams, DerivesCentreAndMakesTypeZeroCamera) {
  const double t[3] = {1, 2, 3};
  detail::CameraParams params(800, 0, 0, kIdentity, t);
  const double C[3] = {-1, -2, -3};
  ExpectArrayEq(C, params.C, 3);

  ZCVCamera camera = params.ToCamera(640, 480);
  // Given an image size, ToCamera puts the principal point at half of it: 640 / 2 = 320 and 480 /
  // 2 = 240.
  EXPECT_EQ(320.0f, camera.pp.x());
  EXPECT_EQ(240.0f, camera.pp.y());
  EXPECT_EQ(0, camera.GetType());
  const double K[9] = {800, 0, 0, 0, 800, 0, 0, 0, -1};
  ExpectArrayEq(K, &camera.K[0][0], 9);
  // K [I, (1, 2, 3)]
  const double P[12] = {800, 0, 0, 800, 0, 800, 0, 1600, 0, 0, -1, -3};
  ExpectArrayEq(P, &camera.P[0][0], 12);
}

TEST(CameraParams, CentreOfRotatedPoseIsMinusRtT) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, 0.4, 0.1, -0.7);
  const double t[3] = {0.5, -1.0, 2.0};
  detail::CameraParams params(500, 0.1, -0.01, R, t);
  for (int i = 0; i < 3; i++) {
    // R C + t = 0
    const double r = R[i][0] * params.C[0] + R[i][1] * params.C[1] + R[i][2] * params.C[2];
    EXPECT_NEAR(0.0, r + t[i], 1e-14);
  }
  // This overload takes the principal point itself rather than an image size, so the value must
  // arrive unhalved.
  ZCVCamera camera = params.ToCamera(Point2<float>(10.5f, 7.25f));
  EXPECT_EQ(10.5f, camera.pp.x());
  EXPECT_EQ(7.25f, camera.pp.y());
  ExpectArrayEq(params.C, camera.C, 3);
  ExpectArrayEq(&R[0][0], &camera.R[0][0], 9);
}

TEST(CameraParams, MakeKPlacesTheOffsets) {
  double K[9];
  detail::MakeK(500, 10, -5, K);
  const double expected[9] = {500, 0, 10, 0, 500, -5, 0, 0, -1};
  ExpectArrayEq(expected, K, 9);
}

// The default type 0 matrix diag(-1, -1, 1) is the negative of diag(1, 1, -1), the sign pattern
// MakeK uses. Scale cancels when projecting: camera coordinates (1, 2, -4) give (-1, -2, -4) or
// (1, 2, 4), and both divide to (0.25, 0.5).
TEST(ZCVCamera, DefaultIntrinsicsFollowTheConvention) {
  struct Case {
    int type;
    double diagonal;
  };
  for (const Case& c : {Case{2, 1.0}, Case{0, -1.0}, Case{1, -1.0}}) {
    SCOPED_TRACE(c.type);
    ZCVCamera camera(Point2<float>(), c.type);
    const double K[9] = {c.diagonal, 0, 0, 0, c.diagonal, 0, 0, 0, 1};
    ExpectArrayEq(K, &camera.K[0][0], 9);
    ExpectArrayEq(&kIdentity[0][0], &camera.R[0][0], 9);
    const double zeros[3] = {};
    ExpectArrayEq(zeros, camera.C, 3);
    EXPECT_EQ(c.type, camera.GetType());
    const double P[12] = {c.diagonal, 0, 0, 0, 0, c.diagonal, 0, 0, 0, 0, 1, 0};
    ExpectArrayEq(P, &camera.P[0][0], 12);
  }
}

// Call UpdateP after the last setter and before anything that reads P, or the old projection stays
// in force.
TEST(ZCVCamera, SettersLeavePStaleUntilUpdateP) {
  ZCVCamera camera(Point2<float>(), 2);
  double before[12], after[12];
  camera.GetP(before);
  const double C[3] = {1, 2, 3};
  camera.SetC(C);
  camera.GetP(after);
  ExpectArrayEq(before, after, 12);

  camera.UpdateP();
  camera.GetP(after);
  const double P[12] = {1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3};
  ExpectArrayEq(P, after, 12);

  camera.ResetP();
  camera.GetP(after);
  // ResetP goes to [I | 0] without regard to the centre set above: the last column is zero again,
  // not -C.
  const double reset[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  ExpectArrayEq(reset, after, 12);
}

TEST(ZCVCamera, AccessorsCopyMembers) {
  ZCVCamera camera = GeneralCamera();
  double K[9], R[9], C[3];
  camera.GetK(K);
  camera.GetR(R);
  camera.GetC(C);
  ExpectArrayEq(&camera.K[0][0], K, 9);
  ExpectArrayEq(&camera.R[0][0], R, 9);
  ExpectArrayEq(camera.C, C, 3);

  // Neither a calibration nor a rotation, which shows that the setters store nine numbers as
  // given. Nine distinct values also expose a transposed or shifted copy.
  const double K2[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  camera.SetK(K2);
  camera.SetR(K2);
  ExpectArrayEq(K2, &camera.K[0][0], 9);
  ExpectArrayEq(K2, &camera.R[0][0], 9);
  camera.SetPrincipalPoint(Point2<float>(1.5f, 2.5f));
  EXPECT_EQ(1.5f, camera.GetPrincipalPoint().x());
  EXPECT_EQ(2.5f, camera.GetPrincipalPoint().y());
}

TEST(ZCVCamera, CopiesAreIndependent) {
  ZCVCamera camera = GeneralCamera();
  ZCVCamera copy = camera;
  ZCVCamera assigned(Point2<float>(), 2);
  assigned = camera;
  // Moving the centre and rebuilding P changes P[0][3], which depends on C. Copies that shared
  // storage with the source would follow the change.
  camera.C[0] = 99;
  camera.UpdateP();
  for (const ZCVCamera* c : {&copy, &assigned}) {
    EXPECT_EQ(1.5, c->C[0]);
    EXPECT_EQ(320.5f, c->pp.x());
    EXPECT_EQ(0, c->type);
    EXPECT_NE(camera.P[0][3], c->P[0][3]);
  }
}

TEST(ZCVCamera, ProjectUsesStoredP) {
  const double t[3] = {1, 2, 3};
  ZCVCamera camera = detail::CameraParams(800, 0, 0, kIdentity, t).ToCamera(640, 480);
  // C = (-1, -2, -3), so X = (-0.5, -3, -7) has camera coordinates (0.5, -1, -4).
  std::vector<Point2<float>> uv = camera.Project({Point3<float>(-0.5f, -3, -7)});
  ASSERT_EQ(1u, uv.size());
  // Project returns offsets from the principal point, not pixel positions: pp.x is 320 here, yet u
  // is 100 and not 420.
  EXPECT_FLOAT_EQ(100.0f, uv[0].x());   // 800 * 0.5 / 4
  EXPECT_FLOAT_EQ(-200.0f, uv[0].y());  // 800 * -1 / 4

  // A stale P is used as it stands.
  camera.ResetP();
  // Under [I | 0] the focal length and pose drop out, leaving 2 / 8 and 4 / 8.
  uv = camera.Project({Point3<float>(2, 4, 8)});
  EXPECT_FLOAT_EQ(0.25f, uv[0].x());
  EXPECT_FLOAT_EQ(0.5f, uv[0].y());
}

TEST(ZCVCamera, BearingsAreUnitCameraFrameDirections) {
  ZCVCamera camera(Point2<float>(), 0);
  const double C[3] = {1, 2, 3};
  camera.SetC(C);
  // X - C is (0, 0, 5), which normalises to (0, 0, 1). No UpdateP is needed after SetC, because
  // bearings follow the current centre rather than the stored P.
  std::vector<Point3<float>> b = camera.Bearings({Point3<float>(1, 2, 8)});
  ASSERT_EQ(1u, b.size());
  EXPECT_EQ(0.0f, b[0].x());
  EXPECT_EQ(0.0f, b[0].y());
  EXPECT_EQ(1.0f, b[0].z());

  // A general pose: the direction is R (X - C), normalised; both overloads agree.
  ZCVCamera general = GeneralCamera();
  // Points are packed as x, y, z triples and the count passed below is in points, not doubles.
  // These values are exact in float too, so both overloads start from the same input.
  const double X[6] = {3, 1, -2, -4, 0.5, 10};
  double out[6];
  general.Bearings(X, out, 2);
  std::vector<Point3<float>> bf =
      general.Bearings({Point3<float>(3, 1, -2), Point3<float>(-4, 0.5f, 10)});
  for (int k = 0; k < 2; k++) {
    double d[3];
    for (int i = 0; i < 3; i++) {
      d[i] = 0;
      for (int j = 0; j < 3; j++) d[i] += general.R[i][j] * (X[3 * k + j] - general.C[j]);
    }
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(d[i] / len, out[3 * k + i], 1e-15);
    EXPECT_FLOAT_EQ(static_cast<float>(out[3 * k]), bf[k].x());
    EXPECT_FLOAT_EQ(static_cast<float>(out[3 * k + 1]), bf[k].y());
    EXPECT_FLOAT_EQ(static_cast<float>(out[3 * k + 2]), bf[k].z());
  }

  // A point at the centre has no direction.
  b = camera.Bearings({Point3<float>(1, 2, 3)});
  // The difference has length zero, so normalising divides 0 by 0. The result is NaN rather than
  // an error, and callers have to test for it.
  EXPECT_TRUE(std::isnan(b[0].x()));
}

TEST(ZCVCamera, ConvertConventionFlipsAxesAndMovesPrincipalPoint) {
  ZCVCamera camera = GeneralCamera(2);
  ZCVCamera converted = camera.ConvertConvention(Point2<float>(4.0f, 3.0f));
  EXPECT_EQ(0, converted.GetType());
  EXPECT_EQ(4.0f, converted.pp.x());
  EXPECT_EQ(3.0f, converted.pp.y());
  EXPECT_EQ(-700.0, converted.K[0][0]);
  EXPECT_EQ(-710.0, converted.K[1][1]);
  // The offset is re-expressed about the new principal point: 12.5 - 320.5 + 4 = -304. The
  // vertical one changes sign with the image axis: 7.25 + 240.25 - 3 = 244.5.
  EXPECT_EQ(12.5 - 320.5 + 4.0, converted.K[0][2]);
  EXPECT_EQ((240.25 + 7.25) - 3.0, converted.K[1][2]);
  EXPECT_EQ(-1.0, converted.K[2][2]);
  // Negating rows 1 and 2 is a half turn about the camera's x axis, so R stays a proper rotation.
  // C is a world position and does not change with the camera axes.
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(camera.R[0][j], converted.R[0][j]);
    EXPECT_EQ(-camera.R[1][j], converted.R[1][j]);
    EXPECT_EQ(-camera.R[2][j], converted.R[2][j]);
    EXPECT_EQ(camera.C[j], converted.C[j]);
  }
  // The result is consistent: its P is built from the new factors.
  ZCVCamera rebuilt(&converted.K[0][0], &converted.R[0][0], converted.C, converted.pp, 0);
  ExpectArrayEq(&rebuilt.P[0][0], &converted.P[0][0], 12);
}

TEST(CameraText, CameraParamsLayout) {
  const double t[3] = {1, 2, 3};
  std::ostringstream os;
  os << detail::CameraParams(800, 0.5, -0.25, kIdentity, t);
  // Matrix and vector rows end in a tab but the first line does not. The derived centre is not
  // written, only t.
  EXPECT_EQ("800\t0.5\t-0.25\n1\t0\t0\t\n0\t1\t0\t\n0\t0\t1\t\n1\t2\t3\t\n", os.str());
}

TEST(CameraText, CameraLayout) {
  std::ostringstream os;
  os << ZCVCamera(Point2<float>(5, 5), 2);
  // The order is type, K, R, C. Neither P nor the principal point (5, 5) appears.
  EXPECT_EQ("2\n1\t0\t0\t\n0\t1\t0\t\n0\t0\t1\t\n1\t0\t0\t\n0\t1\t0\t\n0\t0\t1\t\n0\t0\t0\t\n",
            os.str());
}

TEST(CameraText, CameraParamsRoundTrip) {
  double R[3][3];
  EulerAngleOPK2Matrix(R, 0.4, 0.1, -0.7);
  // One third has no finite binary or decimal form, so this entry fails the exact comparison if
  // digits are lost in the text.
  const double t[3] = {0.5, -1.0 / 3.0, 2.0};
  detail::CameraParams params(512.25, 0.01, -0.002, R, t);
  std::stringstream ss;
  ss << std::setprecision(17) << params;
  detail::CameraParams back;
  ss >> back;
  ASSERT_FALSE(ss.fail());
  ExpectSameParams(params, back);
}

TEST(CameraText, CameraRoundTrip) {
  ZCVCamera camera = GeneralCamera(2);
  std::stringstream ss;
  ss << std::setprecision(17) << camera;
  // Starts with a different type and principal point, so that values left over from before the
  // read cannot pass for values read.
  ZCVCamera back(Point2<float>(9, 9), 0);
  ss >> back;
  ASSERT_FALSE(ss.fail());
  EXPECT_EQ(2, back.GetType());
  ExpectArrayEq(&camera.K[0][0], &back.K[0][0], 9);
  ExpectArrayEq(&camera.R[0][0], &back.R[0][0], 9);
  ExpectArrayEq(camera.C, back.C, 3);
  // P is not in the text, so the reader has to rebuild it from the factors just read.
  ExpectArrayEq(&camera.P[0][0], &back.P[0][0], 12);
  EXPECT_EQ(0.0f, back.pp.x());  // the principal point is not part of the text form
  EXPECT_EQ(0.0f, back.pp.y());
}

// A failed extraction anywhere leaves the object as it was and the stream failed.
TEST(CameraText, FailedReadKeepsCameraParams) {
  // A full record is 3 + 9 + 3 = 15 numbers. The second input stops at 14, so a reader that stored
  // values as they arrived would already have overwritten f and R.
  const char* inputs[] = {
      "",                                 // nothing at all
      "800 0 0 1 0 0 0 1 0 0 0 1 1 2",    // one number short
      "800 0 0 1 0 0 0 x 0 0 0 1 1 2 3",  // not a number in the middle
  };
  const double t[3] = {4, 5, 6};
  const detail::CameraParams original(321, 0.5, 0.25, kIdentity, t);
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    detail::CameraParams params = original;
    std::istringstream is(input);
    is >> params;
    EXPECT_TRUE(is.fail());
    ExpectSameParams(original, params);
  }
}

TEST(CameraText, FailedReadKeepsCamera) {
  const char* inputs[] = {
      "",                                         // nothing at all
      "zero 1 0 0 0 1 0 0 0 1",                   // no type
      "2 1 0 0 0 1 0 0 0 1 1 0 0 0 1 0 0 0 1 4 5",  // one number short of C
      "2 1 0 0 0 1 0 0 0 1 1 0 0 0 1 0 0 0 y 4 5 6",  // not a number in R
  };
  // Type 0 with a general pose, while two inputs begin with a readable type 2 and K: a partial
  // store would show in type or K.
  const ZCVCamera original = GeneralCamera();
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    ZCVCamera camera = original;
    std::istringstream is(input);
    is >> camera;
    EXPECT_TRUE(is.fail());
    // Compares bytes, which is stricter than a numeric check: even a 0 turned into -0 would fail.
    EXPECT_EQ(0, std::memcmp(&original.K[0][0], &camera.K[0][0], sizeof(camera.K)));
    EXPECT_EQ(0, std::memcmp(&original.R[0][0], &camera.R[0][0], sizeof(camera.R)));
    EXPECT_EQ(0, std::memcmp(original.C, camera.C, sizeof(camera.C)));
    EXPECT_EQ(0, std::memcmp(&original.P[0][0], &camera.P[0][0], sizeof(camera.P)));
    EXPECT_EQ(original.type, camera.type);
    // A successful read sets the principal point to (0, 0), so a failed one must not reach that
    // step.
    EXPECT_EQ(original.pp.x(), camera.pp.x());
  }
}

}  // namespace
}  // namespace Zelkon
