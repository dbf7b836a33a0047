// Solving a stack of Hermitian matrices for the Python package, without the interpreter: the
// matrices come as strided views into the caller's arrays, the C++ interface
// (matdiag/hermitian.h) solves each matrix into a result of its own, so every result is bit
// for bit that of its single call, and the caller builds its arrays from them afterwards (a
// value range tells how many pairs it selects only once solved).
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <string>

#include "matdiag/hermitian.h"

namespace matdiag::python {

using Complex = std::complex<double>;

// A stack of `count` n-by-n complex matrices: element (s, i, j) at byte offset
// s * stride[0] + i * stride[1] + j * stride[2] from data.
struct StridedStack {
  const char* data = nullptr;
  std::ptrdiff_t stride[3] = {0, 0, 0};
  std::size_t count = 0;

  Complex at(std::size_t s, std::size_t i, std::size_t j) const;
};

// Why a solve failed, as the package reports it.
enum class FailureKind {
  kNone,
  kInvalidArgument,      // ValueError
  kNotPositiveDefinite,  // numpy.linalg.LinAlgError
  kSolverRefused,        // numpy.linalg.LinAlgError
  kNoMemory,             // MemoryError
  kCancelled,            // KeyboardInterrupt
  kInternal,             // RuntimeError
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  std::size_t index = 0;  // the matrix of the stack that failed first
  std::string message;
};

// The problem of one call: the stacks, the options and the results, one per matrix of the
// stack (results[s] for matrix s, a.count of them). b.data is null for the standard problem.
struct BatchProblem {
  StridedStack a, b;
  int n = 0;
  EigenOptions options;
  EigenResult* results = nullptr;
};

// Solves every matrix of the stack. A single matrix gets options.threads for its own solve;
// a stack is shared among `workers` threads (the calling thread among them), each matrix on
// one thread. Stops at the first failure (the one of the lowest index is returned) or, when
// `cancel` becomes true, at the next report point of the solves under way (eigch_parallel's
// observer) and before any further matrix (kCancelled). Never throws.
Failure solve_batch(const BatchProblem& problem, int workers, const std::atomic<bool>& cancel);

}  // namespace matdiag::python
