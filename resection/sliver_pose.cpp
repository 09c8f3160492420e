#include "resection/sliver_pose.h"

#include <cmath>
#include <limits>

#include "numeric/polynomial_roots.h"
#include "numeric/vector3.h"

namespace Zelkon {
namespace detail {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Heights above this share of the base are left to the general solution.
constexpr double kSliver = 1e-2;
// Base rays whose angle has a sine below this leave the plane of the base to rounding: the
// general solution takes them.
constexpr double kParallel = 1e-8;
// Newton steps on nu at most, after the polynomial's roots; two reach rounding.
constexpr int kSteps = 4;

// The equation in nu for the rays of one sliver: F(nu) = nu^2 - 1 + g(nu), with
// g = mu^2 = (rho D / |N|)^2 (rho = kappa / eta, eta = h / L) and, at tau = eta nu and unit
// distance along the third ray, a = A / D, b = B / D along the base rays, N / D = b y_j - a y_i
// in the plane's coordinates (y_i = (1, 0), y_j = (C, S)). N is linear in tau and D
// quadratic, so |N|^2 F is a quartic in nu.
struct Equation {
  double sigma, rest;  // the foot's place along the base from each end (sigma + rest = 1)
  double eta, rho;
  double C, S, vers;  // y_i . y_j = 1 - vers, |y_i x y_j|
  double Kzj, Kiz;    // [y_k, y_j] and [y_i, y_k] in the plane
  double czj, cik;    // y_k . y_j and y_i . y_k

  struct Terms {
    double A, B, D, N[2], NN;
  };
  Terms terms(double nu) const {
    const double tau = eta * nu;
    Terms r;
    r.A = sigma * Kzj + tau * czj;
    r.B = rest * Kiz + tau * cik;
    r.D = sigma * rest * S + tau * (C - tau * S);
    r.N[0] = (r.B - r.A) - r.B * vers;
    r.N[1] = r.B * S;
    r.NN = r.N[0] * r.N[0] + r.N[1] * r.N[1];
    return r;
  }
  // d N / d tau, a constant.
  void dN(double d[2]) const {
    d[0] = (cik - czj) - cik * vers;
    d[1] = cik * S;
  }
  double g(const Terms& r) const { return rho * rho * r.D * r.D / r.NN; }
  double F(double nu) const { return nu * nu - 1 + g(terms(nu)); }
  // d F / d nu.
  double slope(double nu) const {
    const Terms r = terms(nu);
    double d[2];
    dN(d);
    const double dD = C - 2 * eta * nu * S;
    const double NdN = r.N[0] * d[0] + r.N[1] * d[1];
    return 2 * nu + eta * 2 * rho * rho * r.D * (dD * r.NN - r.D * NdN) / (r.NN * r.NN);
  }
  // The coefficients of |N|^2 F, lowest degree first.
  void quartic(double c[5]) const {
    const Terms r = terms(0);
    double d[2];
    dN(d);
    const double n0 = r.NN, n1 = 2 * eta * (r.N[0] * d[0] + r.N[1] * d[1]),
                 n2 = eta * eta * (d[0] * d[0] + d[1] * d[1]);
    const double d0 = r.D, d1 = eta * C, d2 = -eta * eta * S, rr = rho * rho;
    c[0] = rr * d0 * d0 - n0;
    c[1] = 2 * rr * d0 * d1 - n1;
    c[2] = n0 - n2 + rr * (d1 * d1 + 2 * d0 * d2);
    c[3] = n1 + 2 * rr * d1 * d2;
    c[4] = n2 + rr * d2 * d2;
  }
};

// Newton's method on F from nu, each step kept only where it lowers |F|.
double polish(const Equation& q, double nu) {
  double f = q.F(nu);
  for (int step = 0; step < kSteps && f != 0; step++) {
    const double d = q.slope(nu);
    if (!(std::fabs(d) > 0)) break;
    const double next = std::fmax(-1.0, std::fmin(1.0, nu - f / d));
    const double fn = q.F(next);
    if (!(std::fabs(fn) < std::fabs(f))) break;
    nu = next;
    f = fn;
  }
  return nu;
}

double length(const double v[3]) { return std::sqrt(dot(v, v)); }

}  // namespace

int sliver_poses(const double W[3][3], const double y[3][3], RayPose out[4]) {
  // The base: the longest side (i, j); k the third corner.
  int i = 0, j = 1, k = 2;
  {
    double longest = -1;
    for (int c = 0; c < 3; c++) {
      const int a = c == 2 ? 1 : 0, b = c == 0 ? 1 : 2;
      const double d[3] = {W[b][0] - W[a][0], W[b][1] - W[a][1], W[b][2] - W[a][2]};
      const double dd = dot(d, d);
      if (dd > longest) {
        longest = dd;
        i = a;
        j = b;
        k = 3 - a - b;
      }
    }
  }
  // The world: unit base e, length L, foot at sigma of the base, height h along the unit m.
  double e[3], g[3], m[3];
  for (int c = 0; c < 3; c++) {
    e[c] = W[j][c] - W[i][c];
    g[c] = W[k][c] - W[i][c];
  }
  const double L = length(e);
  if (!(L > 0) || !std::isfinite(L)) return -1;
  for (double& c : e) c /= L;
  const double along = dot(g, e);
  for (int c = 0; c < 3; c++) m[c] = g[c] - along * e[c];
  const double h = length(m);
  if (!(h > 0) || !(h <= kSliver * L)) return -1;
  // m is across e but for the rounding of g beside h (eps L / h): once more, so that the
  // pose's frame is orthonormal.
  const double me = dot(m, e);
  for (int c = 0; c < 3; c++) m[c] -= me * e[c];
  const double mm = length(m);
  for (double& c : m) c /= mm;

  // The camera: the plane of the base rays, its unit normal n and the in-plane basis
  // (y_i, n x y_i).
  const double* yi = y[i];
  const double* yj = y[j];
  const double* yk = y[k];
  double n[3], e2[3];
  cross(yi, yj, n);
  const double S = length(n);
  if (!(S > kParallel)) return -1;
  // n is across y_i but for rounding over S: once more, so that the frame is orthonormal.
  for (double& c : n) c /= S;
  const double ni = dot(n, yi);
  for (int c = 0; c < 3; c++) n[c] -= ni * yi[c];
  const double nn = length(n);
  for (double& c : n) c /= nn;
  cross(n, yi, e2);
  const double ij[3] = {yi[0] - yj[0], yi[1] - yj[1], yi[2] - yj[2]};
  double kj[3], ik[3];
  cross(yk, yj, kj);
  cross(yi, yk, ik);

  double ki[3];
  for (int c = 0; c < 3; c++) ki[c] = W[j][c] - W[k][c];

  Equation q;
  q.sigma = along / L;
  q.rest = dot(ki, e) / L;
  q.eta = h / L;
  q.rho = dot(yk, n) / q.eta;
  q.S = S;
  q.vers = dot(ij, ij) / 2;
  q.C = 1 - q.vers;
  q.Kzj = dot(kj, n);
  q.Kiz = dot(ik, n);
  q.czj = dot(yk, yj);
  q.cik = dot(yi, yk);

  // Every solution is a root of F with |nu| <= 1 (|N|^2 F > 0 beyond); the interval is wider
  // so that roots within rounding of +-1 are not lost.
  double coef[5];
  q.quartic(coef);
  double roots[4];
  int nroots = real_polynomial_roots_in(coef, 4, -1.5, 1.5, roots);
  // A pair that rounding of kappa (about eps) and of h (eps L) has made complex: a minimum of
  // F above zero by less than that rounding stands for the pair.
  const double slope[4] = {coef[1], 2 * coef[2], 3 * coef[3], 4 * coef[4]};
  double critical[3];
  const int ncritical = real_polynomial_roots_in(slope, 3, -1, 1, critical);
  for (int cr = 0; cr < ncritical && nroots < 4; cr++) {
    const double v = critical[cr];
    const Equation::Terms r = q.terms(v);
    const double gv = q.g(r), Fv = v * v - 1 + gv;
    // g carries twice the relative rounding of kappa and of h: g / |kappa| and g / eta.
    const double tolerance =
        8 * kEps * (std::fabs(q.rho) * r.D * r.D / (q.eta * r.NN) + gv / q.eta + 1);
    bool near_root = false;
    for (int o = 0; o < nroots; o++)
      near_root |= std::fabs(roots[o] - v) <= 4 * std::sqrt(tolerance);
    if (Fv > 0 && Fv <= tolerance && !near_root) roots[nroots++] = v;
  }

  int count = 0;
  for (int s = 0; s < nroots; s++) {
    const double nu = polish(q, std::fmax(-1.0, std::fmin(1.0, roots[s])));
    const Equation::Terms r = q.terms(nu);
    const double NN = std::sqrt(r.N[0] * r.N[0] + r.N[1] * r.N[1]);
    const double sgn = r.D < 0 ? -1.0 : 1.0;
    RayPose& p = out[count];
    p.distances[i] = L * r.A * sgn / NN;
    p.distances[j] = L * r.B * sgn / NN;
    p.distances[k] = L * std::fabs(r.D) / NN;
    if (!(p.distances[0] > 0 && p.distances[1] > 0 && p.distances[2] > 0)) continue;
    if (!std::isfinite(p.distances[0] + p.distances[1] + p.distances[2])) continue;
    // The base's direction f, and m' = mu n + nu (n x f) towards the third point.
    const double f2[2] = {sgn * r.N[0] / NN, sgn * r.N[1] / NN};
    double mu = q.rho * std::fabs(r.D) / NN, nuu = nu;
    const double unit = std::sqrt(mu * mu + nuu * nuu);
    if (!(unit > 0)) continue;
    mu /= unit;
    nuu /= unit;
    double f[3], mc[3], bw[3], bc[3];
    for (int c = 0; c < 3; c++) {
      f[c] = f2[0] * yi[c] + f2[1] * e2[c];
      const double w = f2[0] * e2[c] - f2[1] * yi[c];
      mc[c] = mu * n[c] + nuu * w;
    }
    cross(e, m, bw);
    cross(f, mc, bc);
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++) p.R[a][b] = f[a] * e[b] + mc[a] * m[b] + bc[a] * bw[b];
    for (int a = 0; a < 3; a++) {
      double sum = 0;
      for (int c = 0; c < 3; c++) sum += p.distances[c] * y[c][a] - dot(p.R[a], W[c]);
      p.t[a] = sum / 3;
    }
    count++;
  }
  return count;
}

}  // namespace detail
}  // namespace Zelkon
