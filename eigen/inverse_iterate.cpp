// Eigenvectors of the real symmetric tridiagonal matrix T by inverse iteration: one
// factorization of T - lambda I with partial pivoting per eigenvalue, two solves.
//
// Every step of a factorization or solve waits on a division from the step before, so one
// vector at a time leaves the processor idle. Vectors are therefore computed in groups of
// up to kGroup whose chains run interleaved, each vector with exactly its own operations. While a
// group is computed, the columns of v that no finished vector occupies yet hold the group's
// factorizations (three columns per vector); the last vector is always computed alone in
// the columns 3 to 7 of w, where the caller finds its factorization afterwards, as if the
// vectors had been computed one after the other in w. The pseudo-random start vectors are
// drawn in vector order.
#include <cmath>
#include <cstdint>
#include <new>

#include "phases.h"

namespace matdiag::detail {

namespace {

constexpr double kZeroPivot = 1e-30;    // replaces a pivot that is exactly zero
constexpr std::int32_t kSeed = 584287;  // generator state at the start of each call
constexpr std::int32_t kMultiplier = 1229;
constexpr std::int32_t kIncrement = 351750;
constexpr std::int32_t kModulus = 1664501;
constexpr double kScale = 4.656613e-10;  // turns a generator state into a component
constexpr int kGroup = 8;                // most vectors whose chains run interleaved

// Which eigenvalues start from the pseudo-random vector instead of the ones: those closer to
// their predecessor than the closeness threshold, and for k > 0 also those that
// back_transform() will orthogonalize against their predecessor (|e(j) - e(j-1)| > eps does
// not hold, NaN included). A copy of a repeated eigenvalue that falls between the two
// distances would otherwise repeat its predecessor's vector, which the orthogonalization
// then reduces to rounding noise.
struct StartRule {
  double threshold;  // the closeness threshold 1e-14 * B
  bool grouped;      // the vectors are orthonormalized within groups (Selection::orthonormal)
  double eps;        // the grouping distance

  bool pseudo_random(const double* e, int j) const {
    if (j == 0) return false;
    const double gap = std::fabs(e[j] - e[j - 1]);
    return gap < threshold || (grouped && !(gap > eps));
  }
};

// One vector's factorization and solution: the columns 3..7 of w and iw, or scratch space
// in v with the interchange flags as 0.0 / 1.0.
template <class Flag>
struct Factor {
  double* piv;   // pivots of U
  double* sup1;  // first superdiagonal of U
  double* sup2;  // second superdiagonal of U
  double* mult;  // multipliers
  double* y;     // right-hand side and solution
  Flag* flag;    // 1 where step i interchanged rows i and i+1
};

// Gaussian elimination with partial pivoting of T - lambda I into the bands of U, the
// multipliers and the interchange flags, for K vectors step by step together. Both cases of
// a step are written as selections between values, so that the pivot chain is not broken
// by mispredicted branches; each stored value is the one its case computes:
//   interchange (|p| < |q|): mu = p/q, row i := (q, d'(i+1), s1(i+1)),
//                             d'(i+1) := s1(i) - mu d'(i+1), s1(i+1) := -(mu s1(i+1))
//   otherwise:               p := 1e-30 if p = 0, mu = q/p, s2(i) := 0,
//                             d'(i+1) := d'(i+1) - mu s1(i), s1(i+1) unchanged
template <int K, class Flag>
void factor_shifted(const Factor<Flag>* f, const Tridiagonal& t, const double* lambda) {
  const double* d = t.d;
  const double* b = t.b;
  const int n = t.n;
  for (int r = 0; r < K; ++r) {
    for (int i = 0; i < n; ++i) {
      f[r].piv[i] = d[i] - lambda[r];
      f[r].sup1[i] = b[i];
    }
  }
  double p[K], s1[K];  // current pivot candidate w(i,3) and w(i,4)
  for (int r = 0; r < K; ++r) {
    p[r] = f[r].piv[0];
    s1[r] = f[r].sup1[0];
  }
  for (int i = 0; i < n - 1; ++i) {
    const double q = b[i];
    for (int r = 0; r < K; ++r) {
      const double next_p = f[r].piv[i + 1];
      const double next_s1 = f[r].sup1[i + 1];
      const bool interchange = std::fabs(p[r]) < std::fabs(q);
      const double pivot = p[r] == 0 ? kZeroPivot : p[r];
      const double mu = (interchange ? p[r] : q) / (interchange ? q : pivot);
      f[r].mult[i] = mu;
      f[r].flag[i] = interchange ? 1 : 0;
      f[r].piv[i] = interchange ? q : pivot;
      f[r].sup1[i] = interchange ? next_p : s1[r];
      f[r].sup2[i] = interchange ? next_s1 : 0.0;
      p[r] = (interchange ? s1[r] : next_p) - mu * (interchange ? next_p : s1[r]);
      s1[r] = interchange ? -(mu * next_s1) : next_s1;
    }
  }
  for (int r = 0; r < K; ++r) {
    f[r].piv[n - 1] = p[r] == 0 ? kZeroPivot : p[r];
    f[r].sup1[n - 1] = s1[r];
  }
}

// Solves U y = y in place (the three bands of U).
template <int K, class Flag>
void back_substitute(const Factor<Flag>* f, int n) {
  double y1[K], y2[K];
  for (int r = 0; r < K; ++r) {
    double* y = f[r].y;
    y2[r] = y[n - 1] / f[r].piv[n - 1];
    y[n - 1] = y2[r];
    y1[r] = (y[n - 2] - f[r].sup1[n - 2] * y2[r]) / f[r].piv[n - 2];
    y[n - 2] = y1[r];
  }
  for (int i = n - 3; i >= 0; --i) {
    for (int r = 0; r < K; ++r) {
      double* y = f[r].y;
      const double yi = ((y[i] - f[r].sup1[i] * y1[r]) - f[r].sup2[i] * y2[r]) / f[r].piv[i];
      y[i] = yi;
      y2[r] = y1[r];
      y1[r] = yi;
    }
  }
}

// Applies the elimination's row operations (interchanges and multipliers) to y.
template <int K, class Flag>
void forward_sweep(const Factor<Flag>* f, int n) {
  double t[K];
  for (int r = 0; r < K; ++r) t[r] = f[r].y[0];
  for (int i = 0; i < n - 1; ++i) {
    for (int r = 0; r < K; ++r) {
      double* y = f[r].y;
      const double next = y[i + 1];
      const bool interchange = f[r].flag[i] == 1;
      const double yi = interchange ? next : t[r];
      y[i] = yi;
      t[r] = (interchange ? t[r] : next) - f[r].mult[i] * yi;
    }
  }
  for (int r = 0; r < K; ++r) f[r].y[n - 1] = t[r];
}

// What every vector of one call shares: T, the eigenvalues e(1..count) with the start rule,
// the output columns of v, the number of vectors of the call, and who hears of progress
// (nullptr: nobody; only the thread that solves all vectors reports).
struct VectorJob {
  Tridiagonal t;
  const double* e;
  StartRule start;
  Matrix<Complex> v;
  int count;
  const ExecutionPolicy* policy;
};

// Start vectors, factorizations and the three sweeps for the vectors first .. first+K-1;
// the solutions are left in f[r].y.
template <int K, class Flag>
void solve_group(const Factor<Flag>* f, const VectorJob& job, int first, std::int32_t& x) {
  const int n = job.t.n;
  factor_shifted<K>(f, job.t, job.e + first);
  for (int r = 0; r < K; ++r) {
    const int j = first + r;
    double* y = f[r].y;
    for (int i = 0; i < n; ++i) y[i] = 1.0;
    if (job.start.pseudo_random(job.e, j)) {
      for (int i = 0; i < n; ++i) {
        x = (kMultiplier * x + kIncrement) % kModulus;
        y[i] = static_cast<double>(x) * kScale;
      }
    }
  }
  back_substitute<K>(f, n);
  forward_sweep<K>(f, n);
  back_substitute<K>(f, n);
}

// Scratch for a vector of a group in the columns c, c+1, c+2 of v, viewed as 2n reals each
// (the solution in the third, which no output column of the group overwrites before it is
// read).
Factor<double> scratch_in(Matrix<Complex> v, int c, int n) {
  double* c0 = reinterpret_cast<double*>(v.col(c));
  double* c1 = reinterpret_cast<double*>(v.col(c + 1));
  double* c2 = reinterpret_cast<double*>(v.col(c + 2));
  return Factor<double>{c0, c0 + n, c1, c1 + n, c2, c2 + n};
}

// Copies the solutions of vectors j .. j+K-1 into their columns of v, in increasing order:
// column j + r is no later vector's solution column. Returns false when the observer has
// cancelled the call.
template <int K, class Flag>
bool store_solutions(const Factor<Flag>* f, const VectorJob& job, int j) {
  for (int r = 0; r < K; ++r) {
    Complex* vj = job.v.col(j + r + 1);
    const double* y = f[r].y;
    for (int i = 0; i < job.t.n; ++i) vj[i] = Complex(y[i], 0.0);
  }
  return job.policy == nullptr ||
         job.policy->report(SolverPhase::kInverseIterate, j + K, job.count);
}

// Vectors j, j+1, ... in groups of K while the group fits, advancing j past the groups done:
// with scratch == nullptr while the group's scratch in the columns of v that follow it lies
// before column last-1 (0-based), otherwise while the group ends by vector group_end, its
// factorizations in the 3 K columns of 2n reals at scratch.
template <int K>
void solve_groups(const VectorJob& job, int last, int group_end, Complex* scratch, std::int32_t& x,
                  int& j) {
  const int n = job.t.n;
  for (; scratch == nullptr ? j + 3 * K <= last - 1 : j + K <= group_end; j += K) {
    Factor<double> f[K];
    for (int r = 0; r < K; ++r) {
      f[r] = scratch == nullptr ? scratch_in(job.v, j + 3 * r + 1, n)
                                : scratch_in(Matrix<Complex>(scratch, n), 3 * r + 1, n);
    }
    solve_group<K>(f, job, j, x);
    if (!store_solutions<K>(f, job, j)) {
      j = last;  // cancelled: no more vectors
      return;
    }
  }
}

// Vectors first .. last-1 (0-based) of the job, the generator at state x on entry: groups
// while they fit (solve_groups()), the largest groups first, then the rest one at a time in
// f, where the last vector's factorization stays. Groups in scratch, when given, end before
// the last vector of all.
void solve_vectors(const VectorJob& job, int first, int last, std::int32_t x, const Factor<int>& f,
                   Complex* scratch = nullptr) {
  const int group_end = last == job.count ? last - 1 : last;
  int j = first;
  solve_groups<kGroup>(job, last, group_end, scratch, x, j);
  solve_groups<kGroup / 2>(job, last, group_end, scratch, x, j);
  solve_groups<kGroup / 4>(job, last, group_end, scratch, x, j);
  for (; j < last; ++j) {
    solve_group<1>(&f, job, j, x);
    if (!store_solutions<1>(&f, job, j)) return;  // cancelled
  }
}

// The generator's n steps at once: x -> (multiplier x + increment) mod modulus, exact in
// 64-bit integers, so it reaches the very state that n single steps reach.
struct GeneratorLeap {
  std::int64_t multiplier = 1, increment = 0;
  explicit GeneratorLeap(int n) {
    for (int i = 0; i < n; ++i) {
      multiplier = multiplier * kMultiplier % kModulus;
      increment = (increment * kMultiplier + kIncrement) % kModulus;
    }
  }
  std::int32_t operator()(std::int32_t x) const {
    return static_cast<std::int32_t>((multiplier * x + increment) % kModulus);
  }
};

// The generator state before vector first (0-based): the seed, advanced by n draws for each
// pseudo-random start among the vectors before it. The starts are drawn in vector order
// whoever computes the vectors, so every range of vectors begins from this state.
std::int32_t generator_state_before(const VectorJob& job, int first) {
  std::int32_t x = kSeed;
  int draws = 0;
  for (int j = 0; j < first; ++j) {
    if (job.start.pseudo_random(job.e, j)) ++draws;
  }
  if (draws > 0) {
    const GeneratorLeap leap(job.t.n);
    for (; draws > 0; --draws) x = leap(x);
  }
  return x;
}

}  // namespace

bool InverseIterationStorage::reserve(int n) {
  const std::size_t order = static_cast<std::size_t>(n);
  groups.reset(new (std::nothrow) Complex[3 * kGroup * order]);
  columns.reset(new (std::nothrow) double[5 * order]);
  flags.reset(new (std::nothrow) int[order]);
  return groups != nullptr && columns != nullptr && flags != nullptr;
}

void inverse_iterate_range(Matrix<double> w, int n, const Selection& s, const double* e, double eps,
                           double threshold, int first, int last, int* iw, Matrix<Complex> v,
                           InverseIterationStorage& storage) {
  const VectorJob job{Tridiagonal(w, n), e,      StartRule{threshold, s.orthonormal, eps}, v,
                      s.vectors,         nullptr};
  Factor<int> f{w.col(3), w.col(4), w.col(5), w.col(6), w.col(7), iw};
  if (last < s.vectors) {
    const Matrix<double> c(storage.columns.get(), n);
    f = Factor<int>{c.col(1), c.col(2), c.col(3), c.col(4), c.col(5), storage.flags.get()};
  }
  solve_vectors(job, first, last, generator_state_before(job, first), f, storage.groups.get());
}

void inverse_iterate(Matrix<double> w, int n, const Selection& s, const double* e, double eps,
                     double threshold, int* iw, Matrix<Complex> v, const ExecutionPolicy& policy) {
  const VectorJob job{Tridiagonal(w, n), e,      StartRule{threshold, s.orthonormal, eps}, v,
                      s.vectors,         &policy};
  const Factor<int> in_w{w.col(3), w.col(4), w.col(5), w.col(6), w.col(7), iw};
  policy.report(SolverPhase::kInverseIterate, 0, s.vectors);
  solve_vectors(job, 0, s.vectors, generator_state_before(job, 0), in_w);
}

}  // namespace matdiag::detail
