// The C++ interface of matdiag/hermitian.h: checks the arguments, copies the caller's
// matrices into work storage of its own, calls eigch or eigcab with a message sink that
// collects their records, and turns a refusal into an exception.
#include "matdiag/hermitian.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matdiag/eigen.h"
#include "matdiag/messages.h"

namespace matdiag {

namespace {

// The largest order whose work storage (lda-by-7 reals, offsets up to 7 n in int) and n-by-n
// matrices the routines can address.
constexpr int kMaxOrder = std::numeric_limits<int>::max() / 7;

// The arguments of the routines for one call of the interface.
struct Call {
  int n = 0;
  int m = 0;  // eigenvalues wanted, signed as eigch takes it
  int k = 0;  // eigenvectors wanted: m, or 0
  double eps = 0.0;
  int threads = 1;  // as eigch_parallel takes it
  SolverObserver observer;
};

void check_matrix(std::span<const Complex> x, int n, const char* name) {
  const std::size_t order = static_cast<std::size_t>(n);
  if (x.size() != order * order) {
    throw std::invalid_argument(std::string("matdiag: ") + name + " holds " +
                                std::to_string(x.size()) +
                                " elements, not n * n = " + std::to_string(order * order));
  }
}

Call check_arguments(int n, const EigenOptions& options) {
  if (n < 1 || n > kMaxOrder) {
    throw std::invalid_argument("matdiag: order n = " + std::to_string(n) + " outside 1 .. " +
                                std::to_string(kMaxOrder));
  }
  if (options.count < -n || options.count > n) {
    throw std::invalid_argument("matdiag: count = " + std::to_string(options.count) +
                                " asks for more than the n = " + std::to_string(n) +
                                " eigenvalues");
  }
  if (!std::isfinite(options.eps)) {
    throw std::invalid_argument("matdiag: eps is not a finite number");
  }
  if (options.threads < 0) {
    throw std::invalid_argument("matdiag: threads = " + std::to_string(options.threads) +
                                " is negative (0 means every processor)");
  }
  Call call;
  call.n = n;
  call.m = options.count == 0 ? n : options.count;
  call.k = options.vectors ? call.m : 0;
  call.eps = options.eps;
  call.threads = options.threads == 0 ? parallel_threads(0) : options.threads;
  call.observer = options.observer;
  return call;
}

// Collects the message records of one routine call instead of letting them reach the
// default sink (standard output).
class MessageCapture {
 public:
  MessageCapture() : guard_([this](std::string_view record) { append(record); }) {}

  // The records, one per line, without the blanks that open each record.
  const std::string& text() const { return text_; }

 private:
  void append(std::string_view record) {
    const std::size_t first = record.find_first_not_of(' ');
    if (!text_.empty()) text_ += '\n';
    text_ += first == std::string_view::npos ? record : record.substr(first);
  }

  std::string text_;
  ScopedMessageSink guard_;
};

// Columns of v: |k|.
std::size_t columns_of(const Call& call) {
  return static_cast<std::size_t>(call.k < 0 ? -call.k : call.k);
}

// Moves the |m| eigenvalues and |k| n-vectors out of the routine's arrays.
EigenResult take_results(const Call& call, std::vector<double>& e, std::vector<Complex>& v) {
  EigenResult result;
  result.n = call.n;
  e.resize(static_cast<std::size_t>(call.m < 0 ? -call.m : call.m));
  result.values = std::move(e);
  result.vectors = std::move(v);
  return result;
}

// Turns a refused allocation of the work storage into the interface's run-time error.
template <typename Solve>
EigenResult with_work_storage(int n, Solve solve) {
  try {
    return solve();
  } catch (const std::bad_alloc&) {
    throw WorkStorageError("matdiag: no memory for the work storage of order " + std::to_string(n));
  }
}

// What eigch and eigcab share for one call, in storage of its own with lda = n: a copy of a,
// the work arrays w (n-by-7) and iw, the results e and v (n-by-|k|), the tolerance and error
// code, and the capture of the routine's message records.
struct Work {
  Work(std::span<const Complex> given_a, const Call& call)
      : order(static_cast<std::size_t>(call.n)),
        a(given_a.begin(), given_a.end()),
        w(order * 7),
        e(order),
        iw(order),
        v(order * columns_of(call)),
        eps(call.eps) {}

  // The results of a call that ended with ierr 0; a refusal (ierr != 0) as the run-time error
  // that names the routine and quotes its records.
  EigenResult results(const char* routine, const Call& call) {
    if (ierr == kIerrCancelled) {
      throw CancelledError("matdiag: the solve was cancelled by its observer");
    }
    if (ierr != 0) {
      throw std::runtime_error(std::string("matdiag: ") + routine + " refused the problem (ierr " +
                               std::to_string(ierr) + "): " + messages.text());
    }
    return take_results(call, e, v);
  }

  std::size_t order;
  std::vector<Complex> a;
  std::vector<double> w, e;
  std::vector<int> iw;
  std::vector<Complex> v;
  double eps;
  int ierr = 0;
  MessageCapture messages;
};

// eigch_parallel (bit for bit eigch) on a copy of a.
EigenResult solve_standard(std::span<const Complex> a, const Call& call) {
  Work work(a, call);
  eigch_parallel(work.a.data(), call.n, call.n, call.m, call.k, work.eps, work.w.data(),
                 work.iw.data(), work.e.data(), work.v.data(), work.ierr, call.threads,
                 call.observer);
  return work.results("eigch", call);
}

// eigcab_parallel (bit for bit eigcab) on copies of a and b.
EigenResult solve_generalized(std::span<const Complex> a, std::span<const Complex> b,
                              const Call& call) {
  std::vector<Complex> work_b(b.begin(), b.end());
  std::vector<Complex> cw(static_cast<std::size_t>(call.n) * 7);
  Work work(a, call);
  eigcab_parallel(work.a.data(), work_b.data(), call.n, call.n, call.m, call.k, work.eps, cw.data(),
                  work.e.data(), work.v.data(), work.ierr, work.iw.data(), work.w.data(),
                  call.threads, call.observer);
  // eigcab reports a pivot with negative real part (ierr 5); a zero or non-finite one leaves
  // the results infinite or not a number without a report, so every pivot d(i) = cw(i,1)
  // is looked at.
  for (std::size_t i = 0; i < work.order; ++i) {
    if (!(cw[i].real() > 0.0) || !std::isfinite(cw[i].real())) {
      throw NotPositiveDefiniteError("matdiag: B is not positive definite (pivot " +
                                     std::to_string(i + 1) + " of its decomposition)");
    }
  }
  if (work.ierr == 3) throw std::bad_alloc();
  return work.results("eigcab", call);
}

}  // namespace

EigenResult eigenpairs(std::span<const Complex> a, int n, const EigenOptions& options) {
  const Call call = check_arguments(n, options);
  check_matrix(a, n, "a");
  if (n == 1) {
    EigenResult result;
    result.n = 1;
    result.values = {a[0].real()};
    if (options.vectors) result.vectors = {Complex(1.0, 0.0)};
    return result;
  }
  return with_work_storage(n, [&] { return solve_standard(a, call); });
}

EigenResult generalized_eigenpairs(std::span<const Complex> a, std::span<const Complex> b, int n,
                                   const EigenOptions& options) {
  const Call call = check_arguments(n, options);
  check_matrix(a, n, "a");
  check_matrix(b, n, "b");
  if (n == 1) {
    // B = (d): x = 1/sqrt(d), lambda = a / d.
    const double d = b[0].real();
    if (!(d > 0.0) || !std::isfinite(d)) {
      throw NotPositiveDefiniteError("matdiag: B is not positive definite");
    }
    EigenResult result;
    result.n = 1;
    result.values = {a[0].real() / d};
    if (options.vectors) result.vectors = {Complex(1.0 / std::sqrt(d), 0.0)};
    return result;
  }
  return with_work_storage(n, [&] { return solve_generalized(a, b, call); });
}

}  // namespace matdiag
