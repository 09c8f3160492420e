// The fast path against the triangulations as first described (described.h): the linear
// solve against dgelsy_driver, the normalisation against K^-1 by LU, and whole
// triangulations against dgelsy_driver with MINPACK's refinement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

// Internal: the linear system and observations against the older routines.
#include "numeric/matrix.h"
#include "triangulation/described.h"
#include "triangulation/linear_system.h"
#include "triangulation/observations.h"
#include "triangulation/scene.h"
#include "zelkon/triangulation.h"

namespace triangulation_test {
namespace {

double max_abs(const double* v, int n) {
  double m = 0;
  for (int i = 0; i < n; i++) m = std::max(m, std::fabs(v[i]));
  return m;
}

double max_diff(const double* a, const double* b, int n) {
  double m = 0;
  for (int i = 0; i < n; i++) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Random scenes: k views on an arc about 6 units from a point in a 2-unit box, pixel noise.
struct NoisyTrack {
  Scene scene;
  double X[3];
  std::vector<double> pixels, directions;
};

NoisyTrack noisy_track(int k, double noise_px, std::mt19937& rng) {
  std::uniform_real_distribution<double> box(-1, 1);
  std::normal_distribution<double> noise(0, noise_px);
  NoisyTrack n{make_scene(k), {box(rng), box(rng), box(rng)}, {}, {}};
  n.pixels = n.scene.pixels(n.X);
  for (double& v : n.pixels) v += noise(rng);
  // Directions through the noisy pixels, in a frame with z up (x forward), scaled by view.
  for (int i = 0; i < k; i++) {
    const double* K = &n.scene.K[9 * i];
    const Zelkon::Vec2 p = Zelkon::detail::normalize_image_point(K, &n.pixels[2 * i], 1.0);
    const double s = 0.5 + i;
    const double d[3] = {s, -s * p.x, -s * p.y};  // (z, -x, -y) of (x, y, 1)
    n.directions.insert(n.directions.end(), d, d + 3);
  }
  return n;
}

// The direction views' poses: the pinhole poses turned into the frame (z, -x, -y).
void direction_poses(const Scene& s, std::vector<double>* R, std::vector<double>* t) {
  R->assign(9 * s.k, 0);
  t->assign(3 * s.k, 0);
  const double F[9] = {0, 0, 1, -1, 0, 0, 0, -1, 0};
  for (int i = 0; i < s.k; i++)
    for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++)
        for (int m = 0; m < 3; m++) (*R)[9 * i + 3 * r + c] += F[3 * r + m] * s.R[9 * i + 3 * m + c];
      for (int m = 0; m < 3; m++) (*t)[3 * i + r] += F[3 * r + m] * s.t[3 * i + m];
    }
}

TEST(Equivalence, LinearSolveAgreesWithDgelsy) {
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0, 1);
  for (int m : {3, 4, 6, 10, 40}) {
    for (int trial = 0; trial < 200; trial++) {
      std::vector<double> A(3 * m), b(m);
      for (double& v : A) v = g(rng);
      for (double& v : b) v = g(rng);
      // Every tenth system nearly rank 2: column 2 close to a mix of the others.
      if (trial % 10 == 0)
        for (int r = 0; r < m; r++) A[3 * r + 2] = A[3 * r] - 2 * A[3 * r + 1] + 1e-6 * g(rng);
      double x_ref[3], x[3];
      Zelkon::detail::dgelsy_driver(A.data(), b.data(), x_ref, m, 3, 1);
      Zelkon::detail::LinearLeastSquares system;
      for (int r = 0; r < m; r++) system.add_row(&A[3 * r], b[r]);
      system.solve(x);
      // Conditioning: about 1e6 for the near rank-2 systems, a few units otherwise.
      const double tol = trial % 10 == 0 ? 1e-6 : 1e-12;
      const double rel = max_diff(x, x_ref, 3) / max_abs(x_ref, 3);
      EXPECT_LE(rel, tol) << "m=" << m << " trial " << trial;
    }
  }
}

// Scaled systems (1e-200, 1e200) give the same solution as at unit scale.
TEST(Equivalence, LinearSolveIsScaleFree) {
  const double A[12] = {1, 2, 0.5, -1, 0.3, 2, 0.7, -0.2, 1, 2, 1, -1};
  const double b[4] = {1, -2, 0.5, 3};
  double x1[3];
  Zelkon::detail::LinearLeastSquares unit;
  for (int r = 0; r < 4; r++) unit.add_row(A + 3 * r, b[r]);
  unit.solve(x1);
  for (double s : {1e-200, 1e200}) {
    Zelkon::detail::LinearLeastSquares scaled;
    for (int r = 0; r < 4; r++) {
      const double row[3] = {A[3 * r] * s, A[3 * r + 1] * s, A[3 * r + 2] * s};
      scaled.add_row(row, b[r] * s);
    }
    double x[3];
    scaled.solve(x);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], x1[i], 1e-14 * max_abs(x1, 3)) << s;
  }
}

TEST(Equivalence, NormalisationAgreesWithTheInverse) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 500; trial++) {
    const double f = std::pow(10.0, 3 * u(rng));
    const double K[9] = {f * (1 + 0.1 * u(rng)), f * 0.01 * u(rng), 300 * u(rng), 0,
                         f * (1 + 0.1 * u(rng)), 300 * u(rng),      0,            0,
                         trial % 2 ? 1.0 : 1 + 0.5 * u(rng)};
    const double uv[2] = {1000 * u(rng), 1000 * u(rng)};
    for (bool negative_z : {false, true}) {
      const Zelkon::Vec2 fast = Zelkon::detail::normalize_image_point(K, uv, negative_z ? -1 : 1);
      const Zelkon::Vec2 ref = described::normalize(K, uv, negative_z);
      const double scale = std::max(std::fabs(ref.x), std::fabs(ref.y)) + 1e-3;
      EXPECT_NEAR(fast.x, ref.x, 1e-14 * scale) << trial;
      EXPECT_NEAR(fast.y, ref.y, 1e-14 * scale) << trial;
    }
  }
}

// Whole triangulations on noise-free and noisy tracks, against dgelsy_driver with MINPACK's
// refinement. The faster path refines with exact derivatives, where MINPACK's forward
// differences carry errors of about 1e-8 (more for a coordinate near zero, whose step is
// tiny), and its stopping rule can end a search in a flat valley early. So: noise-free
// tracks agree to rounding; on noisy tracks the point never fits worse (sum of squares at
// most the described one's, to 1e-9 relative), and agrees to 1e-7 of the distance to the
// cameras for two views where every coordinate is at least 0.05, to 1e-5 elsewhere (the
// described many-view refinement stops at a tolerance of 1e-5).
TEST(Equivalence, TriangulationsAgreeWithTheDescribedRoutines) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 600; trial++) {
    const int k = 2 + trial % 5;
    const double noise = trial % 3 == 0 ? 0.0 : trial % 3 == 1 ? 1.0 : 10.0;
    const NoisyTrack n = noisy_track(k, noise, rng);
    const Scene& s = n.scene;
    std::vector<double> Rd, td;
    direction_poses(s, &Rd, &td);
    for (int form = 0; form < 4; form++) {
      const bool pinhole = form < 2, two_view = form % 2 == 0;
      const int views = two_view ? 2 : k;
      const double tol = two_view ? 1e-10 : 1e-5;
      double X_ref[3], X[3], e, cost_ref, cost;
      if (pinhole) {
        cost_ref = described::pinhole(views, n.pixels.data(), s.K.data(), s.R.data(), s.t.data(),
                                      tol, X_ref);
        if (two_view)
          Zelkon::triangulate(&n.pixels[0], &n.pixels[2], X, &s.K[0], &s.R[0], &s.t[0], &s.K[9],
                              &s.R[9], &s.t[3], &e, false);
        else
          Zelkon::triangulate_n(k, n.pixels.data(), X, s.K.data(), s.R.data(), s.t.data(), &e,
                                false);
        cost = two_view ? e * e : e * e * k;
      } else {
        cost_ref = described::directions(views, n.directions.data(), Rd.data(), td.data(), tol,
                                          X_ref);
        if (two_view)
          Zelkon::triangulate(&n.directions[0], &n.directions[3], X, &Rd[0], &td[0], &Rd[9],
                              &td[3], &e);
        else
          Zelkon::triangulate_n(k, n.directions.data(), X, Rd.data(), td.data(), &e);
        cost = two_view ? e : e * e * k / 2;
      }
      const std::string what = "trial " + std::to_string(trial) + " form " + std::to_string(form);
      const double scale = max_abs(X_ref, 3) + 6;  // about the distance to the cameras
      const double dp = max_diff(X, X_ref, 3) / scale;
      const bool well_scaled = std::fabs(X_ref[0]) > 0.05 && std::fabs(X_ref[1]) > 0.05 &&
                               std::fabs(X_ref[2]) > 0.05;
      if (noise == 0) {
        EXPECT_LE(dp, 1e-12) << what;
        EXPECT_LE(cost, 1e-24) << what;
      } else {
        EXPECT_LE(dp, well_scaled && two_view ? 1e-7 : 1e-5) << what;
        EXPECT_LE(cost, cost_ref * (1 + 1e-9)) << what;
      }
    }
  }
}

// Near-degenerate geometry: views whose centres lie 1e-2 to 1e-4 apart at 6 units from the
// point (parallax of a few pixels or less), 0.3 px noise. Depth is then barely determined and
// both refinements stop in a long flat valley; the point never fits worse than MINPACK's.
TEST(Equivalence, NarrowBaselinesFitNoWorse) {
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0, 0.3);
  std::uniform_real_distribution<double> box(-1, 1);
  for (int trial = 0; trial < 90; trial++) {
    const double baseline = std::pow(10.0, -2 - trial % 3);
    const int k = 2 + trial % 2;
    Scene s = make_scene(k);
    // Every view turned as view i of make_scene, its centre on a short line.
    for (int i = 0; i < k; i++) {
      const double C[3] = {baseline * i, 0.3 * baseline * i, -6};
      for (int r = 0; r < 3; r++)
        s.t[3 * i + r] = -(s.R[9 * i + 3 * r] * C[0] + s.R[9 * i + 3 * r + 1] * C[1] +
                           s.R[9 * i + 3 * r + 2] * C[2]);
    }
    const double X0[3] = {0.3 * box(rng), 0.3 * box(rng), 0.3 * box(rng)};
    std::vector<double> uv = s.pixels(X0);
    for (double& v : uv) v += noise(rng);
    double X_ref[3], X[3], e;
    const double cost_ref =
        described::pinhole(k, uv.data(), s.K.data(), s.R.data(), s.t.data(), 1e-5, X_ref);
    Zelkon::triangulate_n(k, uv.data(), X, s.K.data(), s.R.data(), s.t.data(), &e, false);
    EXPECT_LE(e * e * k, cost_ref * (1 + 1e-9) + 1e-20) << "trial " << trial << " baseline "
                                                         << baseline;
  }
}

}  // namespace
}  // namespace triangulation_test
