// The fast linear algebra of the EPnP estimators against the general routines it replaces
// (OpenCV core's SVD-based ones): the same values and vectors to rounding where the problem is
// well conditioned, and the general routine's own result where the fast form hands over to it
// (non-finite input, rank deficiency, a null space larger than the kernel).
// Internal: the EPnP steps themselves.
#include "resection/epnp_linalg.h"

#include "resection/epnp_angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "resection/epnp_common.h"
#include "resection/epnp_measurements.h"
#include "resection/epnp_fixtures.h"
#include "resection/epnp_wide.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Random orthogonal dim x dim matrix (Gram-Schmidt of Gaussian columns), row-major.
std::vector<double> random_orthogonal(std::mt19937& rng, int dim) {
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> q(dim * dim);
  for (double& v : q) v = g(rng);
  for (int j = 0; j < dim; ++j) {
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        double d = 0;
        for (int i = 0; i < dim; ++i) d += q[i * dim + j] * q[i * dim + k];
        for (int i = 0; i < dim; ++i) q[i * dim + j] -= d * q[i * dim + k];
      }
    double n = 0;
    for (int i = 0; i < dim; ++i) n += q[i * dim + j] * q[i * dim + j];
    for (int i = 0; i < dim; ++i) q[i * dim + j] /= std::sqrt(n);
  }
  return q;
}

// Q diag(values) Q^T.
std::vector<double> symmetric_with(std::mt19937& rng, const std::vector<double>& values) {
  const int dim = static_cast<int>(values.size());
  const std::vector<double> q = random_orthogonal(rng, dim);
  std::vector<double> a(dim * dim, 0.0);
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j)
      for (int k = 0; k < dim; ++k) a[i * dim + j] += q[i * dim + k] * values[k] * q[j * dim + k];
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < i; ++j) a[i * dim + j] = a[j * dim + i];  // exactly symmetric
  return a;
}

// Largest entry of P_fast - P_general, P the projector on the span of rows [first, last) of ut.
double projector_difference(const double* u1, const double* u2, int dim, int first, int last) {
  double m = 0;
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j) {
      double p1 = 0, p2 = 0;
      for (int r = first; r < last; ++r) {
        p1 += u1[r * dim + i] * u1[r * dim + j];
        p2 += u2[r * dim + i] * u2[r * dim + j];
      }
      m = std::fmax(m, std::fabs(p1 - p2));
    }
  return m;
}

bool same_bits(const double* a, const double* b, int n) {
  return std::memcmp(a, b, sizeof(double) * n) == 0;
}

// Runs both forms; compares the values to `tol` of the largest and the eigenvector spaces of
// each group of equal values (`groups` lists where each group starts, then dim).
void expect_same_decomposition(const std::vector<double>& a, int kernel,
                               const std::vector<int>& groups, double tol) {
  const int dim = static_cast<int>(std::lround(std::sqrt(a.size())));
  double d1[12], d2[12], u1[144], u2[144];
  detail::symmetric_svd(a.data(), dim, kernel, d1, u1);
  detail::symmetric_svd_general(a.data(), dim, d2, u2);
  for (int i = 0; i < dim; ++i) EXPECT_NEAR(d1[i], d2[i], tol * d2[0]) << i;
  for (std::size_t g = 0; g + 1 < groups.size(); ++g)
    EXPECT_LT(projector_difference(u1, u2, dim, groups[g], groups[g + 1]), tol) << "group " << g;
  // Orthonormal rows.
  for (int r = 0; r < dim; ++r)
    for (int s = 0; s <= r; ++s) {
      double dot = 0;
      for (int k = 0; k < dim; ++k) dot += u1[r * dim + k] * u1[s * dim + k];
      EXPECT_NEAR(dot, r == s ? 1.0 : 0.0, 1e-14);
    }
}

TEST(EpnpLinalg, SymmetricSvdMatchesTheGeneralRoutine) {
  std::mt19937 rng(7);
  for (int dim : {12, 9, 3}) {
    SCOPED_TRACE(dim);
    std::vector<double> distinct(dim), repeated(dim), semidefinite(dim);
    std::vector<int> singles, groups;
    for (int i = 0; i < dim; ++i) {
      distinct[i] = 100.0 / (i + 1);   // well separated
      repeated[i] = i < dim / 2 ? 4.0 : (i < dim - 1 ? 2.0 : 0.5);  // three clusters
      semidefinite[i] = i < dim - 4 ? 1.0 + dim - 4 - i : 0.0;  // an exact null space
      singles.push_back(i);
    }
    singles.push_back(dim);
    groups = {0, dim / 2, dim - 1, dim};
    for (int trial = 0; trial < 20; ++trial) {
      expect_same_decomposition(symmetric_with(rng, distinct), 1, singles, 1e-12);
      expect_same_decomposition(symmetric_with(rng, repeated), 1, groups, 1e-12);
    }
    if (dim > 4) {
      // A null space of the kernel's own size (4): the values below rounding, the span exact.
      const std::vector<int> kernel_groups = {0, dim - 4, dim};
      for (int trial = 0; trial < 20; ++trial)
        expect_same_decomposition(symmetric_with(rng, semidefinite), 4, kernel_groups, 1e-12);
    }
  }
}

// The normal matrices of noisy EPnP scenes: the null space (last four vectors) that the
// estimator reads is the same to rounding, scaled by how far it stands from the rest.
TEST(EpnpLinalg, SymmetricSvdOfEpnpNormalMatrices) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int n : {6, 10, 100}) {
    const test::Scene s = test::box_scene(40 + n, n);
    std::vector<double> pws = s.world, alphas(4 * n), uv(2 * n);
    double cws[4][3], moments[4][3], mean[4];
    ASSERT_EQ(detail::choose_control_points(pws.data(), n, cws), 4);
    detail::compute_barycentric_coordinates(pws.data(), n, cws, 4, alphas.data(), moments, mean);
    for (int i = 0; i < n; ++i) {
      const double* pc = &s.camera[3 * i];
      uv[2 * i] = 320 + 800 * pc[0] / pc[2] + noise(rng);
      uv[2 * i + 1] = 240 + 800 * pc[1] / pc[2] + noise(rng);
    }
    std::vector<double> mtm(144);
    detail::pinhole_MtM(alphas.data(), uv.data(), n, 4, 320, 240, 800, 800, mtm.data());
    double d1[12], d2[12], u1[144], u2[144];
    detail::symmetric_svd(mtm.data(), 12, 4, d1, u1);
    detail::symmetric_svd_general(mtm.data(), 12, d2, u2);
    // Eigenvectors move by about eps |A| / gap: the gap between the kernel and the rest.
    const double tol = 1e-14 * d2[0] / (d2[7] - d2[8]);
    SCOPED_TRACE(testing::Message() << "n " << n << " tolerance " << tol);
    EXPECT_LT(projector_difference(u1, u2, 12, 8, 12), tol);
    for (int k = 8; k < 12; ++k) {
      // Each kernel vector, up to sign, scaled by its own gaps.
      const double gap = std::fmin(d2[k - 1] - d2[k], k < 11 ? d2[k] - d2[k + 1] : d2[k - 1]);
      double plus = 0, minus = 0;
      for (int c = 0; c < 12; ++c) {
        plus = std::fmax(plus, std::fabs(u1[12 * k + c] - u2[12 * k + c]));
        minus = std::fmax(minus, std::fabs(u1[12 * k + c] + u2[12 * k + c]));
      }
      EXPECT_LT(std::fmin(plus, minus), 1e-14 * d2[0] / gap) << k;
    }
  }
}

// Where the fast form hands over, the result is the general routine's, bit for bit.
TEST(EpnpLinalg, SymmetricSvdHandsDegenerateInputToTheGeneralRoutine) {
  std::mt19937 rng(11);
  const std::vector<double> ones(12, 1.0);
  std::vector<double> zero(144, 0.0), nan_entry = symmetric_with(rng, ones), inf_entry = nan_entry,
                      large_null(144, 0.0), swamped = symmetric_with(rng, ones);
  nan_entry[5] = nan_entry[60] = kNaN;
  inf_entry[0] = std::numeric_limits<double>::infinity();
  // Eight zero values, a kernel of four: which four span the kernel is arbitrary.
  for (int i : {2, 5, 8, 11})
    for (int j : {2, 5, 8, 11}) large_null[12 * i + j] = (i == j ? 3.0 : 0.5);
  swamped[0] = 1e300;  // the other values are rounding beside it
  for (const auto* a : {&zero, &nan_entry, &inf_entry, &large_null, &swamped}) {
    double d1[12], d2[12], u1[144], u2[144];
    detail::symmetric_svd(a->data(), 12, 4, d1, u1);
    detail::symmetric_svd_general(a->data(), 12, d2, u2);
    EXPECT_TRUE(same_bits(d1, d2, 12));
    EXPECT_TRUE(same_bits(u1, u2, 144));
  }
}

TEST(EpnpLinalg, LeastSquaresMatchesTheGeneralRoutine) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  struct Shape { int rows, cols; };
  const Shape shapes[] = {{6, 4}, {6, 3}, {6, 5}, {3, 3}, {3, 1}, {6, 1}};
  for (const Shape sh : shapes) {
    SCOPED_TRACE(testing::Message() << sh.rows << " x " << sh.cols);
    for (int trial = 0; trial < 50; ++trial) {
      double a[36], b[6], x1[6], x2[6];
      for (int i = 0; i < sh.rows * sh.cols; ++i) a[i] = g(rng) * (1 + (i % sh.cols));
      for (int i = 0; i < sh.rows; ++i) b[i] = g(rng);
      detail::least_squares(a, sh.rows, sh.cols, b, x1);
      detail::least_squares_general(a, sh.rows, sh.cols, b, x2);
      double scale = 0;
      for (int j = 0; j < sh.cols; ++j) scale = std::fmax(scale, std::fabs(x2[j]));
      for (int j = 0; j < sh.cols; ++j) EXPECT_NEAR(x1[j], x2[j], 1e-12 * scale) << j;
    }
  }
  // Rank-deficient (a repeated column, a zero column), ill-conditioned and NaN: the general
  // routine's minimum-norm solution, bit for bit.
  double base[24], b[6] = {1, -2, 0.5, 3, 1, 0};
  for (int i = 0; i < 24; ++i) base[i] = std::cos(1.0 + 0.7 * i);
  std::vector<std::vector<double>> spoiled;
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<double> a(base, base + 24);
    for (int r = 0; r < 6; ++r) {
      if (kind == 0) a[4 * r + 3] = a[4 * r + 1];
      if (kind == 1) a[4 * r + 2] = 0;
      if (kind == 2) a[4 * r + 3] = a[4 * r] + 1e-11 * a[4 * r + 2];
    }
    if (kind == 3) a[9] = kNaN;
    spoiled.push_back(a);
  }
  for (const auto& a : spoiled) {
    double x1[4], x2[4];
    detail::least_squares(a.data(), 6, 4, b, x1);
    detail::least_squares_general(a.data(), 6, 4, b, x2);
    EXPECT_TRUE(same_bits(x1, x2, 4));
  }
}

// Control frames as choose_control_points builds them, far from the origin too, where the
// columns are orthogonal but for the rounding of the control points.
TEST(EpnpLinalg, ControlFrameInverseMatchesTheGeneralRoutine) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double offset : {0.0, 1e3, 1e6}) {
    for (int planar = 0; planar < 2; ++planar) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " planar " << planar);
      for (int trial = 0; trial < 30; ++trial) {
        const std::vector<double> q = random_orthogonal(rng, 3);
        const double c[3] = {offset * u(rng), offset * u(rng), offset * u(rng)};
        const double k[3] = {1 + u(rng), 0.5 + 0.4 * u(rng), planar ? 0.0 : 0.01 + 0.005 * u(rng)};
        double cc[9];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) cc[3 * i + j] = (c[i] + k[j] * q[3 * j + i]) - c[i];
        double x1[9], x2[9];
        detail::invert_control_frame(cc, x1);
        detail::invert_control_frame_general(cc, x2);
        double scale = 0;
        for (double v : x2) scale = std::fmax(scale, std::fabs(v));
        for (int i = 0; i < (planar ? 6 : 9); ++i) EXPECT_NEAR(x1[i], x2[i], 1e-12 * scale) << i;
        if (planar) {
          for (int i = 6; i < 9; ++i) EXPECT_EQ(x1[i], 0.0);
        }
      }
    }
  }
  double cc[9] = {1, 0, 0, 0, 2, 0, 0, 0, kNaN}, x1[9];
  detail::invert_control_frame(cc, x1);
  for (double v : x1) EXPECT_TRUE(std::isnan(v));
}

// Cross-covariances with either determinant sign, planar ones (rank two) and thin slabs.
TEST(EpnpLinalg, RotationFromCrossCovarianceMatchesTheGeneralRoutine) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> u(-1, 1);
  struct Row { const char* name; double s1, s2, s3; bool planar; double tol; };
  const Row rows[] = {{"well conditioned", 3, 2, 1, false, 1e-12},
                      {"one value 1e-6 of the largest", 3, 2, 3e-6, false, 1e-12},
                      {"thin slab, 1e-10", 1, 0.7, 1e-10, false, 1e-12},
                      {"a pair of equal values", 2, 2, 1, false, 1e-12},
                      {"planar", 3, 1, 0, true, 1e-12},
                      {"planar, 1e-5 between the two values", 1, 1e-5, 0, true, 1e-9},
                      {"planar, rounding off the plane", 2, 1, 1e-17, true, 1e-12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int trial = 0; trial < 40; ++trial) {
      const std::vector<double> U = random_orthogonal(rng, 3), V = random_orthogonal(rng, 3);
      const double s[3] = {r.s1, r.s2, (trial % 2 ? -1 : 1) * r.s3};
      double abt[9];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          abt[3 * i + j] = 0;
          for (int k = 0; k < 3; ++k) abt[3 * i + j] += U[3 * i + k] * s[k] * V[3 * j + k];
        }
      double R1[3][3], R2[3][3];
      detail::rotation_from_cross_covariance(abt, r.planar, R1);
      detail::rotation_from_cross_covariance_general(abt, r.planar, R2);
      EXPECT_LT(test::max_abs_difference(R1, R2), r.tol);
    }
  }
  // Singular without being planar (no rotation of its own), of rank one, and non-finite:
  // the general routine's result.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 1, 0, 1};
  const double rank_one[9] = {1, 2, 3, 2, 4, 6, 3, 6, 9};
  const double with_nan[9] = {1, 0, 0, 0, 1, 0, 0, 0, kNaN};
  const struct { const double* abt; bool planar; } cases[] = {
      {singular, false}, {rank_one, false}, {rank_one, true}, {with_nan, false}, {with_nan, true}};
  for (const auto& c : cases) {
    double R1[3][3], R2[3][3];
    detail::rotation_from_cross_covariance(c.abt, c.planar, R1);
    detail::rotation_from_cross_covariance_general(c.abt, c.planar, R2);
    EXPECT_TRUE(same_bits(&R1[0][0], &R2[0][0], 9)) << c.abt[0] << " " << c.planar;
  }
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

// ulps between two doubles of the same sign (0 when equal).
double ulps_apart(double a, double b) {
  if (a == b) return 0;
  return std::fabs(a - b) / std::fabs(std::nextafter(b, 2 * b) - b);
}

// The panoramic error's arctangent against std::atan2: within four ulps everywhere (three
// seen: the reduction rounds at the scale of its segment's offset), the
// special values (zeros of either sign, infinities, NaN) exactly.
TEST(EpnpAngles, Atan2MatchesTheLibraryFunction) {
  std::mt19937 rng(17);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::pair<double, double>> args;
  for (int i = 0; i < 20000; ++i) args.push_back({g(rng), g(rng)});
  // Ratios near every segment boundary tan((2k - 1) pi / 32) and the octant boundary.
  for (double r : {0.09849140335716425, 0.3033466836073424, 0.5345111359507917,
                   0.8206787908286604, 1.0})
    for (int i = 0; i < 200; ++i) {
      const double x = std::exp(30 * u(rng)), y = x * r * (1 + 1e-12 * u(rng));
      args.push_back({(i % 4 < 2 ? 1 : -1) * y, (i % 2 ? 1 : -1) * x});
      args.push_back({(i % 4 < 2 ? 1 : -1) * x, (i % 2 ? 1 : -1) * y});
    }
  // Tiny and huge ratios, tiny and huge magnitudes, denormals.
  for (int i = 0; i < 2000; ++i) {
    const double a = std::ldexp(1 + u(rng), static_cast<int>(1000 * u(rng)));
    const double b = std::ldexp(1 + u(rng), static_cast<int>(1000 * u(rng)));
    args.push_back({(i % 3 ? 1 : -1) * a, (i % 5 ? 1 : -1) * b});
  }
  args.push_back({4e-320, 1.0});
  args.push_back({1.0, -4e-320});
  double worst = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const detail::Double2 y = {args[i].first, args[i + 1].first};
    const detail::Double2 x = {args[i].second, args[i + 1].second};
    const detail::Double2 a = detail::atan2_v(y, x);
    for (int k = 0; k < 2; ++k) {
      const double expected = std::atan2(y[k], x[k]);
      worst = std::fmax(worst, ulps_apart(a[k], expected));
      ASSERT_LE(ulps_apart(a[k], expected), 4.0)
          << std::hexfloat << y[k] << " " << x[k] << " " << a[k] << " " << expected;
    }
  }
  EXPECT_LE(worst, 4.0);

  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {0.0, -0.0, 1.0, -1.0, inf, -inf, kNaN, 1e-310};
  for (double y : specials)
    for (double x : specials)
      for (double other : {0.5, -0.0}) {
        const detail::Double2 a =
            detail::atan2_v(detail::Double2{y, other}, detail::Double2{x, 2.0});
        const double expected = std::atan2(y, x);
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(a[0]));
        } else {
          EXPECT_EQ(a[0], expected) << y << " " << x;
          EXPECT_EQ(std::signbit(a[0]), std::signbit(expected)) << y << " " << x;
        }
        EXPECT_LE(ulps_apart(a[1], std::atan2(other, 2.0)), 4.0);
      }
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

std::vector<std::pair<double, double>>* g_reports = nullptr;
void record_report(double g, double h) { g_reports->push_back({g, h}); }

// The four-lane sums (taken where the processor has AVX2) against the two-lane ones: the same
// terms point by point, so the sums agree to the rounding of their order, and the large
// differences are reported for the same points in the same order.
TEST(EpnpWide, ErrorSumsMatchTheTwoLaneForms) {
  if (!detail::wide_available()) {
    GTEST_SKIP() << "no AVX2 here";
  }
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n : {1, 2, 3, 4, 5, 7, 8, 33, 1000}) {
    SCOPED_TRACE(n);
    double R[3][3];
    EulerAngleOPK2Matrix(R, 3 * u(rng), 1.5 * u(rng), 3 * u(rng));
    const double t[3] = {u(rng), u(rng), 3 * u(rng)};
    std::vector<double> pws(3 * n), uv(2 * n), bearings(5 * n);
    for (double& v : pws) v = 4 * u(rng);
    for (double& v : uv) v = 300 + 300 * u(rng);
    for (int i = 0; i < n; ++i) {
      double* b = &bearings[5 * i];
      for (int k = 0; k < 3; ++k) b[k] = u(rng);
      b[3] = std::atan2(b[1], b[0]);
      b[4] = std::atan2(b[2], std::sqrt(b[0] * b[0] + b[1] * b[1]));
    }
    const double s1 = detail::pinhole_error_sum(R, t, pws.data(), uv.data(), n, 320, 240, 800, 790);
    const double s2 =
        detail::pinhole_error_sum_wide(R, t, pws.data(), uv.data(), n, 320, 240, 800, 790);
    EXPECT_NEAR(s1, s2, 1e-14 * s1);
    // Three poses in one pass: each one's own sum, bit for bit.
    double Rs[3][3][3], ts[3][3], sums[3];
    for (int k = 0; k < 3; ++k) {
      EulerAngleOPK2Matrix(Rs[k], 3 * u(rng), 1.5 * u(rng), 3 * u(rng));
      for (int r = 0; r < 3; ++r) ts[k][r] = t[r] + 0.1 * k;
    }
    detail::pinhole_error_sums_wide3(Rs, ts, pws.data(), uv.data(), n, 320, 240, 800, 790, sums);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(sums[k], detail::pinhole_error_sum_wide(Rs[k], ts[k], pws.data(), uv.data(), n, 320,
                                                        240, 800, 790));
    std::vector<std::pair<double, double>> r1, r2;
    g_reports = &r1;
    const double a1 =
        detail::bearing_error_sum(R, t, pws.data(), bearings.data(), 5, n, record_report);
    g_reports = &r2;
    const double a2 =
        detail::bearing_error_sum_wide(R, t, pws.data(), bearings.data(), 5, n, record_report);
    g_reports = nullptr;
    EXPECT_NEAR(a1, a2, 1e-14 * a1);
    EXPECT_EQ(r1, r2);
    if (n == 1000) {
      EXPECT_GT(r1.size(), 10u);  // random bearings: many large differences
    }
  }
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

// The weights' moments from the scatter, and M^T M from the one-pass weighted sums (taken
// with AVX2), against the per-point steps, for both forms of control points and a world far
// from its origin.
TEST(EpnpWide, MomentsAndNormalMatrixMatchThePerPointSteps) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double offset : {0.0, 1e4}) {
    for (int planar = 0; planar < 2; ++planar) {
      for (int n : {4, 5, 9, 100}) {
        SCOPED_TRACE(testing::Message()
                     << "offset " << offset << " planar " << planar << " n " << n);
        std::vector<double> pws(3 * n), uv(2 * n), alphas(4 * n);
        for (int i = 0; i < n; ++i) {
          for (int k = 0; k < 3; ++k) pws[3 * i + k] = offset + 2 * u(rng);
          if (planar) pws[3 * i + 2] = offset + 0.3 * pws[3 * i] - 0.2 * pws[3 * i + 1];
          uv[2 * i] = 320 + 300 * u(rng);
          uv[2 * i + 1] = 240 + 200 * u(rng);
        }
        double cws[4][3];
        detail::WorldScatter scatter;
        const int ncp = detail::choose_control_points(pws.data(), n, cws, &scatter);
        ASSERT_EQ(ncp, planar ? 3 : 4);
        double moments[4][3], mean[4], moments2[4][3], mean2[4], cci[9];
        detail::compute_barycentric_coordinates(pws.data(), n, cws, ncp, alphas.data(), moments,
                                                mean);
        detail::control_frame_inverse(cws, ncp, cci);
        detail::moments_from_scatter(scatter, cci, n, moments2, mean2);
        for (int j = 0; j < 4; ++j) {
          EXPECT_NEAR(mean2[j], mean[j], 1e-13);
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(moments2[j][k], moments[j][k], 1e-12 * n);
        }
        if (!detail::wide_available()) continue;
        const int dim = 3 * ncp;
        std::vector<double> direct(dim * dim), fused(dim * dim);
        detail::pinhole_MtM(alphas.data(), uv.data(), n, ncp, 320, 240, 800, 790, direct.data());
        double sums[4][10];
        detail::pinhole_weight_sums_wide(pws.data(), n, cws[0], cci, ncp, uv.data(), 320, 240,
                                         sums);
        detail::pinhole_MtM_from_sums(sums, ncp, 800, 790, fused.data());
        double scale = 0;
        for (double v : direct) scale = std::fmax(scale, std::fabs(v));
        for (int i = 0; i < dim * dim; ++i) EXPECT_NEAR(fused[i], direct[i], 1e-13 * scale) << i;
      }
    }
  }
}

}  // namespace
}  // namespace Zelkon

namespace Zelkon {
namespace {

// The control points sit on the principal axes at the side the general SVD gives each axis:
// with noisy data the pose depends on that side, so no other eigen-solver (whose signs differ)
// may place them. Bit for bit against the described routine.
TEST(EpnpLinalg, ControlPointsSitWhereTheGeneralSvdPutsThem) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const test::Scene s = test::box_scene(seed, 30);
    const int n = s.size();
    double cws[4][3];
    ASSERT_EQ(detail::choose_control_points(s.world.data(), n, cws), 4);
    double c[3] = {0, 0, 0}, S[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) c[k] += s.world[3 * i + k] / n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          S[3 * j + k] += (s.world[3 * i + j] - c[j]) * (s.world[3 * i + k] - c[k]);
    double d[3], ut[9];
    detail::symmetric_svd_general(S, 3, d, ut);
    for (int axis = 1; axis < 4; ++axis) {
      // The offset from the centroid points along the general routine's vector, not against.
      double along = 0;
      for (int k = 0; k < 3; ++k) along += (cws[axis][k] - cws[0][k]) * ut[3 * (axis - 1) + k];
      EXPECT_GT(along, 0.9 * std::sqrt(d[axis - 1] / n)) << axis;
    }
  }
}

}  // namespace
}  // namespace Zelkon
