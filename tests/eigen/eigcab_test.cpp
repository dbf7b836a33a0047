// eigcab: hand-computed factors and transformed matrices, the transformation against its
// plain mirrored form, warning records and error codes, arguments eigch rejects, properties
// on seeded random pairs against LAPACK's zhegv, orders above 200, and overlapping calls
// from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eigch_support.h"
#include "matdiag/eigen.h"

#include "complex_arith.h"
#include "hermitian_definite.h"
#include "support/lapack.h"

namespace matdiag {
namespace {

const Complex kSentinel{9.5, -9.5};  // marks storage the routine must leave alone
constexpr double kSentinelReal = 9.5;
const std::string kWarning = " \"D\" became imaginary number !!\r\n";
const std::string kEigchText = " (SUBR. EIGCH) INVALID ARGUMENT.";

using testing_support::offset;
using testing_support::stdout_of;
using testing_support::to_size;

// An integer list item: right-justified in eleven characters after the item separator.
std::string item(int v) {
  const std::string digits = std::to_string(v);
  std::string s(12 - digits.size(), ' ');
  s += digits;
  return s;
}

// All arguments of one eigcab call, arrays sized exactly as the arguments describe them
// (at least one element) and filled with sentinels.
struct Call {
  int n, lda, m, k;
  double eps = -1.0;
  int ierr = 7;
  std::vector<Complex> a, b, cw, v;
  std::vector<double> e, w;
  std::vector<int> iw;

  Call(int n_, int lda_, int m_, int k_)
      : n(n_),
        lda(lda_),
        m(m_),
        k(k_),
        a(cells(lda_, n_), kSentinel),
        b(cells(lda_, n_), kSentinel),
        cw(cells(lda_, kWorkColumns), kSentinel),
        v(cells(lda_, std::abs(k_)), kSentinel),
        e(cells(1, n_), kSentinelReal),
        w(cells(lda_, kWorkColumns), kSentinelReal),
        iw(cells(1, n_ - 1), -1) {}

  static std::size_t cells(int rows, int cols) {
    return static_cast<std::size_t>(std::max(rows, 1)) *
           static_cast<std::size_t>(std::max(cols, 1));
  }
  Complex& A(int i, int j) { return a[offset(i, j, lda)]; }
  Complex& B(int i, int j) { return b[offset(i, j, lda)]; }
  Complex& V(int i, int j) { return v[offset(i, j, lda)]; }
  Complex& D(int i) { return cw[to_size(i - 1)]; }
  double& E(int j) { return e[to_size(j - 1)]; }

  void run() {
    eigcab(a.data(), b.data(), n, lda, m, k, eps, cw.data(), e.data(), v.data(), ierr, iw.data(),
           w.data());
  }
  std::string run_captured() {
    return stdout_of([&] { run(); });
  }
};

bool same_bits(const Call& x, const Call& y) {
  auto eq = [](const auto& p, const auto& q) {
    return p.size() == q.size() && std::memcmp(p.data(), q.data(), p.size() * sizeof(p[0])) == 0;
  };
  return eq(x.a, y.a) && eq(x.b, y.b) && eq(x.cw, y.cw) && eq(x.v, y.v) && eq(x.e, y.e) &&
         x.ierr == y.ierr;
}

// ---------------------------------------------------------------------------------------
// Random pairs: A Hermitian with parts in [-1, 1] (real diagonal), B = M^H M + n I.

struct Pair {
  int n;
  std::vector<Complex> a, b;  // full Hermitian, leading dimension n
  Complex& A(int i, int j) { return a[offset(i, j, n)]; }
  Complex& B(int i, int j) { return b[offset(i, j, n)]; }
};

Pair random_pair(int n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::size_t cells = to_size(n) * to_size(n);
  Pair p{n, std::vector<Complex>(cells), std::vector<Complex>(cells)};
  std::vector<Complex> m(cells);
  for (auto& x : m) x = Complex(u(gen), u(gen));
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) {
      const Complex z = i == j ? Complex(u(gen), 0.0) : Complex(u(gen), u(gen));
      p.A(i, j) = z;
      p.A(j, i) = std::conj(z);
      Complex s = i == j ? Complex(n, 0.0) : Complex(0.0, 0.0);
      for (int l = 1; l <= n; ++l) s += std::conj(m[offset(l, i, n)]) * m[offset(l, j, n)];
      if (i == j) s = Complex(s.real(), 0.0);
      p.B(i, j) = s;
      p.B(j, i) = std::conj(s);
    }
  }
  return p;
}

// Loads the lower triangles of a pair into a call; the strictly upper triangle of b gets
// sentinels, so that a read or write there shows.
void load(Call& c, Pair& p) {
  for (int j = 1; j <= c.n; ++j) {
    for (int i = j; i <= c.n; ++i) {
      c.A(i, j) = p.A(i, j);
      c.B(i, j) = p.B(i, j);
    }
  }
}

// Ascending eigenvalues of the pair by zhegv.
std::vector<double> pair_eigenvalues(Pair p) {
  const int n = p.n, itype = 1, lwork = 4 * n;
  std::vector<double> w(to_size(n)), rwork(3 * to_size(n));
  std::vector<Complex> work(to_size(lwork));
  int info = 0;
  zhegv_(&itype, "N", "L", &n, p.a.data(), &n, p.b.data(), &n, w.data(), work.data(), &lwork,
         rwork.data(), &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

double frobenius(const std::vector<Complex>& x) {
  double s = 0.0;
  for (const Complex& z : x) s += std::norm(z);
  return std::sqrt(s);
}

// Column j of the call's v as a vector of n components.
std::vector<Complex> column(Call& c, int j) {
  std::vector<Complex> x(to_size(c.n));
  for (int i = 1; i <= c.n; ++i) x[to_size(i - 1)] = c.V(i, j);
  return x;
}

std::vector<Complex> times(Pair& p, bool use_b, const std::vector<Complex>& x) {
  std::vector<Complex> y(to_size(p.n));
  for (int i = 1; i <= p.n; ++i)
    for (int l = 1; l <= p.n; ++l)
      y[to_size(i - 1)] += (use_b ? p.B(i, l) : p.A(i, l)) * x[to_size(l - 1)];
  return y;
}

Complex dot(const std::vector<Complex>& x, const std::vector<Complex>& y) {  // x^H y
  Complex s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) s += std::conj(x[i]) * y[i];
  return s;
}

// Checks eigenvalues against zhegv and, for every vector, ||A x - e B x|| relative to
// (||A|| + |e| ||B||) ||x||; for k > 0 also x^H B x = 1 and B-orthogonality.
void check_against_lapack(Call& c, Pair& p) {
  const double ulp = std::numeric_limits<double>::epsilon();
  const int n = c.n, count_m = std::abs(c.m), count_k = std::abs(c.k);
  const std::vector<double> lambda = pair_eigenvalues(p);
  const double scale = std::max(std::fabs(lambda.front()), std::fabs(lambda.back()));
  for (int j = 1; j <= count_m; ++j) {
    const double expected = c.m > 0 ? lambda[to_size(n - j)] : lambda[to_size(j - 1)];
    EXPECT_NEAR(c.E(j), expected, 1e3 * n * ulp * scale) << "e(" << j << ")";
  }
  const double norm_a = frobenius(p.a), norm_b = frobenius(p.b);
  for (int j = 1; j <= count_k; ++j) {
    const std::vector<Complex> x = column(c, j);
    const std::vector<Complex> ax = times(p, false, x);
    const std::vector<Complex> bx = times(p, true, x);
    double res = 0.0;
    for (std::size_t i = 0; i < ax.size(); ++i) res += std::norm(ax[i] - c.E(j) * bx[i]);
    const double xnorm = std::sqrt(std::real(dot(x, x)));
    EXPECT_LT(std::sqrt(res) / ((norm_a + std::fabs(c.E(j)) * norm_b) * xnorm), 1e2 * n * ulp)
        << "vector " << j;
    if (c.k > 0) {
      for (int i = 1; i <= j; ++i) {
        const Complex g = dot(column(c, i), bx);
        EXPECT_NEAR(std::abs(g - Complex(i == j ? 1.0 : 0.0, 0.0)), 0.0, 1e-10)
            << "x(" << i << ")^H B x(" << j << ")";
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// The principal square root: real part >= +0, imaginary part with the sign of the argument's
// imaginary part, zeros included. Exact cases are perfect squares.

struct SqrtCase {
  Complex z, root;
};
const SqrtCase kSqrtCases[] = {
    // positive and negative reals, both signs of the zero imaginary part
    {{4.0, 0.0}, {2.0, 0.0}},
    {{4.0, -0.0}, {2.0, -0.0}},
    {{-4.0, 0.0}, {0.0, 2.0}},
    {{-4.0, -0.0}, {0.0, -2.0}},
    // zeros: (+0, y)
    {{0.0, 0.0}, {0.0, 0.0}},
    {{-0.0, -0.0}, {0.0, -0.0}},
    {{-0.0, 0.0}, {0.0, 0.0}},
    // imaginary axis and general quadrants: (1 + i)^2 = 2i, (2 + i)^2 = 3 + 4i
    {{0.0, 2.0}, {1.0, 1.0}},
    {{0.0, -2.0}, {1.0, -1.0}},
    {{-0.0, 2.0}, {1.0, 1.0}},
    {{3.0, 4.0}, {2.0, 1.0}},
    {{3.0, -4.0}, {2.0, -1.0}},
    {{-3.0, 4.0}, {1.0, 2.0}},
    {{-3.0, -4.0}, {1.0, -2.0}},
    // magnitudes below one: (0.5 + 0.25i)^2 = 0.1875 + 0.25i
    {{0.1875, 0.25}, {0.5, 0.25}},
    {{-0.1875, -0.25}, {0.25, -0.5}},
};

TEST(PrincipalSqrt, ExactCasesWithSignedZeros) {
  for (const auto& c : kSqrtCases) {
    SCOPED_TRACE(testing::Message() << c.z);
    const Complex r = detail::principal_sqrt(c.z);
    EXPECT_EQ(r, c.root);
    EXPECT_EQ(std::signbit(r.real()), std::signbit(c.root.real()));
    EXPECT_EQ(std::signbit(r.imag()), std::signbit(c.root.imag()));
  }
}

// Near the ends of the range the root stays finite and squares back to the argument.
TEST(PrincipalSqrt, ExtremeMagnitudes) {
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Complex cases[] = {{big, big}, {-big, big}, {big, -0.0}, {-big, -big}, {1e-300, -1e-300}};
  for (const Complex& z : cases) {
    SCOPED_TRACE(testing::Message() << z);
    const Complex r = detail::principal_sqrt(z);
    ASSERT_TRUE(std::isfinite(r.real()) && std::isfinite(r.imag()));
    EXPECT_GE(r.real(), 0.0);
    // compare r^2 with z in a scaled form so that the check itself cannot overflow
    const Complex q = r / std::sqrt(std::abs(z));
    EXPECT_NEAR(std::abs(q * q - z / std::abs(z)), 0.0, 1e-15);
  }
  EXPECT_EQ(detail::principal_sqrt({tiny, 0.0}), Complex(std::sqrt(tiny), 0.0));
}

// ---------------------------------------------------------------------------------------
// B = I: every pivot is 1 + 0i, L = 0, s = 1 + 0i, so eigch sees A itself and e and v are
// exactly what eigch gives for A.

struct IdentityCase {
  int n, lda, m, k;
};
constexpr IdentityCase kIdentityCases[] = {
    {2, 2, 2, 2},    // order two (closed form in eigch)
    {5, 7, 5, 5},    // all of them, unit vectors
    {6, 6, -3, -2},  // the smallest, vectors scaled to a largest component of 1
    {4, 5, 3, 0},    // no vectors: v untouched
};

TEST(EigcabIdentityB, GivesWhatEigchGivesForA) {
  for (const auto& c : kIdentityCases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " m=" << c.m << " k=" << c.k);
    Pair p = random_pair(c.n, 77 + to_size(c.n));
    Call call(c.n, c.lda, c.m, c.k);
    load(call, p);
    for (int j = 1; j <= c.n; ++j)
      for (int i = j; i <= c.n; ++i) call.B(i, j) = Complex(i == j ? 1.0 : 0.0, 0.0);
    Call alone = call;  // eigch on the same A with the same work arrays
    EXPECT_EQ(call.run_captured(), "");
    eigch(alone.a.data(), c.n, c.lda, c.m, c.k, alone.eps, alone.w.data(), alone.iw.data(),
          alone.e.data(), alone.v.data(), alone.ierr);
    EXPECT_EQ(call.ierr, 7);
    EXPECT_EQ(call.e, alone.e);
    EXPECT_EQ(call.v, alone.v);  // sentinels too when k = 0
    for (int j = 1; j <= c.n; ++j) {
      // 1 / (1 + 0i) by the division formula is 1 + 0i with a positive zero, and so is its root
      EXPECT_EQ(call.D(j), Complex(1.0, 0.0));
      EXPECT_EQ(call.B(j, j), Complex(1.0, 0.0));
      EXPECT_FALSE(std::signbit(call.B(j, j).imag())) << j;
      for (int i = j + 1; i <= c.n; ++i) EXPECT_EQ(call.B(i, j), Complex(0.0, 0.0));
      for (int i = 1; i < j; ++i) EXPECT_EQ(call.B(i, j), kSentinel);  // upper b untouched
      for (int i = c.n + 1; i <= c.lda; ++i) EXPECT_EQ(call.B(i, j), kSentinel);  // below row n
    }
    // Only rows 1 .. n of the first column of cw are written.
    for (std::size_t i = to_size(c.n); i < call.cw.size(); ++i)
      EXPECT_EQ(call.cw[i], kSentinel) << i;
  }
}

// ---------------------------------------------------------------------------------------
// The transformation in its plainest form: every step mirrors the whole lower triangle into
// the upper one (conjugating the diagonal), forms the new row and column from that, mirrors
// again (conjugating the diagonal back), updates a(r,r) and stores the row and column.

void mirror_everything(std::vector<Complex>& a, int n, int lda) {
  for (int s = 1; s <= n; ++s) {
    for (int u = 1; u <= s; ++u) {
      const Complex z = a[offset(s, u, lda)];
      a[offset(u, s, lda)] = Complex(z.real(), -z.imag());
    }
  }
}

void transform_by_mirrors(std::vector<Complex>& a_store, const std::vector<Complex>& b_store, int n,
                          int lda) {
  using detail::add, detail::conj_mul, detail::mul, detail::sub;
  auto a = [&](int i, int j) -> Complex& { return a_store[offset(i, j, lda)]; };
  const Complex zero(0.0, 0.0);
  std::vector<Complex> t1(to_size(n)), t2(to_size(n));
  for (int r = n - 1; r >= 1; --r) {
    auto x = [&](int q) { return b_store[offset(q, r, lda)]; };
    mirror_everything(a_store, n, lda);
    for (int u = 1; u <= r - 1; ++u) {
      Complex s = zero;
      for (int q = r + 1; q <= n; ++q) s = add(s, conj_mul(x(q), a(q, u)));
      t1[to_size(u - 1)] = sub(a(r, u), s);
    }
    for (int u = r + 1; u <= n; ++u) {
      Complex s = zero;
      for (int q = r + 1; q <= n; ++q) s = add(s, mul(x(q), a(u, q)));
      t2[to_size(u - 1)] = sub(a(u, r), s);
    }
    mirror_everything(a_store, n, lda);
    Complex sigma1 = zero, sigma2 = zero, sigma3 = zero;
    for (int u = r + 1; u <= n; ++u) {
      sigma1 = add(sigma1, conj_mul(x(u), a(u, r)));
      sigma2 = add(sigma2, mul(x(u), a(r, u)));
      for (int q = r + 1; q <= n; ++q) sigma3 = add(sigma3, mul(conj_mul(x(q), x(u)), a(q, u)));
    }
    a(r, r) = add(sub(sub(a(r, r), sigma1), sigma2), sigma3);
    for (int u = 1; u <= r - 1; ++u) a(r, u) = t1[to_size(u - 1)];
    for (int u = r + 1; u <= n; ++u) a(u, r) = t2[to_size(u - 1)];
  }
}

// transform_to_standard leaves every element of the array, both triangles and the rows past
// n, as the plain form does, bit for bit: on random lower triangles with complex diagonals,
// and signed zeros, with sentinels in the upper triangle and below row n.
TEST(EigcabTransform, MatchesTheMirroredFormBitForBit) {
  for (int n : {1, 2, 3, 4, 9, 33}) {
    const int lda = n + 3;
    std::mt19937_64 gen(static_cast<unsigned>(1000 + n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Complex> a(to_size(lda) * to_size(n), kSentinel), b = a;
    for (int j = 1; j <= n; ++j) {
      for (int i = j; i <= n; ++i) {
        const std::size_t at = offset(i, j, lda);
        a[at] = Complex(u(gen), u(gen));
        if (i > j) b[at] = Complex(u(gen), u(gen)) * (2.0 / n);
      }
    }
    a[0] = Complex(-0.0, 0.0);  // a(1,1)
    if (n >= 3) {
      a[static_cast<std::size_t>(lda) + 1] = Complex(0.0, -0.0);  // a(2,2)
      a[2] = Complex(-0.0, -0.0);                                 // a(3,1)
    }
    std::vector<Complex> expected = a, t(2 * static_cast<std::size_t>(n));
    transform_by_mirrors(expected, b, n, lda);
    detail::transform_to_standard({a.data(), lda}, {b.data(), lda}, n, t.data(), t.data() + n);
    EXPECT_EQ(std::memcmp(a.data(), expected.data(), a.size() * sizeof(Complex)), 0) << "n " << n;
  }
}

// ---------------------------------------------------------------------------------------
// A = I of order 2, B = [2 1; 1 2]: d(2) = 2, L(2,1) = 1/2, d(1) = 2 - 1/2 = 3/2.
// L^(-H) A L^(-1) = [5/4 -1/2; -1/2 1], so C = [(5/4)/(3/2), (-1/2) s(1) s(2); ., 1/2] with
// s(1) = sqrt(2/3), s(2) = sqrt(1/2); the eigenvalues of the pair are 1 and 1/3.

void load_identity_example(Call& c) {
  c.A(1, 1) = Complex(1.0, 0.0), c.A(2, 1) = Complex(0.0, 0.0), c.A(2, 2) = Complex(1.0, 0.0);
  c.B(1, 1) = Complex(2.0, 0.0), c.B(2, 1) = Complex(1.0, 0.0), c.B(2, 2) = Complex(2.0, 0.0);
}

void expect_identity_example_factor(Call& c) {
  EXPECT_EQ(c.D(1), Complex(1.5, 0.0));
  EXPECT_EQ(c.D(2), Complex(2.0, 0.0));
  EXPECT_EQ(c.B(2, 1), Complex(0.5, 0.0));
  EXPECT_EQ(c.B(1, 1), Complex(std::sqrt(2.0 / 3.0), 0.0));
  EXPECT_EQ(c.B(2, 2), Complex(std::sqrt(0.5), 0.0));
  EXPECT_EQ(c.B(1, 2), kSentinel);
}

TEST(EigcabExample, IdentityAFactorAndTransformedMatrix) {
  // m = 0: eigch rejects the call and leaves a as the scaling left it, so C shows.
  Call c(2, 2, 0, 0);
  load_identity_example(c);
  EXPECT_EQ(c.run_captured(), kEigchText + item(2) + item(0) + "\r\n");
  EXPECT_EQ(c.ierr, kIerrInvalidArguments);
  expect_identity_example_factor(c);
  EXPECT_EQ(c.A(1, 1).real(), 1.25 / 1.5);
  EXPECT_EQ(c.A(2, 2).real(), 0.5);
  EXPECT_EQ(c.A(2, 1), Complex((-0.5 * std::sqrt(2.0 / 3.0)) * std::sqrt(0.5), 0.0));
  EXPECT_EQ(c.A(1, 1).imag(), 0.0);
  EXPECT_EQ(c.A(2, 2).imag(), 0.0);
  for (const Complex& z : c.v) EXPECT_EQ(z, kSentinel);  // k = 0
}

TEST(EigcabExample, IdentityAEigenpairs) {
  Call c(2, 2, 2, 2);
  load_identity_example(c);
  EXPECT_EQ(c.run_captured(), "");
  EXPECT_EQ(c.ierr, 7);
  expect_identity_example_factor(c);
  EXPECT_NEAR(c.e[0], 1.0, 1e-15);
  EXPECT_NEAR(c.e[1], 1.0 / 3.0, 1e-15);
  // x for e(1) = 1 is (1, -1)/sqrt(2) times a factor of modulus 1; for 1/3, (1, 1)/sqrt(6).
  EXPECT_NEAR(std::abs(c.V(1, 1)), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(std::abs(c.V(2, 1) / c.V(1, 1) + 1.0), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(c.V(1, 2)), 1.0 / std::sqrt(6.0), 1e-15);
  EXPECT_NEAR(std::abs(c.V(2, 2) / c.V(1, 2) - 1.0), 0.0, 1e-15);
}

// Order three with a complex factor and unit pivots, so every operation is exact:
// L = [1 0 0; 1 1 0; 0 i 1], D = I, B = L^H L = [2 1 0; 1 2 -i; 0 i 1]. With
// M = L^(-1) = [1 0 0; -1 1 0; i -i 1] and A = [2 1-i -1; 1+i 3 -2i; -1 2i 1],
// C = M^H A M = [0 1 -1+i; 1 0 -i; -1-i i 1].
TEST(EigcabExample, OrderThreeComplexFactor) {
  Call c(3, 4, 0, 0);  // m = 0: eigch rejects, a keeps C
  const Complex i1(0.0, 1.0);
  c.A(1, 1) = 2.0, c.A(2, 1) = Complex(1.0, 1.0), c.A(3, 1) = -1.0;
  c.A(2, 2) = 3.0, c.A(3, 2) = 2.0 * i1, c.A(3, 3) = 1.0;
  c.B(1, 1) = 2.0, c.B(2, 1) = 1.0, c.B(3, 1) = 0.0;
  c.B(2, 2) = 2.0, c.B(3, 2) = i1, c.B(3, 3) = 1.0;
  EXPECT_EQ(c.run_captured(), kEigchText + item(3) + item(0) + "\r\n");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(c.D(i), Complex(1.0, 0.0)) << i;
    EXPECT_EQ(c.B(i, i), Complex(1.0, 0.0)) << i;
  }
  EXPECT_EQ(c.B(2, 1), Complex(1.0, 0.0));
  EXPECT_EQ(c.B(3, 1), Complex(0.0, 0.0));
  EXPECT_EQ(c.B(3, 2), i1);
  EXPECT_EQ(c.A(1, 1), Complex(0.0, 0.0));
  EXPECT_EQ(c.A(2, 1), Complex(1.0, 0.0));
  EXPECT_EQ(c.A(3, 1), Complex(-1.0, -1.0));
  EXPECT_EQ(c.A(2, 2), Complex(0.0, 0.0));
  EXPECT_EQ(c.A(3, 2), i1);
  EXPECT_EQ(c.A(3, 3), Complex(1.0, 0.0));
}

// An imaginary part on the diagonal of A goes through the transformation as the two mirrors
// leave it: the new column reads the conjugated diagonal, the diagonal update the restored
// one. B = [2 -i; i 1] gives d = (1, 1), L(2,1) = i; with a(1,1) = 1, a(2,1) = 0,
// a(2,2) = 3 + i: new a(2,1) = 0 - i (3 - i) = -1 - 3i, a(1,1) = 1 + (-i i)(3 + i) = 4 + i.
TEST(EigcabExample, DiagonalImaginaryPartsFollowTheMirrors) {
  Call c(2, 2, 0, 0);
  c.A(1, 1) = 1.0, c.A(2, 1) = 0.0, c.A(2, 2) = Complex(3.0, 1.0);
  c.B(1, 1) = 2.0, c.B(2, 1) = Complex(0.0, 1.0), c.B(2, 2) = 1.0;
  EXPECT_EQ(c.run_captured(), kEigchText + item(2) + item(0) + "\r\n");
  EXPECT_EQ(c.D(1), Complex(1.0, 0.0));
  EXPECT_EQ(c.B(2, 1), Complex(0.0, 1.0));
  EXPECT_EQ(c.A(2, 1), Complex(-1.0, -3.0));
  EXPECT_EQ(c.A(1, 1), Complex(4.0, 1.0));
  EXPECT_EQ(c.A(2, 2), Complex(3.0, 1.0));
}

// B diagonal: L = 0, pivots d(i) = b(i,i), s(i) = sqrt(1/d(i)) + 0i, and C shows the
// grouping of the scaling in the last bit: c(s,u) = (a(s,u) * s(u)) * s(s), u < s, each
// product by a real s taking both parts; c(s,s) = a(s,s) / d(s).
TEST(EigcabExample, DiagonalBScalesInOrder) {
  constexpr int n = 4;
  const double dd[n] = {3.0, 5.0, 7.0, 11.0};
  const Complex off[] = {{0.1, 2.9},  {-0.7, 0.3},      {1.0 / 3.0, 0.1},  // a(2,1), a(3,1), a(4,1)
                         {2.9, -0.7}, {0.3, 1.0 / 3.0}, {0.1, 0.1}};       // a(3,2), a(4,2), a(4,3)
  Call c(n, n, 0, 0);  // m = 0: eigch rejects, a keeps C
  int next = 0;
  for (int j = 1; j <= n; ++j) {
    c.A(j, j) = 1.1 * j;
    c.B(j, j) = dd[j - 1];
    for (int i = j + 1; i <= n; ++i) c.A(i, j) = off[next++], c.B(i, j) = 0.0;
  }
  const Call given = c;
  EXPECT_EQ(c.run_captured(), kEigchText + item(n) + item(0) + "\r\n");
  for (int j = 1; j <= n; ++j) {
    const double sj = std::sqrt(1.0 / dd[j - 1]);
    EXPECT_EQ(c.D(j), Complex(dd[j - 1], 0.0));
    EXPECT_EQ(c.B(j, j), Complex(sj, 0.0));
    EXPECT_EQ(c.A(j, j).real(), 1.1 * j / dd[j - 1]);
    for (int i = j + 1; i <= n; ++i) {
      SCOPED_TRACE(testing::Message() << "c(" << i << "," << j << ")");
      const double si = std::sqrt(1.0 / dd[i - 1]);
      const Complex a0 = given.a[offset(i, j, n)];
      EXPECT_EQ(c.A(i, j), Complex((a0.real() * sj) * si, (a0.imag() * sj) * si));
    }
  }
}

// B = 2I, A = [2 i; -i 2] (a(2,1) = -i): C = A/2, e = (1.5, 0.5), and x = y / sqrt(2) where
// y is eigch's unit vector, so each component of x has modulus 1/2.
TEST(EigcabExample, TwiceIdentityB) {
  Call c(2, 2, 2, 2);
  c.A(1, 1) = Complex(2.0, 0.0), c.A(2, 1) = Complex(0.0, -1.0), c.A(2, 2) = Complex(2.0, 0.0);
  c.B(1, 1) = Complex(2.0, 0.0), c.B(2, 1) = Complex(0.0, 0.0), c.B(2, 2) = Complex(2.0, 0.0);
  EXPECT_EQ(c.run_captured(), "");
  EXPECT_EQ(c.D(1), Complex(2.0, 0.0));
  EXPECT_EQ(c.D(2), Complex(2.0, 0.0));
  EXPECT_EQ(c.B(1, 1), Complex(std::sqrt(0.5), 0.0));
  EXPECT_EQ(c.B(2, 2), Complex(std::sqrt(0.5), 0.0));
  EXPECT_NEAR(c.e[0], 1.5, 1e-15);
  EXPECT_NEAR(c.e[1], 0.5, 1e-15);

  Call half(2, 2, 2, 2);  // eigch on A/2 for y
  half.A(1, 1) = Complex(1.0, 0.0), half.A(2, 1) = Complex(0.0, -0.5),
            half.A(2, 2) = Complex(1.0, 0.0);
  eigch(half.a.data(), 2, 2, 2, 2, half.eps, half.w.data(), half.iw.data(), half.e.data(),
        half.v.data(), half.ierr);
  for (int j = 1; j <= 2; ++j) {
    for (int i = 1; i <= 2; ++i) {
      SCOPED_TRACE(testing::Message() << "x(" << i << "," << j << ")");
      EXPECT_NEAR(std::abs(c.V(i, j)), 0.5, 1e-15);
      EXPECT_NEAR(std::abs(c.V(i, j) - half.V(i, j) / std::sqrt(2.0)), 0.0, 1e-15);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Pivots with negative real part: one warning record each, written during the
// decomposition (so before eigch's message), ierr := kIerrNegativePivot; a zero pivot is not
// reported.

struct PivotCase {
  const char* what;
  double b11, b22;
  int m;
  int warnings;
  int ierr;  // the caller's 7 when nothing is reported
};
constexpr PivotCase kPivotCases[] = {
    {"second pivot negative", 1.0, -1.0, 2, 1, 5},
    {"both pivots negative", -1.0, -2.0, 2, 2, 5},
    {"zero pivot", 1.0, 0.0, 2, 0, 7},
    {"negative pivot, then eigch rejects m = 0", 1.0, -1.0, 0, 1, 2},
};

TEST(EigcabPivots, WarnOncePerNegativePivot) {
  for (const auto& c : kPivotCases) {
    SCOPED_TRACE(c.what);
    Call call(2, 2, c.m, 0);
    call.A(1, 1) = Complex(1.0, 0.0), call.A(2, 1) = Complex(0.0, 0.0),
              call.A(2, 2) = Complex(2.0, 0.0);
    call.B(1, 1) = Complex(c.b11, 0.0), call.B(2, 1) = Complex(0.0, 0.0),
              call.B(2, 2) = Complex(c.b22, 0.0);
    std::string expected;
    for (int i = 0; i < c.warnings; ++i) expected += kWarning;
    if (c.m == 0) expected += kEigchText + item(2) + item(0) + "\r\n";
    EXPECT_EQ(call.run_captured(), expected);
    EXPECT_EQ(call.ierr, c.ierr);
  }
}

// B = diag(1, -1), A = diag(1, 2): d(2) = -1 + 0i, 1/d(2) = -1 - 0i, s(2) = -i, and C is
// diag(1, -2), so the call still returns the pair's eigenvalues 1 and -2.
TEST(EigcabPivots, NegativePivotStillSolves) {
  Call c(2, 2, 2, 2);
  c.A(1, 1) = Complex(1.0, 0.0), c.A(2, 1) = Complex(0.0, 0.0), c.A(2, 2) = Complex(2.0, 0.0);
  c.B(1, 1) = Complex(1.0, 0.0), c.B(2, 1) = Complex(0.0, 0.0), c.B(2, 2) = Complex(-1.0, 0.0);
  c.ierr = 0;
  EXPECT_EQ(c.run_captured(), kWarning);
  EXPECT_EQ(c.ierr, kIerrNegativePivot);
  EXPECT_EQ(c.D(2), Complex(-1.0, 0.0));
  EXPECT_EQ(c.B(2, 2), Complex(0.0, -1.0));
  EXPECT_EQ(c.e[0], 1.0);
  EXPECT_EQ(c.e[1], -2.0);
}

// ---------------------------------------------------------------------------------------
// Order one: d(1) = b(1,1), b(1,1) := sqrt(1/d(1)), a(1,1) := a(1,1)/d(1); eigch rejects
// the order, and for k != 0 element 1 of each of the first |k| columns of v is multiplied
// by the new b(1,1). Here b(1,1) = 4, so s(1) = 1/2 exactly.

struct OrderOneCase {
  int m, k;
};
constexpr OrderOneCase kOrderOneCases[] = {{1, 0}, {1, 1}, {1, -1}, {-3, 2}};

TEST(EigcabOrderOne, ScalesAndLetsEigchReject) {
  for (const auto& c : kOrderOneCases) {
    SCOPED_TRACE(testing::Message() << "m=" << c.m << " k=" << c.k);
    Call call(1, 1, c.m, c.k);
    call.A(1, 1) = Complex(2.0, 0.0);
    call.B(1, 1) = Complex(4.0, 0.0);
    for (int j = 1; j <= std::abs(c.k); ++j) call.V(1, j) = Complex(3.0, j);
    EXPECT_EQ(call.run_captured(), kEigchText + item(1) + item(c.m) + "\r\n");
    EXPECT_EQ(call.ierr, kIerrInvalidArguments);
    EXPECT_EQ(call.D(1), Complex(4.0, 0.0));
    EXPECT_EQ(call.B(1, 1), Complex(0.5, 0.0));
    EXPECT_EQ(call.A(1, 1), Complex(0.5, 0.0));
    EXPECT_EQ(call.e[0], kSentinelReal);
    if (c.k == 0) {
      EXPECT_EQ(call.v[0], kSentinel);
    }
    for (int j = 1; j <= std::abs(c.k); ++j) EXPECT_EQ(call.V(1, j), Complex(1.5, 0.5 * j));
  }
}

// ---------------------------------------------------------------------------------------
// Orders below one and leading dimensions below the order describe no usable storage: the
// call does nothing but let eigch report the arguments, and every array (sized exactly as
// the arguments describe it) keeps its contents.

struct NoStorageCase {
  int n, lda, m, k;
  std::string items;
};
const NoStorageCase kNoStorageCases[] = {
    {0, 1, 1, 1, item(0) + item(1)},
    {-2, 4, 2, 2, item(-2) + item(2)},
    {3, 2, 3, 3, item(2) + item(3) + item(3) + item(3)},
    {2, 0, -2, -1, item(0) + item(2) + item(2) + item(1)},
};

TEST(EigcabArguments, NothingButEigchsMessage) {
  for (const auto& c : kNoStorageCases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " lda=" << c.lda);
    Call call(c.n, c.lda, c.m, c.k);
    const Call before = call;
    EXPECT_EQ(call.run_captured(), kEigchText + c.items + "\r\n");
    EXPECT_EQ(call.ierr, kIerrInvalidArguments);
    call.ierr = before.ierr;
    EXPECT_TRUE(same_bits(call, before));
  }
}

// ---------------------------------------------------------------------------------------
// Random pairs against zhegv.

struct RandomCase {
  int n, lda, m, k;
};
constexpr RandomCase kRandomCases[] = {
    {2, 2, 2, 2},     {3, 4, -3, 3},  {5, 5, 5, -5},
    {20, 23, -4, -3}, {57, 57, 6, 6}, {100, 101, 100, 100},
};

TEST(EigcabRandom, AgreesWithZhegv) {
  for (const auto& c : kRandomCases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " m=" << c.m << " k=" << c.k);
    Pair p = random_pair(c.n, 4242 + to_size(c.n));
    Call call(c.n, c.lda, c.m, c.k);
    load(call, p);
    ASSERT_EQ(call.run_captured(), "");
    EXPECT_EQ(call.ierr, 7);
    check_against_lapack(call, p);

    // The factor: B(i,j) = sum_{l >= i} conj(L(l,i)) d(l) L(l,j), i >= j, L(l,l) = 1, with
    // real positive pivots and s(i) = 1/sqrt(d(i)) on the diagonal of b.
    const double tol = 1e2 * c.n * std::numeric_limits<double>::epsilon() * frobenius(p.b);
    auto l = [&](int i, int j) { return i == j ? Complex(1.0, 0.0) : call.B(i, j); };
    for (int i = 1; i <= c.n; ++i) {
      EXPECT_GT(call.D(i).real(), 0.0);
      EXPECT_NEAR(std::abs(call.B(i, i) - 1.0 / std::sqrt(call.D(i))), 0.0, 1e-15);
      for (int j = 1; j <= i; ++j) {
        Complex s = 0.0;
        for (int q = i; q <= c.n; ++q) s += std::conj(l(q, i)) * call.D(q) * l(q, j);
        EXPECT_NEAR(std::abs(s - p.B(i, j)), 0.0, tol) << "B(" << i << "," << j << ")";
        if (j < i) {
          EXPECT_EQ(call.B(j, i), kSentinel);
        }
      }
    }
  }
}

// A far outside the range eigch leaves as it is: eigch scales the transformed matrix by a
// power of two, so 2^k A for k beyond either end gives the eigenvalues of the pair with A
// times 2^k and vectors that do not depend on k.
TEST(EigcabScaling, PowerOfTwoMultiplesOfAShareTheirVectors) {
  for (int n : {2, 7}) {
    Pair p = random_pair(n, 61 + to_size(n));
    Call plain(n, n, n, n);
    load(plain, p);
    ASSERT_EQ(plain.run_captured(), "");
    std::vector<Call> runs;
    for (int k : {-700, -600, 600, 700}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " k=" << k);
      Call c(n, n, n, n);
      load(c, p);
      for (Complex& z : c.a) z = Complex(std::ldexp(z.real(), k), std::ldexp(z.imag(), k));
      ASSERT_EQ(c.run_captured(), "");
      EXPECT_EQ(c.ierr, 7);
      for (std::size_t j = 0; j < to_size(n); ++j) {
        EXPECT_NEAR(std::ldexp(c.e[j], -k), plain.e[j], 1e-13 * std::fabs(plain.e[0]));
      }
      if (!runs.empty() && (k == -600 || k == 700)) {
        const Call& other = runs.back();
        for (std::size_t j = 0; j < to_size(n); ++j)
          EXPECT_EQ(c.e[j], std::ldexp(other.e[j], 100)) << j;
        EXPECT_EQ(c.v, other.v);
      }
      runs.push_back(c);
    }
  }
}

// The work storage is sized by the order, not by a fixed limit.
TEST(EigcabRandom, OrderAboveTwoHundred) {
  Pair p = random_pair(230, 9u);
  Call call(230, 233, -3, 2);
  load(call, p);
  ASSERT_EQ(call.run_captured(), "");
  check_against_lapack(call, p);
}

// ---------------------------------------------------------------------------------------
// Two threads calling eigcab at once on different pairs get, bit for bit, what one call
// after the other gets; so does a repeated sequential call.
TEST(EigcabThreads, OverlappingCallsMatchSequentialOnes) {
  Pair p1 = random_pair(60, 11u), p2 = random_pair(75, 12u);
  Call first(60, 60, 60, 60), second(75, 80, -40, -20);
  load(first, p1);
  load(second, p2);
  Call first_seq = first, second_seq = second, first_again = first;
  first_seq.run();
  second_seq.run();
  first_again.run();
  EXPECT_TRUE(same_bits(first_seq, first_again));
  for (int round = 0; round < 3; ++round) {
    Call x = first, y = second;
    std::thread t1([&] { x.run(); });
    std::thread t2([&] { y.run(); });
    t1.join();
    t2.join();
    EXPECT_TRUE(same_bits(x, first_seq)) << "round " << round;
    EXPECT_TRUE(same_bits(y, second_seq)) << "round " << round;
  }
}

// eigcab_parallel gives eigcab's results bit for bit, with the same records, for every
// thread count, below and above the order where threads start, and with a pivot warning.
TEST(EigcabParallel, MatchesEigcabBitForBit) {
  struct Case {
    int n, lda, m, k;
  };
  const Case cases[] = {
      {3, 3, 3, 3}, {57, 60, -20, -10}, {150, 150, 150, 150}, {151, 154, -40, 25}};
  for (const Case& cs : cases) {
    Pair p = random_pair(cs.n, 40u + static_cast<unsigned>(cs.n));
    Call given(cs.n, cs.lda, cs.m, cs.k);
    load(given, p);
    if (cs.n == 57) given.B(cs.n, cs.n) = -1.0;  // the last pivot negative: a warning, ierr 5
    Call serial = given;
    const std::string serial_text = serial.run_captured();
    EXPECT_EQ(serial_text.find(kWarning) != std::string::npos, cs.n == 57);
    for (int threads : {1, 2, 3}) {
      Call par = given;
      const std::string text = stdout_of([&] {
        eigcab_parallel(par.a.data(), par.b.data(), par.n, par.lda, par.m, par.k, par.eps,
                        par.cw.data(), par.e.data(), par.v.data(), par.ierr, par.iw.data(),
                        par.w.data(), threads);
      });
      EXPECT_TRUE(same_bits(par, serial)) << "n " << cs.n << " threads " << threads;
      EXPECT_EQ(std::memcmp(&par.eps, &serial.eps, sizeof(double)), 0);
      EXPECT_EQ(text, serial_text) << "n " << cs.n << " threads " << threads;
    }
  }
}

}  // namespace
}  // namespace matdiag
