// eigch: selected eigenvalues and eigenvectors of a complex Hermitian matrix. The routine
// reads as its list of phases; each phase lives in a file of its own (phases.h).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "hermitian_definite.h"
#include "matdiag/eigen.h"
#include "message_records.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag {

namespace {

constexpr const char* kInvalidArgument = "(SUBR. EIGCH) INVALID ARGUMENT.";
constexpr const char* kNoWorkStorage = "(SUBR. EIGCAB) WORK STORAGE NOT AVAILABLE.";
constexpr double kDefaultEps = 1e-14;
constexpr double kClosenessFactor = 1e-14;
// Below this order a solve takes well under a millisecond and threads do not pay.
constexpr int kParallelOrder = 100;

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
    detail::send_list_message(kInvalidArgument, n, m);
    return false;
  }
  const std::int64_t abs_m = m < 0 ? -static_cast<std::int64_t>(m) : m;
  const std::int64_t abs_k = k < 0 ? -static_cast<std::int64_t>(k) : k;
  if (lda < n || n < abs_m || abs_m < abs_k) {
    ierr = 2;
    detail::send_list_message(kInvalidArgument, lda, n, magnitude_item(m), magnitude_item(k));
    return false;
  }
  return true;
}

// The phases on a matrix of ordinary size, eps after the default rule.
void run_phases(Complex* a, int n, int lda, int m, int k, double eps, double* w, int* iw, double* e,
                Complex* v, const detail::ExecutionPolicy& policy) {
  const detail::Matrix<Complex> a_mat(a, lda), v_mat(v, lda);
  const detail::Matrix<double> w_mat(w, lda);
  double bound = 0.0;
  if (n == 2) {
    detail::solve_order_two(a_mat, m, w_mat, e);
  } else {
    detail::reduce_to_tridiagonal(a_mat, n, w_mat, policy);
    if (policy.stopped()) return;
    if (detail::bisect_with_vectors(a_mat, w_mat, n, m, k, eps, kClosenessFactor, e, iw, v_mat,
                                    policy)) {
      return;
    }
    bound = detail::bisect_eigenvalues(w_mat, n, m, eps, e, policy);
  }
  if (k == 0 || policy.stopped()) return;

  // Order two has no bisection; its bound follows the same row-sum rule.
  if (n == 2) bound = detail::norm_bound(w_mat, 2);
  detail::inverse_iterate(w_mat, n, k, e, eps, bound * kClosenessFactor, iw, v_mat, policy);
  if (policy.stopped()) return;
  detail::back_transform(a_mat, n, w_mat, k, e, eps, v_mat, policy);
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
  policy.observer = observer;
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
  if (eps < 0) eps = kDefaultEps;
  // Threads for the phases, none for orders too small to pay for them.
  ExecutionPolicy policy = given;
  ThreadTeam team(n < kParallelOrder ? 1 : given.threads);
  if (team.size() > 1) policy.team = &team;

  // A matrix far outside the phases' range runs scaled by 2^-t, exactly; its eigenvalues are
  // scaled back, its vectors are the scaled run's.
  const int t = range_exponent(Matrix<const Complex>(a, lda), n);
  if (t != 0) scale_lower(Matrix<Complex>(a, lda), n, -t);
  run_phases(a, n, lda, m, k, eps, w, iw, e, v, policy);
  if (t != 0 && !policy.stopped()) {
    const int count = m < 0 ? -m : m;
    for (int j = 0; j < count; ++j) e[j] = times_power_of_two(e[j], t);
  }
}

// eigcab: the generalized problem A x = lambda B x through eigch on
// C = D^(-1/2) L^(-H) A L^(-1) D^(-1/2), B = L^H D L (phases in hermitian_definite.h).
// The two work vectors of the transformation belong to the call and are sized by n, so
// calls may overlap and any order works; they are set aside before anything is touched, so
// that a refused allocation leaves every argument but ierr as it was. An order below one or
// a leading dimension below the order describes no storage the phases could use: then only
// eigch runs, to report the arguments. Otherwise every phase runs whatever eigch decides,
// and the back-transformation reads and writes only rows 1 .. n of the first |k| columns of
// v, inside lda-by-|k|.
namespace {

// eigcab's work, with threads = 1 as eigcab itself; otherwise the transformation and the
// back-transformation share their work among a team and eigch_parallel solves C.
void solve_generalized(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps,
                       Complex* cw, double* e, Complex* v, int& ierr, int* iw, double* w,
                       int threads, const SolverObserver& observer) {
  const bool storage_described = n >= 1 && lda >= n;
  const int team_size = n < kParallelOrder ? 1 : threads;
  if (storage_described) {
    const auto count = static_cast<std::size_t>(n);
    std::unique_ptr<Complex[]> work(new (std::nothrow) Complex[2 * count]);
    if (work == nullptr) {
      ierr = 3;
      detail::send_list_message(kNoWorkStorage, n);
      return;
    }
    const detail::Matrix<Complex> a_mat(a, lda), b_mat(b, lda);
    detail::factor_hermitian_definite(b_mat, n, cw, ierr);
    detail::ThreadTeam team(team_size);
    detail::transform_to_standard(a_mat, b_mat, n, work.get(), work.get() + count,
                                  team.size() > 1 ? &team : nullptr);
    detail::scale_to_standard(a_mat, b_mat, cw, n);
  }
  bool cancelled = false;
  if (!observer) {
    if (threads == 1) {
      eigch(a, n, lda, m, k, eps, w, iw, e, v, ierr);
    } else {
      eigch_parallel(a, n, lda, m, k, eps, w, iw, e, v, ierr, threads);
    }
  } else {
    const SolverObserver watch = [&](SolverPhase phase, long long done, long long total) {
      cancelled = !observer(phase, done, total);
      return !cancelled;
    };
    eigch_parallel(a, n, lda, m, k, eps, w, iw, e, v, ierr, threads, watch);
  }
  if (k == 0 || !storage_described || cancelled) return;
  const long long count = k < 0 ? -static_cast<long long>(k) : k;
  detail::ThreadTeam team(team_size);
  detail::back_transform_generalized(detail::Matrix<Complex>(v, lda),
                                     detail::Matrix<const Complex>(b, lda), n, count,
                                     team.size() > 1 ? &team : nullptr);
}

}  // namespace

void eigcab(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps, Complex* cw,
            double* e, Complex* v, int& ierr, int* iw, double* w) {
  solve_generalized(a, b, n, lda, m, k, eps, cw, e, v, ierr, iw, w, 1, SolverObserver{});
}

void eigcab_parallel(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps, Complex* cw,
                     double* e, Complex* v, int& ierr, int* iw, double* w, int threads) {
  solve_generalized(a, b, n, lda, m, k, eps, cw, e, v, ierr, iw, w,
                    detail::requested_threads(threads), SolverObserver{});
}

void eigcab_parallel(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps, Complex* cw,
                     double* e, Complex* v, int& ierr, int* iw, double* w, int threads,
                     const SolverObserver& observer) {
  solve_generalized(a, b, n, lda, m, k, eps, cw, e, v, ierr, iw, w,
                    detail::requested_threads(threads), observer);
}

}  // namespace matdiag
