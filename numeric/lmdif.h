#pragma once
// The library's single entry to nonlinear least squares: MINPACK's Levenberg-Marquardt
// (lmdif1_) with a forward-difference Jacobian. Minimises the sum of squares of m residuals
// of n parameters; x holds the start point and receives the solution. Nothing reports
// whether MINPACK converged.

namespace Zelkon {
namespace detail {

// A residual routine with its data passed along: fill fvec[0..m-1] at x.
typedef void (*lmdif_residual)(int m, int n, const double* x, double* fvec, void* context);

// MINPACK's own callback form, for residual routines that need no data.
typedef void (*lmdif_plain_residual)(int* m, int* n, double* x, double* fvec, int* iflag);

// tol is MINPACK's ftol and xtol. n > m prints "Error: lmdif called with n > m" and leaves x
// unchanged. The context travels with this call only (refinements on other threads never
// see it), and a residual routine may start a refinement of its own.
void lmdif_driver(lmdif_residual fcn, int m, int n, double* x, double tol, void* context);
void lmdif_driver(lmdif_plain_residual fcn, int m, int n, double* x, double tol);

}  // namespace detail
}  // namespace Zelkon
