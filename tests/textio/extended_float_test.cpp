// The integer x87 extended arithmetic and the general real field's choice of form, checked
// bit for bit against the processor's own 80-bit arithmetic where `long double` is that
// format (x86-64). Elsewhere the comparison has nothing to compare with and is skipped; the
// rendering tables of field_test.cpp hold on every platform.
#include "extended_float.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "field_constants.h"
#include "matdiag/textio/field.h"

namespace matdiag::textio::detail {
namespace {

constexpr bool kNativeExtended = std::numeric_limits<long double>::digits == 64 &&
                                 std::numeric_limits<long double>::max_exponent == 16384;

#define SKIP_WITHOUT_NATIVE_EXTENDED() \
  if (!kNativeExtended) GTEST_SKIP() << "long double is not the x87 80-bit format here"

long double native(Extended a) {
  return std::ldexp(static_cast<long double>(a.significand), a.exponent);
}

// The exact extended value of a native long double (nonzero, finite).
Extended from_native(long double x) {
  int exponent = 0;
  const long double fraction = std::frexp(x, &exponent);  // [0.5, 1)
  return {static_cast<std::uint64_t>(std::ldexp(fraction, 64)), exponent - 64};
}

// Significands that make ties and carries likely: random bits, then a random number of
// trailing zeros, sometimes all ones below the leading bit.
std::uint64_t random_significand(std::mt19937_64& gen) {
  std::uint64_t s = gen() | (std::uint64_t{1} << 63);
  switch (gen() % 4) {
    case 0: return s;
    case 1: return s & ~((std::uint64_t{1} << (gen() % 63)) - 1);
    case 2: return ~std::uint64_t{0} << (gen() % 64);
    default: return (std::uint64_t{1} << 63) | (gen() % 8);
  }
}

Extended random_extended(std::mt19937_64& gen, int min_exponent, int max_exponent) {
  const auto span = static_cast<std::uint64_t>(max_exponent - min_exponent + 1);
  return {random_significand(gen), min_exponent + static_cast<int>(gen() % span)};
}

void expect_same(Extended ours, long double reference, const char* what, Extended a, Extended b) {
  const Extended expected = from_native(reference);
  if (ours.significand != expected.significand || ours.exponent != expected.exponent) {
    ADD_FAILURE() << what << " of " << std::hex << a.significand << std::dec << "*2^" << a.exponent
                  << " and " << std::hex << b.significand << std::dec << "*2^" << b.exponent
                  << ": got " << std::hex << ours.significand << std::dec << "*2^" << ours.exponent
                  << ", x87 gives " << std::hex << expected.significand << std::dec << "*2^"
                  << expected.exponent;
  }
}

TEST(ExtendedArithmetic, MatchesNativeExtendedOnEveryOperation) {
  SKIP_WITHOUT_NATIVE_EXTENDED();
  std::mt19937_64 gen(20261217);
  constexpr int kPairs = 1'000'000;
  for (int i = 0; i < kPairs && !HasFailure(); ++i) {
    const Extended a = random_extended(gen, -600, 600);
    // b within 140 binades of a, so that sums see every alignment, shifted-out bits included
    const Extended b = random_extended(gen, a.exponent - 140, a.exponent + 140);
    const long double na = native(a), nb = native(b);
    expect_same(multiply(a, b), na * nb, "product", a, b);
    expect_same(divide(a, b), na / nb, "quotient", a, b);
    expect_same(add(a, b), na + nb, "sum", a, b);
    if (na != nb) {
      const bool a_larger = na > nb;
      expect_same(a_larger ? subtract(a, b) : subtract(b, a), a_larger ? na - nb : nb - na,
                  "difference", a, b);
    }
    EXPECT_EQ(compare(a, b), na < nb ? -1 : na > nb ? 1 : 0);
    if (std::fabs(na) < 1e300L && std::fabs(na) > 1e-300L) {
      const double d = to_double(a);
      const double expected = static_cast<double>(na);
      EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0) << std::hexfloat << d << " " << expected;
    }
  }
}

TEST(ExtendedArithmetic, WidensDoublesExactly) {
  SKIP_WITHOUT_NATIVE_EXTENDED();
  const double cases[] = {std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::max(),
                          0.1,
                          1.0,
                          0x1.fffffffffffffp-1022};
  for (const double x : cases) {
    EXPECT_EQ(native(extended_from_double(x)), static_cast<long double>(x)) << std::hexfloat << x;
  }
  std::mt19937_64 gen(7);
  for (int i = 0; i < 100'000; ++i) {
    const std::uint64_t bits = gen() % 0x7ff0000000000000u + 1;  // positive finite, nonzero
    double x;
    std::memcpy(&x, &bits, sizeof x);
    ASSERT_EQ(native(extended_from_double(x)), static_cast<long double>(x)) << std::hexfloat << x;
  }
}

// The form rules as the x87 computes them with long double.
struct NativeConstants {
  long double r;
  long double lower;
  double threshold[kMaxRealDigits + 2];
};

NativeConstants native_constants(int d) {
  NativeConstants c{};
  long double power = 1.0L;
  for (int i = 0; i < d; ++i) power = power * 10.0L;
  c.r = 1.0L / power;
  const long double tenth = 0.1;
  c.lower = tenth - tenth * 0.5L * c.r;
  const long double s = 1.0L - 0.5L * c.r;
  long double power_t = 1.0L;
  for (int t = 1; t <= d + 1; ++t) {
    const long double product = power_t * s;
    c.threshold[t] = static_cast<double>(product);
    power_t = power_t * 10.0L;
  }
  return c;
}

bool native_uses_exponent_form(double m, const NativeConstants& c) {
  if (!(m > 0.0)) return false;
  const long double x = m;
  return x < c.lower || (x + 0.5L) * c.r >= 1.0L;
}

TEST(GeneralFieldConstants, MatchNativeExtendedForEveryDigitCount) {
  SKIP_WITHOUT_NATIVE_EXTENDED();
  for (int d = 1; d <= kMaxRealDigits; ++d) {
    SCOPED_TRACE(testing::Message() << "d=" << d);
    const GeneralFieldConstants& ours = general_field_constants(d);
    const NativeConstants expected = native_constants(d);
    EXPECT_EQ(native(ours.r), expected.r);
    EXPECT_EQ(native(ours.lower), expected.lower);
    for (int t = 1; t <= d + 1; ++t) {
      EXPECT_EQ(ours.threshold[static_cast<std::size_t>(t)], expected.threshold[t]) << "t=" << t;
    }
  }
}

double parse(const std::string& text) {
  double x = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), x);
  return x;
}

double step(double x, std::int64_t ulps) {
  std::int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits += ulps;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Around every power of ten 10^k in the double range and every 10^k * (1 - 0.5 * 10^-d),
// where the choice of form and the number of decimals change (10^d - 0.5 and
// 0.1 * (1 - 0.5 * 10^-d) among them), the neighbouring doubles on both sides; then doubles
// spread over the whole range. Every digit count a field may have.
TEST(GeneralFieldChoice, MatchesNativeExtendedAroundEveryDecade) {
  SKIP_WITHOUT_NATIVE_EXTENDED();
  constexpr int kNeighbours = 200;
  std::mt19937_64 gen(1217);
  long long compared = 0;
  for (int d = 1; d <= kMaxRealDigits && !HasFailure(); ++d) {
    const NativeConstants c = native_constants(d);
    const std::string nines(static_cast<std::size_t>(d), '9');
    for (int k = -323; k <= 308; ++k) {
      const double centres[] = {parse("1e" + std::to_string(k)),
                                parse(nines + "5e" + std::to_string(k - d - 1))};
      for (const double centre : centres) {
        for (std::int64_t u = -kNeighbours; u <= kNeighbours; ++u) {
          const double x = step(centre, u);
          if (!(x > 0.0) || !std::isfinite(x)) continue;
          ++compared;
          if (general_field_uses_exponent_form(x, d) != native_uses_exponent_form(x, c)) {
            ADD_FAILURE() << "d=" << d << " x=" << std::hexfloat << x << std::defaultfloat << " ("
                          << x << ")";
          }
        }
      }
    }
    for (int i = 0; i < 50'000; ++i) {
      const std::uint64_t bits = gen() % 0x7ff0000000000000u + 1;
      double x;
      std::memcpy(&x, &bits, sizeof x);
      ++compared;
      if (general_field_uses_exponent_form(x, d) != native_uses_exponent_form(x, c)) {
        ADD_FAILURE() << "d=" << d << " x=" << std::hexfloat << x;
      }
    }
  }
  RecordProperty("values_compared", std::to_string(compared));
}

}  // namespace
}  // namespace matdiag::textio::detail
