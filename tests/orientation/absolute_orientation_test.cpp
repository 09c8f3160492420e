// absolute_orientation (double precision): exact similarities at every size, offset and
// magnitude; agreement with an independent SVD solution on noisy data far from the origin;
// refused input, reported through the result without a word on stdout.
#include "zelkon/absolute_orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Internal oracles: the kernel's SVD and Horn's quaternion to matrix (no public equivalent).
#include "numeric/matrix.h"
#include "orientation/horn.h"
#include "support/capture.h"
#include "support/scene.h"

namespace Zelkon {
namespace {

using testing_support::stdout_of;

struct Similarity {
  double s, R[3][3], t[3];
};

Similarity random_similarity(std::mt19937_64& rng, double offset) {
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  double q[4];
  for (double& c : q) c = g(rng);
  Similarity T;
  zelkon_scene::rotation_from_quaternion(q, &T.R[0][0]);
  T.s = u(rng);
  for (double& c : T.t) c = offset + 20 * g(rng);
  return T;
}

void apply(const Similarity& T, const double* p, double* out) {
  for (int j = 0; j < 3; j++)
    out[j] = T.s * (T.R[j][0] * p[0] + T.R[j][1] * p[1] + T.R[j][2] * p[2]) + T.t[j];
}

// n points about `centre` (spread 10 in every direction), and their images under T plus noise.
void make_pairs(std::mt19937_64& rng, const Similarity& T, int n, double centre, double noise,
                std::vector<double>& src, std::vector<double>& dst) {
  std::normal_distribution<double> g(0, 1);
  src.resize(3 * n);
  dst.resize(3 * n);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < 3; j++) src[3 * i + j] = centre + 10 * g(rng);
    apply(T, &src[3 * i], &dst[3 * i]);
    for (int j = 0; j < 3; j++) dst[3 * i + j] += noise * g(rng);
  }
}

double rotation_distance(const double A[3][3], const double B[3][3]) {
  double d = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) d = std::fmax(d, std::fabs(A[i][j] - B[i][j]));
  return d;
}

// The independent estimate: centroids in long double, covariance, its SVD (dgesvd), R = U
// diag(1, 1, det) V^T, Umeyama's scale and translation.
Similarity svd_solution(int n, const double* src, const double* dst, bool with_scale) {
  long double ms[3] = {0, 0, 0}, mt[3] = {0, 0, 0};
  for (int i = 0; i < n; i++)
    for (int j = 0; j < 3; j++) {
      ms[j] += src[3 * i + j];
      mt[j] += dst[3 * i + j];
    }
  for (int j = 0; j < 3; j++) ms[j] /= n, mt[j] /= n;
  double C[9] = {}, var = 0;  // C = sum b a^T
  for (int i = 0; i < n; i++) {
    double a[3], b[3];
    for (int j = 0; j < 3; j++) {
      a[j] = static_cast<double>(src[3 * i + j] - ms[j]);
      b[j] = static_cast<double>(dst[3 * i + j] - mt[j]);
      var += a[j] * a[j];
    }
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) C[3 * j + k] += b[j] * a[k];
  }
  double U[9], S[3], VT[9];
  EXPECT_TRUE(detail::dgesvd_driver(3, 3, C, U, S, VT));
  auto det3 = [](const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
  };
  const double d = det3(U) * det3(VT) < 0 ? -1 : 1;
  Similarity T;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      T.R[i][j] = U[3 * i] * VT[j] + U[3 * i + 1] * VT[3 + j] + d * U[3 * i + 2] * VT[6 + j];
  T.s = with_scale ? (S[0] + S[1] + d * S[2]) / var : 1.0;
  for (int j = 0; j < 3; j++) {
    long double Rm = 0;
    for (int k = 0; k < 3; k++) Rm += T.R[j][k] * ms[k];
    T.t[j] = static_cast<double>(mt[j] - T.s * Rm);
  }
  return T;
}

void expect_proper_rotation(const AbsoluteOrientationResult& r) {
  double fromQ[3][3];
  detail::quaternion_rotation(r.quaternion, fromQ);
  EXPECT_LE(rotation_distance(fromQ, r.R), 1e-15);
  EXPECT_GE(r.quaternion[0], 0.0);
  double qn = 0;
  for (double c : r.quaternion) qn += c * c;
  EXPECT_NEAR(qn, 1, 1e-15);
}

// Noise-free similarities: the transform comes back to about 1e-13 of each quantity's size,
// at every size, offset (1e7 is a geocentric or national-grid coordinate) and magnitude.
TEST(AbsoluteOrientation, RecoversExactSimilarities) {
  std::mt19937_64 rng(18);
  struct Case {
    int n;
    double centre, offset, magnitude;
    bool withScale;
  };
  const Case cases[] = {
      {3, 0, 0, 1, true},         {7, 0, 0, 1, true},       {1000, 0, 0, 1, true},
      {7, 0, 0, 1, false},        {7, 5e5, 5e5, 1, true},
      {100, 1e7, 1e7, 1, true},   {100, 1e7, 1e7, 1, false}, {7, 0, 0, 1e-300, true},
      {7, 0, 0, 1e300, true},     {7, 0, 0, 1e-300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", centre " + std::to_string(c.centre) +
                 ", magnitude " + std::to_string(std::log10(c.magnitude)) +
                 (c.withScale ? ", with scale" : ", rigid"));
    for (int trial = 0; trial < 10; trial++) {
      Similarity T = random_similarity(rng, c.offset);
      if (!c.withScale) T.s = 1;
      std::vector<double> src, dst;
      make_pairs(rng, T, c.n, c.centre, 0, src, dst);
      for (double& v : src) v *= c.magnitude;
      for (double& v : dst) v *= c.magnitude;
      for (double& v : T.t) v *= c.magnitude;
      AbsoluteOrientationResult r;
      EXPECT_EQ(stdout_of([&] {
                  r = absolute_orientation(c.n, src.data(), dst.data(), c.withScale);
                }),
                "");
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_STREQ(r.message, "");
      // Far from the origin the coordinates themselves are rounded to eps * centre, which
      // the rotation and scale feel relative to the spread of 10 and the translation through
      // the centroid.
      const double rel = 1e-13 + 2e-17 * (std::fabs(c.centre) + std::fabs(c.offset));
      EXPECT_NEAR(r.scale, T.s, rel * T.s);
      if (!c.withScale) {
        EXPECT_EQ(r.scale, 1.0);
      }
      EXPECT_LE(rotation_distance(r.R, T.R), rel);
      const double size = (std::fabs(c.offset) + std::fabs(c.centre) * T.s + 100) * c.magnitude;
      for (int j = 0; j < 3; j++) EXPECT_NEAR(r.t[j], T.t[j], rel * size);
      EXPECT_LE(r.rms, rel * size);
      expect_proper_rotation(r);
    }
  }
}

// Noisy pairs far from the origin: the result is the least-squares estimate, which the SVD
// solution (with long-double centroids) gives independently, to rounding.
TEST(AbsoluteOrientation, MatchesTheSvdEstimateOnNoisyData) {
  std::mt19937_64 rng(7);
  const double offsets[] = {0, 1e5, 5e5, 1e7};
  const int sizes[] = {3, 7, 100, 10000};
  for (double offset : offsets)
    for (int n : sizes)
      for (bool withScale : {true, false}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + ", n " + std::to_string(n));
        const Similarity T = random_similarity(rng, offset);
        std::vector<double> src, dst;
        make_pairs(rng, T, n, offset, 0.01, src, dst);
        const AbsoluteOrientationResult r =
            absolute_orientation(n, src.data(), dst.data(), withScale);
        ASSERT_TRUE(r.success) << r.message;
        const Similarity E = svd_solution(n, src.data(), dst.data(), withScale);
        EXPECT_LE(rotation_distance(r.R, E.R), 1e-10);
        EXPECT_NEAR(r.scale, E.s, 1e-11 * E.s);
        // The translation carries the rotation's rounding times the offset of the centroid.
        for (int j = 0; j < 3; j++) EXPECT_NEAR(r.t[j], E.t[j], 1e-9 + 1e-12 * offset);
        // rms against the residuals of the SVD estimate.
        double sum = 0;
        for (int i = 0; i < n; i++) {
          double y[3];
          Similarity Es = E;
          apply(Es, &src[3 * i], y);
          for (int j = 0; j < 3; j++) sum += (dst[3 * i + j] - y[j]) * (dst[3 * i + j] - y[j]);
        }
        EXPECT_NEAR(r.rms, std::sqrt(sum / (n - 1)), 1e-9 * r.rms + 1e-9);
        expect_proper_rotation(r);
      }
}

// Sets with a repeated largest eigenvalue of Horn's matrix: collinear points fix the scale
// and translation (not the turn about their line), and a mirror image gets the best proper
// rotation, never a reflection.
TEST(AbsoluteOrientation, DegenerateButAcceptedSets) {
  std::vector<double> line = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  std::vector<double> moved;
  for (std::size_t i = 0; i < line.size(); i += 3) {
    moved.push_back(-2 * line[i + 1] + 1);
    moved.push_back(2 * line[i] + 2);
    moved.push_back(2 * line[i + 2] + 3);
  }
  AbsoluteOrientationResult r = absolute_orientation(4, line.data(), moved.data(), true);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_NEAR(r.scale, 2.0, 1e-14);
  EXPECT_LT(r.rms, 1e-14);
  expect_proper_rotation(r);

  // Two pairs without scale.
  r = absolute_orientation(2, line.data(), line.data(), false);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_LT(r.rms, 1e-15);

  // A mirrored tetrahedron.
  const double tet[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1};
  double mirror[15];
  for (int i = 0; i < 15; i++) mirror[i] = i % 3 == 0 ? -tet[i] : tet[i];
  r = absolute_orientation(5, tet, mirror, true);
  ASSERT_TRUE(r.success);
  expect_proper_rotation(r);
  EXPECT_GT(r.rms, 0.1);
}

// Refused input: success false with its message, the identity transform, rms NaN, nothing
// printed.
TEST(AbsoluteOrientation, RefusesBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> four = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  auto with = [&](int index, double v) {
    std::vector<double> p = four;
    p[index] = v;
    return p;
  };
  const std::vector<double> same = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  // Points 1e7 from the origin that differ only in the last bit.
  const double far = 1e7, next = std::nextafter(far, 2 * far);
  const std::vector<double> rounding = {far, far, far, next, far, far, far, next, far,
                                        far, far, next};
  std::vector<double> tiny(12), huge(12);
  for (int i = 0; i < 12; i++) tiny[i] = 1e-300 * four[i], huge[i] = 1e300 * four[i];
  const char* few = "too few points: n must be at least 3, or 2 without scale";
  struct Case {
    const char* name;
    int n;
    const double* source;
    const double* target;
    bool withScale;
    const char* message;
  };
  const std::vector<double> nanS = with(4, nan), infT = with(11, -inf), zeros(12, 0.0);
  const Case cases[] = {
      {"two pairs with scale", 2, four.data(), four.data(), true, few},
      {"one pair without scale", 1, four.data(), four.data(), false, few},
      {"no pairs", 0, four.data(), four.data(), false, few},
      {"negative count", -4, four.data(), four.data(), true, few},
      {"null source", 4, nullptr, four.data(), true, "null point array"},
      {"null target", 4, four.data(), nullptr, false, "null point array"},
      {"NaN in the source", 4, nanS.data(), four.data(), true, "non-finite coordinate"},
      {"infinity in the target", 4, four.data(), infT.data(), false, "non-finite coordinate"},
      {"coincident source", 4, same.data(), four.data(), true, "source points coincide"},
      {"coincident target", 4, four.data(), same.data(), false, "target points coincide"},
      {"zero target", 4, four.data(), zeros.data(), true, "target points coincide"},
      {"equal but for rounding", 4, rounding.data(), four.data(), true,
       "source points coincide"},
      {"scale beyond double", 4, tiny.data(), huge.data(), true,
       "scale or translation out of the range of double"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AbsoluteOrientationResult r;
    r.success = true;
    EXPECT_EQ(stdout_of([&] { r = absolute_orientation(c.n, c.source, c.target, c.withScale); }),
              "");
    EXPECT_FALSE(r.success);
    EXPECT_STREQ(r.message, c.message);
    EXPECT_EQ(r.scale, 1.0);
    const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(std::memcmp(r.R, I, sizeof I), 0);
    EXPECT_EQ(r.t[0], 0.0);
    EXPECT_EQ(r.quaternion[0], 1.0);
    EXPECT_TRUE(std::isnan(r.rms));
  }
}

}  // namespace
}  // namespace Zelkon
