#pragma once
// Direct linear transform: a 3x4 projection matrix from correspondences between world points
// and image points.

#include "zelkon/export.h"

namespace Zelkon {

// Estimates P (row-major 3x4, 12 doubles) such that, with Xh = (X, Y, Z, 1) and P0, P1, P2
// the rows of P, every image point satisfies u = (P0 . Xh) / (P2 . Xh) and
// v = (P1 . Xh) / (P2 . Xh) in the least-squares sense of the linear equations. P is
// determined up to a scale factor; no particular scale is promised.
//
// Each coordinate has an array of its own, n doubles each (not interleaved).
//
// THE FIVE INPUT ARRAYS ARE CHANGED: on return u, v, X, Y and Z each hold their coordinates
// minus that coordinate's mean over the n points. Keep a copy if you need the values as you
// passed them. P itself refers to the coordinates as passed, before centring.
//
// At least six correspondences in general position (world points not all on one plane) are
// needed to fix the eleven degrees of freedom of P. With n < 6, P is filled with quiet NaN
// and the input arrays are left untouched. World points on one plane, on one line or all
// equal (the smallest variance of their scatter at most 1e-10 of the largest, or a spread
// below 1e-12 of the centroid's distance from the origin) leave P undetermined: P is filled
// with quiet NaN and the input arrays are left untouched. P is also NaN when the linear
// system holds a NaN or an infinity (all image points equal, for one); the linear algebra
// then prints "[dgeev_driver] Error: nan encountered" (or "infinity encountered"). Nothing
// else is printed. Re-entrant; concurrent calls must not share arrays.
ZELKON_API void DLT(int n, double* u, double* v, double* X, double* Y, double* Z, double* P);

}  // namespace Zelkon
