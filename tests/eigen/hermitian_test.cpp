// The C++ interface of matdiag/hermitian.h: the same bits as eigch and eigcab, the caller's
// matrices untouched, failures as exceptions and never a message on standard output.
#include "matdiag/hermitian.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eigch_support.h"
#include "matdiag/eigen.h"

namespace matdiag {
namespace {

using testing_support::definite_b;
using testing_support::Hermitian;
using testing_support::random_hermitian;
using testing_support::same_bits;
using testing_support::stdout_of;

// What eigch gives for h with lda = n, m = count (n when 0), k = m or 0.
EigenResult eigch_directly(const Hermitian& h, const EigenOptions& o) {
  const int n = h.n;
  const std::size_t order = static_cast<std::size_t>(n);
  const int m = o.count == 0 ? n : o.count;
  const int k = o.vectors ? m : 0;
  std::vector<Complex> a = h.full, v(order * static_cast<std::size_t>(std::abs(k)));
  std::vector<double> w(order * 7), e(order);
  std::vector<int> iw(order);
  double eps = o.eps;
  int ierr = 0;
  eigch(a.data(), n, n, m, k, eps, w.data(), iw.data(), e.data(), v.data(), ierr);
  EXPECT_EQ(ierr, 0);
  e.resize(static_cast<std::size_t>(std::abs(m)));
  return {n, e, v};
}

// What eigcab gives for (a, b) as eigch_directly() does for eigch.
EigenResult eigcab_directly(const Hermitian& h, const Hermitian& g, const EigenOptions& o) {
  const int n = h.n;
  const std::size_t order = static_cast<std::size_t>(n);
  const int m = o.count == 0 ? n : o.count;
  const int k = o.vectors ? m : 0;
  std::vector<Complex> a = h.full, b = g.full, cw(order * 7);
  std::vector<Complex> v(order * static_cast<std::size_t>(std::abs(k)));
  std::vector<double> w(order * 7), e(order);
  std::vector<int> iw(order);
  double eps = o.eps;
  int ierr = 0;
  eigcab(a.data(), b.data(), n, n, m, k, eps, cw.data(), e.data(), v.data(), ierr, iw.data(),
         w.data());
  EXPECT_EQ(ierr, 0);
  e.resize(static_cast<std::size_t>(std::abs(m)));
  return {n, e, v};
}

void expect_same_bits(const EigenResult& got, const EigenResult& want) {
  EXPECT_EQ(got.n, want.n);
  ASSERT_EQ(got.values.size(), want.values.size());
  ASSERT_EQ(got.vectors.size(), want.vectors.size());
  for (std::size_t j = 0; j < want.values.size(); ++j)
    EXPECT_TRUE(same_bits(got.values[j], want.values[j])) << "value " << j;
  for (std::size_t i = 0; i < want.vectors.size(); ++i)
    EXPECT_TRUE(same_bits(got.vectors[i], want.vectors[i])) << "vector element " << i;
}

struct InterfaceCase {
  int n;
  EigenOptions options;
};
const InterfaceCase kCases[] = {
    {2, {}},                  // the closed form of order two
    {3, {}},                  // all pairs, largest first
    {7, {3, true, 1e-14}},    // the three largest
    {7, {-2, true, 1e-10}},   // the two smallest, a coarser tolerance
    {20, {0, false, 1e-14}},  // values only
    {20, {-20, true, -1.0}},  // a negative eps means 1e-14, as in eigch
    {57, {5, true, 1e-12}},
};

TEST(Eigenpairs, SameBitsAsEigchAndCallersMatrixUntouched) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " count=" << c.options.count
                                    << " vectors=" << c.options.vectors);
    const Hermitian h = random_hermitian(c.n, 1000 + static_cast<std::uint64_t>(c.n));
    const std::vector<Complex> a = h.full;
    EigenResult got;
    EXPECT_EQ(stdout_of([&] { got = eigenpairs(a, c.n, c.options); }), "");
    expect_same_bits(got, eigch_directly(h, c.options));
    EXPECT_EQ(a, h.full);
    const int wanted = c.options.count == 0 ? c.n : std::abs(c.options.count);
    EXPECT_EQ(got.values.size(), static_cast<std::size_t>(wanted));
    EXPECT_EQ(got.vectors.size(), c.options.vectors ? static_cast<std::size_t>(wanted * c.n) : 0u);
  }
}

TEST(GeneralizedEigenpairs, SameBitsAsEigcabAndCallersMatricesUntouched) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " count=" << c.options.count
                                    << " vectors=" << c.options.vectors);
    const Hermitian h = random_hermitian(c.n, 2000 + static_cast<std::uint64_t>(c.n));
    const Hermitian g = definite_b(c.n, 3000 + static_cast<std::uint64_t>(c.n));
    const std::vector<Complex> a = h.full, b = g.full;
    EigenResult got;
    EXPECT_EQ(stdout_of([&] { got = generalized_eigenpairs(a, b, c.n, c.options); }), "");
    expect_same_bits(got, eigcab_directly(h, g, c.options));
    EXPECT_EQ(a, h.full);
    EXPECT_EQ(b, g.full);
  }
}

// Values worked out by hand: [[2, -i], [i, 2]] has 3 and 1 with (1, i)/sqrt2 and
// (1, -i)/sqrt2 (up to a factor of modulus one); B = 2 I halves the values and scales the
// vectors by 1/sqrt2.
TEST(Eigenpairs, HandWorkedOrderTwo) {
  const std::vector<Complex> a = {{2, 0}, {0, 1}, {0, -1}, {2, 0}};
  const std::vector<Complex> b = {{2, 0}, {0, 0}, {0, 0}, {2, 0}};
  const EigenResult r = eigenpairs(a, 2);
  const EigenResult g = generalized_eigenpairs(a, b, 2);
  ASSERT_EQ(r.values.size(), 2u);
  ASSERT_EQ(g.values.size(), 2u);
  EXPECT_DOUBLE_EQ(r.values[0], 3.0);
  EXPECT_DOUBLE_EQ(r.values[1], 1.0);
  EXPECT_DOUBLE_EQ(g.values[0], 1.5);
  EXPECT_DOUBLE_EQ(g.values[1], 0.5);
  // Column 0 is a multiple of (1, i): x2 = i x1.
  const Complex x1 = r.vectors[0], x2 = r.vectors[1];
  EXPECT_NEAR(std::abs(x2 - Complex(0, 1) * x1), 0.0, 1e-15);
  EXPECT_NEAR(std::norm(x1) + std::norm(x2), 1.0, 1e-15);
  EXPECT_NEAR(std::norm(g.vectors[0]) + std::norm(g.vectors[1]), 0.5, 1e-15);
}

TEST(Eigenpairs, OrderOne) {
  const std::vector<Complex> a = {{3.0, 7.0}}, b = {{4.0, 0.0}};
  const EigenResult r = eigenpairs(a, 1);
  EXPECT_EQ(r.values, std::vector<double>{3.0});
  EXPECT_EQ(r.vectors, std::vector<Complex>{Complex(1.0, 0.0)});
  const EigenResult g = generalized_eigenpairs(a, b, 1, {0, true, 1e-14});
  EXPECT_EQ(g.values, std::vector<double>{0.75});
  EXPECT_EQ(g.vectors, std::vector<Complex>{Complex(0.5, 0.0)});
  EXPECT_TRUE(eigenpairs(a, 1, {1, false, 1e-14}).vectors.empty());
}

TEST(Eigenpairs, InvalidArgumentsThrowWithoutOutput) {
  const std::vector<Complex> four(4, Complex(1.0, 0.0)), nine(9, Complex(1.0, 0.0));
  struct Bad {
    const char* what;
    std::span<const Complex> a;
    int n;
    EigenOptions options;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Bad cases[] = {
      {"order zero", {}, 0, {}},
      {"negative order", four, -2, {}},
      {"a not n * n", nine, 2, {}},
      {"a too short", four, 3, {}},
      {"count above n", four, 2, {3, true, 1e-14}},
      {"count below -n", four, 2, {-3, true, 1e-14}},
      {"eps not a number", four, 2, {0, true, std::nan("")}},
      {"eps infinite", four, 2, {0, true, inf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = stdout_of([&] {
      EXPECT_THROW(eigenpairs(c.a, c.n, c.options), std::invalid_argument);
      EXPECT_THROW(generalized_eigenpairs(c.a, c.a, c.n, c.options), std::invalid_argument);
    });
    EXPECT_EQ(out, "");
  }
  EXPECT_THROW(generalized_eigenpairs(four, nine, 2), std::invalid_argument);
}

// B with a negative or zero pivot: eigcab's warning record never reaches standard output;
// the failure is a run-time error.
TEST(GeneralizedEigenpairs, IndefiniteBThrowsWithoutOutput) {
  const std::vector<Complex> a = {{1, 0}, {0, 0}, {0, 0}, {1, 0}};
  const std::vector<std::vector<Complex>> bs = {
      {{1, 0}, {0, 0}, {0, 0}, {-1, 0}},  // diag(1, -1): the first pivot met is -1
      {{1, 0}, {2, 0}, {2, 0}, {4, 0}},   // singular: the pivot of row 1 is 0
      {{-1, 0}, {0, 0}, {0, 0}, {1, 0}},  // diag(-1, 1)
  };
  for (const auto& b : bs) {
    const std::string out =
        stdout_of([&] { EXPECT_THROW(generalized_eigenpairs(a, b, 2), NotPositiveDefiniteError); });
    EXPECT_EQ(out, "");
  }
  EXPECT_THROW(
      generalized_eigenpairs(std::vector<Complex>{{1, 0}}, std::vector<Complex>{{0, 0}}, 1),
      NotPositiveDefiniteError);
}

// options.threads shares the solve (orders from 100 on) without changing a bit: eigch's and
// eigcab's results for one, two and three threads and for every processor (0).
TEST(Eigenpairs, EveryThreadCountGivesTheSameBits) {
  const int n = 150;
  const Hermitian h = random_hermitian(n, 4000);
  const Hermitian g = definite_b(n, 4001);
  const EigenResult standard = eigch_directly(h, {});
  const EigenResult generalized = eigcab_directly(h, g, {});
  for (int threads : {1, 2, 3, 0}) {
    SCOPED_TRACE(testing::Message() << "threads=" << threads);
    EigenOptions options;
    options.threads = threads;
    expect_same_bits(eigenpairs(h.full, n, options), standard);
    expect_same_bits(generalized_eigenpairs(h.full, g.full, n, options), generalized);
  }
}

}  // namespace
}  // namespace matdiag

namespace matdiag {
namespace {

// options.observer: one that lets the solve go on hears every phase and changes no bit; one
// that answers false makes the call throw CancelledError, for both problems and on a team.
TEST(Eigenpairs, ObserverWatchesAndCancels) {
  const int n = 150;
  const Hermitian h = random_hermitian(n, 5000);
  const Hermitian g = definite_b(n, 5001);
  for (int threads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "threads=" << threads);
    EigenOptions options;
    options.threads = threads;
    int phases_started = 0;
    options.observer = [&](SolverPhase, long long done, long long) {
      if (done == 0) ++phases_started;
      return true;
    };
    expect_same_bits(eigenpairs(h.full, n, options), eigch_directly(h, {}));
    expect_same_bits(generalized_eigenpairs(h.full, g.full, n, options), eigcab_directly(h, g, {}));
    EXPECT_EQ(phases_started, 8);
    int calls = 0;
    options.observer = [&](SolverPhase, long long, long long) { return ++calls < 10; };
    EXPECT_THROW(eigenpairs(h.full, n, options), CancelledError);
    EXPECT_EQ(calls, 10);
    calls = 0;
    EXPECT_THROW(generalized_eigenpairs(h.full, g.full, n, options), CancelledError);
    EXPECT_EQ(calls, 10);
  }
}

}  // namespace
}  // namespace matdiag
