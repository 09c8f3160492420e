// The LO-RANSAC loop on toy estimators (a 1-D location, a 2-D line): the adaptive stop, the
// seed, the local optimisation's acceptance rule and the optional hooks, all seen through
// run_lo_ransac and what the estimators were asked.
#include "robust/lo_ransac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace Zelkon {
namespace detail {
namespace {

// MSAC over one squared error per point, with the early exit the contract allows.
template <class Self, class Model>
double msac(const Self& self, const Model& model, double bound, int* inliers) {
  double cost = 0.0;
  int count = 0;
  for (int k = 0; k < self.size(); ++k) {
    const double e = self.squared_error(model, k);
    count += e < self.t2;
    cost += e < self.t2 ? e : self.t2;
  }
  *inliers = count;
  return cost < bound ? cost : bound;
}

template <class Self, class Model>
int inliers_of(const Self& self, const Model& model, int* idx) {
  int m = 0;
  for (int k = 0; k < self.size(); ++k)
    if (self.squared_error(model, k) < self.t2) idx[m++] = k;
  return m;
}

// A line a x + b y + c = 0 with a^2 + b^2 = 1 through two points; the fit over a subset is
// the total least-squares line.
struct Line {
  double a = 0, b = 0, c = 0;
};

struct LineEstimator {
  using Model = Line;
  static constexpr int kSampleSize = 2;
  static constexpr int kMaxModels = 1;

  std::vector<double> xy;
  double t2 = 0.01;
  // What the loop asked, in order.
  mutable std::vector<std::vector<int>> samples;
  mutable int scored = 0;

  int size() const { return static_cast<int>(xy.size() / 2); }
  double squared_error(const Line& l, int k) const {
    const double d = l.a * xy[2 * k] + l.b * xy[2 * k + 1] + l.c;
    return d * d;
  }
  int generate(const int* s, Line* models) const {
    samples.push_back({s[0], s[1]});
    const double dx = xy[2 * s[1]] - xy[2 * s[0]], dy = xy[2 * s[1] + 1] - xy[2 * s[0] + 1];
    const double len = std::hypot(dx, dy);
    if (!(len > 0.0)) return 0;
    models[0] = {-dy / len, dx / len, 0.0};
    models[0].c = -(models[0].a * xy[2 * s[0]] + models[0].b * xy[2 * s[0] + 1]);
    return 1;
  }
  double score(const Line& l, double bound, int* inliers) const {
    ++scored;
    return msac(*this, l, bound, inliers);
  }
  int inliers(const Line& l, int* idx) const { return inliers_of(*this, l, idx); }
  bool local_optimize(const int* idx, int m, Line* l) const {
    double cx = 0, cy = 0;
    for (int j = 0; j < m; ++j) cx += xy[2 * idx[j]], cy += xy[2 * idx[j] + 1];
    cx /= m, cy /= m;
    double sxx = 0, sxy = 0, syy = 0;
    for (int j = 0; j < m; ++j) {
      const double dx = xy[2 * idx[j]] - cx, dy = xy[2 * idx[j] + 1] - cy;
      sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);  // direction of the line
    *l = {-std::sin(angle), std::cos(angle), 0.0};
    l->c = -(l->a * cx + l->b * cy);
    return true;
  }
  int support(const Line& l, int* idx) const { return inliers(l, idx); }
  bool refine(const int* idx, int m, Line* l) const { return local_optimize(idx, m, l); }
};

// `inliers` points on y = 0.5 x + 1 and `outliers` at least 1 off it (threshold 0.1), shuffled.
LineEstimator LineData(int inliers, int outliers, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(-10.0, 10.0), off(1.0, 5.0), sign(-1.0, 1.0);
  std::vector<double> pts;
  for (int k = 0; k < inliers + outliers; ++k) {
    const double u = x(rng);
    const double d = k < inliers ? 0.0 : off(rng) * (sign(rng) < 0 ? -1.0 : 1.0);
    pts.insert(pts.end(), {u, 0.5 * u + 1.0 + d});
  }
  std::vector<int> order(inliers + outliers);
  for (int k = 0; k < static_cast<int>(order.size()); ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), rng);
  LineEstimator e;
  for (int k : order) e.xy.insert(e.xy.end(), {pts[2 * k], pts[2 * k + 1]});
  return e;
}

bool OnTheLine(const LineEstimator& e, int k) {
  return std::fabs(0.5 * e.xy[2 * k] + 1.0 - e.xy[2 * k + 1]) < 1e-9;
}

// The adaptive stop: after the first all-inlier sample the run needs
// log(1 - confidence) / log(1 - w^2) samples at inlier ratio w, within the iteration bounds.
TEST(LoRansac, StopsWhenTheBestInlierRatioNeedsNoMoreSamples) {
  struct Case {
    const char* name;
    int inliers, outliers;
    double confidence;
    int min_iterations, max_iterations;
  } cases[] = {
      {"60 % inliers", 60, 40, 0.99, 0, 10000},
      {"60 % inliers, higher confidence", 60, 40, 0.999999, 0, 10000},
      {"30 % inliers", 30, 70, 0.999, 0, 10000},
      {"a floor of 200 samples", 60, 40, 0.99, 200, 10000},
      {"a cap of 5 samples", 20, 80, 0.99, 0, 5},
      {"no outliers", 50, 0, 0.9999, 0, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LineEstimator e = LineData(c.inliers, c.outliers, 7u);
    RansacOptions o;
    o.confidence = c.confidence;
    o.min_iterations = c.min_iterations;
    o.max_iterations = c.max_iterations;
    Line best;
    std::vector<int> buffer(e.size());
    const RansacReport r = run_lo_ransac(e, o, &best, buffer.data());
    ASSERT_EQ(static_cast<int>(e.samples.size()), r.iterations);
    int first_clean = -1;  // the first sample of two points on the line
    for (int i = 0; i < r.iterations && first_clean < 0; ++i)
      if (OnTheLine(e, e.samples[i][0]) && OnTheLine(e, e.samples[i][1])) first_clean = i;
    if (first_clean < 0) {
      EXPECT_EQ(c.max_iterations, r.iterations);
      continue;
    }
    const double w = static_cast<double>(c.inliers) / (c.inliers + c.outliers);
    const int needed =
        w == 1.0 ? 0
                 : static_cast<int>(std::ceil(std::log(1 - c.confidence) / std::log(1 - w * w)));
    const int expected = std::min(
        c.max_iterations, std::max({first_clean + 1, needed, c.min_iterations}));
    EXPECT_EQ(expected, r.iterations);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(c.inliers, r.inlier_count);
    EXPECT_NEAR(-best.a / best.b, 0.5, 1e-12);
  }
}

// The same seed draws the same samples and gives the same model; another seed draws others.
// Every sample holds distinct indices within the data.
TEST(LoRansac, TheSeedFixesTheSamples) {
  auto run = [](unsigned long long seed, Line* best) {
    LineEstimator e = LineData(30, 70, 3u);
    RansacOptions o;
    o.seed = seed;
    o.min_iterations = 100;
    std::vector<int> buffer(e.size());
    run_lo_ransac(e, o, best, buffer.data());
    return e.samples;
  };
  Line a, b, c;
  const auto first = run(42, &a), again = run(42, &b), other = run(43, &c);
  EXPECT_EQ(first, again);
  EXPECT_EQ(a.a, b.a);
  EXPECT_EQ(a.c, b.c);
  EXPECT_NE(first, other);
  for (const auto& s : first) {
    EXPECT_NE(s[0], s[1]);
    for (int k : s) EXPECT_TRUE(k >= 0 && k < 100);
  }
}

// A location on the line: five points at -1 and five at +1, threshold 2. Its cost is
// 10 + 10 m^2 for |m| < 1, and 20 at the sampled points +-1. The local optimisation sets the
// next location of a script, so the test chooses when the cost falls.
struct ScriptedLocation {
  using Model = double;
  static constexpr int kSampleSize = 1;
  static constexpr int kMaxModels = 1;

  std::vector<double> script;
  double t2 = 4.0;
  mutable int optimised = 0;  // script entries taken
  mutable int calls = 0;      // local_optimize calls

  int size() const { return 10; }
  double squared_error(double m, int k) const {
    const double x = k < 5 ? -1.0 : 1.0;
    return (x - m) * (x - m);
  }
  int generate(const int* s, double* models) const {
    models[0] = *s < 5 ? -1.0 : 1.0;
    return 1;
  }
  double score(double m, double bound, int* inliers) const {
    return msac(*this, m, bound, inliers);
  }
  int inliers(double m, int* idx) const { return inliers_of(*this, m, idx); }
  bool local_optimize(const int*, int, double* m) const {
    ++calls;
    if (optimised >= static_cast<int>(script.size())) return false;
    *m = script[optimised++];
    return true;
  }
  int support(double m, int* idx) const { return inliers(m, idx); }
  bool refine(const int*, int, double*) const { return false; }
};

TEST(LoRansac, LocalOptimisationIsKeptOnlyWhileTheCostFalls) {
  struct Case {
    const char* name;
    std::vector<double> script;
    int local_rounds;
    double kept;  // the best location; NaN: the sampled point (+1 or -1)
    int steps;    // local_optimize calls
  } cases[] = {
      {"falls, falls, rises", {0.5, 0.2, 0.6, 0.0}, 4, 0.2, 3},
      {"falls every round, up to the round limit", {0.8, 0.5, 0.2, 0.1, 0.0}, 4, 0.1, 4},
      {"rises at once", {1.5, 0.0}, 4, NAN, 1},
      {"stays equal", {-1.0, 0.0}, 4, NAN, 1},
      {"the step fails", {}, 4, NAN, 1},
      {"no local optimisation", {0.0}, 0, NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLocation e;
    e.script = c.script;
    RansacOptions o;
    o.max_iterations = 1;
    o.local_rounds = c.local_rounds;
    o.final_refinement = false;
    double best = 0.0;
    int buffer[10];
    const RansacReport r = run_lo_ransac(e, o, &best, buffer);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(c.steps, e.calls);
    EXPECT_EQ(c.local_rounds > 0 ? 1 : 0, r.local_optimizations);
    if (std::isnan(c.kept)) {
      EXPECT_EQ(1.0, std::fabs(best));
      EXPECT_EQ(20.0, r.cost);
    } else {
      EXPECT_EQ(c.kept, best);
      EXPECT_DOUBLE_EQ(10.0 + 10.0 * c.kept * c.kept, r.cost);
    }
  }
}

// The optional hooks: a refused sample is never solved and a refused model never scored;
// both still end the run on time.
struct GuardedLine : LineEstimator {
  bool refuse_all_models = false;
  mutable int refused_solved = 0;
  bool accept_sample(const int* s) const {
    return xy[2 * s[0]] != xy[2 * s[1]] || xy[2 * s[0] + 1] != xy[2 * s[1] + 1];
  }
  bool accept_model(const Line&) const { return !refuse_all_models; }
  int generate(const int* s, Line* models) const {
    refused_solved += !accept_sample(s);
    return LineEstimator::generate(s, models);
  }
};

TEST(LoRansac, RefusedSamplesAreNotSolvedAndRefusedModelsNotScored) {
  // Ten copies of one point off the line among 40 on it: about one sample in 27 pairs two
  // copies.
  GuardedLine e;
  static_cast<LineEstimator&>(e) = LineData(40, 0, 5u);
  for (int k = 0; k < 10; ++k) e.xy.insert(e.xy.end(), {3.0, -2.0});
  RansacOptions o;
  o.min_iterations = 1000;
  Line best;
  std::vector<int> buffer(e.size());
  RansacReport r = run_lo_ransac(e, o, &best, buffer.data());
  EXPECT_EQ(0, e.refused_solved);
  EXPECT_GT(r.rejected_samples, 10);
  EXPECT_EQ(r.iterations, r.rejected_samples + static_cast<int>(e.samples.size()));
  ASSERT_TRUE(r.found);
  EXPECT_EQ(40, r.inlier_count);

  // Every point the same: no sample is solved, the run ends at the cap with nothing found.
  GuardedLine same;
  same.xy.assign(40, 1.5);
  o.min_iterations = 0;
  o.max_iterations = 500;
  r = run_lo_ransac(same, o, &best, buffer.data());
  EXPECT_FALSE(r.found);
  EXPECT_EQ(500, r.iterations);
  EXPECT_EQ(500, r.rejected_samples);
  EXPECT_TRUE(same.samples.empty());

  // Every model refused: nothing is scored.
  GuardedLine refusing;
  static_cast<LineEstimator&>(refusing) = LineData(40, 10, 6u);
  refusing.refuse_all_models = true;
  r = run_lo_ransac(refusing, o, &best, buffer.data());
  EXPECT_FALSE(r.found);
  EXPECT_EQ(0, refusing.scored);
  EXPECT_EQ(500, r.rejected_models);
}

}  // namespace
}  // namespace detail
}  // namespace Zelkon
