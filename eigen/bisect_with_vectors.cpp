// The eigenvalues and eigenvectors of T with a thread team, the vectors' work overlapping the
// bisection. The bisection's searches follow each other, so it runs on the calling thread;
// a vector needs only its own eigenvalue and its predecessor's (for its start vector and its
// group), and the generator state that the vectors before it leave, so the other members
// start on the vectors whose eigenvalues are final while the searches go on.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

#include "phases.h"
#include "thread_team.h"

namespace matdiag::detail {

namespace {

// Vectors a member takes at a time: two groups of eight for the inverse iteration and two
// blocks of eight for the back-transformation, few enough that the members finish together.
constexpr int kChunk = 16;

// One member's work storage.
struct MemberStorage {
  InverseIterationStorage inverse;
  std::unique_ptr<double[]> block;  // back_transform_range()'s block, or nullptr
};

}  // namespace

bool bisect_with_vectors(Matrix<const Complex> a, Matrix<double> w, int n, const Selection& s,
                         double eps, double closeness, double* e, int* iw, Matrix<Complex> v,
                         const ExecutionPolicy& policy) {
  ThreadTeam* const team = policy.team;
  if (team == nullptr || team->size() < 2 || s.vectors == 0 || !policy.may_allocate) return false;
  const int parts = team->size();
  std::unique_ptr<MemberStorage[]> storage(new (std::nothrow)
                                               MemberStorage[static_cast<std::size_t>(parts)]);
  if (storage == nullptr) return false;
  const std::size_t block_doubles = back_transform_block_doubles(n, policy);
  for (int t = 0; t < parts; ++t) {
    MemberStorage& own = storage[static_cast<std::size_t>(t)];
    if (!own.inverse.reserve(n)) return false;
    if (block_doubles > 0) own.block.reset(new (std::nothrow) double[block_doubles]);
  }

  const int count = s.vectors;
  // The bound that bisect_eigenvalues() returns, known before its searches.
  const double threshold = norm_bound(w, n) * closeness;
  StageCounter settled;          // eigenvalues final
  std::atomic<int> next{0};      // first vector of the next chunk to take
  std::atomic<int> finished{0};  // vectors done
  team->run([&](int t) {
    if (t == 0) {
      bisect_eigenvalues(w, n, s, eps, e, policy, &settled);
      policy.report(SolverPhase::kInverseIterate, 0, count);
    }
    MemberStorage& own = storage[static_cast<std::size_t>(t)];
    for (;;) {
      const int first = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (first >= count) break;
      const int last = std::min(first + kChunk, count);
      settled.wait_for(last < count ? last : s.values);
      if (policy.stopped()) break;  // cancelled
      inverse_iterate_range(w, n, s, e, eps, threshold, first, last, iw, v, own.inverse);
      back_transform_range(a, n, w, first, last, v, policy, own.block.get());
      const int done = finished.fetch_add(last - first, std::memory_order_relaxed) + last - first;
      if (t == 0) policy.report(SolverPhase::kInverseIterate, done, count);
    }
  });
  if (!policy.report(SolverPhase::kInverseIterate, count, count) ||
      !policy.report(SolverPhase::kBackTransform, 0, count)) {
    return true;  // cancelled
  }
  orthonormalize_groups(n, s, e, eps, v, policy);
  policy.report(SolverPhase::kBackTransform, count, count);
  return true;
}

}  // namespace matdiag::detail
