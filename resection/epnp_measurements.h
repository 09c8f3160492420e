#pragma once
// The measurement matrix M of EPnP (one block of rows per correspondence, 12 columns: three
// per control point) and its normal matrix M^T M, which is all that the estimators decompose.
// alphas holds 4 barycentric weights per correspondence; ncp is 4, or 3 in the planar form
// (fourth weight 0), where M^T M is the leading 9 x 9 block.

namespace Zelkon {
namespace detail {

// Rows for one image point (u, v) under intrinsics (uc, vc, fu, fv): 2 x 12 at rows.
void fill_pinhole_rows(double* rows, const double* alphas, double u, double v, double uc,
                       double vc, double fu, double fv);
// Rows for one bearing: 3 x 12 at rows, the cross product of the bearing with the point.
void fill_bearing_rows(double* rows, const double* alphas, double bx, double by, double bz);

// M^T M ((3 ncp) x (3 ncp)) summed straight from the correspondences, block by block: the
// product of the rows above, to rounding, without forming M. us holds 2 doubles per image
// point; bearing i starts at bearings[stride * i].
void pinhole_MtM(const double* alphas, const double* us, int n, int ncp, double uc, double vc,
                 double fu, double fv, double* MtM);
void bearing_MtM(const double* alphas, const double* bearings, int stride, int n, int ncp,
                 double* MtM);

// The pinhole M^T M from its sums sum_i a_ij a_ik w_m for the weights w = 1, uc - u, vc - v and
// (uc - u)^2 + (vc - v)^2 (sums[m][p], p the pair (j, k), j <= k, in the order (0,0), (0,1),
// (1,1), (0,2), ...): what pinhole_MtM assembles from its own sums.
void pinhole_MtM_from_sums(const double sums[4][10], int ncp, double fu, double fv,
                           double* MtM);

}  // namespace detail
}  // namespace Zelkon
