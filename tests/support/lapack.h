// The LAPACK routines the tests and benchmarks call, declared once: the Fortran interface
// (every argument by address, column-major storage) with the hidden lengths of the character
// arguments appended as std::size_t, the way gfortran-built libraries take them. Reference
// LAPACK and OpenBLAS both export these names; the tests use them as a numerical
// cross-check, the benchmarks as the comparison.
#pragma once

#include <complex>
#include <cstddef>

extern "C" {

// All eigenvalues, and optionally eigenvectors, of a complex Hermitian matrix
// (divide and conquer).
void zheevd_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
             const int* lda, double* w, std::complex<double>* work, const int* lwork, double* rwork,
             const int* lrwork, int* iwork, const int* liwork, int* info, std::size_t jobz_len,
             std::size_t uplo_len);

// Selected eigenvalues and eigenvectors of a complex Hermitian matrix (bisection and inverse
// iteration).
void zheevx_(const char* jobz, const char* range, const char* uplo, const int* n,
             std::complex<double>* a, const int* lda, const double* vl, const double* vu,
             const int* il, const int* iu, const double* abstol, int* m, double* w,
             std::complex<double>* z, const int* ldz, std::complex<double>* work, const int* lwork,
             double* rwork, int* iwork, int* ifail, int* info, std::size_t jobz_len,
             std::size_t range_len, std::size_t uplo_len);

// Selected eigenvalues and eigenvectors of a complex Hermitian matrix (relatively robust
// representations).
void zheevr_(const char* jobz, const char* range, const char* uplo, const int* n,
             std::complex<double>* a, const int* lda, const double* vl, const double* vu,
             const int* il, const int* iu, const double* abstol, int* m, double* w,
             std::complex<double>* z, const int* ldz, int* isuppz, std::complex<double>* work,
             const int* lwork, double* rwork, const int* lrwork, int* iwork, const int* liwork,
             int* info, std::size_t jobz_len, std::size_t range_len, std::size_t uplo_len);

// The generalized Hermitian-definite problem A x = lambda B x.
void zhegv_(const int* itype, const char* jobz, const char* uplo, const int* n,
            std::complex<double>* a, const int* lda, std::complex<double>* b, const int* ldb,
            double* w, std::complex<double>* work, const int* lwork, double* rwork, int* info,
            std::size_t jobz_len, std::size_t uplo_len);

// The generalized real symmetric-definite problem A x = lambda B x.
void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a,
            const int* lda, double* b, const int* ldb, double* w, double* work, const int* lwork,
            int* info, std::size_t jobz_len, std::size_t uplo_len);

// All eigenvalues, and optionally eigenvectors, of a real symmetric matrix.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobz_len, std::size_t uplo_len);

// OpenBLAS only: the number of threads its routines use (declared here so the benchmarks
// that link OpenBLAS need no header of its own).
void openblas_set_num_threads(int num_threads);
}
