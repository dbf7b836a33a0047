// eigch against the plain transcription in eigch_reference.h, bit for bit: every output
// array (a, w, iw, e, v) and the tolerance, over orders 2 to 200, several selections and
// matrix families (random, clustered, with zero columns, diagonal). However the product
// code blocks, interleaves or vectorizes its loops, it must give exactly these bits.
#include "eigch_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "eigch_support.h"
#include "phases.h"

namespace matdiag {
namespace {

using testing_support::Call;
using testing_support::Hermitian;

bool same_or_both_nan(double x, double y) {
  return testing_support::same_bits(x, y) || (std::isnan(x) && std::isnan(y));
}

// Matrix families. Each takes the order and a seed.
Hermitian uniform(int n, std::uint64_t seed) { return testing_support::random_hermitian(n, seed); }

// Entries rounded to multiples of 1/4 in [-1, 1]: many exact zeros, ties and repeated
// values in every phase.
Hermitian coarse(int n, std::uint64_t seed) {
  Hermitian h = testing_support::random_hermitian(n, seed);
  for (auto& z : h.full) z = Complex(std::round(z.real() * 4) / 4, std::round(z.imag() * 4) / 4);
  for (int i = 1; i <= n; ++i) h.entry(i, i).imag(0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i < j; ++i) h.entry(i, j) = std::conj(h.entry(j, i));
  return h;
}

// c I + x x^H: a cluster of n - 1 equal eigenvalues (pseudo-random starts, Gram-Schmidt).
Hermitian clustered(int n, std::uint64_t seed) {
  return testing_support::rank_one_update(n, seed, 2.0);
}

// Block diagonal with blocks of order up to 3 and a diagonal part: zero columns below the
// diagonal (skipped reflections) and repeated eigenvalues.
Hermitian blocky(int n, std::uint64_t seed) {
  Hermitian r = testing_support::random_hermitian(n, seed);
  Hermitian h{n, std::vector<Complex>(static_cast<std::size_t>(n * n), Complex(0, 0))};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (i / 3 == j / 3 && (i < n / 2 || i == j)) h.entry(i + 1, j + 1) = r.entry(i + 1, j + 1);
  for (int i = n / 2; i < n; ++i) h.entry(i + 1, i + 1) = Complex(i % 3, 0);
  return h;
}

struct Family {
  const char* name;
  Hermitian (*make)(int, std::uint64_t);
};
constexpr Family kFamilies[] = {
    {"uniform", uniform}, {"coarse", coarse}, {"clustered", clustered}, {"blocky", blocky}};

void expect_same_as_reference(const Hermitian& h, int lda, int m, int k, double eps_given) {
  const int n = h.n;
  Call got(n, lda), want(n, lda);
  testing_support::load_lower(got, h);
  testing_support::load_lower(want, h);
  double eps_got = eps_given, eps_want = eps_given;
  int ierr = 3;
  got.run(m, k, eps_got, ierr);
  reference::eigch(want.a.data(), n, lda, m, k, eps_want, want.w.data(), want.iw.data(),
                   want.e.data(), want.v.data());
  ASSERT_EQ(ierr, 3);
  ASSERT_TRUE(same_or_both_nan(eps_got, eps_want));
  for (std::size_t i = 0; i < got.e.size(); ++i)
    ASSERT_TRUE(same_or_both_nan(got.e[i], want.e[i])) << "e(" << i + 1 << ")";
  for (std::size_t i = 0; i < got.a.size(); ++i) {
    ASSERT_TRUE(same_or_both_nan(got.a[i].real(), want.a[i].real())) << "a[" << i << "]";
    ASSERT_TRUE(same_or_both_nan(got.a[i].imag(), want.a[i].imag())) << "a[" << i << "]";
  }
  for (std::size_t i = 0; i < got.v.size(); ++i) {
    ASSERT_TRUE(same_or_both_nan(got.v[i].real(), want.v[i].real())) << "v[" << i << "]";
    ASSERT_TRUE(same_or_both_nan(got.v[i].imag(), want.v[i].imag())) << "v[" << i << "]";
  }
  for (int c = 1; c <= 7; ++c)
    for (int i = 1; i <= lda; ++i) {
      if (c == 4 && i == n) continue;      // w(n,4): a copy of the never-set w(n,2)
      if (c == 5 && i == n - 1) continue;  // w(n-1,5) after an interchange: likewise
      ASSERT_TRUE(same_or_both_nan(got.W(i, c), want.W(i, c))) << "w(" << i << "," << c << ")";
    }
  for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(n); ++i) {
    ASSERT_EQ(got.iw[i], want.iw[i]) << "iw(" << i + 1 << ")";
  }
}

TEST(EigchReference, SameBitsAcrossOrdersFamiliesAndSelections) {
  const int orders[] = {2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,
                        13, 16, 17, 31, 32, 33, 64, 65, 100, 127, 200};
  for (const auto& family : kFamilies) {
    for (int n : orders) {
      const Hermitian h = family.make(n, static_cast<std::uint64_t>(7919 * n + 13));
      struct Selection {
        int m, k;
        double eps;
        int pad;
      };
      const Selection selections[] = {
          {n, n, -1.0, 0},
          {-n, -n, 1e-10, 3},
          {n, -(n + 1) / 2, 0.0, 1},
          {-(n + 1) / 2, std::min(2, (n + 1) / 2), 1e-14, 0},
      };
      for (const auto& s : selections) {
        SCOPED_TRACE(testing::Message() << family.name << " n=" << n << " m=" << s.m << " k=" << s.k
                                        << " eps=" << s.eps);
        expect_same_as_reference(h, n + s.pad, s.m, s.k, s.eps);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Orders past the blocked paths' limits (the fused reduction up to 256, eight-vector blocks
// up to 512, four-vector blocks up to 1024) take other code: same bits there too.
TEST(EigchReference, SameBitsAtLargerOrders) {
  for (int n : {257, 300, 513, 600}) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    expect_same_as_reference(
        testing_support::random_hermitian(n, static_cast<std::uint64_t>(104729 + n)), n, n, n,
        -1.0);
    if (HasFatalFailure()) return;
  }
}

// The phases as eigch composes them, at the SIMD level of `policy`, with eps = 1e-14.
void run_phases(const Hermitian& h, int lda, int k, const detail::ExecutionPolicy& policy,
                Call& got) {
  const int n = h.n;
  testing_support::load_lower(got, h);
  double eps = 1e-14;
  const detail::Matrix<Complex> a(got.a.data(), lda), v(got.v.data(), lda);
  const detail::Matrix<double> w(got.w.data(), lda);
  detail::reduce_to_tridiagonal(a, n, w, policy);
  const detail::Selection s = detail::Selection::of(n, k);
  const double bound = detail::bisect_eigenvalues(w, n, s, eps, got.e.data(), policy);
  detail::inverse_iterate(w, n, s, got.e.data(), eps, bound * 1e-14, got.iw.data(), v, policy);
  detail::back_transform(a, n, w, s, got.e.data(), eps, v, policy);
}

void expect_same_bits(Call& got, Call& want, int n) {
  for (std::size_t i = 0; i < got.a.size(); ++i)
    ASSERT_TRUE(testing_support::same_bits(got.a[i], want.a[i])) << "a[" << i << "]";
  for (int i = 1; i <= n; ++i) ASSERT_TRUE(same_or_both_nan(got.E(i), want.E(i)));
  for (std::size_t i = 0; i < got.v.size(); ++i)
    ASSERT_TRUE(testing_support::same_bits(got.v[i], want.v[i])) << "v[" << i << "]";
}

// The phases at every SIMD level this processor has, composed as eigch composes them.
TEST(EigchReference, EverySimdLevelGivesTheSameBits) {
  std::vector<detail::SimdLevel> levels = {detail::SimdLevel::kSse2};
  for (detail::SimdLevel wider : {detail::SimdLevel::kAvx2, detail::SimdLevel::kAvx512}) {
    if (detail::best_simd_level() >= wider) levels.push_back(wider);
  }
  for (detail::SimdLevel level : levels) {
    for (int n : {3, 4, 5, 8, 9, 10, 33, 64, 101}) {
      for (const auto& family : kFamilies) {
        SCOPED_TRACE(testing::Message()
                     << "level=" << static_cast<int>(level) << " " << family.name << " n=" << n);
        detail::ExecutionPolicy policy;
        policy.simd = level;
        const Hermitian h = family.make(n, static_cast<std::uint64_t>(31 * n + 7));
        const int lda = n + 1;
        for (int k : {n, -n}) {
          Call got(n, lda), want(n, lda);
          run_phases(h, lda, k, policy, got);
          testing_support::load_lower(want, h);
          double eps = 1e-14;
          reference::eigch(want.a.data(), n, lda, n, k, eps, want.w.data(), want.iw.data(),
                           want.e.data(), want.v.data());
          expect_same_bits(got, want, n);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The two-lane path, which every processor but x86-64 with AVX2 takes, against the AVX2 path
// at the bundled example's order and past the fused reduction's limit of 256 rows, each with
// and without work storage (past 256 rows the reduction with storage takes the fused pass with
// the accumulators in an array, without it the separate update).
TEST(EigchReference, TwoLanePathMatchesAvx2AtLargeOrders) {
  if (detail::best_simd_level() < detail::SimdLevel::kAvx2)
    GTEST_SKIP() << "no AVX2 on this processor";
  for (int n : {200, 300}) {
    for (const auto& family : kFamilies) {
      const Hermitian h = family.make(n, static_cast<std::uint64_t>(17 * n + 3));
      detail::ExecutionPolicy avx2;
      avx2.simd = detail::SimdLevel::kAvx2;
      Call want(n, n);
      run_phases(h, n, n, avx2, want);
      for (detail::SimdLevel level : {detail::SimdLevel::kSse2, detail::SimdLevel::kAvx2}) {
        for (bool storage : {false, true}) {
          if (level == avx2.simd && !storage) continue;  // the reference itself
          SCOPED_TRACE(testing::Message() << family.name << " n=" << n << " level="
                                          << static_cast<int>(level) << " storage=" << storage);
          detail::ExecutionPolicy policy;
          policy.simd = level;
          policy.may_allocate = storage;
          Call got(n, n);
          run_phases(h, n, n, policy, got);
          expect_same_bits(got, want, n);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// solve_hermitian with an observer at each SIMD level, and the public eigch_parallel with an
// observer on one and on three threads: eigch's bits, and per phase a report at the start
// (done = 0) and then growing counts that end at the phase's total. Order two has neither
// reduction nor bisection; order 120 is large enough for the threads to share the work.
struct Report {
  detail::SolverPhase phase;
  long long done, total;
};
// An observer that records every report in `reports` and lets the solve go on.
SolverObserver recorder(std::vector<Report>& reports) {
  return [&reports](detail::SolverPhase phase, long long done, long long total) {
    reports.push_back({phase, done, total});
    return true;
  };
}

TEST(EigchReference, ObservedSolveReportsEveryPhaseAndKeepsTheBits) {
  using P = detail::SolverPhase;
  struct Case {
    int n, m, k;
    std::vector<std::pair<P, long long>> phases;  // in order, with their totals
  };
  const Case cases[] = {
      {120,
       120,
       120,
       {{P::kReduce, 118}, {P::kBisect, 120}, {P::kInverseIterate, 120}, {P::kBackTransform, 120}}},
      {40,
       40,
       40,
       {{P::kReduce, 38}, {P::kBisect, 40}, {P::kInverseIterate, 40}, {P::kBackTransform, 40}}},
      {13,
       -5,
       -3,
       {{P::kReduce, 11}, {P::kBisect, 5}, {P::kInverseIterate, 3}, {P::kBackTransform, 3}}},
      {9, 4, 0, {{P::kReduce, 7}, {P::kBisect, 4}}},
      {2, -2, 2, {{P::kInverseIterate, 2}, {P::kBackTransform, 2}}},
  };
  // How the observed solve runs: at a SIMD level through solve_hermitian, or (threads > 0)
  // through eigch_parallel on that many threads.
  struct Way {
    detail::SimdLevel level;
    int threads;
  };
  std::vector<Way> ways = {{detail::SimdLevel::kSse2, 0}};
  if (detail::best_simd_level() >= detail::SimdLevel::kAvx2)
    ways.push_back({detail::SimdLevel::kAvx2, 0});
  ways.push_back({detail::best_simd_level(), 1});
  ways.push_back({detail::best_simd_level(), 3});
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "level=" << static_cast<int>(way.level) << " threads=" << way.threads
                   << " n=" << c.n << " m=" << c.m << " k=" << c.k);
      const Hermitian h =
          testing_support::rank_one_update(c.n, static_cast<std::uint64_t>(17 + c.n), 0.5);
      Call got(c.n, c.n), want(c.n, c.n);
      testing_support::load_lower(got, h);
      testing_support::load_lower(want, h);
      std::vector<Report> reports;
      double eps_got = -1, eps_want = -1;
      int ierr_got = 0, ierr_want = 0;
      if (way.threads > 0) {
        eigch_parallel(got.a.data(), c.n, c.n, c.m, c.k, eps_got, got.w.data(), got.iw.data(),
                       got.e.data(), got.v.data(), ierr_got, way.threads, recorder(reports));
      } else {
        const SolverObserver observer = recorder(reports);
        detail::ExecutionPolicy policy;
        policy.simd = way.level;
        policy.observer = &observer;
        detail::solve_hermitian(got.a.data(), c.n, c.n, c.m, c.k, eps_got, got.w.data(),
                                got.iw.data(), got.e.data(), got.v.data(), ierr_got, policy);
      }
      want.run(c.m, c.k, eps_want, ierr_want);
      EXPECT_EQ(ierr_got, ierr_want);
      for (std::size_t i = 0; i < got.a.size(); ++i)
        ASSERT_TRUE(testing_support::same_bits(got.a[i], want.a[i])) << "a[" << i << "]";
      for (std::size_t i = 0; i < got.e.size(); ++i)
        ASSERT_TRUE(testing_support::same_bits(got.e[i], want.e[i])) << "e[" << i << "]";
      for (std::size_t i = 0; i < got.v.size(); ++i)
        ASSERT_TRUE(testing_support::same_bits(got.v[i], want.v[i])) << "v[" << i << "]";

      std::size_t r = 0;
      for (const auto& [phase, total] : c.phases) {
        SCOPED_TRACE(testing::Message() << "phase " << static_cast<int>(phase));
        ASSERT_LT(r, reports.size());
        EXPECT_EQ(reports[r].phase, phase);
        EXPECT_EQ(reports[r].done, 0);
        long long last = 0;
        for (; r < reports.size() && reports[r].phase == phase; ++r) {
          EXPECT_EQ(reports[r].total, total);
          EXPECT_GE(reports[r].done, last);
          last = reports[r].done;
        }
        EXPECT_EQ(last, total);
      }
      EXPECT_EQ(r, reports.size()) << "reports after the last phase";
    }
  }
}

TEST(EigchReference, SameBitsOnNonFiniteInput) {
  for (int n : {2, 3, 9}) {
    for (int where = 0; where < 3; ++where) {
      Hermitian h = testing_support::random_hermitian(n, static_cast<std::uint64_t>(5 + where));
      const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 1e300};
      h.entry(n, where % n + 1) = Complex(bad[where], bad[2 - where]);
      SCOPED_TRACE(testing::Message() << "n=" << n << " case=" << where);
      expect_same_as_reference(h, n, -n, n, 1e-14);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace matdiag
