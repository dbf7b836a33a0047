// eigch_parallel against eigch: for every thread count the same eigenvalues, vectors, error
// code, tolerance, message records and reduction data in a, bit for bit, over orders from the
// smallest to several blocks and panels, matrices with and without clusters (pseudo-random
// starts, groups of close eigenvalues split across threads' shares) and the selections of m,
// k, eps and lda.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eigch_support.h"
#include "matdiag/eigen.h"

namespace matdiag {
namespace {

using testing_support::Call;
using testing_support::Hermitian;
using testing_support::same_bits;
using testing_support::to_size;

// Four clusters: diagonal values -1, 0, 1, 2 in runs of n/4, plus 1e-9 times a random
// Hermitian matrix. With eps = 1e-7 each cluster is one group of close eigenvalues.
Hermitian four_clusters(int n, std::uint64_t seed) {
  Hermitian h = testing_support::random_hermitian(n, seed);
  for (auto& z : h.full) z *= 1e-9;
  for (int i = 0; i < n; ++i) {
    const double value = static_cast<double>((4 * i) / n) - 1.0;
    auto& d = h.entry(i + 1, i + 1);
    d = Complex(d.real() + value, 0.0);
  }
  return h;
}

// Block diagonal: blocks of orders 4, 3, 2, 1 in turn over the first 300 rows, then one
// random block. Within the team's steps the reduction meets the zero columns at the small
// blocks' ends (steps without a reflection, with the step before's update pending or not),
// and then goes on over the random block.
Hermitian blocks_then_dense(int n, std::uint64_t seed) {
  Hermitian r = testing_support::random_hermitian(n, seed);
  std::vector<int> block(to_size(n));
  for (int i = 0, id = 0, size = 4, left = 4; i < n; ++i) {
    block[to_size(i)] = i < 300 ? id : -1;
    if (--left == 0) {
      ++id;
      size = size == 1 ? 4 : size - 1;
      left = size;
    }
  }
  Hermitian h{n, std::vector<Complex>(to_size(n) * to_size(n), Complex(0, 0))};
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      if (block[to_size(i - 1)] == block[to_size(j - 1)]) h.entry(i, j) = r.entry(i, j);
    }
  }
  return h;
}

enum class Family { kRandom, kRankOne, kClusters, kBlocks };

Hermitian make(Family f, int n) {
  switch (f) {
    case Family::kRandom: return testing_support::random_hermitian(n, 77 + to_size(n));
    case Family::kRankOne: return testing_support::rank_one_update(n, 31 + to_size(n), 0.5);
    case Family::kBlocks: return blocks_then_dense(n, 13 + to_size(n));
    case Family::kClusters: break;
  }
  return four_clusters(n, 5 + to_size(n));
}

struct ParallelCase {
  int n;
  Family family;
  int m, k;
  double eps;
  int lda_extra;  // lda = n + lda_extra
};

constexpr ParallelCase kCases[] = {
    {2, Family::kRandom, 2, 2, 1e-14, 0},
    {2, Family::kRankOne, -1, -1, -1.0, 3},
    {3, Family::kRandom, 3, 3, 1e-14, 0},
    {3, Family::kRankOne, -3, 2, 0.0, 1},
    {57, Family::kRandom, 57, 57, 1e-14, 0},
    {57, Family::kRankOne, 57, 57, -1.0, 5},
    {57, Family::kClusters, -40, -33, 1e-7, 2},
    {300, Family::kRandom, 300, 300, 1e-14, 0},
    {300, Family::kClusters, 300, 300, 1e-7, 1},
    {300, Family::kRandom, -150, 0, 0.0, 3},
    {300, Family::kRankOne, 5, 3, 1e-14, 2},  // fewer vectors than threads
    {601, Family::kRandom, 601, 601, -1.0, 0},
    {601, Family::kRankOne, -601, -300, 1e-14, 7},
    {601, Family::kClusters, 401, 250, 1e-7, 0},
    {701, Family::kBlocks, -701, -400, 1e-14, 3},
    // Blocks of eight and of four vectors beyond the stack block's orders. (From order 257 on,
    // eigch_parallel's reduction takes the fused pass with storage, eigch's the separate update.)
    {1030, Family::kRandom, 12, 12, 1e-14, 1},
};

constexpr int kThreadCounts[] = {1, 2, 3, 4, 7};

// One call of eigch (threads < 0) or eigch_parallel on a fresh copy of the problem.
struct Outcome {
  Call call;
  double eps;
  int ierr;
  std::string messages;
};

Outcome solve(const Hermitian& h, const ParallelCase& c, int threads) {
  Outcome o{Call(c.n, c.n + c.lda_extra), c.eps, -3, {}};
  testing_support::load_lower(o.call, h);
  Call& x = o.call;
  o.messages = testing_support::stdout_of([&] {
    if (threads < 0) {
      eigch(x.a.data(), c.n, x.lda, c.m, c.k, o.eps, x.w.data(), x.iw.data(), x.e.data(),
            x.v.data(), o.ierr);
    } else {
      eigch_parallel(x.a.data(), c.n, x.lda, c.m, c.k, o.eps, x.w.data(), x.iw.data(), x.e.data(),
                     x.v.data(), o.ierr, threads);
    }
  });
  return o;
}

using testing_support::first_difference;

void expect_same(const Outcome& serial, const Outcome& parallel) {
  EXPECT_EQ(first_difference(serial.call.e, parallel.call.e), -1) << "e";
  EXPECT_EQ(first_difference(serial.call.v, parallel.call.v), -1) << "v";
  EXPECT_EQ(first_difference(serial.call.a, parallel.call.a), -1) << "a";
  EXPECT_TRUE(same_bits(serial.eps, parallel.eps));
  EXPECT_EQ(serial.ierr, parallel.ierr);
  EXPECT_EQ(serial.messages, parallel.messages);
}

TEST(EigchParallel, SameBitsAsEigchForEveryThreadCount) {
  for (const auto& c : kCases) {
    const Hermitian h = make(c.family, c.n);
    const Outcome serial = solve(h, c, -1);
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(::testing::Message() << "n=" << c.n << " family=" << static_cast<int>(c.family)
                                        << " m=" << c.m << " k=" << c.k << " eps=" << c.eps
                                        << " lda=" << c.n + c.lda_extra << " threads=" << threads);
      expect_same(serial, solve(h, c, threads));
    }
  }
}

// Rejected arguments: the same message record and error code, nothing else written.
TEST(EigchParallel, RejectedArgumentsAsEigch) {
  constexpr ParallelCase kRejected[] = {
      {1, Family::kRandom, 1, 1, 1e-14, 0},   // order one
      {4, Family::kRandom, 0, 0, 1e-14, 0},   // m = 0
      {4, Family::kRandom, -3, -5, -1.0, 2},  // |k| above |m|
  };
  for (const auto& c : kRejected) {
    const Hermitian h = make(c.family, c.n);
    const Outcome serial = solve(h, c, -1);
    ASSERT_EQ(serial.ierr, kIerrInvalidArguments);
    ASSERT_FALSE(serial.messages.empty());
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(::testing::Message() << "n=" << c.n << " m=" << c.m << " threads=" << threads);
      const Outcome parallel = solve(h, c, threads);
      expect_same(serial, parallel);
      EXPECT_EQ(first_difference(serial.call.w, parallel.call.w), -1) << "w";
    }
  }
}

}  // namespace
}  // namespace matdiag

namespace matdiag {
namespace {

// An observer that counts its calls and answers false at call cancel_at (never for 0).
struct Canceller {
  int calls = 0;
  int cancel_at = 0;
  SolverObserver observer() {
    return [this](SolverPhase, long long, long long) { return ++calls != cancel_at; };
  }
};

// Cancelled at a report of each phase: ierr 4, no message, the observer not called after it
// answered false, and the next call (the same arguments, nobody watching) gives eigch's bits.
// On one thread every report is on the calling thread in a fixed order, so every report point
// up to the last is tried; with a team only those of the reduction and the bisection, whose
// number does not depend on the members' timing.
TEST(EigchParallel, CancelledAtAReportStopsThereWithIerrFour) {
  for (int n : {2, 40, 300}) {
    for (int threads : {1, 3}) {
      const ParallelCase c{n, Family::kClusters, n, n, 1e-7, 0};
      const Hermitian h = make(c.family, n);
      const Outcome serial = solve(h, c, -1);
      Canceller count;
      Call x(n, n);
      testing_support::load_lower(x, h);
      double eps = c.eps;
      int ierr = 0;
      eigch_parallel(x.a.data(), n, n, n, n, eps, x.w.data(), x.iw.data(), x.e.data(), x.v.data(),
                     ierr, threads, count.observer());
      ASSERT_EQ(ierr, 0);
      const int reports = threads == 1 ? count.calls : std::min(count.calls, n + n / 2);
      for (int at : {1, reports / 3, reports / 2 + 1, reports}) {
        SCOPED_TRACE(testing::Message()
                     << "n=" << n << " threads=" << threads << " cancel at report " << at);
        if (at < 1) continue;
        Canceller stop;
        stop.cancel_at = at;
        Call y(n, n);
        testing_support::load_lower(y, h);
        double eps_y = c.eps;
        int ierr_y = 0;
        const std::string out = testing_support::stdout_of([&] {
          eigch_parallel(y.a.data(), n, n, n, n, eps_y, y.w.data(), y.iw.data(), y.e.data(),
                         y.v.data(), ierr_y, threads, stop.observer());
        });
        EXPECT_EQ(ierr_y, kIerrCancelled);
        EXPECT_EQ(stop.calls, at);
        EXPECT_EQ(out, "");
      }
      const Outcome again = solve(h, c, threads);
      expect_same(serial, again);
    }
  }
}

}  // namespace
}  // namespace matdiag
