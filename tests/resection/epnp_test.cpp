/*
 * Checks two pose estimators, Epnp on image points and ZPanoEPnP on bearings, against seeded
 * scenes whose true pose is known, then the numeric steps under them one by one. The shared tests
 * are typed over a case struct that supplies the scene, the setup and the form of an observation,
 * so one test body serves both classes. Data runs from a scene through the case's add into an
 * estimator, and the pose from compute_pose is compared with the scene's own. The step tests call
 * the detail functions directly on small systems whose answers can be worked out by hand or by a
 * second route. The last tests compare results bit for bit, across threads and between two ways of
 * running Gauss-Newton.
 */
#include "zelkon/epnp.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Internal: the EPnP steps shared by both classes.
#include "resection/epnp_common.h"
#include "resection/epnp_measurements.h"
#include "resection/epnp_fixtures.h"
#include "zelkon/pano_epnp.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

using test::Scene;
using test::expect_pose;

// The setup and the projection in PinholeCase::add must use the same values, or no pose would fit
// exactly. A camera-frame point (1, 0.5, 4) lands at u = 320 + 800 / 4 = 520 and v = 240 + 400 / 4
// = 340.
constexpr double kUc = 320, kVc = 240, kF = 800;

// How each estimator is filled from a scene: image points, or bearings of varying length.
// A planar target: n points in [-extent, extent]^2, camera at `height` above (or below) it.
struct PlanarRow {
  int n;
  double height, extent;
};

// Gives the typed tests what differs for Epnp: its scenes, its intrinsics and the projection of a
// camera-frame point to a pixel.
struct PinholeCase {
  using Estimator = Epnp;
  // Every depth lies in [4, 8], so the division by pc[2] in add never meets a zero or negative
  // depth.
  static Scene scene(unsigned seed, int n) { return test::box_scene(seed, n); }
  static std::vector<PlanarRow> planar_rows() {
    // The heights are large against the extent, which keeps every target point in front of the
    // camera. The first row has four points, the fewest that give a pose.
    return {{4, 5, 1}, {5, -5, 1}, {20, 4, 1}, {20, -4, 1}, {100, 6, 1.5}, {100, -6, 1.5}};
  }
  static void setup(Epnp& e) { e.set_internal_parameters(kUc, kVc, kF, kF); }
  static void add(Epnp& e, const Scene& s, int i) {
    const double* pw = &s.world[3 * i];
    const double* pc = &s.camera[3 * i];
    e.add_correspondence(pw[0], pw[1], pw[2], kUc + kF * pc[0] / pc[2],
                         kVc + kF * pc[1] / pc[2]);
  }
};

// Gives the typed tests what differs for ZPanoEPnP: points in every direction around the camera,
// handed over as rays without a projection.
struct PanoramicCase {
  using Estimator = ZPanoEPnP;
  static Scene scene(unsigned seed, int n) { return test::sphere_scene(seed, n); }
  // A wall from either side, and a floor all around a camera above or below it.
  static std::vector<PlanarRow> planar_rows() {
    // In the rows with height 1.5 and extent 10 the floor reaches far to all sides, so points can
    // lie behind the viewing direction. That is usable here because add never divides by the
    // depth.
    return {{5, 5, 1}, {20, -5, 1}, {50, 1.5, 10}, {50, -1.5, 10}};
  }
  static void setup(ZPanoEPnP&) {}
  static void add(ZPanoEPnP& e, const Scene& s, int i) {
    const double* pw = &s.world[3 * i];
    const double* pc = &s.camera[3 * i];
    // The factor cycles through 0.5, 0.75, 1, 1.25 and 1.5 with i. The exact pose is still
    // expected, so the result must not depend on the length of a bearing.
    const double k = 0.5 + 0.25 * (i % 5);
    e.add_correspondence(pw[0], pw[1], pw[2], k * pc[0], k * pc[1], k * pc[2]);
  }
};

// Appends the whole scene to whatever the estimator already holds. To replace a set, call
// reset_correspondences first.
template <class Case>
void fill(typename Case::Estimator& e, const Scene& s) {
  for (int i = 0; i < s.size(); ++i) Case::add(e, s, i);
}

// ---- behaviour shared by both estimators -----------------------------------------------

template <class Case>
class EstimatorTest : public testing::Test {
 protected:
  using Estimator = typename Case::Estimator;
  // Returns an estimator that is set up but holds no correspondences and has had no capacity
  // requested.
  Estimator make() {
    Estimator e;
    Case::setup(e);
    return e;
  }
  // The two scenes have different poses, so correspondences left over from one of them spoil the
  // pose expected for the other.
  Scene a_ = Case::scene(11, 20);
  Scene b_ = Case::scene(12, 20);
};

using Cases = testing::Types<PinholeCase, PanoramicCase>;
TYPED_TEST_SUITE(EstimatorTest, Cases);

// Coplanar points leave no fourth control point; the pose must still be the true one, not
// its mirror image, from either side of the plane.
TYPED_TEST(EstimatorTest, RecoversEveryPlanarScene) {
  // A mirrored pose differs from the true rotation, so the comparison in expect_pose rejects it
  // even where it fits the image well. The trace names the row and the seed of a failing scene.
  for (const PlanarRow& r : TypeParam::planar_rows())
    for (unsigned seed = 0; seed < 100; ++seed) {
      SCOPED_TRACE(testing::Message() << "n " << r.n << " height " << r.height << " seed "
                                      << seed);
      const Scene s = test::plane_scene(seed, r.n, r.height, r.extent);
      auto e = this->make();
      fill<TypeParam>(e, s);
      expect_pose(e, s);
    }
}

TYPED_TEST(EstimatorTest, StorageGrowsWhenFullAndKeepsItsContents) {
  auto e = this->make();  // no capacity set at all
  fill<TypeParam>(e, this->a_);
  expect_pose(e, this->a_);

  auto f = this->make();
  // Room for 4 is requested and 20 are added, so the storage has to grow in the middle of the
  // fill.
  f.set_maximum_number_of_correspondences(4);
  fill<TypeParam>(f, this->a_);
  expect_pose(f, this->a_);
}

TYPED_TEST(EstimatorTest, CapacityChangesKeepStoredCorrespondences) {
  auto e = this->make();
  e.set_maximum_number_of_correspondences(20);
  // Ten correspondences are stored before the capacity changes and ten after, so both the moved
  // and the newly written entries feed the pose. The request for 5 is below the ten already held
  // and must not cut them off.
  for (int i = 0; i < 10; ++i) TypeParam::add(e, this->a_, i);
  e.set_maximum_number_of_correspondences(500);  // larger: new arrays, same contents
  e.set_maximum_number_of_correspondences(5);    // smaller: nothing changes
  for (int i = 10; i < 20; ++i) TypeParam::add(e, this->a_, i);
  expect_pose(e, this->a_);
}

TYPED_TEST(EstimatorTest, ResetStartsANewSet) {
  auto e = this->make();
  fill<TypeParam>(e, this->a_);
  // Without the reset the estimator would hold 40 correspondences from two different poses, and
  // neither pose would fit.
  e.reset_correspondences();
  fill<TypeParam>(e, this->b_);
  expect_pose(e, this->b_);
}

TYPED_TEST(EstimatorTest, CopiesAreDeep) {
  auto original = this->make();
  original.set_maximum_number_of_correspondences(64);
  fill<TypeParam>(original, this->a_);

  auto copied(original);
  auto assigned = this->make();
  // The target is filled first, so the assignment has to replace existing contents and not just
  // fill an empty object.
  fill<TypeParam>(assigned, this->b_);
  assigned = original;
  auto assigned_empty = this->make();
  // Assigning from a temporary without correspondences must leave an object that can still be
  // filled, as the end of the test checks.
  assigned_empty = this->make();

  original.reset_correspondences();  // the copies keep their own correspondences
  // Writing another scene into the original exposes shared storage: a shallow copy would then
  // return the pose of b_ and not that of a_.
  fill<TypeParam>(original, this->b_);
  expect_pose(original, this->b_);
  expect_pose(copied, this->a_);
  expect_pose(assigned, this->a_);
  fill<TypeParam>(assigned_empty, this->b_);
  expect_pose(assigned_empty, this->b_);
}

TYPED_TEST(EstimatorTest, SelfAssignmentKeepsContents) {
  auto e = this->make();
  fill<TypeParam>(e, this->a_);
  // Going through a reference makes this a true self-assignment at run time. An operator that
  // released its own arrays before copying would lose the contents here.
  auto& alias = e;
  e = alias;
  expect_pose(e, this->a_);
}

TYPED_TEST(EstimatorTest, MoveLeavesTheSourceEmptyAndUsable) {
  auto e = this->make();
  fill<TypeParam>(e, this->a_);
  auto moved(std::move(e));
  expect_pose(moved, this->a_);
  double R[3][3], t[3];
  // A moved-from estimator acts like one without correspondences, which is below the minimum of
  // four and gives NaN.
  EXPECT_TRUE(std::isnan(e.compute_pose(R, t)));
  // The setup is not repeated, so the pinhole class must still have its intrinsics after being
  // moved from.
  fill<TypeParam>(e, this->b_);
  expect_pose(e, this->b_);
  // The target now holds b_, so the move assignment must drop that set and take over a_.
  e = std::move(moved);
  expect_pose(e, this->a_);
}

TYPED_TEST(EstimatorTest, FewerThanFourCorrespondencesGiveNaNAndWriteNothing) {
  // The range starts at zero, so an estimator that was never filled is covered as well.
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    auto e = this->make();
    for (int i = 0; i < n; ++i) TypeParam::add(e, this->a_, i);
    double R[3][3], t[3];
    // The value 7 marks the outputs as untouched. It is compared exactly afterwards, so even a
    // partial write before the early return would show.
    for (auto& row : R)
      for (double& v : row) v = 7.0;
    for (double& v : t) v = 7.0;
    EXPECT_TRUE(std::isnan(e.compute_pose(R, t)));
    for (auto& row : R)
      for (double v : row) EXPECT_EQ(v, 7.0);
    for (double v : t) EXPECT_EQ(v, 7.0);
  }
}

// World points that are collinear or all equal leave the turn about their line free: no
// pose is determined, whatever the observations.
TYPED_TEST(EstimatorTest, CollinearOrCoincidentPointsGiveNaNAndWriteNothing) {
  // The cloud is given by a plain function pointer, so the lambdas in the table must not capture
  // anything.
  struct Row {
    const char* name;
    int n;
    // Camera-frame point i of the cloud.
    void (*point)(int i, double pc[3]);
  };
  const Row rows[] = {
      {"every point equal", 12,
       [](int, double pc[3]) { pc[0] = 0.3, pc[1] = -0.2, pc[2] = 5; }},
      {"35 correspondences of two distinct points", 35,
       [](int i, double pc[3]) {
         // With 35 points this picks i = 0, 17 and 34: three copies of the second point and 32 of
         // the first. The count is far above four, yet the points only span a line.
         const bool second = i % 17 == 0;
         pc[0] = second ? -1.0 : 0.3, pc[1] = second ? 0.5 : -0.2, pc[2] = second ? 6.5 : 5;
       }},
      {"points on a line", 10,
       [](int i, double pc[3]) {
         // s runs from -2 to 1.6 in steps of 0.4, so the depth 5 + 0.5 s stays between 4 and 5.8.
         const double s = 0.4 * i - 2;
         pc[0] = 0.1 + 0.3 * s, pc[1] = 0.2 - 0.1 * s, pc[2] = 5 + 0.5 * s;
       }},
      // Their second variance is 1e-14 of the first: the cloud is a line for the method too.
      {"points within 1e-7 of a line", 10,
       [](int i, double pc[3]) {
         const double s = 0.4 * i - 2, off = (i % 2 ? 1e-7 : -1e-7);
         pc[0] = 0.1 + 0.3 * s, pc[1] = 0.2 - 0.1 * s + off, pc[2] = 5 + 0.5 * s;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The copy keeps the pose of a_ while its points are replaced. The observations therefore
    // agree with a real pose, and the NaN must come from the shape of the cloud alone.
    Scene s = this->a_;
    s.world.clear();
    s.camera.clear();
    for (int i = 0; i < r.n; ++i) {
      double pc[3];
      r.point(i, pc);
      test::add_camera_point(s, pc);
    }
    auto e = this->make();
    fill<TypeParam>(e, s);
    double R[3][3], t[3];
    for (auto& row : R)
      for (double& v : row) v = 7.0;
    for (double& v : t) v = 7.0;
    // The refusal must be silent. The message that a singular solve writes to stderr would show
    // that the degenerate cloud had got as far as the solver.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(std::isnan(e.compute_pose(R, t)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (auto& row : R)
      for (double v : row) EXPECT_EQ(v, 7.0);
    for (double v : t) EXPECT_EQ(v, 7.0);
    // Epnp also has a compute_pose that returns angles and a centre. It must refuse the same
    // clouds and leave its outputs alone too. The branch is compiled for that class only.
    if constexpr (std::is_same<typename TypeParam::Estimator, Epnp>::value) {
      double angles[3] = {7, 7, 7}, centre[3] = {7, 7, 7};
      EXPECT_TRUE(std::isnan(e.compute_pose(angles, centre)));
      EXPECT_EQ(angles[0], 7.0);
      EXPECT_EQ(centre[2], 7.0);
    }
  }
}

TYPED_TEST(EstimatorTest, PrintPoseWritesThreeLines) {
  auto e = this->make();
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double zero[3] = {0, 0, 0};
  // The values exercise the number format of six significant digits: 1/3 prints as 0.333333,
  // 123456789 as 1.23457e+08 and 1e-7 as 1e-07. Each output line holds a row of R followed by the
  // matching entry of t.
  const double R[3][3] = {{0.5, -0.25, 1e-7}, {1.0 / 3, 2, -1}, {123456789, 0, 1.5}};
  const double t[3] = {-2.5, 1e10, 0.125};
  testing::internal::CaptureStdout();
  e.print_pose(I, zero);
  e.print_pose(R, t);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "1 0 0 0\n0 1 0 0\n0 0 1 0\n"
            "0.5 -0.25 1e-07 -2.5\n0.333333 2 -1 1e+10\n1.23457e+08 0 1.5 0.125\n");
}

TYPED_TEST(EstimatorTest, RelativeError) {
  auto e = this->make();
  // The two helpers turn by one angle only, the first or the last of the three, with degrees
  // converted to radians.
  auto rx = [](double deg, double R[3][3]) { EulerAngleOPK2Matrix(R, deg * M_PI / 180, 0, 0); };
  auto rz = [](double deg, double R[3][3]) { EulerAngleOPK2Matrix(R, 0, 0, deg * M_PI / 180); };
  double A[3][3], B[3][3];
  const double t_ref[3] = {1, 2, 2}, t_est[3] = {1, 2, 3}, zero[3] = {0, 0, 0};
  double rot, tr;

  rz(30, A);
  // Comparing a pose with itself must give exact zeros, not just small values.
  e.relative_error(rot, tr, A, t_ref, A, t_ref);
  EXPECT_EQ(rot, 0.0);
  EXPECT_EQ(tr, 0.0);

  // Rotations 10 degrees apart: |q_ref - q_est| = 2 sin(10 deg / 4).
  rz(0, A);
  rz(10, B);
  e.relative_error(rot, tr, A, t_ref, B, t_est);
  EXPECT_NEAR(rot, 2 * std::sin(2.5 * M_PI / 180), 1e-12);
  // The translation error is relative to the reference: the difference has length 1 and t_ref =
  // (1, 2, 2) has length 3.
  EXPECT_NEAR(tr, 1.0 / 3, 1e-15);

  // 119 and 121 degrees give quaternions of opposite signs; the pair still compares close.
  rx(119, A);
  rx(121, B);
  e.relative_error(rot, tr, A, t_ref, B, t_ref);
  // The rotations are 2 degrees apart, which gives about 0.0175. If the opposite signs were not
  // resolved, the distance would come out close to 2.
  EXPECT_NEAR(rot, 2 * std::sin(0.5 * M_PI / 180), 1e-12);

  // A reference translation of length zero leaves nothing to divide by, and the result must show
  // this by not being finite.
  e.relative_error(rot, tr, A, zero, B, t_ref);
  EXPECT_FALSE(std::isfinite(tr));
}

// ---- pinhole -------------------------------------------------------------------------

Epnp pinhole_from(const Scene& s) {
  // The same setup and fill as in the typed tests, for tests that need Epnp alone.
  Epnp e;
  e.set_internal_parameters(kUc, kVc, kF, kF);
  fill<PinholeCase>(e, s);
  return e;
}

TEST(Epnp, RecoversNonPlanarScenes) {
  struct Row { unsigned seed; int n; };
  const Row rows[] = {{1, 6}, {2, 6}, {3, 10}, {4, 10}, {5, 50}, {6, 200}, {7, 1000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "seed " << r.seed << " n " << r.n);
    const Scene s = test::box_scene(r.seed, r.n);
    Epnp e = pinhole_from(s);
    expect_pose(e, s);
    double R[3][3], t[3], rot, tr;
    e.compute_pose(R, t);
    e.relative_error(rot, tr, s.pose.R, s.pose.t, R, t);
    EXPECT_LT(rot, 1e-8);
    EXPECT_LT(tr, 1e-8);
  }
}

// Planar targets seen from a few points with 1 px noise, where refining all three betas of
// every candidate once fitted the three control-point distances exactly and turned the pose by
// 43 and 32 degrees (the chosen candidate's error 43 px and 29 px against 2.0 px and 1.6 px
// for the true pose). The pose stays within a few degrees, and fits about as well as the true
// one, for the pinhole form and for the panoramic form on the rays of the same pixels.
TEST(Epnp, NoisyPlanarTargetsFromFewPointsKeepTheirPose) {
  struct Row {
    double R[3][3], t[3];
    std::vector<std::array<double, 4>> points;  // X, Y (Z = 0), u, v
  };
  const Row rows[] = {
      {{{0.6867114258774546, 0.44550322596626235, 0.57441648063317841},
        {0.62274482383097562, -0.76816071841243749, -0.14872119916076218},
        {0.37498840243543574, 0.4598434367714096, -0.80493957021454621}},
       {-0.46002993824068028, -0.078144919910478672, 4.2198497478844263},
       {{-1.5860432092726713, -0.83975917957262025, -157.47762588159645, 137.46668442604275},
        {-1.8167097321781127, -1.3443061329240926, -312.50621115998456, 192.99551814965264},
        {0.051462920079704322, -1.3836498211135502, 89.805284548726959, 467.27321655989545},
        {0.76964300164695176, -1.6409494215765368, 179.35423309714301, 591.81855414940651},
        {-1.8142197871177597, 0.27893438529779235, -26.505073102455537, -70.45881555885218},
        {-0.45690364321830335, -1.1536770945429631, 28.939276515700765, 358.45130470574657}}},
      {{{-0.54093490230617081, -0.81472884600446882, 0.20882130867140875},
        {-0.83471221809723684, 0.48958240454925456, -0.25212017395472441},
        {0.10317433996010818, -0.31068629941469311, -0.94489633237186377}},
       {-0.49117274348081164, -0.21630981601592048, 4.8987951273627566},
       {{1.7230792295008257, 0.55412698192745991, 15.474450876420422, 14.01600789351372},
        {1.2023617577964365, -0.79011719979378747, 243.56697818207334, -3.4807982624596727},
        {1.0485996401636939, -1.9975115216380479, 401.76558437771212, -53.176024546110497},
        {-1.4931091040484268, 1.8800531028665248, 84.67111486900798, 613.72892641147484},
        {-0.53836777215479281, 0.79089192394133079, 172.44203621946946, 346.22332058133566},
        {1.0669338457766666, 1.3675811069725623, -60.898788946507345, 167.06576766823471},
        {1.6715421757005529, 0.78952582189699072, -19.703410593242001, 36.736413480381607},
        {0.60494392211540449, 1.3850433773705282, -24.518403705886598, 231.74183621823403},
        {0.12392329237245514, 0.099210108628995819, 214.65500489079622, 195.81440771004924},
        {-0.12096737775837152, -1.2160189503021879, 405.00385539748186, 130.46115441252152}}},
  };
  // The angle between two rotations follows from trace(A^T B) = 1 + 2 cos(angle): a trace of 3
  // gives 0 degrees and a trace of 1 gives 90. The clamp is needed because rounding can push the
  // cosine just past 1, where acos returns NaN.
  const auto angle_deg = [](const double A[3][3], const double B[3][3]) {
    double trace = 0;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) trace += A[i][k] * B[i][k];
    return std::acos(std::fmax(-1.0, std::fmin(1.0, (trace - 1) / 2))) * 180 / M_PI;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.points.size());
    Epnp pinhole;
    ZPanoEPnP panoramic;
    pinhole.set_internal_parameters(kUc, kVc, kF, kF);
    for (const auto& p : r.points) {
      pinhole.add_correspondence(p[0], p[1], 0, p[2], p[3]);
      // Undoes the pinhole projection: u = 520 becomes (520 - 320) / 800 = 0.25 on a ray with z =
      // 1. Both estimators thus see the same noisy observations.
      panoramic.add_correspondence(p[0], p[1], 0, (p[2] - kUc) / kF, (p[3] - kVc) / kF, 1);
    }
    double R[3][3], t[3];
    const double err = pinhole.compute_pose(R, t);
    EXPECT_LT(angle_deg(R, r.R), 5.0);
    // With noise even the true pose has an error, so the bound is relative to it: a true pose at
    // 2.0 px allows less than 3 px.
    EXPECT_LT(err, 1.5 * pinhole.reprojection_error(r.R, r.t));
    // Anything the two panoramic calls print is captured and dropped, which keeps it out of the
    // test log.
    testing::internal::CaptureStdout();
    const double angular = panoramic.compute_pose(R, t);
    const double angular_true = panoramic.reprojection_error(r.R, r.t);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(angle_deg(R, r.R), 5.0);
    EXPECT_LT(angular, 1.5 * angular_true);
  }
}

// Four non-planar points leave a four-dimensional kernel, more than the three approximations
// span: in most scenes the pose is not exact even without noise (usually near, sometimes far
// off). Five are exact.
TEST(Epnp, FourPointsGiveAnApproximatePoseFiveTheExactOne) {
  for (int n : {4, 5}) {
    int exact = 0;
    double worst = 0;
    for (unsigned seed = 0; seed < 40; ++seed) {
      // For one seed the generator draws the pose and the first four points in the same order, so
      // the runs with 4 and 5 points differ only by the added fifth point.
      const Scene s = test::box_scene(300 + seed, n);
      Epnp e = pinhole_from(s);
      double R[3][3], t[3];
      ASSERT_TRUE(std::isfinite(e.compute_pose(R, t)));
      const double d = test::max_abs_difference(R, s.pose.R);
      worst = std::fmax(worst, d);
      // The comparison counts as 0 or 1, so this adds up the scenes whose rotation is right to
      // 1e-6.
      exact += d < 1e-6;
    }
    SCOPED_TRACE(testing::Message()
                 << "n " << n << ": " << exact << " of 40 exact, worst " << worst);
    // This pins down a limit of the method: fewer than half of the four-point scenes may be exact.
    // A solver that handled four points exactly would fail here, and the bound would have to
    // change with it.
    if (n == 4)
      EXPECT_LT(exact, 20);
    else
      EXPECT_EQ(exact, 40);
  }
}

// A slab a thousandth as thick as it is wide is not planar: the four-point form solves it.
TEST(Epnp, RecoversAThinSlab) {
  Scene s = test::plane_scene(3, 40, 5);
  // The copy keeps the pose of the flat scene. Its points are added again below, so that their
  // camera coordinates follow from the changed heights.
  Scene slab = s;
  slab.world.clear();
  slab.camera.clear();
  for (int i = 0; i < s.size(); ++i) {
    // z alternates between +1e-3 and -1e-3, a thickness of 0.002 on a target about 2 wide.
    double pw[3] = {s.world[3 * i], s.world[3 * i + 1], (i % 2 ? 1e-3 : -1e-3)};
    test::add_world_point(slab, pw);
  }
  Epnp e = pinhole_from(slab);
  expect_pose(e, slab);
}

TEST(Epnp, AnglesAndCentreMatchThePose) {
  const Scene s = test::box_scene(21, 30);
  Epnp e = pinhole_from(s);
  double R[3][3], t[3], angles[3], centre[3];
  const double err = e.compute_pose(R, t);
  // The second overload must report the very same error, so a repeated solve on one object has to
  // be deterministic.
  EXPECT_EQ(e.compute_pose(angles, centre), err);
  // The centre is the point that the pose maps to the camera origin: R C + t = 0 gives C = -R^T t.
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(centre[k], -(R[0][k] * t[0] + R[1][k] * t[1] + R[2][k] * t[2]), 1e-12);
  // The angles rebuild the rotation to a camera that looks along -z.
  double M[3][3];
  EulerAnglePOK2Matrix(M, angles[0], angles[1], angles[2]);
  // M is the transpose of R with its second and third columns negated. This flips the camera's y
  // and z axes, so that the view runs along -z.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(M[i][j], (j == 0 ? 1 : -1) * R[j][i], 1e-9);

  double a7[3] = {7, 7, 7}, c7[3] = {7, 7, 7};
  Epnp few = pinhole_from(test::box_scene(1, 3));
  EXPECT_TRUE(std::isnan(few.compute_pose(a7, c7)));
  EXPECT_EQ(a7[0], 7.0);
  EXPECT_EQ(c7[2], 7.0);
}

TEST(Epnp, AnglesOfTheIdentityAndOfAnEntryPastOne) {
  struct Row { double R[3][3]; double omega; };
  // R[2][1] rounded just past 1 would take asin out of its domain.
  const Row rows[] = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0},
                      {{{1, 0, 0}, {0, 0, -1}, {0, 1 + 4e-16, 0}}, M_PI / 2}};
  const double t[3] = {0.5, -1, 2};
  for (const Row& r : rows) {
    double angles[3], centre[3];
    detail::pose_angles_and_centre(r.R, t, angles, centre);
    EXPECT_NEAR(angles[1], r.omega, 1e-12);
  }
  double angles[3], centre[3];
  detail::pose_angles_and_centre(rows[0].R, t, angles, centre);
  // For the identity the flipped axes need half a turn in the first and the last angle. Plus and
  // minus pi mean the same turn, so only the size is checked.
  EXPECT_NEAR(std::fabs(angles[0]), M_PI, 1e-15);
  EXPECT_NEAR(std::fabs(angles[2]), M_PI, 1e-15);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(centre[k], -t[k]);
}

// ---- shared numeric steps ------------------------------------------------------------

TEST(EpnpSteps, NormalMatrixEqualsTheProductOfTheRows) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 37;
  std::vector<double> alphas(4 * n), uv(2 * n), bearings(3 * n);
  for (double& v : alphas) v = u(rng);
  for (double& v : uv) v = 300 + 200 * u(rng);
  for (double& v : bearings) v = u(rng);
  // The order 4, then 3 matters: the second pass overwrites the fourth alpha of each point with
  // zero, and the four-point form needs the random values.
  for (int ncp : {4, 3}) {
    SCOPED_TRACE(ncp);
    if (ncp == 3)
      for (int i = 0; i < n; ++i) alphas[4 * i + 3] = 0;
    for (int pano = 0; pano < 2; ++pano) {
      // An image point gives two equations and a bearing three, each over 12 unknowns. Point i
      // therefore starts at 24 i or 36 i in m.
      const int rows_per = pano ? 3 : 2;
      std::vector<double> m(rows_per * n * 12), full(144);
      for (int i = 0; i < n; ++i) {
        if (pano)
          detail::fill_bearing_rows(&m[36 * i], &alphas[4 * i], bearings[3 * i],
                                    bearings[3 * i + 1], bearings[3 * i + 2]);
        else
          detail::fill_pinhole_rows(&m[24 * i], &alphas[4 * i], uv[2 * i], uv[2 * i + 1], 320, 240,
                                    800, 790);
      }
      CvMat M = cvMat(rows_per * n, 12, CV_64FC1, m.data());
      CvMat MtM = cvMat(12, 12, CV_64FC1, full.data());
      // Order 1 makes this M^T M, the 12 by 12 reference for the direct sums.
      cvMulTransposed(&M, &MtM, 1, nullptr, 1.0);
      // With three control points the direct matrix is 9 by 9. The zeroed alphas leave nothing in
      // the last three rows and columns of the full one, so comparing the leading block is enough.
      const int dim = 3 * ncp;
      std::vector<double> direct(dim * dim);
      if (pano)
        detail::bearing_MtM(alphas.data(), bearings.data(), 3, n, ncp, direct.data());
      else
        detail::pinhole_MtM(alphas.data(), uv.data(), n, ncp, 320, 240, 800, 790, direct.data());
      // The rounding error grows with the size of the entries, and the pixel equations have large
      // ones, so the tolerance is scaled by the largest entry.
      double scale = 0;
      for (double v : full) scale = std::fmax(scale, std::fabs(v));
      for (int r = 0; r < dim; ++r)
        for (int c = 0; c < dim; ++c)
          EXPECT_NEAR(direct[r * dim + c], full[r * 12 + c], 1e-13 * scale) << r << "," << c;
    }
  }
}

TEST(EpnpSteps, CandidateChoiceKeepsTheEarlierOneOnTiesAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row { double e1, e2, e3; int chosen; };
  // A later candidate wins only if it is strictly smaller: {1, 2, 1} keeps 0 and {2, 2, 1} takes
  // 2. Comparisons with NaN are false, so a NaN in first place stays chosen, while a later NaN is
  // passed over.
  const Row rows[] = {{1, 2, 3, 0}, {2, 1, 3, 1}, {3, 2, 1, 2}, {1, 1, 1, 0}, {2, 1, 1, 1},
                      {1, 2, 1, 0}, {2, 2, 1, 2}, {nan, 1, 1, 0}, {1, nan, 0.5, 2},
                      {1, 0.5, nan, 1}};
  for (const Row& r : rows) {
    const double err[3] = {r.e1, r.e2, r.e3};
    EXPECT_EQ(detail::choose_candidate(err), r.chosen) << r.e1 << " " << r.e2 << " " << r.e3;
  }
}

TEST(EpnpSteps, SingularCandidatesTakeNoPartInTheChoice) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row { double e1, e2, e3; bool s1, s2, s3; int chosen; };
  // The first solved candidate becomes the starting choice. In {nan, 1, 2} with the first one
  // unsolved, the NaN is skipped and 1 is chosen; with none solved the result is -1.
  const Row rows[] = {{1, 2, 3, true, true, true, 0},    {1, 2, 3, false, true, true, 1},
                      {1, 2, 3, false, false, true, 2},  {3, 2, 1, true, true, false, 1},
                      {1, 2, 3, false, false, false, -1}, {nan, 1, 1, true, true, true, 0},
                      {nan, 1, 2, false, true, true, 1}, {2, 1, 1, true, false, true, 2}};
  for (const Row& r : rows) {
    const double err[3] = {r.e1, r.e2, r.e3};
    const bool solved[3] = {r.s1, r.s2, r.s3};
    EXPECT_EQ(detail::choose_solved_candidate(err, solved), r.chosen)
        << r.e1 << " " << r.e2 << " " << r.e3 << " " << r.s1 << r.s2 << r.s3;
  }
}

TEST(EpnpSteps, HouseholderSolveOfAZeroColumnTakesNoStep) {
  double a[6 * 4], b[6] = {1, 2, 3, 4, 5, 6}, x[4] = {9, 9, 9, 9};
  // Column 2 is all zero, so the elimination has no pivot there and the system is singular.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 4; ++j) a[i * 4 + j] = (j == 2) ? 0.0 : 1.0 + i * j + j;
  CvMat A = cvMat(6, 4, CV_64FC1, a), B = cvMat(6, 1, CV_64FC1, b), X = cvMat(4, 1, CV_64FC1, x);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(detail::qr_solve(&A, &B, &X));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "God damnit, A is singular, this shouldn't happen.\n");
  // The solution is overwritten with zeros, not left at 9. A caller that adds x as a step then
  // stays where it was.
  for (double v : x) EXPECT_EQ(v, 0.0);
}

// L is the identity in its leading columns, so each approximation's solve gives back the
// matching entries of rho; a square of the wrong sign gives a zero beta, never NaN.
TEST(EpnpSteps, InitialBetasFromTheLinearisedSystem) {
  struct Row {
    int pairs;  // 6, or 3 in the planar form
    int approx;
    double rho[6];
    double betas[4];
  };
  // Row one: the solve gives 4, 2 and 6 for the products of beta 0 with itself, beta 1 and beta 2,
  // so beta 0 = sqrt(4) = 2, beta 1 = 2 / 2 = 1 and beta 2 = 6 / 2 = 3. With -4 in front the signs
  // of the others turn over. In {4, 2, -1} the second square has the opposite sign to the first,
  // so beta 1 becomes 0.
  const Row rows[] = {
      {6, 1, {4, 2, 0, 6}, {2, 1, 3, 0}},      {6, 1, {-4, 2, 0, 6}, {2, -1, -3, 0}},
      {6, 2, {4, 2, -1}, {2, 0, 0, 0}},        {6, 2, {-4, -2, -1}, {-2, 1, 0, 0}},
      {6, 2, {4, -2, 9}, {-2, 3, 0, 0}},       {6, 3, {4, 2, -1, 6, 1}, {2, 0, 3, 0}},
      {3, 1, {4, 2, 0}, {2, 1, 0, 0}},         {3, 2, {9, 3, 1}, {3, 1, 0, 0}},
      {3, 3, {-9, 5, 5}, {3, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.pairs << " pairs, approximation " << r.approx);
    // The columns are the products of two betas: 10 for four betas, 6 for the three of the planar
    // form.
    const int cols = r.pairs == 6 ? 10 : 6;
    double l[60] = {}, rho[6];
    for (int i = 0; i < r.pairs; ++i) {
      l[i * cols + i] = 1.0;
      rho[i] = r.rho[i];
    }
    CvMat L = cvMat(r.pairs, cols, CV_64FC1, l), Rho = cvMat(r.pairs, 1, CV_64FC1, rho);
    double betas[4];
    if (r.approx == 1) detail::find_betas_approx_1(&L, &Rho, betas);
    if (r.approx == 2) detail::find_betas_approx_2(&L, &Rho, betas);
    if (r.approx == 3) detail::find_betas_approx_3(&L, &Rho, betas);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(betas[k], r.betas[k], 1e-12) << k;
  }
}

TEST(EpnpSteps, GaussNewtonOnASingularSystemKeepsTheBetas) {
  double l[6 * 10] = {}, rho[6] = {1, 1, 1, 1, 1, 1}, betas[4] = {0.5, -1, 2, 0};
  CvMat L = cvMat(6, 10, CV_64FC1, l), Rho = cvMat(6, 1, CV_64FC1, rho);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(detail::gauss_newton(&L, &Rho, betas));
  std::string expected;
  // Each of the five iterations meets the singular system and prints once. Their steps are zero,
  // which is why the betas below can be compared exactly.
  for (int k = 0; k < 5; ++k) expected += "God damnit, A is singular, this shouldn't happen.\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(betas[0], 0.5);
  EXPECT_EQ(betas[1], -1.0);
  EXPECT_EQ(betas[2], 2.0);
  EXPECT_EQ(betas[3], 0.0);
}

TEST(EpnpSteps, HouseholderSolveIsLeastSquares) {
  // Overdetermined and consistent: the exact solution comes back.
  const double x_true[4] = {1, -2, 0.5, 3};
  double a[6 * 4], b[6], x[4];
  for (int i = 0; i < 6; ++i) {
    b[i] = 0;
    for (int j = 0; j < 4; ++j) {
      // The cosines give columns that are independent of one another, as a solution that is unique
      // requires. The right-hand side is built from x_true, so the residual at the solution is
      // zero.
      a[i * 4 + j] = std::cos(1.0 + i * 1.7 + j * j * 0.3 + 0.9 * i * j);
      b[i] += a[i * 4 + j] * x_true[j];
    }
  }
  CvMat A = cvMat(6, 4, CV_64FC1, a), B = cvMat(6, 1, CV_64FC1, b), X = cvMat(4, 1, CV_64FC1, x);
  EXPECT_TRUE(detail::qr_solve(&A, &B, &X));
  EXPECT_LT(test::max_abs_difference(x, x_true, 4), 1e-12);
}

// Distinct objects on different threads at once give the results of one thread alone.
TEST(EpnpThreads, BothClassesRunConcurrently) {
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<Scene> scenes;
  // Odd indices get the panoramic class and even ones the pinhole class, the same rule that solve
  // applies below.
  for (int k = 0; k < kThreads; ++k)
    scenes.push_back(k % 2 ? test::sphere_scene(100 + k, 30) : test::box_scene(100 + k, 30));
  // Each call builds its own estimator, and the shared scenes are only read, so the threads have
  // no mutable state in common here.
  auto solve = [&](int k, double R[3][3], double t[3]) {
    if (k % 2) {
      ZPanoEPnP e;
      fill<PanoramicCase>(e, scenes[k]);
      return e.compute_pose(R, t);
    }
    Epnp e = pinhole_from(scenes[k]);
    return e.compute_pose(R, t);
  };
  // One row per scene: the error in slot 0, the rotation row by row in slots 1 to 9 and the
  // translation in slots 10 to 12.
  double expected[kThreads][13];
  for (int k = 0; k < kThreads; ++k) {
    double R[3][3];
    expected[k][0] = solve(k, R, &expected[k][10]);
    for (int i = 0; i < 9; ++i) expected[k][1 + i] = R[i / 3][i % 3];
  }
  // The vector has its full size before the threads start, and each thread changes only its own
  // element, so no lock is needed. The counts are read only after every join.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < kRounds; ++round) {
        double R[3][3], t[3];
        const double err = solve(k, R, t);
        // The comparison is exact: the same input must give the same bits, whatever the other
        // threads are doing.
        bool same = err == expected[k][0];
        for (int i = 0; i < 9; ++i) same = same && R[i / 3][i % 3] == expected[k][1 + i];
        for (int i = 0; i < 3; ++i) same = same && t[i] == expected[k][10 + i];
        if (!same) ++mismatches[k];
      }
    });
  for (auto& th : threads) th.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

// The three candidates' Gauss-Newton steps taken in turn give each one exactly what its own
// five steps give (the same bits, the same singular flags and messages).
TEST(EpnpSteps, GaussNewtonOfThreeInTurnIsThreeGaussNewtons) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int pairs : {6, 3}) {
    const int cols = pairs == 6 ? 10 : 6;
    for (int trial = 0; trial < 20; ++trial) {
      // Sized for the larger form of 6 by 10; the planar form uses only the first 18 entries.
      double l[60], rho[6];
      for (double& v : l) v = u(rng);
      for (double& v : rho) v = 1 + u(rng);
      if (trial == 0)  // every product with B0 left out: a zero column, singular steps
        for (int r = 0; r < pairs; ++r)
          for (int c : {0, 1, 3, 6})
            if (c < cols) l[r * cols + c] = 0;
      CvMat L = cvMat(pairs, cols, CV_64FC1, l), Rho = cvMat(pairs, 1, CV_64FC1, rho);
      double three[3][4], one[3][4];
      // Both runs start from the same betas. In the planar form the fourth beta is unused and
      // starts at zero.
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k)
          three[c][k] = one[c][k] = (k < (pairs == 6 ? 4 : 3)) ? u(rng) : 0;
      // In the planar form the second and third candidates get smaller limits than the first. Both
      // routes receive the same value for each candidate.
      const int free[3] = {4, pairs == 6 ? 4 : 2, pairs == 6 ? 4 : 1};
      bool solved_three[3], solved_one[3];
      testing::internal::CaptureStderr();
      detail::gauss_newton_three(&L, &Rho, three, free, solved_three);
      const std::string messages_three = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      for (int c = 0; c < 3; ++c) solved_one[c] = detail::gauss_newton(&L, &Rho, one[c], free[c]);
      const std::string messages_one = testing::internal::GetCapturedStderr();
      EXPECT_EQ(messages_three, messages_one);
      // Only the first trial, with its zero column, may report singular steps; this also proves
      // that the random trials really are solvable.
      EXPECT_EQ(trial == 0, !messages_one.empty());
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(solved_three[c], solved_one[c]);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(three[c][k], one[c][k]) << c << " " << k;
      }
    }
  }
}

}  // namespace
}  // namespace Zelkon
