// eigch: selected eigenvalues and eigenvectors of a complex Hermitian matrix. The routine
// reads as its list of phases; each phase lives in a file of its own (phases.h).
#include <cstdint>

#include "matdiag/eigen.h"
#include "message_records.h"
#include "phases.h"
#include "thread_team.h"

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

// The argument checks, in order; on failure writes the message record, sets ierr :=
// kIerrInvalidArguments and returns false.
bool arguments_valid(int n, int lda, int m, int k, int& ierr) {
  if (n < 2 || m == 0) {
    ierr = kIerrInvalidArguments;
    detail::send_list_message(kInvalidArgument, n, m);
    return false;
  }
  const std::int64_t abs_m = m < 0 ? -static_cast<std::int64_t>(m) : m;
  const std::int64_t abs_k = k < 0 ? -static_cast<std::int64_t>(k) : k;
  if (lda < n || n < abs_m || abs_m < abs_k) {
    ierr = kIerrInvalidArguments;
    detail::send_list_message(kInvalidArgument, lda, n, magnitude_item(m), magnitude_item(k));
    return false;
  }
  return true;
}

// The phases on a matrix of ordinary size, eps after the default rule.
void run_phases(Complex* a, int n, int lda, const detail::Selection& s, double eps, double* w,
                int* iw, double* e, Complex* v, const detail::ExecutionPolicy& policy) {
  const detail::Matrix<Complex> a_mat(a, lda), v_mat(v, lda);
  const detail::Matrix<double> w_mat(w, lda);
  double bound = 0.0;
  if (n == 2) {
    detail::solve_order_two(a_mat, s, w_mat, e);
  } else {
    detail::reduce_to_tridiagonal(a_mat, n, w_mat, policy);
    if (policy.stopped()) return;
    if (detail::bisect_with_vectors(a_mat, w_mat, n, s, eps, kClosenessFactor, e, iw, v_mat,
                                    policy)) {
      return;
    }
    bound = detail::bisect_eigenvalues(w_mat, n, s, eps, e, policy);
  }
  if (s.vectors == 0 || policy.stopped()) return;

  // Order two has no bisection; its bound follows the same row-sum rule.
  if (n == 2) bound = detail::norm_bound(w_mat, 2);
  detail::inverse_iterate(w_mat, n, s, e, eps, bound * kClosenessFactor, iw, v_mat, policy);
  if (policy.stopped()) return;
  detail::back_transform(a_mat, n, w_mat, s, e, eps, v_mat, policy);
}

}  // namespace

void eigch(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw, double* e,
           Complex* v, int& ierr) {
  detail::solve_hermitian(a, n, lda, m, k, eps, w, iw, e, v, ierr, detail::ExecutionPolicy{});
}

void eigch_parallel(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw,
                    double* e, Complex* v, int& ierr, int threads) {
  eigch_parallel(a, n, lda, m, k, eps, w, iw, e, v, ierr, threads, SolverObserver{});
}

void eigch_parallel(Complex* a, int n, int lda, int m, int k, double& eps, double* w, int* iw,
                    double* e, Complex* v, int& ierr, int threads, const SolverObserver& observer) {
  std::atomic<bool> cancelled{false};
  detail::ExecutionPolicy policy;
  policy.threads = detail::requested_threads(threads);
  policy.observer = &observer;
  policy.cancelled = &cancelled;
  policy.may_allocate = true;
  detail::solve_hermitian(a, n, lda, m, k, eps, w, iw, e, v, ierr, policy);
  if (cancelled.load()) ierr = kIerrCancelled;
}

int parallel_threads(int threads) { return detail::requested_threads(threads); }

void detail::solve_hermitian(Complex* a, int n, int lda, int m, int k, double& eps, double* w,
                             int* iw, double* e, Complex* v, int& ierr,
                             const ExecutionPolicy& given) {
  if (!arguments_valid(n, lda, m, k, ierr)) return;
  const Selection selection = Selection::of(m, k);
  if (eps < 0) eps = kDefaultEps;
  // Threads for the phases, none for orders too small to pay for them.
  ExecutionPolicy policy = given;
  ThreadTeam team(n < kParallelOrder ? 1 : given.threads);
  if (team.size() > 1) policy.team = &team;

  // A matrix far outside the phases' range runs scaled by 2^-t, exactly; its eigenvalues are
  // scaled back, its vectors are the scaled run's.
  const int t = range_exponent(Matrix<const Complex>(a, lda), n);
  if (t != 0) scale_lower(Matrix<Complex>(a, lda), n, -t);
  run_phases(a, n, lda, selection, eps, w, iw, e, v, policy);
  if (t != 0 && !policy.stopped()) {
    for (int j = 0; j < selection.values; ++j) e[j] = times_power_of_two(e[j], t);
  }
}

}  // namespace matdiag
