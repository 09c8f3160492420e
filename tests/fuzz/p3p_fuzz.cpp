// p3p, ZGrunertSolver and ZFischlerSolver.
//
// p3p (on the configuration in double precision): at most four poses, each a proper rotation
// with a finite translation that sees every point in front along its ray; none for
// non-finite input; for a well-conditioned configuration, and for a sliver (a point 1e-9 to
// 1e-3 of the base off the line of the other two), the true distances among them.
//
// The classes: Solve leaves what its three steps run one by one leave, bit for bit; every
// reported distance triple is finite and positive and satisfies the three law-of-cosines
// equations; a pose request for an index outside [0, rNum) returns false and writes nothing,
// and a granted pose is a proper rotation with a finite centre, R the rotation of the unit
// quaternion q. For a well-conditioned noise-free configuration one solution is the true
// one, unless the true root of the method's quartic is too crowded for double precision. Any
// rays and points (NaN, infinity, huge, denormal, zero, duplicates, fewer than three): no
// crash.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/p3p.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

const double kSentinel = -4242.0;

struct Configuration {
  std::vector<Point3<float>> rays, points;
  double ray[3][3], X[3][3];  // the same in double precision, always three of each
  double R[9], C[3];
  double distances[3];
  bool special = false;
  bool well_conditioned = false;
  bool sliver = false;  // point 2 a small height off the line of points 0 and 1
};

using zelkon_scene::dot;

// The law-of-cosines system in (s0, s1, s2) is well-conditioned at the true distances when
// the object triangle is not thin and the system's Jacobian is far from singular (it is
// singular on the danger cylinder): rounding the inputs to single precision then moves the
// distances by well under 1e-2 of their size.
bool well_conditioned(const double ray[3][3], const double X[3][3], const double* s) {
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  double J[9] = {0}, max_side2 = 0.0;
  for (int k = 0; k < 3; k++) {
    const int i = pairs[k][0], j = pairs[k][1];
    const double cs = dot(ray[i], ray[j]);
    J[3 * k + i] = 2 * s[i] - 2 * s[j] * cs;
    J[3 * k + j] = 2 * s[j] - 2 * s[i] * cs;
    double d[3];
    for (int m = 0; m < 3; m++) d[m] = X[i][m] - X[j][m];
    max_side2 = std::fmax(max_side2, dot(d, d));
  }
  double e1[3], e2[3], cross[3];
  for (int m = 0; m < 3; m++) e1[m] = X[1][m] - X[0][m], e2[m] = X[2][m] - X[0][m];
  cross[0] = e1[1] * e2[2] - e1[2] * e2[1];
  cross[1] = e1[2] * e2[0] - e1[0] * e2[2];
  cross[2] = e1[0] * e2[1] - e1[1] * e2[0];
  if (max_side2 < 0.01 || std::sqrt(dot(cross, cross)) < 0.1 * max_side2) return false;
  double U[9], S[3], VT[9];
  if (!detail::dgesvd_driver(3, 3, J, U, S, VT)) return false;
  const double smax = std::fmax(s[0], std::fmax(s[1], s[2]));
  return S[2] > 0.01 * max_side2 / smax;
}

Configuration make_configuration(FuzzInput& in) {
  Configuration c;
  c.special = in.byte() % 4 == 0;
  random_rotation(in, c.R);
  const double distance = in.uniform(2, 20);
  // The camera looks at the points from `distance` along a random direction.
  for (int k = 0; k < 3; k++) c.C[k] = distance * c.R[6 + k];
  double X[3][3], ray[3][3];
  c.sliver = !c.special && in.byte() % 4 == 0;
  for (int i = 0; i < 3; i++) {
    for (double& x : X[i]) x = c.special ? in.any_double() : in.uniform(-1, 1);
    if (i > 0 && in.byte() % 16 == 0) std::memcpy(X[i], X[i - 1], sizeof(X[i]));
    if (c.sliver && i == 2) {
      // A sliver: 1e-9 to 1e-3 of the base off its line, its foot anywhere along the base but
      // near its ends (two points nearly coincident: a problem of its own).
      double base[3], across[3];
      for (int k = 0; k < 3; k++) base[k] = X[1][k] - X[0][k];
      const double bb = dot(base, base), along = dot(X[2], base) / bb;
      for (int k = 0; k < 3; k++) across[k] = X[2][k] - along * base[k];
      const double aa = dot(across, across), foot = in.uniform(-0.2, 1.2);
      const double height = std::pow(10.0, in.uniform(-9, -3)) * std::sqrt(bb / aa);
      // The direction across must not be rounding (a point drawn on the base's direction).
      c.sliver = bb > 0.01 && aa > 1e-10 * dot(X[2], X[2]) && std::fabs(foot) > 0.05 &&
                 std::fabs(1 - foot) > 0.05;
      if (c.sliver)
        for (int k = 0; k < 3; k++) X[2][k] = X[0][k] + foot * base[k] + height * across[k];
    }
    double d[3];
    for (int k = 0; k < 3; k++) d[k] = X[i][k] - c.C[k];
    double r[3];
    for (int k = 0; k < 3; k++) r[k] = dot(&c.R[3 * k], d);
    c.distances[i] = std::sqrt(dot(r, r));
    const double length = c.special ? in.any_double() : in.scaled(-2, 2);
    for (int k = 0; k < 3; k++) {
      ray[i][k] = r[k] / c.distances[i];
      r[k] = ray[i][k] * std::fabs(length);
    }
    c.points.emplace_back(float(X[i][0]), float(X[i][1]), float(X[i][2]));
    c.rays.emplace_back(float(r[0]), float(r[1]), float(r[2]));
    for (int k = 0; k < 3; k++) {
      c.X[i][k] = X[i][k];
      c.ray[i][k] = r[k];
    }
  }
  c.well_conditioned = !c.special && well_conditioned(ray, X, c.distances);
  // Now and then fewer or more than three of either.
  if (in.byte() % 16 == 0) c.rays.resize(in.in_range(0, 4));
  if (in.byte() % 16 == 0) c.points.resize(in.in_range(0, 4));
  return c;
}

// The law of cosines on the inputs as the solver sees them (single-precision values).
bool satisfies_sides(const Configuration& c, const std::array<double, 3>& s, double tol) {
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& pr : pairs) {
    const int i = pr[0], j = pr[1];
    const Vec3 ri = c.rays[i].ToVec3(), rj = c.rays[j].ToVec3();
    const double a[3] = {ri.x, ri.y, ri.z}, b[3] = {rj.x, rj.y, rj.z};
    const double cosine = dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
    const Vec3 d = (c.points[i] - c.points[j]).ToVec3();
    const double side2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const double lhs = s[i] * s[i] + s[j] * s[j] - 2 * s[i] * s[j] * cosine;
    // Far-away points: the terms cancel, leaving rounding of their size.
    const double rounding = 1e-14 * (s[i] * s[i] + s[j] * s[j]);
    if (!(std::fabs(lhs - side2) <= tol * side2 + rounding)) return false;
  }
  return true;
}

// The solver's input, printed before a failed check so that the report can quote it.
void print_configuration(const Configuration& c) {
  for (size_t k = 0; k < c.rays.size(); k++)
    std::fprintf(stderr, "ray %zu: %.9g %.9g %.9g\n", k, c.rays[k].x(), c.rays[k].y(), c.rays[k].z());
  for (size_t k = 0; k < c.points.size(); k++)
    std::fprintf(stderr, "point %zu: %.9g %.9g %.9g\n", k, c.points[k].x(), c.points[k].y(),
                 c.points[k].z());
}

bool is_rotation(const double* R) {
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, R, R, RRt);
  for (int i = 0; i < 9; i++)
    if (!(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-6)) return false;
  const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                     R[2] * (R[3] * R[7] - R[4] * R[6]);
  return std::fabs(det - 1.0) <= 1e-6;
}

void check_rotation(const double* R, const char* what) {
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, R, R, RRt);
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-6, "%s: R is not orthonormal", what);
  const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                     R[2] * (R[3] * R[7] - R[4] * R[6]);
  FUZZ_CHECK(std::fabs(det - 1.0) <= 1e-6, "%s: det R = %.17g", what, det);
}

// expect_true: the configuration is well-conditioned and the solver has its usual tolerance.
void check_solver(ZP3PSolver& solver, const Configuration& c, const char* name, int max_solutions,
                  bool expect_true) {
  const int n = solver.Solve();
  FUZZ_CHECK(n == solver.GetRNum() && n == solver.rNum, "%s: count mismatch", name);
  FUZZ_CHECK(n >= 0 && n <= max_solutions, "%s: %d solutions", name, n);
  FUZZ_CHECK(static_cast<size_t>(n) <= solver.solutions.size(), "%s: rNum beyond solutions", name);
  const bool three = c.rays.size() >= 3 && c.points.size() >= 3;
  if (!three) FUZZ_CHECK(n == 0, "%s: %d solutions with fewer than three pairs", name, n);
  bool found_true = false;
  for (int i = 0; i < n; i++) {
    const std::array<double, 3>& s = solver.solutions[i];
    for (double v : s)
      FUZZ_CHECK(std::isfinite(v) && v > 0, "%s: solution %d has distance %g", name, i, v);
    if (!satisfies_sides(c, s, 2e-3)) print_configuration(c);
    FUZZ_CHECK(satisfies_sides(c, s, 2e-3), "%s: solution %d (%.9g, %.9g, %.9g) solves nothing",
               name, i, s[0], s[1], s[2]);
    bool close = true;
    for (int k = 0; k < 3; k++)
      close &= std::fabs(s[k] - c.distances[k]) <= 1e-2 * c.distances[k];
    found_true |= close;
  }
  if (expect_true && three && !found_true) {
    print_configuration(c);
    FUZZ_CHECK(false, "%s: true distances (%.9g, %.9g, %.9g) missing among %d", name,
               c.distances[0], c.distances[1], c.distances[2], n);
  }

  for (int i = -1; i <= n; i++) {
    double R[3][3], C[3], q[4], R9[9];
    for (double* a : {&R[0][0], C, q, R9}) a[0] = kSentinel;
    const bool valid = i >= 0 && i < n;
    const bool horn = solver.GetPHRCHorn(i, R, C);
    const bool hornq = solver.GetPHQCHorn(i, q, C, R9);
    const bool fischler = solver.GetRCFischler(i, R, C);
    if (!valid) {
      FUZZ_CHECK(!horn && !hornq && !fischler, "%s: pose granted for index %d of %d", name, i, n);
      FUZZ_CHECK(R[0][0] == kSentinel && C[0] == kSentinel && q[0] == kSentinel &&
                     R9[0] == kSentinel,
                 "%s: index %d wrote a pose", name, i);
      continue;
    }
    if (horn) check_rotation(&R[0][0], name);
    if (hornq) {
      check_rotation(R9, name);
      FUZZ_CHECK(all_finite(C, 3) && all_finite(q, 4), "%s: non-finite pose", name);
      // q is a unit quaternion whose rotation is R.
      const double w = q[0], x = q[1], y = q[2], z = q[3];
      FUZZ_CHECK(std::fabs(w * w + x * x + y * y + z * z - 1) <= 1e-12,
                 "%s: q = (%g, %g, %g, %g) is not a unit quaternion", name, w, x, y, z);
      const double Rq[9] = {w * w + x * x - y * y - z * z, 2 * (x * y - w * z),
                            2 * (x * z + w * y),           2 * (x * y + w * z),
                            w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                            2 * (x * z - w * y),           2 * (y * z + w * x),
                            w * w - x * x - y * y + z * z};
      for (int k = 0; k < 9; k++)
        FUZZ_CHECK(std::fabs(Rq[k] - R9[k]) <= 1e-12, "%s: R is not the rotation of q", name);
    }
    if (fischler) {
      check_rotation(&R[0][0], name);
      FUZZ_CHECK(all_finite(C, 3), "%s: non-finite centre", name);
    }
  }
}

// Exposes Grunert's protected steps.
struct GrunertSteps : ZGrunertSolver {
  using ZGrunertSolver::ZGrunertSolver;
  void RunSteps() {
    CalPolyParas();
    SolveUV();
    SolveLength();
  }
};

// The same values bit for bit (NaN included, as undefined inputs may leave them).
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Solve runs each solver's three steps in one pass; it must leave exactly what the steps
// leave when run one by one.
void check_steps(const Configuration& c, double tolerance) {
  if (c.rays.size() < 3 || c.points.size() < 3) return;  // Solve alone handles these
  ZFischlerSolver fused(c.rays, c.points, tolerance), steps(c.rays, c.points, tolerance);
  fused.Solve();
  steps.CalPolyParas();
  steps.SolveXAB();
  steps.SolveABC();
  const bool sameCoefficients =
      std::memcmp(fused.coefficients, steps.coefficients, sizeof steps.coefficients) == 0;
  FUZZ_CHECK(fused.rNum == steps.rNum && same_bits(fused.solutions, steps.solutions) &&
                 same_bits(fused.xabSolutions, steps.xabSolutions) && sameCoefficients,
             "Fischler: Solve differs from its steps");
  GrunertSteps gFused(c.rays, c.points, tolerance), gSteps(c.rays, c.points, tolerance);
  gFused.Solve();
  gSteps.RunSteps();
  FUZZ_CHECK(gFused.rNum == gSteps.rNum && same_bits(gFused.solutions, gSteps.solutions) &&
                 same_bits(gFused.uvSolutions, gSteps.uvSolutions) &&
                 same_bits(gFused.coefficients, gSteps.coefficients),
             "Grunert: Solve differs from its steps");
}

// Grunert's quartic is in v = s2/s0 and Fischler's in x = s1/s0. Far from the triangle, its
// roots crowd together, and the rounding of coefficients computed with cancellation (taken
// here as 64 units in the last place of the sum of the terms' magnitudes) can move a root onto its
// neighbour and turn both into a complex pair; no solver of that quartic can then be expected
// to find the true solution. Near the true ratio t the quartic is p + p' e + p'' e^2 / 2, and
// the root survives a perturbation of p smaller than p'^2 / (2 |p''|), the depth of the
// nearest turn of p; a margin of ten is asked for.
bool quartic_keeps_true_root(const double* coefficients, const Configuration& c, int numerator) {
  const long double t = c.distances[numerator] / c.distances[0], at = std::fabs(t);
  long double p = 0, d1 = 0, d2 = 0, scale = 0;
  for (int k = 4; k >= 0; k--) {
    d2 = d2 * t + 2 * d1;
    d1 = d1 * t + p;
    p = p * t + coefficients[k];
    scale = scale * at + std::fabs(static_cast<long double>(coefficients[k]));
  }
  if (!std::isfinite(static_cast<double>(scale)) || scale == 0) return false;
  const long double noise = 64 * DBL_EPSILON * scale;
  if (d2 == 0) return std::fabs(d1) > 0;
  return d1 * d1 / (2 * std::fabs(d2)) > 10 * noise;
}

void print_double_configuration(const Configuration& c) {
  for (int k = 0; k < 3; k++)
    std::fprintf(stderr, "ray %d: %.17g %.17g %.17g  point %d: %.17g %.17g %.17g\n", k, c.ray[k][0],
                 c.ray[k][1], c.ray[k][2], k, c.X[k][0], c.X[k][1], c.X[k][2]);
}

void check_p3p(const Configuration& c) {
  CameraPose poses[5];
  for (CameraPose& p : poses) p.t[0] = kSentinel;
  const int n = p3p(c.ray, c.X, poses);
  FUZZ_CHECK(n >= 0 && n <= 4, "p3p: %d poses", n);
  FUZZ_CHECK(poses[4].t[0] == kSentinel && (n == 4 || poses[n].t[0] == kSentinel),
             "p3p: wrote beyond its %d poses", n);
  bool finite = all_finite(&c.ray[0][0], 9) && all_finite(&c.X[0][0], 9);
  if (!finite) FUZZ_CHECK(n == 0, "p3p: %d poses from non-finite input", n);
  bool found = false;
  for (int i = 0; i < n; i++) {
    const CameraPose& p = poses[i];
    if (!is_rotation(&p.R[0][0])) print_double_configuration(c);
    check_rotation(&p.R[0][0], "p3p");
    FUZZ_CHECK(all_finite(p.t, 3), "p3p: pose %d has a non-finite translation", i);
    bool close = true;
    for (int k = 0; k < 3; k++) {
      // x = R X + t along the ray: the angle between them, from the cross and dot products
      // of the two directions scaled to unit size (the inputs may be huge or tiny).
      double x[3];
      for (int r = 0; r < 3; r++) x[r] = dot(p.R[r], c.X[k]) + p.t[r];
      const double* y = c.ray[k];
      const double mx = std::fmax(std::fabs(x[0]), std::fmax(std::fabs(x[1]), std::fabs(x[2])));
      // R X + t rounded to zero: the camera lies within rounding of the point, whose direction
      // R X + t cannot tell (see below).
      if (mx == 0) continue;
      const double my = std::fmax(std::fabs(y[0]), std::fmax(std::fabs(y[1]), std::fabs(y[2])));
      double a[3], b[3];
      for (int r = 0; r < 3; r++) {
        a[r] = x[r] / mx;
        b[r] = y[r] / my;
      }
      const double cr[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                            a[0] * b[1] - a[1] * b[0]};
      const double angle = std::atan2(std::sqrt(dot(cr, cr)), dot(a, b));
      // R X + t itself carries the rounding of its terms: a camera within rounding of a
      // point cannot be told where that point lies.
      double terms = 0;
      for (int r = 0; r < 3; r++) terms = std::fmax(terms, std::fabs(c.X[k][r]) + std::fabs(p.t[r]));
      const double allowed = 1e-4 + 64 * DBL_EPSILON * terms / std::sqrt(dot(x, x));
      if (!(angle <= allowed)) print_double_configuration(c);
      FUZZ_CHECK(angle <= allowed, "p3p: pose %d sees point %d at %.3g rad from its ray", i, k,
                 angle);
      close &= std::fabs(std::sqrt(dot(x, x)) - c.distances[k]) <= 1e-6 * c.distances[k];
    }
    found |= close;
  }
  if ((c.well_conditioned || c.sliver) && !found) {
    print_double_configuration(c);
    FUZZ_CHECK(false, "p3p: true distances (%.17g, %.17g, %.17g) missing among %d poses",
               c.distances[0], c.distances[1], c.distances[2], n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const Configuration c = make_configuration(in);
  const double tolerance = in.flag() ? 1e-5 : in.any_double();
  ZGrunertSolver grunert(c.rays, c.points, tolerance);
  ZFischlerSolver fischler(c.rays, c.points, tolerance);
  grunert.Solve();
  fischler.Solve();
  const bool grunert_keeps = grunert.coefficients.size() == 5 &&
                             quartic_keeps_true_root(grunert.coefficients.data(), c, 2);
  const bool fischler_keeps = quartic_keeps_true_root(fischler.coefficients, c, 1);
  // check_solver solves again: the results must be the same.
  check_solver(grunert, c, "Grunert", 4, c.well_conditioned && grunert_keeps);
  // Fischler's tolerance decides when to solve for s2 directly; any value may be given.
  check_solver(fischler, c, "Fischler", 8,
               c.well_conditioned && tolerance == 1e-5 && fischler_keeps);
  check_steps(c, tolerance);
  check_p3p(c);
  return 0;
}
