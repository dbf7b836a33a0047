// Field rendering: integers and the general real field.
//
// Digits come from std::to_chars, which rounds the exact binary value correctly (ties to the
// even digit) at the precision asked for. The text of a field is first assembled unpadded in
// a small scratch buffer; put_field() then pads it, and is the one place where a
// field too narrow for its text turns into asterisks.
#include "matdiag/textio/field.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace matdiag::textio {

namespace {

// The choice between fixed and exponent form is made in x87 extended precision.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the general real field needs 80-bit extended long double");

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

// Constants of the general real field for d significant digits, each computed in extended
// precision exactly as the form rules state them:
//   10^d    d successive multiplications of 1 by ten
//   R       1 / 10^d
//   L       0.1 - 0.1 * 0.5 * R, with 0.1 the double nearest one tenth
//   T(t)    10^(t-1) * S with S = 1 - 0.5 * R, the product rounded to double; t = 1 .. d + 1
struct GeneralFieldConstants {
  long double r;
  long double lower;
  std::array<double, kMaxRealDigits + 2> threshold;  // threshold[t] = T(t)
};

GeneralFieldConstants compute_constants(int d) {
  GeneralFieldConstants c{};
  long double power = 1.0L;
  for (int i = 0; i < d; ++i) power = power * 10.0L;
  c.r = 1.0L / power;

  const long double tenth = 0.1;  // the double nearest 0.1, widened exactly
  c.lower = tenth - tenth * 0.5L * c.r;

  const long double s = 1.0L - 0.5L * c.r;
  long double power_t = 1.0L;  // 10^(t-1)
  for (int t = 1; t <= d + 1; ++t) {
    const long double product = power_t * s;
    c.threshold[static_cast<std::size_t>(t)] = static_cast<double>(product);
    power_t = power_t * 10.0L;
  }
  return c;
}

// The constants for every digit count, computed once.
const GeneralFieldConstants& constants_for(int d) {
  static const auto table = [] {
    std::array<GeneralFieldConstants, kMaxRealDigits + 1> all{};
    for (int d = 1; d <= kMaxRealDigits; ++d) {
      all[static_cast<std::size_t>(d)] = compute_constants(d);
    }
    return all;
  }();
  return table[static_cast<std::size_t>(d)];
}

// The exponent form is taken when m > 0 and m < L or (m + 0.5) * R >= 1, in extended
// precision: the value rounded to d digits would lie below 0.1 or reach 10^d.
// With d = 6: 999999.4 stays fixed (" 999999.    "), 999999.5 goes to the exponent form
// ("0.100000E+07"); 0.09999996 stays fixed ("0.100000    "), the double nearest 0.09999995
// is below L and goes to the exponent form ("0.100000E+00").
bool uses_exponent_form(double m, const GeneralFieldConstants& c) {
  if (!(m > 0.0)) return false;
  const long double x = m;
  return x < c.lower || (x + 0.5L) * c.r >= 1.0L;
}

// Number of decimals of the fixed form of m > 0: q = d + 1 - t with t the smallest value for
// which m < T(t) (equality moves on to the next t). In the fixed form t <= d + 1.
// The search starts near the answer, from the binary exponent of m (log10(2) ~ 1233 / 4096),
// and moves down or up; the thresholds increase with t, so any start gives the same t.
int fixed_form_decimals(double m, int d, const GeneralFieldConstants& c) {
  const auto T = [&c](int t) { return c.threshold[static_cast<std::size_t>(t)]; };
  const int estimate = ((std::ilogb(m) + 1) * 1233 >> 12) + 1;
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
  const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), m,
                               std::chars_format::fixed, q);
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
  const auto r = std::to_chars(sci.data(), sci.data() + sci.size(), m,
                               std::chars_format::scientific, d - 1);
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

}  // namespace

std::size_t write_integer_field(char* out, std::int64_t value, int width) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  return put_field(out, width, {digits, static_cast<std::size_t>(r.ptr - digits)});
}

bool general_field_uses_exponent_form(double x, int digits) {
  if (!std::isfinite(x)) return false;
  return uses_exponent_form(std::fabs(x), constants_for(digits));
}

std::size_t write_real_field(char* out, double x, const RealFieldFormat& field) {
  if (!std::isfinite(x)) return write_special(out, x, field.width);
  const bool negative = std::signbit(x);
  const double m = std::fabs(x);
  const GeneralFieldConstants& c = constants_for(field.digits);
  if (uses_exponent_form(m, c)) return write_exponent_form(out, negative, m, field);
  const int q = m == 0.0 ? field.digits - 1 : fixed_form_decimals(m, field.digits, c);
  return write_fixed_form(out, negative, m, q, field);
}

}  // namespace matdiag::textio
