// The C++ interface of matdiag/hermitian.h: checks the arguments, copies the caller's
// matrices into work storage of its own, calls eigch or eigcab with a message sink that
// collects their records, and turns a refusal into an exception.
#include "matdiag/hermitian.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eigen_accuracy.h"
#include "hermitian_definite.h"
#include "hermitian_full.h"
#include "matdiag/eigen.h"
#include "matdiag/messages.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag {

namespace {

// The largest order whose work storage (lda-by-kWorkColumns reals, offsets up to kWorkColumns n
// in int) and n-by-n matrices the routines can address.
constexpr int kMaxOrder = std::numeric_limits<int>::max() / kWorkColumns;

// Orders from which the transformation of the generalized problem shares its work among
// threads (as eigcab_parallel).

// The arguments of the routines for one call of the interface.
struct Call {
  int n = 0;
  int m = 0;  // eigenvalues wanted, signed as eigch takes it
  int k = 0;  // eigenvectors wanted: m, or 0
  double eps = 0.0;
  int threads = 1;  // resolved: >= 1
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

// The selection options: at most one of count, index_range and value_range, each in range.
void check_selection(int n, const EigenOptions& options) {
  const int selections =
      (options.count != 0 ? 1 : 0) + (options.index_range ? 1 : 0) + (options.value_range ? 1 : 0);
  if (selections > 1) {
    throw std::invalid_argument(
        "matdiag: more than one of count, index_range and value_range selects eigenvalues");
  }
  if (options.index_range) {
    const auto [il, iu] = *options.index_range;
    if (il < 1 || il > iu || iu > n) {
      throw std::invalid_argument(
          "matdiag: index_range " + std::to_string(il) + " .. " + std::to_string(iu) +
          " is not inside 1 .. n = " + std::to_string(n) + " with il <= iu");
    }
  }
  if (options.value_range) {
    const auto [vl, vu] = *options.value_range;
    if (!(vl < vu) || std::isnan(vl) || std::isnan(vu)) {
      throw std::invalid_argument("matdiag: value_range (vl, vu] needs vl < vu");
    }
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
  if (options.orthogonality != Orthogonality::eigch &&
      options.orthogonality != Orthogonality::full) {
    throw std::invalid_argument("matdiag: orthogonality is neither eigch nor full");
  }
  if (options.threads < 0) {
    throw std::invalid_argument("matdiag: threads = " + std::to_string(options.threads) +
                                " is negative");
  }
  check_selection(n, options);
  if (options.accuracy && !options.vectors) {
    throw std::invalid_argument("matdiag: accuracy needs the vectors (vectors = true)");
  }
  Call call;
  call.n = n;
  call.m = options.count == 0 ? n : options.count;
  call.k = options.vectors ? call.m : 0;
  call.eps = options.eps;
  call.threads = parallel_threads(options.threads);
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
// the work arrays w (n-by-kWorkColumns) and iw, the results e and v (n-by-|k|), the tolerance and
// error code, and the capture of the routine's message records.
struct Work {
  Work(std::span<const Complex> given_a, const Call& call)
      : order(static_cast<std::size_t>(call.n)),
        a(given_a.begin(), given_a.end()),
        w(order * kWorkColumns),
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

// eigch_parallel (bit for bit eigch, on every thread count) on a copy of a.
EigenResult solve_standard(std::span<const Complex> a, const Call& call) {
  Work work(a, call);
  eigch_parallel(work.a.data(), call.n, call.n, call.m, call.k, work.eps, work.w.data(),
                 work.iw.data(), work.e.data(), work.v.data(), work.ierr, call.threads,
                 call.observer);
  return work.results("eigch", call);
}

// Every pivot d(i) = cw(i,1) of B = L^H D L: eigcab reports one with negative real part
// (ierr 5); a zero or non-finite one leaves the results infinite or not a number without a
// report.
void check_pivots(const std::vector<Complex>& cw, std::size_t order) {
  for (std::size_t i = 0; i < order; ++i) {
    if (!(cw[i].real() > 0.0) || !std::isfinite(cw[i].real())) {
      throw NotPositiveDefiniteError("matdiag: B is not positive definite (pivot " +
                                     std::to_string(i + 1) + " of its decomposition)");
    }
  }
}

// eigcab_parallel (bit for bit eigcab, on every thread count) on copies of a and b.
EigenResult solve_generalized(std::span<const Complex> a, std::span<const Complex> b,
                              const Call& call) {
  std::vector<Complex> work_b(b.begin(), b.end());
  std::vector<Complex> cw(static_cast<std::size_t>(call.n) * kWorkColumns);
  Work work(a, call);
  eigcab_parallel(work.a.data(), work_b.data(), call.n, call.n, call.m, call.k, work.eps, cw.data(),
                  work.e.data(), work.v.data(), work.ierr, work.iw.data(), work.w.data(),
                  call.threads, call.observer);
  check_pivots(cw, work.order);
  if (work.ierr == kIerrStorageNotAvailable) throw std::bad_alloc();
  return work.results("eigcab", call);
}

// The columns first .. last-1 of r (values and vectors), in reverse order when reverse is set.
EigenResult take_columns(EigenResult r, int first, int last, bool reverse) {
  EigenResult out;
  out.n = r.n;
  const auto rows = static_cast<std::size_t>(r.n);
  for (int p = 0; p < last - first; ++p) {
    const auto j = static_cast<std::size_t>(reverse ? last - 1 - p : first + p);
    out.values.push_back(r.values[j]);
    if (!r.vectors.empty()) {
      const auto from = r.vectors.begin() + static_cast<std::ptrdiff_t>(j * rows);
      out.vectors.insert(out.vectors.end(), from, from + static_cast<std::ptrdiff_t>(rows));
    }
  }
  return out;
}

// eigch mode with an index range il..iu: the call with m = -iu, k = iu (ascending, unit
// vectors) when iu <= n + 1 - il, else with m = k = n + 1 - il (descending), and of its
// results the pairs of eigenvalues il..iu, ascending.
template <typename Solve>
EigenResult eigch_index_range(Call call, int il, int iu, Solve solve) {
  const int n = call.n;
  const bool from_below = iu <= n + 1 - il;
  call.m = from_below ? -iu : n + 1 - il;
  call.k = call.k == 0 ? 0 : (from_below ? iu : call.m);
  EigenResult r = solve(call);
  return from_below ? take_columns(std::move(r), il - 1, iu, false)
                    : take_columns(std::move(r), n - iu, n + 1 - il, true);
}

// eigch mode with a value range (vl, vu]: the eigenvalues of the values-only call with
// m = -n decide the indices il..iu of those in (vl, vu]; then eigch_index_range().
template <typename Solve>
EigenResult eigch_value_range(Call call, double vl, double vu, Solve solve) {
  Call values_only = call;
  values_only.m = -call.n;
  values_only.k = 0;
  const EigenResult all = solve(values_only);
  int il = 1;
  while (il <= call.n && !(all.values[static_cast<std::size_t>(il - 1)] > vl)) ++il;
  int iu = il - 1;
  while (iu < call.n && all.values[static_cast<std::size_t>(iu)] <= vu) ++iu;
  if (iu < il) {
    EigenResult empty;
    empty.n = call.n;
    return empty;
  }
  if (call.k == 0) return take_columns(all, il - 1, iu, false);
  return eigch_index_range(call, il, iu, solve);
}

// eigch mode: today's call for a count, the selections above otherwise.
template <typename Solve>
EigenResult solve_eigch_mode(const Call& call, const EigenOptions& options, Solve solve) {
  if (options.index_range) {
    return eigch_index_range(call, options.index_range->first, options.index_range->second, solve);
  }
  if (options.value_range) {
    return eigch_value_range(call, options.value_range->first, options.value_range->second, solve);
  }
  return solve(call);
}

// The slice of the spectrum the options select, and whether eigch's order (largest first)
// reverses it: count > 0 or no selection at all.
detail::SpectrumSlice slice_of(int n, const EigenOptions& options, bool& descending) {
  detail::SpectrumSlice slice;
  descending = false;
  if (options.value_range) {
    slice.by_value = true;
    slice.lower = options.value_range->first;
    slice.upper = options.value_range->second;
  } else if (options.index_range) {
    slice.first = options.index_range->first - 1;
    slice.last = options.index_range->second;
  } else if (options.count < 0) {
    slice.last = -options.count;
  } else {
    slice.first = options.count == 0 ? 0 : n - options.count;
    slice.last = n;
    descending = true;
  }
  return slice;
}

// The eigenvalues next to the selection outside it, taken from the full solver when the
// selection leaves any out (-infinity / +infinity otherwise).
struct Neighbours {
  double below = -std::numeric_limits<double>::infinity();
  double above = std::numeric_limits<double>::infinity();
};

// Orthogonality::full on the matrix in work (overwritten); vectors (n-by-|values|) are
// those of work's eigenproblem. With neighbours, also the eigenvalues next to the selection.
EigenResult solve_full_mode(std::vector<Complex>& work, int n, const EigenOptions& options,
                            const Call& call, Neighbours* neighbours = nullptr,
                            bool vectors = true) {
  bool descending = false;
  const detail::SpectrumSlice slice = slice_of(n, options, descending);
  detail::HermitianEigenpairs pairs = detail::hermitian_eigenpairs_full(
      work, n, slice, options.vectors && vectors, call.threads, neighbours != nullptr);
  if (neighbours != nullptr) *neighbours = {pairs.below, pairs.above};
  EigenResult r;
  r.n = n;
  r.values = std::move(pairs.values);
  r.vectors = std::move(pairs.vectors);
  if (!descending) return r;
  const int count = static_cast<int>(r.values.size());
  return take_columns(std::move(r), 0, count, true);
}

// A x = lambda B x as the standard problem of C = D^(-1/2) L^(-H) A L^(-1) D^(-1/2),
// B = L^H D L, as eigcab forms them: c holds C, b the factors.
struct StandardForm {
  std::vector<Complex> c, b;
};

StandardForm to_standard(std::span<const Complex> a, std::span<const Complex> b, const Call& call) {
  const int n = call.n;
  const auto order = static_cast<std::size_t>(n);
  StandardForm f{std::vector<Complex>(a.begin(), a.end()),
                 std::vector<Complex>(b.begin(), b.end())};
  std::vector<Complex> cw(order), t(2 * order);
  const detail::Matrix<Complex> a_mat(f.c.data(), n), b_mat(f.b.data(), n);
  {
    MessageCapture messages;
    int ierr = 0;
    detail::factor_hermitian_definite(b_mat, n, cw.data(), ierr);
  }
  check_pivots(cw, order);
  detail::ThreadTeam team(n < detail::kParallelOrder ? 1 : call.threads);
  detail::transform_to_standard(a_mat, b_mat, n, t.data(), t.data() + order,
                                team.size() > 1 ? &team : nullptr);
  detail::scale_to_standard(a_mat, b_mat, cw.data(), n);
  return f;
}

// Orthogonality::full for A x = lambda B x: the full solver on C, x = L^(-1) D^(-1/2) y.
EigenResult solve_generalized_full(StandardForm& f, const EigenOptions& options, const Call& call,
                                   Neighbours* neighbours) {
  const int n = call.n;
  EigenResult r = solve_full_mode(f.c, n, options, call, neighbours);
  if (!r.vectors.empty()) {
    detail::ThreadTeam team(n < detail::kParallelOrder ? 1 : call.threads);
    detail::back_transform_generalized(
        detail::Matrix<Complex>(r.vectors.data(), n), detail::Matrix<const Complex>(f.b.data(), n),
        n, static_cast<long long>(r.values.size()), team.size() > 1 ? &team : nullptr);
  }
  return r;
}

// Order one: the single pair, then the selection.
EigenResult order_one(double value, Complex vector, const EigenOptions& options) {
  EigenResult r;
  r.n = 1;
  const bool kept = !options.value_range ||
                    (value > options.value_range->first && value <= options.value_range->second);
  if (kept) {
    r.values = {value};
    if (options.vectors) r.vectors = {vector};
  }
  return r;
}

// The canonical phase and the accuracy the options ask for, on the finished result. In eigch
// mode the neighbours of a selection come from the full solver on `standard` (values only).
template <typename Standard>
void finish(EigenResult& r, const detail::PairProblem& problem, const EigenOptions& options,
            const Call& call, Neighbours neighbours, bool have_neighbours, Standard standard) {
  if (options.canonical_phase) detail::canonical_phase(r.vectors, r.n);
  if (!options.accuracy) return;
  const bool whole = r.values.size() == static_cast<std::size_t>(r.n);
  if (!whole && !have_neighbours) {
    std::vector<Complex> c = standard();
    solve_full_mode(c, r.n, options, call, &neighbours, false);
  }
  if (whole) neighbours = Neighbours{};
  r.accuracy =
      detail::measure_accuracy(problem, r, neighbours.below, neighbours.above, call.threads);
}

}  // namespace

EigenResult eigenpairs(std::span<const Complex> a, int n, const EigenOptions& options) {
  const Call call = check_arguments(n, options);
  check_matrix(a, n, "a");
  return with_work_storage(n, [&] {
    EigenResult r;
    Neighbours neighbours;
    const bool full = options.orthogonality == Orthogonality::full && n > 1;
    if (n == 1) {
      r = order_one(a[0].real(), Complex(1.0, 0.0), options);
    } else if (full) {
      std::vector<Complex> work(a.begin(), a.end());
      r = solve_full_mode(work, n, options, call, options.accuracy ? &neighbours : nullptr);
    } else {
      r = solve_eigch_mode(call, options, [&](const Call& c) { return solve_standard(a, c); });
    }
    const detail::PairProblem problem{a, {}, {}, n};
    finish(r, problem, options, call, neighbours, full,
           [&] { return std::vector<Complex>(a.begin(), a.end()); });
    return r;
  });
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
    EigenResult r = order_one(a[0].real() / d, Complex(1.0 / std::sqrt(d), 0.0), options);
    const std::vector<Complex> factored = {Complex(1.0 / std::sqrt(d), 0.0)};
    finish(r, detail::PairProblem{a, b, factored, 1}, options, call, Neighbours{}, true,
           [] { return std::vector<Complex>(); });
    return r;
  }
  return with_work_storage(n, [&] {
    EigenResult r;
    Neighbours neighbours;
    const bool full = options.orthogonality == Orthogonality::full;
    std::optional<StandardForm> form;
    if (full || options.accuracy) form = to_standard(a, b, call);
    if (full) {
      StandardForm work = *form;
      r = solve_generalized_full(work, options, call, options.accuracy ? &neighbours : nullptr);
    } else {
      r = solve_eigch_mode(call, options,
                           [&](const Call& c) { return solve_generalized(a, b, c); });
    }
    const detail::PairProblem problem{a, b, form ? std::span<const Complex>(form->b) : b, n};
    finish(r, problem, options, call, neighbours, full, [&] { return form->c; });
    return r;
  });
}

}  // namespace matdiag
