/*
 * Spreads the matrices of a stack over threads that draw indices from one shared counter. For each
 * index a thread copies the strided input into dense column-major storage, calls the solver and
 * stores the result in that matrix's own slot, so results need no lock. Exceptions become a
 * Failure inside the thread, and a mutex guards the one that is kept.
 */
#include "batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace matdiag::python {

// Copied bytewise, since the strides may put an element at an address not aligned for Complex; the
// signed casts let a stride be negative.
Complex StridedStack::at(std::size_t s, std::size_t i, std::size_t j) const {
  const char* p = data + static_cast<std::ptrdiff_t>(s) * stride[0] +
                  static_cast<std::ptrdiff_t>(i) * stride[1] +
                  static_cast<std::ptrdiff_t>(j) * stride[2];
  Complex z;
  std::memcpy(&z, p, sizeof z);
  return z;
}

namespace {

// Matrix s of the stack in column-major storage of its own. The package refuses an infinity
// or NaN where the solver reads (the lower triangle, the real diagonal): std::invalid_argument.
std::vector<Complex> column_major(const StridedStack& x, std::size_t s, std::size_t n,
                                  const char* name) {
  std::vector<Complex> m(n * n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      const Complex z = x.at(s, i, j);
      m[i + j * n] = z;
      // The upper triangle and the diagonal's imaginary parts are copied unchecked: for n = 2 a
      // NaN at (0, 1) passes, one at (1, 0) throws.
      if (i >= j && !(std::isfinite(z.real()) && (i == j || std::isfinite(z.imag())))) {
        throw std::invalid_argument(std::string(name) + ": the lower triangle holds an " +
                                    "infinity or NaN (row " + std::to_string(i) + ", column " +
                                    std::to_string(j) + ")");
      }
    }
  }
  return m;
}

// Solves matrix s into its result.
void solve_one(const BatchProblem& p, std::size_t s, const EigenOptions& options) {
  const auto n = static_cast<std::size_t>(p.n);
  const std::vector<Complex> a = column_major(p.a, s, n, "a");
  p.results[s] = p.b.data == nullptr
                     ? eigenpairs(a, p.n, options)
                     : generalized_eigenpairs(a, column_major(p.b, s, n, "b"), p.n, options);
}

// The failure that the exception in flight stands for.
Failure failure_of_current_exception(std::size_t s) {
  Failure f;
  f.index = s;
  try {
    // Rethrows the exception being handled, so this may be called only while one is. Handlers are
    // tried in order: one for std::runtime_error placed earlier would also take errors derived
    // from it.
    throw;
  } catch (const std::invalid_argument& e) {
    f.kind = FailureKind::kInvalidArgument;
    f.message = e.what();
  } catch (const NotPositiveDefiniteError& e) {
    f.kind = FailureKind::kNotPositiveDefinite;
    f.message = e.what();
  } catch (const WorkStorageError& e) {
    f.kind = FailureKind::kNoMemory;
    f.message = e.what();
  } catch (const std::bad_alloc&) {
    f.kind = FailureKind::kNoMemory;
    f.message = "matdiag: no memory for the matrices";
  } catch (const CancelledError& e) {
    f.kind = FailureKind::kCancelled;
    f.message = e.what();
  } catch (const std::runtime_error& e) {
    f.kind = FailureKind::kSolverRefused;
    f.message = e.what();
  } catch (...) {
    f.kind = FailureKind::kInternal;
    f.message = "matdiag: unexpected failure";
  }
  return f;
}

}  // namespace

Failure solve_batch(const BatchProblem& problem, int workers, const std::atomic<bool>& cancel) {
  const std::size_t count = problem.a.count;
  EigenOptions single = problem.options;
  if (count > 1) single.threads = 1;
  // Each solve looks at the cancellation at its report points.
  single.observer = [&cancel](SolverPhase, long long, long long) { return !cancel.load(); };
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  Failure first;
  auto work = [&] {
    for (;;) {
      // No two threads get the same index; one past the end just ends the loop, at once for an
      // empty stack.
      const std::size_t s = next.fetch_add(1);
      if (s >= count || failed.load()) return;
      if (cancel.load()) {
        std::lock_guard<std::mutex> guard(lock);
        if (first.kind == FailureKind::kNone) first = Failure{FailureKind::kCancelled, s, ""};
        failed = true;
        return;
      }
      try {
        solve_one(problem, s, single);
      } catch (...) {
        Failure f = failure_of_current_exception(s);
        std::lock_guard<std::mutex> guard(lock);
        // Matrices finish in any order: if 5 fails and then 3, already under way, the failure of 3
        // replaces it.
        if (first.kind == FailureKind::kNone || s < first.index) first = std::move(f);
        failed = true;
      }
    }
  };
  // The calling thread counts as a worker: 8 workers for 3 matrices give min(8, 3) - 1 = 2
  // helpers.
  const std::size_t helpers =
      count > 1 ? std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), count) - 1
                : 0;
  std::vector<std::thread> team;
  try {
    for (std::size_t t = 0; t < helpers; ++t) team.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers than asked: the calling thread and those started share the stack.
  }
  work();
  // The helpers use this function's locals by reference, so they must end before it returns;
  // afterwards the failure is read without the lock.
  for (std::thread& t : team) t.join();
  return first;
}

}  // namespace matdiag::python
