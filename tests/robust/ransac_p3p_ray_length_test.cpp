// ZRansacP3P with rays of any finite non-zero length: their length carries no information,
// and the estimate must not depend on it. Rays beyond what single precision holds are scaled
// to unit size before the three-point solver narrows them; inside that range the solver's
// pose recovery normalises them in double precision. Before, rays of 1e19 and more, or
// 1e-25 and less, lost every pose: RunRansac returned true with no inlier (and printed the
// eigen-solver's NaN message for each sample).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/capture.h"
#include "zelkon/ransac_p3p.h"

namespace Zelkon {
namespace {

using testing_support::stdout_of;

TEST(RansacP3PRayLength, AnyFiniteLengthGivesThePose) {
  const int n = 40;
  const double C[3] = {0.1, -0.2, 0.0};  // camera centre; R = identity
  std::vector<double> points(3 * n), rays(3 * n);
  for (int i = 0; i < n; i++) {
    points[3 * i] = 2 * std::sin(1.3 * i);
    points[3 * i + 1] = 2 * std::cos(0.7 * i);
    points[3 * i + 2] = 6 + std::sin(2.1 * i);
  }
  for (double length : {1e19, 1e38, 1e300, 1e-25, 1e-38, 1e-300}) {
    SCOPED_TRACE(length);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < 3; j++) rays[3 * i + j] = (points[3 * i + j] - C[j]) * length;
    ZRansacP3P ransac;
    ZP3PModel model;
    bool ok = false;
    EXPECT_EQ(stdout_of([&] {
                ok = ransac.RunRansac(points.data(), rays.data(), n, &model, 0.002, 0.99, 1000,
                                      nullptr);
              }),
              "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ransac.bestInlierCount, n);
    for (int j = 0; j < 3; j++) EXPECT_NEAR(model.camera.C[j], C[j], 1e-4);
  }
}

}  // namespace
}  // namespace Zelkon
