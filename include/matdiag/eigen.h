// Dense eigenvalue routines for complex Hermitian and real symmetric matrices.
//
// All matrices are column-major with a leading dimension: element (i, j), 1-based, lies at
// offset (i-1) + (j-1)*lda. Arrays are passed by pointer, scalars that a routine may
// replace by reference, in-only scalars by value. The routines keep no state between calls,
// so calls from different threads may overlap on separate arrays. They always return: they
// throw nothing and never end the program. A failure sets ierr, which is written only on
// failure and never cleared, and sends one message record to the message sink
// (matdiag/messages.h; by default standard output). A message that cannot be delivered is
// lost; the call still sets ierr and returns.
#pragma once

#include <complex>
#include <functional>

#include "matdiag/messages.h"

namespace matdiag {

using Complex = std::complex<double>;

// The values a routine sets ierr to on failure (each with its message record). The values
// are fixed: callers test them. B not positive definite is 1 in mtxcnv and 5 in eigcab.
inline constexpr int kIerrNotPositiveDefinite = 1;  // mtxcnv: B not positive definite
inline constexpr int kIerrInvalidArguments = 2;     // eigch/eigcab/mtxcnv
inline constexpr int kIerrStorageNotAvailable = 3;  // eigcab
inline constexpr int kIerrNegativePivot = 5;        // eigcab: B not positive definite

// Columns of the work array w of eigch and eigch_parallel (lda-by-kWorkColumns reals), and
// of eigcab's complex work array cw.
inline constexpr int kWorkColumns = 7;

// Selected eigenvalues and eigenvectors of a complex Hermitian matrix.
//
//   a     in,out  lda-by-n; lower triangle and the real parts of the diagonal are read,
//                 the strictly upper triangle is never touched. On exit the lower triangle
//                 holds the phase factors and reflector vectors of the reduction.
//   n     in      order, n >= 2
//   lda   in      leading dimension of a, w and v, lda >= n
//   m     in      |m| eigenvalues: the largest (m > 0, non-increasing) or the smallest
//                 (m < 0, non-decreasing); 1 <= |m| <= n
//   k     in      |k| eigenvectors for e(1..|k|), |k| <= |m|; k > 0 unit 2-norm, close
//                 eigenvalues orthogonalized; k < 0 largest |re|+|im| component made 1;
//                 k = 0 none
//   eps   in,out  tolerance; a negative value is replaced by 1e-14 in the caller's variable
//   w     work    lda-by-kWorkColumns reals
//   iw    work    at least n-1 integers
//   e     out     e(1..|m|); later entries untouched
//   v     out     lda-by-|k|; untouched when k = 0
//   ierr  out     kIerrInvalidArguments (2) on invalid arguments (one message record;
//                 nothing else is written), else untouched
// Allocates nothing.
//
// Very large or small matrices: let M be the largest magnitude among the numbers read from a.
// When M is finite and M > 2^256 or 0 < M < 2^-40, M = f * 2^t with 0.5 <= f < 1, the call
// works on the matrix times 2^-t (exact for every entry that stays a normal number) and
// multiplies e(1..|m|) by 2^t at the end; v, a and w hold what the scaled run leaves. So
// 2^k A gives exactly 2^k times A's eigenvalues and A's vectors whenever both are scaled.
//
// What the results promise, B being the norm bound (largest row sum of the tridiagonal
// matrix, at most n times the largest entry) and u the rounding unit 2^-53:
//   - each e(j) lies within eps*B of an eigenvalue of A, plus the reduction's rounding
//     (a small multiple of n*u*B): the accuracy is absolute, so eigenvalues far below B
//     (graded matrices) have few correct digits;
//   - for k != 0 each vector's residual ||A v - e v|| / ||v|| is of that order too;
//   - for k > 0 the vectors of one group (neighbours in e at most eps apart, eps absolute)
//     are orthonormal to rounding; vectors of different groups are orthogonal only as far
//     as their distance resolves it, about (eps*B + n*u*B) / gap.
// Not promised, by design: distinct eigenvalues closer than the bisection tolerance eps*B
// but further apart than eps are not orthogonalized, and their vectors can be nearly
// parallel (the top pair of Wilkinson's W21+, clusters 1e-13 wide, diag(1, 1, 2) whose
// double eigenvalue bisection splits by 2.8e-14). An eps at least the width of such a
// cluster groups it and makes its vectors orthonormal.
void eigch(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw, double* e,
           Complex* v, int& ierr);

// eigch with its work shared among threads: the same arguments followed by the number of
// threads, threads <= 0 meaning every processor the process may run on (its CPU affinity)
// and 1 the calling thread alone. e, v, a, eps, ierr and the message records are bit for bit
// those of eigch whatever the thread count; w and iw may hold other intermediate values.
// Small orders, where threads do not pay, run serially. Unlike eigch it may allocate work
// storage (at large orders about 5 n complex numbers for the reduction, 8 n when threads
// share it, and 16 n reals a thread for the back-transformation, cache blocks that eigch
// keeps on the stack only up to smaller orders) and start threads, all of which end with the
// call; refused storage only costs speed. Calls on disjoint arrays may overlap.
void eigch_parallel(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw,
                    double* e, Complex* v, int& ierr, int threads);

// The phases of eigch_parallel that an observer hears of, in the order they run.
enum class SolverPhase { kReduce, kBisect, kInverseIterate, kBackTransform };

// Watches one call of eigch_parallel and may stop it. observer(phase, done, total) is called
// on the calling thread at the start of each phase (done = 0) and after coarse units of work:
// a reduction step, an eigenvalue, a group of eigenvectors, a block of back-transformed
// vectors; done grows to total, the phase's number of units. Never called inside an inner
// loop, but still up to about n times per phase: an observer that prints should limit itself
// (by time, say). The order-two case has neither reduction nor bisection and reports only the
// vectors' phases. It returns true to let the call go on and false to cancel it (see
// kIerrCancelled); once it has answered false it is not called again. It must not throw.
// An empty SolverObserver watches nothing.
using SolverObserver = std::function<bool(SolverPhase phase, long long done, long long total)>;

// ierr of an eigch_parallel (or eigcab_parallel) call that its observer cancelled. The call
// stops at its next look at the cancellation: the next report point on the calling thread, or
// where the threads of a shared phase next meet (a step of the reduction, a chunk of vectors);
// a phase that the threads share without reports (the inverse iteration of a serial bisection,
// the back-transformation) runs to its end first. No message record is sent. What a cancelled
// call leaves: ierr = 4; eps as after the default rule; a, w and iw overwritten; e(1..|m|) and
// v (lda-by-|k|) partly written, partly as they were: no value in them is a result.
inline constexpr int kIerrCancelled = 4;

// eigch_parallel watched by `observer` (empty: by nobody). As long as the observer answers
// true, every result is that of the call without it; when it answers false the call ends
// with ierr = kIerrCancelled as stated there.
void eigch_parallel(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw,
                    double* e, Complex* v, int& ierr, int threads, const SolverObserver& observer);

// The number of threads that `threads` asks eigch_parallel for: threads >= 1 as given,
// otherwise every processor the process may run on (its CPU affinity), at least 1.
int parallel_threads(int threads);

// The generalized problem A x = lambda B x, A Hermitian, B Hermitian positive definite,
// through a square-root-free decomposition B = L^H D L and eigch on
// C = D^(-1/2) L^(-H) A L^(-1) D^(-1/2).
//
//   a, b  in,out  lda-by-n lower triangles and diagonals; on exit b holds L (strictly
//                 lower) and s(i) = sqrt(1/d(i)) (diagonal), a what eigch leaves
//   cw    out     lda-by-kWorkColumns complex work; cw(i,1) := d(i)
//   e, v, m, k, eps, iw, w   as for eigch; v holds x = L^(-1) D^(-1/2) y
//   ierr  out     kIerrNegativePivot (5) after a pivot with negative real part (one
//                 warning record each), kIerrInvalidArguments (2) when eigch rejects the
//                 arguments (its message record), kIerrStorageNotAvailable (3) when the work
//                 vectors cannot be allocated (message record "(SUBR. EIGCAB) WORK STORAGE
//                 NOT AVAILABLE." n; every other argument untouched); otherwise untouched
// For 1 <= n <= lda, allocates two work vectors of n complex numbers per call (one block,
// freed on return); for other orders only eigch runs, to report them.
void eigcab(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps, Complex* cw,
            double* e, Complex* v, int& ierr, int* iw, double* w);

// eigcab with its work shared among threads: the same arguments followed by the number of
// threads, as for eigch_parallel. a, b, cw(.,1), e, v, eps, ierr and the message records are
// bit for bit those of eigcab whatever the thread count; w and iw may hold other
// intermediate values. Small orders run serially.
void eigcab_parallel(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps, Complex* cw,
                     double* e, Complex* v, int& ierr, int* iw, double* w, int threads);

// eigcab_parallel whose solve of C is watched by `observer`, as eigch_parallel's. A cancelled
// call sets ierr = kIerrCancelled; b and cw(.,1) hold the decomposition of B (or ierr 5 and
// its warnings came first), e and v are as a cancelled eigch_parallel leaves them.
void eigcab_parallel(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps, Complex* cw,
                     double* e, Complex* v, int& ierr, int* iw, double* w, int threads,
                     const SolverObserver& observer);

// Converts the real symmetric-definite pair (A, B) to the standard problem C z = lambda z,
// C = D^(-1/2) L^(-T) A L^(-1) D^(-1/2), B = L^T D L.
//
//   a     in,out  n1-by-n; lower triangle read; on success for n >= 2 the full symmetric C
//   b     in,out  n1-by-n; lower triangle read; on success for n >= 2 L (strictly lower) and
//                 1/sqrt(d(k)) (diagonal); the strictly upper triangle is never touched
//   d     out     the pivots d(1..n), set for n >= 2
//   ierr  out     kIerrInvalidArguments (2) invalid arguments, kIerrNotPositiveDefinite (1)
//                 B not positive definite (message record each)
// For n = 1 only b(1,1) > 0 is tested: a, b and d keep their values (C would be
// a(1,1) / b(1,1)). When a pivot fails, rows below it in b and their pivots in d already
// hold the factor and a is untouched. Allocates nothing.
void mtxcnv(double* a, double* b, int n, int n1, double* d, int& ierr);

}  // namespace matdiag
