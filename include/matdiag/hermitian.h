// Eigenvalues and eigenvectors of complex Hermitian matrices, in the C++ library's own terms:
// the matrix comes in a std::span and is never changed, the results come back in a value,
// storage is managed here and every failure is an exception.
//
//   std::vector<std::complex<double>> a = {{2, 0}, {0, 1}, {0, -1}, {2, 0}};  // column-major
//   matdiag::EigenResult r = matdiag::eigenpairs(a, 2);
//   // r.values == {3, 1}; column j of r.vectors (r.vectors[i + j * r.n]) belongs to
//   // r.values[j]
//
// Results are bit for bit those of eigch (eigenpairs) and eigcab (generalized_eigenpairs) of
// matdiag/eigen.h called with the same matrix, n, m = count (n when count is 0), k = m when
// vectors are wanted (else 0) and eps, on n-by-n storage. So they promise what eigch
// promises (stated in full in matdiag/eigen.h), and no more:
//   - eigenvalues within eps times a bound on the norm of A of the exact ones (bisection);
//   - each eigenvector has unit 2-norm; eigenvectors of eigenvalues closer than eps to their
//     predecessor are orthonormalized together;
//   - eigenvectors of distinct eigenvalues in a tighter cluster than the bisection resolves
//     may not be orthogonal to each other;
//   - for the generalized problem, the vectors x are L^(-1) D^(-1/2) y with B = L^H D L and
//     y the unit eigenvectors of D^(-1/2) L^(-H) A L^(-1) D^(-1/2): x^H B x = 1, not |x| = 1.
// The same arguments give the same bits on every call.
//
// Messages of the underlying routines never reach standard output: what they report becomes
// the text of the exception.
#pragma once

#include <complex>
#include <span>
#include <stdexcept>
#include <vector>

#include "matdiag/eigen.h"

namespace matdiag {

struct EigenOptions {
  int count = 0;  // 0: all; > 0: the count largest; < 0: the |count| smallest
  bool vectors =
      true;  // unit-norm eigenvectors of the values returned, as eigch gives them (k = count)
  double eps = 1e-14;  // tolerance, as in eigch
  int threads = 1;     // 0: every processor the process may use
  // Watches the solve as eigch_parallel's observer (matdiag/eigen.h), on the calling thread;
  // answering false cancels it, and the call throws CancelledError. Empty: nobody watches.
  SolverObserver observer = {};
};

// The run-time errors that the interface throws, by cause; each is a std::runtime_error whose
// what() says the cause in words.
// B of the generalized problem is not positive definite.
class NotPositiveDefiniteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The work storage of the call could not be had.
class WorkStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The observer of the options cancelled the solve; nothing of it is returned.
class CancelledError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EigenResult {
  int n = 0;
  std::vector<double> values;                 // in eigch's order
  std::vector<std::complex<double>> vectors;  // column-major, n rows, one column per value
};

// Eigenvalues (largest first for count >= 0, smallest first for count < 0) and, when
// options.vectors is set, their eigenvectors, of the Hermitian matrix A.
//
//   a        column-major n-by-n, a.size() == n * n; the lower triangle and the real parts of
//            the diagonal are read, the rest is not
//   n        order, n >= 1 (n = 1: the value Re a[0] and the vector (1))
//   options  count with |count| <= n; eps as for eigch (a negative eps means 1e-14), finite;
//            threads >= 0, as for eigch_parallel (no result bit depends on it)
//
// Throws std::invalid_argument for arguments outside these ranges (or a.size() != n * n),
// WorkStorageError when the work storage cannot be had, CancelledError when options.observer
// cancelled the solve, and std::runtime_error when the solver refuses the problem.
EigenResult eigenpairs(std::span<const std::complex<double>> a, int n,
                       const EigenOptions& options = {});

// The generalized problem A x = lambda B x, B Hermitian positive definite: values and vectors
// as eigcab gives them. a and b as `a` above, both n-by-n with the lower triangle read.
//
// Throws what eigenpairs() throws, and NotPositiveDefiniteError when B is not positive
// definite (a pivot of its decomposition whose real part is not positive).
EigenResult generalized_eigenpairs(std::span<const std::complex<double>> a,
                                   std::span<const std::complex<double>> b, int n,
                                   const EigenOptions& options = {});

}  // namespace matdiag
