// p3p: the double-precision three-point pose, after Persson and Nordberg's Lambda Twist
// (ECCV 2018). With unit rays y_k and the distances L = (l0, l1, l2) to the points, the side
// equations l_i^2 + l_j^2 - 2 b_ij l_i l_j = a_ij are three quadratic forms L^T M_ij L = a_ij.
// Two homogeneous combinations, L^T D1 L = 0 and L^T D2 L = 0, are conics through every
// solution; a singular member D0 = D1 + g D2 of their pencil (a root g of a cubic) is a pair of
// planes through the origin, and each plane meets the conic D1 in at most two directions of
// L, whose scale follows from the side equations. The distances are polished by Newton's
// method on the side equations, and the pose follows from the two triangles in closed form.
// Thin triangles, whose height the squared sides carry only through its square, are solved
// in their own form instead (resection/sliver_pose.h).
#include <cmath>
#include <limits>

#include "resection/ray_pose.h"
#include "resection/side_equations.h"
#include "resection/sliver_pose.h"
#include "resection/triangle_pose.h"
#include "zelkon/p3p.h"

namespace Zelkon {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Newton steps on the side equations at most. Two reach rounding from the algebraic distances
// of a well-conditioned problem; distances from a cubic with a nearly triple root, or near two
// solutions that nearly merge, take up to about ten.
constexpr int kPolishSteps = 16;
// Polished distances whose side residual stays above this solve nothing (rounding gives a
// few 1e-16; the distances of a true but ill-conditioned solution still reach far below).
constexpr double kMaxResidual = 1e-9;
// A pose whose rays miss their points by more than this (sine of the angle) solves nothing.
constexpr double kMaxRayError = 1e-6;
// A pose whose rays miss their points by more than this (sine) is polished on the rays: well
// inside kMaxRayError, far above the rounding of a well-conditioned pose (a few 1e-16).
constexpr double kPolishRaySine = 1e-13;
// Newton steps on the pose at most; two or three reach rounding.
constexpr int kPosePolishSteps = 4;
// A plane whose cut with a conic has a discriminant above -kNearlyTangent of its terms' size
// squared is taken as nearly tangent, its directions left to the polish. Only thin triangles
// (twice the area below kThin of the longest side squared), whose solutions come in nearly
// merged pairs, take the wide margin (those that their own form declines: base rays nearly
// parallel); for the others a few units of rounding.
constexpr double kNearlyTangent = 1e-2;
constexpr double kTangentRounding = 64 * kEps;
constexpr double kThin = 1e-2;
// Two solutions whose distances agree to this (relative) are one solution found twice.
constexpr double kSameSolution = 1e-9;

using detail::cross;
using detail::dot;

// The larger of two numbers that are not NaN (std::fmax is a library call).
double max2(double a, double b) { return a > b ? a : b; }

double det3(const double A[3][3]) {
  return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
         A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
         A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
}

// tr(adj(A) B) for symmetric A, B: the coefficient of g in det(A + g B) (and of g^2 with the
// roles swapped).
double adjugate_trace(const double A[3][3], const double B[3][3]) {
  const double c00 = A[1][1] * A[2][2] - A[1][2] * A[1][2];
  const double c11 = A[0][0] * A[2][2] - A[0][2] * A[0][2];
  const double c22 = A[0][0] * A[1][1] - A[0][1] * A[0][1];
  const double c01 = A[0][2] * A[1][2] - A[0][1] * A[2][2];
  const double c02 = A[0][1] * A[1][2] - A[0][2] * A[1][1];
  const double c12 = A[0][1] * A[0][2] - A[0][0] * A[1][2];
  return c00 * B[0][0] + c11 * B[1][1] + c22 * B[2][2] +
         2 * (c01 * B[0][1] + c02 * B[0][2] + c12 * B[1][2]);
}

// L^T A L for symmetric A.
double form(const double A[3][3], const double L[3]) {
  return A[0][0] * L[0] * L[0] + A[1][1] * L[1] * L[1] + A[2][2] * L[2] * L[2] +
         2 * (A[0][1] * L[0] * L[1] + A[0][2] * L[0] * L[2] + A[1][2] * L[1] * L[2]);
}

// x^T A y for symmetric A.
double bilinear(const double A[3][3], const double x[3], const double y[3]) {
  double s = 0;
  for (int i = 0; i < 3; i++) s += x[i] * (A[i][0] * y[0] + A[i][1] * y[1] + A[i][2] * y[2]);
  return s;
}

// A unit vector spanning the null space of the rank-2 symmetric A. The cross products of
// its rows are the columns of its adjugate, which for rank 2 is a multiple of e e^T; the
// column with the largest diagonal entry is the most accurate. False when A has rank below
// 2 (or is not finite).
bool null_vector(const double A[3][3], double e[3]) {
  const double d0 = std::fabs(A[1][1] * A[2][2] - A[1][2] * A[2][1]);
  const double d1 = std::fabs(A[0][0] * A[2][2] - A[0][2] * A[2][0]);
  const double d2 = std::fabs(A[0][0] * A[1][1] - A[0][1] * A[1][0]);
  double c[3];
  if (d0 >= d1 && d0 >= d2) {
    cross(A[1], A[2], c);
  } else if (d1 >= d2) {
    cross(A[2], A[0], c);
  } else {
    cross(A[0], A[1], c);
  }
  const double n = dot(c, c);
  if (!(n > 0) || !(n <= std::numeric_limits<double>::max())) return false;
  const double inv = 1 / std::sqrt(n);
  for (int j = 0; j < 3; j++) e[j] = c[j] * inv;
  return true;
}

void normalize(double v[3]) {
  const double inv = 1 / std::sqrt(dot(v, v));
  for (int j = 0; j < 3; j++) v[j] *= inv;
}

// Unit vector along r; false for a zero ray. A ray whose squared length could overflow or
// lose digits to underflow is scaled by a power of two first.
bool unit_ray(const double r[3], double y[3]) {
  const double m = max2(std::fabs(r[0]), max2(std::fabs(r[1]), std::fabs(r[2])));
  if (!(m > 0)) return false;
  for (int j = 0; j < 3; j++) y[j] = r[j];
  if (m < 0x1p-500 || m > 0x1p500) {
    int e;
    std::frexp(m, &e);
    for (int j = 0; j < 3; j++) y[j] = std::ldexp(r[j], -e);
  }
  normalize(y);
  return true;
}

// |a - b|^2 / 2 of unit vectors: 1 - cos of their angle, with full relative precision.
double versine(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return dot(d, d) / 2;
}

// The directions L (up to scale) of the quadratic form A on the plane spanned by p and q,
// where L^T A L = 0: at most two, written to out; returns how many.
int directions_on_plane(const double A[3][3], const double p[3], const double q[3],
                        double nearlyTangent, double out[2][3]) {
  // A(alpha p + beta q) = Ca alpha^2 + 2 B alpha beta + Cb beta^2.
  const double Ca = form(A, p), B = bilinear(A, p, q), Cb = form(A, q);
  const double scale = std::fabs(Ca) + std::fabs(B) + std::fabs(Cb);
  double disc = B * B - Ca * Cb;
  if (disc < 0) {
    if (disc < -nearlyTangent * scale * scale) return 0;  // a complex pair: the plane misses
    // A plane nearly tangent to the conic: two solutions that nearly merge (a thin triangle)
    // whose plane the rounding has moved off them, or a complex pair. Starts on both sides,
    // as far apart as the rounding makes them, let the polish find the solutions if they are
    // real; a complex pair polishes to nothing and is dropped.
    disc = -disc;
  }
  const double w = -(B + std::copysign(std::sqrt(disc), B));
  // The roots alpha / beta = w / Ca and Cb / w, kept as (alpha, beta) pairs without division.
  const double ab[2][2] = {{w, Ca}, {Cb, w}};
  int n = 0;
  for (const auto& r : ab) {
    if (r[0] == 0 && r[1] == 0) continue;
    for (int j = 0; j < 3; j++) out[n][j] = r[0] * p[j] + r[1] * q[j];
    n++;
  }
  return n;
}

// Whether the pose, in the caller's coordinates, sees every point along its unit ray y: the
// sine of the angle between R X + t and y is within kMaxRayError, plus the rounding that
// R X + t itself carries (a few units in the last place of its terms, |X| + |t|, relative to
// |R X + t|). Centring checks the pose where no offset rounds it; this checks the pose the
// caller receives, where a camera within rounding of one point, seen beside points far away,
// cannot be told where that point lies.
bool sees_along_rays(const CameraPose& pose, const double X[3][3], const double y[3][3]) {
  constexpr double kRounding = 8 * std::numeric_limits<double>::epsilon();
  for (int k = 0; k < 3; k++) {
    double x[3], terms = 0;
    for (int r = 0; r < 3; r++) {
      x[r] = dot(pose.R[r], X[k]) + pose.t[r];
      terms = max2(terms, std::fabs(pose.t[r]));
    }
    terms += std::fabs(X[k][0]) + std::fabs(X[k][1]) + std::fabs(X[k][2]);
    // Squares of sizes beyond 2^500 or below 2^-500 would overflow or vanish: those are
    // scaled (exactly) first.
    if (!(terms < 0x1p500 && terms > 0x1p-500)) {
      const double m = max2(std::fabs(x[0]), max2(std::fabs(x[1]), std::fabs(x[2])));
      if (!(m > 0) || !std::isfinite(m)) return false;
      const double unit = std::ldexp(1.0, -std::ilogb(m));
      for (double& v : x) v *= unit;
      terms *= unit;
    }
    double c[3];
    cross(x, y[k], c);
    // |x cross y| is |x| sin(angle) for the unit ray y.
    const double allowed = kMaxRayError * std::sqrt(dot(x, x)) + kRounding * terms;
    if (!(dot(c, c) <= allowed * allowed) || !(dot(x, y[k]) > 0)) return false;
  }
  return true;
}

struct Problem {
  double y[3][3];  // unit rays
  double W[3][3];  // world points about their centroid c, scaled by a power of two
  double scale;    // W = scale (P - c)
  detail::SideEquations eq;
  double D1[3][3], D2[3][3];
  double Msum[3][3];  // M01 + M02 + M12: L^T Msum L = a01 + a02 + a12
  double sideSum;
  bool thin;  // a triangle nearly on a line: nearly merged solutions are to be expected
};

// D1 = a12 M01 - a01 M12 and D2 = a12 M02 - a02 M12, where L^T M_ij L = a_ij are the side
// equations.
void build_conics(Problem& p) {
  const double b01 = 1 - p.eq.versines[0], b02 = 1 - p.eq.versines[1],
               b12 = 1 - p.eq.versines[2];
  const double a01 = p.eq.squaredSides[0], a02 = p.eq.squaredSides[1],
               a12 = p.eq.squaredSides[2];
  const double D1[3][3] = {{a12, -a12 * b01, 0},
                           {-a12 * b01, a12 - a01, a01 * b12},
                           {0, a01 * b12, -a01}};
  const double D2[3][3] = {{a12, 0, -a12 * b02},
                           {0, -a02, a02 * b12},
                           {-a12 * b02, a02 * b12, a12 - a02}};
  const double M[3][3] = {{2, -b01, -b02}, {-b01, 2, -b12}, {-b02, -b12, 2}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      p.D1[i][j] = D1[i][j];
      p.D2[i][j] = D2[i][j];
      p.Msum[i][j] = M[i][j];
    }
  p.sideSum = a01 + a02 + a12;
}

// The real root of x^3 + k2 x^2 + k1 x + k0 farthest from the other two (the only real root
// when the other two are complex): of three real roots, the one that lies alone on its side of
// the inflection point, i.e. the smallest when the cubic is positive there and the largest
// otherwise. It is the best conditioned root. Closed form (Cardano's, or the trigonometric
// one for three real roots), then a Newton step.
double isolated_cubic_root(double k2, double k1, double k0) {
  // x = t - k2 / 3 turns the cubic into t^3 + p t + q.
  const double hp = (k1 - k2 * k2 / 3) / 3;                 // p / 3
  const double hq = ((2 * k2 * k2 / 27 - k1 / 3) * k2 + k0) / 2;  // q / 2
  const double disc = hq * hq + hp * hp * hp;
  double t;
  if (disc >= 0) {
    const double A = -std::copysign(std::cbrt(std::fabs(hq) + std::sqrt(disc)), hq);
    t = A == 0 ? 0 : A - hp / A;
  } else {
    const double m = std::sqrt(-hp);
    const double c = std::fmin(std::fabs(hq) / (m * m * m), 1.0);
    t = -std::copysign(2 * m * std::cos(std::acos(c) / 3), hq);
  }
  double x = t - k2 / 3;
  const double f = ((x + k2) * x + k1) * x + k0, df = (3 * x + 2 * k2) * x + k1;
  if (df != 0) x -= f / df;
  return x;
}

// A singular member D0 of the pencil of D1 and D2 that is a pair of real planes. Whenever the
// side equations have a real solution, every real root g of det(D1 + g D2) = 0 gives one (a
// pair of lines through the conics' real common points); the best conditioned root is taken.
// The cubic is taken in g or in 1/g, whichever has the larger leading coefficient.
void singular_member(const Problem& p, double D0[3][3]) {
  const double c3 = det3(p.D2), c2 = adjugate_trace(p.D2, p.D1);
  const double c1 = adjugate_trace(p.D1, p.D2), c0 = det3(p.D1);
  const bool inG = std::fabs(c3) >= std::fabs(c0);
  if (c3 == 0 && c0 == 0) {  // D1 is singular itself
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) D0[i][j] = p.D1[i][j];
    return;
  }
  const double lead = inG ? c3 : c0;
  const double x = inG ? isolated_cubic_root(c2 / lead, c1 / lead, c0 / lead)
                       : isolated_cubic_root(c1 / lead, c2 / lead, c3 / lead);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      D0[i][j] = inG ? p.D1[i][j] + x * p.D2[i][j] : x * p.D1[i][j] + p.D2[i][j];
}

// The distances along every direction L with L^T D0 L = 0 that also solves the side
// equations, polished; returns how many (at most four) were written to out.
int solve_distances(const Problem& p, double out[4][3]) {
  double D0[3][3];
  singular_member(p, D0);

  // D0 = s1 e1 e1^T + s2 e2 e2^T with its null vector e0; s1 s2 <= 0 for real planes.
  double e0[3];
  if (!null_vector(D0, e0)) return 0;
  const double tr = D0[0][0] + D0[1][1] + D0[2][2];
  const double minors = (D0[1][1] * D0[2][2] - D0[1][2] * D0[1][2]) +
                        (D0[0][0] * D0[2][2] - D0[0][2] * D0[0][2]) +
                        (D0[0][0] * D0[1][1] - D0[0][1] * D0[0][1]);
  // Eigenvalues of D0 besides 0: roots of s^2 - tr s + minors; s1 the larger in magnitude.
  const double half = tr / 2;
  const double disc = max2(half * half - minors, 0.0);
  const double s1 = half + std::copysign(std::sqrt(disc), half);
  if (!(std::fabs(s1) > 0) || !std::isfinite(s1)) return 0;
  // -s2 / s1; below 0 beyond rounding D0 is semidefinite: no real plane pair. (At 0 it has
  // rank 1, a double plane.)
  const double ratio = -minors / (s1 * s1);
  if (ratio < -64 * kEps) return 0;
  const double t = ratio > 0 ? std::sqrt(ratio) : 0.0;

  // e1: eigenvector of s1, the null vector of D0 - s1 I; e2 = e0 x e1.
  double S[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) S[i][j] = D0[i][j] - (i == j ? s1 : 0.0);
  double e1[3], e2[3];
  if (!null_vector(S, e1)) return 0;
  cross(e0, e1, e2);

  int count = 0;
  for (int sign = 0; sign < (t > 0 ? 2 : 1); sign++) {
    // The plane (e1 -+ t e2) . L = 0 contains e0 and w = normal x e0.
    double normal[3], w[3];
    for (int j = 0; j < 3; j++) normal[j] = e1[j] + (sign ? t : -t) * e2[j];
    cross(normal, e0, w);
    normalize(w);
    // On the plane D1 and D2 are proportional; cut with the one that is larger there.
    const double f1 = std::fabs(form(p.D1, e0)) + std::fabs(form(p.D1, w));
    const double f2 = std::fabs(form(p.D2, e0)) + std::fabs(form(p.D2, w));
    double dirs[2][3];
    const int m = directions_on_plane(f1 >= f2 ? p.D1 : p.D2, e0, w,
                                      p.thin ? kNearlyTangent : kTangentRounding, dirs);
    for (int k = 0; k < m; k++) {
      double* L = dirs[k];
      const double q = form(p.Msum, L);
      if (!(q > 0)) continue;
      double f = std::sqrt(p.sideSum / q);
      if (L[0] + L[1] + L[2] < 0) f = -f;
      double s[3] = {L[0] * f, L[1] * f, L[2] * f};
      if (!(s[0] > 0 && s[1] > 0 && s[2] > 0)) continue;  // a point behind its ray
      const double residual = detail::polish_distances(p.eq, s, kPolishSteps);
      if (!(residual <= kMaxResidual) || !(s[0] > 0 && s[1] > 0 && s[2] > 0)) continue;
      bool seen = false;
      for (int o = 0; o < count && !seen; o++) {
        seen = true;
        for (int j = 0; j < 3; j++)
          seen &= std::fabs(out[o][j] - s[j]) <= kSameSolution * max2(out[o][j], s[j]);
      }
      if (seen) continue;
      for (int j = 0; j < 3; j++) out[count][j] = s[j];
      count++;
    }
  }
  return count;
}

}  // namespace

int p3p(const double rays[3][3], const double points[3][3], CameraPose poses[4]) {
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 3; j++)
      if (!std::isfinite(rays[k][j]) || !std::isfinite(points[k][j])) return 0;

  Problem p;
  for (int k = 0; k < 3; k++)
    if (!unit_ray(rays[k], p.y[k])) return 0;

  // The sides from the points as given (P1 - P0, P2 - P0, P2 - P1), and the world points
  // about their centroid c, all scaled by the same power of two (exactly) to about unit size,
  // so that neither the squared sides nor the conics' determinants (sixth powers of them)
  // leave the range of doubles and no offset of the world enters the solution.
  double d[3][3];
  double centroid[3];
  double largest = 0;
  for (int j = 0; j < 3; j++) {
    d[0][j] = points[1][j] - points[0][j];
    d[1][j] = points[2][j] - points[0][j];
    d[2][j] = points[2][j] - points[1][j];
    centroid[j] = (points[0][j] + points[1][j] + points[2][j]) * (1.0 / 3);
    for (const auto& v : d) largest = max2(largest, std::fabs(v[j]));
  }
  if (!(largest > 0) || !std::isfinite(largest) || !std::isfinite(centroid[0] + centroid[1] + centroid[2]))
    return 0;
  p.scale = 1;
  if (largest < 0x1p-40 || largest > 0x1p40) {
    int e;
    std::frexp(largest, &e);
    p.scale = std::ldexp(1.0, -e);
    for (auto& v : d)
      for (double& c : v) c *= p.scale;
  }
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 3; j++) p.W[k][j] = (points[k][j] - centroid[j]) * p.scale;
  detail::TriangleFrame world;
  if (!detail::triangle_frame(p.W, world)) return 0;  // collinear or coincident points

  p.eq = detail::SideEquations{
      {versine(p.y[0], p.y[1]), versine(p.y[0], p.y[2]), versine(p.y[1], p.y[2])},
      {dot(d[0], d[0]), dot(d[1], d[1]), dot(d[2], d[2])}};
  build_conics(p);
  {
    double n[3];
    cross(d[0], d[1], n);
    const double longest = max2(p.eq.squaredSides[0], max2(p.eq.squaredSides[1], p.eq.squaredSides[2]));
    p.thin = dot(n, n) < kThin * kThin * longest * longest;
  }

  // The candidate poses (scale x = R W + t) and their distances along the rays: a sliver's
  // from its own form, where the side equations lose its turn about the base; otherwise from
  // the distances of the side equations.
  detail::RayPose candidates[4];
  int n = p.thin ? detail::sliver_poses(p.W, p.y, candidates) : -1;
  if (n < 0) {
    double s[4][3];
    const int m = solve_distances(p, s);
    n = 0;
    for (int i = 0; i < m; i++) {
      double Y[3][3];
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) Y[k][j] = s[i][k] * p.y[k][j];
      detail::TriangleFrame camera;
      if (!detail::triangle_frame(Y, camera)) continue;
      detail::RayPose& c = candidates[n++];
      detail::triangle_motion(world, camera, false, c.R, c.t, nullptr);
      for (int k = 0; k < 3; k++) c.distances[k] = s[i][k];
    }
  }
  int count = 0;
  for (int i = 0; i < n; i++) {
    CameraPose pose;
    double* tw = candidates[i].t;  // scale x = R W + tw at every point
    double* dist = candidates[i].distances;
    for (int r = 0; r < 3; r++)
      for (int j = 0; j < 3; j++) pose.R[r][j] = candidates[i].R[r][j];
    // The pose must see every point along its ray, checked about the centroid, where no
    // offset of the world rounds it. Distances that satisfy the side equations only roughly
    // make a pose that misses the rays: where the polish stalls (two solutions merged into a
    // complex pair that rounding left nearly real), or where a side is too short beside the
    // others for their squares to carry it. Where the squared sides carry a thin triangle's
    // turn about its long side only roughly, the rays still fix it: a pose that misses them
    // by more than rounding is polished on them first.
    double worst = detail::worst_ray_sine2(p.W, p.y, pose.R, tw);
    if (worst > kPolishRaySine * kPolishRaySine && worst <= kMaxRayError * kMaxRayError) {
      worst = detail::polish_pose_on_rays(p.W, p.y, pose.R, tw, kPosePolishSteps);
      // The polish may move the camera far along the rays (where rounding of the centred
      // world has hidden a side): the distances below are the pose's own.
      for (int k = 0; k < 3; k++) {
        double x[3];
        for (int r = 0; r < 3; r++) x[r] = dot(pose.R[r], p.W[k]) + tw[r];
        dist[k] = std::sqrt(dot(x, x));
      }
    }
    if (!(worst <= kMaxRayError * kMaxRayError)) continue;
    // Back to the world: x = R (X - c) + tw / scale, i.e. t = tw / scale - R c. It is taken
    // at the point whose two terms are smallest, t = x_ref - R X_ref, where it cancels least:
    // near the camera a world point far from the centroid would leave t with the rounding of
    // the centroid's coordinates.
    int ref = 0;
    double smallest = HUGE_VAL;
    // A point a million times nearer the camera than its coordinates (or its place about the
    // centroid) are large sees its ray through the rounding of those coordinates: the check
    // above cannot vouch for it, so the pose is checked again as the caller receives it.
    bool rounding_matters = false;
    for (int k = 0; k < 3; k++) {
      const double size = std::fabs(points[k][0]) + std::fabs(points[k][1]) +
                          std::fabs(points[k][2]) + dist[k] / p.scale;
      if (size < smallest) {
        smallest = size;
        ref = k;
      }
      const double centred = std::fabs(p.W[k][0]) + std::fabs(p.W[k][1]) + std::fabs(p.W[k][2]);
      rounding_matters |= !(size * p.scale + centred <= 1e6 * dist[k]);
    }
    bool finite = true;
    for (int r = 0; r < 3; r++) {
      const double xref = (dot(pose.R[r], p.W[ref]) + tw[r]) / p.scale;
      pose.t[r] = xref - dot(pose.R[r], points[ref]);
      finite &= std::isfinite(pose.t[r]);
    }
    if (!finite || (rounding_matters && !sees_along_rays(pose, points, p.y))) continue;
    poses[count++] = pose;
  }
  return count;
}

}  // namespace Zelkon
