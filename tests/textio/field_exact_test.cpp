// The fields' exact digit generator (decimal_digits.h) against the fields rendered through
// std::to_chars (field_by_to_chars.h): the same bytes for every double and every format,
// over random bit patterns, random values in the range the program writes, and the values
// where digits are hardest to get right (ties, thresholds of the choice of form, carries into
// a new decade, the extremes of the doubles).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decimal_digits.h"
#include "field_by_to_chars.h"
#include "field_constants.h"
#include "matdiag/textio/field.h"

namespace matdiag::textio {
namespace {

using detail::Fraction;
using detail::ScaledValue;

std::string describe(double x, const RealFieldFormat& f) {
  std::ostringstream s;
  s << std::hexfloat << x << std::defaultfloat << " (" << x << ") w=" << f.width
    << " d=" << f.digits << " e=" << f.exponent_digits << " leading=" << f.leading_digit;
  return s.str();
}

// Compares the two renderers over many values without one assertion per value: counts the
// values where they differ and keeps the first few for the message.
class Comparison {
 public:
  void real(double x, const RealFieldFormat& f) {
    compare(
        f.width, [&](char* out) { return write_real_field(out, x, f); },
        [&](char* out) { return detail::write_real_field_by_to_chars(out, x, f); },
        [&] { return describe(x, f); });
  }

  void integer(std::int64_t v, int width) {
    compare(
        width, [&](char* out) { return write_integer_field(out, v, width); },
        [&](char* out) { return detail::write_integer_field_by_to_chars(out, v, width); },
        [&] { return std::to_string(v) + " width " + std::to_string(width); });
  }

  // Values and their neighbours one and two steps either way, both signs.
  void real_with_neighbours(double x, const RealFieldFormat& f) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double below = x;
    double above = x;
    for (int i = 0; i < 3; ++i) {
      for (double v : {below, above}) {
        real(v, f);
        real(-v, f);
      }
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, kInf);
    }
  }

  void expect_none_differ() const {
    EXPECT_GT(count_, 0u);
    EXPECT_EQ(differing_, 0u) << differing_ << " of " << count_ << " differ, first:\n" << first_;
  }

 private:
  // Renders one field both ways into buffers with a guard character after the field.
  template <class Fast, class Reference, class Describe>
  void compare(int width, Fast fast, Reference reference, Describe what) {
    const auto w = static_cast<std::size_t>(width);
    fast_.assign(w + 1, '#');
    reference_.assign(w + 1, '#');
    const std::size_t n = fast(fast_.data());
    reference(reference_.data());
    ++count_;
    if (n != w || fast_ != reference_) {
      if (differing_ < 10) first_ += what() + ": \"" + fast_ + "\" vs \"" + reference_ + "\"\n";
      ++differing_;
    }
  }

  std::string fast_, reference_;
  std::size_t count_ = 0;
  std::size_t differing_ = 0;
  std::string first_;
};

const RealFieldFormat kG126 = general_field(12, 6);

// The formats beyond g12.6 and the free-form real: every digit count the exact generator
// takes and a few beyond, every exponent width, both mantissa styles, and widths from one
// character to roomy, many of them too narrow for some of their texts.
std::vector<RealFieldFormat> other_formats() {
  std::vector<RealFieldFormat> formats;
  for (int d : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 21, 40}) {
    for (int e = 1; e <= 5; ++e) {
      for (int w : {1, 2, d + 1, d + 3, d + e + 3, d + e + 4, d + e + 5, d + e + 8}) {
        formats.push_back({w, d, e, false});
        formats.push_back({w, d, e, true});
      }
    }
  }
  return formats;
}

// Magnitudes uniform in log between 10^low and 10^high (by default 1e-20 and 1e20), random
// sign.
double log_uniform(std::mt19937_64& gen, double low = -20.0, double high = 20.0) {
  std::uniform_real_distribution<double> exponent(low, high);
  const double m = std::pow(10.0, exponent(gen));
  return (gen() & 1) ? -m : m;
}

double random_bits(std::mt19937_64& gen) { return std::bit_cast<double>(gen()); }

// Compares `count` drawn values as g12.6 and as the free-form real, then `rounds` drawn
// values in each of the other formats.
template <class Draw>
void compare_drawn(Comparison& c, Draw draw, int count, int rounds) {
  for (int i = 0; i < count; ++i) {
    const double x = draw();
    c.real(x, kG126);
    c.real(x, kFreeFormReal);
  }
  const auto formats = other_formats();
  for (int i = 0; i < rounds; ++i) {
    for (const auto& f : formats) c.real(draw(), f);
  }
}

TEST(ExactDigits, MatchToCharsOnRandomBitPatterns) {
  std::mt19937_64 gen(7001);
  Comparison c;
  compare_drawn(
      c, [&] { return random_bits(gen); }, 400000, 400);
  c.expect_none_differ();
}

TEST(ExactDigits, MatchToCharsOnValuesTheProgramWrites) {
  std::mt19937_64 gen(7002);
  Comparison c;
  compare_drawn(
      c, [&] { return log_uniform(gen); }, 1000000, 1000);
  // The small values whose exponent form scales by 10^33 .. 10^55 (three-word products).
  compare_drawn(
      c, [&] { return log_uniform(gen, -40.0, -15.0); }, 100000, 200);
  c.expect_none_differ();
}

// Odd integers times powers of two end in a 5 at some decimal, so each is an exact tie at
// one digit count: 0.5, 2.5, 0.125, 1.25e-1 and their kind, with few and many significant
// bits.
TEST(ExactDigits, MatchToCharsOnExactTies) {
  std::mt19937_64 gen(7003);
  Comparison c;
  auto formats = other_formats();
  formats.push_back(kG126);
  formats.push_back(kFreeFormReal);
  for (double x : {0.5, 1.5, 2.5, 3.5, 0.125, 0.375, 0.0625, 1.25e-1, 12345.25, 123456.5, 999999.5,
                   9999995.0, 0.25, 0.75}) {
    for (const auto& f : formats) c.real_with_neighbours(x, f);
  }
  for (int bits = 1; bits <= 53; ++bits) {
    for (int scale = -70; scale <= 40; ++scale) {
      const std::uint64_t odd = (gen() >> (64 - bits)) | 1 | (std::uint64_t{1} << (bits - 1));
      const double x = std::ldexp(static_cast<double>(odd), scale);
      c.real(x, kG126);
      c.real(-x, kFreeFormReal);
      c.real(x, formats[gen() % formats.size()]);
    }
  }
  c.expect_none_differ();
}

// Both sides of every threshold T(t) of the fixed form and of both limits of the choice of
// form, for every digit count.
TEST(ExactDigits, MatchToCharsAtTheThresholdsOfTheForms) {
  Comparison c;
  const auto formats = other_formats();
  for (const auto& f : formats) {
    const auto& constants = detail::general_field_constants(f.digits);
    for (int t = 1; t <= f.digits + 1; ++t) {
      c.real_with_neighbours(constants.threshold[static_cast<std::size_t>(t)], f);
    }
    c.real_with_neighbours(constants.lower_limit, f);
    c.real_with_neighbours(constants.upper_limit, f);
  }
  c.expect_none_differ();
}

double parse(const std::string& text) {
  double x = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), x);
  return x;
}

// Powers of ten and the values whose rounding carries into the next decade (9.9999995 at
// seven digits and its kind, for every digit count, in the formats with about as many
// digits), with their neighbours.
TEST(ExactDigits, MatchToCharsAtPowersOfTenAndCarries) {
  Comparison c;
  auto formats = other_formats();
  formats.push_back(kG126);
  formats.push_back(kFreeFormReal);
  for (int j = -25; j <= 25; ++j) {
    const double power = parse("1e" + std::to_string(j));
    for (const auto& f : formats) c.real_with_neighbours(power, f);
    for (int d = 1; d <= 18; ++d) {
      const double carry =
          parse(std::string(static_cast<std::size_t>(d), '9') + "5e" + std::to_string(j - d - 1));
      for (const auto& f : formats) {
        if (f.digits >= d - 1 && f.digits <= d + 1) c.real_with_neighbours(carry, f);
      }
    }
  }
  c.expect_none_differ();
}

// Every binary exponent (the estimate of the decimal exponent starts from it), the ends of
// the doubles and the special values.
TEST(ExactDigits, MatchToCharsOnEveryBinaryExponentAndTheExtremes) {
  using limits = std::numeric_limits<double>;
  Comparison c;
  auto formats = other_formats();
  formats.push_back(kG126);
  formats.push_back(kFreeFormReal);
  for (int b = -1074; b <= 1023; ++b) {
    const double p = std::ldexp(1.0, b);
    c.real_with_neighbours(p, kG126);
    c.real_with_neighbours(p, kFreeFormReal);
    c.real_with_neighbours(p, formats[static_cast<std::size_t>(b + 1074) % formats.size()]);
  }
  for (double x : {0.0, limits::denorm_min(), limits::min(), limits::max(), limits::infinity(),
                   limits::quiet_NaN(), -limits::quiet_NaN()}) {
    for (const auto& f : formats) c.real_with_neighbours(x, f);
  }
  c.expect_none_differ();
}

TEST(ExactDigits, IntegerFieldsMatchToChars) {
  using limits = std::numeric_limits<std::int64_t>;
  std::mt19937_64 gen(7004);
  Comparison c;
  std::vector<std::int64_t> values = {0,
                                      1,
                                      -1,
                                      9,
                                      -9,
                                      10,
                                      -10,
                                      99,
                                      100,
                                      -100,
                                      2147483647,
                                      -2147483648LL,
                                      limits::max(),
                                      limits::min(),
                                      limits::min() + 1};
  for (std::int64_t p = 1; p <= limits::max() / 10; p *= 10) {
    for (std::int64_t v : {p - 1, p, p + 1, -p + 1, -p, -p - 1}) values.push_back(v);
  }
  for (std::int64_t v = -1100; v <= 1100; ++v) values.push_back(v);
  for (int i = 0; i < 20000; ++i) {
    // Magnitudes of every length: a random 64-bit pattern shifted right by 0 .. 63.
    values.push_back(static_cast<std::int64_t>(gen()) >> (gen() % 64));
  }
  for (std::int64_t v : values) {
    for (int width = 1; width <= 22; ++width) c.integer(v, width);
  }
  c.expect_none_differ();
}

// The exact scaling itself against values whose decimal expansion is known.
struct ScaleCase {
  double m;
  int k;
  std::uint64_t integer;
  Fraction fraction;
};

const ScaleCase kScaleCases[] = {
    {0.5, 0, 0, Fraction::Half},
    {2.5, 0, 2, Fraction::Half},
    {0.125, 2, 12, Fraction::Half},
    {0.375, 1, 3, Fraction::AboveHalf},   // 3.75
    {0.0625, 2, 6, Fraction::BelowHalf},  // 6.25
    {1.0, 17, 100000000000000000, Fraction::Zero},
    {0.1, 1, 1, Fraction::BelowHalf},                   // 0.1000000000000000055...
    {0.1, 17, 10000000000000000, Fraction::AboveHalf},  // ...0000.555...
    {1e20, -20, 1, Fraction::Zero},
    {125.0, -1, 12, Fraction::Half},
    {135.0, -1, 13, Fraction::Half},
    {1234567.0, -3, 1234, Fraction::AboveHalf},
    {1234499.0, -3, 1234, Fraction::BelowHalf},
    {0.0, 5, 0, Fraction::Zero},
    // beyond 10^32 the product takes three words: 5^40 / 2^60 = 7888609052.21...
    {0x1p-100, 40, 7888609052, Fraction::BelowHalf},
    {1e-20, 36, 9999999999999999, Fraction::BelowHalf},  // the double below 10^-20
    {3e-25, 40, 2999999999999999, Fraction::AboveHalf},  // the double below 3 * 10^-25
    {1.7e-39, 55, 16999999999999999, Fraction::AboveHalf},
};

TEST(ExactDigits, ScalesByPowersOfTen) {
  for (const auto& s : kScaleCases) {
    SCOPED_TRACE(testing::Message() << s.m << " * 10^" << s.k);
    ScaledValue v{};
    ASSERT_TRUE(detail::scale_by_power_of_ten(s.m, s.k, v));
    EXPECT_EQ(v.integer, s.integer);
    EXPECT_EQ(v.fraction, s.fraction);
  }
}

TEST(ExactDigits, DeclinesWhatDoesNotFit) {
  ScaledValue v{};
  EXPECT_FALSE(detail::scale_by_power_of_ten(1.0, detail::kMaxScaleUp + 1, v));
  EXPECT_FALSE(detail::scale_by_power_of_ten(1.0, -detail::kMaxScaleDown - 1, v));
  EXPECT_FALSE(detail::scale_by_power_of_ten(1e300, 0, v));    // integer part beyond 64 bits
  EXPECT_FALSE(detail::scale_by_power_of_ten(1e19, 1, v));     // 1e20
  EXPECT_FALSE(detail::scale_by_power_of_ten(1e-300, 17, v));  // a shift of 1000 bits
  EXPECT_TRUE(detail::scale_by_power_of_ten(1.8e19, 0, v));    // below 2^64
  EXPECT_EQ(v.integer, 18000000000000000000u);
}

}  // namespace
}  // namespace matdiag::textio
