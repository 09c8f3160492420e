// The Levenberg-Marquardt engine on small problems whose minimum is known: each damping
// rule, each manifold step, each robust loss, and fixed sizes up to 9 parameters.
// Internal: the engine itself.
#include "numeric/levenberg_marquardt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Zelkon {
namespace detail {
namespace {

const LmDamping kDampings[] = {LmDamping::kMarquardt, LmDamping::kGainRatio};

// How close a search gets to a minimum whose cost is not 0: a step is kept only when the cost
// drops, which the rounding of the cost stops at about sqrt(eps) of the parameters' scale.
// On a linear problem the gain-ratio rule's first step is undamped Gauss-Newton, exact to
// rounding.
const double kNearMinimum = 1e-7;
double linear_accuracy(LmDamping damping) {
  return damping == LmDamping::kGainRatio ? 1e-12 : kNearMinimum;
}

LmOptions options_for(LmDamping damping, int max_iterations = 200) {
  LmOptions o;
  o.damping = damping;
  o.max_iterations = max_iterations;
  o.function_tolerance = 0.0;  // stop on the step size alone
  o.parameter_tolerance = 1e-14;
  return o;
}

// Rosenbrock's valley as residuals (10 (y - x^2), 1 - x): minimum 0 at (1, 1), far along a
// curved valley from the start (-1.2, 1).
struct Rosenbrock {
  static constexpr int kParameters = 2;
  struct Parameters {
    double x[2];
  };
  template <class Accumulator>
  void evaluate(const Parameters& p, const Parameters*, Accumulator& acc) const {
    const double r[2] = {10.0 * (p.x[1] - p.x[0] * p.x[0]), 1.0 - p.x[0]};
    const double J[2][2] = {{-20.0 * p.x[0], 10.0}, {-1.0, 0.0}};
    acc.add(r, J);
  }
  void step(const Parameters& from, const double* d, Parameters* to) const {
    vector_step(2, from.x, d, to->x);
  }
  bool step_is_small(const Parameters& p, const double* d, double tol) const {
    return std::hypot(d[0], d[1]) <= tol * (std::hypot(p.x[0], p.x[1]) + tol);
  }
  bool usable(const LmCost&) const { return true; }
};

TEST(LevenbergMarquardt, ReachesTheMinimumOfACurvedValley) {
  for (LmDamping damping : kDampings) {
    const auto s = levenberg_marquardt(Rosenbrock{}, LossFunction(),
                                       Rosenbrock::Parameters{{-1.2, 1.0}}, options_for(damping));
    ASSERT_TRUE(s.started);
    EXPECT_NEAR(s.parameters.x[0], 1.0, 1e-9) << static_cast<int>(damping);
    EXPECT_NEAR(s.parameters.x[1], 1.0, 1e-9) << static_cast<int>(damping);
    EXPECT_LT(s.final.cost, 1e-20);
    EXPECT_NEAR(s.initial.cost, 0.5 * (4.4 * 4.4 + 2.2 * 2.2), 1e-12);
    EXPECT_LT(s.iterations, 200);
  }
}

// A linear least-squares problem of N parameters, m = N + 4 residuals: the engine must give
// the solution of the normal equations, solved here independently by Gaussian elimination.
template <int N>
struct Linear {
  static constexpr int kParameters = N;
  static constexpr int kRows = N + 4;
  struct Parameters {
    double x[N];
  };
  double A[kRows][N], b[kRows];

  template <class Accumulator>
  void evaluate(const Parameters& p, const Parameters*, Accumulator& acc) const {
    for (int i = 0; i < kRows; i++) {
      double r[1] = {-b[i]};
      double J[1][N];
      for (int j = 0; j < N; j++) {
        r[0] += A[i][j] * p.x[j];
        J[0][j] = A[i][j];
      }
      acc.add(r, J);
    }
  }
  void step(const Parameters& from, const double* d, Parameters* to) const {
    vector_step(N, from.x, d, to->x);
  }
  bool step_is_small(const Parameters&, const double* d, double tol) const {
    double s = 0;
    for (int j = 0; j < N; j++) s += d[j] * d[j];
    return std::sqrt(s) <= tol;
  }
  bool usable(const LmCost&) const { return true; }
};

template <int N>
void expect_linear_solution(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Linear<N> problem;
  for (int i = 0; i < Linear<N>::kRows; i++) {
    for (int j = 0; j < N; j++) problem.A[i][j] = u(rng) + (i == j ? 2.0 : 0.0);
    problem.b[i] = u(rng);
  }
  // Independent solution: A^T A x = A^T b by elimination with partial pivoting.
  double M[N][N + 1];
  for (int p = 0; p < N; p++) {
    for (int q = 0; q <= N; q++) M[p][q] = 0.0;
    for (int i = 0; i < Linear<N>::kRows; i++) {
      for (int q = 0; q < N; q++) M[p][q] += problem.A[i][p] * problem.A[i][q];
      M[p][N] += problem.A[i][p] * problem.b[i];
    }
  }
  for (int c = 0; c < N; c++) {
    int best = c;
    for (int r = c + 1; r < N; r++)
      if (std::fabs(M[r][c]) > std::fabs(M[best][c])) best = r;
    for (int q = 0; q <= N; q++) std::swap(M[c][q], M[best][q]);
    for (int r = 0; r < N; r++) {
      if (r == c) continue;
      const double f = M[r][c] / M[c][c];
      for (int q = 0; q <= N; q++) M[r][q] -= f * M[c][q];
    }
  }
  for (LmDamping damping : kDampings) {
    typename Linear<N>::Parameters start;
    for (int j = 0; j < N; j++) start.x[j] = 5.0 * u(rng);
    const auto s = levenberg_marquardt(problem, LossFunction(), start, options_for(damping));
    ASSERT_TRUE(s.started);
    for (int j = 0; j < N; j++)
      EXPECT_NEAR(s.parameters.x[j], M[j][N] / M[j][j], linear_accuracy(damping))
          << "N " << N << ", x" << j;
  }
}

TEST(LevenbergMarquardt, SolvesLinearProblemsOfEveryFixedSize) {
  expect_linear_solution<1>(1);
  expect_linear_solution<3>(2);
  expect_linear_solution<5>(3);
  expect_linear_solution<6>(4);
  expect_linear_solution<8>(5);
  expect_linear_solution<9>(6);
  expect_linear_solution<12>(7);
}

// ---- Manifold steps ----

void rodrigues(const double w[3], double E[3][3]) {
  const double th = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const double a[3] = {w[0] / th, w[1] / th, w[2] / th};
  const double c = std::cos(th), s = std::sin(th);
  const double K[3][3] = {{0, -a[2], a[1]}, {a[2], 0, -a[0]}, {-a[1], a[0], 0}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) E[i][j] = (i == j ? c : 0.0) + s * K[i][j] + (1 - c) * a[i] * a[j];
}

TEST(LevenbergMarquardtSteps, RotationStepIsTheExponentialTimesR) {
  const double R[3][3] = {{0.36, 0.48, -0.8}, {-0.8, 0.6, 0.0}, {0.48, 0.64, 0.6}};
  // Angles on both sides of the series branch (|w|^2 < 1e-8), and up to a half turn.
  const double steps[][3] = {{1e-6, -2e-6, 5e-7},
                             {3e-5, 4e-5, 0.0},
                             {0.1, -0.2, 0.3},
                             {2.0, 1.0, -1.5},
                             {0.0, 0.0, 3.14159}};
  for (const auto& w : steps) {
    double out[3][3], E[3][3];
    rotation_step(R, w, out);
    rodrigues(w, E);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        double expected = 0;
        for (int k = 0; k < 3; k++) expected += E[i][k] * R[k][j];
        EXPECT_NEAR(out[i][j], expected, 1e-15) << w[0] << " " << w[1] << " " << w[2];
      }
  }
}

TEST(LevenbergMarquardtSteps, SphereStepFollowsTheGreatCircle) {
  const double units[][3] = {{0, 0, 1}, {1, 0, 0}, {0.6, -0.8, 0}, {0.48, 0.6, -0.64}};
  for (const auto& u : units) {
    double e1[3], e2[3];
    tangent_basis(u, e1, e2);
    // (e1, e2, u) right-handed orthonormal.
    const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
    for (int j = 0; j < 3; j++) EXPECT_NEAR(cross[j], u[j], 1e-15);
    EXPECT_NEAR(e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2], 0.0, 1e-15);
    for (const double d0 : {0.0, 1e-9, 0.3, -1.2})
      for (const double d1 : {0.0, -2e-9, 0.4}) {
        const double d[2] = {d0, d1};
        double out[3];
        sphere_step(u, d, out);
        EXPECT_NEAR(std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]), 1.0, 1e-15);
        // The angle moved is |d|, in the direction d0 e1 + d1 e2.
        const double c = out[0] * u[0] + out[1] * u[1] + out[2] * u[2];
        const double s1 = out[0] * e1[0] + out[1] * e1[1] + out[2] * e1[2];
        const double s2 = out[0] * e2[0] + out[1] * e2[1] + out[2] * e2[2];
        EXPECT_NEAR(std::atan2(std::hypot(s1, s2), c), std::hypot(d0, d1), 1e-15);
        EXPECT_NEAR(s1 * d1 - s2 * d0, 0.0, 1e-15);
      }
    // Its derivative at 0 is (e1, e2).
    const double h = 1e-7;
    for (int k = 0; k < 2; k++) {
      double dp[2] = {0, 0}, dm[2] = {0, 0}, op[3], om[3];
      dp[k] = h;
      dm[k] = -h;
      sphere_step(u, dp, op);
      sphere_step(u, dm, om);
      for (int j = 0; j < 3; j++) EXPECT_NEAR((op[j] - om[j]) / (2 * h), k ? e2[j] : e1[j], 1e-8);
    }
  }
}

// A rotation and a unit vector found together: R maps the vectors a_i to b_i, and u is the
// direction of the sum of the c_i. 5 parameters, on both manifolds.
struct RotationAndDirection {
  static constexpr int kParameters = 5;
  struct Parameters {
    double R[3][3];
    double u[3];
  };
  double a[4][3], b[4][3], c[3][3];

  template <class Accumulator>
  void evaluate(const Parameters& p, const Parameters*, Accumulator& acc) const {
    for (int i = 0; i < 4; i++) {
      // r = R a - b; d r / d w = -[R a]x.
      double y[3];
      for (int j = 0; j < 3; j++)
        y[j] = p.R[j][0] * a[i][0] + p.R[j][1] * a[i][1] + p.R[j][2] * a[i][2];
      const double r[3] = {y[0] - b[i][0], y[1] - b[i][1], y[2] - b[i][2]};
      const double J[3][5] = {
          {0, y[2], -y[1], 0, 0}, {-y[2], 0, y[0], 0, 0}, {y[1], -y[0], 0, 0, 0}};
      acc.add(r, J);
    }
    double e1[3], e2[3];
    tangent_basis(p.u, e1, e2);
    for (int i = 0; i < 3; i++) {
      const double r[3] = {p.u[0] - c[i][0], p.u[1] - c[i][1], p.u[2] - c[i][2]};
      double J[3][5];
      for (int j = 0; j < 3; j++) {
        J[j][0] = J[j][1] = J[j][2] = 0;
        J[j][3] = e1[j];
        J[j][4] = e2[j];
      }
      acc.add(r, J);
    }
  }
  void step(const Parameters& from, const double* d, Parameters* to) const {
    rotation_step(from.R, d, to->R);
    sphere_step(from.u, d + 3, to->u);
  }
  bool step_is_small(const Parameters&, const double* d, double tol) const {
    double s = 0;
    for (int j = 0; j < 5; j++) s += d[j] * d[j];
    return std::sqrt(s) <= tol;
  }
  bool usable(const LmCost&) const { return true; }
};

TEST(LevenbergMarquardtSteps, RefinesARotationAndADirectionTogether) {
  RotationAndDirection problem;
  const double w[3] = {0.4, -1.1, 2.0};
  double T[3][3];
  rodrigues(w, T);
  const double a[4][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, -1}, {0.5, 0.5, 0.5}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++) {
      problem.a[i][j] = a[i][j];
      problem.b[i][j] = T[j][0] * a[i][0] + T[j][1] * a[i][1] + T[j][2] * a[i][2];
    }
  const double c[3][3] = {{2, 1, 0.5}, {1.5, 0.2, -0.4}, {0.9, 1.9, 0.3}};
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) sum[j] += (problem.c[i][j] = c[i][j]);
  const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  for (LmDamping damping : kDampings) {
    RotationAndDirection::Parameters start = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, -1}};
    const auto s = levenberg_marquardt(problem, LossFunction(), start, options_for(damping));
    ASSERT_TRUE(s.started);
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) EXPECT_NEAR(s.parameters.R[i][j], T[i][j], 1e-10);
      EXPECT_NEAR(s.parameters.u[i], sum[i] / len, kNearMinimum);
    }
  }
}

// ---- Losses ----

TEST(LevenbergMarquardtLoss, WeightIsTheDerivativeOfRho) {
  for (const auto kind : {LossFunction::kNone, LossFunction::kHuber, LossFunction::kCauchy})
    for (const double k : {0.5, 2.0}) {
      const LossFunction loss(kind, k);
      for (const double s : {0.01, 0.2, 3.0, 4.5, 100.0}) {
        double rho, w, rp, rm, wd;
        loss.evaluate(s, &rho, &w);
        const double h = 1e-6 * s;
        loss.evaluate(s + h, &rp, &wd);
        loss.evaluate(s - h, &rm, &wd);
        EXPECT_NEAR(w, (rp - rm) / (2 * h), 1e-7) << kind << " k " << k << " s " << s;
        EXPECT_LE(rho, s * (1 + 1e-15));  // robust losses never exceed the square
        if (kind == LossFunction::kNone) {
          EXPECT_EQ(rho, s);
        }
      }
      // Continuous at the Huber corner, s = k^2; Cauchy near s = 0 is the square.
      double below, above, w;
      loss.evaluate(k * k * (1 - 1e-12), &below, &w);
      loss.evaluate(k * k * (1 + 1e-12), &above, &w);
      EXPECT_NEAR(below, above, 1e-10);
      double tiny;
      loss.evaluate(1e-12, &tiny, &w);
      EXPECT_NEAR(tiny, 1e-12, 1e-20);
      EXPECT_NEAR(w, 1.0, 1e-10);
    }
}

// Below 2^-300 a loss is evaluated in units of k (Huber) or k^2 (Cauchy). At k = 1e-100, where
// k^2 is still a double, those values times the unit are the plain formulas', and the weight
// is still the derivative of rho.
TEST(LevenbergMarquardtLoss, TinyScalesKeepTheirShape) {
  const double k = 1e-100, k2 = k * k;
  for (const auto kind : {LossFunction::kHuber, LossFunction::kCauchy}) {
    const LossFunction loss(kind, k);
    ASSERT_TRUE(loss.small);
    for (const double f : {0.0, 0.01, 0.2, 3.0, 4.5, 100.0, 1e40}) {
      const double s = f * k2;
      double rho, w;
      loss.evaluate(s, &rho, &w);
      const double plain = kind == LossFunction::kHuber
                               ? (s <= k2 ? s : 2.0 * k * std::sqrt(s) - k2)
                               : k2 * std::log1p(s / k2);
      EXPECT_NEAR(rho * loss.unit, plain, 1e-14 * std::fabs(plain) + 1e-320) << kind << " " << f;
      if (f == 0.0) continue;
      const double h = 1e-6 * s;
      double rp, rm, wd;
      loss.evaluate(s + h, &rp, &wd);
      loss.evaluate(s - h, &rm, &wd);
      EXPECT_NEAR(w, (rp - rm) / (2 * h), 1e-6 * w) << kind << " " << f;
    }
  }
}

// One plain parameter x; the problems below add their residuals.
struct ScalarProblem {
  static constexpr int kParameters = 1;
  struct Parameters {
    double x;
  };
  void step(const Parameters& from, const double* d, Parameters* to) const {
    to->x = from.x + d[0];
  }
  bool step_is_small(const Parameters&, const double* d, double tol) const {
    return std::fabs(d[0]) <= tol;
  }
  bool usable(const LmCost&) const { return true; }
};

// One location from four points near 1 and one far outlier at 100: the square is pulled to
// the mean, Huber and Cauchy stay near the inliers (Cauchy closest).
struct Location : ScalarProblem {
  double data[5] = {0.9, 1.0, 1.1, 1.0, 100.0};
  template <class Accumulator>
  void evaluate(const Parameters& p, const Parameters*, Accumulator& acc) const {
    for (double d : data) {
      const double r[1] = {p.x - d};
      const double J[1][1] = {{1.0}};
      acc.add(r, J);
    }
  }
};

TEST(LevenbergMarquardtLoss, RobustLossesResistAnOutlier) {
  for (LmDamping damping : kDampings) {
    const LmOptions o = options_for(damping);
    const double none =
        levenberg_marquardt(Location{}, LossFunction(), Location::Parameters{0.0}, o).parameters.x;
    const double huber = levenberg_marquardt(Location{}, LossFunction(LossFunction::kHuber, 0.5),
                                             Location::Parameters{0.0}, o)
                             .parameters.x;
    const double cauchy = levenberg_marquardt(Location{}, LossFunction(LossFunction::kCauchy, 0.5),
                                              Location::Parameters{0.0}, o)
                              .parameters.x;
    EXPECT_NEAR(none, 20.8, kNearMinimum);
    // Huber: the outlier's pull is capped at k: 4 (x - 1) + ... = 0 gives x = 1 + k / 4 for
    // inliers within k of x.
    EXPECT_NEAR(huber, 1.0 + 0.5 / 4, kNearMinimum);
    EXPECT_LT(std::fabs(cauchy - 1.0), 0.01);
  }
}

// A start the problem rejects is not searched; a failing evaluation is never stepped to.
struct Guarded : ScalarProblem {
  template <class Accumulator>
  void evaluate(const Parameters& p, const Parameters*, Accumulator& acc) const {
    if (p.x < 0.0) return acc.fail();  // undefined below 0
    const double r[1] = {p.x + 1.0};   // minimum at the edge, x = 0
    const double J[1][1] = {{1.0}};
    acc.add(r, J);
  }
};

TEST(LevenbergMarquardt, NeverStepsWhereTheCostIsUndefined) {
  for (LmDamping damping : kDampings) {
    const auto bad = levenberg_marquardt(Guarded{}, LossFunction(), Guarded::Parameters{-1.0},
                                         options_for(damping));
    EXPECT_FALSE(bad.started);
    EXPECT_EQ(bad.initial.cost, HUGE_VAL);
    const auto s = levenberg_marquardt(Guarded{}, LossFunction(), Guarded::Parameters{3.0},
                                       options_for(damping));
    ASSERT_TRUE(s.started);
    EXPECT_GE(s.parameters.x, 0.0);
    EXPECT_LT(s.parameters.x, 1e-3);
    EXPECT_LT(s.final.cost, s.initial.cost);
  }
}

}  // namespace
}  // namespace detail
}  // namespace Zelkon
