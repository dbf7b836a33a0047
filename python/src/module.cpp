// _matdiag: the extension module behind the Python package matdiag (matdiag/__init__.py
// checks and converts the arguments and raises the package's errors). The solves run with the
// interpreter lock released; a long one runs on threads of its own while the calling thread
// looks for signals every kSignalPoll, so that Ctrl-C cancels it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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

// solve(a, b, count, vectors, eps, threads) -> (values, vectors, failure): a and b (or None)
// complex128 arrays of shape (s, n, n), any strides; values (s, k) and vectors (s, n, k) or
// None; failure None or (kind, index, message).
py::tuple solve(const ComplexArray& a, const py::object& b_object, int count, bool vectors,
                double eps, int threads) {
  BatchProblem p;
  p.n = static_cast<int>(a.shape(1));
  p.a = stack_of(a);
  ComplexArray b;
  if (!b_object.is_none()) {
    b = b_object.cast<ComplexArray>();
    p.b = stack_of(b);
  }
  p.options.count = count;
  p.options.vectors = vectors;
  p.options.eps = eps;
  p.options.threads = threads;
  p.columns = count == 0 ? p.n : (count < 0 ? -count : count);
  const auto s = static_cast<py::ssize_t>(p.a.count);
  py::array_t<double> values({s, static_cast<py::ssize_t>(p.columns)});
  py::object vector_result = py::none();
  p.values = values.mutable_data();
  if (vectors) {
    ComplexArray v({s, static_cast<py::ssize_t>(p.n), static_cast<py::ssize_t>(p.columns)});
    p.vectors = v.mutable_data();
    vector_result = v;
  }
  const int workers = parallel_threads(threads);
  Failure failure;
  if (p.a.count * static_cast<std::size_t>(p.n) * static_cast<std::size_t>(p.n) < kSmallProblem) {
    py::gil_scoped_release release;
    failure = solve_batch(p, workers, std::atomic<bool>{false});
  } else {
    failure = solve_watched(p, workers);
  }
  if (failure.kind == FailureKind::kNone) return py::make_tuple(values, vector_result, py::none());
  static const char* const kKinds[] = {
      "none", "invalid", "not_positive_definite", "refused", "no_memory", "cancelled", "internal"};
  return py::make_tuple(
      py::none(), py::none(),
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
        py::arg("vectors"), py::arg("eps"), py::arg("threads"),
        "Solves a stack of shape (s, n, n); returns (values, vectors, failure).");
  m.def("read_input", &matdiag::python::read_input, py::arg("path"),
        "Reads a matrix.in with the program's reader; returns (n, eps, title_a, title_b, a, b, "
        "error).");
  m.def("parse_results", &matdiag::python::parse_results_text, py::arg("text"),
        "Parses the bytes of a matrix.out; returns (values, vectors, error).");
  m.def(
      "available_threads", [] { return matdiag::parallel_threads(0); },
      "The number of processors the process may run on.");
}
