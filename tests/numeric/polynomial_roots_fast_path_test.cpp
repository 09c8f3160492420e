// real_polynomial_roots on the whole line tries the Bernstein isolation first; on an interval
// (here the whole range of double) only the method of the derivatives runs. Both must give the
// same roots: the same count, each to rounding of the other. real_polynomial_root_seeds
// isolates as the first and stops polishing earlier.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "numeric/polynomial_roots.h"

namespace Zelkon::detail {
namespace {

using Coefficients = std::vector<double>;  // lowest degree first

Coefficients FromRoots(const std::vector<double>& real,
                       const std::vector<std::pair<double, double>>& complex) {
  Coefficients c = {1.0};
  const auto times = [&c](const Coefficients& factor) {
    Coefficients product(c.size() + factor.size() - 1, 0.0);
    for (size_t i = 0; i < c.size(); ++i) {
      for (size_t j = 0; j < factor.size(); ++j) product[i + j] += c[i] * factor[j];
    }
    c = product;
  };
  for (double r : real) times({-r, 1.0});
  for (const auto& [m, w] : complex) times({m * m + w * w, -2.0 * m, 1.0});
  return c;
}

// Both ways on one polynomial; `tolerance` relative to max(1, |root|). The seeds come from
// the same isolation: the same count, each within the 1e-4 of its root that ends its polish.
void ExpectSameRoots(const Coefficients& c, double tolerance, const char* what, int k) {
  const int degree = static_cast<int>(c.size()) - 1;
  double whole[kMaxPolynomialDegree], derivatives[kMaxPolynomialDegree];
  double seeds[kMaxPolynomialDegree];
  const int n = real_polynomial_roots(c.data(), degree, whole);
  const int m = real_polynomial_roots_in(c.data(), degree, -DBL_MAX, DBL_MAX, derivatives);
  ASSERT_EQ(n, m) << what << " " << k;
  const int s = real_polynomial_root_seeds(c.data(), degree, seeds);
  ASSERT_EQ(s, n) << what << " " << k;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(whole[i], derivatives[i], tolerance * std::fmax(1.0, std::fabs(whole[i])))
        << what << " " << k << " root " << i;
    EXPECT_NEAR(seeds[i], whole[i], 1e-4 * std::fabs(whole[i])) << what << " " << k << " seed " << i;
    if (i > 0) {
      EXPECT_GT(seeds[i], seeds[i - 1]) << what << " " << k << " seed " << i;
    }
  }
}

TEST(RealPolynomialRootsFastPath, AgreesWithTheDerivativesMethod) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 3000; ++k) {
    // Real roots at least 1e-3 apart (of a spread from 1e-2 to 1e2) and complex pairs, degrees 3
    // to 10, scaled by a random power of ten.
    const int degree = 3 + k % 8;
    const double spread = std::pow(10.0, 2.0 * u(rng));
    std::vector<double> real;
    std::vector<std::pair<double, double>> complex;
    while (static_cast<int>(real.size() + 2 * complex.size()) < degree) {
      if (degree - static_cast<int>(real.size() + 2 * complex.size()) >= 2 && u(rng) < 0.0) {
        complex.push_back({spread * u(rng), spread * (0.05 + std::fabs(u(rng)))});
      } else {
        const double x = spread * u(rng);
        bool apart = true;
        for (double y : real) apart = apart && std::fabs(x - y) > 1e-3 * spread;
        if (apart) real.push_back(x);
      }
    }
    Coefficients c = FromRoots(real, complex);
    const double scale = std::pow(10.0, 6.0 * u(rng));
    for (double& v : c) v *= scale;
    ExpectSameRoots(c, 1e-9, "from roots", k);
  }
  for (int k = 0; k < 3000; ++k) {
    // Coefficients of random sizes (ten orders of magnitude): roots of every spread.
    const int degree = 3 + k % 8;
    Coefficients c(degree + 1);
    for (double& v : c) v = u(rng) * std::pow(10.0, 5.0 * u(rng));
    ExpectSameRoots(c, 1e-8, "random coefficients", k);
  }
}

TEST(RealPolynomialRootsFastPath, HardCasesAgree) {
  // Integer roots on split points, a double root, a complex pair within rounding of one, a
  // tight cluster: where the fast isolation cannot settle them, the derivatives decide.
  const Coefficients cases[] = {
      FromRoots({1, 2, 4, 8, 16}, {}),
      FromRoots({0.5, 0.5, -3}, {{1, 1}}),
      FromRoots({1.0 / 3.0, -2}, {{1.0 / 3.0, 1e-9}, {0, 2}}),
      FromRoots({1, 1 + 1e-7, 1 + 2e-7, -1}, {{2, 1}, {-2, 1}}),
  };
  int k = 0;
  for (const Coefficients& c : cases) ExpectSameRoots(c, 1e-12, "hard case", k++);
}

}  // namespace
}  // namespace Zelkon::detail
