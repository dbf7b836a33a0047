// The correctly rounded hypotenuse on cases whose exact result follows from integer
// arithmetic: C's special values, Pythagorean triples at every scale, exact midpoints between
// two doubles (ties to even) and sums of squares a hair's breadth from a midpoint. The
// comparison with the C library over the whole exponent range is hypot_sweep.cpp.
#include "hypot.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace matdiag::detail {
namespace {

__extension__ typedef unsigned __int128 U128;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

::testing::AssertionResult same_bits(double got, double want) {
  if (std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "got " << got << ", want " << want;
}

// hypot(x, y) = hypot(y, x) = hypot(-x, y) = ...: every order and sign.
void expect_hypot(double x, double y, double want) {
  for (const double p : {x, -x})
    for (const double q : {y, -y}) {
      EXPECT_TRUE(same_bits(correctly_rounded_hypot(p, q), want))
          << std::hexfloat << p << ", " << q;
      EXPECT_TRUE(same_bits(correctly_rounded_hypot(q, p), want))
          << std::hexfloat << q << ", " << p;
    }
}

TEST(Hypot, SpecialValuesAsInC) {
  struct Case {
    double x, y, want;
  };
  const Case cases[] = {
      {kInf, kNaN, kInf},
      {kNaN, kInf, kInf},
      {kInf, 0.0, kInf},
      {kInf, kInf, kInf},
      {0.0, 0.0, 0.0},
      {-3.0, 0.0, 3.0},
      {0.0, kTiny, kTiny},
      {kMax, 0.0, kMax},
      {kMax, kMax, kInf},
      {kMax, 1.0, kMax},
      // just past the largest double: a^2 + b^2 reaches the square of the midpoint above
      // kMax = (2^53 - 1) 2^971 once b^2 / (2 kMax) passes 2^970, i.e. from b ~ 2^997.5
      {kMax, 0x1p997, kMax},
      {kMax, 0x1p998, kInf},
      // sqrt(2) 2^-1074 is nearer 2^-1074 than 2^-1073; 2 sqrt(2) 2^-1074 nearer 3 2^-1074
      {kTiny, kTiny, kTiny},
      {2 * kTiny, 2 * kTiny, 3 * kTiny},
  };
  for (const Case& c : cases) expect_hypot(c.x, c.y, c.want);
  EXPECT_FALSE(std::signbit(correctly_rounded_hypot(-0.0, -0.0)));
  EXPECT_TRUE(std::isnan(correctly_rounded_hypot(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(correctly_rounded_hypot(0.0, -kNaN)));
  EXPECT_TRUE(std::isnan(correctly_rounded_hypot(kNaN, kNaN)));
}

// (a, b, c) with a^2 + b^2 = c^2 scaled by every power of two that keeps all three exact:
// from the smallest subnormals to the largest doubles, then to infinity past them.
TEST(Hypot, PythagoreanTriplesAtEveryScale) {
  struct Triple {
    std::uint64_t a, b, c;
  };
  // m^2 - n^2, 2mn, m^2 + n^2, the last with 53 bits: m = 2^26 - 1, n = 12345 and others
  constexpr auto euclid = [](std::uint64_t m, std::uint64_t n) {
    return Triple{m * m - n * n, 2 * m * n, m * m + n * n};
  };
  const Triple triples[] = {{3, 4, 5},
                            {5, 12, 13},
                            {20, 21, 29},
                            {119, 120, 169},
                            {696, 697, 985},
                            euclid(67108863, 12345),
                            euclid(67108863, 67108862),
                            euclid(94906265, 1)};
  for (const Triple& t : triples) {
    const int bits = static_cast<int>(std::bit_width(t.c));
    ASSERT_LE(bits, 53);
    for (int k = -1074; k <= 1024 - bits; ++k) {
      expect_hypot(std::ldexp(static_cast<double>(t.a), k), std::ldexp(static_cast<double>(t.b), k),
                   std::ldexp(static_cast<double>(t.c), k));
      if (HasFailure()) return;
    }
    expect_hypot(std::ldexp(static_cast<double>(t.a), 1025 - bits),
                 std::ldexp(static_cast<double>(t.b), 1025 - bits), kInf);
  }
}

// The double nearest the integer v < 2^64, ties to even (the conversion of the language).
double nearest(std::uint64_t v) { return static_cast<double>(v); }

std::uint64_t isqrt(U128 v) {
  auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
  while (U128{r} * r > v) --r;
  while (U128{r + 1} * (r + 1) <= v) ++r;
  return r;
}

// Odd c in (2^53, 2^54) lies halfway between the doubles c - 1 and c + 1. With a = c - k
// (k odd, so a is even and exact below 2^54) and b = the integer nearest sqrt(2ck - k^2),
// a^2 + b^2 = c^2 + delta with |delta| <= b < 2^38: sqrt(a^2 + b^2) lies less than 2^-17
// units in the last place from the midpoint, above it for delta > 0, below for delta < 0.
// The same scaled by powers of two through the normal range.
TEST(Hypot, SumsOfSquaresNextToAMidpoint) {
  std::mt19937_64 gen(53);
  int above = 0, below = 0;
  for (int i = 0; i < 20'000; ++i) {
    const std::uint64_t c =
        ((std::uint64_t{1} << 53) + 2 + gen() % ((std::uint64_t{1} << 53) - 4)) | 1;
    const std::uint64_t k = (gen() % (std::uint64_t{1} << 20)) | 1;
    const std::uint64_t a = c - k;
    const U128 target = U128{2} * c * k - U128{k} * k;  // b^2 wanted
    std::uint64_t b = isqrt(target);
    if (target - U128{b} * b > U128{b + 1} * (b + 1) - target) ++b;
    const U128 lhs = U128{a} * a + U128{b} * b, rhs = U128{c} * c;
    if (lhs == rhs) continue;  // an exact midpoint: the next test
    const double want = nearest(lhs > rhs ? c + 1 : c - 1);
    (lhs > rhs ? above : below)++;
    const int k2 = static_cast<int>(gen() % 1800) - 900;
    expect_hypot(std::ldexp(static_cast<double>(a), k2), std::ldexp(static_cast<double>(b), k2),
                 std::ldexp(want, k2));
    if (HasFailure()) return;
  }
  EXPECT_GT(above, 1000);
  EXPECT_GT(below, 1000);
}

// Primitive triples m^2 - n^2, 2mn, m^2 + n^2 with c = m^2 + n^2 odd in (2^53, 2^54): the
// hypotenuse is exactly the midpoint c between two doubles and goes to the one with the
// even significand.
TEST(Hypot, ExactMidpointsRoundToEven) {
  int found = 0;
  for (std::uint64_t n = 1000; n < 1'000'000 && found < 2000; n += 997) {
    const std::uint64_t base = isqrt((U128{1} << 53) - U128{n} * n);
    for (std::uint64_t m = base + 1; m < base + 4; ++m) {
      const std::uint64_t c = m * m + n * n;
      if ((c & 1) == 0 || c <= (std::uint64_t{1} << 53)) continue;
      const std::uint64_t a = m * m - n * n, b = 2 * m * n;
      if (a >= (std::uint64_t{1} << 53)) continue;  // odd a must fit 53 bits
      ++found;
      for (int k : {-1000, -3, 0, 7, 900})
        expect_hypot(std::ldexp(static_cast<double>(a), k), std::ldexp(static_cast<double>(b), k),
                     std::ldexp(nearest(c), k));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(found, 100);
}

}  // namespace
}  // namespace matdiag::detail
