// rotation_from_rvec and rvec_from_rotation: exact cases, round trips at every angle (near 0
// and pi above all), agreement with the formula evaluated in long double, and refusals.
// (python/tests/test_rodrigues.py compares both with cv2.Rodrigues.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "zelkon/rotation_vector.h"

namespace Zelkon {
namespace {

const double kPi = std::acos(-1.0);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double MaxDiff(const double* a, const double* b, int n) {
  double m = 0;
  for (int i = 0; i < n; i++) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

// R = cos(a) I + (1 - cos(a)) k k^T + sin(a) [k]x, in long double: an independent rounding.
void LongDoubleRotation(const double r[3], double R[3][3]) {
  const long double a = std::sqrt((long double)r[0] * r[0] + (long double)r[1] * r[1] +
                                  (long double)r[2] * r[2]);
  const long double k[3] = {r[0] / a, r[1] / a, r[2] / a};
  const long double c = std::cos(a), s = std::sin(a), h = std::sin(a / 2), c1 = 2 * h * h;
  const long double W[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      R[i][j] = static_cast<double>((i == j ? c : 0) + c1 * k[i] * k[j] + s * W[i][j]);
}

struct ExactCase {
  const char* what;
  double rvec[3];
  double R[3][3];
  double back[3];  // what rvec_from_rotation gives for R
};

TEST(RotationVectorTest, ExactCases) {
  const double h = kPi / 2, s = std::sqrt(0.5);
  const ExactCase cases[] = {
      {"zero", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
      {"quarter turn about z (x goes to y)", {0, 0, h}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
       {0, 0, h}},
      {"half turn about x", {kPi, 0, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {kPi, 0, 0}},
      {"half turn about -y: returned with +y", {0, -kPi, 0}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
       {0, kPi, 0}},
      {"half turn about (1, 1, 0)", {kPi * s, kPi * s, 0}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
       {kPi * s, kPi * s, 0}},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.what);
    double R[3][3], back[3];
    ASSERT_TRUE(rotation_from_rvec(c.rvec, R));
    EXPECT_LE(MaxDiff(&R[0][0], &c.R[0][0], 9), 4.5e-16);
    ASSERT_TRUE(rvec_from_rotation(c.R, back));
    EXPECT_LE(MaxDiff(back, c.back, 3), 5e-16);
  }
}

// Random axes at angles spread over (0, pi), within 1e-8 of 0, within 1e-300 of 0, and within
// 1e-8 of pi: the rvec comes back to 1e-15 relative to max(1, angle), and R is orthonormal
// (R^T R = I to its own rounding) and equal to the long double formula to 1e-15.
TEST(RotationVectorTest, RoundTripsAtEveryAngle) {
  struct Band {
    const char* what;
    double lo, hi;  // angle, or pi minus the angle when near_pi
    bool near_pi;
  };
  const Band bands[] = {{"(0, pi)", 0, kPi, false},
                        {"within 1e-8 of 0", 0, 1e-8, false},
                        {"within 1e-300 of 0", 0, 1e-300, false},
                        {"within 1e-8 of pi", 1e-300, 1e-8, true}};
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  for (const Band& band : bands) {
    SCOPED_TRACE(band.what);
    std::uniform_real_distribution<double> u(band.lo, band.hi);
    double worst_back = 0, worst_formula = 0, worst_orthonormal = 0;
    for (int trial = 0; trial < 20000; trial++) {
      double axis[3] = {normal(rng), normal(rng), normal(rng)};
      const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      const double angle = band.near_pi ? kPi - u(rng) : u(rng);
      double r[3], R[3][3], ref[3][3], back[3];
      for (int i = 0; i < 3; i++) r[i] = axis[i] / n * angle;
      ASSERT_TRUE(rotation_from_rvec(r, R));
      ASSERT_TRUE(rvec_from_rotation(R, back));
      worst_back = std::fmax(worst_back, MaxDiff(r, back, 3) / std::fmax(1.0, angle));
      if (angle > 0) {
        LongDoubleRotation(r, ref);
        worst_formula = std::fmax(worst_formula, MaxDiff(&R[0][0], &ref[0][0], 9));
      }
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
          double d = 0;
          for (int k = 0; k < 3; k++) d += R[k][i] * R[k][j];
          worst_orthonormal = std::fmax(worst_orthonormal, std::fabs(d - (i == j)));
        }
    }
    EXPECT_LE(worst_back, 1e-15);
    EXPECT_LE(worst_formula, 1e-15);
    EXPECT_LE(worst_orthonormal, 4e-15);  // R^T R itself rounds by about 3 eps
  }
}

// Near 0 the skew part keeps every digit: an rvec of 1e-200 comes back with its own digits.
TEST(RotationVectorTest, TinyAnglesKeepTheirDigits) {
  const double r[3] = {3e-200, -4e-200, 1.2e-199};
  double R[3][3], back[3];
  ASSERT_TRUE(rotation_from_rvec(r, R));
  EXPECT_DOUBLE_EQ(R[1][0], 1.2e-199);  // sin(a) k_z = r_z
  ASSERT_TRUE(rvec_from_rotation(R, back));
  for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(back[i], r[i]);
}

// A vector whose length overflows double still gives a rotation, about its own axis.
TEST(RotationVectorTest, HugeVectorsGiveRotationsAboutTheirAxis) {
  const double big = std::numeric_limits<double>::max();
  const double r[3] = {big, big, -big};
  double R[3][3], back[3];
  ASSERT_TRUE(rotation_from_rvec(r, R));
  ASSERT_TRUE(rvec_from_rotation(R, back));
  const double axis[3] = {1, 1, -1};
  for (int i = 0; i < 3; i++) EXPECT_NEAR(R[i][0] + R[i][1] - R[i][2], axis[i], 1e-15);
}

TEST(RotationVectorTest, RefusesWhatIsNotARotationWithNaN) {
  const double not_rotations[][3][3] = {
      {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}},                 // scaled
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},                // a reflection
      {{1, 0, 0}, {0, 1, 1e-5}, {0, 0, 1}},              // sheared past 1e-6
      {{1, 0, 0}, {0, 1, 0}, {0, 0, kNaN}},
      {{kInf, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const auto& R : not_rotations) {
    double rvec[3] = {1, 2, 3};
    EXPECT_FALSE(rvec_from_rotation(R, rvec));
    for (double x : rvec) EXPECT_TRUE(std::isnan(x));
  }
  const double within[3][3] = {{1, 0, 0}, {0, 1, 1e-7}, {0, 0, 1}};  // rounding-sized
  double rvec[3];
  EXPECT_TRUE(rvec_from_rotation(within, rvec));
  for (const double bad : {kNaN, kInf, -kInf}) {
    const double r[3] = {0.1, bad, 0.2};
    double R[3][3];
    EXPECT_FALSE(rotation_from_rvec(r, R));
    for (int i = 0; i < 9; i++) EXPECT_TRUE(std::isnan((&R[0][0])[i]));
  }
}

}  // namespace
}  // namespace Zelkon
