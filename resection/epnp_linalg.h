#pragma once
// The fixed-size linear algebra of the EPnP estimators. Each step has a fast form, used by
// compute_pose, and its general form (the *_general functions, OpenCV core's SVD routines),
// which the fast form falls back to wherever its own conditions do not hold (non-finite input,
// near-singular systems) and which the tests compare it with. Where both apply, they agree to
// rounding: the same values, the same vectors up to sign (and up to the basis chosen within a
// repeated value). Matrices are row-major arrays of doubles. Every function is reentrant.

namespace Zelkon {
namespace detail {

// Singular values d (decreasing) and singular vectors ut (rows, in the same order) of the
// symmetric dim x dim matrix a, dim 3, 9 or 12: the eigenvalues in absolute value and the
// eigenvectors. a is left unchanged. The general form is
// cvSVD(a, d, ut, no V, CV_SVD_MODIFY_A | CV_SVD_U_T). It is used for non-finite input, and
// where the caller reads the last `kernel` vectors as a null space but the one before them has
// a value of rounding size too (at most 1e-12 of the largest): the null space is then larger
// than the kernel, any basis of it is as good, and the general form picks the one it always
// picked.
void symmetric_svd(const double* a, int dim, int kernel, double* d, double* ut);
void symmetric_svd_general(const double* a, int dim, double* d, double* ut);

// Least-squares solution x (cols entries) of a x = b, a being rows x cols with
// cols <= rows <= 6. The general form is cvSolve(a, b, x, CV_SVD), the minimum-norm solution,
// used when a is rank-deficient or ill-conditioned (estimated condition above 1e8) or holds
// a non-finite value.
void least_squares(const double* a, int rows, int cols, const double* b, double* x);
void least_squares_general(const double* a, int rows, int cols, const double* b, double* x);

// Inverse of the 3 x 3 matrix cc whose columns are the control points 1 to 3 relative to
// control point 0: nearly orthogonal columns, the third one zero in the planar form, where the
// result is the pseudo-inverse (third row zero). The general form is cvInvert(cc, cci, CV_SVD).
void invert_control_frame(const double cc[9], double cci[9]);
void invert_control_frame_general(const double cc[9], double cci[9]);

// The rotation R = U V^T of the SVD U D V^T of the cross-covariance abt, with its sign rule
// when det(U V^T) < 0: the third row of R is negated, or, in the planar form (both point sets
// in planes, so that the smallest singular pair has no sign of its own), that pair is flipped:
// R = U diag(1, 1, -1) V^T. The general form takes cvSVD(abt, D, U, V, CV_SVD_MODIFY_A); the
// fast one takes the orthogonal polar factor by Newton's iteration and falls back to the
// general form for a singular or non-finite abt.
void rotation_from_cross_covariance(const double abt[9], bool planar, double R[3][3]);
void rotation_from_cross_covariance_general(const double abt[9], bool planar, double R[3][3]);

}  // namespace detail
}  // namespace Zelkon
