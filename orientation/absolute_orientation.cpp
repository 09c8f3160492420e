// Absolute orientation in double precision: the similarity between two point arrays.
#include "zelkon/absolute_orientation.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "orientation/horn.h"
#include "orientation/lanes.h"

namespace Zelkon {

namespace {

// Coordinate j of points i and i + 1 (of point i alone when Full is false, the other lane
// then zero), scaled by g and shifted by c.
template <bool Full>
inline detail::v2d centred(const double* p, std::size_t i, int j, double g, double c) {
  if (Full) {
    const detail::v2d v = {p[3 * i + j], p[3 * i + 3 + j]};
    return g * v - c;
  }
  const detail::v2d v = {g * p[3 * i + j] - c, 0};
  return v;
}

AbsoluteOrientationResult refused(const char* why) {
  AbsoluteOrientationResult r;
  r.message = why;
  return r;
}

// Sums of the centred pairs: S[j][k] = sum a_j b_k, aa = sum |a|^2, bb = sum |b|^2, with
// a = gs source - cs and b = gt target - ct.
struct PairSums {
  double S[3][3], aa, bb;
};

// Adds pair i and i + 1 (pair i alone when Full is false) of the centred sets.
template <bool Full>
inline void add_pairs(const double* src, const double* dst, std::size_t i, double gs, double gt,
                      const double cs[3], const double ct[3], detail::ProductLanes& L) {
  detail::add_products<true>(
      centred<Full>(src, i, 0, gs, cs[0]), centred<Full>(src, i, 1, gs, cs[1]),
      centred<Full>(src, i, 2, gs, cs[2]), centred<Full>(dst, i, 0, gt, ct[0]),
      centred<Full>(dst, i, 1, gt, ct[1]), centred<Full>(dst, i, 2, gt, ct[2]), L);
}

PairSums pair_sums(const double* src, const double* dst, std::size_t n, double gs, double gt,
                   const double cs[3], const double ct[3]) {
  detail::ProductLanes L = detail::zero_product_lanes();
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) add_pairs<true>(src, dst, i, gs, gt, cs, ct, L);
  if (i < n) add_pairs<false>(src, dst, i, gs, gt, cs, ct, L);
  PairSums s;
  detail::product_sums(L, s.S);
  s.aa = detail::lane_sum(L.aa);
  s.bb = detail::lane_sum(L.bb);
  return s;
}

// sum |b - sR a|^2 over the centred pairs (the residuals of the full transform).
template <bool Full>
inline detail::v2d squared_residuals(const double* src, const double* dst, std::size_t i, double gs,
                                     double gt, const double cs[3], const double ct[3],
                                     const double sR[3][3]) {
  const detail::v2d ax = centred<Full>(src, i, 0, gs, cs[0]),
                    ay = centred<Full>(src, i, 1, gs, cs[1]),
                    az = centred<Full>(src, i, 2, gs, cs[2]);
  const detail::v2d bx = centred<Full>(dst, i, 0, gt, ct[0]),
                    by = centred<Full>(dst, i, 1, gt, ct[1]),
                    bz = centred<Full>(dst, i, 2, gt, ct[2]);
  const detail::v2d ex = bx - (sR[0][0] * ax + sR[0][1] * ay + sR[0][2] * az);
  const detail::v2d ey = by - (sR[1][0] * ax + sR[1][1] * ay + sR[1][2] * az);
  const detail::v2d ez = bz - (sR[2][0] * ax + sR[2][1] * ay + sR[2][2] * az);
  return ex * ex + ey * ey + ez * ez;
}

double residual_sum(const double* src, const double* dst, std::size_t n, double gs, double gt,
                    const double cs[3], const double ct[3], const double sR[3][3]) {
  detail::v2d sum = {0, 0};
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) sum += squared_residuals<true>(src, dst, i, gs, gt, cs, ct, sR);
  if (i < n) sum += squared_residuals<false>(src, dst, i, gs, gt, cs, ct, sR);
  return detail::lane_sum(sum);
}

// Centroid of the points scaled by g, as the first point plus the mean offset from it (the
// offsets are small where the coordinates are large, so their sum keeps its digits). Not
// finite when a coordinate is not, or when the offsets overflow (beyond about 1e307).
void centroid(const double* p, std::size_t n, double g, double c[3]) {
  const double x0 = g * p[0], y0 = g * p[1], z0 = g * p[2];
  detail::v2d sx = {0, 0}, sy = sx, sz = sx;
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    sx += centred<true>(p, i, 0, g, x0);
    sy += centred<true>(p, i, 1, g, y0);
    sz += centred<true>(p, i, 2, g, z0);
  }
  if (i < n) {
    sx += centred<false>(p, i, 0, g, x0);
    sy += centred<false>(p, i, 1, g, y0);
    sz += centred<false>(p, i, 2, g, z0);
  }
  const double inv = 1.0 / static_cast<double>(n);
  c[0] = x0 + detail::lane_sum(sx) * inv;
  c[1] = y0 + detail::lane_sum(sy) * inv;
  c[2] = z0 + detail::lane_sum(sz) * inv;
}

// Largest coordinate magnitude; false when a coordinate is NaN or infinite.
bool finite_extent(const double* p, std::size_t m, double* extent) {
  double big = 0;
  bool finite = true;
  for (std::size_t i = 0; i < m; i++) {
    const double a = std::fabs(p[i]);
    finite = finite && a <= DBL_MAX;
    big = a > big ? a : big;
  }
  *extent = big;
  return finite;
}

double largest_magnitude(const double c[3]) {
  return std::fmax(std::fabs(c[0]), std::fmax(std::fabs(c[1]), std::fabs(c[2])));
}

// The eigenvector of Horn's matrix for its largest eigenvalue: the closed form, or where it
// declines (a repeated largest eigenvalue: collinear points) Eigen's fixed-size solver.
void largest_eigenvector(const double M[4][4], double q[4]) {
  if (detail::symmetric4_top_eigenvector(M, q)) return;
  Eigen::Matrix4d A;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) A(i, j) = M[i][j];
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(A);
  const Eigen::Vector4d v = solver.eigenvectors().col(3).normalized();
  const double sign = v(0) < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 4; i++) q[i] = sign * v(i);
}

// Everything after the centroids, in units where source' = gs source = 2^-ks source and
// target' = 2^-kt target. Returns false (and leaves `out`) when the sums leave the range in
// which they are exact to rounding, so that the caller retries with scaled units.
bool solve(const double* source, const double* target, std::size_t n, bool with_scale, int ks,
           int kt, const double cs[3], const double ct[3], bool last_try,
           AbsoluteOrientationResult* out) {
  const double gs = std::ldexp(1.0, -ks), gt = std::ldexp(1.0, -kt);
  const PairSums P = pair_sums(source, target, n, gs, gt, cs, ct);
  const double nd = static_cast<double>(n);
  // Sums within [1e-250, 1e250] per pair keep every product below normal range.
  if (!last_try && !(P.aa <= 1e250 * nd && P.bb <= 1e250 * nd && P.aa >= 1e-250 * nd &&
                     P.bb >= 1e-250 * nd))
    return false;
  // Coincident: a root mean square spread within 16 epsilons of the centroid's magnitude (a
  // centroid at the origin leaves only an exactly zero spread).
  const double limitS = 16 * DBL_EPSILON * largest_magnitude(cs);
  const double limitT = 16 * DBL_EPSILON * largest_magnitude(ct);
  if (!(P.aa > nd * limitS * limitS)) {
    *out = refused("source points coincide");
    return true;
  }
  if (!(P.bb > nd * limitT * limitT)) {
    *out = refused("target points coincide");
    return true;
  }

  double M[4][4], q[4], R[3][3];
  detail::horn_matrix_from_sums(P.S, M);
  largest_eigenvector(M, q);
  detail::quaternion_rotation(q, R);

  // Least-squares scale sum b . R a / sum |a|^2 (in these units), or the fixed 1: without
  // scale, ks = kt.
  double s = 1.0;
  if (with_scale) {
    double bra = 0;
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) bra += R[j][k] * P.S[k][j];
    s = bra / P.aa;
  }
  double t[3], sR[3][3];
  for (int j = 0; j < 3; j++) {
    t[j] = ct[j] - s * (R[j][0] * cs[0] + R[j][1] * cs[1] + R[j][2] * cs[2]);
    for (int k = 0; k < 3; k++) sR[j][k] = s * R[j][k];
  }
  // Residuals target - (s R source + t) = b - s R a, summed directly (no cancellation).
  const double rr = residual_sum(source, target, n, gs, gt, cs, ct, sR);

  // Back to the caller's units: target = (s gs / gt) R source + t / gt.
  AbsoluteOrientationResult r;
  r.scale = with_scale ? std::ldexp(s, kt - ks) : 1.0;
  for (int j = 0; j < 3; j++) r.t[j] = std::ldexp(t[j], kt);
  r.rms = std::ldexp(std::sqrt(rr / (nd - 1)), kt);
  if (!std::isfinite(r.scale) || !std::isfinite(r.t[0]) || !std::isfinite(r.t[1]) ||
      !std::isfinite(r.t[2]) || !std::isfinite(r.rms)) {
    *out = refused("scale or translation out of the range of double");
    return true;
  }
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) r.R[j][k] = R[j][k];
  for (int j = 0; j < 4; j++) r.quaternion[j] = q[j];
  r.success = true;
  r.message = "";
  *out = r;
  return true;
}

}  // namespace

AbsoluteOrientationResult absolute_orientation(int n, const double* source,
                                               const double* target, bool with_scale) {
  if (n < (with_scale ? 3 : 2))
    return refused("too few points: n must be at least 3, or 2 without scale");
  if (source == nullptr || target == nullptr) return refused("null point array");
  const std::size_t count = static_cast<std::size_t>(n);
  AbsoluteOrientationResult out;

  // Ordinary coordinates: the caller's units, when the centroids are finite (every
  // coordinate is then finite too) and the sums stay well inside the range of double.
  double cs[3], ct[3];
  centroid(source, count, 1.0, cs);
  centroid(target, count, 1.0, ct);
  const double ms = largest_magnitude(cs), mt = largest_magnitude(ct);
  if (ms <= 1e100 && mt <= 1e100 && solve(source, target, count, with_scale, 0, 0, cs, ct, false, &out))
    return out;

  // Everything else: find out what the coordinates are, and scale each set by a power of
  // two (exact) to a largest magnitude in [1, 2), so that no sum overflows or underflows.
  // Without scale both sets share one factor, so that the fixed scale stays 1.
  double extentS = 0, extentT = 0;
  const bool finiteS = finite_extent(source, 3 * count, &extentS);
  if (!finite_extent(target, 3 * count, &extentT) || !finiteS)
    return refused("non-finite coordinate");
  if (extentS == 0) return refused("source points coincide");
  if (extentT == 0) return refused("target points coincide");
  int ks = std::ilogb(extentS), kt = std::ilogb(extentT);
  if (!with_scale) ks = kt = ks > kt ? ks : kt;
  centroid(source, count, std::ldexp(1.0, -ks), cs);
  centroid(target, count, std::ldexp(1.0, -kt), ct);
  solve(source, target, count, with_scale, ks, kt, cs, ct, true, &out);
  return out;
}

}  // namespace Zelkon
