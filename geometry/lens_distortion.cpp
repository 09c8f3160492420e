#include "geometry/lens_distortion.h"

#include <cmath>
#include <limits>

namespace Zelkon {
namespace detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kNewtonSteps = 60;

// Where 1 + c[0] x + c[1] x^2 + ... + c[n-1] x^n is positive for certain: below the returned
// x every term is under 1/(2n) in magnitude. 0 when a coefficient is infinite.
double surely_positive_below(const double* c, int n) {
  double x = std::numeric_limits<double>::infinity();
  for (int j = 0; j < n; j++)
    if (c[j] != 0) x = std::fmin(x, std::pow(0.5 / (n * std::fabs(c[j])), 1.0 / (j + 1)));
  return x;
}

// The first x of the increasing sequence `grid` at which `holds` (a property that holds at 0)
// fails, refined by bisection from the grid point before it; `none` when it holds on the
// whole grid. For the growth functions here the property is that the map still grows (or
// keeps a positive definite Jacobian), so the first failure is the first fold. A NaN (from
// coefficients beyond double's range) counts as a fold. Coefficients large enough to fold
// before the grid's first point (`safe`, below which the property cannot fail, lies under it)
// are searched first on a geometric grid up from `safe`.
template <class P, class Grid>
double first_fold(P holds, Grid grid, int steps, double none, double safe) {
  auto bisect = [&](double lo, double hi) {
    for (int k = 0; k < 200 && hi - lo > 1e-17 * hi; k++) {
      const double mid = 0.5 * (lo + hi);
      (holds(mid) ? lo : hi) = mid;
    }
    return lo;
  };
  if (!(safe > 0)) return 0;  // a coefficient beyond double's range once multiplied out
  double prev = 0.0;
  if (safe < grid(0)) {
    prev = safe;
    for (double x = safe * 1.02; x < grid(0); x *= 1.02) {
      if (!holds(x)) return bisect(prev, x);
      prev = x;
    }
  }
  for (int i = 0; i < steps; i++) {
    const double x = grid(i);
    if (!holds(x)) return bisect(prev, x);
    prev = x;
  }
  return none;
}

// theta (1 + k1 theta^2 + ... + k4 theta^8) and its derivative, in Estrin's order: the
// polynomials in theta^2 split in halves that are evaluated side by side, which shortens the
// chain of dependent operations in the Newton iterations of unproject.
double fisheye_radius(const double k[4], double theta) {
  const double t2 = theta * theta, t4 = t2 * t2;
  return theta * ((1 + k[0] * t2) + t4 * ((k[1] + k[2] * t2) + t4 * k[3]));
}
double fisheye_slope(const double k[4], double theta) {
  const double t2 = theta * theta, t4 = t2 * t2;
  return (1 + 3 * k[0] * t2) + t4 * ((5 * k[1] + 7 * k[2] * t2) + t4 * (9 * k[3]));
}

// The larger magnitude; NaN when either is NaN (std::fmax would drop it, and is a library call).
double max_abs(double a, double b) {
  const double x = std::fabs(a), y = std::fabs(b);
  return x != x || x > y ? x : y;
}

// |(x, y)|: the plain square root where the squares neither overflow nor underflow (hypot is
// several times slower).
double length2d(double x, double y) {
  const double r2 = x * x + y * y;
  if (r2 > 1e-300 && r2 < 1e300) return std::sqrt(r2);
  return std::hypot(x, y);
}

// The first radius where r g(r^2) stops growing, for g = 1 + k1 r^2 + k2 r^4 + k3 r^6: the
// field of the polynomial model without tangential terms.
double radial_fold_radius(double k1, double k2, double k3) {
  // d/dr of r g(r^2) as a function of s = r^2, on a geometric grid from 1e-6 to 1e12.
  auto grows = [=](double s) { return 1 + s * (3 * k1 + s * (5 * k2 + s * 7 * k3)) > 0; };
  auto grid = [](int i) { return 1e-6 * std::pow(1.02, i); };
  const double c[3] = {3 * k1, 5 * k2, 7 * k3};
  const double s = first_fold(grows, grid, 2100, std::numeric_limits<double>::infinity(),
                              surely_positive_below(c, 3));
  return std::sqrt(s);
}

// g(s) and dg/ds of the radial factor; false where the rational model's denominator is not
// positive.
bool radial_factor(const double k[8], bool rational, double s, double* g, double* gs) {
  *g = 1 + s * (k[0] + s * (k[1] + s * k[4]));
  *gs = k[0] + s * (2 * k[1] + s * 3 * k[4]);
  if (!rational) return true;
  const double den = 1 + s * (k[5] + s * (k[6] + s * k[7]));
  if (!(den > 0)) return false;
  *g /= den;
  *gs = (*gs - *g * (k[5] + s * (2 * k[6] + s * 3 * k[7]))) / den;
  return true;
}

}  // namespace

double radial_tangential_fold_radius(const double k[8], bool rational) {
  const double q = length2d(k[2], k[3]);  // |(p1, p2)|
  if (q == 0 && !rational) return radial_fold_radius(k[0], k[1], k[4]);
  // Written in the radial and tangential directions of a point at radius r, with t the
  // tangential terms' vector (p2, p1) and c the cosine of its angle to the point, the Jacobian
  // is [[G + 6 h c, 2 h sin], [2 h sin, g + 2 h c]], where G = d(r g)/dr and h = |t| r. It is
  // positive definite on the whole circle exactly when its trace is positive at c = -1 and
  // its determinant G g + h c (2 G + 6 g) + 16 h^2 c^2 - 4 h^2, a quadratic in c, is positive
  // at its smallest point in [-1, 1].
  auto definite = [=](double s) {
    double g, gs;
    if (!radial_factor(k, rational, s, &g, &gs)) return false;
    const double G = g + 2 * s * gs, h = q * std::sqrt(s);
    if (!(G + g > 8 * h)) return false;
    const double A = 2 * G + 6 * g;
    const double c = h > 0 ? std::fmax(-1.0, std::fmin(1.0, -A / (32 * h))) : 0.0;
    return G * g + h * (c * A + h * (16 * c * c - 4)) > 0;
  };
  auto grid = [](int i) { return 1e-6 * std::pow(1.02, i); };
  // Below `safe` every term is small beside 1: the radial ones under 1/6, h under 1/32.
  const double c[3] = {8 * (std::fabs(k[0]) + (rational ? std::fabs(k[5]) : 0)),
                       16 * (std::fabs(k[1]) + (rational ? std::fabs(k[6]) : 0)),
                       24 * (std::fabs(k[4]) + (rational ? std::fabs(k[7]) : 0))};
  double safe = surely_positive_below(c, 3);
  if (q > 0) safe = std::fmin(safe, 1 / (1024 * q * q));
  const double s =
      first_fold(definite, grid, 2100, std::numeric_limits<double>::infinity(), safe);
  return std::sqrt(s);
}

double fisheye_fold_angle(const double k[4]) {
  auto grows = [=](double theta) { return fisheye_slope(k, theta) > 0; };
  auto grid = [](int i) { return kPi * (i + 1) / 4096.0; };
  // In theta^2 the slope is 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3 + 9 k4 s^4.
  const double c[4] = {3 * k[0], 5 * k[1], 7 * k[2], 9 * k[3]};
  return first_fold(grows, grid, 4096, kPi, std::sqrt(surely_positive_below(c, 4)));
}

void radial_tangential_coefficient_jacobian(const double k[8], bool rational, double a,
                                            double b, double dk[16]) {
  const double r2 = a * a + b * b, r4 = r2 * r2, r6 = r4 * r2;
  const double den = rational ? 1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7])) : 1.0;
  const double g = (1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]))) / den;
  // dg/dk for k1, k2, k3 (numerator) and k4, k5, k6 (denominator).
  const double dn[3] = {r2 / den, r4 / den, r6 / den};
  const double dd[3] = {rational ? -g * dn[0] : 0, rational ? -g * dn[1] : 0,
                        rational ? -g * dn[2] : 0};
  const double cross = 2 * a * b;
  const double row[2][8] = {
      {a * dn[0], a * dn[1], cross, r2 + 2 * a * a, a * dn[2], a * dd[0], a * dd[1], a * dd[2]},
      {b * dn[0], b * dn[1], r2 + 2 * b * b, cross, b * dn[2], b * dd[0], b * dd[1], b * dd[2]}};
  for (int i = 0; i < 8; i++) {
    dk[i] = row[0][i];
    dk[8 + i] = row[1][i];
  }
}

namespace {

// The undistorted radius r in [0, limit) whose radial image r g(r^2) is rd, to about 1e-12
// relative, by Newton's method inside a bracket: a start for the two-dimensional inverse
// where the distorted point itself is no start (beyond a fold, or so far out that Newton from
// the centre would crawl). Just inside the limit when rd lies beyond the largest radial image.
double radial_inverse(const double k[8], bool rational, double limit, double rd) {
  auto image = [&](double r) {
    const double s = r * r;
    if (!rational) return r * (1 + s * (k[0] + s * (k[1] + s * k[4])));
    double g, gs;
    return radial_factor(k, true, s, &g, &gs) ? r * g : std::numeric_limits<double>::quiet_NaN();
  };
  auto slope = [&](double r) {
    const double s = r * r;
    if (!rational) return 1 + s * (3 * k[0] + s * (5 * k[1] + s * 7 * k[4]));
    double g, gs;
    return radial_factor(k, true, s, &g, &gs) ? g + 2 * s * gs
                                              : std::numeric_limits<double>::quiet_NaN();
  };
  double lo = 0, hi = limit;
  if (std::isinf(hi)) {  // the image grows without end: double until it passes rd
    hi = 1;
    for (int i = 0; i < 2100 && image(hi) < rd; i++) hi *= 2;
  } else if (!(image(hi) > rd)) {
    return hi * (1 - 1e-12);
  }
  double r = std::fmin(rd, 0.5 * hi);
  for (int i = 0; i < 200; i++) {
    const double f = image(r) - rd;
    if (!(std::fabs(f) > 1e-12 * rd)) break;
    (f < 0 ? lo : hi) = r;
    double next = r - f / slope(r);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (next == r) break;
    r = next;
  }
  return r;
}

}  // namespace

namespace {

template <bool Rational>
bool undistort(const double k[8], double limit, const double d[2], double tolerance,
               double ab[2]) {
  // Newton on F(a, b) = distort(a, b) - d from (a, b) = d, each step halved until it lowers
  // |F| without leaving the valid field. Inside it the Jacobian is positive definite; the
  // determinant test guards against rounding at its edge.
  auto invertible = [](const double* J) { return J[0] * J[3] - J[1] * J[2] > 0; };
  double x[2] = {d[0], d[1]}, f[2], D[4];
  if (!radial_tangential<Rational>(k, limit, x[0], x[1], f, D) || !invertible(D) ||
      !(max_abs(f[0] - d[0], f[1] - d[1]) <= 0.5 * max_abs(d[0], d[1]))) {
    // d itself lies beyond a fold, or the distortion there is so strong that Newton from d
    // would crawl (a polynomial of degree seven shrinks by a seventh a step): start on d's
    // ray where the radial part alone maps onto it, or else at the centre.
    const double rd = length2d(d[0], d[1]);
    const double r = rd > 0 ? radial_inverse(k, Rational, limit, rd) : 0;
    x[0] = d[0] * (r / rd);
    x[1] = d[1] * (r / rd);
    if (!(rd > 0) || !radial_tangential<Rational>(k, limit, x[0], x[1], f, D) || !invertible(D)) {
      x[0] = x[1] = 0;
      if (!radial_tangential<Rational>(k, limit, 0, 0, f, D)) return false;
    }
  }
  // The error is each component of F against its own bound, the larger ratio (at most 1 is
  // converged): the tolerance, or the rounding of d's component when more. One bound for both
  // would let a small component go unconverged beside a huge one. Where the terms that sum to
  // a component are far larger than it, that bound can be out of reach: once the steps stop
  // gaining, a component within the rounding of its terms (sized at the start, near the
  // solution's radius) is accepted, up to 1e4 times d's own. Beyond that the terms cancel so
  // far that no bearing gives the pixel back.
  double w[2], w_reach[2];
  {
    const double a = x[0], b = x[1], r2 = a * a + b * b;
    double G = 1 + r2 * (std::fabs(k[0]) + r2 * (std::fabs(k[1]) + r2 * std::fabs(k[4])));
    if (Rational) {  // the numerator's terms and the denominator's, over the denominator
      const double den = 1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7]));
      const double den_terms =
          1 + r2 * (std::fabs(k[5]) + r2 * (std::fabs(k[6]) + r2 * std::fabs(k[7])));
      const double N = 1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
      G = (G + std::fabs(N / den) * den_terms) / std::fabs(den);
    }
    const double size[2] = {
        std::fabs(a) * G + std::fabs(2 * k[2] * a * b) + std::fabs(k[3]) * (r2 + 2 * a * a),
        std::fabs(b) * G + std::fabs(k[2]) * (r2 + 2 * b * b) + std::fabs(2 * k[3] * a * b)};
    const double eps8 = 8 * std::numeric_limits<double>::epsilon();
    for (int i = 0; i < 2; i++) {
      const double own = std::fabs(d[i]);
      w[i] = 1 / std::fmax(tolerance, eps8 * own);
      w_reach[i] = 1 / std::fmax(tolerance, eps8 * std::fmax(own, std::fmin(size[i], 1e4 * own)));
    }
  }
  double F[2] = {f[0] - d[0], f[1] - d[1]};
  double err = max_abs(F[0] * w[0], F[1] * w[1]);
  bool polished = false;  // within the tolerance: one more step, as for the fisheye
  bool stalled = false;   // no step gains any more: as close as rounding lets it come
  for (int step = 0; step < kNewtonSteps && err > 0 && !polished; step++) {
    polished = err <= 1;
    const double det = D[0] * D[3] - D[1] * D[2];
    const double dx = -(D[3] * F[0] - D[1] * F[1]) / det;
    const double dy = -(-D[2] * F[0] + D[0] * F[1]) / det;
    bool moved = false;
    for (double t = 1.0; t > 1e-12; t *= 0.5) {
      const double xn[2] = {x[0] + t * dx, x[1] + t * dy};
      double fn[2], Dn[4];
      if (!radial_tangential<Rational>(k, limit, xn[0], xn[1], fn, Dn) || !invertible(Dn)) continue;
      const double Fn[2] = {fn[0] - d[0], fn[1] - d[1]};
      const double errn = max_abs(Fn[0] * w[0], Fn[1] * w[1]);
      if (errn < err) {
        x[0] = xn[0]; x[1] = xn[1];
        F[0] = Fn[0]; F[1] = Fn[1];
        for (int i = 0; i < 4; i++) D[i] = Dn[i];
        moved = true;
        break;
      }
    }
    if (!moved) {
      stalled = true;
      break;
    }
    err = max_abs(F[0] * w[0], F[1] * w[1]);
  }
  if (!(err <= 1) && !(stalled && max_abs(F[0] * w_reach[0], F[1] * w_reach[1]) <= 1))
    return false;
  ab[0] = x[0];
  ab[1] = x[1];
  return true;
}

}  // namespace

bool undistort_radial_tangential(const double k[8], bool rational, double limit,
                                 const double d[2], double tolerance, double ab[2]) {
  return rational ? undistort<true>(k, limit, d, tolerance, ab)
                  : undistort<false>(k, limit, d, tolerance, ab);
}

bool fisheye_project(const double k[4], double limit, double x, double y, double z,
                     double out[2], double* J, double* dk) {
  const double rho = length2d(x, y);
  if (rho == 0 && !(z > 0)) return false;  // the centre, or straight behind
  const double theta = std::atan2(rho, z);
  if (!(theta < limit)) return false;
  const double t2 = rho < z ? (rho / z) * (rho / z) : 1.0;
  const double k_sum = 1 + std::fabs(k[0]) + std::fabs(k[1]) + std::fabs(k[2]) + std::fabs(k[3]);
  if (rho == 0 || t2 * k_sum < 1e-14) {
    // Near the axis d = theta (1 + k1 theta^2 + ...) and theta = rho/z + O(rho^3): the map is
    // (x/z, y/z) to within 1e-14 relative (and the general Jacobian would cancel there).
    out[0] = x / z;
    out[1] = y / z;
    if (J) {
      const double iz = 1.0 / z;
      J[0] = iz; J[1] = 0; J[2] = -x * iz * iz;
      J[3] = 0; J[4] = iz; J[5] = -y * iz * iz;
    }
    if (dk) {  // d = theta^(2i+1) x / rho per coefficient, with theta = rho/z to the same order
      double t = 1;
      for (int i = 0; i < 4; i++) {
        t *= t2;
        dk[i] = out[0] * t;
        dk[4 + i] = out[1] * t;
      }
    }
    return true;
  }
  const double dist = fisheye_radius(k, theta);
  const double s = dist / rho;
  out[0] = s * x;
  out[1] = s * y;
  if (J) {
    const double w = rho * rho + z * z;
    const double slope = fisheye_slope(k, theta);
    // s = d(theta)/rho with theta = atan2(rho, z): ds/dx = x c, ds/dy = y c, ds/dz = -d'/w.
    const double c = slope * z / (rho * rho * w) - dist / (rho * rho * rho);
    const double sz = -slope / w;
    J[0] = s + x * x * c; J[1] = x * y * c; J[2] = x * sz;
    J[3] = x * y * c; J[4] = s + y * y * c; J[5] = y * sz;
  }
  if (dk) {  // d(theta) = theta + k1 theta^3 + ...: d(a', b')/dk_i = theta^(2i+1) (x, y) / rho
    const double th2 = theta * theta;
    double t = theta / rho;
    for (int i = 0; i < 4; i++) {
      t *= th2;
      dk[i] = t * x;
      dk[4 + i] = t * y;
    }
  }
  return true;
}

double fisheye_distorted_radius(const double k[4], double theta) {
  return fisheye_radius(k, theta);
}

bool fisheye_unproject(const double k[4], double limit, double limit_radius, const double d[2],
                       double tolerance, double bearing[3]) {
  const double dd = length2d(d[0], d[1]);
  if (dd == 0) {
    bearing[0] = bearing[1] = 0;
    bearing[2] = 1;
    return true;
  }
  // theta on [0, limit], where the radius grows: Newton kept inside a shrinking bracket.
  if (!(dd < limit_radius)) return false;
  double lo = 0, hi = limit;
  // Start from the series inverse, inside the bracket: theta = dd - k1 dd^3 + (3 k1^2 - k2) dd^5
  // + (8 k1 k2 - 12 k1^3 - k3) dd^7 + (55 k1^4 - 55 k1^2 k2 + 5 k2^2 + 10 k1 k3 - k4) dd^9.
  const double d2 = dd * dd, k1 = k[0], k2 = k[1], k3 = k[2], k4 = k[3], k1s = k1 * k1;
  const double c7 = 8 * k1 * k2 - 12 * k1s * k1 - k3;
  const double c9 = 55 * k1s * k1s - 55 * k1s * k2 + 5 * k2 * k2 + 10 * k1 * k3 - k4;
  double theta = dd * (1 + d2 * (-k1 + d2 * ((3 * k1s - k2) + d2 * (c7 + d2 * c9))));
  if (!(theta > lo && theta < hi)) theta = dd < limit ? dd : 0.5 * limit;
  double f = fisheye_radius(k, theta) - dd, slope = fisheye_slope(k, theta);
  double last_move = hi - lo, move_before = hi - lo;
  for (int step = 0; step < 2 * kNewtonSteps; step++) {
    if (std::fabs(f) <= tolerance) {
      // One more Newton step squares the error near the root. A step that is not tiny beside
      // theta (a slope near zero, huge coefficients, an angle right by the axis) may not, or
      // may leave the range: such a step is taken only when it lowers the error.
      const double step = f / slope, polished = theta - step;
      if (polished >= 0 && polished <= limit &&
          (std::fabs(step) <= 1e-9 * theta ||
           std::fabs(fisheye_radius(k, polished) - dd) <= std::fabs(f)))
        theta = polished;
      f = 0;
      break;
    }
    (f < 0 ? lo : hi) = theta;
    double next = theta - f / slope;
    // Bisect when the step leaves the bracket, or when it does not move less than half as far
    // as the step before last: it can bounce between the bracket's ends where the slope
    // varies strongly, and bisection at least halves the bracket each time.
    if (!(next > lo && next < hi) || !(2 * std::fabs(next - theta) < move_before))
      next = 0.5 * (lo + hi);
    if (next == theta) break;
    move_before = last_move;
    last_move = std::fabs(next - theta);
    theta = next;
    f = fisheye_radius(k, theta) - dd;
    slope = fisheye_slope(k, theta);
  }
  if (!(std::fabs(f) <= tolerance)) return false;
  const double scale = std::sin(theta) / dd;
  bearing[0] = scale * d[0];
  bearing[1] = scale * d[1];
  bearing[2] = std::cos(theta);
  // At the edge of the field the bearing must still lie inside it as fisheye_project reads it.
  if (theta > limit * (1 - 1e-12) &&
      !(std::atan2(length2d(bearing[0], bearing[1]), bearing[2]) < limit))
    return false;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
