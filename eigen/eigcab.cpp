// eigcab: the generalized problem A x = lambda B x through eigch on
// C = D^(-1/2) L^(-H) A L^(-1) D^(-1/2), B = L^H D L (phases in hermitian_definite.h).
// The two work vectors of the transformation belong to the call and are sized by n, so
// calls may overlap and any order works; they are set aside before anything is touched, so
// that a refused allocation leaves every argument but ierr as it was. An order below one or
// a leading dimension below the order describes no storage the phases could use: then only
// eigch runs, to report the arguments. Otherwise every phase runs whatever eigch decides,
// and the back-transformation reads and writes only rows 1 .. n of the first |k| columns of
// v, inside lda-by-|k|.
#include <cstddef>
#include <memory>
#include <new>

#include "hermitian_definite.h"
#include "matdiag/eigen.h"
#include "message_records.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag {

namespace {

constexpr const char* kNoWorkStorage = "(SUBR. EIGCAB) WORK STORAGE NOT AVAILABLE.";

// eigcab's work, with threads = 1 as eigcab itself; otherwise the transformation and the
// back-transformation share their work among a team and eigch_parallel solves C.
void solve_generalized(Complex* a, Complex* b, int n, int lda, int m, int k, double& eps,
                       Complex* cw, double* e, Complex* v, int& ierr, int* iw, double* w,
                       int threads, const SolverObserver& observer) {
  const bool storage_described = n >= 1 && lda >= n;
  const int team_size = n < detail::kParallelOrder ? 1 : threads;
  if (storage_described) {
    const auto count = static_cast<std::size_t>(n);
    std::unique_ptr<Complex[]> work(new (std::nothrow) Complex[2 * count]);
    if (work == nullptr) {
      ierr = kIerrStorageNotAvailable;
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
