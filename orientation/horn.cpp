// Closed-form absolute orientation steps (unit quaternion from Horn's 4x4 matrix).
#include "orientation/horn.h"

#include <cmath>
#include <limits>

#include "numeric/matrix.h"
#include "orientation/lanes.h"

namespace Zelkon {
namespace detail {

void add_point_sums(const Point3<float>* p, std::size_t n, double s[3]) {
  // Four points are twelve consecutive floats: six lane pairs holding the coordinates
  // (x y) (z x) (y z) (x y) (z x) (y z), each pair summed on its own (lanes.h asserts that
  // the points lie back to back).
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
  const v2d zero = {0, 0};
  v2d acc[6] = {zero, zero, zero, zero, zero, zero};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned char* b = bytes + i * sizeof(Point3<float>);
    for (int j = 0; j < 6; j++) acc[j] += widen_two(b + 8 * j);
  }
  double x = (acc[0][0] + acc[1][1]) + (acc[3][0] + acc[4][1]);
  double y = (acc[0][1] + acc[2][0]) + (acc[3][1] + acc[5][0]);
  double z = (acc[1][0] + acc[2][1]) + (acc[4][0] + acc[5][1]);
  for (; i < n; i++) {
    x += p[i].x();
    y += p[i].y();
    z += p[i].z();
  }
  s[0] += x;
  s[1] += y;
  s[2] += z;
}

void weighted_sums(const Point3<float>& c, std::size_t k, double s[3]) {
  // A zero weight is no weight, whatever c holds (0 times infinity would be NaN).
  const double w = static_cast<double>(k);
  s[0] = k > 0 ? w * c.x() : 0.0;
  s[1] = k > 0 ? w * c.y() : 0.0;
  s[2] = k > 0 ? w * c.z() : 0.0;
}

Point3<float> mean_of_sums(const double s[3], std::size_t count) {
  if (count == 0) return Point3<float>();
  const double w = static_cast<double>(count);
  return Point3<float>(static_cast<float>(s[0] / w), static_cast<float>(s[1] / w),
                       static_cast<float>(s[2] / w));
}

Point3<float> running_centroid(Point3<float> c, std::size_t k, const Point3<float>* p,
                               std::size_t n) {
  if (n == 0) return c;
  double s[3];
  weighted_sums(c, k, s);
  add_point_sums(p, n, s);
  return mean_of_sums(s, k + n);
}

void centre_points(Point3<float>* p, std::size_t n, const Point3<float>& c) {
  const float cx = c.x(), cy = c.y(), cz = c.z();
  for (std::size_t i = 0; i < n; i++) {
    p[i].x() -= cx;
    p[i].y() -= cy;
    p[i].z() -= cz;
  }
}

void horn_sums(const Point3<float>* a, const Point3<float>* b, std::size_t n, double S[3][3],
               double* bb) {
  // Pairs i and i + 1 in the two lanes; an odd last pair alone in the first.
  ProductLanes L = zero_product_lanes();
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const PairLanes u = pair_lanes(a + i), v = pair_lanes(b + i);
    add_products<false>(u.x, u.y, u.z, v.x, v.y, v.z, L);
  }
  if (i < n)
    add_products<false>(lanes(a[i].x(), 0), lanes(a[i].y(), 0), lanes(a[i].z(), 0),
                        lanes(b[i].x(), 0), lanes(b[i].y(), 0), lanes(b[i].z(), 0), L);
  product_sums(L, S);
  *bb = lane_sum(L.bb);
}

double horn_scale_from_sums(const double S[3][3], double bb, const double R[3][3]) {
  // sum_i b_i . (R a_i) = sum_jk R_jk sum_i a_ik b_ij = sum_jk R_jk S_kj.
  double bra = 0;
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) bra += R[j][k] * S[k][j];
  return bb / bra;
}

void horn_matrix_from_sums(const double S[3][3], double M[4][4]) {
  const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2];
  const double Syx = S[1][0], Syy = S[1][1], Syz = S[1][2];
  const double Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
  M[0][0] = Sxx + Syy + Szz;
  M[0][1] = Syz - Szy;
  M[0][2] = Szx - Sxz;
  M[0][3] = Sxy - Syx;
  M[1][1] = Sxx - Syy - Szz;
  M[1][2] = Sxy + Syx;
  M[1][3] = Szx + Sxz;
  M[2][2] = -Sxx + Syy - Szz;
  M[2][3] = Syz + Szy;
  M[3][3] = -Sxx - Syy + Szz;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < i; j++) M[i][j] = M[j][i];
}

namespace {

void add_pair(const Vec3& u, const Vec3& v, double S[3][3]) {
  const double a[3] = {u.x, u.y, u.z}, b[3] = {v.x, v.y, v.z};
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) S[j][k] += a[j] * b[k];
}

}  // namespace

void horn_matrix(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                 double M[4][4]) {
  double S[3][3], bb;
  horn_sums(a, b, n, S, &bb);
  horn_matrix_from_sums(S, M);
}

void horn_matrix(const Vec3* a, const Vec3* b, std::size_t n, double M[4][4]) {
  double S[3][3] = {};
  for (std::size_t i = 0; i < n; i++) add_pair(a[i], b[i], S);
  horn_matrix_from_sums(S, M);
}

namespace {

// The upper triangle of the adjugate of a symmetric 4x4 matrix B, from the 2x2 minors of
// its first two and last two rows (Laplace expansion of each cofactor along its remaining
// row of the other pair): adj[k] for (0,0) (0,1) (0,2) (0,3)
// (1,1) (1,2) (1,3) (2,2) (2,3) (3,3).
void symmetric_adjugate(const double B[4][4], double adj[10]) {
  const double a01 = B[0][0] * B[1][1] - B[0][1] * B[1][0];
  const double a02 = B[0][0] * B[1][2] - B[0][2] * B[1][0];
  const double a03 = B[0][0] * B[1][3] - B[0][3] * B[1][0];
  const double a12 = B[0][1] * B[1][2] - B[0][2] * B[1][1];
  const double a13 = B[0][1] * B[1][3] - B[0][3] * B[1][1];
  const double b01 = B[2][0] * B[3][1] - B[2][1] * B[3][0];
  const double b02 = B[2][0] * B[3][2] - B[2][2] * B[3][0];
  const double b03 = B[2][0] * B[3][3] - B[2][3] * B[3][0];
  const double b12 = B[2][1] * B[3][2] - B[2][2] * B[3][1];
  const double b13 = B[2][1] * B[3][3] - B[2][3] * B[3][1];
  const double b23 = B[2][2] * B[3][3] - B[2][3] * B[3][2];
  adj[0] = B[1][1] * b23 - B[1][2] * b13 + B[1][3] * b12;
  adj[1] = -(B[0][1] * b23 - B[0][2] * b13 + B[0][3] * b12);
  adj[2] = B[1][0] * b13 - B[1][1] * b03 + B[1][3] * b01;
  adj[3] = -(B[1][0] * b12 - B[1][1] * b02 + B[1][2] * b01);
  adj[4] = B[0][0] * b23 - B[0][2] * b03 + B[0][3] * b02;
  adj[5] = -(B[0][0] * b13 - B[0][1] * b03 + B[0][3] * b01);
  adj[6] = B[0][0] * b12 - B[0][1] * b02 + B[0][2] * b01;
  adj[7] = B[3][0] * a13 - B[3][1] * a03 + B[3][3] * a01;
  adj[8] = -(B[3][0] * a12 - B[3][1] * a02 + B[3][2] * a01);
  adj[9] = B[2][0] * a12 - B[2][1] * a02 + B[2][2] * a01;
}

}  // namespace

bool symmetric4_top_eigenvector(const double M[4][4], double v[4]) {
  // Only finite, exactly symmetric, non-zero matrices; everything else goes to the general
  // solver, which also reports a NaN.
  double big = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      if (M[i][j] != M[j][i]) return false;
      big = std::fmax(big, std::fabs(M[i][j]));
    }
  if (!(big > 0) || !(big <= std::numeric_limits<double>::max())) return false;
  // A power of two brings the entries near 1 (exactly, unless they are subnormal), so that
  // the fourth powers below neither overflow nor underflow; the shift by the mean of the
  // diagonal leaves a trace-free matrix. Neither changes the eigenvectors.
  const double f = std::ldexp(1.0, -std::ilogb(big));
  double A[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) A[i][j] = f * M[i][j];
  const double shift = 0.25 * ((A[0][0] + A[1][1]) + (A[2][2] + A[3][3]));
  for (int i = 0; i < 4; i++) A[i][i] -= shift;

  // Characteristic polynomial of the trace-free A: x^4 + c2 x^2 + c1 x + c0, with
  // c2 = -|A|^2 / 2, c1 = -(sum of the principal 3x3 minors) = -trace adj(A), c0 = det A.
  double F2 = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) F2 += A[i][j] * A[i][j];
  if (!(F2 > 0)) return false;
  double adj[10];
  symmetric_adjugate(A, adj);
  const double c2 = -0.5 * F2;
  const double c1 = -(adj[0] + adj[4] + adj[7] + adj[9]);
  const double c0 = A[0][0] * adj[0] + A[0][1] * adj[1] + A[0][2] * adj[2] + A[0][3] * adj[3];

  // Newton from above converges monotonically to the largest root: every root is real and
  // no greater than sqrt(3/4) |A| (the eigenvalues sum to zero).
  const double F = std::sqrt(F2);
  double x = std::sqrt(0.75 * F2);
  for (int it = 0; it < 100; it++) {
    const double x2 = x * x;
    const double p = (x2 + c2) * x2 + c1 * x + c0;
    const double dp = (4 * x2 + 2 * c2) * x + c1;
    if (!(p > 0) || !(dp > 0)) break;
    const double next = x - p / dp;
    if (!(next < x)) break;
    const double step = x - next;
    x = next;
    if (step <= 1e-15 * F) break;
  }
  // p'(x) is the product of the gaps to the other three eigenvalues. A gap below about
  // 1e-6 |A| (a repeated or nearly repeated largest eigenvalue, as with collinear points)
  // leaves the eigenvector to the general solver's choice, and the selection rule's zero
  // threshold needs a clearly positive largest eigenvalue.
  const double gaps = (4 * x * x + 2 * c2) * x + c1;
  if (!(gaps > 1e-6 * F2 * F) || !(x + shift > 1e-9 * (F + std::fabs(shift)))) return false;

  // The eigenvector spans the columns of adj(A - x I) = (product of the gaps) v v^T; its
  // largest diagonal entry marks the column with the largest |v_k|, at least 1/2. The root
  // of the quartic is off by up to eps |A|^2 / gap, which would cost the eigenvector a
  // factor |A| / gap of accuracy more than the eigenvector's own condition: the Rayleigh
  // quotient v^T A v recovers the eigenvalue to rounding, and the column is taken again
  // until it stops moving.
  double c[4];
  for (int pass = 0; pass < 4; pass++) {
    double B[4][4];
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) B[i][j] = A[i][j] - (i == j ? x : 0.0);
    symmetric_adjugate(B, adj);
    static const int kDiag[4] = {0, 4, 7, 9};
    static const int kColumn[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};
    int k = 0;
    for (int i = 1; i < 4; i++)
      if (std::fabs(adj[kDiag[i]]) > std::fabs(adj[kDiag[k]])) k = i;
    double n2 = 0;
    for (int i = 0; i < 4; i++) {
      c[i] = adj[kColumn[k][i]];
      n2 += c[i] * c[i];
    }
    if (!(n2 > 0) || !std::isfinite(n2)) return false;
    const double inv = 1 / std::sqrt(n2);
    for (double& ci : c) ci *= inv;
    double rayleigh = 0;
    for (int i = 0; i < 4; i++) {
      double Ac = 0;
      for (int j = 0; j < 4; j++) Ac += A[i][j] * c[j];
      rayleigh += c[i] * Ac;
    }
    if (std::fabs(rayleigh - x) <= 1e-14 * F) break;
    x = rayleigh;
  }
  // The overall sign is free; the first component is made non-negative.
  const double sign = c[0] < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 4; i++) v[i] = sign * c[i];
  return true;
}

bool horn_quaternion_general(const double M[4][4], double q[4]) {
  double evec[16], eval[4];
  const int k = dgeev_driver(4, &M[0][0], evec, eval);
  if (k <= 0) return false;
  double best = 0;
  int index = 0;
  for (int i = 0; i < k; i++) {
    if (eval[i] > best) {
      best = eval[i];
      index = i;
    }
  }
  const double* v = evec + 4 * index;
  for (int i = 0; i < 4; i++)
    if (!std::isfinite(v[i])) return false;
  for (int i = 0; i < 4; i++) q[i] = v[i];
  return true;
}

bool horn_quaternion(const double M[4][4], double q[4]) {
  // NaN goes to the eigen-solver, which reports it; infinities would only yield garbage.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (std::isinf(M[i][j])) return false;
  if (symmetric4_top_eigenvector(M, q)) return true;
  return horn_quaternion_general(M, q);
}

void quaternion_rotation(const double q[4], double R[3][3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  R[0][0] = w * w + x * x - y * y - z * z;
  R[0][1] = 2 * (x * y - w * z);
  R[0][2] = 2 * (x * z + w * y);
  R[1][0] = 2 * (x * y + w * z);
  R[1][1] = w * w - x * x + y * y - z * z;
  R[1][2] = 2 * (y * z - w * x);
  R[2][0] = 2 * (x * z - w * y);
  R[2][1] = 2 * (y * z + w * x);
  R[2][2] = w * w - x * x - y * y + z * z;
}

namespace {

Vec3 rotate(const double R[3][3], const Vec3& v) {
  return Vec3{R[0][0] * v.x + R[0][1] * v.y + R[0][2] * v.z,
              R[1][0] * v.x + R[1][1] * v.y + R[1][2] * v.z,
              R[2][0] * v.x + R[2][1] * v.y + R[2][2] * v.z};
}

}  // namespace

double horn_scale(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                  const double R[3][3]) {
  // From the pair sums, as DoAbsOrien computes it, so that both give the same numbers.
  double S[3][3], bb;
  horn_sums(a, b, n, S, &bb);
  return horn_scale_from_sums(S, bb, R);
}

void horn_translation(const Point3<float>& cs, const Point3<float>& ct, double s,
                      const double R[3][3], double T[3]) {
  const Vec3 rc = rotate(R, cs.ToVec3());
  const Vec3 t = ct.ToVec3();
  T[0] = t.x - s * rc.x;
  T[1] = t.y - s * rc.y;
  T[2] = t.z - s * rc.z;
}

double horn_residuals(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                      double s, const double R[3][3], std::vector<Vec3>& residuals) {
  residuals.resize(n);
  Vec3* out = residuals.data();
  double sR[3][3];
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) sR[j][k] = s * R[j][k];
  // Pairs i and i + 1 in the two lanes; an odd last pair alone in the first.
  v2d sum = {0, 0};
  const auto residual = [&sR, &sum](const PairLanes& u, const PairLanes& v) {
    PairLanes e;
    e.x = v.x - (sR[0][0] * u.x + sR[0][1] * u.y + sR[0][2] * u.z);
    e.y = v.y - (sR[1][0] * u.x + sR[1][1] * u.y + sR[1][2] * u.z);
    e.z = v.z - (sR[2][0] * u.x + sR[2][1] * u.y + sR[2][2] * u.z);
    sum += e.x * e.x + e.y * e.y + e.z * e.z;
    return e;
  };
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const PairLanes e = residual(pair_lanes(a + i), pair_lanes(b + i));
    out[i] = Vec3{e.x[0], e.y[0], e.z[0]};
    out[i + 1] = Vec3{e.x[1], e.y[1], e.z[1]};
  }
  if (i < n) {
    const PairLanes u = {lanes(a[i].x(), 0), lanes(a[i].y(), 0), lanes(a[i].z(), 0)};
    const PairLanes v = {lanes(b[i].x(), 0), lanes(b[i].y(), 0), lanes(b[i].z(), 0)};
    const PairLanes e = residual(u, v);
    out[i] = Vec3{e.x[0], e.y[0], e.z[0]};
  }
  return lane_sum(sum);
}

}  // namespace detail
}  // namespace Zelkon
