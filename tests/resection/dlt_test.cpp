#include "zelkon/dlt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "resection/refinement_scene.h"

namespace {

using zelkon_test::Scene;

struct Columns {
  std::vector<double> u, v, X, Y, Z;
};

Columns columns_of(const Scene& s) {
  Columns c;
  for (int i = 0; i < s.n; i++) {
    c.u.push_back(s.image[2 * i]);
    c.v.push_back(s.image[2 * i + 1]);
    c.X.push_back(s.world[3 * i]);
    c.Y.push_back(s.world[3 * i + 1]);
    c.Z.push_back(s.world[3 * i + 2]);
  }
  return c;
}

double mean(const std::vector<double>& a) {
  double s = 0;
  for (double x : a) s += x;
  return s / a.size();
}

// Six points, a count that is not a multiple of 8, and a larger set.
class DltNoiseFree : public testing::TestWithParam<int> {};

TEST_P(DltNoiseFree, ReproducesEveryImagePointAndCentresTheInputs) {
  const double axis[3] = {0.2, 1.0, -0.4};
  const Scene scene = zelkon_test::make_scene(GetParam(), axis, 0.7, 11);
  const Columns original = columns_of(scene);
  Columns c = original;
  double P[12];
  Zelkon::DLT(scene.n, c.u.data(), c.v.data(), c.X.data(), c.Y.data(), c.Z.data(), P);

  for (int i = 0; i < scene.n; i++) {
    const double X[3] = {original.X[i], original.Y[i], original.Z[i]};
    double p[3];
    zelkon_test::apply_projection(P, X, p);
    EXPECT_NEAR(p[0] / p[2], original.u[i], 1e-7) << "point " << i;
    EXPECT_NEAR(p[1] / p[2], original.v[i], 1e-7) << "point " << i;
  }
  // The arrays hold the coordinates minus the plain mean of all points.
  const std::vector<double>* before[5] = {&original.u, &original.v, &original.X, &original.Y,
                                          &original.Z};
  const std::vector<double>* after[5] = {&c.u, &c.v, &c.X, &c.Y, &c.Z};
  for (int k = 0; k < 5; k++) {
    const double m = mean(*before[k]);
    EXPECT_NEAR(mean(*after[k]), 0.0, 1e-12) << "array " << k;
    for (int i = 0; i < scene.n; i++) EXPECT_NEAR((*after[k])[i], (*before[k])[i] - m, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(PointCounts, DltNoiseFree, testing::Values(6, 13, 100));

TEST(Dlt, FewerThanSixPointsGiveNaNAndLeaveTheInputsAlone) {
  const double axis[3] = {0, 0, 1};
  const Scene scene = zelkon_test::make_scene(5, axis, 0.3, 3);
  for (int n : {5, 0}) {
    const Columns original = columns_of(scene);
    Columns c = original;
    double P[12];
    Zelkon::DLT(n, c.u.data(), c.v.data(), c.X.data(), c.Y.data(), c.Z.data(), P);
    for (double p : P) EXPECT_TRUE(std::isnan(p)) << "n = " << n;
    EXPECT_EQ(c.u, original.u);
    EXPECT_EQ(c.v, original.v);
    EXPECT_EQ(c.X, original.X);
    EXPECT_EQ(c.Y, original.Y);
    EXPECT_EQ(c.Z, original.Z);
  }
}

TEST(Dlt, NaNInTheInputGivesNaN) {
  const double axis[3] = {1, 0, 0};
  const Scene scene = zelkon_test::make_scene(8, axis, 0.3, 5);
  Columns c = columns_of(scene);
  c.Y[3] = std::nan("");
  double P[12];
  testing::internal::CaptureStdout();
  Zelkon::DLT(scene.n, c.u.data(), c.v.data(), c.X.data(), c.Y.data(), c.Z.data(), P);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[dgeev_driver] Error: nan encountered\n");
  for (double p : P) EXPECT_TRUE(std::isnan(p));
}

}  // namespace
