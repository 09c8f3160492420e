// Bad input to the point sets and the absolute orientation: empty and mismatched sets,
// non-finite coordinates, degenerate geometry and a large set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture.h"
#include "zelkon/abs_orien.h"
#include "zelkon/point_set.h"

namespace {

using P = Zelkon::Point3<float>;
using Zelkon::testing_support::stdout_of;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The fourth point lies off the plane x + y + z = 1 of the other three, so the set is neither flat
// nor collinear, and a case that swaps in one bad coordinate has no other fault.
const std::vector<P> kFour = {P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(1, 1, 1)};

// Points 2 * R_z(90) p + (1, 2, 3): the transform that the good cases recover.
std::vector<P> moved(const std::vector<P>& from) {
  std::vector<P> to;
  // R_z(90) takes (x, y, z) to (-y, x, z), so (1, 0, 0) lands on (1, 4, 3).
  for (const P& p : from) to.emplace_back(-2 * p.y() + 1, 2 * p.x() + 2, 2 * p.z() + 3);
  return to;
}

bool all_finite(const Zelkon::ZAbsOrien& o) {
  bool ok = std::isfinite(o.scale);
  for (int i = 0; i < 3; i++) {
    ok = ok && std::isfinite(o.translation[i]);
    for (int j = 0; j < 3; j++) ok = ok && std::isfinite(o.rotation[i][j]);
  }
  return ok;
}

// A refused estimation returns false and leaves the results of the constructor; an accepted
// one gives finite results.
TEST(BadInput, DoAbsOrien) {
  const std::vector<P> line = {P(0, 0, 0), P(1, 1, 1), P(2, 2, 2), P(3, 3, 3)};
  const std::vector<P> same = {P(1, 2, 3), P(1, 2, 3), P(1, 2, 3)};
  std::vector<P> large;
  // The third coordinate repeats every 1000 points, while the sine and cosine run at different
  // rates and keep the set off a line.
  for (int i = 0; i < 200000; i++)
    large.emplace_back(std::sin(0.1f * i), std::cos(0.37f * i), 0.001f * (i % 1000));
  struct Case {
    std::string name;
    std::vector<P> first, second;
    bool withScale;
    bool accepted;
    std::string printed;
  };
  // The infinite coordinate ends in this message too: its centroid is infinite, and centring
  // computes infinity minus infinity, which is NaN.
  const std::string nan_message = "[dgeev_driver] Error: nan encountered\n";
  const std::vector<Case> cases = {
      {"two empty sets", {}, {}, true, false, ""},
      {"two empty sets without scale", {}, {}, false, false, ""},
      {"sizes differ", kFour, {kFour[0]}, true, false, ""},
      {"one pair", {kFour[0]}, {kFour[1]}, true, false, ""},
      {"one pair without scale", {kFour[0]}, {kFour[1]}, false, true, ""},
      {"NaN coordinate", kFour, {P(kNaN, 0, 0), kFour[1], kFour[2], kFour[3]}, true, false,
       nan_message},
      {"infinite coordinate", {P(kInf, 0, 0), kFour[1], kFour[2], kFour[3]}, kFour, true, false,
       nan_message},
      {"all points equal", same, same, true, false, ""},
      {"all points equal without scale", same, moved(same), false, true, ""},
      {"collinear points", line, moved(line), true, true, ""},
      {"200000 pairs", large, moved(large), true, true, ""},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so that values found after a refusal can only be the
    // constructor's and not those of an earlier success.
    Zelkon::ZAbsOrien o(c.withScale);
    bool accepted = false;
    // The lambda sets accepted by reference while its output is captured, so accepted may be read
    // only after this statement.
    EXPECT_EQ(stdout_of([&] {
                accepted = o.DoAbsOrien(Zelkon::ZPointSet(c.first, false),
                                        Zelkon::ZPointSet(c.second, false));
              }),
              c.printed)
        << c.name;
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_TRUE(all_finite(o)) << c.name;
    // Exact comparison is right here because these values are initial settings, not results of
    // arithmetic.
    if (!accepted) {
      EXPECT_EQ(o.scale, 1.0) << c.name;
      EXPECT_EQ(o.translation[0], 0.0) << c.name;
      EXPECT_TRUE(o.source.points.empty()) << c.name;
    }
  }
  // Collinear sets fix the scale and translation though not the turn about their line.
  Zelkon::ZAbsOrien o;
  ASSERT_TRUE(o.DoAbsOrien(Zelkon::ZPointSet(line, false), Zelkon::ZPointSet(moved(line), false)));
  // The ends (0, 0, 0) and (3, 3, 3) map to (1, 2, 3) and (-5, 8, 9): the difference grows from
  // (3, 3, 3) to (-6, 6, 6), twice the length.
  EXPECT_NEAR(o.scale, 2.0, 1e-6);
  EXPECT_LT(o.rms, 1e-5);
}

// Point sets take any coordinates; the centroid shows what they hold.
TEST(BadInput, PointSets) {
  struct Case {
    std::string name;
    std::vector<P> points;
    bool finiteCentroid;
  };
  // Two coordinates of 3e38 sum to 6e38, beyond the float limit of about 3.4e38, yet their mean
  // fits. With mixed signs the difference of two points overflows in the same way, while the mean
  // is 1e38.
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"NaN point", {P(1, 2, 3), P(kNaN, 0, 0)}, false},
      {"infinite point", {P(kInf, 0, 0)}, false},
      {"1e38 coordinates", {P(3e38f, 0, 0), P(3e38f, 0, 0)}, true},
      {"1e38 coordinates of both signs", {P(3e38f, 0, 0), P(-3e38f, 0, 0), P(3e38f, 0, 0)}, true},
  };
  for (const Case& c : cases) {
    Zelkon::ZPointSet set(c.points, true);
    Zelkon::ZPointSet added;
    // AddPionts returns the total held, which equals the number added only because the set starts
    // empty.
    EXPECT_EQ(added.AddPionts(c.points), static_cast<int>(c.points.size())) << c.name;
    EXPECT_EQ(set.count, c.points.size()) << c.name;
    // Checking x is enough, since each non-finite coordinate in the table is an x.
    const bool finite = std::isfinite(set.centroid.x()) && std::isfinite(added.centroid.x());
    EXPECT_EQ(finite, c.finiteCentroid) << c.name;
    // The index one past the end yields a zero point; for the empty set that is index 0.
    EXPECT_EQ(set[static_cast<unsigned>(c.points.size())].x(), 0.0f) << c.name;
  }
}

}  // namespace
