// The phases of eigch, each a routine of its own. They talk only through the caller's
// arrays, in the layout eigch documents (include/matdiag/eigen.h):
//
//   w(i,1)  diagonal of the real tridiagonal matrix T        (reduction / order two)
//   w(i,2)  off-diagonal of T, coupling rows i and i+1        (reduction / order two)
//   w(i,3)  squared off-diagonal for the Sturm counts         (bisection)
//   w(:,3..7), iw   factorization and solution per eigenvector (inverse iteration)
//   a(i,i)  phase factor of subdiagonal element (i+1,i)       (reduction / order two)
//   a(i+1..n,i)  reflector vector of reduction step i         (reduction)
//
// Matrices are views of the caller's column-major arrays (matrix.h), element (i,j) 1-based.
// The routines keep no state between calls. They allocate only when the policy allows work
// storage (ExecutionPolicy::may_allocate, eigch_parallel), and then only with allocations that
// return null when refused: refused storage makes a phase take a slower path with the same
// bits, never an exception.
#pragma once

#include <cstddef>
#include <memory>

#include "execution_policy.h"
#include "matdiag/eigen.h"
#include "matrix.h"

namespace matdiag::detail {

class StageCounter;

// What eigch's signed arguments m and k ask for, decoded once by solve_hermitian() for every
// phase: the |m| largest eigenvalues, largest first (m > 0), or the |m| smallest, smallest
// first (m < 0); eigenvectors for the first |k| of them, orthonormalized within groups of
// close eigenvalues and of unit 2-norm (k > 0) or scaled to a largest component of 1 (k < 0).
struct Selection {
  int values;        // |m| >= 1
  bool smallest;     // m < 0: the smallest eigenvalues, smallest first
  int vectors;       // |k| <= |m|; 0 for none
  bool orthonormal;  // k > 0: the vectors of close eigenvalues orthonormalized

  // m and k as the argument checks accept them (m != 0, |k| <= |m| <= n).
  static constexpr Selection of(int m, int k) {
    return {m < 0 ? -m : m, m < 0, k < 0 ? -k : k, k > 0};
  }
};

// The real symmetric tridiagonal matrix T of order n that the reduction leaves in the work
// array: d[i-1] = w(i,1), its diagonal, and b[i-1] = w(i,2), i < n, the off-diagonal element
// coupling rows i and i+1.
struct Tridiagonal {
  const double* d;
  const double* b;
  int n;
  Tridiagonal(Matrix<const double> w, int order) : d(w.col(1)), b(w.col(2)), n(order) {}
};

// eigch with an execution policy: the same arguments, checks, results and message records
// (include/matdiag/eigen.h); the policy chooses only how the phases run (SIMD level, threads)
// and who watches their progress. eigch(...) is solve_hermitian(..., ExecutionPolicy{}).
void solve_hermitian(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw,
                     double* e, Complex* v, int& ierr, const ExecutionPolicy& policy);

// Orders below this run serially whatever the thread count: a solve takes well under a
// millisecond there and threads do not pay.
inline constexpr int kParallelOrder = 100;

// The scaling of a matrix far outside the phases' range. Let M be the largest magnitude among
// the numbers eigch reads from a (the real parts of the diagonal, both parts of the elements
// below it). When M is finite and M > 2^256 or 0 < M < 2^-40, returns t with M = f * 2^t,
// 0.5 <= f < 1 (never 0); otherwise (M in range, zero, an entry infinite or NaN) 0.
int range_exponent(Matrix<const Complex> a, int n);

// x * 2^p rounded once (exact unless the result is subnormal or overflows), |p| <= 1074.
double times_power_of_two(double x, int p);

// Multiplies the real parts of the diagonal and both parts of the elements below it by 2^p;
// the diagonal's imaginary parts and the strictly upper triangle are not touched.
void scale_lower(Matrix<Complex> a, int n, int p);

// Order two: stores the matrix in the form the reduction would leave and computes the
// eigenvalues in closed form.
//
//   a     in,out  lda-by-2; a(1,1), a(2,1), a(2,2) read (real parts of the diagonal);
//                 a(1,1) := phase factor of a(2,1) (1 when a(2,1) = 0)
//   w     out     w(1,1), w(2,1) diagonal, w(1,2) = |a(2,1)|
//   s     in      1 or 2 values: the larger root first, or the smaller first (s.smallest)
//   e     out     e(1..s.values)
// A rounding-negative discriminant p*p - q counts as +0; when the larger-magnitude root r
// is 0 the other root is +0.
void solve_order_two(Matrix<Complex> a, const Selection& s, Matrix<double> w, double* e);

// Reduces the Hermitian matrix held in the lower triangle of a to the real symmetric
// tridiagonal matrix T by n-2 Householder reflections and a diagonal phase scaling.
//
//   a     in,out  lda-by-n; lower triangle and the real parts of the diagonal read. On exit
//                 a(i,i), i < n, holds the phase factor of subdiagonal element (i+1,i),
//                 a(i+1..n,i), i <= n-2, the reflector vector of step i (back_transform()
//                 reads both), a(n,n-1) the last complex subdiagonal element, a(n,n) scratch.
//   n     in      order, n >= 3
//   w     out     w(1..n,1) diagonal of T, w(1..n-1,2) its off-diagonal; w(i,2) = -sigma(i)
//                 for i <= n-2 (a negative zero for a skipped step)
// Steps i = 1..n-2 in increasing order. Which driver runs which steps (blocked, fused with the
// next step, shared by the policy's team) depends on the order, the SIMD level, the team and
// the storage (the table in reduce_to_tridiagonal.cpp); every element keeps its own operation
// order in each of them, so all give the same bits.
void reduce_to_tridiagonal(Matrix<Complex> a, int n, Matrix<double> w,
                           const ExecutionPolicy& policy = {});

// The largest absolute row sum of T, |b(i-1)| + |d(i)| + |b(i)| (first and last rows with
// two terms), from w(.,1) and w(.,2). The last row's value wins a tie and a NaN first row.
//   n >= 2
double norm_bound(Matrix<const double> w, int n);

// The number of terms q(1) = d(1) - x, q(i) = (d(i) - x) - b2(i-1) / q(i-1) that are >= 0.
// A term that is exactly zero is counted, the next term is taken as negative without being
// formed, and the recurrence restarts two rows further down.
//   d   d(1..n), the diagonal of T;  b2  b2(1..n-1), the squared off-diagonal
int sturm_count(const double* d, const double* b2, int n, double x);

// Eigenvalues of T by bisection on Sturm counts: the s.values largest, largest first, or
// the s.values smallest, smallest first (s.smallest), each the midpoint of a final interval
// whose half-width is at most eps * B.
//
//   w     in,out  w(.,1), w(.,2) read; w(1..n-1,3) := w(i,2)^2
//   n     in      order, n >= 3
//   s     in      1 <= s.values <= n
//   eps   in      tolerance (after the default rule)
//   e     out     e(1..s.values)
// Returns the positive norm bound B (inverse_iterate() uses 1e-14 * B). The counts are
// made at several look-ahead shifts at once; the bounds follow the one-shift-at-a-time
// search exactly. When settled is given, j is published on it as soon as e(1..j) are final
// (later searches write only e(j+1..s.values)), so that other threads may read them.
double bisect_eigenvalues(Matrix<double> w, int n, const Selection& s, double eps, double* e,
                          const ExecutionPolicy& policy = {}, StageCounter* settled = nullptr);

// Eigenvectors of T for e(1..s.vectors) by inverse iteration: Gaussian elimination with
// partial pivoting of T - e(j) I, back substitution from the ones vector, one forward sweep,
// a second back substitution. Nothing is normalized. Vector j >= 2 starts instead from the
// next n values of the seeded pseudo-random sequence when |e(j) - e(j-1)| < threshold, or,
// for s.orthonormal, when back_transform() puts e(j) in the group of e(j-1)
// (|e(j) - e(j-1)| > eps fails).
//
//   w     in,out  w(.,1), w(.,2) read; columns 3..7 left as the last vector's factorization
//   n     in      order, n >= 2
//   s     in      s.vectors >= 1 vectors, s.orthonormal as for back_transform()
//   e     in      e(1..s.vectors)
//   eps   in      the grouping distance (after the default rule)
//   threshold in  the closeness threshold 1e-14 * B
//   iw    out     iw(1..n-1) interchange flags of the last factorization
//   v     out     v(1..n, j) := (y(i), 0.0), j = 1..s.vectors; rows 1..n of columns not
//                 yet finished serve as scratch on the way (never columns after s.vectors)
// Runs on the calling thread; the policy's team is not used (bisect_with_vectors() shares
// the vectors among the team through inverse_iterate_range()).
void inverse_iterate(Matrix<double> w, int n, const Selection& s, const double* e, double eps,
                     double threshold, int* iw, Matrix<Complex> v,
                     const ExecutionPolicy& policy = {});

// Work storage of one thread for inverse_iterate_range(): the factorizations of a group of
// vectors and of a single vector of order n.
struct InverseIterationStorage {
  std::unique_ptr<Complex[]> groups;
  std::unique_ptr<double[]> columns;
  std::unique_ptr<int[]> flags;
  // Sets the storage aside for order n; false when it cannot be had.
  bool reserve(int n);
};

// The vectors first .. last-1 (0-based) of inverse_iterate(), bit for bit as it computes them,
// reading only e(1..last): the generator state is found from the starts of the vectors before
// first. The factorizations go to storage, except when last = s.vectors: then the vectors that no
// group takes, the last one among them, are computed in w(.,3..7) and iw, which end as
// inverse_iterate() leaves them. Threads may compute disjoint ranges at once, each with storage
// of its own, as long as only the range that ends at s.vectors touches w(.,3..7) and iw.
void inverse_iterate_range(Matrix<double> w, int n, const Selection& s, const double* e, double eps,
                           double threshold, int first, int last, int* iw, Matrix<Complex> v,
                           InverseIterationStorage& storage);

// Turns the eigenvectors of T in v into eigenvectors of the given matrix and normalizes
// them: phase restoration, the reflections H(1) ... H(n-2) (n >= 3), scaling so that the
// first component of largest |re| + |im| is 1, and for s.orthonormal Gram-Schmidt within
// groups of close eigenvalues followed by unit 2-norm.
//
//   a     in      the reduction's phase factors and reflector vectors (not changed)
//   w     in      w(l,2), l <= n-2, gives each reflection's divisor
//   s     in      s.vectors >= 1 vectors; without s.orthonormal it stops after the scaling
//   e     in      e(1..s.vectors) for the grouping;  eps  in  the grouping distance
//   v     in,out  columns 1..s.vectors, rows 1..n
// A vector without a nonzero component is not scaled, one with zero 2-norm not normalized.
// Runs on the calling thread; the policy's team is not used (bisect_with_vectors() shares
// the vectors among the team through back_transform_range() and orthonormalize_groups()).
void back_transform(Matrix<const Complex> a, int n, Matrix<const double> w, const Selection& s,
                    const double* e, double eps, Matrix<Complex> v,
                    const ExecutionPolicy& policy = {});

// The parts of back_transform() for threads that share the vectors in ranges of their own.
// back_transform_range() takes the vectors first .. last-1 (0-based) through the phase
// restoration, the reflections and the scaling, each vector bit for bit as back_transform()
// treats it, on the calling thread and telling no observer; block is a work block of
// back_transform_block_doubles(n, policy) doubles for the thread alone (nullptr when that is
// 0 or not at hand: the same bits, more slowly). orthonormalize_groups() then does the rest of
// back_transform() (nothing without s.orthonormal), with the policy's team.
std::size_t back_transform_block_doubles(int n, const ExecutionPolicy& policy);
void back_transform_range(Matrix<const Complex> a, int n, Matrix<const double> w, int first,
                          int last, Matrix<Complex> v, const ExecutionPolicy& policy,
                          double* block);
void orthonormalize_groups(int n, const Selection& s, const double* e, double eps,
                           Matrix<Complex> v, const ExecutionPolicy& policy);

// bisect_eigenvalues(), inverse_iterate() with the threshold closeness * B and back_transform()
// with the policy's team, the same results bit for bit, the vectors' work overlapping the
// bisection: while the calling thread finds the eigenvalues in order, the other members take
// the vectors in chunks, each chunk once its eigenvalues are final (the chunk that ends with
// the last vector once the bisection has ended, as it uses w(.,3)), and the calling thread
// joins them when its searches are done. Returns false, having touched nothing, when there is
// no team of two or more, no vector is asked for, or the policy allows no work storage or it cannot
// be had; the caller then runs the three phases, which compute the same bits on the calling thread.
bool bisect_with_vectors(Matrix<const Complex> a, Matrix<double> w, int n, const Selection& s,
                         double eps, double closeness, double* e, int* iw, Matrix<Complex> v,
                         const ExecutionPolicy& policy);

}  // namespace matdiag::detail
