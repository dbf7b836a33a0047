// How one call of the Hermitian solver runs: which vector instructions its kernels use, how
// many threads may share the work, and whom it tells of its progress. eigch runs with the
// default policy; callers inside the project that want another one call solve_hermitian()
// (phases.h). No setting changes a result bit: every SIMD level and thread count computes the
// same numbers, and the observer only watches.
#pragma once

namespace matdiag::detail {

// The widest SIMD instruction set that the kernels may use: SSE2 (every x86-64; the portable
// scalar path elsewhere) or AVX2. Every level computes the same bits; only the number of
// independent elements or vectors handled per instruction changes. best_simd_level() asks the
// processor. (AVX-512 was measured no faster on the processors at hand.)
enum class SimdLevel { kSse2, kAvx2 };
SimdLevel best_simd_level();

// The phases of the solver that report progress, in the order they run.
enum class SolverPhase { kReduce, kBisect, kInverseIterate, kBackTransform };

// Watches a solve. report(context, phase, done, total) is called on the solving thread at the
// start of each phase (done = 0) and after coarse units of work: a reduction step, an
// eigenvalue, a group of eigenvectors, a block of back-transformed vectors; done grows to
// total, the phase's number of units. Never called inside an inner loop, but still up to
// about n times per phase: an observer that prints should limit itself (by time, say).
// The order-two case has neither reduction nor bisection and reports only the vectors' phases.
struct ProgressObserver {
  void (*report)(void* context, SolverPhase phase, long long done, long long total) = nullptr;
  void* context = nullptr;
};

class ThreadTeam;

struct ExecutionPolicy {
  SimdLevel simd = best_simd_level();
  int threads = 1;            // threads that may share a phase's work; 1 = the caller's only
  ProgressObserver progress;  // report == nullptr: nobody watches
  // The threads themselves (thread_team.h), started by solve_hermitian() for the phases when
  // threads > 1 and the order is large enough to pay; nullptr: the calling thread alone.
  ThreadTeam* team = nullptr;

  // Tells the observer, if any.
  void report(SolverPhase phase, long long done, long long total) const {
    if (progress.report != nullptr) progress.report(progress.context, phase, done, total);
  }
};

}  // namespace matdiag::detail
