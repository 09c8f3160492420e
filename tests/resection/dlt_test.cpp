#include "zelkon/dlt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// Internal: the steps of DLT and the kernel checks.
#include "numeric/matrix.h"
#include "resection/dlt_steps.h"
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

// World points on one plane (any plane, not only z = const), on one line, or all equal
// leave P undetermined: NaN, with the five input arrays as they were. Near-degenerate but
// determined sets still give their P.
TEST(Dlt, DegenerateWorldScatterGivesNaNAndLeavesTheInputsAlone) {
  struct Case {
    const char* name;
    void (*place)(int i, double* X);  // moves world point i
    bool degenerate;
  };
  const Case cases[] = {
      {"tilted plane z = 0.3 x - 0.2 y + 1",
       [](int, double* X) { X[2] = 0.3 * X[0] - 0.2 * X[1] + 1.0; }, true},
      {"plane far from the origin",
       [](int, double* X) {
         X[0] += 1e6;
         X[2] = 2e6 - X[0] + 0.5 * X[1];
       },
       true},
      {"line", [](int i, double* X) {
         X[0] = 0.1 * i - 1.0;
         X[1] = 2.0 * X[0] + 0.5;
         X[2] = -X[0] + 3.0;
       }, true},
      {"all equal", [](int, double* X) { X[0] = 1.5, X[1] = -2.0, X[2] = 7.0; }, true},
      {"tiny points on a plane", [](int, double* X) {
         for (int k = 0; k < 3; k++) X[k] *= 1e-200;
         X[2] = 0.5 * X[0];
       }, true},
      {"cloud 100 units from the origin", [](int, double* X) { X[0] += 100.0; }, false},
      {"1e-3 off a plane", [](int i, double* X) {
         X[2] = 0.3 * X[0] - 0.2 * X[1] + 1.0 + (i % 2 ? 1e-3 : -1e-3);
       }, false},
  };
  const double axis[3] = {0.3, 1.0, -0.2};
  for (const Case& c : cases) {
    Scene s = zelkon_test::make_scene(30, axis, 0.5, 21);
    // Re-observe the moved points through the scene's P (model u = P0.X / P2.X).
    for (int i = 0; i < s.n; i++) {
      c.place(i, &s.world[3 * i]);
      double p[3];
      zelkon_test::apply_projection(s.P, &s.world[3 * i], p);
      s.image[2 * i] = p[0] / p[2];
      s.image[2 * i + 1] = p[1] / p[2];
    }
    const Columns original = columns_of(s);
    Columns col = original;
    double P[12];
    testing::internal::CaptureStdout();
    Zelkon::DLT(s.n, col.u.data(), col.v.data(), col.X.data(), col.Y.data(), col.Z.data(), P);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    if (c.degenerate) {
      for (double p : P) EXPECT_TRUE(std::isnan(p)) << c.name;
      EXPECT_EQ(col.u, original.u) << c.name;
      EXPECT_EQ(col.v, original.v) << c.name;
      EXPECT_EQ(col.X, original.X) << c.name;
      EXPECT_EQ(col.Y, original.Y) << c.name;
      EXPECT_EQ(col.Z, original.Z) << c.name;
    } else {
      for (int i = 0; i < s.n; i++) {
        const double X[3] = {original.X[i], original.Y[i], original.Z[i]};
        double p[3];
        zelkon_test::apply_projection(P, X, p);
        EXPECT_NEAR(p[0] / p[2], original.u[i], 1e-6) << c.name << ", point " << i;
        EXPECT_NEAR(p[1] / p[2], original.v[i], 1e-6) << c.name << ", point " << i;
      }
    }
  }
}

// The eigenvector of the smallest eigenvalue, from the symmetric solver, against the general
// one (dgeev_driver) that it replaces.
namespace eigen {

std::vector<double> reference_vector(const std::vector<double>& N, double* value) {
  double evec[144], eval[12];
  const int k = Zelkon::detail::dgeev_driver(12, N.data(), evec, eval);
  int smallest = -1;
  for (int j = 0; j < k; j++)
    if (smallest < 0 || eval[j] < eval[smallest]) smallest = j;
  *value = eval[smallest];
  return std::vector<double>(evec + 12 * smallest, evec + 12 * smallest + 12);
}

// Q diag(d) Q^T with a random orthogonal Q.
std::vector<double> with_eigenvalues(const double* d, std::mt19937& rng) {
  std::normal_distribution<double> g;
  std::vector<double> A(144);
  for (double& a : A) a = g(rng);
  double U[144], S[12], VT[144];
  Zelkon::detail::dgesvd_driver(12, 12, A.data(), U, S, VT);
  std::vector<double> N(144, 0.0);
  for (int i = 0; i < 12; i++)
    for (int j = 0; j < 12; j++)
      for (int k = 0; k < 12; k++) N[i * 12 + j] += U[i * 12 + k] * d[k] * U[j * 12 + k];
  for (int i = 0; i < 12; i++)
    for (int j = 0; j < i; j++) N[i * 12 + j] = N[j * 12 + i];
  return N;
}

double norm_of_residual(const std::vector<double>& N, const double* v, double lambda) {
  double r = 0;
  for (int i = 0; i < 12; i++) {
    double a = -lambda * v[i];
    for (int j = 0; j < 12; j++) a += N[i * 12 + j] * v[j];
    r += a * a;
  }
  return std::sqrt(r);
}

}  // namespace eigen

TEST(DltEigenvector, AgreesWithTheGeneralSolver) {
  std::mt19937 rng(12);
  std::vector<std::pair<std::string, std::vector<double>>> matrices;
  // The normal matrices of noise-free and noisy scenes (through DLT's own inputs: a
  // well-separated smallest eigenvalue).
  for (int noisy = 0; noisy < 2; noisy++) {
    for (int trial = 0; trial < 5; trial++) {
      const double axis[3] = {1.0, 0.2 * trial, -0.5};
      const Scene s = zelkon_test::make_scene(40, axis, 0.4 * trial, 50 + trial);
      std::normal_distribution<double> g(0.0, noisy ? 1e-3 : 0.0);
      std::vector<double> N(144, 0.0);
      for (int i = 0; i < s.n; i++) {
        const double* X = &s.world[3 * i];
        const double u = s.image[2 * i] / 800.0 + g(rng), v = s.image[2 * i + 1] / 800.0 + g(rng);
        const double w[4] = {X[0], X[1], X[2], 1.0};
        double r0[12] = {0}, r1[12] = {0};
        for (int k = 0; k < 4; k++) {
          r0[4 + k] = -w[k];
          r0[8 + k] = v * w[k];
          r1[k] = w[k];
          r1[8 + k] = -u * w[k];
        }
        for (int a = 0; a < 12; a++)
          for (int b = 0; b < 12; b++) N[a * 12 + b] += r0[a] * r0[b] + r1[a] * r1[b];
      }
      matrices.push_back({"scene " + std::to_string(trial) + (noisy ? " noisy" : ""), N});
    }
  }
  // Random spectra, spread over many orders of magnitude.
  for (int trial = 0; trial < 10; trial++) {
    double d[12];
    std::uniform_real_distribution<double> e(-6, 6);
    for (double& x : d) x = std::pow(10.0, e(rng));
    matrices.push_back({"random spectrum " + std::to_string(trial), eigen::with_eigenvalues(d, rng)});
  }
  for (const auto& m : matrices) {
    const std::vector<double>& N = m.second;
    double v[12], lambda;
    ASSERT_TRUE(Zelkon::detail::dlt_smallest_eigenvector(N.data(), v)) << m.first;
    const std::vector<double> ref = eigen::reference_vector(N, &lambda);
    double dot = 0, len = 0;
    for (int i = 0; i < 12; i++) dot += v[i] * ref[i], len += v[i] * v[i];
    EXPECT_NEAR(len, 1.0, 1e-13) << m.first;
    // Equal up to sign. The well-separated smallest eigenvalue fixes the vector to about
    // eps times the ratio of the largest eigenvalue to the gap.
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12) << m.first;
    double scale = 0;
    for (double x : N) scale = std::fmax(scale, std::fabs(x));
    EXPECT_LT(eigen::norm_of_residual(N, v, lambda), 1e-12 * scale) << m.first;
  }
}

// A repeated smallest eigenvalue leaves the vector free within its eigenspace: the symmetric
// solver gives a unit vector of that space (residual |N v - lambda v| at rounding). The
// general solver may split a repeated eigenvalue of a symmetric matrix into a complex pair
// by rounding and then skip it as not real (it does on the first spectrum here), so it is
// not the reference in this case: the known spectrum is.
TEST(DltEigenvector, RepeatedSmallestEigenvalue) {
  std::mt19937 rng(3);
  const double spectra[][12] = {{1e-3, 1e-3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 50, 50},
                                {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
  for (const auto& d : spectra) {
    const std::vector<double> N = eigen::with_eigenvalues(d, rng);
    double v[12];
    ASSERT_TRUE(Zelkon::detail::dlt_smallest_eigenvector(N.data(), v));
    double len = 0;
    for (double x : v) len += x * x;
    EXPECT_NEAR(len, 1.0, 1e-13);
    EXPECT_LT(eigen::norm_of_residual(N, v, d[0]), 1e-12 * d[11]);
  }
}

// A NaN or an infinity in the normal matrix still reaches the general routine, which says so;
// no vector is found.
TEST(DltEigenvector, NonFiniteMatrixIsReportedAsBefore) {
  struct Case {
    double value;
    const char* message;
  };
  const Case cases[] = {{std::nan(""), "[dgeev_driver] Error: nan encountered\n"},
                        {HUGE_VAL, "[dgeev_driver] Error: infinity encountered\n"}};
  for (const Case& c : cases) {
    std::vector<double> N(144, 0.0);
    for (int i = 0; i < 12; i++) N[i * 13] = i + 1.0;
    N[5 * 12 + 7] = N[7 * 12 + 5] = c.value;
    double v[12];
    for (double& x : v) x = 42.0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Zelkon::detail::dlt_smallest_eigenvector(N.data(), v));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    for (double x : v) EXPECT_EQ(x, 42.0);
  }
}

}  // namespace
