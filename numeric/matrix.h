#pragma once
// Dense matrix routines over row-major arrays of doubles: element (i, j) of an m x n matrix
// is at index i*n + j, dimensions are given rows first. The factorisations are LAPACK's,
// on column-major working copies. Errors print one line on standard output; nothing throws
// (but std::bad_alloc when memory runs out). No routine keeps state between calls.

#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// At = A^T. At must not share storage with A.
void matrix_transpose(int m, int n, const double* A, double* At);
// R = A*B. Requires An == Bm; R must not share storage with A or B.
void matrix_product(int Am, int An, int Bm, int Bn, const double* A, const double* B,
                    double* R);
// R = A^T*B (An x Bn). Requires Am == Bm.
void matrix_transpose_product(int Am, int An, int Bm, int Bn, const double* A,
                              const double* B, double* R);
// R = A*B^T (Am x Bm). Requires An == Bn.
void matrix_product_transpose(int Am, int An, int Bm, int Bn, const double* A,
                              const double* B, double* R);
// R = A + B and R = A - B element by element; R may be A or B.
void matrix_sum(int Am, int An, int Bm, int Bn, const double* A, const double* B, double* R);
void matrix_difference(int Am, int An, int Bm, int Bn, const double* A, const double* B,
                       double* R);
// R = s*A; R may be A.
void matrix_scale(int m, int n, const double* A, double s, double* R);
// out = M*v for a 3x3 M; out must not share storage with v.
void matrix_vector_product3(const double* M, const double* v, double* out);

// Ainv = A^-1 by LU factorisation. A singular A prints both LAPACK messages and leaves no
// inverse in Ainv.
void matrix_invert(int n, const double* A, double* Ainv);
// A = A^-1 in place, silently (a row-major inverse is the transpose of LAPACK's).
void matrix_invert_inplace(int n, double* A);

// Right eigenvectors of a general n x n matrix. Returns the number k of real eigenvalues:
// eval[0..k-1] holds them in LAPACK's order and rows 0..k-1 of evec their unit eigenvectors.
// Returns 0 and writes nothing when A holds a NaN.
int dgeev_driver(int n, const double* A, double* evec, double* eval);
// A = U*diag(S)*VT with U m x m, S min(m, n), VT n x n. Returns 1, or 0 when LAPACK fails.
int dgesvd_driver(int m, int n, const double* A, double* U, double* S, double* VT);
// RQ decomposition of a square A: A = R*Q with R upper triangular (signs as LAPACK leaves
// them) and Q orthogonal.
void dgeqrf_driver(int m, int n, const double* A, double* R, double* Q);
// x (n x nrhs) minimises |A*x - b| column by column, for m >= n. Note the argument order:
// arrays first, then dimensions.
void dgelsy_driver(const double* A, const double* b, double* x, int m, int n, int nrhs);

}  // namespace detail
}  // namespace Zelkon
