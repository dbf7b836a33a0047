// Benchmarks of the Hermitian eigensolver eigch beside LAPACK on the same matrices, all in
// one thread. Built twice (bench/CMakeLists.txt): eigen_bench_refblas against the reference
// LAPACK and BLAS, eigen_bench_openblas against OpenBLAS; the context line "lapack" names
// the library that supplied zheevd_.
//
//   BM_Eigch/n          eigch, n = m = k (all eigenvalues, largest first, unit vectors)
//   BM_Zheevx/n         zheevx, JOBZ='V', RANGE='A', ABSTOL=0
//   BM_Zheevd/n         zheevd, JOBZ='V'
//   BM_EigchVsZheevd/n  eigch and zheevd alternately; counters: each one's fastest call, ratio
//   BM_EigchReduce/n    eigch's phases one at a time: reduction, bisection (all n
//   BM_EigchBisect/n    eigenvalues), inverse iteration (n vectors), back-transformation
//   BM_EigchInverse/n   and normalization
//   BM_EigchBackTransform/n
// n = 50, 100, 200, 400. Every iteration starts from a fresh copy of the same seeded random
// Hermitian matrix (the copy is timed for every routine alike).
//
//   BM_Eigcab/n           eigcab, n = m = k, B = the random matrix of order n plus 2n I
//   BM_EigcabTransform/n  its transformation L^(-H) A L^(-1) alone, B factored beforehand
// n = 500, 1000, one iteration per repetition (seconds each at order 1000).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdint>
#include <vector>

#include "hermitian_definite.h"
#include "matdiag/eigen.h"
#include "phases.h"
#include "random_hermitian.h"
#include "support/column_major.h"
#include "support/lapack.h"

using Complex = std::complex<double>;
using matdiag::testing_support::offset;
using matdiag::testing_support::to_size;

namespace {

constexpr int kOrders[] = {50, 100, 200, 400};

// With --benchmark_repetitions the "min" statistic is the least disturbed figure on a
// shared machine.
void orders(benchmark::internal::Benchmark* b) {
  for (int n : kOrders) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void BM_Eigch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<Complex> given = random_hermitian(n);
  std::vector<Complex> a(given.size()), v(given.size());
  std::vector<double> w(to_size(n) * to_size(matdiag::kWorkColumns)), e(to_size(n));
  std::vector<int> iw(to_size(n));
  for (auto _ : state) {
    a = given;
    double eps = 1e-14;
    int ierr = 0;
    matdiag::eigch(a.data(), n, n, n, n, eps, w.data(), iw.data(), e.data(), v.data(), ierr);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_Eigch)->Apply(orders);

// zheevd (JOBZ='V', lower triangle) of order n with its workspace sized once by LAPACK's
// query, so that timed calls allocate nothing.
struct ZheevdCall {
  int n;
  int lwork = -1, lrwork = -1, liwork = -1, info = 0;
  std::vector<double> w;
  std::vector<Complex> work;
  std::vector<double> rwork;
  std::vector<int> iwork;

  explicit ZheevdCall(int order) : n(order), w(to_size(order)) {
    Complex wq;
    double rq;
    int iq;
    std::vector<Complex> a(to_size(n) * to_size(n));
    zheevd_("V", "L", &n, a.data(), &n, w.data(), &wq, &lwork, &rq, &lrwork, &iq, &liwork, &info, 1,
            1);
    lwork = static_cast<int>(wq.real());
    lrwork = static_cast<int>(rq);
    liwork = iq;
    work.resize(to_size(lwork));
    rwork.resize(to_size(lrwork));
    iwork.resize(to_size(liwork));
  }
  // Eigenvalues into w and eigenvectors over the n-by-n matrix a.
  void run(Complex* a) {
    zheevd_("V", "L", &n, a, &n, w.data(), work.data(), &lwork, rwork.data(), &lrwork, iwork.data(),
            &liwork, &info, 1, 1);
  }
};

void BM_Zheevd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<Complex> given = random_hermitian(n);
  std::vector<Complex> a(given.size());
  ZheevdCall zheevd(n);
  for (auto _ : state) {
    a = given;
    zheevd.run(a.data());
    benchmark::DoNotOptimize(a.data());
  }
  if (zheevd.info != 0) state.SkipWithError("zheevd failed");
}
BENCHMARK(BM_Zheevd)->Apply(orders);

void BM_Zheevx(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<Complex> given = random_hermitian(n);
  std::vector<Complex> a(given.size()), z(given.size());
  std::vector<double> w(to_size(n)), rwork(7 * to_size(n));
  std::vector<int> iwork(5 * to_size(n)), ifail(to_size(n));
  const double vl = 0, vu = 0, abstol = 0;
  const int il = 0, iu = 0;
  int found = 0, info = 0, lwork = -1;
  Complex wq;
  a = given;
  zheevx_("V", "A", "L", &n, a.data(), &n, &vl, &vu, &il, &iu, &abstol, &found, w.data(), z.data(),
          &n, &wq, &lwork, rwork.data(), iwork.data(), ifail.data(), &info, 1, 1, 1);
  lwork = static_cast<int>(wq.real());
  std::vector<Complex> work(to_size(lwork));
  for (auto _ : state) {
    a = given;
    zheevx_("V", "A", "L", &n, a.data(), &n, &vl, &vu, &il, &iu, &abstol, &found, w.data(),
            z.data(), &n, work.data(), &lwork, rwork.data(), iwork.data(), ifail.data(), &info, 1,
            1, 1);
    benchmark::DoNotOptimize(z.data());
  }
  if (info != 0) state.SkipWithError("zheevx failed");
}
BENCHMARK(BM_Zheevx)->Apply(orders);

// eigch and zheevd alternately in one loop, each call timed on its own; the counters give each
// one's fastest call and their ratio, the figure least disturbed by other load on a shared
// machine (both see the same disturbances, and the fastest of many calls drops most of them).
void BM_EigchVsZheevd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<Complex> given = random_hermitian(n);
  std::vector<Complex> a(given.size()), v(given.size());
  std::vector<double> w(to_size(n) * to_size(matdiag::kWorkColumns)), e(to_size(n));
  std::vector<int> iw(to_size(n));
  ZheevdCall zheevd(n);
  using Clock = std::chrono::steady_clock;
  double best_eigch = 1e300, best_zheevd = 1e300;
  for (auto _ : state) {
    a = given;
    Clock::time_point start = Clock::now();
    double eps = 1e-14;
    int ierr = 0;
    matdiag::eigch(a.data(), n, n, n, n, eps, w.data(), iw.data(), e.data(), v.data(), ierr);
    benchmark::DoNotOptimize(v.data());
    best_eigch = std::min(best_eigch, std::chrono::duration<double>(Clock::now() - start).count());
    a = given;
    start = Clock::now();
    zheevd.run(a.data());
    benchmark::DoNotOptimize(a.data());
    best_zheevd =
        std::min(best_zheevd, std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (zheevd.info != 0) state.SkipWithError("zheevd failed");
  state.counters["eigch_ms"] = best_eigch * 1e3;
  state.counters["zheevd_ms"] = best_zheevd * 1e3;
  state.counters["ratio"] = best_eigch / best_zheevd;
}
BENCHMARK(BM_EigchVsZheevd)->Apply(orders);

// All n eigenvalues, largest first, with orthonormalized vectors (eigch's m = k = n).
matdiag::detail::Selection all(int n) { return matdiag::detail::Selection::of(n, n); }

// The phases on the same matrix, each timed alone from the state the previous ones leave.
struct PhaseInputs {
  int n;
  std::vector<Complex> given, reduced_a, v_tridiagonal;
  std::vector<double> reduced_w, bisected_w, e;
  double bound = 0;
  explicit PhaseInputs(int n_) : n(n_), given(random_hermitian(n_)) {
    reduced_a = given;
    reduced_w.assign(to_size(n) * to_size(matdiag::kWorkColumns), 0.0);
    matdiag::detail::reduce_to_tridiagonal({reduced_a.data(), n}, n, {reduced_w.data(), n});
    bisected_w = reduced_w;
    e.assign(to_size(n), 0.0);
    bound = matdiag::detail::bisect_eigenvalues({bisected_w.data(), n}, n, all(n), 1e-14, e.data());
    std::vector<double> w = bisected_w;
    std::vector<int> iw(to_size(n));
    v_tridiagonal.assign(given.size(), Complex(0, 0));
    matdiag::detail::inverse_iterate({w.data(), n}, n, all(n), e.data(), 1e-14, bound * 1e-14,
                                     iw.data(), {v_tridiagonal.data(), n});
  }
};

void BM_EigchReduce(benchmark::State& state) {
  const PhaseInputs in(static_cast<int>(state.range(0)));
  std::vector<Complex> a(in.given.size());
  std::vector<double> w(in.reduced_w.size());
  for (auto _ : state) {
    a = in.given;
    matdiag::detail::reduce_to_tridiagonal({a.data(), in.n}, in.n, {w.data(), in.n});
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_EigchReduce)->Apply(orders);

void BM_EigchBisect(benchmark::State& state) {
  const PhaseInputs in(static_cast<int>(state.range(0)));
  std::vector<double> w = in.reduced_w, e(to_size(in.n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        matdiag::detail::bisect_eigenvalues({w.data(), in.n}, in.n, all(in.n), 1e-14, e.data()));
  }
}
BENCHMARK(BM_EigchBisect)->Apply(orders);

void BM_EigchInverse(benchmark::State& state) {
  const PhaseInputs in(static_cast<int>(state.range(0)));
  std::vector<double> w = in.bisected_w;
  std::vector<int> iw(to_size(in.n));
  std::vector<Complex> v(in.given.size());
  for (auto _ : state) {
    matdiag::detail::inverse_iterate({w.data(), in.n}, in.n, all(in.n), in.e.data(), 1e-14,
                                     in.bound * 1e-14, iw.data(), {v.data(), in.n});
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_EigchInverse)->Apply(orders);

void BM_EigchBackTransform(benchmark::State& state) {
  const PhaseInputs in(static_cast<int>(state.range(0)));
  std::vector<Complex> v(in.given.size());
  for (auto _ : state) {
    v = in.v_tridiagonal;
    matdiag::detail::back_transform({in.reduced_a.data(), in.n}, in.n, {in.bisected_w.data(), in.n},
                                    all(in.n), in.e.data(), 1e-14, {v.data(), in.n});
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_EigchBackTransform)->Apply(orders);

// The generalized problem's orders: large, one call per repetition.
void generalized_orders(benchmark::internal::Benchmark* b) {
  b->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

// A Hermitian positive definite B of order n: the random matrix with 2n added to its
// diagonal, which then outweighs every row's other entries.
std::vector<Complex> definite_matrix(int n) {
  std::vector<Complex> b = random_hermitian(n);
  for (int i = 1; i <= n; ++i) b[offset(i, i, n)] += 2.0 * n;
  return b;
}

void BM_Eigcab(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<Complex> given_a = random_hermitian(n), given_b = definite_matrix(n);
  std::vector<Complex> a, b, v(given_a.size()), cw(to_size(n) * to_size(matdiag::kWorkColumns));
  std::vector<double> w(to_size(n) * to_size(matdiag::kWorkColumns)), e(to_size(n));
  std::vector<int> iw(to_size(n));
  for (auto _ : state) {
    a = given_a;
    b = given_b;
    double eps = 1e-14;
    int ierr = 0;
    matdiag::eigcab(a.data(), b.data(), n, n, n, n, eps, cw.data(), e.data(), v.data(), ierr,
                    iw.data(), w.data());
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_Eigcab)->Apply(generalized_orders);

void BM_EigcabTransform(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<Complex> given_a = random_hermitian(n);
  std::vector<Complex> b = definite_matrix(n), a, cw(to_size(n)),
                       t(2 * static_cast<std::size_t>(n));
  int ierr = 0;
  matdiag::detail::factor_hermitian_definite({b.data(), n}, n, cw.data(), ierr);
  for (auto _ : state) {
    a = given_a;
    matdiag::detail::transform_to_standard({a.data(), n}, {b.data(), n}, n, t.data(), t.data() + n);
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_EigcabTransform)->Apply(generalized_orders);

}  // namespace

int main(int argc, char** argv) {
#ifdef MATDIAG_BENCH_OPENBLAS
  openblas_set_num_threads(1);
#endif
  // Which libraries supplied LAPACK and BLAS, so that a run shows what it measured.
  for (const char* symbol : {"zheevd_", "zgemm_"}) {
    Dl_info info;
    void* address = dlsym(RTLD_DEFAULT, symbol);
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr)
      benchmark::AddCustomContext(symbol[1] == 'h' ? "lapack" : "blas", info.dli_fname);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
