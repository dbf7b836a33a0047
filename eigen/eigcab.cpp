// eigch: selected eigenvalues and eigenvectors of a complex Hermitian matrix. The routine
// reads as its list of phases; each phase lives in a file of its own (phases.h).
#include <cstdint>

#include "matdiag/eigen.h"
#include "matdiag/textio/unit.h"
#include "phases.h"

namespace matdiag {

namespace {

constexpr const char* kInvalidArgument = "(SUBR. EIGCH) INVALID ARGUMENT.";
constexpr double kDefaultEps = 1e-14;
constexpr double kClosenessFactor = 1e-14;

// |x| as a 32-bit integer item for the message record. The comparisons use the true
// magnitude (64-bit); only -2147483648, whose magnitude has no 32-bit value, is shown
// as itself.
std::int32_t magnitude_item(int x) {
  return x < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(x)) : x;
}

// The argument checks, in order; on failure writes the message record, sets ierr := 2 and
// returns false.
bool arguments_valid(int n, int lda, int m, int k, int& ierr) {
  if (n < 2 || m == 0) {
    ierr = 2;
    textio::write_list(textio::kStdoutUnit, kInvalidArgument, n, m);
    return false;
  }
  const std::int64_t abs_m = m < 0 ? -static_cast<std::int64_t>(m) : m;
  const std::int64_t abs_k = k < 0 ? -static_cast<std::int64_t>(k) : k;
  if (lda < n || n < abs_m || abs_m < abs_k) {
    ierr = 2;
    textio::write_list(textio::kStdoutUnit, kInvalidArgument, lda, n, magnitude_item(m),
                       magnitude_item(k));
    return false;
  }
  return true;
}

}  // namespace

void eigch(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw,
           double* e, Complex* v, int& ierr) {
  if (!arguments_valid(n, lda, m, k, ierr)) return;
  if (eps < 0) eps = kDefaultEps;

  double bound = 0.0;
  if (n == 2) {
    detail::solve_order_two(a, lda, m, w, e);
  } else {
    detail::reduce_to_tridiagonal(a, n, lda, w);
    bound = detail::bisect_eigenvalues(w, n, lda, m, eps, e);
  }
  if (k == 0) return;

  // Order two has no bisection; its bound follows the same row-sum rule.
  if (n == 2) bound = detail::norm_bound(w, 2, lda);
  const int count = k < 0 ? -k : k;
  detail::inverse_iterate(w, n, lda, count, e, bound * kClosenessFactor, iw, v);
  detail::back_transform(a, n, lda, w, k, e, eps, v);
}

}  // namespace matdiag
