// How one call of the Hermitian solver runs: which vector instructions its kernels use, how
// many threads may share the work, and whom it tells of its progress. eigch runs with the
// default policy; callers inside the project that want another one call solve_hermitian()
// (phases.h). No setting changes a result bit: every SIMD level and thread count computes the
// same numbers, and the observer only watches.
#pragma once

#include <atomic>

#include "matdiag/eigen.h"

namespace matdiag::detail {

// The widest SIMD instruction set that the kernels may use: SSE2 (every x86-64; the portable
// scalar path elsewhere), AVX2, or AVX-512F, with which the back-transformation's planar
// blocks take eight vectors per register while the other kernels run as with AVX2
// (simd::with_simd_level() makes that choice).
// Every level computes the same bits; only the number of independent elements or vectors
// handled per instruction changes. best_simd_level() asks the processor.
enum class SimdLevel { kSse2, kAvx2, kAvx512 };
SimdLevel best_simd_level();

// The phases of the solver and the observer of a solve, as the public interface states them
// (matdiag/eigen.h): report() is called on the solving thread only.
using SolverPhase = matdiag::SolverPhase;
using SolverObserver = matdiag::SolverObserver;

class ThreadTeam;

struct ExecutionPolicy {
  SimdLevel simd = best_simd_level();
  int threads = 1;  // threads that may share a phase's work; 1 = the caller's only
  // The caller's observer, not a copy of it, so that copying a policy allocates nothing
  // (nullptr or an empty observer: nobody watches).
  const SolverObserver* observer = nullptr;
  // Set once the observer has answered false (eigch_parallel owns it; nullptr: the call
  // cannot be cancelled). The phases stop at their next report point or meeting of the
  // team, and solve_hermitian() skips the phases still to come.
  std::atomic<bool>* cancelled = nullptr;
  // The threads themselves (thread_team.h), started by solve_hermitian() for the phases when
  // threads > 1 and the order is large enough to pay; nullptr: the calling thread alone.
  ThreadTeam* team = nullptr;
  // Whether the phases may set aside work storage of their own for the call (larger cache
  // blocks, eigch_parallel); eigch's phases never allocate.
  bool may_allocate = false;

  // Tells the observer, if any, and returns whether the call goes on: false once it has been
  // cancelled, and then the observer is not called again.
  bool report(SolverPhase phase, long long done, long long total) const {
    if (stopped()) return false;
    if (observer == nullptr || !*observer || (*observer)(phase, done, total)) return true;
    if (cancelled != nullptr) cancelled->store(true, std::memory_order_relaxed);
    return cancelled == nullptr;
  }

  // Whether the call has been cancelled.
  bool stopped() const {
    return cancelled != nullptr && cancelled->load(std::memory_order_relaxed);
  }
};

}  // namespace matdiag::detail
