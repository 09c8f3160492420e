#include "resection/sliver_pose.h"

#include <cmath>
#include <limits>

#include "numeric/vector3.h"

namespace Zelkon {
namespace detail {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Heights above this share of the base are left to the general solution.
constexpr double kSliver = 1e-2;
// The coefficients of the equation in nu may move by this share of their size over
// nu in [-1, 1]: the equation is then a parabola in nu with a curvature within a few per cent
// of 2, with at most two roots.
constexpr double kFlat = 0.05;
// Newton steps on nu at most; from the parabola's roots two or three reach rounding.
constexpr int kSteps = 8;

// The equation in nu for the rays of one sliver: F(nu) = nu^2 - 1 + g(nu), with
// g = mu^2 = (rho D / |N|)^2 (rho = kappa / eta, eta = h / L) and, at tau = eta nu and unit
// distance along the third ray, a = A / D, b = B / D along the base rays, N / D = b y_j - a y_i
// in the plane's coordinates (y_i = (1, 0), y_j = (C, S)).
struct Equation {
  double sigma, eta, rho;
  double C, S, vers;  // y_i . y_j = 1 - vers, |y_i x y_j|
  double Kzj, Kiz;    // [y_k, y_j] and [y_i, y_k] in the plane
  double czj, cik;    // y_k . y_j and y_i . y_k

  struct Terms {
    double A, B, D, N[2];
  };
  Terms terms(double nu) const {
    const double tau = eta * nu;
    Terms r;
    r.A = sigma * Kzj + tau * czj;
    r.B = (1 - sigma) * Kiz + tau * cik;
    r.D = sigma * (1 - sigma) * S + tau * (C - tau * S);
    r.N[0] = (r.B - r.A) - r.B * vers;
    r.N[1] = r.B * S;
    return r;
  }
  // d N / d tau (a constant) and d D / d tau.
  void slopes(double nu, double dN[2], double* dD) const {
    dN[0] = (cik - czj) - cik * vers;
    dN[1] = cik * S;
    *dD = C - 2 * eta * nu * S;
  }
  double g(const Terms& r) const {
    const double NN = r.N[0] * r.N[0] + r.N[1] * r.N[1];
    return rho * rho * r.D * r.D / NN;
  }
  double F(double nu) const { return nu * nu - 1 + g(terms(nu)); }
  // d F / d nu.
  double slope(double nu) const {
    const Terms r = terms(nu);
    double dN[2], dD;
    slopes(nu, dN, &dD);
    const double NN = r.N[0] * r.N[0] + r.N[1] * r.N[1];
    const double NdN = r.N[0] * dN[0] + r.N[1] * dN[1];
    const double dg = 2 * rho * rho * r.D * (dD * NN - r.D * NdN) / (NN * NN);
    return 2 * nu + eta * dg;
  }
};

// Newton's method on F from nu, kept on its side of the vertex v (the other side holds the
// other root).
double root_from(const Equation& q, double nu, double v) {
  for (int step = 0; step < kSteps; step++) {
    const double d = q.slope(nu);
    if (!(std::fabs(d) > 0)) break;
    const double next = nu - q.F(nu) / d;
    if (!((next - v) * (nu - v) > 0) || !(std::fabs(next) <= 1)) break;
    const double moved = std::fabs(next - nu);
    nu = next;
    if (moved <= 4 * kEps) break;
  }
  return nu;
}

double length(const double v[3]) { return std::sqrt(dot(v, v)); }

}  // namespace

int sliver_poses(const double W[3][3], const double y[3][3], RayPose out[2]) {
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
  for (double& c : m) c /= h;

  // The camera: the plane of the base rays, its unit normal n and the in-plane basis
  // (y_i, n x y_i).
  const double* yi = y[i];
  const double* yj = y[j];
  const double* yk = y[k];
  double n[3], e2[3];
  cross(yi, yj, n);
  const double S = length(n);
  if (!(S > 0)) return -1;
  for (double& c : n) c /= S;
  cross(n, yi, e2);
  double ij[3] = {yi[0] - yj[0], yi[1] - yj[1], yi[2] - yj[2]};
  double kj[3], ik[3];
  cross(yk, yj, kj);
  cross(yi, yk, ik);

  Equation q;
  q.sigma = along / L;
  q.eta = h / L;
  q.rho = dot(yk, n) / q.eta;
  q.S = S;
  q.vers = dot(ij, ij) / 2;
  q.C = 1 - q.vers;
  q.Kzj = dot(kj, n);
  q.Kiz = dot(ik, n);
  q.czj = dot(yk, yj);
  q.cik = dot(yi, yk);

  // The parabola holds where D and N move little over nu in [-1, 1].
  const Equation::Terms at0 = q.terms(0);
  double dN[2], dD;
  q.slopes(0, dN, &dD);
  const double N0 = std::sqrt(at0.N[0] * at0.N[0] + at0.N[1] * at0.N[1]);
  if (!(q.eta * (std::fabs(q.C) + q.eta * S) <= kFlat * std::fabs(at0.D)) ||
      !(q.eta * std::sqrt(dN[0] * dN[0] + dN[1] * dN[1]) <= kFlat * N0))
    return -1;

  // g stays within about a fifth of g(0) over [-1, 1]: far above 1 no root is near.
  if (!(q.g(at0) <= 1.5)) return 0;
  // The vertex (F' = 0, with F'' within a few per cent of 2) and F there.
  double v = -(q.slope(0)) / 2;
  v = v - q.slope(v) / 2;
  if (!(std::fabs(v) <= 1)) return 0;
  const double Fv = q.F(v);
  // F carries the rounding of kappa (about eps) over eta, and of h (eps L) over h.
  const double tolerance = 16 * kEps / q.eta * (1 + std::fabs(at0.D) / N0);
  if (!(Fv <= tolerance)) return 0;  // a complex pair beyond rounding

  double roots[2];
  int nroots = 0;
  if (Fv < 0) {
    const double r = std::sqrt(-Fv);
    roots[nroots++] = root_from(q, v + r, v);
    roots[nroots++] = root_from(q, v - r, v);
  } else {
    roots[nroots++] = v;  // the pair merged: the vertex stands for both
  }

  int count = 0;
  for (int s = 0; s < nroots; s++) {
    const double nu = roots[s];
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
