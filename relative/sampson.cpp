#include "relative/sampson.h"

#include <Eigen/Dense>
#include <cmath>

namespace Zelkon {
namespace detail {

void tangent_basis(const double b[3], double T[6]) {
  // The axis least aligned with b, crossed with b, then b crossed with that.
  const double ax = std::fabs(b[0]), ay = std::fabs(b[1]), az = std::fabs(b[2]);
  double e[3] = {0, 0, 0};
  e[ax <= ay && ax <= az ? 0 : (ay <= az ? 1 : 2)] = 1.0;
  double u[3], v[3];
  cross3(b, e, u);
  const double inv = 1.0 / std::sqrt(dot3(u, u));
  for (double& x : u) x *= inv;
  cross3(b, u, v);
  for (int i = 0; i < 3; ++i) {
    T[2 * i] = u[i];
    T[2 * i + 1] = v[i];
  }
}

bool bearing_jacobian(const double b[3], const double P[6], double J[6]) {
  double T[6];
  tangent_basis(b, T);
  // A = P T (2x2), J = T A^-1.
  double A[2][2];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      A[r][c] = P[3 * r] * T[c] + P[3 * r + 1] * T[2 + c] + P[3 * r + 2] * T[4 + c];
  const double det = A[0][0] * A[1][1] - A[0][1] * A[1][0];
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
  const double inv[2][2] = {{A[1][1] / det, -A[0][1] / det}, {-A[1][0] / det, A[0][0] / det}};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 2; ++c) J[2 * i + c] = T[2 * i] * inv[0][c] + T[2 * i + 1] * inv[1][c];
  return true;
}

namespace {

// dE / dp for the five parameters at a motion: [t]x [e_m]x R (m = 0..2) and [T_m]x R.
struct ManifoldFrame {
  double E[3][3];
  double dE[5][3][3];
};

void skew(const double v[3], double S[3][3]) {
  S[0][0] = 0;
  S[0][1] = -v[2];
  S[0][2] = v[1];
  S[1][0] = v[2];
  S[1][1] = 0;
  S[1][2] = -v[0];
  S[2][0] = -v[1];
  S[2][1] = v[0];
  S[2][2] = 0;
}

void multiply(const double A[3][3], const double B[3][3], double C[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
}

void make_frame(const CameraPose& p, const double T[6], ManifoldFrame* f) {
  double tx[3][3];
  skew(p.t, tx);
  multiply(tx, p.R, f->E);
  for (int m = 0; m < 3; ++m) {
    double e[3] = {0, 0, 0}, ex[3][3], A[3][3];
    e[m] = 1.0;
    skew(e, ex);
    multiply(tx, ex, A);
    multiply(A, p.R, f->dE[m]);
  }
  for (int m = 0; m < 2; ++m) {
    const double d[3] = {T[m], T[2 + m], T[4 + m]};
    double dx[3][3];
    skew(d, dx);
    multiply(dx, p.R, f->dE[3 + m]);
  }
}

// Residual and Jacobian of match k in the frame (see sampson_residual).
double residual_in_frame(const ManifoldFrame& f, const BearingMatches& m, int k,
                         double* jacobian) {
  const double* b1 = m.b1 + 3 * k;
  const double* b2 = m.b2 + 3 * k;
  const double* J1 = m.J1 + 6 * k;
  const double* J2 = m.J2 + 6 * k;
  const double(*E)[3] = f.E;
  double Eb1[3], Etb2[3];
  for (int i = 0; i < 3; ++i) {
    Eb1[i] = E[i][0] * b1[0] + E[i][1] * b1[1] + E[i][2] * b1[2];
    Etb2[i] = E[0][i] * b2[0] + E[1][i] * b2[1] + E[2][i] * b2[2];
  }
  const double c = dot3(b2, Eb1);
  const double g[2] = {J1[0] * Etb2[0] + J1[2] * Etb2[1] + J1[4] * Etb2[2],
                       J1[1] * Etb2[0] + J1[3] * Etb2[1] + J1[5] * Etb2[2]};
  const double h[2] = {J2[0] * Eb1[0] + J2[2] * Eb1[1] + J2[4] * Eb1[2],
                       J2[1] * Eb1[0] + J2[3] * Eb1[1] + J2[5] * Eb1[2]};
  const double s = g[0] * g[0] + g[1] * g[1] + h[0] * h[0] + h[1] * h[1];
  if (!(s > 0.0)) {
    if (jacobian)
      for (int p = 0; p < 5; ++p) jacobian[p] = 0.0;
    return 0.0;
  }
  const double is = 1.0 / std::sqrt(s);
  const double r = c * is;
  if (jacobian) {
    // dr/dE = (b2 b1^T - (c / s) (b2 u^T + v b1^T)) / sqrt(s), u = J1 g, v = J2 h.
    double u[3], v[3];
    for (int i = 0; i < 3; ++i) {
      u[i] = J1[2 * i] * g[0] + J1[2 * i + 1] * g[1];
      v[i] = J2[2 * i] * h[0] + J2[2 * i + 1] * h[1];
    }
    const double q = c / s;
    double D[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        D[i][j] = (b2[i] * b1[j] - q * (b2[i] * u[j] + v[i] * b1[j])) * is;
    for (int p = 0; p < 5; ++p) {
      double d = 0.0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d += D[i][j] * f.dE[p][i][j];
      jacobian[p] = d;
    }
  }
  return r;
}

// The motion moved by the five parameters (see sampson_residual).
CameraPose moved(const CameraPose& p, const double T[6], const double* d) {
  CameraPose q;
  const double w[3] = {d[0], d[1], d[2]};
  const double th2 = dot3(w, w);
  const double th = std::sqrt(th2);
  const double a = th2 < 1e-12 ? 1.0 - th2 / 6.0 : std::sin(th) / th;
  const double b = th2 < 1e-12 ? 0.5 - th2 / 24.0 : (1.0 - std::cos(th)) / th2;
  double W[3][3], W2[3][3], Q[3][3];
  skew(w, W);
  multiply(W, W, W2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q[i][j] = (i == j ? 1.0 : 0.0) + a * W[i][j] + b * W2[i][j];
  multiply(Q, p.R, q.R);
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = p.t[i] + d[3] * T[2 * i] + d[4] * T[2 * i + 1];
  const double inv = 1.0 / std::sqrt(dot3(t, t));
  for (int i = 0; i < 3; ++i) q.t[i] = t[i] * inv;
  return q;
}

// The robust loss of a residual and its reweighting factor (scale h = 0: r^2, weight 1).
// Huber: r^2 within h, 2 h |r| - h^2 beyond; Cauchy: h^2 log(1 + r^2 / h^2).
struct Loss {
  double h;
  bool cauchy;
  double cost(double r) const {
    if (!(h > 0.0)) return r * r;
    if (cauchy) return h * h * std::log1p(r * r / (h * h));
    const double a = std::fabs(r);
    return a > h ? 2.0 * h * a - h * h : r * r;
  }
  double weight(double r) const {
    if (!(h > 0.0)) return 1.0;
    if (cauchy) return 1.0 / (1.0 + r * r / (h * h));
    const double a = std::fabs(r);
    return a > h ? h / a : 1.0;
  }
};

double total_cost(const CameraPose& p, const BearingMatches& matches, const int* idx, int m,
                  const Loss& loss) {
  ManifoldFrame f;
  double T[6];
  tangent_basis(p.t, T);
  make_frame(p, T, &f);
  double cost = 0.0;
  for (int j = 0; j < m; ++j) cost += loss.cost(residual_in_frame(f, matches, idx[j], nullptr));
  return cost;
}

}  // namespace

double sampson_residual(const CameraPose& pose, const double T[6], const BearingMatches& m,
                        int k, double jacobian[5]) {
  ManifoldFrame f;
  make_frame(pose, T, &f);
  return residual_in_frame(f, m, k, jacobian);
}

bool refine_relative_pose(const BearingMatches& matches, const int* idx, int m,
                          const SampsonRefinement& options, CameraPose* pose) {
  CameraPose p = *pose;
  const Loss loss{options.scale, options.cauchy};
  double cost = total_cost(p, matches, idx, m, loss);
  if (!std::isfinite(cost)) return false;
  double lambda = 1e-4;
  for (int it = 0; it < options.max_iterations; ++it) {
    double T[6];
    tangent_basis(p.t, T);
    ManifoldFrame f;
    make_frame(p, T, &f);
    Eigen::Matrix<double, 5, 5> A = Eigen::Matrix<double, 5, 5>::Zero();
    Eigen::Matrix<double, 5, 1> g = Eigen::Matrix<double, 5, 1>::Zero();
    for (int j = 0; j < m; ++j) {
      double Jr[5];
      const double r = residual_in_frame(f, matches, idx[j], Jr);
      const double w = loss.weight(r);
      const Eigen::Map<const Eigen::Matrix<double, 5, 1>> Jv(Jr);
      A.selfadjointView<Eigen::Lower>().rankUpdate(Jv, w);
      g += (w * r) * Jv;
    }
    A.triangularView<Eigen::StrictlyUpper>() = A.transpose();
    if (!(g.cwiseAbs().maxCoeff() > 1e-300)) break;
    bool improved = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
      Eigen::Matrix<double, 5, 5> B = A;
      for (int i = 0; i < 5; ++i) B(i, i) += lambda * (A(i, i) + 1e-12);
      const Eigen::Matrix<double, 5, 1> d = B.ldlt().solve(-g);
      if (!d.allFinite()) break;
      const CameraPose q = moved(p, T, d.data());
      const double c = total_cost(q, matches, idx, m, loss);
      if (c < cost) {
        const double gain = cost - c;
        p = q;
        lambda = std::fmax(lambda * 0.1, 1e-10);
        improved = true;
        const bool converged = gain <= 1e-12 * cost || d.norm() < 1e-12;
        cost = c;
        if (converged) it = options.max_iterations;
        break;
      }
      lambda *= 10.0;
    }
    if (!improved) break;
  }
  *pose = p;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
