// Fortran interfaces of the LAPACK and BLAS routines the program calls.
// All matrices are column-major; every argument is passed by address.
#pragma once

extern "C" {
// Cholesky solve of A X = B, A symmetric positive definite (uplo "L": lower triangle used).
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, int* info);
// Cholesky factorisation A = L L' (uplo "L"), and the solve of A X = B from it.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info);
// Inverse of A from its Cholesky factor as left by dposv_/dpotrf_.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
// QR factorisation A = Q R (Householder form), and Q formed from it.
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
// y = alpha op(A) x + beta y
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy);
// C = alpha A' A + beta C (trans "T"; A is k x n) or alpha A A' + beta C, C symmetric n x n
// (uplo selects the triangle written)
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc);
// B = alpha B op(A)^-1 (side "R") or alpha op(A)^-1 B (side "L"), A triangular
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag,
            const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            double* b, const int* ldb);
// y = alpha A x + beta y, A symmetric (uplo selects the stored triangle)
void dsymv_(const char* uplo, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy);
}
