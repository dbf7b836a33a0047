// Eigenvalues of the real symmetric tridiagonal matrix T by bisection on Sturm counts.
//
// One Sturm count is a chain of n dependent divisions, so a search that counts at one shift
// at a time waits on division latency. Each search step therefore looks ahead: from the
// current interval it forms the midpoint and the midpoints that the next kLookahead - 1
// steps could reach (a binary tree of shifts), counts at all of them in one interleaved
// pass, and then walks the tree with the counts exactly as the one-at-a-time search would,
// stopping test first at every node. The shifts are formed by the same expression from the
// same bounds, and each lane of the interleaved count performs the scalar recurrence's
// operations in its order, so the sequence of bounds, and every bit of e, is that of the
// one-at-a-time search.

#include <cmath>
#include <cstring>

#include "complex_simd.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag::detail {

namespace {

// Sturm counts at kVectors * (lanes of D) shifts, all lanes interleaved. A lane whose
// recurrence meets an exactly zero term needs the restart rule of sturm_count(); such lanes
// are counted again by sturm_count() itself. They are recognised without a test per row: a
// zero term before the last makes the next term infinite or NaN (b2 / 0 with b2 >= 0 or
// NaN), so the running sum of a lane's terms ends infinite or NaN; a zero last term is
// counted as the rule counts it. Any other lane whose sum is not finite is counted again
// too, which gives the same count.
template <class D, class M, int kVectors>
MATDIAG_SIMD_INLINE void sturm_counts(const double* d, const double* b2, int n, const double* x,
                                      int* counts) {
  constexpr int kLanes = sizeof(D) / sizeof(double);
  D shift[kVectors], q[kVectors], sum[kVectors];
  M c[kVectors];
  for (int r = 0; r < kVectors; ++r) {
    std::memcpy(&shift[r], x + r * kLanes, sizeof(D));
    q[r] = d[0] - shift[r];
    c[r] = -(q[r] >= 0);
    sum[r] = q[r];
  }
  for (int i = 1; i < n; ++i) {
    const double di = d[i];
    const double bi = b2[i - 1];
    for (int r = 0; r < kVectors; ++r) {
      // q(i) = (d(i) - x) - b2(i-1) / q(i-1)
      q[r] = (di - shift[r]) - bi / q[r];
      c[r] -= q[r] >= 0;
      sum[r] = sum[r] + q[r];
    }
  }
  for (int r = 0; r < kVectors; ++r)
    for (int l = 0; l < kLanes; ++l) {
      const int s = r * kLanes + l;
      const bool exact = std::isfinite(sum[r][l]);
      counts[s] = exact ? static_cast<int>(c[r][l]) : sturm_count(d, b2, n, x[s]);
    }
}

// The searches for e(1..selection.values), looking kLookahead steps ahead with each interleaved
// count.
template <class D, class M, int kLookahead>
MATDIAG_SIMD_INLINE void search(const double* d, const double* b2, int n,
                                const Selection& selection, double tau, double bound, double* e,
                                const ExecutionPolicy& policy, StageCounter* settled) {
  constexpr int kTreeNodes = (1 << kLookahead) - 1;
  constexpr int kLanes = sizeof(D) / sizeof(double);
  constexpr int kVectors = (kTreeNodes + kLanes - 1) / kLanes;

  // For the smallest eigenvalues the search runs mirrored: inside bounds start at +B, the
  // shared bound at -B, and a count is turned into the number of eigenvalues below the shift.
  const int count = selection.values;
  const double start = selection.smallest ? -bound : bound;
  double upper = start;  // the shared bound H, carried from search to search
  for (int j = 0; j < count; ++j) e[j] = -start;

  // Shift tree in heap order: node t has the bounds (lo, hi) and the midpoint x; its child
  // 2t+1 follows a count below j (H := x), its child 2t+2 a count of at least j (L := x).
  double lo[kTreeNodes], hi[kTreeNodes];
  double x[kVectors * kLanes];
  int counts[kVectors * kLanes];

  for (int j = 1; j <= count; ++j) {
    double lower = e[j - 1];
    bool searching = true;
    while (searching) {
      lo[0] = lower;
      hi[0] = upper;
      for (int t = 0; t < kTreeNodes; ++t) {
        x[t] = (lo[t] + hi[t]) * 0.5;
        if (2 * t + 2 < kTreeNodes) {
          lo[2 * t + 1] = lo[t];
          hi[2 * t + 1] = x[t];
          lo[2 * t + 2] = x[t];
          hi[2 * t + 2] = hi[t];
        }
      }
      for (int s = kTreeNodes; s < kVectors * kLanes; ++s) x[s] = x[0];
      // The root's stopping test comes before any count.
      if (!(std::fabs(lower - x[0]) > tau && std::fabs(upper - x[0]) > tau)) {
        e[j - 1] = x[0];
        break;
      }
      sturm_counts<D, M, kVectors>(d, b2, n, x, counts);

      int t = 0;
      for (int level = 0; level < kLookahead; ++level) {
        const double xt = x[t];
        if (!(std::fabs(lower - xt) > tau && std::fabs(upper - xt) > tau)) {
          e[j - 1] = xt;
          searching = false;
          break;
        }
        int c = counts[t];
        if (selection.smallest) c = n - c;
        if (c < j) {
          upper = xt;
          t = 2 * t + 1;
        } else {
          lower = xt;
          const int last = c < count ? c : count;
          for (int l = j; l <= last; ++l) e[l - 1] = xt;
          t = 2 * t + 2;
        }
      }
    }
    if (settled != nullptr) settled->publish(j);
    if (!policy.report(SolverPhase::kBisect, j, count)) {
      // Cancelled: the members waiting for eigenvalues go on, and see it.
      if (settled != nullptr) settled->publish(count);
      return;
    }
  }
}

// Three levels (7 shifts) keep four SSE2 divisions per row in flight; four levels
// (15 shifts) four AVX2 divisions.
struct Search {
  template <class V>
  MATDIAG_SIMD_INLINE static void run(const double* d, const double* b2, int n, const Selection* s,
                                      double tau, double bound, double* e,
                                      const ExecutionPolicy* policy, StageCounter* settled) {
    if constexpr (simd::kComplexPer<V> == 2) {
      search<simd::V4, simd::I4, 4>(d, b2, n, *s, tau, bound, e, *policy, settled);
    } else {
      search<simd::V2, simd::I2, 3>(d, b2, n, *s, tau, bound, e, *policy, settled);
    }
  }
};

}  // namespace

double norm_bound(Matrix<const double> w, int n) {
  const double* d = w.col(1);
  const double* b = w.col(2);
  const double first = std::fabs(d[0]) + std::fabs(b[0]);
  const double last = std::fabs(b[n - 2]) + std::fabs(d[n - 1]);
  double bound = (last > first || std::isnan(first)) ? last : first;
  for (int i = 1; i < n - 1; ++i) {
    const double t = (std::fabs(b[i - 1]) + std::fabs(d[i])) + std::fabs(b[i]);
    if (t > bound) bound = t;
  }
  return bound;
}

int sturm_count(const double* d, const double* b2, int n, double x) {
  int c = 0;
  int i = 0;
  double q = d[0] - x;
  for (;;) {
    if (q >= 0) ++c;
    if (q == 0) {
      // The next term counts as negative; the recurrence starts afresh below it.
      i += 2;
      if (i >= n) break;
      q = d[i] - x;
    } else {
      ++i;
      if (i >= n) break;
      // q(i) = (d(i) - x) - b2(i-1) / q(i-1)
      q = (d[i] - x) - b2[i - 1] / q;
    }
  }
  return c;
}

double bisect_eigenvalues(Matrix<double> w, int n, const Selection& s, double eps, double* e,
                          const ExecutionPolicy& policy, StageCounter* settled) {
  const double* d = w.col(1);
  const double* b = w.col(2);
  double* b2 = w.col(3);

  const double bound = norm_bound(w, n);
  const double tau = eps * bound;
  for (int i = 0; i < n - 1; ++i) b2[i] = b[i] * b[i];

  policy.report(SolverPhase::kBisect, 0, s.values);
  simd::with_simd_level<Search>(policy.simd, d, b2, n, &s, tau, bound, e, &policy, settled);
  return bound;
}

}  // namespace matdiag::detail
