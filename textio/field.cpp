// Field rendering: integers and the general real field.
//
// Digits come from the exact digit generator of decimal_digits.h: the value scaled by a
// power of ten in integer arithmetic and rounded to an integer, ties to the even digit; the
// field's text is then written in place from its right end, padding included. Where that
// generator declines (more than kMaxExactDigits digits, extreme exponents) the digits come
// from std::to_chars, which rounds the exact binary value the same way: its text is first
// assembled unpadded in a small scratch buffer, which put_field() pads. Both ways give the
// same bytes (field_by_to_chars.h keeps the second reachable for the tests). The program's two
// formats, g12.6 and the free-form real, have a third way for the values that make up nearly
// all of its output: the same digits, with every count and position but the point's fixed when
// compiled (render_known_format()).
#include "matdiag/textio/field.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>

#include "blank_fill.h"
#include "decimal_digits.h"
#include "field_by_to_chars.h"
#include "field_constants.h"

namespace matdiag::textio {

namespace {

using detail::add;
using detail::compare;
using detail::divide;
using detail::Extended;
using detail::extended_from_double;
using detail::GeneralFieldConstants;
using detail::multiply;
using detail::subtract;
using detail::to_double;

// Room for the unpadded text of any field: sign, up to d + 1 integer digits, point and up to
// d decimals, or sign, "0.", d digits and a 5-character exponent.
constexpr std::size_t kScratchSize = 2 * kMaxRealDigits + 16;

using Scratch = std::array<char, kScratchSize>;

// Writes `text` right-justified in width - trailing_blanks characters followed by
// trailing_blanks blanks at out[0 .. width). This is the one place where a field too narrow
// for its text (or a text that has no rendering, `fits` false) becomes width asterisks.
// Returns width.
std::size_t put_field(char* out, int width, std::string_view text, int trailing_blanks = 0,
                      bool fits = true) {
  const auto w = static_cast<std::size_t>(width);
  const int room = width - trailing_blanks;
  if (!fits || room < 0 || text.size() > static_cast<std::size_t>(room)) {
    std::memset(out, '*', w);
    return w;
  }
  const std::size_t pad = static_cast<std::size_t>(room) - text.size();
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text.data(), text.size());
  std::memset(out + room, ' ', static_cast<std::size_t>(trailing_blanks));
  return w;
}

// The smallest positive double x for which holds(x) is true, for a predicate that is false up
// to some double and true from it on, and true for the largest double: a bisection on the
// bit patterns, which order the positive doubles.
template <class Predicate>
double smallest_double_where(Predicate holds) {
  std::uint64_t below = 0;  // holds(+0) is taken as false
  std::uint64_t from = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max());
  while (from - below > 1) {
    const std::uint64_t mid = below + (from - below) / 2;
    (holds(std::bit_cast<double>(mid)) ? from : below) = mid;
  }
  return std::bit_cast<double>(from);
}

// The constants for d significant digits, step by step as field_constants.h lists them.
GeneralFieldConstants compute_constants(int d) {
  const Extended one = extended_from_double(1.0);
  const Extended ten = extended_from_double(10.0);
  const Extended half = extended_from_double(0.5);
  GeneralFieldConstants c{};
  Extended power = one;
  for (int i = 0; i < d; ++i) power = multiply(power, ten);
  c.r = divide(one, power);

  const Extended tenth = extended_from_double(0.1);
  c.lower = subtract(tenth, multiply(multiply(tenth, half), c.r));

  const Extended s = subtract(one, multiply(half, c.r));
  Extended power_t = one;  // 10^(t-1)
  for (int t = 1; t <= d + 1; ++t) {
    c.threshold[static_cast<std::size_t>(t)] = to_double(multiply(power_t, s));
    power_t = multiply(power_t, ten);
  }

  // Both tests of the choice of form are monotone in m (each rounding step is), so each
  // holds exactly on one side of a double found once here.
  c.lower_limit = smallest_double_where(
      [&](double m) { return compare(extended_from_double(m), c.lower) >= 0; });
  c.upper_limit = smallest_double_where([&](double m) {
    return compare(multiply(add(extended_from_double(m), half), c.r), one) >= 0;
  });
  return c;
}

// The exponent form is taken when m > 0 and m < L or (m + 0.5) * R >= 1, in extended
// precision (decided through the limits of GeneralFieldConstants): the value rounded to d
// digits would lie below 0.1 or reach 10^d.
// With d = 6: 999999.4 stays fixed (" 999999.    "), 999999.5 goes to the exponent form
// ("0.100000E+07"); 0.09999996 stays fixed ("0.100000    "), the double nearest 0.09999995
// is below L and goes to the exponent form ("0.100000E+00").
bool uses_exponent_form(double m, const GeneralFieldConstants& c) {
  return m > 0.0 && (m < c.lower_limit || m >= c.upper_limit);
}

// The binary exponent b of a normal m > 0 (2^b <= m < 2^(b+1)); -1023 for subnormals.
int binary_exponent(double m) {
  return static_cast<int>(std::bit_cast<std::uint64_t>(m) >> 52 & 0x7ff) - 1023;
}

// Number of decimals of the fixed form of m > 0: q = d + 1 - t with t the smallest value for
// which m < T(t) (equality moves on to the next t). In the fixed form t <= d + 1.
// The search starts near the answer, from the binary exponent of m (log10(2) ~ 1233 / 4096),
// and moves down or up; the thresholds increase with t, so any start gives the same t.
int fixed_form_decimals(double m, int d, const GeneralFieldConstants& c) {
  const auto T = [&c](int t) { return c.threshold[static_cast<std::size_t>(t)]; };
  const int estimate = ((binary_exponent(m) + 1) * 1233 >> 12) + 1;
  int t = std::clamp(estimate, 1, d + 1);
  while (t > 1 && m < T(t - 1)) --t;
  while (t <= d && !(m < T(t))) ++t;
  return d + 1 - t;
}

// The words for NaN and the infinities, right-justified in the whole width.
std::size_t write_special(char* out, double x, int width) {
  if (std::isnan(x)) return put_field(out, width, "NaN");
  const bool negative = std::signbit(x);
  const std::string_view word = width >= 8 + (negative ? 1 : 0) ? "Infinity" : "Inf";
  Scratch s;
  std::size_t n = 0;
  if (negative) s[n++] = '-';
  std::memcpy(s.data() + n, word.data(), word.size());
  n += word.size();
  return put_field(out, width, {s.data(), n});
}

// Fixed form: sign, integer digits (none for zero), point, q decimals, right-justified in
// w - b characters, a zero before the point when the integer part is empty and there is room
// for it, then b = e + 2 blanks.
std::size_t write_fixed_form(char* out, bool negative, double m, int q,
                             const RealFieldFormat& field) {
  Scratch digits;
  const auto r =
      std::to_chars(digits.data(), digits.data() + digits.size(), m, std::chars_format::fixed, q);
  assert(r.ec == std::errc());
  std::string_view text(digits.data(), static_cast<std::size_t>(r.ptr - digits.data()));
  const bool integer_part_empty = text.size() >= 2 && text[0] == '0' && text[1] == '.';
  if (integer_part_empty) text.remove_prefix(1);

  const int blanks = field.exponent_digits + 2;
  const int room = field.width - blanks;
  Scratch s;
  std::size_t n = 0;
  if (negative) s[n++] = '-';
  const std::size_t body = text.size() + (q == 0 ? 1 : 0);
  if (integer_part_empty && room >= 0 && n + body < static_cast<std::size_t>(room)) s[n++] = '0';
  std::memcpy(s.data() + n, text.data(), text.size());
  n += text.size();
  if (q == 0) s[n++] = '.';

  return put_field(out, field.width, {s.data(), n}, blanks);
}

// Writes the exponent value: "E", sign and e digits, or sign and e + 1 digits without the
// letter. Returns the length, or 0 when the magnitude needs more digits than that.
std::size_t write_exponent(char* out, int value, int e) {
  const int magnitude = value < 0 ? -value : value;
  int limit = 1;
  for (int i = 0; i < e; ++i) limit *= 10;
  std::size_t n = 0;
  int width = e;
  if (magnitude >= limit) {
    if (magnitude >= limit * 10) return 0;
    width = e + 1;
  } else {
    out[n++] = 'E';
  }
  out[n++] = value < 0 ? '-' : '+';
  for (int i = width - 1, v = magnitude; i >= 0; --i, v /= 10) {
    out[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
  }
  return n + static_cast<std::size_t>(width);
}

// Exponent form: m rounded to d significant digits D1..Dd with decimal exponent X.
// Mantissa D1.D2..Dd and exponent X, or 0.D1..Dd and exponent X + 1 where the zero is
// written only when a blank would otherwise remain in front of the field.
std::size_t write_exponent_form(char* out, bool negative, double m, const RealFieldFormat& field) {
  const int d = field.digits;
  Scratch sci;
  const auto r =
      std::to_chars(sci.data(), sci.data() + sci.size(), m, std::chars_format::scientific, d - 1);
  assert(r.ec == std::errc());
  // sci holds "D1.D2...Dde[+-]XX" ("D1e[+-]XX" when d = 1).
  const char* end = r.ptr;
  const char* e_pos = sci.data() + (d == 1 ? 1 : d + 1);
  int x = 0;
  const char* exp_digits = e_pos + 2;
  std::from_chars(exp_digits, end, x);
  if (e_pos[1] == '-') x = -x;

  char exponent[8];
  const int exponent_value = field.leading_digit ? x : x + 1;
  const std::size_t exponent_length =
      write_exponent(exponent, exponent_value, field.exponent_digits);
  if (exponent_length == 0) return put_field(out, field.width, {}, 0, false);

  Scratch s;
  std::size_t n = 0;
  if (negative) s[n++] = '-';
  if (field.leading_digit) {
    const auto mantissa_length = static_cast<std::size_t>(e_pos - sci.data());
    std::memcpy(s.data() + n, sci.data(), mantissa_length);
    n += mantissa_length;
    if (d == 1) s[n++] = '.';
  } else {
    const std::size_t length = n + 1 + static_cast<std::size_t>(d) + exponent_length;
    if (length < static_cast<std::size_t>(field.width)) s[n++] = '0';
    s[n++] = '.';
    s[n++] = sci[0];
    if (d > 1) {
      std::memcpy(s.data() + n, sci.data() + 2, static_cast<std::size_t>(d - 1));
      n += static_cast<std::size_t>(d - 1);
    }
  }
  std::memcpy(s.data() + n, exponent, exponent_length);
  n += exponent_length;
  return put_field(out, field.width, {s.data(), n});
}

// ---------------------------------------------------------------------------------------------
// Exact digits, text written in place

// The most significant digits the exact generator takes: every integer it forms, up to
// 10^(d + 1), stays below 2^64. More digits go through to_chars.
constexpr int kMaxExactDigits = 17;

std::size_t put_asterisks(char* out, int width) {
  std::memset(out, '*', static_cast<std::size_t>(width));
  return static_cast<std::size_t>(width);
}

// The digits of the fixed form with q decimals: n = m * 10^q rounded to an integer, ties to
// even. False when the generator declines. The form rule keeps m * 10^q below 10^d.
bool fixed_form_digits(double m, int q, std::uint64_t& n) {
  detail::ScaledValue v;
  if (!detail::scale_by_power_of_ten(m, q, v)) return false;
  n = detail::round_half_even(v);
  return true;
}

// The digits of the exponent form, as to_chars' scientific form rounds them: n in
// [10^(d-1), 10^d) and the exponent x with m ~ n * 10^(x - d + 1). The leading digit's
// exponent floor(log10(m)) is the x with 10^(d-1) <= floor(m * 10^(d-1-x)) < 10^d, found from
// the estimate floor(b * log10(2)) for the binary exponent b (78913 / 2^18 ~ log10(2)),
// which is at most one off either way; a rounding that carries to 10^d gives 10^(d-1) with
// the next exponent, exactly as rounding m * 10^(d-2-x) would. False when the generator
// declines (and for subnormal m).
bool exponent_form_digits(double m, int d, std::uint64_t& n, int& x) {
  const int b = binary_exponent(m);
  if (b < -1022) return false;
  x = (b * 78913) >> 18;
  const std::uint64_t low = detail::kPowersOfTen[static_cast<std::size_t>(d - 1)];
  const std::uint64_t high = detail::kPowersOfTen[static_cast<std::size_t>(d)];
  detail::ScaledValue v;
  if (!detail::scale_by_power_of_ten(m, d - 1 - x, v)) return false;
  if (v.integer < low) {  // the estimate was one high
    --x;
    if (!detail::scale_by_power_of_ten(m, d - 1 - x, v)) return false;
  }
  if (v.integer >= high) {  // one low: one decimal less is the same value divided by ten
    v = detail::divide_by_ten(v);
    ++x;
  }
  if (v.integer < low || v.integer >= high) return false;
  n = detail::round_half_even(v);
  if (n == high) {
    n = low;
    ++x;
  }
  return true;
}

// The fixed form of write_fixed_form() from the digits n = round(m * 10^q): blanks over the
// field, then the text in place from the right, in front of e + 2 blanks: q decimals, the point,
// the integer digits (none when the integer part is zero and q > 0, one zero when n = 0 and q = 0),
// the zero before the point when the integer part is empty and a blank would remain in front, the
// sign.
std::size_t put_fixed_form(char* out, bool negative, std::uint64_t n, int q,
                           const RealFieldFormat& field) {
  const int blanks = field.exponent_digits + 2;
  const int room = field.width - blanks;
  const int digit_count = detail::decimal_digit_count(n);
  const bool integer_part_empty = q > 0 && digit_count <= q;
  const int integer_digits = integer_part_empty ? 0 : std::max(digit_count - q, 1);
  int length = (negative ? 1 : 0) + integer_digits + 1 + q;
  const bool zero = integer_part_empty && length < room;
  length += zero ? 1 : 0;
  if (length > room) return put_asterisks(out, field.width);

  detail::fill_blanks(out, static_cast<std::size_t>(field.width));
  char* p = detail::put_low_digits(out + room, n, q);
  *--p = '.';
  p = detail::put_low_digits(p, n, integer_digits);
  if (zero) *--p = '0';
  if (negative) *--p = '-';
  return static_cast<std::size_t>(field.width);
}

// The exponent of write_exponent() written just before `end`: sign and e digits after the
// letter E, or sign and e + 1 digits without it; e + 2 characters either way. The caller
// has checked that |value| < 10^(e + 1). Returns where it begins.
char* put_exponent(char* end, int value, int e) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  const bool letter = magnitude < detail::kPowersOfTen[static_cast<std::size_t>(e)];
  end = detail::put_low_digits(end, magnitude, letter ? e : e + 1);
  *--end = value < 0 ? '-' : '+';
  if (letter) *--end = 'E';
  return end;
}

// The exponent form of write_exponent_form() from its digits n (d of them) and exponent x:
// blanks over the field, then the text in place from the right: the exponent, then D2..Dd,
// the point and D1 (leading_digit), or D1..Dd, the point and the zero when a blank would
// remain in front; the sign.
std::size_t put_exponent_form(char* out, bool negative, std::uint64_t n, int x,
                              const RealFieldFormat& field) {
  const int d = field.digits;
  const int e = field.exponent_digits;
  const int exponent = field.leading_digit ? x : x + 1;
  const auto magnitude = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
  if (magnitude >= detail::kPowersOfTen[static_cast<std::size_t>(e + 1)]) {
    return put_asterisks(out, field.width);
  }
  int length = (negative ? 1 : 0) + d + 1 + e + 2;
  const bool zero = !field.leading_digit && length < field.width;
  length += zero ? 1 : 0;
  if (length > field.width) return put_asterisks(out, field.width);

  detail::fill_blanks(out, static_cast<std::size_t>(field.width));
  char* p = put_exponent(out + field.width, exponent, e);
  if (field.leading_digit) {
    p = detail::put_low_digits(p, n, d - 1);
    *--p = '.';
    *--p = static_cast<char>('0' + n);
  } else {
    p = detail::put_low_digits(p, n, d);
    *--p = '.';
    if (zero) *--p = '0';
  }
  if (negative) *--p = '-';
  return static_cast<std::size_t>(field.width);
}

// The constants of each digit count, computed when first asked for: a run uses one or two of
// them, and computing all of them up front took a sixth of a small run's instructions. The
// table and its mutex are constant-initialized, so a later call costs one load.
struct ConstantsEntry {
  std::atomic<bool> ready{false};
  GeneralFieldConstants constants{};
};
constinit std::array<ConstantsEntry, kMaxRealDigits + 1> constants_table;
constinit std::mutex constants_computing;

// Fills the entry of d digits unless another thread has; out of line, so that a call that
// finds its entry ready stays a load and a return.
[[gnu::noinline]] void fill_constants_entry(ConstantsEntry& entry, int d) {
  const std::lock_guard lock(constants_computing);
  if (!entry.ready.load(std::memory_order_relaxed)) {
    entry.constants = compute_constants(d);
    entry.ready.store(true, std::memory_order_release);
  }
}

// The constants of d digits: a load and a return once they are there.
inline const GeneralFieldConstants& constants_for(int d) {
  ConstantsEntry& entry = constants_table[static_cast<std::size_t>(d)];
  if (!entry.ready.load(std::memory_order_acquire)) fill_constants_entry(entry, d);
  return entry.constants;
}

// ---------------------------------------------------------------------------------------------
// The two formats the program writes (g12.6 and the free-form real), with their layout known
// when compiled

// m * 10^k = f * 5^k * 2^(e + k) for 0 <= k <= kMaxNarrowScaleUp and a power of two that
// shifts right by 1 <= s < 128 bits. The product p = f * 5^k stays below 2^127.4 (5^k's high
// word is below 2^11), so p plus 2^(s-1) - 1 plus one still fits in 128 bits. The integer part
// is p >> s, and adding 2^(s-1) - 1 plus the integer part's lowest bit before the shift rounds
// up exactly when the fraction is above one half, or one half with an odd integer part: ties
// to even. False where k or s is out of that range or the rounded value passes 2^64; the
// caller then takes the general way.
struct RoundedScaled {
  std::uint64_t integer;
  std::uint64_t rounded;
};

inline bool rounded_scaled(std::uint64_t f, int e, int k, RoundedScaled& v) {
  using detail::UInt128;
  const int s = -(e + k);
  if (static_cast<unsigned>(k) > detail::kMaxNarrowScaleUp || s <= 0 || s >= 128) return false;
  const UInt128 power = detail::kPowersOfFive[static_cast<std::size_t>(k)];
  const UInt128 p = UInt128{f} * static_cast<std::uint64_t>(power) +
                    (UInt128{f * static_cast<std::uint64_t>(power >> 64)} << 64);
  const UInt128 integer = p >> s;
  const UInt128 rounded = (p + ((UInt128{1} << (s - 1)) - 1) + (integer & 1)) >> s;
  if (rounded >> 64 != 0) return false;
  v.integer = static_cast<std::uint64_t>(integer);
  v.rounded = static_cast<std::uint64_t>(rounded);
  return true;
}

// 10^j as doubles for j = -kPowerTableLow .. kPowerTableHigh, each within an ulp of the power:
// the exponent form's estimate of floor(log10(m)) compares m with them, and a value that lands
// on the wrong side through that ulp is set right by the correction after the scaling.
constexpr int kPowerTableLow = 40;
constexpr int kPowerTableHigh = 40;
constexpr std::array<double, kPowerTableLow + kPowerTableHigh + 1> kPowersOfTenAsDoubles = [] {
  std::array<double, kPowerTableLow + kPowerTableHigh + 1> t{};
  double p = 1.0;
  for (int j = 0; j <= kPowerTableHigh; ++j, p *= 10.0) {
    t[static_cast<std::size_t>(kPowerTableLow + j)] = p;
    if (j <= kPowerTableLow) t[static_cast<std::size_t>(kPowerTableLow - j)] = 1.0 / p;
  }
  return t;
}();

// The position in front of a text that starts at `start` in a field: the minus sign, or the zero
// before the point (`zero`) with the sign in front of that. Both places are written whether or
// not they hold anything (a blank then), where they lie inside the field, so that the sign
// costs no branch.
template <int Start>
inline void put_sign_and_zero(char* out, bool negative, bool zero) {
  if constexpr (Start >= 1) out[Start - 1] = zero ? '0' : (negative ? '-' : ' ');
  if constexpr (Start >= 2) out[Start - 2] = zero && negative ? '-' : ' ';
}

// write_real_field() for the format {W, D, E, Lead} and a normal finite x, the same bytes as the
// general way. Every count of digits and every position but the point's is a constant here, so
// the digits come off in straight-line code. Returns 0 (nothing written) for zero, subnormals,
// the infinities and NaN, and values whose scaling falls outside rounded_scaled(); the caller
// then renders them the general way.
template <int W, int D, int E, bool Lead>
std::size_t render_known_format(char* out, double x) {
  static_assert(D <= 17 && E >= 1 && E <= 5);
  constexpr std::uint64_t kLow = detail::kPowersOfTen[D - 1];
  constexpr std::uint64_t kHigh = detail::kPowersOfTen[D];
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
  if (biased == 0 || biased == 0x7ff) [[unlikely]] {
    return 0;
  }
  const double m = std::fabs(x);
  const std::uint64_t f = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = biased - 1075;
  const GeneralFieldConstants& c = constants_for(D);
  std::uint64_t n = 0;

  if (m < c.lower_limit || m >= c.upper_limit) {
    // Exponent form: the decimal exponent x10 of the leading digit from the estimate
    // floor(b * log10(2)), corrected while the integer part has fewer or more than D digits.
    int x10 = ((biased - 1023) * 78913) >> 18;
    if (x10 >= -kPowerTableLow && x10 < kPowerTableHigh) [[likely]] {
      x10 += m >= kPowersOfTenAsDoubles[static_cast<std::size_t>(x10 + 1 + kPowerTableLow)] ? 1 : 0;
    }
    RoundedScaled v{};
    for (int tries = 0;; ++tries) {
      if (tries == 2 || !rounded_scaled(f, e, D - 1 - x10, v)) [[unlikely]] {
        return 0;
      }
      if (v.integer >= kHigh) {
        ++x10;
      } else if (v.integer < kLow) {
        --x10;
      } else {
        break;
      }
    }
    n = v.rounded;
    if (n == kHigh) {  // carried into the next decade
      n = kLow;
      ++x10;
    }
    // Every exponent here has E digits or fewer (k >= 0 bounds it above, k <= 32 below), so
    // it is the letter E, its sign and E digits.
    const int exponent = Lead ? x10 : x10 + 1;
    const auto magnitude = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= detail::kPowersOfTen[E]) [[unlikely]] {
      return 0;
    }
    constexpr int kLength = D + 1 + E + 2;  // without sign and zero
    if (kLength + (negative ? 1 : 0) > W) return put_asterisks(out, W);
    detail::fill_blanks(out, W);
    char* p = detail::put_digits<E>(out + W, magnitude);
    *--p = exponent < 0 ? '-' : '+';
    *--p = 'E';
    p = detail::put_digits<D>(p, n);
    if constexpr (Lead) {
      // D1 moves in front of the point.
      p[-1] = p[0];
      p[0] = '.';
    } else {
      p[-1] = '.';
    }
    put_sign_and_zero<W - kLength>(out, negative, !Lead && kLength + (negative ? 1 : 0) < W);
    return W;
  }

  // Fixed form with q decimals: n has D digits (else the general way takes it, which counts
  // them); the integer part is empty when q = D.
  const int q = fixed_form_decimals(m, D, c);
  RoundedScaled v{};
  if (!rounded_scaled(f, e, q, v) || v.rounded < kLow || v.rounded >= kHigh) [[unlikely]] {
    return 0;
  }
  n = v.rounded;
  constexpr int kRoom = W - E - 2;
  const int length = (negative ? 1 : 0) + D + 1;
  if (length > kRoom) return put_asterisks(out, W);
  detail::fill_blanks(out, W);
  char* p = out + kRoom - (D + 1);
  if constexpr (D <= 7 && kRoom - (D + 1) + 8 <= W) {
    // The D digits and the point after the D - q integer digits, D + 1 characters, as one
    // word: the digits from the point on move up one byte; blanks fill the word above them.
    const std::uint64_t digits = detail::digits_word<D>(n);
    const int point = 8 * (D - q);
    const std::uint64_t below_point = (std::uint64_t{1} << point) - 1;
    constexpr std::uint64_t kBlanksAbove =
        D + 1 < 8 ? std::uint64_t{0x2020202020202020} << (8 * ((D + 1) % 8)) : 0;
    detail::store_text_word(p, (digits & below_point) | (std::uint64_t{'.'} << point) |
                                   ((digits & ~below_point) << 8) | kBlanksAbove);
  } else if (q == D) {
    p = detail::put_digits<D>(out + kRoom, n);
    *--p = '.';
  } else {
    p = detail::put_low_digits(out + kRoom, n, q);
    *--p = '.';
    p = detail::put_low_digits(p, n, D - q);
  }
  put_sign_and_zero<kRoom - (D + 1)>(out, negative, q == D && length < kRoom);
  return W;
}

constexpr bool same_format(const RealFieldFormat& a, const RealFieldFormat& b) {
  return a.width == b.width && a.digits == b.digits && a.exponent_digits == b.exponent_digits &&
         a.leading_digit == b.leading_digit;
}

constexpr RealFieldFormat kG126 = general_field(12, 6);

// The general real field, its digits from the exact generator where `exact_digits` and it
// accepts them, from to_chars otherwise. Kept out of line, so that write_real_field()'s
// path for the known formats does not carry this function's frame.
[[gnu::noinline]] std::size_t render_real_field(char* out, double x, const RealFieldFormat& field,
                                                bool exact_digits) {
  if (!std::isfinite(x)) return write_special(out, x, field.width);
  const bool negative = std::signbit(x);
  const double m = std::fabs(x);
  const GeneralFieldConstants& c = constants_for(field.digits);
  const bool exact = exact_digits && field.digits <= kMaxExactDigits;
  std::uint64_t n = 0;
  if (uses_exponent_form(m, c)) {
    int x10 = 0;
    if (exact && exponent_form_digits(m, field.digits, n, x10)) {
      return put_exponent_form(out, negative, n, x10, field);
    }
    return write_exponent_form(out, negative, m, field);
  }
  const int q = m == 0.0 ? field.digits - 1 : fixed_form_decimals(m, field.digits, c);
  if (exact && fixed_form_digits(m, q, n)) return put_fixed_form(out, negative, n, q, field);
  return write_fixed_form(out, negative, m, q, field);
}

}  // namespace

const detail::GeneralFieldConstants& detail::general_field_constants(int d) {
  return constants_for(d);
}

std::size_t detail::write_integer_field_by_to_chars(char* out, std::int64_t value, int width) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  return put_field(out, width, {digits, static_cast<std::size_t>(r.ptr - digits)});
}

std::size_t write_integer_field(char* out, std::int64_t value, int width) {
  if (value >= 0 && value < 1000 && width >= 3) {
    // The indices and counts of the records: blanks and three characters, the last two from
    // the pair table, blanks in place of leading zeros.
    const auto v = static_cast<unsigned>(value);
    char* const end = out + width;
    detail::fill_blanks(out, static_cast<std::size_t>(width - 3));
    std::memcpy(end - 2, detail::kDigitPairs.data() + 2 * (v % 100), 2);
    end[-3] = v >= 100 ? static_cast<char>('0' + v / 100) : ' ';
    if (v < 10) end[-2] = ' ';
    return static_cast<std::size_t>(width);
  }
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic, where -INT64_MIN exists.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (negative) magnitude = 0 - magnitude;
  const int digits = std::max(detail::decimal_digit_count(magnitude), 1);
  if (digits + (negative ? 1 : 0) > width) return put_asterisks(out, width);
  detail::fill_blanks(out, static_cast<std::size_t>(width));
  char* p = detail::put_low_digits(out + width, magnitude, digits);
  if (negative) *--p = '-';
  return static_cast<std::size_t>(width);
}

bool general_field_uses_exponent_form(double x, int digits) {
  if (!std::isfinite(x)) return false;
  return uses_exponent_form(std::fabs(x), detail::general_field_constants(digits));
}

std::size_t detail::write_real_field_by_to_chars(char* out, double x,
                                                 const RealFieldFormat& field) {
  return render_real_field(out, x, field, false);
}

std::size_t write_real_field(char* out, double x, const RealFieldFormat& field) {
  std::size_t written = 0;
  if (same_format(field, kG126)) {
    written =
        render_known_format<kG126.width, kG126.digits, kG126.exponent_digits, kG126.leading_digit>(
            out, x);
  } else if (same_format(field, kFreeFormReal)) {
    written =
        render_known_format<kFreeFormReal.width, kFreeFormReal.digits,
                            kFreeFormReal.exponent_digits, kFreeFormReal.leading_digit>(out, x);
  }
  if (written != 0) return written;
  return render_real_field(out, x, field, true);
}

}  // namespace matdiag::textio
