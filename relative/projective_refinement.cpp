// The homography and fundamental-matrix refinements as problems of the Levenberg-Marquardt
// engine.
#include <Eigen/Dense>
#include <cmath>

#include "numeric/levenberg_marquardt.h"
#include "relative/projective.h"

namespace Zelkon {
namespace detail {

// h[8] enters through w but has no column in J, which is why J stops at eight. r and J may already
// be filled when the result is false, so a caller must look at the result before using them.
bool homography_residual(const double h[9], const double* p1, const double* p2, int k, double r[2],
                         double J[2][8]) {
  const double x = p1[2 * k], y = p1[2 * k + 1];
  const double w = h[6] * x + h[7] * y + h[8];
  // Written as a negated comparison so that a NaN w is rejected along with zero.
  if (!(std::fabs(w) > 0.0)) return false;
  const double iw = 1.0 / w;
  const double u = (h[0] * x + h[1] * y + h[2]) * iw, v = (h[3] * x + h[4] * y + h[5]) * iw;
  r[0] = u - p2[2 * k];
  r[1] = v - p2[2 * k + 1];
  // Quotient rule: h[6] and h[7] act only through w, hence the factors -u and -v. With H the
  // identity and the point (2, 3), w = 1 and u = 2, so the first row is 2, 3, 1, 0, 0, 0, -4, -6.
  const double rows[2][8] = {{x * iw, y * iw, iw, 0, 0, 0, -u * x * iw, -u * y * iw},
                             {0, 0, 0, x * iw, y * iw, iw, -v * x * iw, -v * y * iw}};
  for (int a = 0; a < 2; ++a)
    for (int q = 0; q < 8; ++q) J[a][q] = rows[a][q];
  return std::isfinite(r[0]) && std::isfinite(r[1]);
}

namespace {

// F = U diag(1, s, 0) V^T and its derivatives: [e_m]x F (U's angles), -F [e_m]x (V's angles),
// u2 v2^T (s).
struct FundamentalFrame {
  Eigen::Matrix3d F;
  // Ordered as the step vector is: 0..2 for U's angles, 3..5 for V's, 6 for s.
  // FundamentalProblem::step relies on the same order.
  Eigen::Matrix3d dF[7];
};

FundamentalFrame fundamental_frame(const double U_in[3][3], const double V_in[3][3], double s) {
  Eigen::Matrix3d U, V;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      U(i, j) = U_in[i][j];
      V(i, j) = V_in[i][j];
    }
  FundamentalFrame f;
  f.F = U * Eigen::Vector3d(1.0, s, 0.0).asDiagonal() * V.transpose();
  for (int q = 0; q < 3; ++q) {
    Eigen::Matrix3d E = Eigen::Matrix3d::Zero();
    const int a = (q + 1) % 3, b = (q + 2) % 3;
    // E is the cross-product matrix of axis q: for q = 0, a = 1 and b = 2, so E(2, 1) = 1 and E(1,
    // 2) = -1.
    E(b, a) = 1.0;
    E(a, b) = -1.0;
    f.dF[q] = E * f.F;
    // The minus sign comes from the transpose: V <- exp([v]x) V turns V^T into V^T exp(-[v]x).
    f.dF[3 + q] = -f.F * E;
  }
  f.dF[6] = U.col(1) * V.col(1).transpose();
  return f;
}

bool residual_in_frame(const FundamentalFrame& f, const double* p1, const double* p2, int k,
                       double* residual, double J[7]) {
  const Eigen::Vector3d x1(p1[2 * k], p1[2 * k + 1], 1.0);
  const Eigen::Vector3d x2(p2[2 * k], p2[2 * k + 1], 1.0);
  // a is the epipolar line of x1 in image 2, b that of x2 in image 1; S sums the squares of their
  // first two components.
  const Eigen::Vector3d a = f.F * x1, b = f.F.transpose() * x2;
  const double c = x2.dot(a);
  const double S = a[0] * a[0] + a[1] * a[1] + b[0] * b[0] + b[1] * b[1];
  // S is zero when neither line has a direction, as when each point sits on its image's epipole;
  // the division below would then be undefined.
  if (!(S > 0.0)) return false;
  const double is = 1.0 / std::sqrt(S), q = c / S;
  // The third components are zeroed because S does not contain a[2] or b[2], so they must not
  // contribute to its derivative.
  const Eigen::Vector3d abar(a[0], a[1], 0.0), bbar(b[0], b[1], 0.0);
  // dr/dF = (x2 x1^T - (c / S) (abar x1^T + x2 bbar^T)) / sqrt(S).
  const Eigen::Matrix3d D =
      (x2 * x1.transpose() - q * (abar * x1.transpose() + x2 * bbar.transpose())) * is;
  // Chain rule: the sum over all entries of dr/dF times dF/dp, for each of the seven parameters.
  for (int p = 0; p < 7; ++p) J[p] = D.cwiseProduct(f.dF[p]).sum();
  *residual = c * is;
  return std::isfinite(*residual);
}

}  // namespace

bool fundamental_residual(const double U[3][3], const double V[3][3], double s,
                          const double* p1, const double* p2, int k, double* residual,
                          double J[7]) {
  // Builds the frame for a single match; FundamentalProblem::evaluate calls residual_in_frame
  // directly so that one frame serves all its matches.
  return residual_in_frame(fundamental_frame(U, V, s), p1, p2, k, residual, J);
}

namespace {

struct HomographyParameters {
  double h[9];
};

// Eight parameters (h[8] held): the transfer error in image 2, two residuals per match.
struct HomographyProblem {
  static constexpr int kParameters = 8;
  using Parameters = HomographyParameters;
  // The match arrays and idx are borrowed, so they must outlive the problem.
  const double* p1;
  const double* p2;
  const int* idx;
  int m;

  template <class Accumulator>
  ZELKON_LM_INLINE void evaluate(const Parameters& at, const Parameters*, Accumulator& acc) const {
    for (int j = 0; j < m; ++j) {
      double r[2], J[2][8];
      // One match without a defined residual fails the whole evaluation rather than being skipped,
      // so costs always cover the same set of matches.
      if (!homography_residual(at.h, p1, p2, idx[j], r, J)) {
        acc.fail();
        return;
      }
      acc.add(r, J);
    }
  }
  void step(const Parameters& from, const double* delta, Parameters* to) const {
    for (int i = 0; i < 8; ++i) to->h[i] = from.h[i] + delta[i];
    // Copied unchanged, which fixes the scale of H that the residuals cannot see.
    to->h[8] = from.h[8];
  }
  bool step_is_small(const Parameters& p, const double* delta, double tolerance) const {
    double d = 0.0, s = 0.0;
    for (int i = 0; i < 8; ++i) {
      d += delta[i] * delta[i];
      s += p.h[i] * p.h[i];
    }
    // Relative to the length of h; the added tolerance keeps the bound above zero even if h[0..7]
    // are all zero.
    return std::sqrt(d) <= tolerance * (std::sqrt(s) + tolerance);
  }
  // Two residuals per match, so four matches are the fewest that can determine eight parameters.
  bool usable(const LmCost& c) const { return c.blocks >= 4; }
};

// F = U diag(1, s, 0) V^T with U, V rotations: seven parameters (U <- exp([w]x) U,
// V <- exp([v]x) V, s <- s + ds), one Sampson residual per match.
struct FundamentalParameters {
  double U[3][3], V[3][3];
  double s;
};

Eigen::Matrix3d compose(const FundamentalParameters& p) {
  Eigen::Matrix3d U, V;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      U(i, j) = p.U[i][j];
      V(i, j) = p.V[i][j];
    }
  return U * Eigen::Vector3d(1.0, p.s, 0.0).asDiagonal() * V.transpose();
}

struct FundamentalProblem {
  static constexpr int kParameters = 7;
  using Parameters = FundamentalParameters;
  const double* p1;
  const double* p2;
  const int* idx;
  int m;

  template <class Accumulator>
  ZELKON_LM_INLINE void evaluate(const Parameters& at, const Parameters*, Accumulator& acc) const {
    // The frame depends on the parameters alone, so it is built once before the loop over the
    // matches.
    const FundamentalFrame f = fundamental_frame(at.U, at.V, at.s);
    for (int j = 0; j < m; ++j) {
      double J[7];
      double r;
      if (!residual_in_frame(f, p1, p2, idx[j], &r, J)) {
        acc.fail();
        return;
      }
      acc.add(r, J);
    }
  }
  void step(const Parameters& from, const double* delta, Parameters* to) const {
    // delta is split as dF is ordered: three angles for U, three for V, then the change of s.
    rotation_step(from.U, delta, to->U);
    rotation_step(from.V, delta + 3, to->V);
    to->s = from.s + delta[6];
  }
  bool step_is_small(const Parameters&, const double* delta, double tolerance) const {
    double d = 0.0;
    for (int i = 0; i < 7; ++i) d += delta[i] * delta[i];
    // An absolute bound suffices here: the angles are in radians and s is measured against a first
    // singular value fixed at 1.
    return std::sqrt(d) <= tolerance;
  }
  // Each match gives one residual, so seven parameters need at least seven matches.
  bool usable(const LmCost& c) const { return c.blocks >= 7; }
};

}  // namespace

bool refine_homography(const double* p1, const double* p2, const int* idx, int m, double huber,
                       int iterations, double H[9]) {
  HomographyParameters start;
  for (int i = 0; i < 9; ++i) start.h[i] = H[i];
  const HomographyProblem problem{p1, p2, idx, m};
  LmOptions lm;
  lm.max_iterations = iterations;
  const LmSummary<HomographyParameters> s =
      huber > 0.0
          ? levenberg_marquardt(problem, LossFunction(LossFunction::kHuber, huber), start, lm)
          : levenberg_marquardt(problem, SquaredLoss(), start, lm);
  // H is written only past this point, so a failed start leaves the caller's matrix as it was.
  if (!s.started) return false;
  for (int i = 0; i < 9; ++i) H[i] = s.parameters.h[i];
  return true;
}

bool refine_fundamental(const double* p1, const double* p2, const int* idx, int m, double huber,
                        int iterations, double F[9]) {
  Eigen::Matrix3d M;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M(i, j) = F[3 * i + j];
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Vector3d sv = svd.singularValues();
  // Rejects a zero matrix, whose singular values could not be divided to give s.
  if (!(sv[0] > 0.0)) return false;
  Eigen::Matrix3d U = svd.matrixU(), V = svd.matrixV();
  // The third columns multiply zero: their signs make U and V rotations without changing F.
  if (U.determinant() < 0) U.col(2) = -U.col(2);
  if (V.determinant() < 0) V.col(2) = -V.col(2);
  FundamentalParameters start;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      start.U[i][j] = U(i, j);
      start.V[i][j] = V(i, j);
    }
  // Dividing by sv[0] drops the scale of F, and sv[2] is discarded, so the start has rank at most
  // 2. Singular values 4, 2, 0 give s = 0.5.
  start.s = sv[1] / sv[0];
  const FundamentalProblem problem{p1, p2, idx, m};
  LmOptions lm;
  lm.max_iterations = iterations;
  const LmSummary<FundamentalParameters> s =
      huber > 0.0
          ? levenberg_marquardt(problem, LossFunction(LossFunction::kHuber, huber), start, lm)
          : levenberg_marquardt(problem, SquaredLoss(), start, lm);
  if (!s.started) return false;
  Eigen::Matrix3d G = compose(s.parameters);
  // The norm is sqrt(1 + s^2), about 1.118 for s = 0.5, since U and V are rotations; dividing by
  // it gives F unit Frobenius norm.
  const double norm = G.norm();
  if (!(norm > 0.0) || !G.allFinite()) return false;
  G /= norm;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) F[3 * i + j] = G(i, j);
  return true;
}

}  // namespace detail
}  // namespace Zelkon
