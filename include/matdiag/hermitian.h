// Eigenvalues and eigenvectors of complex Hermitian matrices, in the C++ library's own terms:
// the matrix comes in a std::span and is never changed, the results come back in a value,
// storage is managed here and every failure is an exception.
//
//   std::vector<std::complex<double>> a = {{2, 0}, {0, 1}, {0, -1}, {2, 0}};  // column-major
//   matdiag::EigenResult r = matdiag::eigenpairs(a, 2);
//   // r.values == {3, 1}; column j of r.vectors (r.vectors[i + j * r.n]) belongs to
//   // r.values[j]
//
// Two modes (EigenOptions::orthogonality):
//
// Orthogonality::eigch (the default). Results are bit for bit those of eigch
// (eigenpairs) and eigcab (generalized_eigenpairs) of matdiag/eigen.h called with the same
// matrix, n, m = count (n when count is 0), k = m when vectors are wanted (else 0) and eps,
// on n-by-n storage (eigch_parallel / eigcab_parallel when threads != 1: the same bits). So
// they promise what eigch promises (stated in full in matdiag/eigen.h), and no more:
//   - eigenvalues within eps times a bound on the norm of A of the exact ones (bisection);
//   - for count >= 0 each eigenvector has unit 2-norm and eigenvectors of eigenvalues closer
//     than eps to their predecessor are orthonormalized together; for count < 0 (eigch's
//     k < 0) each vector's component of largest |re| + |im| is 1 and nothing is
//     orthogonalized;
//   - eigenvectors of distinct eigenvalues in a tighter cluster than the bisection resolves
//     may not be orthogonal to each other (Wilkinson's W21+: |v_i^H v_j| = 0.36);
//   - for the generalized problem, the vectors x are L^(-1) D^(-1/2) y with B = L^H D L and
//     y the unit eigenvectors of D^(-1/2) L^(-H) A L^(-1) D^(-1/2): x^H B x = 1, not |x| = 1.
// A selection in this mode is what eigch gives for the same eigenvalues: index_range il..iu
// is the call with m = -iu, k = iu (the iu smallest, unit vectors) when iu <= n + 1 - il,
// else m = k = n + 1 - il (the largest ones), of which the pairs il..iu are returned in
// ascending order; value_range (vl, vu] first runs the values-only call m = -n, k = 0 to find
// the indices il..iu of the eigenvalues in (vl, vu], then the index selection (two solves).
//
// Orthogonality::full. The vectors are orthonormal to working precision for every spectrum,
// clusters of any width and count included, and each residual ||A v - lambda v|| is of the
// order of n u ||A|| (u = 2^-53); eps is not used. The reduction to a real tridiagonal T and
// the back-transformation are eigch's; in between, the eigenvalues of T by bisection to
// 2^-51 ||T|| and inverse iteration in which each iterate is orthogonalized (modified
// Gram-Schmidt, twice when once loses more than half the norm) against the vectors of the
// eigenvalues within 4 ||T|| / m (m the order of T's unreduced block); off-diagonals of T
// below u ||T|| split it. A vector that does not converge in 8 steps is a
// std::runtime_error, never a silent result. For the generalized problem the vectors are
// B-orthonormal (X^H B X = I to working precision) and ||A x - lambda B x|| is small.
// Measured (LAPACK's test matrices of types 1-15, orders 2..100, eps = 0 in eigch mode):
// LAPACK's ratios ||A - V E V^H|| / (||A|| n u) and ||I - V^H V|| / (n u) at most 1.6 in
// full mode on every matrix and selection, the generalized problem included (zheevx: 2.1;
// eigch mode: up to 2e14 on types 9 and 10); W21+, W21+
// glued by 1e-10 and 1e-14, graded 1 .. 1e-16, the 1-2-1 matrix of order 1000 and clusters
// 1e-13 and 1e-15 wide: ||I - V^H V||_max <= 10 n u. Time (full_orthogonality_bench on a
// shared two-core machine): 1.0 to 1.2 times eigch mode on random matrices of order 200,
// 1.0 to 1.13 at order 1000; on a spectrum half one cluster 1e-12 wide, 0.23 to 0.40 times
// LAPACK's zheevx with OpenBLAS on the same threads (orders 1000 and 2000, 1 and 2 threads).
//
// Both modes: the same arguments give the same bits on every call, for every thread count and
// SIMD level.
//
// Messages of the underlying routines never reach standard output: what they report becomes
// the text of the exception.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "matdiag/eigen.h"

namespace matdiag {

// How the eigenvectors are computed: as eigch computes them, or orthonormal to working
// precision for every spectrum.
enum class Orthogonality { eigch, full };

// The selection: at most one of count (nonzero), index_range and value_range (more is
// std::invalid_argument); none selects every eigenvalue, largest first.
struct EigenOptions {
  int count = 0;        // 0: all; > 0: the count largest (largest first); < 0: the |count| smallest
                        // (smallest first)
  bool vectors = true;  // eigenvectors of the values returned (one column each)
  double eps = 1e-14;   // tolerance, as in eigch (eigch mode only)
  Orthogonality orthogonality = Orthogonality::eigch;
  // Fill EigenResult::accuracy (needs vectors). Never changes a value or vector bit.
  bool accuracy = false;
  // Eigenvalues il..iu (1 <= il <= iu <= n), counted from the smallest, ascending.
  std::optional<std::pair<int, int>> index_range{};
  // Every eigenvalue in (vl, vu] (vl < vu), ascending; none found is an empty result.
  std::optional<std::pair<double, double>> value_range{};
  // Threads that share the work (>= 0; 0: every processor the process may use, as
  // parallel_threads() in matdiag/eigen.h counts them). Every thread count gives the same
  // bits.
  int threads = 1;
  // Multiply each eigenvector by the unit complex number that makes its component of largest
  // modulus (the first such by index; modulus correctly rounded) real and positive: that
  // component becomes exactly (|v_i|, 0). Comparable with other solvers' vectors of simple
  // eigenvalues up to this convention.
  bool canonical_phase = false;
  // Watches the solve as eigch_parallel's observer (matdiag/eigen.h), on the calling thread;
  // answering false cancels it, and the call throws CancelledError. Empty: nobody watches.
  // Only eigch mode's solve reports to it; full mode solves without an observer.
  SolverObserver observer = {};
};

// Error estimates of the returned pairs, computed after the solve from the caller's A (and
// B), each vector taken at unit length (unit B-norm x^H B x = 1 for the generalized problem)
// whatever length it came with. Per pair j:
//   residual     ||A v_j - lambda_j v_j||_2 (||A x_j - lambda_j B x_j||_2)
//   gap          the distance from lambda_j to the nearest other eigenvalue; the eigenvalues
//                next to a selection outside it are computed for the purpose (bisection of
//                the tridiagonal form to 2^-51 ||T||; infinity when there is none)
//   value_bound  an eigenvalue lies within it of lambda_j: (||r|| + (n + 2) u ||A||_1) / ||v||
//                for A Hermitian (the residual plus an allowance for its rounding);
//                ||r||_{B^-1} / ||x||_B plus the same allowance for the generalized problem
//   angle_bound  value_bound / gap where gap > value_bound, else infinity: a bound on the
//                sine of the angle to the exact eigenvector of an isolated eigenvalue
// and orthogonality = max over i >= j of |(V^H V - I)_ij| / (n u) (V^H B V for the generalized
// problem; V^H V as computed is exactly Hermitian, V^H B V nearly).
// Cost: A V (and B V), V^H V, and for the generalized problem one triangular solve per
// vector, in cache tiles with vector instructions, shared among the threads: the work of about
// one and a half matrix-times-vectors products (three for the generalized problem). Measured,
// one thread, all pairs of random matrices: about as long as the full mode's solve itself at
// orders 200 and 1000 (plain loops took about three times the solve), about a quarter of the
// generalized problem's solve at order 1000. In eigch mode, and for
// the generalized problem in both modes, a selection that leaves eigenvalues out adds one
// reduction to tridiagonal form for the neighbours (the generalized problem also one
// factorization of B and its transformation).
struct EigenAccuracy {
  std::vector<double> residual;
  std::vector<double> gap;
  std::vector<double> value_bound;
  std::vector<double> angle_bound;
  double orthogonality = 0.0;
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
  std::vector<double> values;                 // in the selection's order (see EigenOptions)
  std::vector<std::complex<double>> vectors;  // column-major, n rows, one column per value
  std::optional<EigenAccuracy> accuracy{};    // when options.accuracy is set

  // Column j (0-based) of vectors: the eigenvector of values[j].
  std::span<const std::complex<double>> column(int j) const {
    return std::span<const std::complex<double>>(vectors).subspan(
        static_cast<std::size_t>(j) * static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
};

// The selected eigenvalues (largest first for count >= 0, smallest first for count < 0,
// ascending for index_range and value_range) and, when options.vectors is set, their
// eigenvectors (n-by-selected, never more), of the Hermitian matrix A.
//
//   a        column-major n-by-n, a.size() == n * n; the lower triangle and the real parts of
//            the diagonal are read, the rest is not
//   n        order, n >= 1 (n = 1: the value Re a[0] and the vector (1))
//   options  count with |count| <= n; eps as for eigch (a negative eps means 1e-14), finite;
//            the selection, threads and accuracy as EigenOptions states
//
// Throws std::invalid_argument for arguments outside these ranges (or a.size() != n * n),
// WorkStorageError when the work storage cannot be had, CancelledError when options.observer
// cancelled the solve, and std::runtime_error when the solver refuses the problem or (full
// mode) an eigenvector does not converge.
EigenResult eigenpairs(std::span<const std::complex<double>> a, int n,
                       const EigenOptions& options = {});

// The generalized problem A x = lambda B x, B Hermitian positive definite: values and vectors
// as eigcab gives them (eigch mode), or B-orthonormal (full mode: eigcab's transformation to
// the standard problem, the full solver, eigcab's back-transformation). a and b as `a` above, both
// n-by-n with the lower triangle read.
//
// Throws what eigenpairs() throws, and NotPositiveDefiniteError when B is not positive
// definite (a pivot of its decomposition whose real part is not positive).
EigenResult generalized_eigenpairs(std::span<const std::complex<double>> a,
                                   std::span<const std::complex<double>> b, int n,
                                   const EigenOptions& options = {});

}  // namespace matdiag
