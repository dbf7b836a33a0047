/* The C interface of matdiag: eigenvalues and eigenvectors of a complex Hermitian matrix (and
 * of a pair A, B with B Hermitian positive definite) for C, Fortran, Julia and any language
 * that calls a C function. Plain C99; the same header compiles as C++.
 *
 * Every result is bit for bit that of the C++ interface (matdiag/hermitian.h, eigenpairs and
 * generalized_eigenpairs) with the same matrix and options, and so promises what it promises.
 *
 * Storage: a complex matrix is an array of doubles holding the real and the imaginary part of
 * each element one after the other, column-major with a leading dimension, as Fortran's
 * COMPLEX*16 and LAPACKE lay it out: element (i, j), 0-based, has its real part at
 * a[2 * (i + j * lda)] and its imaginary part at a[2 * (i + j * lda) + 1]. The caller owns
 * every array; the matrices given are only read (the lower triangle and the real parts of the
 * diagonal, as LAPACK's UPLO = 'L'), the results go into arrays the caller provides.
 *
 * Failures: every function returns a status (MATDIAG_OK or one of the codes below); nothing is
 * thrown, printed or ended. matdiag_error_message(status) names the failure in words and
 * matdiag_last_error() gives the detailed message of the calling thread's last failed call.
 *
 *   double a[8] = {2, 0, 0, 1, 0, -1, 2, 0};    (the matrix [[2, -i], [i, 2]])
 *   double values[2], vectors[8];
 *   matdiag_options options = matdiag_default_options();
 *   int64_t found = 0;
 *   int status = matdiag_eigh(2, a, 2, &options, values, vectors, 2, &found, NULL);
 *   (status == MATDIAG_OK, found == 2, values == {3, 1})
 */
#ifndef MATDIAG_MATDIAG_H
#define MATDIAG_MATDIAG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
enum {
  MATDIAG_OK = 0,
  MATDIAG_INVALID_ARGUMENT = 1,      /* a null pointer, an order, count, leading dimension or
                                        option outside its range, a tolerance not finite */
  MATDIAG_NOT_POSITIVE_DEFINITE = 2, /* B of the generalized problem is not positive
                                        definite */
  MATDIAG_SOLVER_REFUSED = 3,        /* the solver refused the problem */
  MATDIAG_NO_MEMORY = 4,             /* the work storage could not be had */
  MATDIAG_NOT_SUPPORTED = 5,         /* an option a build does not offer (kept for callers
                                        of earlier builds; this one offers every option) */
  MATDIAG_CANCELLED = 6,             /* the observer asked the solve to stop */
  MATDIAG_INTERNAL_ERROR = 7         /* an unexpected failure inside the library */
};

/* Which eigenvectors are orthogonalized to each other (matdiag_options.orthogonality). */
enum {
  MATDIAG_ORTHOGONALITY_EIGCH = 0, /* those of eigenvalues closer than eps, as eigch does */
  MATDIAG_ORTHOGONALITY_FULL = 1   /* all of them: orthonormal to working precision on every
                                      spectrum, as Orthogonality::full (eps unused) */
};

/* Watches a solve and may cancel it: called on the calling thread at the start of each phase
 * (done = 0) and after coarse units of work, phase 0 reduction, 1 bisection, 2 inverse
 * iteration, 3 back-transformation, as SolverObserver of matdiag/eigen.h. Returns nonzero to go
 * on, 0 to cancel the call, which then returns MATDIAG_CANCELLED with the outputs untouched. */
typedef int (*matdiag_observer)(void* context, int phase, int64_t done, int64_t total);

/* The options of a solve, as EigenOptions of the C++ interface. Start from
 * matdiag_default_options() (or MATDIAG_DEFAULT_OPTIONS) and set what differs: a
 * zero-initialised struct is not the default (its eps and vectors are 0).
 *
 * At most one of count (nonzero), use_index_range and use_value_range selects; more than one
 * is MATDIAG_INVALID_ARGUMENT. */
typedef struct matdiag_options {
  int count;           /* 0: all eigenvalues; > 0: the count largest (largest first);
                          < 0: the |count| smallest (smallest first); |count| <= n */
  int vectors;         /* nonzero: the eigenvectors of the values returned (default 1) */
  double eps;          /* tolerance of the bisection, finite; negative: 1e-14 (default 1e-14) */
  int threads;         /* threads that share the solve: >= 1 that many, 0 every processor
                          the process may run on (default 1); no result bit depends on it */
  int orthogonality;   /* MATDIAG_ORTHOGONALITY_EIGCH (default) or MATDIAG_ORTHOGONALITY_FULL */
  int use_index_range; /* nonzero: only the eigenvalues index_first .. index_last (1-based,
                          counted from the smallest, 1 <= first <= last <= n), ascending */
  int index_first;
  int index_last;
  int use_value_range; /* nonzero: every eigenvalue in the half-open interval
                          (value_low, value_high], value_low < value_high, ascending; none
                          found is a success with found = 0 */
  double value_low;
  double value_high;
  int canonical_phase;       /* nonzero: each vector multiplied by the unit complex number that
                                makes its component of largest modulus (the first such) real
                                and positive, as EigenOptions::canonical_phase */
  int accuracy;              /* nonzero: the accuracy figures into *accuracy (below); needs
                                vectors */
  matdiag_observer observer; /* NULL (default): nobody watches */
  void* observer_context;    /* handed to observer */
} matdiag_options;

#define MATDIAG_DEFAULT_OPTIONS \
  { 0, 1, 1e-14, 1, MATDIAG_ORTHOGONALITY_EIGCH, 0, 0, 0, 0, 0.0, 0.0, 0, 0, NULL, NULL }

/* The default options: all eigenvalues with their vectors, eps 1e-14, one thread. */
matdiag_options matdiag_default_options(void);

/* Per-pair accuracy figures, filled when options.accuracy is set, as EigenAccuracy of the C++
 * interface states them (residual ||A v_j - lambda_j v_j||, gap to the nearest other
 * eigenvalue, a bound on the eigenvalue's error and one on the vector's angle, infinity where
 * the gap does not exceed the bound; orthogonality max |V^H V - I| / (n u)): arrays of the
 * caller with room for as many entries as values has, entry j for values[j]; any of them may
 * be NULL when not wanted. Left untouched when options.accuracy is 0. */
typedef struct matdiag_accuracy {
  double* residual;
  double* gap;
  double* value_bound;
  double* angle_bound;
  double orthogonality; /* out */
} matdiag_accuracy;

/* Eigenvalues and, when options->vectors is set, eigenvectors of the Hermitian matrix A.
 *
 *   n         in   order, n >= 1
 *   a         in   interleaved complex, column-major, lda-by-n; the lower triangle and the real
 *                  parts of the diagonal are read, nothing is written
 *   lda       in   leading dimension of a, lda >= n
 *   options   in   NULL: the default options
 *   values    out  room for |count| values (n when count is 0), index_last - index_first + 1
 *                  with an index range, n with a value range (how many it holds is known only
 *                  after the solve); in the selection's order (largest first for count >= 0,
 *                  smallest first for count < 0, ascending for a range)
 *   vectors   out  interleaved complex, column-major, ldv-by-(room of values), column j the
 *                  unit eigenvector of values[j]; may be NULL when options->vectors is 0
 *   ldv       in   leading dimension of vectors, ldv >= n (ignored when vectors is NULL)
 *   found     out  number of values (and vectors) written: the selection's size, for a value
 *                  range the eigenvalues found in it (0 for none); may be NULL
 *   accuracy  out  see matdiag_accuracy; may be NULL
 * On a failure the outputs are left as they were. Returns a status code. */
int matdiag_eigh(int64_t n, const double* a, int64_t lda, const matdiag_options* options,
                 double* values, double* vectors, int64_t ldv, int64_t* found,
                 matdiag_accuracy* accuracy);

/* The generalized problem A x = lambda B x, B Hermitian positive definite: as matdiag_eigh,
 * with b (in, ldb-by-n, lower triangle read) beside a. The vectors x are B-normalized
 * (x^H B x = 1). Returns MATDIAG_NOT_POSITIVE_DEFINITE when B is not positive definite. */
int matdiag_eigh_generalized(int64_t n, const double* a, int64_t lda, const double* b, int64_t ldb,
                             const matdiag_options* options, double* values, double* vectors,
                             int64_t ldv, int64_t* found, matdiag_accuracy* accuracy);

/* The failure a status code stands for, in words: a static string, never NULL (an unknown
 * code gets "unknown status code"). Allocates nothing. */
const char* matdiag_error_message(int status);

/* The detailed message of the calling thread's last call that failed (which argument, which
 * pivot, the solver's own report), valid until the thread's next call; "" when that call
 * succeeded. */
const char* matdiag_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* MATDIAG_MATDIAG_H */
