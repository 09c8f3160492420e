#pragma once
// Numeric steps shared by the pinhole and the panoramic EPnP estimators. Arrays are
// row-major doubles; ncp is the number of control points: 4, or 3 for coplanar world points.
// With ncp control points there are ncp*(ncp-1)/2 pairs (rows of L and rho) and
// ncp*(ncp+1)/2 products of betas (columns of L), ordered B0^2, B0B1, B1^2, B0B2, B1B2, ...
// No function keeps state between calls, so all of them may run on many threads at once.

#include <ostream>

#include "numeric/simd.h"
#include "numeric/vector3.h"

struct CvMat;

namespace Zelkon {
namespace detail {

constexpr int pair_count(int ncp) { return ncp * (ncp - 1) / 2; }
constexpr int product_count(int ncp) { return ncp * (ncp + 1) / 2; }

inline double dist2(const double* p, const double* q) {
  return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
         (p[2] - q[2]) * (p[2] - q[2]);
}

// Control points of n world points: cws[0] the centroid, cws[1..3] on the principal axes,
// one standard deviation from it. Returns 4, or 3 when the points are coplanar (smallest
// variance below a 1e-10 share of the largest); cws[3] is then the centroid. Returns 0 when
// the middle variance is below that share too, or the spread along the middle direction is
// below 1e-12 of the centroid's magnitude (collinear points, or all equal, or equal but for
// rounding): such points determine no pose. Returns -1, and sets nothing else, when the
// largest coordinate magnitude is finite but outside [2^-100, 2^100]: the squares and products
// of such coordinates (scatter, distances, cross-covariance) would leave the range of double,
// and the caller solves a copy scaled by a power of two instead (see world_exponent).
// The scatter of the points about their centroid, sum_i d_i d_i^T (entries xx, xy, xz, yy, yz,
// zz), and sum_i d_i (zero but for rounding), with d_i = pw_i - cws[0].
struct WorldScatter {
  double s[6];
  double sum[3];
};
int choose_control_points(const double* pws, int n, double cws[4][3],
                          WorldScatter* scatter = nullptr);
// Binary exponent of the largest coordinate magnitude of n world points (0 when none is
// finite and non-zero); dividing by 2 to that power is exact and brings them into [1, 2).
int world_exponent(const double* pws, int n);
// For the errors of a pose (R, t) given from outside: 0 when the world points and t lie
// within [2^-100, 2^100] in magnitude, where no square of a camera-frame coordinate leaves
// the range of double; otherwise the exponent k by which R and t are divided (exactly) so
// that the camera-frame points, which the errors see only through ratios and angles, stay in
// range. Rs and ts receive the scaled pose.
int scale_pose_for_errors(const double* pws, int n, const double R[3][3], const double t[3],
                          double Rs[3][3], double ts[3]);
// Four weights per point; in the planar form the fourth is 0. Also the mean weights and,
// for each control point j, moments[j] = sum_i (a_ij - mean_j) (pw_i - cws[0]).
void compute_barycentric_coordinates(const double* pws, int n, const double cws[4][3],
                                     int ncp, double* alphas, double moments[4][3],
                                     double mean_alphas[4]);
// The weights are affine in d_i: a_ij = cci_j . d_i for j = 1..3 (row j - 1 of cci, the
// inverse of the control frame; zero for j = 3 in the planar form) and a_i0 = 1 - the others.
void control_frame_inverse(const double cws[4][3], int ncp, double cci[9]);
// So the mean weights and the moments follow from the scatter alone:
// moments[j] = S cci_j - mean_j sum_i d_i, mean_j = cci_j . sum_i d_i / n, and for j = 0 the
// negated sums of the others; the same values as the per-point sums, to rounding.
void moments_from_scatter(const WorldScatter& scatter, const double cci[9], int n,
                          double moments[4][3], double mean_alphas[4]);

// L from the ncp null vectors, which are the last ncp rows of the (3 ncp)^2 matrix ut.
void compute_L(const double* ut, int ncp, double* l);
void compute_rho(const double cws[4][3], int ncp, double* rho);

// Initial betas from L (6 x 10, or 3 x 6 in the planar form) and rho; betas has 4 entries,
// those beyond ncp are 0.
void find_betas_approx_1(const CvMat* L, const CvMat* Rho, double* betas);
void find_betas_approx_2(const CvMat* L, const CvMat* Rho, double* betas);
void find_betas_approx_3(const CvMat* L, const CvMat* Rho, double* betas);
// Exactly 5 Gauss-Newton steps on the first `free` betas (all ncp of them by default; the
// others stay as they are); false when a step met a singular system.
bool gauss_newton(const CvMat* L, const CvMat* Rho, double betas[4], int free = 4);
// gauss_newton on three sets of betas at once, step by step in turn: each set gets exactly
// the arithmetic of its own gauss_newton (the same results, bit for bit), and the three
// independent chains of divisions and square roots overlap in the processor.
void gauss_newton_three(const CvMat* L, const CvMat* Rho, double betas[3][4],
                        const int free[3], bool solved[3]);
void compute_A_and_b_gauss_newton(const double* l, const double* rho, const double cb[4],
                                  CvMat* A, CvMat* b);
// Least squares by Householder reflections; A and b are destroyed. A zero column prints
// "God damnit, A is singular, this shouldn't happen." on standard error, sets X to 0 and
// returns false.
bool qr_solve(CvMat* A, CvMat* b, CvMat* X);

void compute_ccs(const double* betas, const double* ut, int ncp, double ccs[4][3]);
void compute_pcs(const double* alphas, const double ccs[4][3], int n, double* pcs);
// Negates the camera-frame control points and points.
void negate_solution(double ccs[4][3], double* pcs, int n);
// Rotation and translation that carry the world points onto their camera-frame points
// sum_j a_ij ccs[j]. The cross-covariance of the two centred sets,
// sum_i (pc_i - pc0)(pw_i - pw0)^T, is sum_j ccs[j] moments[j]^T, and pc0 = sum_j mean_j ccs[j],
// so no pass over the points is needed. pw0 is the centroid cws[0].
void estimate_R_and_t(const double moments[4][3], const double mean_alphas[4],
                      const double ccs[4][3], const double pw0[3], bool planar, double R[3][3],
                      double t[3]);
void copy_R_and_t(const double R_src[3][3], const double t_src[3], double R_dst[3][3],
                  double t_dst[3]);

// Index (0, 1, 2) of the candidate to keep: strict comparisons, so a tie or a NaN keeps
// the earlier one.
int choose_candidate(const double err[3]);
// The same rule among the candidates whose Gauss-Newton steps met no singular system (the
// others have a beta that their distance constraints leave free); -1 when none is left.
int choose_solved_candidate(const double err[3], const bool solved[3]);

// Projection centre -R^T t and the phi-omega-kappa angles of M = (diag(1, -1, -1) R)^T, the
// rotation from a camera looking along -z to the world.
void pose_angles_and_centre(const double R[3][3], const double t[3], double* angles,
                            double* centre);

// Quaternion with the scalar last.
void mat_to_quat(const double R[3][3], double q[4]);
void relative_error(double& rot_err, double& transl_err, const double R_ref[3][3],
                    const double t_ref[3], const double R_est[3][3], const double t_est[3]);
void print_pose(std::ostream& out, const double R[3][3], const double t[3]);

}  // namespace detail
}  // namespace Zelkon
