// eigch's calling contract and the concrete cases worked out by hand: the argument checks
// with their message records, the tolerance default, storage that must stay untouched, the
// order-two closed form, the order-3 reduction example, multiple eigenvalues, the zero
// matrix and non-finite input.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "eigch_support.h"
#include "matdiag/eigen.h"

// Every allocation of this test program is counted, so a test can tell whether a call
// allocated.
namespace {
long g_allocations = 0;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace matdiag {
namespace {

using testing_support::bits;
using testing_support::Call;
using testing_support::same_bits;
using testing_support::to_size;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------- argument checks

struct ArgumentCase {
  const char* what;
  int n, lda, m, k;
  const char* record;  // the message record, terminator included
};

constexpr ArgumentCase kArgumentCases[] = {
    // First form: n and m as passed.
    {"order one", 1, 1, 1, 1, " (SUBR. EIGCH) INVALID ARGUMENT.           1           1\r\n"},
    {"order one, m keeps its sign", 1, 5, -3, 0,
     " (SUBR. EIGCH) INVALID ARGUMENT.           1          -3\r\n"},
    {"order one and lda 0: the first test wins", 1, 0, 1, 1,
     " (SUBR. EIGCH) INVALID ARGUMENT.           1           1\r\n"},
    {"m = 0", 3, 3, 0, 0, " (SUBR. EIGCH) INVALID ARGUMENT.           3           0\r\n"},
    {"negative order", -4, 10, 2, 1,
     " (SUBR. EIGCH) INVALID ARGUMENT.          -4           2\r\n"},
    // Second form: lda, n, |m|, |k|.
    {"lda below n", 4, 3, 2, 1,
     " (SUBR. EIGCH) INVALID ARGUMENT.           3           4           2           1\r\n"},
    {"|k| above |m|, magnitudes shown", 4, 4, -3, -5,
     " (SUBR. EIGCH) INVALID ARGUMENT.           4           4           3           5\r\n"},
    {"|m| above n", 4, 6, 5, 0,
     " (SUBR. EIGCH) INVALID ARGUMENT.           6           4           5           0\r\n"},
    {"most negative m has no 32-bit magnitude", 4, 4, INT_MIN, 1,
     " (SUBR. EIGCH) INVALID ARGUMENT.           4           4 -2147483648           1\r\n"},
};

TEST(EigchArguments, RejectedWithMessageRecordAndCodeTwo) {
  for (const auto& c : kArgumentCases) {
    SCOPED_TRACE(c.what);
    Call call(c.n > 0 ? c.n : 1, c.lda > 0 ? c.lda : 1);
    for (auto& x : call.a) x = Complex(1.5, -2.5);
    const auto a_before = call.a;
    const auto w_before = call.w;
    double eps = -1.0;  // the default is applied only after the checks
    int ierr = 0;
    ::testing::internal::CaptureStdout();
    eigch(call.a.data(), c.n, c.lda, c.m, c.k, eps, call.w.data(), call.iw.data(), call.e.data(),
          call.v.data(), ierr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.record);
    EXPECT_EQ(ierr, kIerrInvalidArguments);
    EXPECT_EQ(eps, -1.0);
    EXPECT_EQ(call.a, a_before);
    EXPECT_EQ(call.w, w_before);
    EXPECT_EQ(call.e[0], Call::kSentinel);
    EXPECT_EQ(call.v[0], Complex(Call::kSentinel, Call::kSentinel));
    EXPECT_EQ(call.iw[0], -7);
  }
}

// ---------------------------------------------------------------- contract of a good call

// The order-3 example: diagonal 2, 2, 2, a(2,1) = a(3,2) = 1, a(3,1) = 0.
void load_order3_example(Call& c) {
  c.A(1, 1) = c.A(2, 2) = c.A(3, 3) = Complex(2.0, 0.0);
  c.A(2, 1) = c.A(3, 2) = Complex(1.0, 0.0);
  c.A(3, 1) = Complex(0.0, 0.0);
}

TEST(EigchContract, EpsDefaultWrittenBackOthersKept) {
  struct EpsCase {
    double given, expected;
  };
  const EpsCase cases[] = {{-1.0, 1e-14}, {-1e-300, 1e-14}, {0.0, 0.0}, {1e-10, 1e-10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Call call(3, 3);
    load_order3_example(call);
    double eps = c.given;
    int ierr = 7;
    call.run(3, 3, eps, ierr);
    EXPECT_TRUE(same_bits(eps, c.expected));
    EXPECT_EQ(ierr, 7) << "ierr is written only on failure";
  }
  Call call(3, 3);
  load_order3_example(call);
  double eps = kNaN;
  int ierr = 7;
  call.run(3, 3, eps, ierr);
  EXPECT_TRUE(std::isnan(eps)) << "a NaN tolerance fails the test and is kept";
  EXPECT_EQ(ierr, 7);
}

TEST(EigchContract, KZeroLeavesVectorStorageAndWorkColumnsUntouched) {
  for (int n : {2, 3, 6}) {
    SCOPED_TRACE(n);
    Call call(n, n + 2);
    testing_support::load_lower(call, testing_support::random_hermitian(n, 11 + to_size(n)));
    call.solve(-2, 0, 1e-14);
    for (const Complex& x : call.v) EXPECT_EQ(x, Complex(Call::kSentinel, Call::kSentinel));
    for (int i = 1; i <= n + 2; ++i)
      for (int c = 4; c <= 7; ++c) EXPECT_EQ(call.W(i, c), Call::kSentinel);
    for (const int x : call.iw) EXPECT_EQ(x, -7);
    EXPECT_EQ(call.E(3), Call::kSentinel) << "e beyond |m| is untouched";
  }
}

TEST(EigchContract, UpperTriangleAndDiagonalImaginaryPartsNeitherReadNorWritten) {
  const int n = 7;
  const auto h = testing_support::random_hermitian(n, 5);
  Call clean(n, 9), dirty(n, 9);
  testing_support::load_lower(clean, h);
  testing_support::load_lower(dirty, h);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) dirty.A(i, j) = Complex(kNaN, kInf);
    dirty.A(j, j) = Complex(h.at(j, j).real(), kNaN);
  }
  double eps1 = 1e-14, eps2 = 1e-14;
  int ierr1 = 0, ierr2 = 0;
  clean.run(n, -n, eps1, ierr1);
  dirty.run(n, -n, eps2, ierr2);
  for (int j = 1; j <= n; ++j) {
    EXPECT_TRUE(same_bits(clean.E(j), dirty.E(j)));
    for (int i = 1; i <= n; ++i) EXPECT_TRUE(same_bits(clean.V(i, j), dirty.V(i, j)));
    for (int i = 1; i < j; ++i) {
      EXPECT_TRUE(std::isnan(dirty.A(i, j).real()));
      EXPECT_EQ(dirty.A(i, j).imag(), kInf);
    }
  }
  // Rows beyond n and columns beyond |k| of v stay as they were.
  for (int j = 1; j <= n; ++j)
    for (int i = n + 1; i <= 9; ++i) EXPECT_EQ(dirty.V(i, j).real(), Call::kSentinel);
}

TEST(EigchContract, AllocatesNothing) {
  {  // the counter sees an allocation (through a pointer the compiler cannot see through)
    void* (*volatile allocate)(std::size_t) = &::operator new;
    const long before = g_allocations;
    void* p = allocate(8);
    ::operator delete(p);
    ASSERT_EQ(g_allocations, before + 1);
  }
  for (int n : {2, 3, 40}) {
    for (int k : {n, -n, 0}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " k=" << k);
      Call call(n, n);
      testing_support::load_lower(call, testing_support::random_hermitian(n, 9));
      double eps = -1;
      int ierr = 0;
      const long before = g_allocations;
      call.run(n, k, eps, ierr);
      EXPECT_EQ(g_allocations, before);
    }
  }
}

TEST(EigchContract, TwoCallsGiveTheSameBits) {
  for (int n : {2, 3, 17, 60}) {
    SCOPED_TRACE(n);
    const auto h = testing_support::random_hermitian(n, 1000 + to_size(n));
    Call first(n, n), second(n, n);
    testing_support::load_lower(first, h);
    testing_support::load_lower(second, h);
    double eps1 = -1, eps2 = -1;
    int ierr = 0;
    first.run(n, n, eps1, ierr);
    // An unrelated call in between must leave nothing behind.
    Call other(5, 5);
    testing_support::load_lower(other, testing_support::random_hermitian(5, 3));
    double eps3 = 0.0;
    other.run(-5, -5, eps3, ierr);
    second.run(n, n, eps2, ierr);
    for (std::size_t i = 0; i < first.a.size(); ++i)
      ASSERT_TRUE(same_bits(first.a[i], second.a[i]));
    for (std::size_t i = 0; i < first.v.size(); ++i)
      ASSERT_TRUE(same_bits(first.v[i], second.v[i]));
    for (std::size_t i = 0; i < first.w.size(); ++i)
      ASSERT_TRUE(same_bits(first.w[i], second.w[i]));
    for (int j = 1; j <= n; ++j) ASSERT_TRUE(same_bits(first.E(j), second.E(j)));
  }
}

// ---------------------------------------------------------------- order two

struct OrderTwoCase {
  const char* what;
  double d1, d2;
  Complex sub;
  int m;
  double e1, e2;  // e2 ignored when |m| = 1
};

constexpr OrderTwoCase kOrderTwoCases[] = {
    // p = 2, q = 3: r = 3, q/r = 1.
    {"p > 0, m = 2", 2, 2, {1, 0}, 2, 3, 1},
    {"p > 0, m = -2", 2, 2, {0, 1}, -2, 1, 3},
    {"p > 0, m = 1", 2, 2, {1, 0}, 1, 3, 0},
    {"p > 0, m = -1", 2, 2, {0, -1}, -1, 1, 0},
    // p = -2: r = -3 is the smaller root, q/r = -1 the larger.
    {"p < 0, m = 2", -2, -2, {1, 0}, 2, -1, -3},
    {"p < 0, m = -2", -2, -2, {1, 0}, -2, -3, -1},
    // Zero trace counts as p >= 0.
    {"zero trace, m = 2", 1, -1, {0, 0}, 2, 1, -1},
    {"zero trace, m = -2", 1, -1, {0, 0}, -2, -1, 1},
    // Modulus 5 of 3 - 4i: p = 0, q = -25, r = 5.
    {"3 - 4i", 0, 0, {3, -4}, 2, 5, -5},
};

TEST(EigchOrderTwo, ClosedFormRootsInOrder) {
  for (const auto& c : kOrderTwoCases) {
    SCOPED_TRACE(c.what);
    Call call(2, 2);
    call.A(1, 1) = Complex(c.d1, 0.0);
    call.A(2, 2) = Complex(c.d2, 0.0);
    call.A(2, 1) = c.sub;
    call.solve(c.m, 0, 1e-14);
    EXPECT_EQ(call.E(1), c.e1);
    if (c.m == 2 || c.m == -2) {
      EXPECT_EQ(call.E(2), c.e2);
    } else {
      EXPECT_EQ(call.E(2), Call::kSentinel);
    }
    EXPECT_EQ(call.W(1, 1), c.d1);
    EXPECT_EQ(call.W(2, 1), c.d2);
    EXPECT_EQ(call.W(1, 2), std::hypot(c.sub.real(), c.sub.imag()));
    EXPECT_EQ(call.W(2, 2), Call::kSentinel) << "w(2,2) is not written";
    EXPECT_EQ(call.W(1, 3), Call::kSentinel) << "no bisection for order two";
  }
}

TEST(EigchOrderTwo, PhaseFactorStored) {
  struct PhaseCase {
    Complex sub, phase;
  };
  const PhaseCase cases[] = {
      {{3, -4}, {0.6, -0.8}},  // 3/5 and -4/5 round to the nearest of 0.6 and -0.8
      {{0, 0}, {1, 0}},        // zero subdiagonal: phase 1
      {{0, 2}, {0, 1}},
      {{-7, 0}, {-1, 0}},
  };
  for (const auto& c : cases) {
    Call call(2, 2);
    call.A(1, 1) = Complex(1, 0);
    call.A(2, 2) = Complex(1, 0);
    call.A(2, 1) = c.sub;
    call.solve(2, 0, 1e-14);
    EXPECT_TRUE(same_bits(call.A(1, 1), c.phase)) << call.A(1, 1);
    EXPECT_TRUE(same_bits(call.A(2, 1), c.sub)) << "a(2,1) is left as it was";
  }
}

TEST(EigchOrderTwo, ZeroMatrixGivesPositiveZerosAndUnitVectors) {
  Call call(2, 2);
  call.solve(2, 2, 1e-14);
  EXPECT_EQ(bits(call.E(1)), 0u);
  EXPECT_EQ(bits(call.E(2)), 0u) << "the other root of r = 0 is +0";
  EXPECT_TRUE(same_bits(call.A(1, 1), Complex(1, 0)));
  // B = 0: no pseudo-random start, both vectors from the ones, one group (e equal):
  // the first is (1, 1)/sqrt(2) up to rounding, nothing turns into NaN.
  EXPECT_NEAR(call.V(1, 1).real(), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(call.V(2, 1).real(), std::sqrt(0.5), 1e-15);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) {
      EXPECT_TRUE(std::isfinite(call.V(i, j).real()));
      EXPECT_TRUE(std::isfinite(call.V(i, j).imag()));
    }
}

// diag(1, 1 + 2^-52): rounding makes p*p - q = -2^-52, which counts as 0. p rounds to 1,
// so r = 1 and q/r = 1 + 2^-52, and r counts as the larger root (p >= 0).
TEST(EigchOrderTwo, RoundingNegativeDiscriminantCountsAsZero) {
  Call call(2, 2);
  call.A(1, 1) = Complex(1.0, 0);
  call.A(2, 2) = Complex(1.0 + 0x1p-52, 0);
  call.solve(2, 2, 1e-14);
  EXPECT_EQ(call.E(1), 1.0);
  EXPECT_EQ(call.E(2), 1.0 + 0x1p-52);
  for (int j = 1; j <= 2; ++j) {
    double norm2 = 0;
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(std::isfinite(call.V(i, j).real()) && std::isfinite(call.V(i, j).imag()));
      norm2 += std::norm(call.V(i, j));
    }
    EXPECT_NEAR(norm2, 1.0, 1e-15);
  }
  // Same group (difference 2^-52 <= eps), so the second vector is orthogonal to the first.
  const Complex dot =
      std::conj(call.V(1, 1)) * call.V(1, 2) + std::conj(call.V(2, 1)) * call.V(2, 2);
  EXPECT_LT(std::abs(dot), 1e-15);
}

// Diagonal 2, 2 and subdiagonal i, worked through every phase by hand. With Y = 1/1e-30
// and Z = 2Y/1e-30 (the last pivot of T - lambda I is exactly zero for both eigenvalues and
// becomes 1e-30), inverse iteration gives (Z, Z) for lambda = 3 and (-Z, Z) for lambda = 1.
// The phase c(2) = i moves row 2 to the imaginary axis; the scaling divides by row 1 (a tie,
// the lower row wins) with the full complex products fixing every zero's sign:
//   v1 = (rho + 0i, +0 + rho i),  v2 = (rho + 0i, +0 - rho i),  rho = Z * (1/Z),
// then both are multiplied by f = sqrt(1/(rho^2 + rho^2)).
TEST(EigchOrderTwo, GoldenVectorsDerivedByHand) {
  Call call(2, 2);
  call.A(1, 1) = Complex(2, 0);
  call.A(2, 2) = Complex(2, 0);
  call.A(2, 1) = Complex(0, 1);
  call.solve(2, 2, 1e-14);
  ASSERT_EQ(call.E(1), 3.0);
  ASSERT_EQ(call.E(2), 1.0);

  const double Y = 1.0 / 1e-30;
  const double Z = (Y + Y) / 1e-30;
  const double rho = Z * (1.0 / Z);
  const double c = std::sqrt(1.0 / (rho * rho + rho * rho)) * rho;
  EXPECT_TRUE(same_bits(call.V(1, 1), Complex(c, 0.0)));
  EXPECT_TRUE(same_bits(call.V(2, 1), Complex(0.0, c)));
  EXPECT_TRUE(same_bits(call.V(1, 2), Complex(c, 0.0)));
  EXPECT_TRUE(same_bits(call.V(2, 2), Complex(0.0, -c)));
  EXPECT_NEAR(c, std::sqrt(0.5), 2e-16);

  // The last factorization stays in w: for lambda = 1, pivots 1 and 1e-30 (replaced zero),
  // multiplier 1, no interchange, the solution (-Z, Z) of the second back substitution.
  EXPECT_EQ(call.W(1, 3), 1.0);
  EXPECT_EQ(call.W(2, 3), 1e-30);
  EXPECT_EQ(call.W(1, 6), 1.0);
  EXPECT_EQ(call.iw[0], 0) << "equal magnitudes do not interchange";
  EXPECT_EQ(call.W(1, 7), -Z);
  EXPECT_EQ(call.W(2, 7), Z);
}

TEST(EigchOrderTwo, NegativeKScalesLargestComponentToOne) {
  // Diagonal 1, 3 and subdiagonal 1 + i: the vectors' largest components become exactly
  // 1 + 0i or within rounding of it.
  Call call(2, 2);
  call.A(1, 1) = Complex(1, 0);
  call.A(2, 2) = Complex(3, 0);
  call.A(2, 1) = Complex(1, 1);
  call.solve(-2, -2, 1e-14);
  EXPECT_LT(call.E(1), call.E(2));
  for (int j = 1; j <= 2; ++j) {
    const Complex v1 = call.V(1, j), v2 = call.V(2, j);
    const Complex& big =
        std::abs(v1.real()) + std::abs(v1.imag()) >= std::abs(v2.real()) + std::abs(v2.imag()) ? v1
                                                                                               : v2;
    EXPECT_NEAR(big.real(), 1.0, 4e-16);
    EXPECT_NEAR(big.imag(), 0.0, 4e-16);
  }
}

// ---------------------------------------------------------------- order three example

TEST(EigchOrderThree, ReductionLeavesTheWorkedExample) {
  Call call(3, 4);
  load_order3_example(call);
  call.solve(3, 0, 1e-14);
  EXPECT_EQ(call.W(1, 1), 2.0);
  EXPECT_EQ(call.W(2, 1), 2.0);
  EXPECT_EQ(call.W(3, 1), 2.0);
  EXPECT_EQ(call.W(1, 2), -1.0);
  EXPECT_EQ(call.W(2, 2), 1.0);
  EXPECT_EQ(call.W(1, 3), 1.0) << "squared off-diagonal for the Sturm counts";
  EXPECT_EQ(call.W(2, 3), 1.0);
  struct Stored {
    int i, j;
    Complex value;
  };
  const Stored stored[] = {
      {1, 1, {1, 0}},                    // phase
      {2, 1, {2, 0}},                    // reflector vector
      {3, 1, {0, 0}},  {2, 2, {-1, 0}},  // phase of the last subdiagonal element
      {3, 2, {-1, 0}},                   // last subdiagonal element
      {3, 3, {1, 0}},                    // scratch
  };
  for (const auto& s : stored) {
    SCOPED_TRACE(testing::Message() << "a(" << s.i << "," << s.j << ")");
    EXPECT_TRUE(same_bits(call.A(s.i, s.j), s.value)) << call.A(s.i, s.j);
  }
}

TEST(EigchOrderThree, BisectionSelectsAndOrders) {
  const double s2 = std::sqrt(2.0);
  const double tau = 4e-14;  // eps * B with B = 4
  struct SelectCase {
    int m;
    int count;
    double expected[3];
  };
  const SelectCase cases[] = {
      {3, 3, {2 + s2, 2, 2 - s2}},
      {-3, 3, {2 - s2, 2, 2 + s2}},
      {2, 2, {2 + s2, 2, 0}},
      {-1, 1, {2 - s2, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m);
    Call call(3, 3);
    load_order3_example(call);
    call.solve(c.m, 0, 1e-14);
    for (int j = 1; j <= c.count; ++j) EXPECT_NEAR(call.E(j), c.expected[j - 1], tau);
    for (int j = c.count + 1; j <= 3; ++j) EXPECT_EQ(call.E(j), Call::kSentinel);
  }
}

TEST(EigchOrderThree, ToleranceAtLeastOneGivesFirstMidpoints) {
  for (double eps_given : {1.0, 2.5}) {
    Call call(3, 3);
    load_order3_example(call);
    double eps = eps_given;
    int ierr = 0;
    call.run(3, 0, eps, ierr);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(bits(call.E(j)), 0u) << "+0 midpoint of [-B, B]";
  }
}

TEST(EigchOrderThree, ZeroToleranceAndNaNToleranceTerminate) {
  Call full(3, 3);
  load_order3_example(full);
  double eps = 0.0;
  int ierr = 0;
  full.run(3, 0, eps, ierr);
  EXPECT_NEAR(full.E(1), 2 + std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(full.E(3), 2 - std::sqrt(2.0), 1e-15);

  Call nan(3, 3);
  load_order3_example(nan);
  eps = kNaN;
  nan.run(3, 3, eps, ierr);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(bits(nan.E(j)), 0u);
}

TEST(EigchOrderThree, EigenvaluesAtTheNormBound) {
  // diag(5, -5, 5): B = 5, both ends of [-B, B] are eigenvalues.
  Call call(3, 3);
  call.A(1, 1) = Complex(5, 0);
  call.A(2, 2) = Complex(-5, 0);
  call.A(3, 3) = Complex(5, 0);
  call.solve(3, 0, 1e-14);
  const double tau = 5e-14;
  EXPECT_NEAR(call.E(1), 5.0, tau);
  EXPECT_NEAR(call.E(2), 5.0, tau);
  EXPECT_NEAR(call.E(3), -5.0, tau);
}

TEST(EigchOrderThree, DistinctDiagonalGivesUnitVectors) {
  // Every reflection is skipped; each vector is a unit vector up to rounding, in the order
  // of the eigenvalues 5, 3, 2, 1.
  Call call(4, 4);
  const double diag[] = {3, 1, 2, 5};
  for (int i = 1; i <= 4; ++i) call.A(i, i) = Complex(diag[i - 1], 0);
  call.solve(4, 4, 1e-14);
  const int row_of[] = {4, 1, 3, 2};
  for (int j = 1; j <= 4; ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(call.E(j), diag[row_of[j - 1] - 1], 6e-14);
    for (int i = 1; i <= 4; ++i)
      EXPECT_NEAR(std::abs(call.V(i, j)), i == row_of[j - 1] ? 1.0 : 0.0, 1e-13);
  }
}

// ---------------------------------------------------------------- multiple eigenvalues

TEST(EigchMultiple, DoubleEigenvalueSplitByBisectionGivesEqualVectors) {
  // diag(1, 1, 2): the double eigenvalue comes out as two values about 2.8e-14 apart,
  // above the closeness threshold 2e-14 and above eps, so both vectors start from the ones
  // vector, are not orthogonalized and come out equal, (sqrt(0.5), sqrt(0.5), 0).
  Call call(3, 3);
  call.A(1, 1) = Complex(1, 0);
  call.A(2, 2) = Complex(1, 0);
  call.A(3, 3) = Complex(2, 0);
  const double eps = call.solve(3, 3, 1e-14);
  const double tau = 2e-14;
  EXPECT_NEAR(call.E(1), 2.0, tau);
  EXPECT_GT(call.E(2), 1.0);
  EXPECT_LT(call.E(3), 1.0);
  EXPECT_NEAR(call.E(2), 1.0, tau);
  EXPECT_NEAR(call.E(3), 1.0, tau);
  EXPECT_GT(call.E(2) - call.E(3), 2e-14);
  EXPECT_GT(call.E(2) - call.E(3), eps);
  // Equal up to the third component, which is of the order of the squared distance of the
  // eigenvalue from 1 (about 1e-28) and differs between the two.
  for (int j = 2; j <= 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_TRUE(same_bits(call.V(1, j), call.V(2, j)));
    EXPECT_TRUE(same_bits(call.V(1, j), call.V(1, 2)));
    EXPECT_NEAR(call.V(1, j).real(), std::sqrt(0.5), 2e-16);
    EXPECT_EQ(call.V(1, j).imag(), 0.0);
    EXPECT_LT(std::abs(call.V(3, j)), 1e-27);
  }
  // The eigenvector of 2 is the third unit vector up to rounding.
  EXPECT_NEAR(std::abs(call.V(3, 1)), 1.0, 1e-15);
  EXPECT_LT(std::abs(call.V(1, 1)) + std::abs(call.V(2, 1)), 1e-15);
}

TEST(EigchMultiple, TripleEigenvalueGetsRandomStartsAndOrthonormalSet) {
  Call call(4, 4);
  call.A(1, 1) = call.A(2, 2) = call.A(3, 3) = Complex(2, 0);
  call.A(4, 4) = Complex(1, 0);
  call.solve(4, 4, 1e-14);
  EXPECT_EQ(call.E(1), call.E(2));
  EXPECT_EQ(call.E(2), call.E(3));
  EXPECT_NEAR(call.E(1), 2.0, 4e-14);
  EXPECT_NEAR(call.E(4), 1.0, 4e-14);
  for (int p = 1; p <= 4; ++p)
    for (int q = 1; q <= 4; ++q) {
      Complex dot(0, 0);
      for (int i = 1; i <= 4; ++i) dot += std::conj(call.V(i, p)) * call.V(i, q);
      EXPECT_NEAR(std::abs(dot - (p == q ? 1.0 : 0.0)), 0.0, 1e-14) << p << "," << q;
    }
  for (int j = 1; j <= 3; ++j) EXPECT_LT(std::abs(call.V(4, j)), 1e-14);
}

TEST(EigchMultiple, ZeroMatrixGivesZerosAndAnOrthonormalSet) {
  // All eigenvalues are 0 and the norm bound too, so no copy is closer than the closeness
  // threshold 0; every copy after the first is grouped with its predecessor (difference 0,
  // not above eps) and starts from the pseudo-random vector.
  for (int n : {2, 3, 5}) {
    SCOPED_TRACE(n);
    Call call(n, n);
    call.solve(n, n, 1e-14);
    for (int j = 1; j <= n; ++j) EXPECT_EQ(bits(call.E(j)), 0u);
    if (n > 2) {
      for (int i = 1; i <= n - 2; ++i) EXPECT_EQ(bits(call.W(i, 2)), bits(-0.0));
    }
    EXPECT_EQ(bits(call.W(n - 1, 2)), 0u);
    // First vector: the ones vector, unit length.
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(call.V(i, 1).real(), 1 / std::sqrt(n), 1e-15);
    EXPECT_LE(testing_support::orthonormality_error(call, n), 1e-14);
  }
}

// Copies of a repeated eigenvalue that bisection returns further apart than the closeness
// threshold 1e-14 * B (B below 1 here) but within eps: they share a group, so each starts
// from the pseudo-random vector and the group comes out orthonormal, every vector an
// eigenvector. diag(d) with d(i) = ((i-1) div 4 - 2) * 2^-10, i = 1..20: the values -2..2
// times 2^-10, each four times in a row.
TEST(EigchMultiple, CopiesWithinEpsButApartGetAnOrthonormalSetOfEigenvectors) {
  const int n = 20;
  testing_support::Hermitian h{n, std::vector<Complex>(n * n, Complex(0, 0))};
  for (int i = 1; i <= n; ++i) h.entry(i, i) = Complex(((i - 1) / 4 - 2) * 0x1p-10, 0);
  for (int m : {n, -n}) {
    SCOPED_TRACE(m);
    Call call(n, n);
    testing_support::load_lower(call, h);
    double eps = -1;
    int ierr = 0;
    call.run(m, n, eps, ierr);
    const double norm = 2 * 0x1p-10;
    bool some_copies_apart = false;  // the case this test is about does occur
    for (int j = 2; j <= n; ++j) {
      const double gap = std::abs(call.E(j) - call.E(j - 1));
      some_copies_apart = some_copies_apart || (gap > 1e-14 * norm && gap <= eps);
    }
    EXPECT_TRUE(some_copies_apart);
    for (int j = 1; j <= n; ++j)
      EXPECT_LE(testing_support::residual(h, call, j, call.E(j)), 1e-14 * norm) << "j=" << j;
    EXPECT_LE(testing_support::orthonormality_error(call, n), 1e-14);
  }
}

// ---------------------------------------------------------------- very large and small matrices

// A Hermitian matrix whose entries are multiples of 2^-20 in [-1, 1] with largest component
// in [0.5, 1): every entry times 2^k, k >= -1000, is still a normal number or zero.
testing_support::Hermitian coarse_unit_matrix(int n, std::uint64_t seed) {
  testing_support::Hermitian h = testing_support::random_hermitian(n, seed);
  for (auto& z : h.full) {
    z = Complex(std::round(z.real() * 0x1p20) * 0x1p-20, std::round(z.imag() * 0x1p20) * 0x1p-20);
  }
  h.entry(2, 1) = Complex(0.75, -0.5);  // the largest component, 0.75
  h.entry(1, 2) = std::conj(h.at(2, 1));
  return h;
}

// 2^k A is solved as A itself: eigenvalues exactly 2^k times A's, and the same vectors and
// the same data left in a and w, for k beyond both ends of the range left as it is.
TEST(EigchScaling, PowerOfTwoMultipleGivesScaledEigenvaluesAndTheSameVectors) {
  for (int n : {2, 3, 6, 17}) {
    const testing_support::Hermitian h = coarse_unit_matrix(n, 40 + to_size(n));
    for (int k : {-1000, -600, -100, -41, 257, 300, 600, 1020}) {
      testing_support::Hermitian hk = h;
      for (auto& z : hk.full) z = Complex(std::ldexp(z.real(), k), std::ldexp(z.imag(), k));
      for (int m : {n, -n}) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " k=" << k << " m=" << m);
        Call plain(n, n), scaled(n, n);
        testing_support::load_lower(plain, h);
        testing_support::load_lower(scaled, hk);
        double eps_plain = -1, eps_scaled = -1;
        int ierr = 0;
        plain.run(m, m, eps_plain, ierr);
        scaled.run(m, m, eps_scaled, ierr);
        ASSERT_EQ(ierr, 0);
        for (int j = 1; j <= n; ++j) {
          ASSERT_TRUE(same_bits(scaled.E(j), std::ldexp(plain.E(j), k))) << "e(" << j << ")";
        }
        for (std::size_t i = 0; i < plain.v.size(); ++i) {
          ASSERT_TRUE(same_bits(scaled.v[i], plain.v[i])) << "v[" << i << "]";
          ASSERT_TRUE(same_bits(scaled.a[i], plain.a[i])) << "a[" << i << "]";
        }
        for (std::size_t i = 0; i < plain.w.size(); ++i) {
          ASSERT_TRUE(same_bits(scaled.w[i], plain.w[i])) << "w[" << i << "]";
        }
        if (m > 0) {
          EXPECT_LE(testing_support::orthonormality_error(scaled, n), 1e-13);
        }
      }
    }
  }
}

// Where the scaling starts. The order-3 matrix has a(1,1) = d, the value under test at
// (i, j) in the real or imaginary part, 2^-60 d elsewhere below the diagonal; a scaled run
// leaves d times 2^-t in w(1,1).
TEST(EigchScaling, LargestReadMagnitudeDecides) {
  const double above = std::nextafter(0x1p256, kInf);
  const double below = std::nextafter(0x1p-40, 0.0);
  struct ScaleCase {
    const char* what;
    int i, j;
    bool imaginary;
    double value, d;
    int n;
    double expected_w11;
  };
  const ScaleCase cases[] = {
      {"2^256 on the diagonal", 1, 1, false, 0x1p256, 0x1p256, 3, 0x1p256},
      {"just above 2^256 on the diagonal", 1, 1, false, above, above, 3, above * 0x1p-257},
      {"just above 2^256, real part below", 3, 2, false, -above, 0x1p200, 3, 0x1p-57},
      {"just above 2^256, imaginary part below", 2, 1, true, above, 0x1p200, 3, 0x1p-57},
      {"2^1000 as a diagonal imaginary part", 2, 2, true, 0x1p1000, 0x1p200, 3, 0x1p200},
      {"largest double", 3, 1, false, std::numeric_limits<double>::max(), 1.0, 3, 0x1p-1024},
      {"order two, just above 2^256", 2, 1, true, above, 0x1p200, 2, 0x1p-57},
      {"2^-40", 3, 2, true, 0x1p-40, 0x1p-50, 3, 0x1p-50},
      {"just below 2^-40", 3, 2, true, below, 0x1p-50, 3, 0x1p-10},
      {"order two, just below 2^-40", 2, 1, false, -below, 0x1p-50, 2, 0x1p-10},
      {"smallest subnormal", 1, 1, false, 0x1p-1074, 0x1p-1074, 3, 0.5},
      {"huge with an infinity", 3, 3, false, kInf, 0x1p300, 3, 0x1p300},
      {"huge with a NaN", 3, 2, true, kNaN, 0x1p300, 3, 0x1p300},
      {"tiny with a NaN", 3, 2, false, kNaN, 0x1p-300, 3, 0x1p-300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Call call(c.n, c.n);
    for (int j = 1; j <= c.n; ++j)
      for (int i = j + 1; i <= c.n; ++i) call.A(i, j) = Complex(c.d * 0x1p-60, c.d * 0x1p-60);
    call.A(1, 1) = Complex(c.d, 0);
    Complex& z = call.A(c.i, c.j);
    if (c.i != 1 || c.j != 1) {
      z = c.imaginary ? Complex(z.real(), c.value) : Complex(c.value, z.imag());
    }
    call.solve(c.n, c.n, 1e-14);
    EXPECT_TRUE(same_bits(call.W(1, 1), c.expected_w11)) << call.W(1, 1);
  }
}

// ---------------------------------------------------------------- non-finite input

TEST(EigchNonFinite, EveryInputTerminatesAndKeepsTheContract) {
  struct BadCase {
    const char* what;
    int i, j;
    Complex value;
  };
  const BadCase cases[] = {
      {"NaN subdiagonal", 3, 2, {kNaN, 0}},
      {"infinite diagonal", 1, 1, {kInf, 0}},
      {"negative infinite diagonal", 4, 4, {-kInf, 0}},
      {"infinite imaginary part", 5, 1, {0, kInf}},
      {"NaN in the last row", 5, 4, {1, kNaN}},
      {"huge entries", 2, 1, {1e308, -1e308}},
  };
  for (const auto& c : cases) {
    for (int n : {2, 5}) {
      if (c.i > n) continue;
      for (double eps_given : {1e-14, 0.0}) {
        for (int k : {n, -n}) {
          SCOPED_TRACE(testing::Message() << c.what << " n=" << n << " k=" << k);
          Call call(n, n);
          testing_support::load_lower(call, testing_support::random_hermitian(n, 77));
          call.A(c.i, c.j) = c.value;
          double eps = eps_given;
          int ierr = 9;
          call.run(-n, k, eps, ierr);
          EXPECT_EQ(ierr, 9);
          EXPECT_EQ(call.E(n + 1), Call::kSentinel);
        }
      }
    }
  }
}

}  // namespace
}  // namespace matdiag
