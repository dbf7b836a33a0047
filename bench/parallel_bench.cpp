// eigch_parallel beside LAPACK's zheevr with OpenBLAS on the same threads, interleaved in one
// run (not a Google Benchmark: each call at these orders takes seconds).
//
//   parallel_bench [--reps R] [--huge-pages] [ORDER:THREADS ...]
//                                     default: 1000:2 2000:2 2000:1, R = 3
//
// For each ORDER:THREADS, R rounds each time eigch_parallel (all eigenvalues and vectors,
// threads as given) and zheevr (JOBZ='V', RANGE='A', ABSTOL=0, OpenBLAS limited to the same
// number of threads) one after the other on fresh copies of the same seeded random Hermitian
// matrix; the fastest call of each and their ratio eigch_parallel / zheevr are printed, wall
// clock. A ratio at most 1.0 means eigch_parallel is the faster. The fastest eigch_parallel
// call's time is split into its phases as its observer hears them start: reduction,
// bisection, inverse iteration, back-transformation (with the orthonormalization).
//
// --huge-pages places both calls' matrices in storage marked for transparent huge pages
// (madvise), as the program's own storage is; without it they are plain vectors.
//
// The reduction is bound by memory traffic from about order 1500: each step reads and writes
// the trailing lower triangle once, about 16 n^3 / 3 bytes in all. Beside its phase time the
// bench prints the bandwidth that traffic makes, and what the same threads stream in a
// STREAM-style triad a(i) = b(i) + s c(i) over arrays far larger than the caches (24 bytes
// an element, STREAM's count; the fastest of five passes). As the triad's count leaves out
// the line that each store first reads, and the reduction's traffic is a read and a write of
// the same elements, the bench prints as well what the threads stream updating one array in
// place, a(i) = s a(i) (16 bytes an element, both counted), the pattern the reduction is
// bound to.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "matdiag/eigen.h"
#include "random_hermitian.h"
#include "support/lapack.h"

using Complex = std::complex<double>;

namespace {

bool huge_pages = false;

// A copy of `given`, in storage that asks for transparent huge pages when huge_pages is set.
struct MatrixCopy {
  struct Free {
    void operator()(Complex* p) const { std::free(p); }
  };
  std::unique_ptr<Complex[], Free> storage;
  explicit MatrixCopy(const std::vector<Complex>& given) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = (given.size() * sizeof(Complex) + kHuge - 1) / kHuge * kHuge;
    storage.reset(static_cast<Complex*>(std::aligned_alloc(kHuge, bytes)));
    if (!storage) std::exit(3);
    if (huge_pages) ::madvise(storage.get(), bytes, MADV_HUGEPAGE);
    std::copy(given.begin(), given.end(), storage.get());
  }
  Complex* data() { return storage.get(); }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One eigch_parallel call's wall clock: the whole call and each phase's share.
struct EigchTime {
  double total = 1e300;
  double phase[4] = {};  // matdiag::SolverPhase order
};

// The moments at which the observer hears each phase start.
struct PhaseClock {
  std::chrono::steady_clock::time_point start[4];
  bool report(matdiag::SolverPhase phase, long long done, long long) {
    if (done == 0) start[static_cast<int>(phase)] = std::chrono::steady_clock::now();
    return true;
  }
};

EigchTime time_eigch(const std::vector<Complex>& given, int n, int threads) {
  MatrixCopy a(given), v(given);
  std::vector<double> w(static_cast<std::size_t>(n) *
                        static_cast<std::size_t>(matdiag::kWorkColumns)),
      e(static_cast<std::size_t>(n));
  std::vector<int> iw(static_cast<std::size_t>(n));
  double eps = 1e-14;
  int ierr = 0;
  PhaseClock clock;
  const auto start = std::chrono::steady_clock::now();
  matdiag::eigch_parallel(a.data(), n, n, n, n, eps, w.data(), iw.data(), e.data(), v.data(), ierr,
                          threads,
                          [&clock](matdiag::SolverPhase phase, long long done, long long total) {
                            return clock.report(phase, done, total);
                          });
  EigchTime t;
  t.total = seconds_since(start);
  if (ierr != 0) std::exit(3);
  const auto end = std::chrono::steady_clock::now();
  for (int p = 0; p < 4; ++p) {
    t.phase[p] =
        std::chrono::duration<double>((p < 3 ? clock.start[p + 1] : end) - clock.start[p]).count();
  }
  return t;
}

double time_zheevr(const std::vector<Complex>& given, int n, int threads) {
  openblas_set_num_threads(threads);
  MatrixCopy a(given), z(given);
  std::vector<double> w(static_cast<std::size_t>(n));
  std::vector<int> isuppz(2 * static_cast<std::size_t>(n));
  const double vl = 0, vu = 0, abstol = 0;
  const int il = 1, iu = n;
  int m = 0, info = 0;
  // Workspace query, then the call with the queried sizes.
  Complex wq;
  double rq = 0;
  int iq = 0, query = -1;
  zheevr_("V", "A", "L", &n, a.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(), &n,
          isuppz.data(), &wq, &query, &rq, &query, &iq, &query, &info, 1, 1, 1);
  const int lwork = static_cast<int>(wq.real()), lrwork = static_cast<int>(rq), liwork = iq;
  std::vector<Complex> work(static_cast<std::size_t>(lwork));
  std::vector<double> rwork(static_cast<std::size_t>(lrwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  const auto start = std::chrono::steady_clock::now();
  zheevr_("V", "A", "L", &n, a.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(), &n,
          isuppz.data(), work.data(), &lwork, rwork.data(), &lrwork, iwork.data(), &liwork, &info,
          1, 1, 1);
  const double t = seconds_since(start);
  if (info != 0 || m != n) std::exit(3);
  return t;
}

// body(lo, hi) on `threads` threads, each over its own contiguous slice of 0 .. length-1.
template <class Body>
void run_sliced(int threads, std::size_t length, Body&& body) {
  const std::size_t slice = length / static_cast<std::size_t>(threads);
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t) {
    const std::size_t lo = static_cast<std::size_t>(t) * slice;
    const std::size_t hi = t + 1 == threads ? length : lo + slice;
    team.emplace_back([&body, lo, hi] { body(lo, hi); });
  }
  for (std::thread& t : team) t.join();
}

// Bytes per second of the triad a(i) = b(i) + s c(i) on `threads` threads, each over its own
// contiguous slice of three arrays of 2^24 doubles (128 MiB each), touched first by the
// thread that streams it; the fastest of five passes.
double triad_bandwidth(int threads) {
  constexpr std::size_t kLength = std::size_t{1} << 24;
  std::vector<double> a(kLength), b(kLength), c(kLength);
  const auto run = [&](auto&& body) { run_sliced(threads, kLength, body); };
  run([&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) a[i] = 0.0, b[i] = 1.0, c[i] = 2.0;
  });
  double best = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    run([&](std::size_t lo, std::size_t hi) {
      const double s = 3.0;
      for (std::size_t i = lo; i < hi; ++i) a[i] = b[i] + s * c[i];
    });
    best = std::min(best, seconds_since(start));
  }
  if (a[kLength / 2] != 7.0) std::exit(3);
  return 24.0 * static_cast<double>(kLength) / best;
}

// Bytes per second of the update in place a(i) = s a(i) on `threads` threads over one array
// of 2^25 doubles (256 MiB, the matrix of order 4000), sliced as the triad's; both the read
// and the write counted; the fastest of five passes.
double in_place_bandwidth(int threads) {
  constexpr std::size_t kLength = std::size_t{1} << 25;
  std::vector<double> a(kLength);
  run_sliced(threads, kLength, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) a[i] = 1.0;
  });
  double best = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    run_sliced(threads, kLength, [&](std::size_t lo, std::size_t hi) {
      const double s = pass % 2 == 0 ? 2.0 : 0.5;
      for (std::size_t i = lo; i < hi; ++i) a[i] = s * a[i];
    });
    best = std::min(best, seconds_since(start));
  }
  if (a[kLength / 2] != 2.0) std::exit(3);
  return 16.0 * static_cast<double>(kLength) / best;
}

// Bytes the reduction of order n moves: every step reads and writes the trailing lower
// triangle, m (m + 1) / 2 complex elements for the trailing order m = n - 1 .. 2.
double reduction_bytes(int n) {
  double elements = 0.0;
  for (double m = 2; m < n; ++m) elements += m * (m + 1.0) / 2.0;
  return 2.0 * 16.0 * elements;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::vector<std::pair<int, int>> cases;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--huge-pages") == 0) {
      huge_pages = true;
    } else {
      int n = 0, t = 0;
      if (std::sscanf(argv[i], "%d:%d", &n, &t) != 2 || n < 3 || t < 1) {
        std::fprintf(stderr, "usage: %s [--reps R] [--huge-pages] [ORDER:THREADS ...]\n", argv[0]);
        return 64;
      }
      cases.emplace_back(n, t);
    }
  }
  if (cases.empty()) cases = {{1000, 2}, {2000, 2}, {2000, 1}};
  std::printf("%6s %7s %14s %14s %7s   %-36s %s\n", "order", "threads", "eigch_par_s", "zheevr_s",
              "ratio", "phases_s: reduce bisect invit backtr",
              "reduction GB/s / triad GB/s; / in-place GB/s");
  for (const auto& [n, threads] : cases) {
    const std::vector<Complex> given = random_hermitian(n);
    EigchTime best_eigch;
    double best_zheevr = 1e300;
    for (int r = 0; r < reps; ++r) {
      const EigchTime t = time_eigch(given, n, threads);
      if (t.total < best_eigch.total) best_eigch = t;
      best_zheevr = std::min(best_zheevr, time_zheevr(given, n, threads));
    }
    const double reduction = reduction_bytes(n) / best_eigch.phase[0] / 1e9;
    const double triad = triad_bandwidth(threads) / 1e9;
    const double in_place = in_place_bandwidth(threads) / 1e9;
    std::printf(
        "%6d %7d %14.3f %14.3f %7.2f   %8.3f %6.3f %5.3f %7.3f   %6.1f / %5.1f = %.2f; / %5.1f = "
        "%.2f\n",
        n, threads, best_eigch.total, best_zheevr, best_eigch.total / best_zheevr,
        best_eigch.phase[0], best_eigch.phase[1], best_eigch.phase[2], best_eigch.phase[3],
        reduction, triad, reduction / triad, in_place, reduction / in_place);
    std::fflush(stdout);
  }
  return 0;
}
