// mtxcnv: message records and error codes, the order-one test, hand-computed factors and
// converted matrices, and properties on seeded random pairs against LAPACK (dsygv, dsyev).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eigch_support.h"
#include "matdiag/eigen.h"
#include "support/lapack.h"

namespace matdiag {
namespace {

constexpr double kSentinel = 9.5;  // marks storage the routine must leave alone
const std::string kBadArgsText = " (SUBR EIGAB) INVALID ARGUMENT.  N, N1 =";
const std::string kNotPositiveRecord = " (SUBR EIGAB) MATRIX B IS NOT POSITIVE DEFINITE.\r\n";

using testing_support::offset;
using testing_support::stdout_of;
using testing_support::to_size;

// Column-major n1-by-n storage with 1-based element access.
struct Matrix {
  int n1, n;
  std::vector<double> x;
  Matrix(int rows, int cols, double fill = kSentinel)
      : n1(rows), n(cols), x(to_size(rows) * to_size(cols), fill) {}
  double& operator()(int i, int j) { return x[offset(i, j, n1)]; }
  double operator()(int i, int j) const { return x[offset(i, j, n1)]; }
};

// ---------------------------------------------------------------------------------------
// Invalid arguments: one edited record with N and N1 in fields of five, ierr =
// kIerrInvalidArguments, and no array touched (the arrays hold sentinels; an order of 123456
// would reach far beyond them).

struct BadArgsCase {
  int n, n1;
  const char* fields;  // the two integer fields of the record
};
constexpr BadArgsCase kBadArgsCases[] = {
    {3, 2, "    3    2"},       // leading dimension below the order
    {0, 4, "    0    4"},       // order zero
    {-7, 1, "   -7    1"},      // negative order
    {2, 0, "    2    0"},       // leading dimension zero
    {1, -3, "    1   -3"},      // negative leading dimension
    {123456, 5, "*****    5"},  // an order too wide for its field
};

TEST(MtxcnvArguments, RejectedWithRecordAndCodeTwo) {
  for (const auto& c : kBadArgsCases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.n << " N1=" << c.n1);
    std::vector<double> a(16, kSentinel), b(16, kSentinel), d(16, kSentinel);
    int ierr = 0;
    const std::string out =
        stdout_of([&] { mtxcnv(a.data(), b.data(), c.n, c.n1, d.data(), ierr); });
    EXPECT_EQ(out, kBadArgsText + c.fields + "\r\n");
    EXPECT_EQ(ierr, kIerrInvalidArguments);
    for (double x : a) EXPECT_EQ(x, kSentinel);
    for (double x : b) EXPECT_EQ(x, kSentinel);
    for (double x : d) EXPECT_EQ(x, kSentinel);
  }
}

// ---------------------------------------------------------------------------------------
// Order one: only b(1,1) > 0 is tested; a, b and d keep their values either way.

struct OrderOneCase {
  double b11;
  bool rejected;
};
const OrderOneCase kOrderOneCases[] = {
    {4.0, false},                                       // positive: nothing happens
    {0.0, true},                                        // zero pivot
    {-1.0, true},                                       // negative pivot
    {std::numeric_limits<double>::quiet_NaN(), false},  // not a number passes the test
};

TEST(MtxcnvOrderOne, TestsThePivotOnly) {
  for (const auto& c : kOrderOneCases) {
    SCOPED_TRACE(testing::Message() << "b11=" << c.b11);
    double a = 2.0, b = c.b11, d = kSentinel;
    int ierr = 7;
    const std::string out = stdout_of([&] { mtxcnv(&a, &b, 1, 3, &d, ierr); });
    EXPECT_EQ(out, c.rejected ? kNotPositiveRecord : "");
    EXPECT_EQ(ierr, c.rejected ? kIerrNotPositiveDefinite : 7);
    EXPECT_EQ(a, 2.0);
    EXPECT_TRUE(b == c.b11 || (std::isnan(b) && std::isnan(c.b11)));
    EXPECT_EQ(d, kSentinel);
  }
}

// ---------------------------------------------------------------------------------------
// B not positive definite at row 1 of an order-two pair: row 2 is factored (d(2) = b(2,2),
// b(2,2) = 1/sqrt(d(2)), b(2,1) = L(2,1) = b(2,1)/d(2)), row 1 and d(1) stay, a is untouched.

struct NotPositiveCase {
  double b11, b21, b22;
  double l21, s2;  // expected L(2,1) and 1/sqrt(d(2))
};
const NotPositiveCase kNotPositiveCases[] = {
    {1.0, 2.0, 1.0, 2.0, 1.0},  // indefinite: p = 1 - 4 = -3
    {1.0, 1.0, 1.0, 1.0, 1.0},  // singular: p = 1 - 1 = 0
    {3.0, 4.0, 4.0, 1.0, 0.5},  // p = 3 - 1*1*4 = -1
};

TEST(MtxcnvFactor, StopsAtFirstNonPositivePivot) {
  for (const auto& c : kNotPositiveCases) {
    SCOPED_TRACE(testing::Message() << "B lower = " << c.b11 << ", " << c.b21 << ", " << c.b22);
    Matrix a(2, 2), b(2, 2);
    a(1, 1) = 3.0, a(2, 1) = 1.0, a(2, 2) = 2.0;
    b(1, 1) = c.b11, b(2, 1) = c.b21, b(2, 2) = c.b22;
    const Matrix a_before = a;
    double d[2] = {kSentinel, kSentinel};
    int ierr = 0;
    const std::string out = stdout_of([&] { mtxcnv(a.x.data(), b.x.data(), 2, 2, d, ierr); });
    EXPECT_EQ(out, kNotPositiveRecord);
    EXPECT_EQ(ierr, kIerrNotPositiveDefinite);
    EXPECT_EQ(d[0], kSentinel);
    EXPECT_EQ(d[1], c.b22);
    EXPECT_EQ(b(2, 2), c.s2);
    EXPECT_EQ(b(2, 1), c.l21);
    EXPECT_EQ(b(1, 1), c.b11);
    EXPECT_EQ(b(1, 2), kSentinel);
    EXPECT_EQ(a.x, a_before.x);
  }
}

// ---------------------------------------------------------------------------------------
// Order two, A = [3 1; 1 2], B = [4 2; 2 2]: d = (2, 2), L(2,1) = 1, both scales sqrt(0.5);
// L^(-T) A L^(-1) = [3 -1; -1 1], so C = [1.5 -0.5; -0.5 1] with eigenvalues (5 +- sqrt 5)/4.
// The off-diagonal is (-1 * sqrt(0.5)) * sqrt(0.5), which rounds one unit above 0.5.
TEST(MtxcnvConvert, OrderTwoExample) {
  Matrix a(2, 2), b(2, 2);
  a(1, 1) = 3.0, a(2, 1) = 1.0, a(2, 2) = 2.0;
  b(1, 1) = 4.0, b(2, 1) = 2.0, b(2, 2) = 2.0;
  double d[2] = {0.0, 0.0};
  int ierr = 0;
  const std::string out = stdout_of([&] { mtxcnv(a.x.data(), b.x.data(), 2, 2, d, ierr); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(ierr, 0);
  const double s = std::sqrt(0.5);
  EXPECT_EQ(d[0], 2.0);
  EXPECT_EQ(d[1], 2.0);
  EXPECT_EQ(b(2, 1), 1.0);
  EXPECT_EQ(b(1, 1), s);
  EXPECT_EQ(b(2, 2), s);
  EXPECT_EQ(b(1, 2), kSentinel);  // strictly upper triangle of b never written
  EXPECT_EQ(a(1, 1), 1.5);
  EXPECT_EQ(a(2, 2), 1.0);
  EXPECT_EQ(a(2, 1), (-1.0 * s) * s);
  EXPECT_NEAR(a(2, 1), -0.5, 1e-15);
  EXPECT_EQ(a(1, 2), a(2, 1));
  // Eigenvalues of the 2-by-2 result from trace and determinant.
  const double tr = a(1, 1) + a(2, 2), det = a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2);
  const double disc = std::sqrt(tr * tr / 4 - det);
  EXPECT_NEAR(tr / 2 + disc, (5 + std::sqrt(5.0)) / 4, 1e-15);
  EXPECT_NEAR(tr / 2 - disc, (5 - std::sqrt(5.0)) / 4, 1e-15);
}

// B = I in storage with a larger leading dimension: d = 1, b unchanged, a becomes the full
// symmetric matrix of its lower triangle, and the rows below the order are not touched.
TEST(MtxcnvConvert, IdentityBLeavesAMirrored) {
  constexpr int n = 4, n1 = 6;
  Matrix a(n1, n), b(n1, n);
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) {
      a(i, j) = 10.0 * i + j + 0.25;
      b(i, j) = i == j ? 1.0 : 0.0;
    }
  }
  const Matrix b_before = b;
  std::vector<double> d(n, 0.0);
  int ierr = 0;
  const std::string out = stdout_of([&] { mtxcnv(a.x.data(), b.x.data(), n, n1, d.data(), ierr); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(d, std::vector<double>(n, 1.0));
  EXPECT_EQ(b.x, b_before.x);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n1; ++i) {
      SCOPED_TRACE(testing::Message() << "a(" << i << "," << j << ")");
      const double expected = i > n ? kSentinel : 10.0 * std::max(i, j) + std::min(i, j) + 0.25;
      EXPECT_EQ(a(i, j), expected);
    }
  }
}

// B diagonal: L = 0, so only the scaling acts, and its grouping shows in the last bit:
// a(i,j) := (a(i,j) * s(j)) * s(i), i > j, s(i) = sqrt(1/d(i)), and a(i,i) := a(i,i) / d(i).
TEST(MtxcnvConvert, DiagonalBScalesInOrder) {
  constexpr int n = 4;
  const double dd[n] = {3.0, 5.0, 7.0, 11.0};
  const double off[] = {0.1, -0.7, 1.0 / 3.0, 2.9, 0.3, 0.1};  // a(2,1), a(3,1), ..., a(4,3)
  Matrix a(n, n), b(n, n);
  int next = 0;
  for (int j = 1; j <= n; ++j) {
    a(j, j) = 1.1 * j;
    b(j, j) = dd[j - 1];
    for (int i = j + 1; i <= n; ++i) a(i, j) = off[next++], b(i, j) = 0.0;
  }
  const Matrix a0 = a;
  double d[n] = {};
  int ierr = 0;
  const std::string out = stdout_of([&] { mtxcnv(a.x.data(), b.x.data(), n, n, d, ierr); });
  EXPECT_EQ(out, "");
  for (int j = 1; j <= n; ++j) {
    const double sj = std::sqrt(1.0 / dd[j - 1]);
    EXPECT_EQ(d[j - 1], dd[j - 1]);
    EXPECT_EQ(b(j, j), sj);
    EXPECT_EQ(a(j, j), a0(j, j) / dd[j - 1]);
    for (int i = j + 1; i <= n; ++i) {
      SCOPED_TRACE(testing::Message() << "a(" << i << "," << j << ")");
      EXPECT_EQ(a(i, j), (a0(i, j) * sj) * std::sqrt(1.0 / dd[i - 1]));
      EXPECT_EQ(a(j, i), a(i, j));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Random pairs: A symmetric with entries in [-1, 1], B = M^T M + n I, seeded per order.

struct RandomPair {
  Matrix a, b;  // full symmetric, leading dimension n1
};

RandomPair random_pair(int n, int n1, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  RandomPair p{Matrix(n1, n), Matrix(n1, n)};
  Matrix m(n, n);
  for (auto& x : m.x) x = u(gen);
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) {
      p.a(i, j) = p.a(j, i) = u(gen);
      double s = i == j ? n : 0.0;
      for (int l = 1; l <= n; ++l) s += m(l, i) * m(l, j);
      p.b(i, j) = p.b(j, i) = s;
    }
  }
  return p;
}

double frobenius(const Matrix& x, int n) {
  double s = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) s += x(i, j) * x(i, j);
  return std::sqrt(s);
}

// Eigenvalues (ascending) of the pair by dsygv.
std::vector<double> pair_eigenvalues(Matrix a, Matrix b, int n) {
  std::vector<double> w(to_size(n));
  const int itype = 1, lwork = 8 * n;
  std::vector<double> work(to_size(lwork));
  int info = 0;
  dsygv_(&itype, "N", "L", &n, a.x.data(), &a.n1, b.x.data(), &b.n1, w.data(), work.data(), &lwork,
         &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

// Eigenvalues (ascending) and, in a, eigenvectors of a symmetric matrix by dsyev.
std::vector<double> standard_eigen(Matrix& a, int n) {
  std::vector<double> w(to_size(n));
  const int lwork = 8 * n;
  std::vector<double> work(to_size(lwork));
  int info = 0;
  dsyev_("V", "L", &n, a.x.data(), &a.n1, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

constexpr int kRandomOrders[] = {2, 3, 5, 20, 57, 100};

TEST(MtxcnvRandom, ConvertedMatrixHasThePairsEigenvalues) {
  const double ulp = std::numeric_limits<double>::epsilon();
  for (int n : kRandomOrders) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    const int n1 = n + 3;
    const RandomPair given = random_pair(n, n1, 1000 + to_size(n));
    Matrix a = given.a, b = given.b;
    for (int j = 2; j <= n; ++j)
      for (int i = 1; i < j; ++i) a(i, j) = b(i, j) = kSentinel;  // upper triangles
    std::vector<double> d(to_size(n), 0.0);
    int ierr = 0;
    const std::string out =
        stdout_of([&] { mtxcnv(a.x.data(), b.x.data(), n, n1, d.data(), ierr); });
    ASSERT_EQ(out, "");
    ASSERT_EQ(ierr, 0);

    // The factor: B(k,i) = sum_{j >= max(k,i)} L(j,k) d(j) L(j,i), with L(j,j) = 1, and the
    // diagonal of b holds 1/sqrt(d); the strictly upper triangle of b is untouched.
    const double norm_b = frobenius(given.b, n);
    auto l = [&](int i, int j) { return i == j ? 1.0 : b(i, j); };
    for (int k = 1; k <= n; ++k) {
      EXPECT_GT(d[to_size(k - 1)], 0.0);
      EXPECT_EQ(b(k, k), std::sqrt(1.0 / d[to_size(k - 1)]));  // sqrt of the rounded reciprocal
      for (int i = 1; i <= k; ++i) {
        double s = 0.0;
        for (int j = k; j <= n; ++j) s += l(j, k) * d[to_size(j - 1)] * l(j, i);
        EXPECT_NEAR(s, given.b(k, i), 20 * n * ulp * norm_b) << "B(" << k << "," << i << ")";
        if (i < k) {
          EXPECT_EQ(b(i, k), kSentinel);
        }
      }
    }

    // C is stored in full and symmetric; its eigenvalues are those of the pair.
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) ASSERT_EQ(a(i, j), a(j, i)) << i << "," << j;
    const std::vector<double> expected = pair_eigenvalues(given.a, given.b, n);
    Matrix z = a;
    const std::vector<double> lambda = standard_eigen(z, n);
    const double scale = std::max(std::fabs(expected.front()), std::fabs(expected.back()));
    for (std::size_t i = 0; i < lambda.size(); ++i)
      EXPECT_NEAR(lambda[i], expected[i], 50 * n * ulp * scale);

    // x = L^(-1) D^(-1/2) z, solved with the factor left in b, satisfies A x = lambda B x.
    const double norm_a = frobenius(given.a, n);
    for (int j = 1; j <= n; ++j) {
      std::vector<double> x(to_size(n));
      auto X = [&](int i) -> double& { return x[to_size(i - 1)]; };
      for (int i = 1; i <= n; ++i) {
        double s = b(i, i) * z(i, j);
        for (int r = 1; r < i; ++r) s -= b(i, r) * X(r);
        X(i) = s;
      }
      const double lambda_j = lambda[to_size(j - 1)];
      double res = 0.0, xnorm = 0.0;
      for (int i = 1; i <= n; ++i) {
        double ax = 0.0, bx = 0.0;
        for (int r = 1; r <= n; ++r) ax += given.a(i, r) * X(r), bx += given.b(i, r) * X(r);
        res += (ax - lambda_j * bx) * (ax - lambda_j * bx);
        xnorm += X(i) * X(i);
      }
      const double denom = (norm_a + std::fabs(lambda_j) * norm_b) * std::sqrt(xnorm);
      EXPECT_LT(std::sqrt(res) / denom, 100 * n * ulp) << "vector " << j;
    }
  }
}

}  // namespace
}  // namespace matdiag
