// Bad input to RANSAC P3P: counts below the sample size or too large for 32-bit sizes, null
// data, NaN settings, non-finite correspondences, degenerate geometry and a large set.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zelkon/ransac_p3p.h"
#include "zelkon/rotation.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Both arrays are flat with three doubles per correspondence, so point k and ray k each start at
// index 3 * k.
struct Data {
  std::vector<double> points, rays;
};

// n object points seen exactly from a known camera (rays R (X - C), unnormalised).
Data make_data(int n) {
  Data d;
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.3, -0.2, 1.1);
  const double C[3] = {0.4, -1.2, 0.7};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0), depth(2.0, 8.0);
  for (int k = 0; k < n; ++k) {
    const double z = depth(rng);
    // Scaling by z keeps c[0] / z and c[1] / z within -1 to 1, and z is at least 2, so every point
    // lies in front of the camera.
    const double c[3] = {u(rng) * z, u(rng) * z, z};
    for (int i = 0; i < 3; ++i) {
      // Inverts c = R (X - C): indexing R as [j][i] applies its transpose, giving X = R^T c + C.
      d.points.push_back(R[0][i] * c[0] + R[1][i] * c[1] + R[2][i] * c[2] + C[i]);
      // The factor runs from 1 to 1.4 with k % 5 and is shared by the three components of a ray,
      // so its length changes but its direction does not.
      d.rays.push_back(c[i] * (1 + 0.1 * (k % 5)));
    }
  }
  return d;
}

struct Case {
  std::string name;
  int count;
  std::function<void(Data&)> spoil;
  bool null_data;
  double threshold, confidence;
  bool runs;        // RunRansac's result
  int min_inliers;  // bestInlierCount afterwards is at least this (0: exactly 0)
};

TEST(BadInput, RansacP3P) {
  const auto none = [](Data&) {};
  const std::vector<Case> cases = {
      {"no points, null data", 0, none, true, 0.01, 0.99, false, 0},
      {"negative count, null data", -5, none, true, 0.01, 0.99, false, 0},
      {"null data", 10, none, true, 0.01, 0.99, false, 0},
      {"two points", 2, none, false, 0.01, 0.99, false, 0},
      {"three points: one sample, never accepted", 3, none, false, 0.01, 0.99, true, 0},
      {"NaN threshold", 20, none, false, kNaN, 0.99, false, 0},
      {"NaN confidence", 20, none, false, 0.01, kNaN, false, 0},
      // The refusal comes first: the small arrays are never read.
      {"count whose 3n doubles overflow an int", INT_MAX / 3 + 1, none, false, 0.01, 0.99, false,
       0},
      {"count INT_MAX", INT_MAX, none, false, 0.01, 0.99, false, 0},
      {"NaN and infinite correspondences are outliers", 40,
       [](Data& d) {
         // Point k gets a NaN x and ray k + 1 an infinite y. With k = 0, 4, ..., 36 that spoils 20
         // different correspondences, which leaves the 20 good ones expected below.
         for (int k = 0; k < 40; k += 4) d.points[3 * k] = kNaN, d.rays[3 * k + 4] = kInf;
       },
       false, 0.01, 0.99, true, 20},
      {"every object point equal", 20,
       [](Data& d) {
         // i % 3 is the coordinate index, so every point becomes (1, 2, 3).
         for (std::size_t i = 0; i < d.points.size(); i++) d.points[i] = 1.0 + i % 3;
       },
       false, 0.01, 0.99, true, 0},
      {"every ray zero", 20, [](Data& d) { d.rays.assign(d.rays.size(), 0.0); }, false, 0.01, 0.99,
       true, 0},
      {"200000 correspondences", 200000, none, false, 0.01, 0.99, true, 200000},
  };
  for (const Case& c : cases) {
    // Counts that are not positive or exceed 200000 get three real correspondences, so the INT_MAX
    // cases claim far more data than the arrays hold.
    Data d = make_data(c.count > 0 && c.count <= 200000 ? c.count : 3);
    c.spoil(d);
    // A new solver and model for each case keep one case's inlier count and camera out of the
    // next.
    Zelkon::ZRansacP3P ransac;
    Zelkon::ZP3PModel model;
    const bool runs =
        ransac.RunRansac(c.null_data ? nullptr : d.points.data(), c.null_data ? nullptr : d.rays.data(),
                         c.count, &model, c.threshold, c.confidence, 500, nullptr);
    EXPECT_EQ(runs, c.runs) << c.name;
    if (c.min_inliers == 0) {
      EXPECT_EQ(ransac.bestInlierCount, 0) << c.name;
    } else {
      EXPECT_GE(ransac.bestInlierCount, c.min_inliers) << c.name;
    }
    // The camera is read after refused runs too, so it must hold finite values whether or not a
    // pose was found.
    double R[9], C[3];
    model.camera.GetR(R);
    model.camera.GetC(C);
    for (double v : R) EXPECT_TRUE(std::isfinite(v)) << c.name;
    for (double v : C) EXPECT_TRUE(std::isfinite(v)) << c.name;
  }
}

}  // namespace
