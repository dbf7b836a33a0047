// The phases of eigch on small inputs worked out by hand: the written-out complex
// arithmetic, the Sturm count with its zero-term rule, the norm bound, the reduction's
// special columns, the inverse iteration's factorization and start vectors, and the
// back-transformation's scaling and grouping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "complex_arith.h"
#include "eigch_support.h"
#include "phases.h"

namespace matdiag {
namespace {

using testing_support::bits;
using testing_support::offset;
using testing_support::same_bits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- complex arithmetic

TEST(ComplexArith, ProductsAreFullAndKeepTheirZeroSigns) {
  struct ProductCase {
    const char* what;
    Complex got, expected;
  };
  const ProductCase cases[] = {
      {"i * i", detail::mul({0, 1}, {0, 1}), {-1, 0}},
      // (3 + 0i)(2 - 0i): 3*(-0) + 0*2 = -0 + 0 = +0; a real shortcut would give -0.
      {"full product with zero imaginary parts", detail::mul({3, 0}, {2, -0.0}), {6, 0}},
      {"(1 + 2i)(3 + 4i)", detail::mul({1, 2}, {3, 4}), {-5, 10}},
      {"conj(1 + 2i)(3 + 4i)", detail::conj_mul({1, 2}, {3, 4}), {11, -2}},
      {"(1 + 2i) conj(3 + 4i)", detail::mul_conj({1, 2}, {3, 4}), {11, 2}},
      // conj(2 + 0i)(2 + 0i) = (4 - (-0)*0, 2*0 + (-0)*2) = (4, +0)
      {"conj of a real", detail::conj_mul({2, 0}, {2, 0}), {4, 0}},
      {"real times complex", detail::scale(-2, {0, 3}), {-0.0, -6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same_bits(c.got, c.expected)) << c.got;
  }
}

TEST(ComplexArith, SmithReciprocalAndDivision) {
  struct DivCase {
    const char* what;
    Complex got, expected;
  };
  const DivCase cases[] = {
      // |y| <= |x|: f = y/x, den = f*y + x, (1/den, -f/den)
      {"1/2", detail::reciprocal({2, 0}), {0.5, -0.0}},
      {"1/(1+i), a tie takes the second branch", detail::reciprocal({1, 1}), {0.5, -0.5}},
      // |y| > |x|: f = x/y, den = f*x + y, (f/den, -1/den)
      {"1/(2i)", detail::reciprocal({0, 2}), {0, -0.5}},
      {"1/(3+4i)", detail::reciprocal({3, 4}), {0.12, -0.16}},
      {"(1+2i)/(3+4i)", detail::divide({1, 2}, {3, 4}), {0.44, 0.08}},
      {"(1+2i)/(4+3i)", detail::divide({1, 2}, {4, 3}), {0.4, 0.2}},
      // f = 0/(-1) = -0, so the imaginary part is (0 - 1*(-0))/(-1) = -0.
      {"(1+0i)/(-1+0i)", detail::divide({1, 0}, {-1, 0}), {-1, -0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same_bits(c.got, c.expected)) << c.got;
  }
}

// ---------------------------------------------------------------- Sturm count, norm bound

TEST(SturmCount, CountsNonNegativeTermsWithTheZeroTermRule) {
  struct CountCase {
    const char* what;
    std::vector<double> d, b2;
    double x;
    int expected;
  };
  const CountCase cases[] = {
      {"shift below all", {2, 2, 2}, {1, 1}, 0, 3},
      {"between", {2, 2, 2}, {1, 1}, 3.5, 0},
      {"zero term in the middle skips one row", {2, 2, 2}, {1, 1}, 3, 1},
      {"zero terms at 2", {2, 2, 2}, {1, 1}, 2, 2},
      // diag(1, 1, 2) at 1: q(1) = 0 counted, row 2 skipped uncounted, q(3) = 1 counted.
      {"zero term over a zero coupling", {1, 1, 2}, {0, 0}, 1, 2},
      // q(1) = -0 counts, and the next term is negative without being formed (dividing
      // by -0 would give +infinity and count it).
      {"negative zero term", {-0.0, -5, 3}, {1, 1}, 0, 2},
      {"restart forms d - x afresh", {2, 2, 100, 5}, {1, 4, 1}, 1, 3},
      {"NaN shift counts nothing", {2, 2, 2}, {1, 1}, kNaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detail::sturm_count(c.d.data(), c.b2.data(), static_cast<int>(c.d.size()), c.x),
              c.expected);
  }
}

TEST(NormBound, LargestRowSum) {
  struct BoundCase {
    const char* what;
    std::vector<double> d, b;
    double expected;
  };
  const BoundCase cases[] = {
      {"middle row", {1, -4, 2}, {-1, 0.5}, 5.5},
      {"first row", {-9, 1, 2}, {1, 0.5}, 10},
      {"last row", {0, 1, -7}, {1, 0.5}, 7.5},
      {"NaN first row gives the last row", {kNaN, 1, 2}, {0, 0.5}, 2.5},
      {"order two", {2, 3}, {-1}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.d.size());
    std::vector<double> w(2 * c.d.size(), 0.0);
    for (int i = 1; i <= n; ++i) w[offset(i, 1, n)] = c.d[offset(i, 1, n)];
    for (int i = 1; i < n; ++i) w[offset(i, 2, n)] = c.b[offset(i, 1, n)];
    EXPECT_EQ(detail::norm_bound({w.data(), n}, n), c.expected);
  }
}

// ---------------------------------------------------------------- reduction

TEST(Reduction, ZeroSubdiagonalWithNonzeroColumn) {
  // a(2,1) = 0, a(3,1) = 3 + 4i: s = 25, sigma = 5, alpha = 0, so the phase is 1 and
  // u(2) = 0 + 5 * 1 = 5; a(3,1) keeps its value.
  testing_support::Call c(3, 3);
  c.A(1, 1) = {1, 0};
  c.A(2, 2) = {2, 0};
  c.A(3, 3) = {3, 0};
  c.A(3, 1) = {3, 4};
  detail::reduce_to_tridiagonal({c.a.data(), 3}, 3, {c.w.data(), 3});
  EXPECT_EQ(c.W(1, 2), -5.0);
  EXPECT_TRUE(same_bits(c.A(1, 1), Complex(1, 0)));
  EXPECT_TRUE(same_bits(c.A(2, 1), Complex(5, 0)));
  EXPECT_TRUE(same_bits(c.A(3, 1), Complex(3, 4)));
  EXPECT_EQ(c.W(1, 1), 1.0);
  // T keeps the trace and the Frobenius norm of the given matrix.
  const double trace = c.W(1, 1) + c.W(2, 1) + c.W(3, 1);
  EXPECT_NEAR(trace, 6.0, 1e-14);
  const double frob = c.W(1, 1) * c.W(1, 1) + c.W(2, 1) * c.W(2, 1) + c.W(3, 1) * c.W(3, 1) +
                      2 * (c.W(1, 2) * c.W(1, 2) + c.W(2, 2) * c.W(2, 2));
  EXPECT_NEAR(frob, 1 + 4 + 9 + 2 * 25.0, 1e-12);
}

TEST(Reduction, DiagonalMatrixSkipsEveryStep) {
  const int n = 5;
  testing_support::Call c(n, n);
  for (int i = 1; i <= n; ++i) c.A(i, i) = Complex(i * 1.5, -7.0);
  detail::reduce_to_tridiagonal({c.a.data(), n}, n, {c.w.data(), n});
  for (int i = 1; i <= n; ++i) EXPECT_EQ(c.W(i, 1), i * 1.5);
  for (int i = 1; i <= n - 2; ++i) EXPECT_EQ(bits(c.W(i, 2)), bits(-0.0)) << i;
  EXPECT_EQ(bits(c.W(n - 1, 2)), 0u);
  for (int i = 1; i <= n - 1; ++i) EXPECT_TRUE(same_bits(c.A(i, i), Complex(1, 0)));
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) EXPECT_TRUE(same_bits(c.A(i, j), Complex(0, 0)));
  EXPECT_TRUE(same_bits(c.A(n, n), Complex(n * 1.5, -7.0))) << "a(n,n) not written";
}

// ---------------------------------------------------------------- inverse iteration

struct Tridiagonal {
  int n;
  std::vector<double> w;
  std::vector<int> iw;
  std::vector<Complex> v;
  explicit Tridiagonal(std::vector<double> d, std::vector<double> b, int vectors)
      : n(static_cast<int>(d.size())),
        w(static_cast<std::size_t>(kWorkColumns) * d.size(), -99.0),
        iw(d.size(), -1),
        v(d.size() * static_cast<std::size_t>(vectors), Complex(-99, -99)) {
    for (int i = 1; i <= n; ++i) w[offset(i, 1, n)] = d[offset(i, 1, n)];
    for (int i = 1; i < n; ++i) w[offset(i, 2, n)] = b[offset(i, 1, n)];
  }
  double W(int i, int c) const { return w[offset(i, c, n)]; }
  Complex V(int i, int j) const { return v[offset(i, j, n)]; }
  // Vectors for e with the closeness threshold; grouped: as for k > 0 with the grouping
  // distance eps, else as for k < 0.
  void run(const std::vector<double>& e, double threshold, bool grouped = false, double eps = 0) {
    const int count = static_cast<int>(e.size());
    detail::inverse_iterate({w.data(), n}, n,
                            detail::Selection::of(count, grouped ? count : -count), e.data(), eps,
                            threshold, iw.data(), {v.data(), n});
  }
};

TEST(InverseIteration, PseudoRandomStartsContinueTheSequence) {
  // T - 0 I = I: the solves leave the start vector unchanged, so the vectors show it.
  Tridiagonal t({1, 1, 1}, {0, 0}, 3);
  t.run({0, 0, 0}, 1e-14);
  const double scale = 4.656613e-10;
  const double expected[3][3] = {
      {1, 1, 1},                                          // first vector: ones
      {1040542 * scale, 841100 * scale, 408529 * scale},  // first states
      {1419090 * scale, 16312 * scale, 425186 * scale},   // continued, not reseeded
  };
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE(testing::Message() << "v(" << i << "," << j << ")");
      EXPECT_TRUE(same_bits(t.V(i, j), Complex(expected[j - 1][i - 1], 0.0)));
    }
}

// Which start the second vector gets. T - lambda I is a multiple of I, so the vector is a
// multiple of its start: equal components for the ones, unequal for the pseudo-random start.
TEST(InverseIteration, StartVectorOfTheSecondEigenvalue) {
  struct StartCase {
    double e2, threshold;
    bool grouped;
    double eps;
    bool random;
  };
  const StartCase cases[] = {
      {0.0, 1e-14, false, 0, true},
      {1e-14, 1e-14, false, 0, false},      // exactly the threshold apart: ones
      {0.0, 0.0, false, 1e-14, false},      // zero matrix (B = 0), k < 0: ones
      {0.0, 0.0, true, 1e-14, true},        // zero matrix, k > 0: one group
      {2e-15, 1e-15, true, 1e-14, true},    // past the threshold but within eps
      {1e-14, 1e-15, true, 1e-14, true},    // exactly eps apart is still one group
      {2e-14, 1e-15, true, 1e-14, false},   // further than eps: a group of its own
      {2e-15, 1e-15, false, 1e-14, false},  // k < 0: only the threshold counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.e2 << " threshold=" << c.threshold
                                    << " grouped=" << c.grouped << " eps=" << c.eps);
    Tridiagonal t({1, 1, 1}, {0, 0}, 2);
    t.run({0, c.e2}, c.threshold, c.grouped, c.eps);
    const bool all_equal = t.V(1, 2) == t.V(2, 2) && t.V(2, 2) == t.V(3, 2);
    EXPECT_EQ(all_equal, !c.random);
  }
}

// A NaN difference counts as grouped (as the orthogonalization groups it): with k > 0 the
// vector after a NaN eigenvalue starts from the pseudo-random states after those the NaN
// vector drew; with k < 0 (no grouping) it starts from the ones.
TEST(InverseIteration, NaNDifferenceCountsAsGroupedForPositiveK) {
  const double scale = 4.656613e-10;
  for (bool grouped : {true, false}) {
    SCOPED_TRACE(grouped);
    Tridiagonal t({1, 1, 1}, {0, 0}, 3);
    t.run({0, std::numeric_limits<double>::quiet_NaN(), 0}, 1e-14, grouped, 1e-14);
    const double expected[3] = {1419090 * scale, 16312 * scale, 425186 * scale};
    for (int i = 1; i <= 3; ++i)
      EXPECT_TRUE(same_bits(t.V(i, 3), Complex(grouped ? expected[i - 1] : 1.0, 0.0))) << i;
  }
}

TEST(InverseIteration, InterchangeFactorizationAndSolves) {
  // T = [[1, 2], [2, 5]], lambda = 0: |1| < |2| interchanges. U = [[2, 5], [0, -0.5]],
  // multiplier 0.5; the result is T^-1 U^-1 (1, 1) = T^-1 (5.5, -2) = (31.5, -13).
  Tridiagonal t({1, 5}, {2}, 1);
  t.w[1 + 1 * 2] = 8.0;  // w(2,2), never set by the reduction, copied into w(2,4)
  t.run({0}, 0);
  EXPECT_EQ(t.iw[0], 1);
  EXPECT_EQ(t.W(1, 3), 2.0);
  EXPECT_EQ(t.W(1, 4), 5.0);
  EXPECT_EQ(t.W(1, 5), 8.0);
  EXPECT_EQ(t.W(2, 3), -0.5);
  EXPECT_EQ(t.W(2, 4), -4.0);
  EXPECT_EQ(t.W(1, 6), 0.5);
  EXPECT_TRUE(same_bits(t.V(1, 1), Complex(31.5, 0)));
  EXPECT_TRUE(same_bits(t.V(2, 1), Complex(-13, 0)));
}

TEST(InverseIteration, EqualMagnitudesKeepTheRowsAndZeroPivotsBecomeTiny) {
  // T = [[1, -1], [-1, 5]], lambda = 0: |1| = |-1| does not interchange; multiplier -1,
  // pivot 5 - 1 = 4.
  Tridiagonal t({1, 5}, {-1}, 1);
  t.run({0}, 0);
  EXPECT_EQ(t.iw[0], 0);
  EXPECT_EQ(t.W(1, 6), -1.0);
  EXPECT_EQ(t.W(2, 3), 4.0);
  EXPECT_EQ(t.W(1, 5), 0.0);
  // T = [[1, 1], [1, 1]], lambda = 2: the last pivot -1 - (-1)(1) is exactly 0.
  Tridiagonal z({1, 1}, {1}, 1);
  z.run({2}, 0);
  EXPECT_EQ(z.W(2, 3), 1e-30);
  EXPECT_TRUE(std::isfinite(z.V(1, 1).real()));
}

// ---------------------------------------------------------------- back-transformation

// Order-n storage whose reflections are all skipped (w(l,2) = -0) and whose phases are 1,
// so back_transform() only scales and orthonormalizes the given vectors.
struct Plain {
  int n;
  std::vector<Complex> a, v;
  std::vector<double> w;
  Plain(int n_, std::vector<std::vector<Complex>> columns)
      : n(n_),
        a(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_), Complex(0, 0)),
        w(static_cast<std::size_t>(kWorkColumns) * static_cast<std::size_t>(n_), -0.0) {
    for (int i = 1; i <= n; ++i) a[offset(i, i, n)] = Complex(1, 0);
    for (const auto& col : columns) v.insert(v.end(), col.begin(), col.end());
  }
  Complex V(int i, int j) const { return v[offset(i, j, n)]; }
  void run(int k, std::vector<double> e, double eps) {
    const int count = k < 0 ? -k : k;
    detail::back_transform({a.data(), n}, n, {w.data(), n}, detail::Selection::of(count, k),
                           e.data(), eps, {v.data(), n});
  }
};

TEST(BackTransform, ScalingTieGoesToTheLowerRow) {
  // |1 + i| and |2 + 0i| both give |re| + |im| = 2: row 1 wins, 1/(1+i) = 0.5 - 0.5i.
  Plain p(2, {{{1, 1}, {2, 0}}});
  p.run(-1, {0}, 1e-14);
  EXPECT_TRUE(same_bits(p.V(1, 1), Complex(1, 0)));
  EXPECT_TRUE(same_bits(p.V(2, 1), Complex(1, -1)));
}

TEST(BackTransform, GroupsOfCloseEigenvalues) {
  const double s = std::sqrt(0.5);
  struct GroupCase {
    const char* what;
    std::vector<double> e;
    double eps;
    Complex v12, v22;  // the second vector
  };
  const GroupCase cases[] = {
      {"difference exactly eps: one group", {1, 1.5}, 0.5, {0, 0}, {1, 0}},
      {"difference just above eps: two groups", {1, 1.5000000000000002}, 0.5, {s, 0}, {s, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plain p(2, {{{1, 0}, {0, 0}}, {{1, 0}, {1, 0}}});
    p.run(2, c.e, c.eps);
    EXPECT_EQ(p.V(1, 1), Complex(1, 0));
    EXPECT_EQ(p.V(2, 1), Complex(0, 0));
    EXPECT_EQ(p.V(1, 2), c.v12);
    EXPECT_EQ(p.V(2, 2), c.v22);
  }
}

TEST(BackTransform, ChainOfCloseEigenvaluesIsOneGroup) {
  // Neighbours 0.5 apart, ends 1 apart: the third vector is orthogonalized against both.
  Plain p(3, {{{1, 0}, {0, 0}, {0, 0}}, {{1, 0}, {1, 0}, {0, 0}}, {{1, 0}, {1, 0}, {1, 0}}});
  p.run(3, {1, 1.5, 2}, 0.5);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(p.V(i, j), Complex(i == j ? 1 : 0, 0)) << i << j;
}

TEST(BackTransform, ZeroVectorsAreLeftUndivided) {
  for (int k : {1, -1}) {
    Plain p(2, {{{0, 0}, {0, 0}}});
    p.run(k, {0}, 1e-14);
    EXPECT_EQ(p.V(1, 1), Complex(0, 0));
    EXPECT_EQ(p.V(2, 1), Complex(0, 0));
  }
  // Gram-Schmidt removes the whole second vector (q = 0): it stays zero, not NaN.
  Plain p(2, {{{1, 0}, {0, 0}}, {{1, 0}, {0, 0}}});
  p.run(2, {1, 1}, 1e-14);
  EXPECT_EQ(p.V(1, 2), Complex(0, 0));
  EXPECT_EQ(p.V(2, 2), Complex(0, 0));
}

}  // namespace
}  // namespace matdiag
