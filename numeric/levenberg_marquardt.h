#pragma once
// One Levenberg-Marquardt engine under the double-precision refiners. A refiner is a problem:
// its parameter count, its residuals and their Jacobians, and its step on its own manifold.
// The engine owns the normal equations (weighted by a robust loss), the damping, the
// acceptance of a step and the stopping. Nothing is allocated: every array has the problem's
// fixed size.
//
// A problem P has
//   static constexpr int kParameters;          // N, the step's dimension
//   using Parameters = ...;                    // the point on the manifold
//   // Adds the residual blocks at p to `acc` (acc.add, acc.add_lost, acc.fail); `previous`,
//   // when not null, is the point the search stands at (see LmAccumulator::add_lost).
//   template <class Accumulator>   // an LmAccumulator<N, Loss>
//   void evaluate(const Parameters& p, const Parameters* previous, Accumulator& acc) const;
//   void step(const Parameters& from, const double delta[N], Parameters* to) const;
//   // Whether the step delta from p is below the parameter tolerance.
//   bool step_is_small(const Parameters& p, const double delta[N], double tolerance) const;
//   // Whether an evaluation is a state the search may stand at (e.g. enough residuals).
//   bool usable(const LmCost& cost) const;
// The manifold steps below (rotation, unit vector, plain vector) are its building blocks.

#include <cmath>

#include "numeric/levenberg_marquardt_loss.h"

// The residual code of a problem runs once per residual block and evaluation: it is inlined
// into the loop, so that the sums of the normal equations stay in registers.
#if defined(__GNUC__)
#define ZELKON_LM_INLINE inline __attribute__((always_inline))
#else
#define ZELKON_LM_INLINE inline
#endif

// For a refiner's entry function, which holds the loop: not inlined (one function per
// problem, not one dispatcher holding every problem's loop), and, with GCC, without the
// straight-line vectoriser, which packs pairs of a Jacobian that out-of-line residual code
// (a camera model) has just stored one by one into vector loads: loads that cannot be
// forwarded from those stores and stall at every residual.
#if defined(__GNUC__) && !defined(__clang__)
#define ZELKON_LM_LOOP __attribute__((noinline, optimize("no-tree-slp-vectorize")))
#elif defined(__GNUC__)
#define ZELKON_LM_LOOP __attribute__((noinline))
#else
#define ZELKON_LM_LOOP
#endif

namespace Zelkon {
namespace detail {

// The cost of one evaluation.
struct LmCost {
  double cost = 0.0;           // 1/2 sum rho(|r_i|^2) over the blocks; HUGE_VAL after fail()
  double sum_sq = 0.0;         // sum |r_i|^2
  double sum_sq_scaled = 0.0;  // the same times 2^-600: finite where the plain sum overflows
  int blocks = 0;              // residual blocks added
  // The cost at `previous` of the blocks that `previous` has and this point has not.
  double lost_cost = 0.0;

  // sqrt(sum |r_i|^2 / blocks).
  double rms() const {
    if (std::isfinite(sum_sq)) return std::sqrt(sum_sq / blocks);
    return std::sqrt(sum_sq_scaled / blocks) * 0x1p300;
  }
};

// Normal equations: the upper triangle of H = J^T W J, packed row by row, and g = J^T W r.
template <int N>
struct LmNormal {
  static constexpr int kPacked = N * (N + 1) / 2;
  double h[kPacked];
  double g[N];

  double H(int p, int q) const {  // any p, q
    if (p > q) {
      const int s = p;
      p = q;
      q = s;
    }
    return h[p * N - p * (p - 1) / 2 + (q - p)];
  }
};

// Collects the residual blocks of one evaluation. Kept in local arrays (not written through
// a pointer per block), so that the compiler may hold the sums in registers. Loss is
// LossFunction or SquaredLoss (the plain square, without weights).
template <int N, class Loss = LossFunction>
class LmAccumulator {
 public:
  LmAccumulator(const Loss& loss, bool want_normal) : loss_(loss), want_(want_normal) {
    for (double& v : h_) v = 0.0;
    for (double& v : g_) v = 0.0;
  }

  // A block of D residuals r with its D x N Jacobian J (row-major by residual).
  template <int D>
  ZELKON_LM_INLINE void add(const double (&r)[D], const double (&J)[D][N]) {
    add_rows<D>(r, J);
  }

  // A block of one residual r with its Jacobian row J.
  ZELKON_LM_INLINE void add(double r, const double (&J)[N]) { add_rows<1>(&r, &J); }

  // A block that the point the search stands at has and this one has not: its residuals r
  // there. A step is judged on the blocks both points have.
  template <int D>
  void add_lost(const double (&r)[D]) {
    double s = 0.0;
    for (int e = 0; e < D; e++) s += r[e] * r[e];
    double rho, weight;
    loss_.evaluate(s, &rho, &weight);
    cost_.lost_cost += 0.5 * rho;
  }

  // The point cannot be evaluated: its cost is infinite.
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

  LmCost finish(LmNormal<N>* normal) {
    if constexpr (Loss::kPlain) {
      cost_.sum_sq = 2.0 * cost_.cost;  // may overflow where the cost does not
      cost_.sum_sq_scaled = 2.0 * (cost_.cost * 0x1p-600);
    }
    if (failed_ || !std::isfinite(cost_.cost)) cost_.cost = HUGE_VAL;
    if (normal && !failed_) {
      for (int c = 0; c < LmNormal<N>::kPacked; c++) normal->h[c] = h_[c];
      for (int p = 0; p < N; p++) normal->g[p] = g_[p];
    }
    return cost_;
  }

 private:
  template <int D>
  ZELKON_LM_INLINE void add_rows(const double* r, const double (*J)[N]) {
    double s = 0.0;
    for (int e = 0; e < D; e++) s += r[e] * r[e];
    // Two residuals sum as r0^2 + r1^2 (the order above gives exactly that).
    cost_.blocks++;
    if constexpr (Loss::kPlain) {
      // sum_sq is 2 cost, exactly (finish); the weights are 1.
      cost_.cost += 0.5 * s;
      if (!want_) return;
      for (int e = 0; e < D; e++) {
        int c = 0;
#pragma GCC unroll 16
        for (int p = 0; p < N; p++) {
          g_[p] += J[e][p] * r[e];
#pragma GCC unroll 16
          for (int q = p; q < N; q++) h_[c++] += J[e][p] * J[e][q];
        }
      }
      return;
    }
    double rho, weight;
    loss_.evaluate(s, &rho, &weight);
    cost_.cost += 0.5 * rho;
    cost_.sum_sq += s;
    cost_.sum_sq_scaled += s * 0x1p-600;
    if (!want_) return;
    for (int e = 0; e < D; e++) {
      const double wr = weight * r[e];
      int c = 0;
#pragma GCC unroll 16
      for (int p = 0; p < N; p++) {
        const double wj = weight * J[e][p];
        g_[p] += J[e][p] * wr;
#pragma GCC unroll 16
        for (int q = p; q < N; q++) h_[c++] += wj * J[e][q];
      }
    }
  }

  Loss loss_;
  bool want_;
  bool failed_ = false;
  LmCost cost_;
  double h_[LmNormal<N>::kPacked];
  double g_[N];
};

// ---- Manifold steps ------------------------------------------------------------------

// out = exp([w]x) R, R row-major 3x3 (out may not alias R).
inline void rotation_step(const double R[3][3], const double w[3], double out[3][3]) {
  const double t2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  double A, B;  // sin(t) / t and (1 - cos(t)) / t^2
  if (t2 < 1e-8) {
    A = 1.0 - t2 / 6.0;
    B = 0.5 - t2 / 24.0;
  } else {
    const double th = std::sqrt(t2);
    A = std::sin(th) / th;
    B = (1.0 - std::cos(th)) / t2;
  }
  // exp([w]x) = I + A [w]x + B [w]x^2, with [w]x^2 = w w^T - |w|^2 I.
  double E[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) E[i][j] = B * w[i] * w[j] + (i == j ? 1.0 - B * t2 : 0.0);
  E[0][1] -= A * w[2];
  E[0][2] += A * w[1];
  E[1][0] += A * w[2];
  E[1][2] -= A * w[0];
  E[2][0] -= A * w[1];
  E[2][1] += A * w[0];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      out[i][j] = E[i][0] * R[0][j] + E[i][1] * R[1][j] + E[i][2] * R[2][j];
}

// An orthonormal basis (e1, e2) of the plane perpendicular to the unit vector u, with
// (e1, e2, u) right-handed: the tangent plane in which sphere_step moves u.
ZELKON_LM_INLINE void tangent_basis(const double u[3], double e1[3], double e2[3]) {
  // e1 = a x u / |a x u| with a the axis least aligned with u.
  const double ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
  if (ax <= ay && ax <= az) {
    e1[0] = 0.0;
    e1[1] = -u[2];
    e1[2] = u[1];
  } else if (ay <= az) {
    e1[0] = u[2];
    e1[1] = 0.0;
    e1[2] = -u[0];
  } else {
    e1[0] = -u[1];
    e1[1] = u[0];
    e1[2] = 0.0;
  }
  const double il = 1.0 / std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  for (int j = 0; j < 3; j++) e1[j] *= il;
  e2[0] = u[1] * e1[2] - u[2] * e1[1];
  e2[1] = u[2] * e1[0] - u[0] * e1[2];
  e2[2] = u[0] * e1[1] - u[1] * e1[0];
}

// out = the unit vector u moved along the great circle by the tangent step
// v = d[0] e1 + d[1] e2 ((e1, e2) from tangent_basis(u)): cos|v| u + sin|v| v / |v|,
// renormalised. d / dd of out at d = 0 is (e1, e2).
inline void sphere_step(const double u[3], const double d[2], double out[3]) {
  double e1[3], e2[3];
  tangent_basis(u, e1, e2);
  double v[3];
  for (int j = 0; j < 3; j++) v[j] = d[0] * e1[j] + d[1] * e2[j];
  const double a = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const double c = std::cos(a), s = a < 1e-8 ? 1.0 - a * a / 6.0 : std::sin(a) / a;
  for (int j = 0; j < 3; j++) out[j] = c * u[j] + s * v[j];
  const double il = 1.0 / std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  for (int j = 0; j < 3; j++) out[j] *= il;
}

// out = x + d, M values.
inline void vector_step(int M, const double* x, const double* d, double* out) {
  for (int j = 0; j < M; j++) out[j] = x[j] + d[j];
}

// ---- The loop ------------------------------------------------------------------------

// How the damping lambda moves. Both add lambda times the floored diagonal of H to H.
enum class LmDamping {
  // Starts at 1e-4; x0.1 after a kept step (not below 1e-12), x10 after a refused one. A step
  // is kept when it lowers the cost. Stops when a kept step lowers the cost by less than the
  // function tolerance (relative), or when the next step is small or its predicted decrease
  // is below that tolerance.
  kMarquardt,
  // Starts at 0 (Gauss-Newton); the gain ratio (actual over predicted decrease) judges a
  // step: kept above 1e-4 (or when small and not worse), lambda raised by 2 below a gain of
  // 0.25 and lowered by 3 above 0.75 (to 0 below 1e-9), raised by a doubling factor after a
  // refused step. Stops on a small step (an undamped small step is not tried).
  kGainRatio,
};

struct LmOptions {
  int max_iterations = 50;  // attempts (one solve, and one evaluation when it succeeds)
  double function_tolerance = 1e-10;
  double parameter_tolerance = 1e-10;
  LmDamping damping = LmDamping::kMarquardt;
};

template <class Parameters>
struct LmSummary {
  Parameters parameters;  // the point the search ended at
  LmCost initial, final;
  int iterations = 0;
  bool started = false;  // false: the start is not usable (infinite cost or !usable)
};

// A diagonal entry below this share of the largest counts as this share (a direction the
// residuals do not constrain would otherwise leave the damped matrix singular).
constexpr double kLmDiagonalFloor = 1e-12;
// Beyond this damping no step lowers the cost: the search is at the minimum to rounding.
constexpr double kLmLargestDamping = 1e16;

// delta = -(H + lambda D)^-1 g, D the floored diagonal of H, by an LDL^T factorisation. False
// when the damped matrix is not positive definite to working precision (a pivot at or below
// 1e-14 of its diagonal entry) or the step is not finite.
template <int N>
bool lm_damped_step(const LmNormal<N>& n, double lambda, double delta[N]) {
  double largest = 0.0;
  for (int p = 0; p < N; p++) {
    const double d = n.H(p, p);
    largest = d > largest ? d : largest;
  }
  if (!(largest > 0.0)) return false;
  const double floor = kLmDiagonalFloor * largest;
  double A[N][N];
  for (int p = 0; p < N; p++) {
    for (int q = p; q < N; q++) A[p][q] = A[q][p] = n.H(p, q);
    const double d = A[p][p];
    A[p][p] += lambda * (floor > d ? floor : d);
  }
  // A = L D L^T, row by row: u_jk = a_jk - sum_{m<k} l_jm u_km (row j of L D), l_jk =
  // u_jk / d_k, d_j = a_jj - sum_k l_jk u_jk. L goes below the diagonal of A.
  double D[N], U[N][N];
  for (int j = 0; j < N; j++) {
    double dj = A[j][j];
    for (int k = 0; k < j; k++) {
      double u = A[j][k];
      for (int m = 0; m < k; m++) u -= A[j][m] * U[k][m];
      U[j][k] = u;
      A[j][k] = u / D[k];
      dj -= A[j][k] * u;
    }
    if (!(dj > 1e-14 * A[j][j])) return false;
    D[j] = dj;
  }
  double y[N];
  for (int i = 0; i < N; i++) {
    double s = -n.g[i];
    for (int k = 0; k < i; k++) s -= A[i][k] * y[k];
    y[i] = s;
  }
  for (int i = N - 1; i >= 0; i--) {
    double s = y[i] / D[i];
    for (int k = i + 1; k < N; k++) s -= A[k][i] * delta[k];
    delta[i] = s;
  }
  for (int i = 0; i < N; i++)
    if (!std::isfinite(delta[i])) return false;
  return true;
}

// -g.delta - delta.H.delta / 2: the decrease of the cost the linearised residuals predict.
template <int N>
double lm_predicted_decrease(const LmNormal<N>& n, const double delta[N]) {
  double linear = 0.0, quadratic = 0.0;
  for (int p = 0; p < N; p++) {
    linear += n.g[p] * delta[p];
    double row = 0.0;
    for (int q = 0; q < N; q++) row += n.H(p, q) * delta[q];
    quadratic += delta[p] * row;
  }
  return -linear - 0.5 * quadratic;
}

// The cost at p and (when normal is not null) the normal equations there.
template <class Problem, class Loss>
ZELKON_LM_INLINE LmCost lm_evaluate(const Problem& problem, const Loss& loss,
                                    const typename Problem::Parameters& p,
                                    const typename Problem::Parameters* previous,
                                    LmNormal<Problem::kParameters>* normal) {
  LmAccumulator<Problem::kParameters, Loss> acc(loss, normal != nullptr);
  problem.evaluate(p, previous, acc);
  return acc.finish(normal);
}

// Loss: LossFunction, or SquaredLoss for problems without a robust loss.
template <class Problem, class Loss>
LmSummary<typename Problem::Parameters> levenberg_marquardt(
    const Problem& problem, const Loss& loss, const typename Problem::Parameters& start,
    const LmOptions& options) {
  constexpr int N = Problem::kParameters;
  using Parameters = typename Problem::Parameters;
  const bool marquardt = options.damping == LmDamping::kMarquardt;
  LmSummary<Parameters> out;
  out.parameters = start;
  LmNormal<N> normal[2];
  int current = 0;
  LmCost now = lm_evaluate(problem, loss, start, nullptr, &normal[current]);
  out.initial = out.final = now;
  if (now.cost == HUGE_VAL || !problem.usable(now)) return out;
  out.started = true;

  Parameters p = start, candidate;
  const double ftol = options.function_tolerance;
  double lambda = marquardt ? 1e-4 : 0.0, nu = 2.0;
  // Raises the damping after a failed solve or a refused step; false once it runs out.
  auto raise = [&]() {
    if (marquardt) {
      lambda *= 10.0;
    } else {
      lambda = lambda == 0.0 ? 1e-3 : nu * lambda;
      nu *= 2.0;
    }
    return !(lambda > kLmLargestDamping);
  };
  while (out.iterations < options.max_iterations && now.cost > 0.0) {
    out.iterations++;
    double delta[N];
    if (!lm_damped_step(normal[current], lambda, delta)) {
      if (!raise()) break;
      continue;
    }
    const bool small = problem.step_is_small(p, delta, options.parameter_tolerance);
    const double predicted = lm_predicted_decrease(normal[current], delta);
    if (marquardt) {
      // A step too small to matter, or whose predicted decrease is below the tolerance, ends
      // the search before it is tried: at the minimum, steps made of rounding noise would
      // otherwise be tried and refused until the damping runs out.
      if (small || predicted <= ftol * now.cost) break;
    } else if (small && lambda == 0.0) {
      break;  // the undamped step moves by less than the tolerance: p is the result
    }
    problem.step(p, delta, &candidate);
    const LmCost next = lm_evaluate(problem, loss, candidate, &p, &normal[1 - current]);
    const double before = now.cost - next.lost_cost;
    bool keep;
    double gain = 0.0;
    if (marquardt) {
      keep = next.cost < before && problem.usable(next);
    } else {
      gain = (before - next.cost) / predicted;
      keep = next.cost <= before && (small || gain > 1e-4) && problem.usable(next);
    }
    if (!keep) {
      if (!marquardt && small) break;
      if (!raise()) break;
      continue;
    }
    const double decrease = before - next.cost;
    p = candidate;
    now = next;
    current = 1 - current;
    if (marquardt) {
      lambda = lambda * 0.1 > 1e-12 ? lambda * 0.1 : 1e-12;
      if (decrease <= ftol * before) break;
    } else {
      if (gain < 0.25 && !small) {
        lambda = lambda == 0.0 ? 1e-3 : 2.0 * lambda;
      } else if (gain > 0.75 || small) {
        lambda /= 3.0;
        if (lambda < 1e-9) lambda = 0.0;
      }
      nu = 2.0;
      if (small) break;
    }
  }
  out.parameters = p;
  out.final = now;
  return out;
}

}  // namespace detail
}  // namespace Zelkon
