#pragma once
// Prototypes of the Fortran LAPACK and MINPACK routines the kernel calls. Every argument
// is passed by reference; each CHARACTER argument adds a hidden length (size_t) after the
// visible arguments, as gfortran expects.

#include <cstddef>

extern "C" {

void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info, std::size_t jobvl_len,
            std::size_t jobvr_len);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t jobu_len,
             std::size_t jobvt_len);
void dgerqf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, int* jpvt, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);

typedef void (*minpack_residual)(int* m, int* n, double* x, double* fvec, int* iflag);
void lmdif1_(minpack_residual fcn, const int* m, const int* n, double* x, double* fvec,
             const double* tol, int* info, int* iwa, double* wa, const int* lwa);

}  // extern "C"
