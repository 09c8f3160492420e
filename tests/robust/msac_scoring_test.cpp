// The vector MSAC scoring against the point-by-point definition (squared error of each point,
// truncated at the squared threshold; a point behind the camera or with an undefined error
// costs the squared threshold and is no inlier).
#include "robust/msac_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "zelkon/rotation.h"

namespace Zelkon {
namespace detail {
namespace {

struct Data {
  int n;
  std::vector<double> world, second;  // second: pixels (2n) or unit bearings (3n)
  std::vector<double> columns;        // X, Y, Z, a, b, c columns, padded
  PointColumns view;
};

Data MakeData(int n, int stride, unsigned seed) {
  Data d;
  d.n = n;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-3.0, 3.0), px(-50.0, 700.0);
  for (int k = 0; k < n; ++k) {
    d.world.insert(d.world.end(), {u(rng), u(rng), u(rng) + 4.0});
    if (stride == 2) {
      d.second.insert(d.second.end(), {px(rng), px(rng)});
    } else {
      double b[3] = {0.3 * u(rng), 0.3 * u(rng), 1.0};
      if (k % 7 == 0) b[2] = -1.0;  // some point away from the camera
      const double l = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
      for (double& v : b) v /= l;
      d.second.insert(d.second.end(), b, b + 3);
    }
  }
  if (n > 5) d.world[3 * 5] = std::numeric_limits<double>::quiet_NaN();
  const int padded = (n + 3) / 4 * 4;
  d.columns.assign(6 * static_cast<std::size_t>(padded), std::nan(""));
  double* c = d.columns.data();
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < 3; ++i) c[i * padded + k] = d.world[3 * k + i];
    for (int i = 0; i < stride; ++i) c[(3 + i) * padded + k] = d.second[stride * k + i];
  }
  for (int k = n; k < padded; ++k)
    for (int i = 0; i < 3; ++i) c[i * padded + k] = 0.0;
  d.view = {c, c + padded, c + 2 * padded, c + 3 * padded, c + 4 * padded, c + 5 * padded,
            padded};
  return d;
}

struct Pinhole : PoseEstimatorBase<Pinhole> {
  PinholeAdapter camera{500, 520, 320, 240};
  const double* image;
  double squared_error(const CameraPose& p, int k) const {
    double x[3];
    camera_point(p, world + 3 * k, x);
    return camera.squared_error(x, image + 2 * k);
  }
};

struct Bearing : PoseEstimatorBase<Bearing> {
  const double* bearings;
  double squared_error(const CameraPose& p, int k) const {
    double x[3];
    camera_point(p, world + 3 * k, x);
    return squared_tangent(x, bearings + 3 * k);
  }
};

TEST(MsacScoring, VectorScoringMatchesThePointByPointDefinition) {
  CameraPose pose;
  EulerAngleOPK2Matrix(pose.R, 0.05, -0.04, 0.1);
  pose.t[0] = 0.1, pose.t[1] = -0.2, pose.t[2] = 0.5;
  for (int n : {1, 3, 4, 37, 64, 250}) {
    for (bool bearings : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (bearings ? " bearings" : " pinhole"));
      const Data d = MakeData(n, bearings ? 3 : 2, 3u + n);
      const double t2 = bearings ? 0.3 : 150.0 * 150.0;  // tan^2 of about 0.5 rad
      // The padding adds the squared threshold per padded point to every cost alike.
      const double padding = (d.view.padded - n) * t2;
      int expected = 0, got = 0;
      double reference, cost;
      if (bearings) {
        Bearing e;
        e.n = n, e.world = d.world.data(), e.threshold2 = t2, e.bearings = d.second.data();
        reference = e.score(pose, std::numeric_limits<double>::infinity(), &expected);
        cost = msac_bearings(pose, d.view, t2, std::numeric_limits<double>::infinity(), &got);
      } else {
        Pinhole e;
        e.n = n, e.world = d.world.data(), e.threshold2 = t2, e.image = d.second.data();
        reference = e.score(pose, std::numeric_limits<double>::infinity(), &expected);
        cost = msac_pinhole(pose, e.camera, d.view, t2, std::numeric_limits<double>::infinity(),
                            &got);
      }
      EXPECT_EQ(expected, got);
      if (n >= 37) {  // large enough to hold inliers as well as outliers
        EXPECT_GT(expected, 0);
        EXPECT_LT(expected, n);
      }
      EXPECT_NEAR(reference + padding, cost, 1e-12 * (reference + padding));
      // A bound below the cost stops the scoring with a cost at or above the bound.
      int partial = 0;
      const double bound = 0.25 * cost;
      const double stopped =
          bearings ? msac_bearings(pose, d.view, t2, bound, &partial)
                   : msac_pinhole(pose, PinholeAdapter{500, 520, 320, 240}, d.view, t2, bound,
                                  &partial);
      EXPECT_GE(stopped, bound);
      EXPECT_LE(partial, got);
    }
  }
}

}  // namespace
}  // namespace detail
}  // namespace Zelkon
