// The price of Orthogonality::full (matdiag/hermitian.h), interleaved in one run (not a Google
// Benchmark: calls at these orders take seconds). Wall clock, the fastest of R rounds each.
//
//   full_orthogonality_bench [--reps R] [--accuracy-only]     default R = 3; only part 3
//
// 1. Random Hermitian matrices of orders 200 and 1000 (bench/random_hermitian.h), one thread:
//    eigenpairs() with Orthogonality::full beside Orthogonality::eigch (all pairs, eps as the
//    default), ratio full / eigch.
// 2. Half of the spectrum one tight cluster: Q diag(d) Q^H, Q the product of four random
//    complex Householder reflections, d = n/2 eigenvalues evenly over [1, 1 + 1e-12] and n/2
//    evenly over [-1, 0.5]; orders 1000 and 2000 on 1 and 2 threads: full with those threads
//    beside LAPACK's zheevx (JOBZ='V', RANGE='A', ABSTOL=0) with OpenBLAS limited to the same
//    threads, ratio full / zheevx. A ratio at most 1.0 means full is the faster.
// 3. The cost of EigenOptions::accuracy: random matrices of orders 200 and 1000, full with
//    the estimates beside full without, on 1 and 2 threads; the line gives the time the estimates
//    add and their ratio to the whole solve; the same for the generalized problem with
//    B = I + 0.05 R / n (R random Hermitian: B positive definite).
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "matdiag/hermitian.h"
#include "random_hermitian.h"
#include "support/lapack.h"
#include "support/random_matrix.h"

using Complex = std::complex<double>;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// a := H a H for H = I - 2 u u^H / |u|^2, a Hermitian n-by-n in full.
void reflect(std::vector<Complex>& a, int n, const std::vector<Complex>& u) {
  const auto rows = static_cast<std::size_t>(n);
  double norm2 = 0;
  for (const Complex& z : u) norm2 += std::norm(z);
  std::vector<Complex> s(rows);  // s = a u
  for (std::size_t j = 0; j < rows; ++j)
    for (std::size_t i = 0; i < rows; ++i) s[i] += a[i + j * rows] * u[j];
  Complex uhs = 0;  // u^H a u
  for (std::size_t i = 0; i < rows; ++i) uhs += std::conj(u[i]) * s[i];
  const double c = 2.0 / norm2;
  // H a H = a - c u s^H - c s u^H + c^2 (u^H a u) u u^H.
  for (std::size_t j = 0; j < rows; ++j)
    for (std::size_t i = 0; i < rows; ++i) {
      a[i + j * rows] += -c * u[i] * std::conj(s[j]) - c * s[i] * std::conj(u[j]) +
                         c * c * uhs * u[i] * std::conj(u[j]);
    }
}

std::vector<Complex> half_cluster(int n) {
  const auto rows = static_cast<std::size_t>(n);
  std::vector<Complex> a(rows * rows);
  const int half = n / 2;
  for (int i = 0; i < n; ++i) {
    const double d =
        i < half ? 1.0 + 1e-12 * i / (half - 1) : -1.0 + 1.5 * (i - half) / (n - half - 1);
    a[static_cast<std::size_t>(i) * (rows + 1)] = d;
  }
  matdiag::testing_support::SplitMix rng(0xC1u + static_cast<std::uint64_t>(n));
  for (int r = 0; r < 4; ++r) {
    std::vector<Complex> u(rows);
    for (auto& z : u) z = Complex(rng.uniform(), rng.uniform());
    reflect(a, n, u);
  }
  return a;
}

double time_eigenpairs(const std::vector<Complex>& a, int n, matdiag::Orthogonality mode,
                       int threads, bool accuracy = false) {
  matdiag::EigenOptions options;
  options.orthogonality = mode;
  options.threads = threads;
  options.accuracy = accuracy;
  const auto start = std::chrono::steady_clock::now();
  const matdiag::EigenResult r = matdiag::eigenpairs(a, n, options);
  const double t = seconds_since(start);
  if (r.values.size() != static_cast<std::size_t>(n)) std::exit(3);
  return t;
}

// generalized_eigenpairs() in full mode, all pairs (B positive definite).
double time_generalized(const std::vector<Complex>& a, const std::vector<Complex>& b, int n,
                        int threads, bool accuracy) {
  matdiag::EigenOptions options;
  options.orthogonality = matdiag::Orthogonality::full;
  options.threads = threads;
  options.accuracy = accuracy;
  const auto start = std::chrono::steady_clock::now();
  const matdiag::EigenResult r = matdiag::generalized_eigenpairs(a, b, n, options);
  const double t = seconds_since(start);
  if (r.values.size() != static_cast<std::size_t>(n)) std::exit(3);
  return t;
}

double time_zheevx(const std::vector<Complex>& given, int n, int threads) {
  openblas_set_num_threads(threads);
  std::vector<Complex> a = given, z(given.size());
  const auto rows = static_cast<std::size_t>(n);
  std::vector<double> w(rows), rwork(7 * rows);
  std::vector<int> iwork(5 * rows), ifail(rows);
  const double vl = 0, vu = 0, abstol = 0;
  const int il = 1, iu = n;
  int m = 0, info = 0, query = -1;
  Complex wq;
  zheevx_("V", "A", "L", &n, a.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(), &n,
          &wq, &query, rwork.data(), iwork.data(), ifail.data(), &info, 1, 1, 1);
  const int lwork = static_cast<int>(wq.real());
  std::vector<Complex> work(static_cast<std::size_t>(lwork));
  const auto start = std::chrono::steady_clock::now();
  zheevx_("V", "A", "L", &n, a.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(), &n,
          work.data(), &lwork, rwork.data(), iwork.data(), ifail.data(), &info, 1, 1, 1);
  const double t = seconds_since(start);
  if (info < 0 || m != n) std::exit(3);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  bool accuracy_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) reps = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--accuracy-only") == 0) accuracy_only = true;
  }
  using matdiag::Orthogonality;
  std::printf("%-12s %6s %7s %10s %10s %7s\n", "matrix", "order", "threads", "full_s", "peer_s",
              "ratio");
  for (int n : {200, 1000}) {
    if (accuracy_only) break;
    const std::vector<Complex> a = random_hermitian(n);
    double full = 1e300, eigch = 1e300;
    for (int r = 0; r < reps; ++r) {
      eigch = std::min(eigch, time_eigenpairs(a, n, Orthogonality::eigch, 1));
      full = std::min(full, time_eigenpairs(a, n, Orthogonality::full, 1));
    }
    std::printf("%-12s %6d %7d %10.3f %10.3f %7.2f   (peer: eigch)\n", "random", n, 1, full, eigch,
                full / eigch);
    std::fflush(stdout);
  }
  for (int n : {200, 1000}) {
    const std::vector<Complex> a = random_hermitian(n);
    for (int threads : {1, 2}) {
      double with = 1e300, without = 1e300;
      for (int r = 0; r < reps; ++r) {
        without = std::min(without, time_eigenpairs(a, n, Orthogonality::full, threads));
        with = std::min(with, time_eigenpairs(a, n, Orthogonality::full, threads, true));
      }
      std::printf("%-12s %6d %7d %10.3f %10.3f %7.2f   (accuracy adds %.3f s)\n", "accuracy", n,
                  threads, with, without, with / without, with - without);
      std::fflush(stdout);
    }
  }
  for (int n : {200, 1000}) {
    const std::vector<Complex> a = random_hermitian(n);
    std::vector<Complex> b =
        matdiag::testing_support::random_hermitian_entries(n, 7 + static_cast<std::uint64_t>(n));
    for (Complex& z : b) z *= 0.05 / n;
    for (int i = 0; i < n; ++i)
      b[static_cast<std::size_t>(i) * static_cast<std::size_t>(n + 1)] += 1.0;
    for (int threads : {1, 2}) {
      double with = 1e300, without = 1e300;
      for (int r = 0; r < reps; ++r) {
        without = std::min(without, time_generalized(a, b, n, threads, false));
        with = std::min(with, time_generalized(a, b, n, threads, true));
      }
      std::printf("%-12s %6d %7d %10.3f %10.3f %7.2f   (accuracy adds %.3f s)\n", "acc-general", n,
                  threads, with, without, with / without, with - without);
      std::fflush(stdout);
    }
  }
  if (accuracy_only) return 0;
  for (int n : {1000, 2000}) {
    const std::vector<Complex> a = half_cluster(n);
    for (int threads : {1, 2}) {
      double full = 1e300, zheevx = 1e300;
      for (int r = 0; r < reps; ++r) {
        zheevx = std::min(zheevx, time_zheevx(a, n, threads));
        full = std::min(full, time_eigenpairs(a, n, Orthogonality::full, threads));
      }
      std::printf("%-12s %6d %7d %10.3f %10.3f %7.2f   (peer: zheevx, OpenBLAS)\n", "half-cluster",
                  n, threads, full, zheevx, full / zheevx);
      std::fflush(stdout);
    }
  }
  return 0;
}
