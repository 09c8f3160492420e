// gp3p: the generalised three-point pose of a rig. With unit directions d_i, origins o_i and
// depths s = (x, y, z) of the three rig-frame points Q_i = o_i + s_i d_i, the rig motion keeps
// distances, so
//   E_ij = |Q_i - Q_j|^2 - |X_i - X_j|^2
//        = s_i^2 + s_j^2 - 2 a_ij s_i s_j + b_ij s_i + c_ij s_j + e_ij = 0,
// a_ij = d_i.d_j, b_ij = 2 d_i.o_ij, c_ij = -2 d_j.o_ij, e_ij = |o_ij|^2 - |X_i - X_j|^2,
// o_ij = o_i - o_j. Three quadrics: at most eight solutions. E_01 - E_02 is linear in x:
// x = N/M with N, M polynomials in (y, z) of degrees 2 and 1. Put into M^2 E_01 it gives
// F(y, z) = N^2 + K N M + L M^2 = 0 of degree 4 (E_01 = x^2 + K x + L). E_12 is monic in z,
// z^2 = -p(y) z - q(y), so F reduces to A(y) z + B(y) on it, and eliminating z leaves the
// resultant
//   R(y) = B^2 - p A B + q A^2,
// of degree 8. Its roots are sought only where the depth y can lie (within the side lengths
// of the other two rays' lines), and the point whose depth has the narrowest such range is
// taken as the second. For each root, z is the root of E_12 on which A z + B vanishes and x
// the root of E_01 on which E_02 vanishes; Newton's method on (E_01, E_02, E_12) then
// polishes the depths, and the pose follows from the two triangles in closed form.
#include <cmath>
#include <utility>

#include "numeric/polynomial_roots.h"
#include "resection/triangle_pose.h"
#include "zelkon/p3p.h"
#include "zelkon/rig_resection.h"

namespace Zelkon {

namespace {

using detail::cross;
using detail::dot;
using detail::triangle_frame;
using detail::triangle_motion;
using detail::TriangleFrame;

// Newton steps on the constraints; two reach rounding from the algebraic depths.
constexpr int kPolishSteps = 4;
// A pose whose rays miss their points by more than this (sine of the angle) solves nothing.
constexpr double kMaxRayError = 1e-6;
// Two solutions whose depths agree to this (relative) are one solution found twice.
constexpr double kSameSolution = 1e-9;

// The larger and smaller of two numbers that are not NaN (std::fmax is a library call).
inline double max2(double a, double b) { return a > b ? a : b; }
inline double min2(double a, double b) { return a < b ? a : b; }

// Polynomials in y, lowest degree first, up to degree 8.
struct Poly {
  double c[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// out += f a b, a of degree da, b of degree db.
inline void add_product(Poly& out, const Poly& a, int da, const Poly& b, int db, double f) {
  for (int i = 0; i <= da; ++i) {
    const double ai = f * a.c[i];
    for (int j = 0; j <= db; ++j) out.c[i + j] += ai * b.c[j];
  }
}

inline double horner(const Poly& p, int degree, double y) {
  double v = p.c[degree];
  for (int i = degree - 1; i >= 0; --i) v = v * y + p.c[i];
  return v;
}

// The coefficients of the three constraints E_ij (pair 0: 01, 1: 02, 2: 12).
struct Constraints {
  double a[3], b[3], c[3], e[3];

  // E_01, E_02, E_12 at s.
  void residuals(const double s[3], double r[3]) const {
    static constexpr int I[3] = {0, 0, 1}, J[3] = {1, 2, 2};
    for (int k = 0; k < 3; ++k) {
      const double si = s[I[k]], sj = s[J[k]];
      r[k] = si * si + sj * sj - 2 * a[k] * si * sj + b[k] * si + c[k] * sj + e[k];
    }
  }
};

// The quadratic's two roots of v^2 + p v + q = 0 (a negative discriminant, from rounding,
// taken as zero), in the stable form.
inline void quadratic_roots(double p, double q, double r[2]) {
  const double disc = p * p - 4 * q;
  const double root = disc > 0 ? std::sqrt(disc) : 0.0;
  const double m = -0.5 * (p + std::copysign(root, p));
  r[0] = m;
  r[1] = m != 0 ? q / m : 0.0;
}

// Newton's method on the three constraints, at most kPolishSteps steps, kept while the
// residual falls.
void polish(const Constraints& k, double s[3]) {
  double r[3];
  k.residuals(s, r);
  double size = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  for (int step = 0; step < kPolishSteps && size > 0; ++step) {
    const double x = s[0], y = s[1], z = s[2];
    const double J[3][3] = {{2 * x - 2 * k.a[0] * y + k.b[0], 2 * y - 2 * k.a[0] * x + k.c[0], 0},
                            {2 * x - 2 * k.a[1] * z + k.b[1], 0, 2 * z - 2 * k.a[1] * x + k.c[1]},
                            {0, 2 * y - 2 * k.a[2] * z + k.b[2], 2 * z - 2 * k.a[2] * y + k.c[2]}};
    // Cramer's rule on J ds = r.
    const double c0 = J[1][1] * J[2][2] - J[1][2] * J[2][1];
    const double c1 = J[1][2] * J[2][0] - J[1][0] * J[2][2];
    const double c2 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
    const double det = J[0][0] * c0 + J[0][1] * c1 + J[0][2] * c2;
    if (!(std::fabs(det) > 0)) return;
    const double inv = 1 / det;
    double ds[3];
    ds[0] = (r[0] * c0 + J[0][1] * (J[1][2] * r[2] - r[1] * J[2][2]) +
             J[0][2] * (r[1] * J[2][1] - J[1][1] * r[2])) * inv;
    ds[1] = (J[0][0] * (r[1] * J[2][2] - J[1][2] * r[2]) + r[0] * c1 +
             J[0][2] * (J[1][0] * r[2] - r[1] * J[2][0])) * inv;
    ds[2] = (J[0][0] * (J[1][1] * r[2] - r[1] * J[2][1]) +
             J[0][1] * (r[1] * J[2][0] - J[1][0] * r[2]) + r[0] * c2) * inv;
    const double t[3] = {x - ds[0], y - ds[1], z - ds[2]};
    double rt[3];
    k.residuals(t, rt);
    const double st = rt[0] * rt[0] + rt[1] * rt[1] + rt[2] * rt[2];
    if (!(st < size)) return;
    for (int i = 0; i < 3; ++i) {
      s[i] = t[i];
      r[i] = rt[i];
    }
    size = st;
    // A step at the rounding of the depths: the next could only trade rounding.
    const double moved = std::fabs(ds[0]) + std::fabs(ds[1]) + std::fabs(ds[2]);
    if (!(moved > 1e-15 * (std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2])))) return;
  }
}

// Whether the octic R can have a positive root: by Descartes' rule of signs, only when its
// coefficients change sign.
bool may_have_positive_root(const Poly& R) {
  int sign = 0;
  for (const double c : R.c) {
    if (c == 0.0) continue;
    const int s = c > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return true;
    sign = s;
  }
  return false;
}

// The depths of every solution with positive depths (at most eight); returns their count.
int solve_depths(const Constraints& k, double y_lo, double y_hi, double out[8][3]) {
  // N = n0 + n1 z + n2 z^2, M = m0 + m1 z, E_01 = x^2 + K x + L; p, q of E_12 in z.
  Poly n0, n1, n2, m0, m1, K, L, p, q;
  n0.c[0] = k.e[0] - k.e[1];
  n0.c[1] = k.c[0];
  n0.c[2] = 1;
  n1.c[0] = -k.c[1];
  n2.c[0] = -1;
  m0.c[0] = k.b[1] - k.b[0];
  m0.c[1] = 2 * k.a[0];
  m1.c[0] = -2 * k.a[1];
  K.c[0] = k.b[0];
  K.c[1] = -2 * k.a[0];
  L = n0;
  L.c[0] = k.e[0];
  p.c[0] = k.c[2];
  p.c[1] = -2 * k.a[2];
  q.c[0] = k.e[2];
  q.c[1] = k.b[2];
  q.c[2] = 1;

  // F = sum f_j z^j with f_4 = 1: the products N^2 + K N M + L M^2 by powers of z.
  Poly nm0, nm1, nm2, nm3;  // N M
  add_product(nm0, n0, 2, m0, 1, 1);
  add_product(nm1, n0, 2, m1, 0, 1);
  add_product(nm1, n1, 0, m0, 1, 1);
  add_product(nm2, n1, 0, m1, 0, 1);
  add_product(nm2, n2, 0, m0, 1, 1);
  add_product(nm3, n2, 0, m1, 0, 1);
  Poly f0, f1, f2, f3;
  add_product(f0, n0, 2, n0, 2, 1);
  add_product(f0, K, 1, nm0, 3, 1);
  {
    Poly mm;
    add_product(mm, m0, 1, m0, 1, 1);
    add_product(f0, L, 2, mm, 2, 1);
  }
  add_product(f1, n0, 2, n1, 0, 2);
  add_product(f1, K, 1, nm1, 2, 1);
  {
    Poly mm;
    add_product(mm, m0, 1, m1, 0, 2);
    add_product(f1, L, 2, mm, 1, 1);
  }
  add_product(f2, n1, 0, n1, 0, 1);
  add_product(f2, n0, 2, n2, 0, 2);
  add_product(f2, K, 1, nm2, 1, 1);
  add_product(f2, L, 2, m1, 0, m1.c[0]);
  add_product(f3, n1, 0, n2, 0, 2);
  add_product(f3, K, 1, nm3, 0, 1);
  const double f4 = n2.c[0] * n2.c[0];

  // Reduced on z^2 = -p z - q, from z^4 down: F = A z + B on E_12 = 0.
  Poly f4p;
  f4p.c[0] = f4;
  add_product(f3, f4p, 0, p, 1, -1);
  add_product(f2, f4p, 0, q, 2, -1);
  add_product(f2, f3, 1, p, 1, -1);
  add_product(f1, f3, 1, q, 2, -1);
  add_product(f1, f2, 2, p, 1, -1);
  add_product(f0, f2, 2, q, 2, -1);
  const Poly& A = f1;  // degree 3
  const Poly& B = f0;  // degree 4

  Poly R;
  add_product(R, B, 4, B, 4, 1);
  Poly pA, qA;
  add_product(pA, p, 1, A, 3, 1);
  add_product(R, pA, 4, B, 4, -1);
  add_product(qA, q, 2, A, 3, 1);
  add_product(R, qA, 5, A, 3, 1);

  // Coefficients below 2^-900 of the largest are rounding of the others: zero, so that the
  // root solver's power-of-two scaling never meets a coefficient it would flush to zero.
  double largest = 0;
  for (const double c : R.c) largest = max2(largest, std::fabs(c));
  if (!(largest > 0) || !std::isfinite(largest)) return 0;
  for (double& c : R.c)
    if (std::fabs(c) < 0x1p-900 * largest) c = 0.0;
  if (!may_have_positive_root(R)) return 0;
  double roots[8];
  const int found = detail::real_polynomial_roots_in(R.c, 8, y_lo, y_hi, roots);
  int count = 0;
  for (int i = 0; i < found; ++i) {
    double s[3] = {0, roots[i], 0};
    const double y = s[1];
    // z: the root of E_12 on which F = A z + B vanishes.
    double z[2];
    quadratic_roots(horner(p, 1, y), horner(q, 2, y), z);
    const double a = horner(A, 3, y), b = horner(B, 4, y);
    s[2] = std::fabs(a * z[0] + b) <= std::fabs(a * z[1] + b) ? z[0] : z[1];
    // x: the root of E_01 on which E_02 vanishes.
    double x[2];
    quadratic_roots(horner(K, 1, y), horner(L, 2, y), x);
    double best = HUGE_VAL;
    for (const double xi : x) {
      const double e02 = xi * xi + s[2] * s[2] - 2 * k.a[1] * xi * s[2] + k.b[1] * xi +
                         k.c[1] * s[2] + k.e[1];
      if (std::fabs(e02) < best) {
        best = std::fabs(e02);
        s[0] = xi;
      }
    }
    // A depth far below zero stays negative under the polish (which moves the algebraic depths
    // by far less than a thousandth of their size): such solutions lie behind an origin.
    const double reach = 1e-3 * (std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2]));
    if (s[0] < -reach || s[2] < -reach) continue;
    polish(k, s);
    if (!(s[0] > 0 && s[1] > 0 && s[2] > 0)) continue;
    bool seen = false;
    for (int j = 0; j < count && !seen; ++j) {
      const double scale = std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2]);
      seen = std::fabs(out[j][0] - s[0]) + std::fabs(out[j][1] - s[1]) +
                 std::fabs(out[j][2] - s[2]) <=
             kSameSolution * scale;
    }
    if (seen) continue;
    for (int j = 0; j < 3; ++j) out[count][j] = s[j];
    ++count;
  }
  return count;
}

// The power of two nearest below 1 / largest (1 for 0 or non-finite sizes).
double power_of_two_scale(double largest) {
  if (!(largest > 0) || !std::isfinite(largest)) return 1.0;
  int e;
  std::frexp(largest, &e);
  return std::ldexp(1.0, -e);
}

bool unit(const double v[3], double u[3]) {
  const double l2 = dot(v, v);
  if (l2 > 1e-150 && l2 < 1e150) {
    const double inv = 1 / std::sqrt(l2);
    for (int j = 0; j < 3; ++j) u[j] = v[j] * inv;
    return true;
  }
  // Tiny and huge directions: scaled by a power of two first, so that they normalise alike.
  const double largest = max2(std::fabs(v[0]), max2(std::fabs(v[1]), std::fabs(v[2])));
  if (!(largest > 0)) return false;
  const double s = power_of_two_scale(largest);
  const double w[3] = {v[0] * s, v[1] * s, v[2] * s};
  const double inv = 1 / std::sqrt(dot(w, w));
  for (int j = 0; j < 3; ++j) u[j] = w[j] * inv;
  return true;
}

// The central rig: p3p on the directions, the poses moved to the common origin o
// (x_rig = x_cam + o).
int central(const double o[3], const double directions[3][3], const double points[3][3],
            CameraPose poses[8]) {
  CameraPose p[4];
  const int n = p3p(directions, points, p);
  for (int i = 0; i < n; ++i) {
    poses[i] = p[i];
    for (int r = 0; r < 3; ++r) poses[i].t[r] += o[r];
  }
  return n;
}

// Where the depth s_c of point c can lie: Q_c = o_c + s_c d_c is within |X_c - X_j| of the
// line of ray j (both j other than c), where Q_j lies, so |w_j + s_c u_j|^2 <= |X_c - X_j|^2
// with u_j, w_j the parts of d_c and o_c - o_j across that line. Each bound is an interval
// when the rays are not parallel; the range is their intersection with s_c > 0, widened by a
// margin for rounding. False when no depth fits.
bool depth_range(const double O[3][3], const double d[3][3], const double W[3][3], int c,
                 double* lo, double* hi) {
  *lo = 0.0;
  *hi = HUGE_VAL;
  for (int j = 0; j < 3; ++j) {
    if (j == c) continue;
    double v[3], u[3], w[3], side[3];
    for (int r = 0; r < 3; ++r) {
      v[r] = O[c][r] - O[j][r];
      side[r] = W[c][r] - W[j][r];
    }
    const double vd = dot(v, d[j]), dd = dot(d[c], d[j]);
    for (int r = 0; r < 3; ++r) {
      w[r] = v[r] - vd * d[j][r];
      u[r] = d[c][r] - dd * d[j][r];
    }
    const double uu = dot(u, u);
    if (!(uu > 1e-12)) continue;  // nearly parallel rays: no useful bound
    const double wu = dot(w, u), D2 = dot(side, side);
    const double disc = wu * wu - uu * (dot(w, w) - D2);
    const double margin = 1e-6 * (D2 + dot(w, w)) + 1e-12;
    if (disc < -margin * uu) return false;
    const double root = std::sqrt(max2(disc, 0.0) + margin * uu);
    *lo = max2(*lo, (-wu - root) / uu);
    *hi = min2(*hi, (-wu + root) / uu);
  }
  return *lo < *hi;
}

}  // namespace

int gp3p(const double origins[3][3], const double directions[3][3], const double points[3][3],
         CameraPose poses[8]) {
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(origins[k][j]) || !std::isfinite(directions[k][j]) ||
          !std::isfinite(points[k][j]))
        return 0;
  bool same = true;
  for (int k = 1; k < 3; ++k)
    for (int j = 0; j < 3; ++j) same &= origins[k][j] == origins[0][j];
  if (same) return central(origins[0], directions, points, poses);

  double d[3][3];
  for (int k = 0; k < 3; ++k)
    if (!unit(directions[k], d[k])) return 0;

  // Both point sets about their centroids, scaled by one power of two (the constraints compare
  // rig and world lengths) to about unit size.
  double cw[3], co[3];
  for (int j = 0; j < 3; ++j) {
    cw[j] = (points[0][j] + points[1][j] + points[2][j]) / 3;
    co[j] = (origins[0][j] + origins[1][j] + origins[2][j]) / 3;
  }
  double W[3][3], O[3][3], largest = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) {
      W[k][j] = points[k][j] - cw[j];
      O[k][j] = origins[k][j] - co[j];
      largest = max2(largest, max2(std::fabs(W[k][j]), std::fabs(O[k][j])));
    }
  if (!std::isfinite(largest)) return 0;
  const double scale = power_of_two_scale(largest);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) {
      W[k][j] *= scale;
      O[k][j] *= scale;
    }
  // The octic is in the depth whose range is narrowest (the root search looks there only):
  // that point goes second.
  double lo[3], hi[3];
  for (int c = 0; c < 3; ++c)
    if (!depth_range(O, d, W, c, &lo[c], &hi[c])) return 0;  // no depths fit
  int best = 1;  // on a tie, the point that is second already
  for (int c : {0, 2})
    if (hi[c] - lo[c] < hi[best] - lo[best]) best = c;
  if (best != 1) {
    for (int j = 0; j < 3; ++j) {
      std::swap(O[1][j], O[best][j]);
      std::swap(d[1][j], d[best][j]);
      std::swap(W[1][j], W[best][j]);
    }
  }
  const double y_lo = lo[best], y_hi = hi[best];
  TriangleFrame world;
  if (!triangle_frame(W, world)) return 0;  // collinear or coincident points

  static constexpr int I[3] = {0, 0, 1}, J[3] = {1, 2, 2};
  Constraints k;
  for (int e = 0; e < 3; ++e) {
    const int i = I[e], j = J[e];
    double oij[3], wij[3];
    for (int r = 0; r < 3; ++r) {
      oij[r] = O[i][r] - O[j][r];
      wij[r] = W[i][r] - W[j][r];
    }
    k.a[e] = dot(d[i], d[j]);
    k.b[e] = 2 * dot(d[i], oij);
    k.c[e] = -2 * dot(d[j], oij);
    k.e[e] = dot(oij, oij) - dot(wij, wij);
  }

  double s[8][3];
  const int n = solve_depths(k, y_lo, y_hi, s);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    double Q[3][3];
    for (int m = 0; m < 3; ++m)
      for (int j = 0; j < 3; ++j) Q[m][j] = O[m][j] + s[i][m] * d[m][j];
    TriangleFrame rig;
    if (!triangle_frame(Q, rig)) continue;
    CameraPose pose;
    double ts[3];  // Q = R W + ts in the scaled, centred frames
    triangle_motion(world, rig, false, pose.R, ts, nullptr);
    // Each point must lie along its ray, in front of its origin.
    bool along = true;
    for (int m = 0; m < 3; ++m) {
      double v[3], c[3];
      for (int r = 0; r < 3; ++r) v[r] = dot(pose.R[r], W[m]) + ts[r] - O[m][r];
      cross(v, d[m], c);
      along &= dot(v, d[m]) > 0 && dot(c, c) <= kMaxRayError * kMaxRayError * dot(v, v);
    }
    // Back to the given frames: x_rig = R X + t with t = co + ts / scale - R cw.
    for (int r = 0; r < 3; ++r) pose.t[r] = co[r] + ts[r] / scale - dot(pose.R[r], cw);
    for (int r = 0; r < 3; ++r) along &= std::isfinite(pose.t[r]);
    if (along) poses[count++] = pose;
  }
  return count;
}

}  // namespace Zelkon
