#pragma once
// Degree-10 polynomials with known real roots, for the benchmark and the report of
// real_polynomial_roots (the polynomial of a five-point relative-pose solver has degree 10):
//   mixed     0, 2, 4, 6, 8 or 10 real roots in [-2, 2] at least 0.05 apart, the rest complex
//             pairs m +- i w with m in [-2, 2] and w in [0.1, 2] (in turn);
//   spread    ten real roots in [-10, 10] at least 0.1 apart (Wilkinson-like);
//   clusters  two to six real roots within 1e-4 to 1e-2 (relative) of a centre in [-2, 2],
//             the rest complex pairs as in mixed;
//   integers  four to ten distinct integers within 8 of a centre of 10 to 20, the rest
//             complex pairs m +- i w with integers m in [-3, 3] and w in [1, 3]: the
//             coefficients are exact (below 2^53), the real roots crowd like Wilkinson's.
// The roots kept are those that the rounding of the coefficients moves by at most 1e-10 of
// their size, so that a root finder can be held to them (tolerance 1e-8 relative).
// five_point_polynomials gives the five-point solver's own polynomials besides (noise-free
// random problems; their roots are not known beforehand).
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "p3p_scene.h"
#include "relative/five_point.h"

namespace bench {

struct Polynomial10 {
  std::array<double, 11> c;   // lowest degree first
  std::vector<double> roots;  // the real roots, sorted
};

inline void multiply_by(std::array<double, 11>* c, int* degree, const double* factor, int m) {
  std::array<double, 11> p{};
  for (int i = 0; i <= *degree; ++i) {
    for (int j = 0; j <= m; ++j) p[i + j] += (*c)[i] * factor[j];
  }
  *c = p;
  *degree += m;
}

// Largest displacement of a real root by the rounding of the coefficients (4 eps times the
// product over magnitudes, over the slope), relative to the root.
inline double rounding_displacement(const std::vector<double>& r,
                                    const std::vector<std::pair<double, double>>& pairs) {
  double worst = 0;
  for (size_t i = 0; i < r.size(); i++) {
    long double slope = 1, spread = 4 * 2.2204460492503131e-16;
    const long double x = r[i], ax = std::fabs(x);
    for (size_t j = 0; j < r.size(); j++) {
      spread *= ax + std::fabs(r[j]);
      if (j != i) slope *= x - r[j];
    }
    for (const auto& [m, w] : pairs) {
      spread *= ax * ax + 2 * std::fabs(m) * ax + m * m + w * w;
      slope *= (x - m) * (x - m) + w * w;
    }
    worst = std::max(worst, static_cast<double>(spread / std::fabs(slope)) /
                                std::max(1e-3, std::fabs(r[i])));
  }
  return worst;
}

inline std::vector<Polynomial10> polynomial10_family(const std::string& name, int count) {
  std::vector<Polynomial10> out;
  Rng rng(name == "mixed" ? 11 : name == "spread" ? 12 : name == "clusters" ? 13 : 14);
  for (int k = 0; static_cast<int>(out.size()) < count; ++k) {
    std::vector<double> r;
    int realCount = name == "spread" ? 10 : 2 * (k % 6);
    double centre = 0, width = 2, gap = name == "spread" ? 0.1 : 0.05;
    if (name == "spread") width = 10;
    if (name == "clusters") {
      realCount = 2 + 2 * (k % 3);
      centre = rng.uniform(-2, 2);
      width = std::max(0.1, std::fabs(centre)) * std::pow(10.0, rng.uniform(-4, -2));
      gap = 0.0;
    }
    const bool integers = name == "integers";
    if (integers) {
      realCount = 4 + 2 * (k % 4);
      centre = std::floor(rng.uniform(10, 21));
      width = 8;
      gap = 1;
    }
    while (static_cast<int>(r.size()) < realCount) {
      double x = centre + width * rng.uniform(-1, 1);
      if (integers) x = std::round(x);
      bool apart = true;
      for (double y : r) apart &= std::fabs(x - y) >= gap;
      if (apart) r.push_back(x);
    }
    std::vector<std::pair<double, double>> pairs;
    while (realCount + 2 * static_cast<int>(pairs.size()) < 10) {
      if (integers) {
        pairs.push_back({std::round(rng.uniform(-3, 3)), std::round(rng.uniform(1, 3))});
      } else {
        pairs.push_back({rng.uniform(-2, 2), rng.uniform(0.1, 2)});
      }
    }
    std::sort(r.begin(), r.end());
    if (!integers && rounding_displacement(r, pairs) > 1e-10) continue;
    Polynomial10 p{{1.0}, r};
    int degree = 0;
    for (double x : r) {
      const double factor[2] = {-x, 1.0};
      multiply_by(&p.c, &degree, factor, 1);
    }
    for (const auto& [m, w] : pairs) {
      const double factor[3] = {m * m + w * w, -2 * m, 1.0};
      multiply_by(&p.c, &degree, factor, 2);
    }
    out.push_back(p);
  }
  return out;
}

// The degree-10 polynomials of relative_pose_5pt on noise-free problems: camera 2 at a
// baseline of 0.3 to 1 from camera 1, turned by up to about 17 degrees, five points 4 to 8
// in front of both.
inline std::vector<Polynomial10> five_point_polynomials(int count) {
  std::vector<Polynomial10> out;
  Rng rng(15);
  while (static_cast<int>(out.size()) < count) {
    double w[3], t[3];
    for (double& v : w) v = rng.uniform(-0.17, 0.17);
    for (double& v : t) v = rng.uniform(-1, 1);
    const double baseline = rng.uniform(0.3, 1.0) / norm3(t);
    for (double& v : t) v *= baseline;
    // R = exp([w]x) by Rodrigues' formula.
    const double th = norm3(w), s = std::sin(th) / th, c = (1 - std::cos(th)) / (th * th);
    const double W[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    double R[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double W2 = 0;
        for (int k = 0; k < 3; ++k) W2 += W[i][k] * W[k][j];
        R[i][j] = (i == j) + s * W[i][j] + c * W2;
      }
    double q1[5][3], q2[5][3];
    bool inFront = true;
    for (int k = 0; k < 5; ++k) {
      const double z = rng.uniform(4, 8);
      const double X[3] = {z * rng.uniform(-0.4, 0.4), z * rng.uniform(-0.3, 0.3), z};
      double Y[3];
      for (int i = 0; i < 3; ++i) Y[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
      inFront = inFront && Y[2] > 0;
      for (int i = 0; i < 3; ++i) {
        q1[k][i] = X[i] / norm3(X);
        q2[k][i] = Y[i] / norm3(Y);
      }
    }
    Polynomial10 p{{}, {}};
    if (inFront && Zelkon::detail::five_point_polynomial(q1, q2, p.c.data())) out.push_back(p);
  }
  return out;
}

}  // namespace bench
