// estimate_homography, estimate_fundamental and decompose_homography against synthetic truth:
// the model and the inliers under noise and outliers, the minimal and linear solvers, the
// refiners' convergence, degenerate samples and refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "relative/projective.h"
#include "robust/projective_estimators.h"
#include "zelkon/rotation.h"
#include "zelkon/two_view.h"

namespace Zelkon {
namespace {

// Builds two-view scenes with known motion and plane, then compares the estimators and their
// detail helpers with that truth. MakeViews is the common source: it projects random points into
// two pinhole images, displaces a chosen share of the second-image points and returns the matches
// together with the true pose, plane and homography. The public estimators are tested through
// their result structs, while solvers, refiners and residuals are called directly with row-major
// nine-element matrices and index lists. The last test checks the residuals' analytic Jacobians
// against central differences.
constexpr double kF = 800, kCx = 320, kCy = 240;

// Pixels are stored interleaved, so match k sits at [2 * k] and [2 * k + 1]. clean2 holds the
// exact projection in image 2 for outliers too, and clean[k] is nonzero where p2 was not
// displaced. normal, d and H are filled for depth scenes as well, although the points there do not
// lie on that plane.
struct Views {
  double R[3][3], t[3];  // x2 = R x1 + t (|t| = 0.6)
  double normal[3], d;   // the plane normal . X = d of the planar scenes
  std::vector<double> p1, p2, clean2;
  std::vector<char> clean;
  double H[3][3];  // of the plane, in pixels
};

// Points 4 to 8 in front (or on the plane), inliers with noise clamped below `noise` px,
// outliers moved 30 to 100 px in image 2 (across their epipolar line, for depth scenes).
Views MakeViews(int n, double outliers, double noise, bool planar, unsigned seed) {
  // Everything random comes from the one generator, so adding, removing or reordering a draw
  // changes the rest of the scene for each seed. The standard leaves the distributions' algorithms
  // to the library, so a seed may give other scenes elsewhere; bounds in the tests should not be
  // tuned to one exact scene.
  Views v;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
  // A normal distribution needs a positive deviation, so zero noise gets a placeholder of 1;
  // jitter then never draws from it.
  std::normal_distribution<double> g(0, noise > 0 ? noise / 2 : 1);
  EulerAngleOPK2Matrix(v.R, 0.1 * sym(rng), 0.1 * sym(rng), 0.1 * sym(rng));
  const double C[3] = {0.6, 0.05 * sym(rng), 0.05 * sym(rng)};
  // C is the second camera's centre in the first camera's frame. From x2 = R (x1 - C) follows t =
  // -R C, so the baseline runs mostly along x.
  for (int i = 0; i < 3; ++i) v.t[i] = -(v.R[i][0] * C[0] + v.R[i][1] * C[1] + v.R[i][2] * C[2]);
  const double nx = 0.2 * sym(rng), ny = 0.2 * sym(rng), nn = std::sqrt(nx * nx + ny * ny + 1);
  v.normal[0] = nx / nn, v.normal[1] = ny / nn, v.normal[2] = 1 / nn;
  // This choice of d puts the plane at depth 6 on the optical axis: the ray (0, 0, 1) gives z = d
  // / normal[2] = 6 whatever the tilt.
  v.d = 6.0 * v.normal[2];
  // H = K (R + t n^T / d) K^-1.
  double A[3][3], K[3][3] = {{kF, 0, kCx}, {0, kF, kCy}, {0, 0, 1}},
                  Ki[3][3] = {{1 / kF, 0, -kCx / kF}, {0, 1 / kF, -kCy / kF}, {0, 0, 1}};
  // On the plane normal . X / d is 1, so t can be multiplied by it without changing x2. That turns
  // R X + t into the single matrix A = R + t n^T / d acting on X.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[i][j] = v.R[i][j] + v.t[i] * v.normal[j] / v.d;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) s += K[i][a] * A[a][b] * Ki[b][j];
      v.H[i][j] = s;
    }
  // The outliers are the first accepted points, not a random subset: 0.3 of 500 makes indices 0 to
  // 149 outliers and the rest true matches.
  const int bad = static_cast<int>(std::lround(outliers * n));
  while (static_cast<int>(v.clean.size()) < n) {
    const double u = 640 * unit(rng), w = 480 * unit(rng);
    const double ray[3] = {(u - kCx) / kF, (w - kCy) / kF, 1};
    // For planar scenes z solves normal . (z * ray) = d. With the tilt limited to 0.2 and rays
    // within 0.4 by 0.3, the denominator stays positive and the depth falls between about 5.2 and
    // 7.
    const double z = planar ? v.d / (v.normal[0] * ray[0] + v.normal[1] * ray[1] + v.normal[2])
                            : 4 + 4 * unit(rng);
    double x2[3];
    for (int i = 0; i < 3; ++i)
      x2[i] = z * (v.R[i][0] * ray[0] + v.R[i][1] * ray[1] + v.R[i][2] * ray[2]) + v.t[i];
    const double u2 = kF * x2[0] / x2[2] + kCx, w2 = kF * x2[1] / x2[2] + kCy;
    // A point that leaves image 2 is dropped before anything is stored, so the arrays stay in step
    // and the loop draws again until n points are accepted.
    if (u2 < 0 || u2 > 640 || w2 < 0 || w2 > 480) continue;
    const bool clean = static_cast<int>(v.clean.size()) >= bad;
    // Each coordinate is clamped to the noise and scaled by 0.7, so the 2-D shift is at most 0.7 *
    // sqrt(2) = 0.99 times the noise. This keeps true matches within a known distance of their
    // exact position.
    auto jitter = [&]() {
      return noise > 0 ? std::fmax(-noise, std::fmin(noise, g(rng))) * 0.7 : 0.0;
    };
    v.p1.push_back(u + jitter());
    v.p1.push_back(w + jitter());
    v.clean2.push_back(u2);
    v.clean2.push_back(w2);
    if (clean) {
      v.p2.push_back(u2 + jitter());
      v.p2.push_back(w2 + jitter());
    } else {
      // Any direction will do for planar scenes, since a homography predicts a point. The draw is
      // made for depth scenes too, where the angle is then replaced.
      double a = 2 * M_PI * unit(rng);
      if (!planar) {
        // The epipolar line of image 1's point passes through the epipole's image and u2.
        const double e[2] = {kF * v.t[0] / v.t[2] + kCx, kF * v.t[1] / v.t[2] + kCy};
        // With (dx, dy) the direction from the epipole to the point, atan2(dx, -dy) is the angle
        // of (-dy, dx), at right angles to the epipolar line. A shift along the line would leave
        // the epipolar error at zero, and the outlier would look like an inlier.
        a = std::atan2(u2 - e[0], -(w2 - e[1]));  // perpendicular to it
      }
      const double r = (unit(rng) < 0.5 ? -1 : 1) * (30 + 70 * unit(rng));
      v.p2.push_back(u2 + r * std::cos(a));
      v.p2.push_back(w2 + r * std::sin(a));
    }
    v.clean.push_back(clean);
  }
  return v;
}

TEST(Homography, RecoversThePlanesHomographyAndItsInliers) {
  const struct {
    const char* name;
    int n;
    double outliers, noise, transfer;  // largest transfer error of the clean points, px
  } cases[] = {
      {"noise-free", 40, 0.0, 0.0, 1e-7},
      {"noise-free, 60 % outliers", 200, 0.6, 0.0, 1e-7},
      {"1 px noise, 30 % outliers", 500, 0.3, 1.0, 0.5},
      {"1 px noise, 70 % outliers", 300, 0.7, 1.0, 0.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Views v = MakeViews(c.n, c.outliers, c.noise, true, 3);
    TwoViewOptions o;
    // The threshold exceeds the combined jitter of both images in the noisy cases, while the
    // outliers lie at least 30 px away.
    o.max_error = c.noise > 0 ? 2.0 : 0.5;
    const HomographyResult r = estimate_homography(c.n, v.p1.data(), v.p2.data(), o);
    ASSERT_TRUE(r.success) << r.message;
    double worst = 0;
    for (int k = 0; k < c.n; ++k) {
      if (!v.clean[k]) continue;
      // The noise-free position of image 1's point carried by both homographies.
      const double H[9] = {r.H[0][0], r.H[0][1], r.H[0][2], r.H[1][0], r.H[1][1],
                           r.H[1][2], r.H[2][0], r.H[2][1], r.H[2][2]};
      worst =
          std::fmax(worst, std::sqrt(detail::transfer_squared(H, v.p1.data(), v.clean2.data(), k)));
    }
    // The estimate carries image 1's jittered point, but clean2 comes from the unjittered one, so
    // the bound grows by twice the noise: 0.5 + 2 = 2.5 px for the third case, and just 1e-7 px
    // without noise.
    EXPECT_LT(worst, c.transfer + 2 * c.noise);
    int wrong = 0, count = 0;
    for (int k = 0; k < c.n; ++k) {
      count += r.inliers[k];
      wrong += r.inliers[k] && !v.clean[k];
    }
    // inlier_count must agree with the mask, whose entries are summed here as 0 or 1.
    EXPECT_EQ(count, r.inlier_count);
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(r.rms, o.max_error);
    // Fixes the scale of the returned matrix: its last entry is 1.
    EXPECT_NEAR(r.H[2][2], 1.0, 1e-12);
  }
}

TEST(Homography, DecompositionHoldsTheTrueMotionAndPlane) {
  const CameraModel cam = CameraModel::pinhole(kF, kF, kCx, kCy);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const Views v = MakeViews(10, 0, 0, true, seed);
    double H[3][3];
    // A homography is defined up to a factor, so the decomposition has to remove both the scale
    // and the negative sign before it can tell the plane's side.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) H[i][j] = -2.5 * v.H[i][j];  // any scale and sign
    HomographyMotion m[4];
    const int count = decompose_homography(H, cam, cam, m);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 4);
    // The length of t and the distance of the plane cannot be separated from H, so the translation
    // is compared as a unit vector.
    const double tn = std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]);
    bool found = false;
    for (int s = 0; s < count; ++s) {
      double dr = 0, dt = 0, dn = 0;
      for (int i = 0; i < 3; ++i) {
        dt = std::fmax(dt, std::fabs(m[s].pose.t[i] - v.t[i] / tn));
        dn = std::fmax(dn, std::fabs(m[s].normal[i] - v.normal[i]));
        for (int j = 0; j < 3; ++j) dr = std::fmax(dr, std::fabs(m[s].pose.R[i][j] - v.R[i][j]));
      }
      // Rotation, translation and normal must match within the same candidate; three partial
      // matches spread over different candidates do not count.
      found |= dr < 1e-9 && dt < 1e-9 && dn < 1e-9;
      EXPECT_GT(m[s].normal[2], 0.0);  // the visibility test
    }
    EXPECT_TRUE(found) << "seed " << seed;
  }
  // A rotation has no plane; a singular or non-finite H gives nothing.
  const double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double singular[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  const double nan[3][3] = {{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  HomographyMotion m[4];
  EXPECT_EQ(decompose_homography(rotation, cam, cam, m), 0);
  EXPECT_EQ(decompose_homography(singular, cam, cam, m), 0);
  EXPECT_EQ(decompose_homography(nan, cam, cam, m), 0);
}

TEST(Fundamental, RecoversTheEpipolarGeometryAndItsInliers) {
  const struct {
    const char* name;
    int n;
    double outliers, noise, sampson;  // largest Sampson error of the noise-free points, px
  } cases[] = {
      {"noise-free", 40, 0.0, 0.0, 1e-6},
      {"noise-free, 50 % outliers", 200, 0.5, 0.0, 1e-6},
      {"1 px noise, 30 % outliers", 500, 0.3, 1.0, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Views v = MakeViews(c.n, c.outliers, c.noise, false, 5);
    TwoViewOptions o;
    // The epipolar error sees only the offset across the line, and the threshold is set tighter
    // than the homography test's 2 px.
    o.max_error = c.noise > 0 ? 1.5 : 0.5;
    const FundamentalResult r = estimate_fundamental(c.n, v.p1.data(), v.p2.data(), o);
    ASSERT_TRUE(r.success) << r.message;
    const double F[9] = {r.F[0][0], r.F[0][1], r.F[0][2], r.F[1][0], r.F[1][1],
                         r.F[1][2], r.F[2][0], r.F[2][1], r.F[2][2]};
    // F has no natural scale, so unit Frobenius norm is part of the result's contract. It also
    // gives the absolute determinant bound below a meaning, because the determinant grows with the
    // cube of the scale.
    double norm = 0;
    for (double f : F) norm += f * f;
    EXPECT_NEAR(norm, 1.0, 1e-12);
    // Rank 2.
    const double det = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) +
                       F[2] * (F[3] * F[7] - F[4] * F[6]);
    EXPECT_LT(std::fabs(det), 1e-12);
    // The noise-free matches (image 1's observed point, its true partner on the epipolar line
    // of the truth) lie near the estimated epipolar lines.
    double worst = 0;
    for (int k = 0; k < c.n; ++k)
      if (v.clean[k] && c.noise == 0)
        worst = std::fmax(worst, std::sqrt(detail::fundamental_sampson_squared(
                                     F, v.p1.data(), v.clean2.data(), k)));
    EXPECT_LT(worst, c.sampson);
    int wrong = 0;
    for (int k = 0; k < c.n; ++k) wrong += r.inliers[k] && !v.clean[k];
    // Integer division allows 4 wrong matches of 200 and 10 of 500; without outliers none is
    // allowed.
    EXPECT_LE(wrong, c.outliers > 0 ? c.n / 50 : 0);  // an outlier may fall near its line
    EXPECT_LE(r.rms, o.max_error);
  }
}

TEST(Fundamental, SevenAndEightPointSolversAreExact) {
  const Views v = MakeViews(8, 0, 0, false, 9);
  const int idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Seven matches leave a two-dimensional family of matrices, and det F = 0 is a cubic along it,
  // hence room for three solutions. A real cubic has at least one real root, which is why a count
  // of zero fails the test.
  double F7[3][9];
  const int count = detail::fundamental_7pt(v.p1.data(), v.p2.data(), idx, F7);
  ASSERT_GE(count, 1);
  double F8[9];
  ASSERT_TRUE(detail::fundamental_8pt(v.p1.data(), v.p2.data(), idx, 8, F8));
  // The eighth point checks the seven-point solutions: one of them is the truth.
  double best = INFINITY;
  for (int s = 0; s < count; ++s)
    best = std::fmin(best, detail::fundamental_sampson_squared(F7[s], v.p1.data(), v.p2.data(), 7));
  EXPECT_LT(std::sqrt(best), 1e-6);
  // With exact matches the linear solution fits its own eight points to rounding error, so they
  // can serve as the check.
  for (int k = 0; k < 8; ++k)
    EXPECT_LT(std::sqrt(detail::fundamental_sampson_squared(F8, v.p1.data(), v.p2.data(), k)),
              1e-6);
}

TEST(Homography, FourPointBasisMethodEqualsTheNormalisedDLT) {
  // The samples' solver replaces the normalised four-point DLT: the same homography to 1e-9
  // relative on random four-point sets, near-degenerate ones included.
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(0, 640), v(0, 480), small(-1e-3, 1e-3);
  const int idx[4] = {0, 1, 2, 3};
  double worst = 0;
  // The two point sets are drawn independently, with no scene behind them: four pairs in general
  // position determine a homography exactly, so both solvers must find the same one.
  for (int trial = 0; trial < 2000; ++trial) {
    double p1[8], p2[8];
    for (int i = 0; i < 4; ++i) p1[2 * i] = u(rng), p1[2 * i + 1] = v(rng);
    for (int i = 0; i < 4; ++i) p2[2 * i] = u(rng), p2[2 * i + 1] = v(rng);
    // Every tenth trial puts point 3 within 0.02 px per axis of the midpoint of points 0 and 1,
    // which makes the system badly conditioned.
    if (trial % 10 == 0)  // the fourth point close to the line of two others
      for (int i = 0; i < 2; ++i) p1[6 + i] = 0.5 * (p1[i] + p1[2 + i]) + 20 * small(rng);
    // Sets that the collinearity test refuses have no usable homography and are left out; the
    // remaining ones must be solved by both methods.
    if (detail::has_collinear_triple(p1, idx, 4) || detail::has_collinear_triple(p2, idx, 4)) continue;
    double a[9], b[9];
    ASSERT_TRUE(detail::homography_4pt(p1, p2, idx, a));
    ASSERT_TRUE(detail::homography_dlt(p1, p2, idx, 4, b));
    double na = 0, d = 0;
    // The entries are subtracted directly, without rescaling, so both solvers must return the same
    // scale and sign. The largest difference is measured against the DLT's largest entry.
    for (int i = 0; i < 9; ++i) na = std::fmax(na, std::fabs(b[i])), d = std::fmax(d, std::fabs(a[i] - b[i]));
    worst = std::fmax(worst, d / na);
  }
  EXPECT_LT(worst, 1e-9);
}

TEST(Homography, DegenerateSamplesAreSkipped) {
  const double p[] = {0, 0, 1, 1, 2, 2, 5, 0};  // three on the diagonal
  const int idx[4] = {0, 1, 2, 3};
  EXPECT_TRUE(detail::has_collinear_triple(p, idx, 4));
  const double q[] = {0, 0, 1, 0, 0, 1, 1, 1};
  EXPECT_FALSE(detail::has_collinear_triple(q, idx, 4));
  // Every match on one line in image 1: no homography is reported.
  std::vector<double> p1, p2;
  // Image 1's points follow a line of slope 3/7, while the modulo terms scatter image 2's: k = 2
  // gives y = 48 and k = 3 gives y = 41. The degeneracy therefore lies in image 1 alone, and a
  // check of image 2 would not find it.
  for (int k = 0; k < 30; ++k) {
    p1.push_back(10 + 7 * k), p1.push_back(20 + 3 * k);
    p2.push_back(15 + 6 * k + (k % 4)), p2.push_back(40 + 2 * k * k % 17);
  }
  EXPECT_FALSE(estimate_homography(30, p1.data(), p2.data(), TwoViewOptions()).success);
}

TEST(Homography, RefinementsReachTheNoiseFreeModelFromAPerturbedOne) {
  const Views v = MakeViews(60, 0, 0, true, 12);
  std::vector<int> idx(60);
  for (int k = 0; k < 60; ++k) idx[k] = k;
  double H[9];
  // The columns are scaled by 0.999, 1 and 1.001, so the start is a different homography and not a
  // rescaled copy of the truth, which would need no refinement.
  for (int i = 0; i < 9; ++i) H[i] = v.H[i / 3][i % 3] / v.H[2][2] * (1 + 1e-3 * ((i % 3) - 1));
  // Restores the unit last entry that the perturbation changed, since the refiner's eight free
  // parameters leave it fixed.
  H[8] = 1.0;
  ASSERT_TRUE(detail::refine_homography(v.p1.data(), v.p2.data(), idx.data(), 60, 0.0, 50, H));
  // The bound is on the squared error: 1e-16 means 1e-8 px.
  for (int k = 0; k < 60; ++k)
    EXPECT_LT(detail::transfer_squared(H, v.p1.data(), v.p2.data(), k), 1e-16);
  const Views w = MakeViews(60, 0, 0, false, 13);
  double F[9];
  ASSERT_TRUE(detail::fundamental_8pt(w.p1.data(), w.p2.data(), idx.data(), 60, F));
  // Changing two entries by 1 % in opposite directions moves F away from the solution and in
  // general off rank 2, so the refiner has to restore both the fit and the rank.
  F[0] *= 1.01;
  F[4] *= 0.99;
  ASSERT_TRUE(detail::refine_fundamental(w.p1.data(), w.p2.data(), idx.data(), 60, 0.0, 50, F));
  for (int k = 0; k < 60; ++k)
    EXPECT_LT(std::sqrt(detail::fundamental_sampson_squared(F, w.p1.data(), w.p2.data(), k)), 1e-7);
}

TEST(ProjectiveEstimators, RefuseBadInputThroughTheResult) {
  const Views v = MakeViews(20, 0, 0, true, 2);
  std::vector<double> bad = v.p2;
  // Index 5 is the y coordinate of the third match, so the check has to look past the first
  // entries and at both coordinates.
  bad[5] = INFINITY;
  TwoViewOptions zero;
  zero.max_error = 0;
  // The pointers refer to the vectors of v and bad, which must stay alive and unresized while the
  // cases run.
  const struct {
    const char* name;
    int n;
    const double* a;
    const double* b;
    TwoViewOptions o;
    const char* part;
  } cases[] = {
      {"three matches", 3, v.p1.data(), v.p2.data(), {}, "at least 4"},
      {"null pixels1", 20, nullptr, v.p2.data(), {}, "pixels1 is null"},
      {"infinite pixel", 20, v.p1.data(), bad.data(), {}, "non-finite"},
      {"zero threshold", 20, v.p1.data(), v.p2.data(), zero, "max_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HomographyResult h = estimate_homography(c.n, c.a, c.b, c.o);
    EXPECT_FALSE(h.success);
    EXPECT_TRUE(h.inliers.empty());
    EXPECT_NE(std::string(h.message).find(c.part), std::string::npos) << h.message;
    // The message is matched for the homography alone because the minimum count in it differs
    // between the estimators; here refusal and an empty mask are enough.
    const FundamentalResult f = estimate_fundamental(c.n, c.a, c.b, c.o);
    EXPECT_FALSE(f.success);
    EXPECT_TRUE(f.inliers.empty());
  }
  // Six matches satisfy the homography's minimum of four but not the fundamental matrix's seven,
  // so this pins the second limit separately.
  const FundamentalResult six = estimate_fundamental(6, v.p1.data(), v.p2.data(), TwoViewOptions());
  EXPECT_NE(std::string(six.message).find("at least 7"), std::string::npos);
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

TEST(ProjectiveRefinement, JacobiansMatchFiniteDifferences) {
  // Noise keeps the residuals away from zero, where an error in a term multiplied by the residual
  // would not show in the Jacobian.
  const Views v = MakeViews(6, 0, 1.0, false, 21);
  // Homography: any H near the plane's, the eight free parameters.
  double h[9];
  // Offsets of 1e-4 to 8e-4 move the matrix off the plane's homography; h[8] stays exactly 1
  // because it is not a parameter.
  for (int i = 0; i < 9; ++i) h[i] = v.H[i / 3][i % 3] / v.H[2][2] + (i < 8 ? 1e-4 * (i + 1) : 0.0);
  for (int k = 0; k < 6; ++k) {
    double r[2], J[2][8];
    ASSERT_TRUE(detail::homography_residual(h, v.p1.data(), v.p2.data(), k, r, J));
    for (int q = 0; q < 8; ++q) {
      // The step grows with the parameter, as the entries range from tiny perspective terms to
      // pixel offsets in the hundreds: h = 1 gives 2e-7, and a near-zero entry still gets 1e-7.
      const double step = 1e-7 * (1.0 + std::fabs(h[q]));
      double hp[9], hm[9], rp[2], rm[2], Jt[2][8];
      for (int i = 0; i < 9; ++i) hp[i] = hm[i] = h[i];
      hp[q] += step;
      hm[q] -= step;
      detail::homography_residual(hp, v.p1.data(), v.p2.data(), k, rp, Jt);
      detail::homography_residual(hm, v.p1.data(), v.p2.data(), k, rm, Jt);
      for (int a = 0; a < 2; ++a) {
        // A central difference cancels the second-order term, so its truncation error shrinks with
        // the square of the step.
        const double numeric = (rp[a] - rm[a]) / (2 * step);
        // The tolerance is absolute for small derivatives and relative for large ones: a
        // derivative of 1000 may differ by about 0.01.
        EXPECT_NEAR(J[a][q], numeric, 1e-5 * (1.0 + std::fabs(numeric))) << "h" << q;
      }
    }
  }
  // Fundamental matrix: F = U diag(1, s, 0) V^T, moved as the refiner moves it.
  double U[3][3], V[3][3];
  EulerAngleOPK2Matrix(U, 0.3, -0.2, 0.7);
  EulerAngleOPK2Matrix(V, -0.1, 0.4, 0.2);
  const double s = 0.6;
  // Rodrigues' formula, Q = I + a W + b W^2, with Q multiplied from the left. The side matters: R
  // Q would turn about other axes and give derivatives that do not match the refiner's.
  auto rotate = [](const double R[3][3], const double* w, double out[3][3]) {
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double W[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    // Both factors take their limits, 1 and 0.5, at zero angle to avoid 0 / 0. That case occurs in
    // each evaluation below, because a step moves at most one of U and V.
    const double a = angle > 0 ? std::sin(angle) / angle : 1.0;
    const double b = angle > 0 ? (1 - std::cos(angle)) / (angle * angle) : 0.5;
    double Q[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double W2 = 0;
        for (int l = 0; l < 3; ++l) W2 += W[i][l] * W[l][j];
        Q[i][j] = (i == j) + a * W[i][j] + b * W2;
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        out[i][j] = Q[i][0] * R[0][j] + Q[i][1] * R[1][j] + Q[i][2] * R[2][j];
  };
  for (int k = 0; k < 6; ++k) {
    double r, J[7];
    ASSERT_TRUE(detail::fundamental_residual(U, V, s, v.p1.data(), v.p2.data(), k, &r, J));
    for (int q = 0; q < 7; ++q) {
      const double step = 1e-6;
      double value[2];
      for (int side = 0; side < 2; ++side) {
        // The seven parameters are a rotation vector for U (0 to 2), one for V (3 to 5) and an
        // increment of s (6). For q = 4 only V turns, about the y axis, while U and s keep their
        // values.
        double d[7] = {};
        d[q] = side == 0 ? step : -step;
        double U2[3][3], V2[3][3], Jt[7];
        rotate(U, d, U2);
        rotate(V, d + 3, V2);
        detail::fundamental_residual(U2, V2, s + d[6], v.p1.data(), v.p2.data(), k, &value[side],
                                     Jt);
      }
      const double numeric = (value[0] - value[1]) / (2 * step);
      EXPECT_NEAR(J[q], numeric, 1e-5 * (1.0 + std::fabs(numeric))) << "parameter " << q;
    }
  }
}

}  // namespace
}  // namespace Zelkon
