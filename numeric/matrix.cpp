/*
 * Implements the plain-loop arithmetic on caller-owned row-major arrays: transpose, the three
 * product forms, element-wise sum, difference and scaling, and a fixed 3x3 matrix-vector product.
 * The routines are independent of each other and allocate nothing. Those taking two shapes check
 * them first, and on a mismatch print a line and return with R untouched, so a caller gets no
 * other sign of failure.
 */
#include "numeric/matrix.h"

#include <cstdio>

namespace Zelkon {
namespace detail {

void matrix_transpose(int m, int n, const double* A, double* At) {
  // For a 2x3 A, element (0, 2) moves from index 2 to index 2*2 + 0 = 4.
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) At[j * m + i] = A[i * n + j];
}

void matrix_product(int Am, int An, int Bm, int Bn, const double* A, const double* B,
                    double* R) {
  if (An != Bm) {
    printf("[matrix_product] Error: the number of columns of A and the number of rows of B "
           "must be equal\n");
    return;
  }
  for (int i = 0; i < Am; i++) {
    for (int j = 0; j < Bn; j++) {
      double* r = &R[i * Bn + j];
      *r = 0.0;
      // Sums build up directly in R, so storage shared with an input would be overwritten while
      // still needed.
      for (int k = 0; k < An; k++) *r += A[i * An + k] * B[k * Bn + j];
    }
  }
}

void matrix_transpose_product(int Am, int An, int Bm, int Bn, const double* A,
                              const double* B, double* R) {
  if (Am != Bm) {
    printf("Error: the number of rows of A and the number of rows of B must be equal\n");
    return;
  }
  for (int i = 0; i < An; i++) {
    for (int j = 0; j < Bn; j++) {
      double* r = &R[i * Bn + j];
      *r = 0.0;
      // Walks down column i of A: for a 3x2 A and i = 1 it reads indices 1, 3, 5.
      for (int k = 0; k < Am; k++) *r += A[k * An + i] * B[k * Bn + j];
    }
  }
}

void matrix_product_transpose(int Am, int An, int Bm, int Bn, const double* A,
                              const double* B, double* R) {
  if (An != Bn) {
    printf("Error: the number of columns of A and the number of columns of B must be "
           "equal\n");
    return;
  }
  for (int i = 0; i < Am; i++) {
    for (int j = 0; j < Bm; j++) {
      double* r = &R[i * Bm + j];
      *r = 0.0;
      for (int k = 0; k < An; k++) *r += A[i * An + k] * B[j * Bn + k];
    }
  }
}

void matrix_sum(int Am, int An, int Bm, int Bn, const double* A, const double* B, double* R) {
  // Both dimensions must match: 2x3 and 3x2 are refused despite equal element counts.
  if (Am != Bm || An != Bn) {
    printf("[matrix_sum] Error: mismatched dimensions\n");
    return;
  }
  for (int i = 0; i < Am * An; i++) R[i] = A[i] + B[i];
}

void matrix_difference(int Am, int An, int Bm, int Bn, const double* A, const double* B,
                       double* R) {
  if (Am != Bm || An != Bn) {
    printf("[matrix_difference] Error: mismatched dimensions\n");
    return;
  }
  for (int i = 0; i < Am * An; i++) R[i] = A[i] - B[i];
}

void matrix_scale(int m, int n, const double* A, double s, double* R) {
  for (int i = 0; i < m * n; i++) R[i] = s * A[i];
}

void matrix_vector_product3(const double* M, const double* v, double* out) {
  for (int i = 0; i < 3; i++)
    out[i] = M[i * 3 + 0] * v[0] + M[i * 3 + 1] * v[1] + M[i * 3 + 2] * v[2];
}

}  // namespace detail
}  // namespace Zelkon
