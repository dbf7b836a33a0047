// The C interface of matdiag/matdiag.h: translates the C arguments into a call of the C++
// interface (hermitian.h), copies its results into the caller's arrays and turns every
// exception into a status code and the calling thread's last message. Nothing escapes.
#include "matdiag/matdiag.h"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "matdiag/hermitian.h"

namespace {

using Complex = std::complex<double>;

// Each thread has its own string, so a failure in one thread cannot overwrite the message another
// is about to read. guarded() clears it at the start of every solver call and fills it on failure.
thread_local std::string last_error;

// A failure of the C interface itself, before the C++ interface is called.
struct CallError {
  // guarded() returns this status to the C caller and puts the message in last_error. The type has
  // no standard exception base, so only its own catch clause or the final catch-all can take it.
  int status;
  std::string message;
};

// A negative x would wrap to a huge index, so orders and leading dimensions are range-checked
// before they come here.
std::size_t to_size(std::int64_t x) { return static_cast<std::size_t>(x); }

// The C++ options of a C call.
matdiag::EigenOptions eigen_options(const matdiag_options* given) {
  const matdiag_options o = given != nullptr ? *given : matdiag_default_options();
  matdiag::EigenOptions options;
  options.count = o.count;
  options.vectors = o.vectors != 0;
  options.eps = o.eps;
  options.threads = o.threads;
  // The field arrives from C as a plain number, so a value that matches no enumerator is refused
  // here, before the solver starts.
  switch (o.orthogonality) {
    case MATDIAG_ORTHOGONALITY_EIGCH: options.orthogonality = matdiag::Orthogonality::eigch; break;
    case MATDIAG_ORTHOGONALITY_FULL: options.orthogonality = matdiag::Orthogonality::full; break;
    default:
      throw CallError{MATDIAG_INVALID_ARGUMENT,
                      "matdiag: orthogonality = " + std::to_string(o.orthogonality) +
                          " is neither MATDIAG_ORTHOGONALITY_EIGCH nor MATDIAG_ORTHOGONALITY_FULL"};
  }
  // Each range has its own flag, since no pair of bounds could stand for "not given". If both
  // flags are set, both ranges are passed on.
  if (o.use_index_range != 0) options.index_range = std::pair{o.index_first, o.index_last};
  if (o.use_value_range != 0) options.value_range = std::pair{o.value_low, o.value_high};
  options.canonical_phase = o.canonical_phase != 0;
  options.accuracy = o.accuracy != 0;
  if (o.observer != nullptr) {
    // The function pointer and context are captured by value because `o` is gone once this
    // function returns. The context itself stays the caller's and must live through the solve. A
    // zero from the C callback becomes false, any other value true.
    options.observer = [observer = o.observer, context = o.observer_context](
                           matdiag::SolverPhase phase, long long done, long long total) {
      return observer(context, static_cast<int>(phase), done, total) != 0;
    };
  }
  return options;
}

void check_order(std::int64_t n) {
  // The upper limit protects the later cast to int: with a 32-bit int, n = 2147483648 is refused
  // rather than wrapped.
  if (n < 1 || n > std::numeric_limits<int>::max()) {
    throw CallError{MATDIAG_INVALID_ARGUMENT,
                    "matdiag: order n = " + std::to_string(n) + " is not a positive int"};
  }
}

// The n-by-n matrix of x (interleaved, leading dimension ld): the caller's own storage when
// it is contiguous, else a copy in `copy`.
std::span<const Complex> matrix_of(const double* x, std::int64_t n, std::int64_t ld,
                                   const char* name, std::vector<Complex>& copy) {
  if (x == nullptr) {
    throw CallError{MATDIAG_INVALID_ARGUMENT, std::string("matdiag: ") + name + " is NULL"};
  }
  // As n is at least 1 by now, this also refuses a zero or negative ld.
  if (ld < n) {
    throw CallError{MATDIAG_INVALID_ARGUMENT, std::string("matdiag: leading dimension of ") + name +
                                                  " = " + std::to_string(ld) +
                                                  " is below the order " + std::to_string(n)};
  }
  // std::complex<double> stores the real part and then the imaginary part, so element k is the
  // pair x[2k], x[2k+1].
  const auto* elements = reinterpret_cast<const Complex*>(x);
  const std::size_t order = to_size(n);
  if (ld == n) return {elements, order * order};
  copy.resize(order * order);
  for (std::size_t j = 0; j < order; ++j) {
    // Columns are packed without the padding rows. With n = 2 and ld = 3, elements 3 and 4 (column
    // 1) go to copy[2] and copy[3], and element 2 is skipped.
    for (std::size_t i = 0; i < order; ++i) copy[i + j * order] = elements[i + j * to_size(ld)];
  }
  // The span returned points into `copy`, so the caller must keep that vector alive and unresized
  // until the solve ends.
  return copy;
}

// Copies the figures of one array into the caller's (when it wants them).
void copy_figures(const std::vector<double>& from, double* to) {
  if (to != nullptr) std::copy(from.begin(), from.end(), to);
}

// The results into the caller's arrays.
void write_results(const matdiag::EigenResult& r, double* values, double* vectors, std::int64_t ldv,
                   std::int64_t* found, matdiag_accuracy* accuracy) {
  const std::size_t count = r.values.size();
  const std::size_t order = static_cast<std::size_t>(r.n);
  // This is tested before the first write, so a refusal here leaves all the caller's arrays as
  // they were. A result without vectors accepts a NULL array and any ldv.
  if (!r.vectors.empty() && (vectors == nullptr || ldv < r.n)) {
    throw CallError{MATDIAG_INVALID_ARGUMENT,
                    "matdiag: vectors wanted, but the vector array is NULL or its leading "
                    "dimension below the order"};
  }
  // No array length is passed in, so the caller must provide room for as many values as the solve
  // can return.
  for (std::size_t j = 0; j < count; ++j) values[j] = r.values[j];
  if (!r.vectors.empty()) {
    auto* v = reinterpret_cast<Complex*>(vectors);
    for (std::size_t j = 0; j < count; ++j) {
      // Rows from the order up to ldv are left untouched. With order 2 and ldv = 3, column 1
      // starts at v[3], which is vectors[6].
      for (std::size_t i = 0; i < order; ++i) v[i + j * to_size(ldv)] = r.vectors[i + j * order];
    }
  }
  if (accuracy != nullptr && r.accuracy) {
    copy_figures(r.accuracy->residual, accuracy->residual);
    copy_figures(r.accuracy->gap, accuracy->gap);
    copy_figures(r.accuracy->value_bound, accuracy->value_bound);
    copy_figures(r.accuracy->angle_bound, accuracy->angle_bound);
    accuracy->orthogonality = r.accuracy->orthogonality;
  }
  if (found != nullptr) *found = static_cast<std::int64_t>(count);
}

// Runs `solve`, which returns the C++ result, and hands it to the caller's arrays; every
// exception becomes a status and the thread's last message.
template <typename Solve>
int guarded(double* values, double* vectors, std::int64_t ldv, std::int64_t* found,
            matdiag_accuracy* accuracy, Solve solve) noexcept {
  last_error.clear();
  int status = MATDIAG_OK;
  try {
    // Tested ahead of solve(), so a missing array costs no computation.
    if (values == nullptr) throw CallError{MATDIAG_INVALID_ARGUMENT, "matdiag: values is NULL"};
    // solve() runs as an argument inside the try block, so its exceptions reach the clauses below.
    // These are tried from top to bottom: the particular types must stay above std::runtime_error,
    // which would otherwise take any of them derived from it.
    write_results(solve(), values, vectors, ldv, found, accuracy);
  } catch (const CallError& e) {
    status = e.status;
    last_error = e.message;
  } catch (const std::invalid_argument& e) {
    status = MATDIAG_INVALID_ARGUMENT;
    last_error = e.what();
  } catch (const matdiag::NotPositiveDefiniteError& e) {
    status = MATDIAG_NOT_POSITIVE_DEFINITE;
    last_error = e.what();
  } catch (const matdiag::CancelledError& e) {
    status = MATDIAG_CANCELLED;
    last_error = e.what();
  } catch (const matdiag::WorkStorageError& e) {
    status = MATDIAG_NO_MEMORY;
    last_error = e.what();
  } catch (const std::bad_alloc&) {
    status = MATDIAG_NO_MEMORY;
  } catch (const std::runtime_error& e) {
    status = MATDIAG_SOLVER_REFUSED;
    last_error = e.what();
  } catch (...) {
    // Takes whatever is left, for instance a std::length_error from a vector, which is not a
    // runtime_error.
    status = MATDIAG_INTERNAL_ERROR;
  }
  // The bad_alloc and catch-all clauses set no message, so the general text for the status is
  // used.
  if (status != MATDIAG_OK && last_error.empty()) {
    try {
      // The assignment may itself run out of memory. An exception leaving this noexcept function
      // would end the program, so it is dropped and the status is still returned.
      last_error = matdiag_error_message(status);
    } catch (...) {}
  }
  return status;
}

}  // namespace

extern "C" {

matdiag_options matdiag_default_options(void) {
  const matdiag_options options = MATDIAG_DEFAULT_OPTIONS;
  return options;
}

int matdiag_eigh(int64_t n, const double* a, int64_t lda, const matdiag_options* options,
                 double* values, double* vectors, int64_t ldv, int64_t* found,
                 matdiag_accuracy* accuracy) {
  return guarded(values, vectors, ldv, found, accuracy, [&] {
    // Options are converted before n is checked, so if both are bad the message is about the
    // options.
    const matdiag::EigenOptions o = eigen_options(options);
    check_order(n);
    // Declared inside the lambda so that a packed copy outlives the eigenpairs() call reading it.
    std::vector<Complex> copy_a;
    return matdiag::eigenpairs(matrix_of(a, n, lda, "a", copy_a), static_cast<int>(n), o);
  });
}

int matdiag_eigh_generalized(int64_t n, const double* a, int64_t lda, const double* b, int64_t ldb,
                             const matdiag_options* options, double* values, double* vectors,
                             int64_t ldv, int64_t* found, matdiag_accuracy* accuracy) {
  return guarded(values, vectors, ldv, found, accuracy, [&] {
    const matdiag::EigenOptions o = eigen_options(options);
    check_order(n);
    // Two vectors, because both matrices are read during the same call. Either may be used in
    // place while the other is copied.
    std::vector<Complex> copy_a, copy_b;
    return matdiag::generalized_eigenpairs(matrix_of(a, n, lda, "a", copy_a),
                                           matrix_of(b, n, ldb, "b", copy_b), static_cast<int>(n),
                                           o);
  });
}

// The texts are string literals, so the pointer stays valid and must not be freed. An unknown
// status still gives a text, never NULL.
const char* matdiag_error_message(int status) {
  switch (status) {
    case MATDIAG_OK: return "no error";
    case MATDIAG_INVALID_ARGUMENT: return "invalid argument";
    case MATDIAG_NOT_POSITIVE_DEFINITE: return "B is not positive definite";
    case MATDIAG_SOLVER_REFUSED: return "the solver refused the problem";
    case MATDIAG_NO_MEMORY: return "no memory for the work storage";
    case MATDIAG_NOT_SUPPORTED: return "option not offered by this build";
    case MATDIAG_CANCELLED: return "cancelled";
    case MATDIAG_INTERNAL_ERROR: return "internal error";
    default: return "unknown status code";
  }
}

// The pointer leads into the thread's own string, so the caller should copy the text before this
// thread's next solver call. After a success it is an empty string, not NULL.
const char* matdiag_last_error(void) { return last_error.c_str(); }

}  // extern "C"
