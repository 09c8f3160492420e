// The cheap checks that skip impossible homography and fundamental-matrix samples before the
// work (the triples' turning sense, the oriented epipolar constraint), and the seven-point
// solver's null space against an independent one (SVD and the companion matrix's eigenvalues),
// and the scoring's four-lane errors against the per-match ones.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "numeric/simd.h"
#include "relative/projective.h"
#include "robust/projective_estimators.h"

namespace Zelkon {
namespace {

constexpr double kF = 800, kCx = 320, kCy = 240;

// Pixels of points X (camera-1 frame) in both cameras, x2 = R X + t; depths may be negative.
struct Pair {
  double p1[2], p2[2];
};
Pair Project(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const Eigen::Vector3d& X) {
  const Eigen::Vector3d y = R * X + t;
  return {{kF * X[0] / X[2] + kCx, kF * X[1] / X[2] + kCy},
          {kF * y[0] / y[2] + kCx, kF * y[1] / y[2] + kCy}};
}

struct Motion {
  Eigen::Matrix3d R, F;
  Eigen::Vector3d t;
};
Motion RandomMotion(std::mt19937& rng) {
  std::uniform_real_distribution<double> sym(-1, 1);
  Motion m;
  m.R = Eigen::AngleAxisd(0.2 * sym(rng), Eigen::Vector3d(sym(rng), sym(rng), 1).normalized())
            .toRotationMatrix();
  m.t = Eigen::Vector3d(sym(rng), 0.3 * sym(rng), 0.3 * sym(rng));
  Eigen::Matrix3d K, tx;
  K << kF, 0, kCx, 0, kF, kCy, 0, 0, 1;
  tx << 0, -m.t[2], m.t[1], m.t[2], 0, -m.t[0], -m.t[1], m.t[0], 0;
  m.F = K.inverse().transpose() * tx * m.R * K.inverse();
  return m;
}

TEST(ProjectiveSamples, RealMatchesPassTheOrientedChecks) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
  const int idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int trial = 0; trial < 200; ++trial) {
    const Motion m = RandomMotion(rng);
    // Eight points in front of both cameras, on a plane for the homography's four.
    const Eigen::Vector3d normal = Eigen::Vector3d(0.3 * sym(rng), 0.3 * sym(rng), 1).normalized();
    double p1[16], p2[16], q1[8], q2[8];
    for (int k = 0; k < 8; ++k) {
      const Eigen::Vector3d ray((640 * unit(rng) - kCx) / kF, (480 * unit(rng) - kCy) / kF, 1);
      const Eigen::Vector3d X = ray * (k < 4 ? 6 * normal[2] / normal.dot(ray) : 4 + 4 * unit(rng));
      const Pair a = Project(m.R, m.t, X);
      const Pair b = Project(m.R, m.t, ray * (4 + 4 * unit(rng)));
      ASSERT_GT((m.R * X + m.t)[2], 0);
      for (int i = 0; i < 2; ++i) {
        p1[2 * k + i] = b.p1[i], p2[2 * k + i] = b.p2[i];
        if (k < 4) {
          q1[2 * k + i] = a.p1[i];
          q2[2 * k + i] = a.p2[i];
        }
      }
    }
    if (!detail::has_collinear_triple(q1, idx, 4) && !detail::has_collinear_triple(q2, idx, 4)) {
      EXPECT_TRUE(detail::homography_sample_oriented(q1, q2, idx)) << trial;
    }
    double F[9];
    for (int i = 0; i < 9; ++i) F[i] = m.F(i / 3, i % 3);
    EXPECT_TRUE(detail::fundamental_oriented(F, p1, p2, idx, 8)) << trial;
    // The sign of F does not matter.
    for (double& f : F) f = -f;
    EXPECT_TRUE(detail::fundamental_oriented(F, p1, p2, idx, 8)) << trial;
  }
}

TEST(ProjectiveSamples, ImpossibleSamplesAreRefused) {
  // A square seen as a bow-tie: two of its corners swapped in image 2.
  const double square[8] = {0, 0, 100, 0, 100, 100, 0, 100};
  const double bowtie[8] = {0, 0, 100, 0, 0, 100, 100, 100};
  const int idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_TRUE(detail::homography_sample_oriented(square, square, idx));
  EXPECT_FALSE(detail::homography_sample_oriented(square, bowtie, idx));
  const double line[8] = {0, 0, 10, 10, 20, 20, 0, 50};
  EXPECT_FALSE(detail::homography_sample_oriented(line, square, idx));
  // Seven matches in front of both cameras and one in front of camera 1 but behind camera 2
  // (which sits 3 ahead): all eight fit the epipolar geometry, the eighth against its sense.
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
  const int trials = 100;
  int refused = 0;
  for (int trial = 0; trial < trials; ++trial) {
    Motion m = RandomMotion(rng);
    m.t = Eigen::Vector3d(0.3 * sym(rng), 0.3 * sym(rng), -3.0);
    Eigen::Matrix3d K, tx;
    K << kF, 0, kCx, 0, kF, kCy, 0, 0, 1;
    tx << 0, -m.t[2], m.t[1], m.t[2], 0, -m.t[0], -m.t[1], m.t[0], 0;
    m.F = K.inverse().transpose() * tx * m.R * K.inverse();
    double p1[16], p2[16];
    for (int k = 0; k < 8; ++k) {
      const Eigen::Vector3d ray((640 * unit(rng) - kCx) / kF, (480 * unit(rng) - kCy) / kF, 1);
      const Eigen::Vector3d X = ray * (k < 7 ? 5 + 4 * unit(rng) : 0.5 + unit(rng));
      ASSERT_EQ((m.R * X + m.t)[2] > 0, k < 7);
      const Pair q = Project(m.R, m.t, X);
      for (int i = 0; i < 2; ++i) p1[2 * k + i] = q.p1[i], p2[2 * k + i] = q.p2[i];
    }
    double F[9];
    for (int i = 0; i < 9; ++i) F[i] = m.F(i / 3, i % 3);
    EXPECT_TRUE(detail::fundamental_oriented(F, p1, p2, idx, 7));
    refused += !detail::fundamental_oriented(F, p1, p2, idx, 8);
  }
  EXPECT_EQ(refused, trials);
}

// The seven-point matrices of a sample by an independent route: the null space by SVD and the
// cubic's real roots as eigenvalues of its companion matrix.
std::vector<Eigen::Matrix3d> SevenPointReference(const double* p1, const double* p2) {
  Eigen::Matrix<double, 7, 9> A;
  for (int j = 0; j < 7; ++j) {
    // Pixels scaled by a fixed map T to about [-1, 1]: F = T^T F' T.
    const double x = (p1[2 * j] - 320) / 400, y = (p1[2 * j + 1] - 240) / 400,
                 u = (p2[2 * j] - 320) / 400, v = (p2[2 * j + 1] - 240) / 400;
    A.row(j) << u * x, u * y, u, v * x, v * y, v, x, y, 1;
  }
  const Eigen::JacobiSVD<Eigen::Matrix<double, 7, 9>> svd(A, Eigen::ComputeFullV);
  Eigen::Matrix3d F1, F2;
  for (int i = 0; i < 9; ++i) {
    F1(i / 3, i % 3) = svd.matrixV()(i, 7);
    F2(i / 3, i % 3) = svd.matrixV()(i, 8);
  }
  // det(F1 + a F2) from four values, then its roots.
  double d[4];
  const double at[4] = {-1, 0, 1, 2};
  for (int i = 0; i < 4; ++i) d[i] = (F1 + at[i] * F2).determinant();
  Eigen::Matrix4d V;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) V(i, j) = std::pow(at[i], j);
  const Eigen::Vector4d c = V.fullPivLu().solve(Eigen::Vector4d(d[0], d[1], d[2], d[3]));
  Eigen::Matrix3d companion = Eigen::Matrix3d::Zero();
  companion(1, 0) = companion(2, 1) = 1;
  for (int i = 0; i < 3; ++i) companion(i, 2) = -c[i] / c[3];
  std::vector<Eigen::Matrix3d> out;
  for (const auto& root : Eigen::EigenSolver<Eigen::Matrix3d>(companion).eigenvalues())
    if (std::fabs(root.imag()) < 1e-9 * (1 + std::fabs(root.real()))) {
      Eigen::Matrix3d T;
      T << 1 / 400.0, 0, -320 / 400.0, 0, 1 / 400.0, -240 / 400.0, 0, 0, 1;
      const Eigen::Matrix3d F = T.transpose() * (F1 + root.real() * F2) * T;
      out.push_back(F / F.norm());
    }
  return out;
}

TEST(ProjectiveSamples, SevenPointMatricesEqualAnIndependentSolution) {
  // Noisy and contaminated samples: the same matrices (up to sign) to 1e-7 whenever the
  // reference's roots are well apart.
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> unit(0, 1);
  const int idx[7] = {0, 1, 2, 3, 4, 5, 6};
  int compared = 0;
  for (int trial = 0; trial < 500; ++trial) {
    double p1[14], p2[14];
    for (int k = 0; k < 14; k += 2) {
      p1[k] = 640 * unit(rng), p1[k + 1] = 480 * unit(rng);
      p2[k] = 640 * unit(rng), p2[k + 1] = 480 * unit(rng);
    }
    double F[3][9];
    const int count = detail::fundamental_7pt(p1, p2, idx, F);
    const std::vector<Eigen::Matrix3d> ref = SevenPointReference(p1, p2);
    bool apart = true;
    for (std::size_t a = 0; a < ref.size(); ++a)
      for (std::size_t b = a + 1; b < ref.size(); ++b)
        apart &= std::fmin((ref[a] - ref[b]).norm(), (ref[a] + ref[b]).norm()) > 1e-3;
    if (!apart) continue;
    ++compared;
    ASSERT_EQ(count, static_cast<int>(ref.size())) << trial;
    for (const Eigen::Matrix3d& R : ref) {
      double best = INFINITY;
      for (int s = 0; s < count; ++s) {
        const Eigen::Matrix3d G = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(F[s]);
        best = std::fmin(best, std::fmin((G - R).norm(), (G + R).norm()));
      }
      EXPECT_LT(best, 1e-7) << trial;
    }
  }
  EXPECT_GT(compared, 400);
}

// The scoring's lanes give the per-match errors bit for bit; where those are +infinity a lane
// may hold infinity or NaN (both score as an outlier).
template <class Estimator>
void ExpectLanesEqualTheMatchErrors(const double* model, const double* p1, const double* p2,
                                    int n) {
  Estimator est;
  est.p1 = p1;
  est.p2 = p2;
  detail::Matrix3x3 M;
  for (int i = 0; i < 9; ++i) M.m[i] = model[i];
  for (int k = 0; k + 4 <= n; k += 4) {
    detail::Double4 x, y, u, v, e;
    for (int l = 0; l < 4; ++l) {
      x[l] = p1[2 * (k + l)], y[l] = p1[2 * (k + l) + 1];
      u[l] = p2[2 * (k + l)], v[l] = p2[2 * (k + l) + 1];
    }
    Estimator::lane_squared_error(M.m, x, y, u, v, &e);
    for (int l = 0; l < 4; ++l) {
      const double want = est.squared_error(M, k + l);
      double one;
      Estimator::lane_squared_error(M.m, x[l], y[l], u[l], v[l], &one);
      if (std::isfinite(want)) {
        EXPECT_EQ(e[l], want);
        EXPECT_EQ(one, want);
      } else {
        EXPECT_FALSE(e[l] < INFINITY);
        EXPECT_FALSE(one < INFINITY);
      }
    }
  }
}

TEST(ProjectiveSamples, ScoringLanesEqualTheMatchErrors) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> p1(2 * 64), p2(2 * 64);
  for (int k = 0; k < 128; k += 2) {
    p1[k] = 640 * unit(rng), p1[k + 1] = 480 * unit(rng);
    p2[k] = 640 * unit(rng), p2[k + 1] = 480 * unit(rng);
  }
  // Matches at the epipoles and on the vanishing line: the degenerate lanes.
  const double F[9] = {0, -1, 7, 1, 0, -100, -7, 100, 0};  // [e]x: epipoles e = (100, 7) both
  const double H[9] = {1, 0, 0, 0, 1, 0, 0.01, 0, -1};  // p1 with x = 100 maps to infinity
  p1[0] = p2[0] = 100, p1[1] = p2[1] = 7;
  const int idx[7] = {0, 1, 2, 3, 4, 5, 6};
  for (int trial = 0; trial < 50; ++trial) {
    double Fs[3][9], Hs[9];
    const int count = detail::fundamental_7pt(p1.data() + 2 * trial, p2.data() + 2 * trial, idx, Fs);
    for (int s = 0; s < count; ++s)
      ExpectLanesEqualTheMatchErrors<detail::FundamentalEstimator>(Fs[s], p1.data(), p2.data(), 64);
    if (detail::homography_4pt(p1.data() + 2 * trial, p2.data() + 2 * trial, idx, Hs))
      ExpectLanesEqualTheMatchErrors<detail::HomographyEstimator>(Hs, p1.data(), p2.data(), 64);
  }
  ExpectLanesEqualTheMatchErrors<detail::FundamentalEstimator>(F, p1.data(), p2.data(), 64);
  ExpectLanesEqualTheMatchErrors<detail::HomographyEstimator>(H, p1.data(), p2.data(), 64);
}

}  // namespace
}  // namespace Zelkon
