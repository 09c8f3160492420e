// Accuracy of the quartic root finders on the same quartics: Zelkon's solve_quartic next to
// Eigen's companion-matrix PolynomialSolver and OpenGV's o4_roots, where installed; then the
// same for degree 10, Zelkon's real_polynomial_roots next to Eigen's PolynomialSolver, with
// their times (bench/polynomial_pools.h describes those families). For each family of
// quartics it prints the share for which a method reports exactly the real roots (their
// number, each within the tolerance given):
//   spread    four roots in [-10, 10] at least 0.1 apart, kept only where the rounding of the
//             coefficients moves no root by more than 1e-10 of it (tolerance 1e-8 relative);
//   clusters  four distinct integers within 8 of a centre of 1000 to 8185, whose coefficients
//             are exact (half-widths 1e-4 to 8e-3 of the centre; tolerance 1e-9 relative);
//   pair      two real roots at least 0.5 apart and a complex pair of imaginary part at least
//             1 (all within 10 of zero; tolerance 1e-8 relative).
// Usage: zelkon-report-quartic [--quick] [--count N] [--csv DIR]   (20000 quartics per family;
// --quick: 2000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "numeric/polynomial_roots.h"
#include "p3p_scene.h"
#include "polynomial_pools.h"
#include "report_csv.h"
#include "zelkon/quartic.h"

#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Core>
#include <unsupported/Eigen/Polynomials>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/math/roots.hpp>
#endif

namespace {

struct Quartic {
  double a, b, c, d;
  std::vector<double> roots;  // the real roots, sorted
  double tolerance;           // relative
};

Quartic from_roots(const std::vector<double>& real, double p, double q, double tolerance) {
  // (x - r0)(x - r1) times x^2 + p x + q (or (x - r2)(x - r3) when four are real).
  const double s1 = -(real[0] + real[1]), s0 = real[0] * real[1];
  if (real.size() == 4) p = -(real[2] + real[3]), q = real[2] * real[3];
  Quartic k{s1 + p, s0 + s1 * p + q, s0 * p + s1 * q, s0 * q, real, tolerance};
  std::sort(k.roots.begin(), k.roots.end());
  return k;
}

// Largest displacement of a root by the rounding of the coefficients (4 eps prod(|r| + |r_j|)
// over the slope), relative to the root.
double rounding_displacement(const std::vector<double>& r) {
  double worst = 0;
  for (size_t i = 0; i < r.size(); i++) {
    long double slope = 1, spread = 4 * 2.2204460492503131e-16;
    for (size_t j = 0; j < r.size(); j++) {
      spread *= std::fabs(r[i]) + std::fabs(r[j]);
      if (j != i) slope *= static_cast<long double>(r[i]) - r[j];
    }
    worst = std::max(worst, static_cast<double>(spread / std::fabs(slope)) / std::fabs(r[i]));
  }
  return worst;
}

std::vector<Quartic> family(const std::string& name, int count) {
  std::vector<Quartic> out;
  bench::Rng rng(name == "spread" ? 1 : name == "clusters" ? 2 : 3);
  while (static_cast<int>(out.size()) < count) {
    if (name == "spread") {
      std::vector<double> r(4);
      for (double& x : r) x = rng.uniform(-10, 10);
      std::sort(r.begin(), r.end());
      bool apart = true;
      for (int i = 1; i < 4; i++) apart &= r[i] - r[i - 1] >= 0.1;
      if (!apart || rounding_displacement(r) > 1e-10) continue;
      out.push_back(from_roots(r, 0, 0, 1e-8));
    } else if (name == "clusters") {
      const int centre = 1000 + static_cast<int>(rng.uniform(0, 7185));
      std::vector<double> r;
      while (r.size() < 4) {
        const double x = centre + std::floor(rng.uniform(-8, 9));
        if (std::find(r.begin(), r.end(), x) == r.end()) r.push_back(x);
      }
      out.push_back(from_roots(r, 0, 0, 1e-9));
    } else {
      std::vector<double> r = {rng.uniform(-10, 10), rng.uniform(-10, 10)};
      if (std::fabs(r[0] - r[1]) < 0.5) continue;
      const double m = rng.uniform(-10, 10), w = rng.uniform(1, 10);
      out.push_back(from_roots(r, -2 * m, m * m + w * w, 1e-8));
    }
  }
  return out;
}

bool exact_roots(const Quartic& k, std::vector<double> found) {
  if (found.size() != k.roots.size()) return false;
  std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size(); i++) {
    if (!(std::fabs(found[i] - k.roots[i]) <= k.tolerance * std::max(1.0, std::fabs(k.roots[i])))) {
      return false;
    }
  }
  return true;
}

using Method = std::function<std::vector<double>(const Quartic&)>;

std::vector<double> zelkon(const Quartic& k) {
  double roots[4];
  const int n = Zelkon::solve_quartic(k.a, k.b, k.c, k.d, roots);
  return std::vector<double>(roots, roots + n);
}

// The real roots of a degree-10 polynomial, by one method, into out (cleared first).
using Method10 = void (*)(const bench::Polynomial10&, std::vector<double>* out);

void zelkon10(const bench::Polynomial10& p, std::vector<double>* out) {
  double roots[10];
  const int n = Zelkon::detail::real_polynomial_roots(p.c.data(), 10, roots);
  out->assign(roots, roots + n);
}

#ifdef ZELKON_HAVE_EIGEN
void eigen10(const bench::Polynomial10& p, std::vector<double>* out) {
  Eigen::PolynomialSolver<double, 10> solver;
  solver.compute(Eigen::Matrix<double, 11, 1>(p.c.data()));
  solver.realRoots(*out);
  std::sort(out->begin(), out->end());
}
#endif

bool exact_roots10(const bench::Polynomial10& p, const std::vector<double>& found) {
  if (found.size() != p.roots.size()) return false;
  for (size_t i = 0; i < found.size(); i++) {
    if (!(std::fabs(found[i] - p.roots[i]) <= 1e-8 * std::max(1.0, std::fabs(p.roots[i])))) {
      return false;
    }
  }
  return true;
}

// Share of exact answers and time per call of each method on each degree-10 family; the
// methods take turns on the whole family, five rounds each.
void report_degree10(int count) {
  std::vector<std::pair<std::string, Method10>> methods = {{"Zelkon", zelkon10}};
#ifdef ZELKON_HAVE_EIGEN
  methods.emplace_back("Eigen_companion", eigen10);
#endif
  report_csv::Table csv("polynomial10",
                        {"family", "method", "polynomials", "exact_pct", "ns_per_call"});
  std::printf("\nDegree 10 (real_polynomial_roots): share of polynomials whose real roots come back "
              "exactly (count and each within 1e-8 relative) and time per call, %d per family\n\n",
              count);
  std::printf("%-10s", "family");
  for (const auto& m : methods) std::printf(" %16s %12s", (m.first + " exact").c_str(), "ns/call");
  std::printf("\n");
  constexpr int kRounds = 5;
  for (const char* name : {"mixed", "spread", "clusters", "integers"}) {
    const std::vector<bench::Polynomial10> family = bench::polynomial10_family(name, count);
    std::vector<double> seconds(methods.size(), 0.0);
    std::vector<int> exact(methods.size(), 0);
    std::vector<double> found;
    for (int round = 0; round < kRounds; ++round) {
      for (size_t m = 0; m < methods.size(); ++m) {
        const auto start = std::chrono::steady_clock::now();
        for (const bench::Polynomial10& p : family) {
          methods[m].second(p, &found);
          if (round == 0) exact[m] += exact_roots10(p, found);
        }
        seconds[m] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    }
    std::printf("%-10s", name);
    for (size_t m = 0; m < methods.size(); ++m) {
      const double pct = 100.0 * exact[m] / count, ns = 1e9 * seconds[m] / (kRounds * count);
      std::printf(" %15.3f%% %12.0f", pct, ns);
      csv.row({name, methods[m].first, count, pct, ns});
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = 20000;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      count = 2000;
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::max(1, std::atoi(argv[++i]));
    } else if (!report_csv::parse_option(argc, argv, i)) {
      std::fprintf(stderr, "usage: %s [--quick] [--count N] [--csv DIR]\n", argv[0]);
      return 2;
    }
  }
  report_csv::Table csv("quartic_exact", {"family", "method", "quartics", "exact_pct"});
  std::vector<std::pair<std::string, Method>> methods = {{"Zelkon", zelkon}};
#ifdef ZELKON_HAVE_EIGEN
  methods.emplace_back("Eigen_companion", [](const Quartic& k) {
    Eigen::PolynomialSolver<double, 4> solver;
    Eigen::Matrix<double, 5, 1> coefficients;
    coefficients << k.d, k.c, k.b, k.a, 1.0;
    solver.compute(coefficients);
    std::vector<double> real;
    solver.realRoots(real);
    return real;
  });
#endif
#ifdef ZELKON_HAVE_OPENGV
  methods.emplace_back("OpenGV_o4_roots", [](const Quartic& k) {
    return opengv::math::o4_roots(std::vector<double>{1.0, k.a, k.b, k.c, k.d});
  });
#endif
  std::printf("Quartic roots: share of quartics whose real roots come back exactly (count and "
              "each within tolerance), %d per family\n\n", count);
  std::printf("%-10s", "family");
  for (const auto& m : methods) std::printf(" %16s", m.first.c_str());
  std::printf("\n");
  for (const char* name : {"spread", "clusters", "pair"}) {
    const std::vector<Quartic> quartics = family(name, count);
    std::printf("%-10s", name);
    for (const auto& m : methods) {
      int good = 0;
      for (const Quartic& k : quartics) good += exact_roots(k, m.second(k));
      std::printf(" %15.3f%%", 100.0 * good / count);
      csv.row({name, m.first, count, 100.0 * good / count});
    }
    std::printf("\n");
  }
  report_degree10(count / 4);
  return 0;
}
