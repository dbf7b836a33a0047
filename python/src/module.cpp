// _matdiag: the extension module behind the Python package matdiag (matdiag/__init__.py
// checks and converts the arguments and raises the package's errors). The solves run with the
// interpreter lock released; a long one runs on threads of its own while the calling thread
// looks for signals every kSignalPoll, so that Ctrl-C cancels it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch.h"
#include "files.h"
#include "matdiag/eigen.h"
#include "matdiag/hermitian.h"

namespace py = pybind11;

namespace matdiag::python {

namespace {

using ComplexArray = py::array_t<Complex>;

// How often the calling thread looks for a signal while the solve runs.
constexpr std::chrono::milliseconds kSignalPoll{50};
// Problems below this many matrix elements in all take well under a millisecond: solved on the
// calling thread without looking for signals.
constexpr std::size_t kSmallProblem = 100 * 100;

// The column-major n-by-n matrix x (empty: zeros) as an (n, n) array in Fortran order.
ComplexArray fortran_matrix(py::ssize_t n, const std::vector<Complex>& x) {
  const auto size = static_cast<py::ssize_t>(sizeof(Complex));
  ComplexArray m({n, n}, {size, size * n});
  if (x.empty()) {
    std::fill_n(m.mutable_data(), n * n, Complex());
  } else {
    std::copy(x.begin(), x.end(), m.mutable_data());
  }
  return m;
}

StridedStack stack_of(const ComplexArray& x) {
  StridedStack s;
  s.data = reinterpret_cast<const char*>(x.data());
  for (int d = 0; d < 3; ++d) s.stride[d] = x.strides(d);
  s.count = static_cast<std::size_t>(x.shape(0));
  return s;
}

// Runs the batch on a thread of its own while this thread, with the lock, looks for signals;
// a signal whose handler raises (KeyboardInterrupt) cancels the batch and is raised here once
// the threads have stopped.
Failure solve_watched(const BatchProblem& problem, int workers) {
  std::atomic<bool> cancel{false};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  Failure failure;
  std::thread solver([&] {
    Failure f = solve_batch(problem, workers, cancel);
    std::lock_guard<std::mutex> guard(lock);
    failure = std::move(f);
    done = true;
    finished.notify_one();
  });
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> guard(lock);
    while (!finished.wait_for(guard, kSignalPoll, [&] { return done; })) {
      if (interrupted) continue;
      guard.unlock();
      {
        py::gil_scoped_acquire acquire;
        interrupted = PyErr_CheckSignals() != 0;
      }
      if (interrupted) cancel = true;
      guard.lock();
    }
  }
  solver.join();
  if (interrupted) throw py::error_already_set();
  return failure;
}

// The options of solve() in the C++ interface's terms; index_range and value_range None or a
// pair.
EigenOptions options_of(int count, bool vectors, double eps, int threads, bool full,
                        const py::object& index_range, const py::object& value_range,
                        bool canonical_phase, bool accuracy) {
  EigenOptions o;
  o.count = count;
  o.vectors = vectors;
  o.eps = eps;
  o.threads = threads;
  o.orthogonality = full ? Orthogonality::full : Orthogonality::eigch;
  if (!index_range.is_none()) o.index_range = index_range.cast<std::pair<int, int>>();
  if (!value_range.is_none()) o.value_range = value_range.cast<std::pair<double, double>>();
  o.canonical_phase = canonical_phase;
  o.accuracy = accuracy;
  return o;
}

// The figures `field` of every result's accuracy as an (s, k) array.
py::array_t<double> stacked_figures(const std::vector<EigenResult>& results, std::size_t k,
                                    std::vector<double> EigenAccuracy::*field) {
  py::array_t<double> x({static_cast<py::ssize_t>(results.size()), static_cast<py::ssize_t>(k)});
  double* out = x.mutable_data();
  for (const EigenResult& r : results) out = std::copy_n(((*r.accuracy).*field).data(), k, out);
  return x;
}

// The pairs each matrix of an empty stack would have: the selection's size (a value range
// takes a single matrix, never an empty stack).
std::size_t pairs_of_empty_stack(const EigenOptions& o, int n) {
  if (o.index_range)
    return static_cast<std::size_t>(o.index_range->second - o.index_range->first + 1);
  return static_cast<std::size_t>(o.count == 0 ? n : (o.count < 0 ? -o.count : o.count));
}

// The results of a stack as (values (s, k), vectors (s, n, k) or None, accuracy or None); every
// result holds k pairs.
py::tuple stacked_results(const std::vector<EigenResult>& results, std::size_t n, std::size_t k,
                          const EigenOptions& options) {
  const auto s = static_cast<py::ssize_t>(results.size());
  py::array_t<double> values({s, static_cast<py::ssize_t>(k)});
  double* v = values.mutable_data();
  for (const EigenResult& r : results) v = std::copy_n(r.values.data(), k, v);
  py::object vector_result = py::none();
  if (options.vectors) {
    ComplexArray x({s, static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k)});
    Complex* out = x.mutable_data();
    for (const EigenResult& r : results) {
      for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t i = 0; i < n; ++i) out[i * k + j] = r.vectors[i + j * n];
      }
      out += n * k;
    }
    vector_result = x;
  }
  py::object accuracy = py::none();
  if (options.accuracy) {
    py::array_t<double> orthogonality(s);
    for (py::ssize_t i = 0; i < s; ++i) {
      orthogonality.mutable_at(i) = results[static_cast<std::size_t>(i)].accuracy->orthogonality;
    }
    accuracy =
        py::make_tuple(stacked_figures(results, k, &EigenAccuracy::residual),
                       stacked_figures(results, k, &EigenAccuracy::gap),
                       stacked_figures(results, k, &EigenAccuracy::value_bound),
                       stacked_figures(results, k, &EigenAccuracy::angle_bound), orthogonality);
  }
  return py::make_tuple(values, vector_result, accuracy);
}

// solve(a, b, count, vectors, eps, threads, full, index_range, value_range, canonical_phase,
// accuracy) -> (values, vectors, accuracy, failure): a and b (or None) complex128 arrays of
// shape (s, n, n), any strides; values (s, k), vectors (s, n, k) or None, accuracy None or
// (residual, gap, value_bound, angle_bound, each (s, k), orthogonality (s,)); failure None or
// (kind, index, message). Every matrix of a stack must select the same number k of pairs.
py::tuple solve(const ComplexArray& a, const py::object& b_object, int count, bool vectors,
                double eps, int threads, bool full, const py::object& index_range,
                const py::object& value_range, bool canonical_phase, bool accuracy) {
  BatchProblem p;
  p.n = static_cast<int>(a.shape(1));
  p.a = stack_of(a);
  ComplexArray b;
  if (!b_object.is_none()) {
    b = b_object.cast<ComplexArray>();
    p.b = stack_of(b);
  }
  p.options = options_of(count, vectors, eps, threads, full, index_range, value_range,
                         canonical_phase, accuracy);
  std::vector<EigenResult> results(p.a.count);
  p.results = results.data();
  const int workers = parallel_threads(threads);
  Failure failure;
  if (p.a.count * static_cast<std::size_t>(p.n) * static_cast<std::size_t>(p.n) < kSmallProblem) {
    py::gil_scoped_release release;
    failure = solve_batch(p, workers, std::atomic<bool>{false});
  } else {
    failure = solve_watched(p, workers);
  }
  const std::size_t k =
      results.empty() ? pairs_of_empty_stack(p.options, p.n) : results.front().values.size();
  for (std::size_t s = 0; failure.kind == FailureKind::kNone && s < results.size(); ++s) {
    if (results[s].values.size() != k) {
      failure = Failure{FailureKind::kInvalidArgument, s,
                        "the matrices of a stack select different numbers of eigenvalues"};
    }
  }
  if (failure.kind == FailureKind::kNone) {
    const py::tuple r = stacked_results(results, static_cast<std::size_t>(p.n), k, p.options);
    return py::make_tuple(r[0], r[1], r[2], py::none());
  }
  static const char* const kKinds[] = {
      "none", "invalid", "not_positive_definite", "refused", "no_memory", "cancelled", "internal"};
  return py::make_tuple(
      py::none(), py::none(), py::none(),
      py::make_tuple(kKinds[static_cast<int>(failure.kind)], failure.index, failure.message));
}

// read_input(path) -> (n, eps, title_a, title_b, a, b, error): a and b (n, n) complex128;
// error None, or the reader's report.
py::tuple read_input(const std::string& path) {
  InputFile f;
  {
    py::gil_scoped_release release;
    f = read_input_file(path);
  }
  if (!f.error.empty()) return py::make_tuple(0, 0.0, "", "", py::none(), py::none(), f.error);
  const auto n = static_cast<py::ssize_t>(f.n < 0 ? 0 : f.n);
  return py::make_tuple(f.n, f.eps, f.title_a, f.title_b, fortran_matrix(n, f.a),
                        fortran_matrix(n, f.b), py::none());
}

// parse_results(text) -> (values, vectors, error): values (n,), vectors (n, n) complex128;
// error None, or "line <number>: <what>".
py::tuple parse_results_text(const py::bytes& text) {
  char* data = nullptr;
  py::ssize_t size = 0;
  if (PyBytes_AsStringAndSize(text.ptr(), &data, &size) != 0) throw py::error_already_set();
  ResultFile r;
  {
    py::gil_scoped_release release;
    r = parse_results(std::string_view(data, static_cast<std::size_t>(size)));
  }
  if (!r.error.empty()) return py::make_tuple(py::none(), py::none(), r.error);
  const auto n = static_cast<py::ssize_t>(r.n);
  py::array_t<double> values(n);
  std::copy(r.values.begin(), r.values.end(), values.mutable_data());
  return py::make_tuple(values, fortran_matrix(n, r.vectors), py::none());
}

}  // namespace

}  // namespace matdiag::python

PYBIND11_MODULE(_matdiag, m) {
  m.doc() = "The solver behind the matdiag package; use the functions of matdiag instead.";
  m.def("solve", &matdiag::python::solve, py::arg("a"), py::arg("b"), py::arg("count"),
        py::arg("vectors"), py::arg("eps"), py::arg("threads"), py::arg("full"),
        py::arg("index_range"), py::arg("value_range"), py::arg("canonical_phase"),
        py::arg("accuracy"),
        "Solves a stack of shape (s, n, n); returns (values, vectors, accuracy, failure).");
  m.def("read_input", &matdiag::python::read_input, py::arg("path"),
        "Reads a matrix.in with the program's reader; returns (n, eps, title_a, title_b, a, b, "
        "error).");
  m.def("parse_results", &matdiag::python::parse_results_text, py::arg("text"),
        "Parses the bytes of a matrix.out; returns (values, vectors, error).");
  m.def(
      "available_threads", [] { return matdiag::parallel_threads(0); },
      "The number of processors the process may run on.");
}
