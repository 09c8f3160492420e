/*
 * Refines a two-view motion by minimising Sampson residuals over five parameters, three for
 * rotation and two for the direction of t. For each pose, make_frame builds E and its five
 * derivatives once, and residual_in_frame then turns each match into a residual and a Jacobian row
 * by the chain rule. SampsonProblem feeds these rows to the Levenberg-Marquardt engine and applies
 * its steps. The derivative columns and the steps must use the same tangent basis of t, which is
 * why evaluate takes its basis from tangent_frame.
 */
#include "relative/sampson.h"

#include <cmath>

#include "numeric/levenberg_marquardt.h"

namespace Zelkon {
namespace detail {

// Stores e1 and e2 as interleaved columns: column c of row i is T[2 * i + c], so e2's z component
// is T[5]. The other functions here index T and the bearing Jacobians this way.
void tangent_frame(const double b[3], double T[6]) {
  double e1[3], e2[3];
  tangent_basis(b, e1, e2);
  for (int i = 0; i < 3; ++i) {
    T[2 * i] = e1[i];
    T[2 * i + 1] = e2[i];
  }
}

// A maps tangent coordinates to observations, so its inverse takes an observation change back to
// the tangent plane and T lifts that to 3D.
bool bearing_jacobian(const double b[3], const double P[6], double J[6]) {
  double T[6];
  tangent_frame(b, T);
  // A = P T (2x2), J = T A^-1.
  double A[2][2];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      A[r][c] = P[3 * r] * T[c] + P[3 * r + 1] * T[2 + c] + P[3 * r + 2] * T[4 + c];
  const double det = A[0][0] * A[1][1] - A[0][1] * A[1][0];
  // The negated comparison also rejects a NaN determinant. J is not written on this path.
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

// S times x equals the cross product v x x.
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

// C is written while A and B are still being read, so it must not alias either.
void multiply(const double A[3][3], const double B[3][3], double C[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
}

// The rotation increment multiplies R from the left, so its generator [e_m]x sits between [t]x and
// R. Normalising t after a step adds no first-order term, because the columns of T are
// perpendicular to t.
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
  // g = J1^T E^T b2 and h = J2^T E b1 are the gradients of c with respect to the two observations.
  const double g[2] = {J1[0] * Etb2[0] + J1[2] * Etb2[1] + J1[4] * Etb2[2],
                       J1[1] * Etb2[0] + J1[3] * Etb2[1] + J1[5] * Etb2[2]};
  const double h[2] = {J2[0] * Eb1[0] + J2[2] * Eb1[1] + J2[4] * Eb1[2],
                       J2[1] * Eb1[0] + J2[3] * Eb1[1] + J2[5] * Eb1[2]};
  const double s = g[0] * g[0] + g[1] * g[1] + h[0] * h[0] + h[1] * h[1];
  // Without a gradient there is no first-order distance; the match gets a zero residual and row
  // instead of a division by zero.
  if (!(s > 0.0)) {
    if (jacobian)
      for (int p = 0; p < 5; ++p) jacobian[p] = 0.0;
    return 0.0;
  }
  // For example, c = 0.2 and s = 4 give is = 0.5 and r = 0.1.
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
    // Each derivative is the sum of the elementwise products of dr/dE and dE/dp.
    for (int p = 0; p < 5; ++p) {
      double d = 0.0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d += D[i][j] * f.dE[p][i][j];
      jacobian[p] = d;
    }
  }
  return r;
}

// The Sampson refinement as a problem of the Levenberg-Marquardt engine: five parameters,
// R <- exp([w]x) R and t along the sphere, one residual per match.
struct SampsonProblem {
  static constexpr int kParameters = 5;
  using Parameters = CameraPose;

  // The matches and the index list are borrowed, so both must outlive the problem.
  const BearingMatches& matches;
  const int* idx;
  int m;

  template <class Accumulator>
  ZELKON_LM_INLINE void evaluate(const CameraPose& at, const CameraPose*, Accumulator& acc) const {
    double T[6];
    tangent_frame(at.t, T);
    ManifoldFrame f;
    make_frame(at, T, &f);
    for (int j = 0; j < m; ++j) {
      double J[5];
      const double r = residual_in_frame(f, matches, idx[j], J);
      // One non-finite residual fails the whole evaluation, and the remaining matches are skipped.
      if (!std::isfinite(r)) {
        acc.fail();
        return;
      }
      acc.add(r, J);
    }
  }

  // delta[0..2] is the rotation increment and delta[3..4] the move along the tangent basis of
  // from.t, the order of the Jacobian columns.
  void step(const CameraPose& from, const double* delta, CameraPose* to) const {
    rotation_step(from.R, delta, to->R);
    sphere_step(from.t, delta + 3, to->t);
  }

  // One norm covers both parts: (3e-9, 0, 0, 4e-9, 0) has length 5e-9.
  bool step_is_small(const CameraPose&, const double* delta, double tolerance) const {
    double s = 0.0;
    for (int i = 0; i < 5; ++i) s += delta[i] * delta[i];
    return std::sqrt(s) <= tolerance;
  }

  bool usable(const LmCost& c) const { return c.blocks >= 5; }
};

}  // namespace

// Rebuilds the frame on every call, unlike evaluate, which shares one among all matches. A null
// jacobian skips the derivatives.
double sampson_residual(const CameraPose& pose, const double T[6], const BearingMatches& m,
                        int k, double jacobian[5]) {
  ManifoldFrame f;
  make_frame(pose, T, &f);
  return residual_in_frame(f, m, k, jacobian);
}

bool refine_relative_pose(const BearingMatches& matches, const int* idx, int m,
                          const SampsonRefinement& options, CameraPose* pose) {
  const SampsonProblem problem{matches, idx, m};
  LmOptions lm;
  lm.max_iterations = options.max_iterations;
  LmSummary<CameraPose> s;
  // A scale of zero or below, or NaN, selects plain least squares.
  if (options.scale > 0.0)
    s = levenberg_marquardt(problem, LossFunction(LossFunction::kHuber, options.scale), *pose, lm);
  else
    s = levenberg_marquardt(problem, SquaredLoss(), *pose, lm);
  if (!s.started) return false;
  *pose = s.parameters;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
