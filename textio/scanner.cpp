// The free-form scanner: one read of an item list as a character-by-character state
// machine over the input buffer, with a one-character pushback.
#include "matdiag/textio/scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

namespace matdiag::textio {

namespace {

// The end-of-file mark, returned by take() when the input is exhausted.
constexpr int kEof = -1;

// Character classes, one bit each; a character may be in several.
enum : std::uint8_t {
  kSeparator = 1,  // space, tab, comma, semicolon, slash, line feed, carriage return
  kCommaLike = 2,  // comma, semicolon
  kLineEnd = 4,    // line feed, carriage return
  kDigit = 8,      // 0 .. 9
  kExponent = 16,  // E e D d Q q
};

constexpr std::array<std::uint8_t, 256> make_class_table() {
  std::array<std::uint8_t, 256> t{};
  t[' '] = kSeparator;
  t['\t'] = kSeparator;
  t[','] = kSeparator | kCommaLike;
  t[';'] = kSeparator | kCommaLike;
  t['/'] = kSeparator;
  t['\n'] = kSeparator | kLineEnd;
  t['\r'] = kSeparator | kLineEnd;
  for (std::size_t c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (char c : {'E', 'e', 'D', 'd', 'Q', 'q'}) t[static_cast<unsigned char>(c)] = kExponent;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_class_table();

// Class test that is false for the end-of-file mark.
inline bool in_class(int c, std::uint8_t cls) {
  return c >= 0 && (kClass[static_cast<unsigned>(c)] & cls) != 0;
}
inline bool is_separator(int c) { return in_class(c, kSeparator); }
inline bool is_comma_like(int c) { return in_class(c, kCommaLike); }
inline bool is_line_end(int c) { return in_class(c, kLineEnd); }
inline bool is_digit(int c) { return in_class(c, kDigit); }
inline bool is_exponent_letter(int c) { return in_class(c, kExponent); }
inline bool is_sign(int c) { return c == '+' || c == '-'; }
inline bool is_separator_or_eof(int c) { return c == kEof || is_separator(c); }
inline int to_lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
// The first letter of inf, infinity, nan or nan(...).
inline bool is_special_real_start(int c) { return c == 'i' || c == 'I' || c == 'n' || c == 'N'; }

// Limits of repeat factors and integer magnitudes.
constexpr std::uint64_t kMaxRepeat = 200000000;
constexpr std::uint64_t kMaxPositive = 2147483647;
constexpr std::uint64_t kMaxNegative = 2147483648;
// Digit accumulation stops growing above this bound, which exceeds every limit above, so
// digit strings of any length never overflow the accumulator.
constexpr std::uint64_t kSaturation = 10000000000ULL;
// The most digits an integer has on the fast path: enough for every int32 value; longer digit
// strings (leading zeros, overflows) go through the steps.
constexpr std::ptrdiff_t kMaxPlainIntegerDigits = 10;

// A quiet not-a-number: all exponent bits and the top fraction bit set, the rest zero.
constexpr std::uint64_t kQuietNanBits = 0x7FF8000000000000ULL;
constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;

struct ReasonRow {
  ScanErrorKind kind;
  std::string_view text;
};
constexpr ReasonRow kReasons[] = {
    {ScanErrorKind::EndOfFile, "End of file"},
    {ScanErrorKind::BadInteger, "Bad integer for item %d in list input"},
    {ScanErrorKind::IntegerOverflow, "Integer overflow while reading item %d"},
    {ScanErrorKind::RepeatCountOverflow, "Repeat count overflow in item %d of list input"},
    {ScanErrorKind::ZeroRepeatCount, "Zero repeat count in item %d of list input"},
    {ScanErrorKind::BadReal, "Bad real number in item %d of list input"},
    {ScanErrorKind::FloatingPointRead, "Error during floating point read"},
    {ScanErrorKind::InvalidString, "Invalid string input in item %d"},
    {ScanErrorKind::TypeMismatch, "Read type %s where %s was expected for item %d"},
};

std::string_view type_name(InputItem::Type type) {
  switch (type) {
    case InputItem::Type::Integer: return "INTEGER";
    case InputItem::Type::Real: return "REAL";
    case InputItem::Type::Text: return "CHARACTER";
  }
  return "UNKNOWN";
}

// True when the decimal number s (already validated: optional '-', digits with at most one
// point and at least one digit, optional e/E with optional sign and digits) has a magnitude
// of at least 1. Used only for numbers that fall outside the range of double, where it tells
// overflow (magnitude >= 1.8e308) from underflow (magnitude < 2.5e-324).
bool magnitude_at_least_one(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  // Decimal exponent of the leading nonzero digit, before the explicit exponent.
  long long lead = 0;
  bool found = false;
  long long integer_digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (s[i] != '0' || found) {
      found = true;
      ++integer_digits;
    }
  }
  if (found) {
    lead = std::min<long long>(integer_digits, kSaturation) - 1;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (!found) {
        if (s[i] == '0') {
          if (zeros < static_cast<long long>(kSaturation)) ++zeros;
        } else {
          found = true;
          lead = -(zeros + 1);
        }
      }
    }
  }
  if (!found) return false;  // zero: never out of range
  long long exponent = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && is_sign(s[i])) negative = s[i++] == '-';
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < static_cast<long long>(kSaturation)) exponent = exponent * 10 + (s[i] - '0');
    }
  }
  return lead + (negative ? -exponent : exponent) >= 0;
}

// The value of a number that std::from_chars found outside the range of double: infinity
// of its sign above the largest finite double, zero of its sign below half the smallest
// subnormal.
double out_of_range_value(std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  const double value = magnitude_at_least_one(s) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

// Converts a validated decimal number to the nearest double (ties to even), or to the
// out-of-range value above.
double convert_real(std::string_view s) {
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) value = out_of_range_value(s);
  return value;
}

// The text of a number whose exponent starts at offset `at` with a D or Q letter (letter:
// the letter is replaced) or with a bare sign (!letter: 'e' goes before it), rewritten in
// `buf` with the exponent introduced by 'e', as std::from_chars reads it.
std::string_view with_e_exponent(std::string_view number, std::size_t at, bool letter,
                                 std::string& buf) {
  buf.assign(number.substr(0, at));
  buf += 'e';
  buf.append(number.substr(letter ? at + 1 : at));
  return buf;
}

// Converts the real in plain form at `first` with std::from_chars and returns the end of its
// text, or returns nullptr when the text there is not in plain form. The plain form is
// [-]m[x[sign]digits] with m digits holding at most one point and at least one digit, x one
// of e E d D q Q, ended by a separator or the end of the input. std::from_chars accepts
// exactly this with x = e or E; a D or Q exponent is converted from its rewrite in `buf`
// (with_e_exponent).
const char* convert_plain_real_with_from_chars(const char* first, const char* last, double& v,
                                               std::string& buf) {
  const char* mantissa = (first < last && *first == '-') ? first + 1 : first;
  if (mantissa == last || !(is_digit(*mantissa) || *mantissa == '.')) return nullptr;
  auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return nullptr;
  if (end != last && !is_separator(*end)) {
    // A D or Q exponent: the mantissa has been read up to its letter.
    const int letter = to_lower(*end);
    if (letter != 'd' && letter != 'q') return nullptr;
    // A letter after an exponent ("1e3D4") ends no plain number.
    if (std::string_view(first, static_cast<std::size_t>(end - first)).find_first_of("eE") !=
        std::string_view::npos) {
      return nullptr;
    }
    const char* p = end + 1;
    if (p < last && is_sign(*p)) ++p;
    const char* digits = p;
    while (p < last && is_digit(*p)) ++p;
    if (p == digits || (p != last && !is_separator(*p))) return nullptr;
    const std::string_view number(first, static_cast<std::size_t>(p - first));
    v = convert_real(with_e_exponent(number, static_cast<std::size_t>(end - first), true, buf));
    return p;
  }
  if (ec == std::errc::result_out_of_range) {
    v = out_of_range_value(std::string_view(first, static_cast<std::size_t>(end - first)));
  }
  return end;
}

// ---- Exact decimal conversion ----
//
// A decimal number w * 10^p whose significand w and power 10^|p| are both doubles exactly
// (w <= 2^53, |p| <= 22: 10^22 = 2^22 * 5^22 with 5^22 < 2^53) is the correctly rounded
// result of one IEEE operation, w * 10^p or w / 10^-p, since IEEE multiplication and division
// round their exact result to nearest, ties to even. That is the result std::from_chars must
// give, bit for bit; the numbers outside these bounds are left to std::from_chars.
// This holds in the default rounding mode, which nothing in the program changes, and with
// double arithmetic carried out in double (no wider intermediate format).
static_assert(std::numeric_limits<double>::is_iec559 && FLT_EVAL_METHOD == 0,
              "exact decimal conversion needs IEEE doubles evaluated in double");

constexpr std::uint64_t kMaxExactSignificand = std::uint64_t{1} << 53;
constexpr int kMaxExactPower = 22;
constexpr double kExactPowersOfTen[kMaxExactPower + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Decimal digits that always fit a std::uint64_t: 10^19 - 1 < 2^64.
constexpr std::ptrdiff_t kMaxWholeDigits = 19;
// Exponent digits are accumulated up to this bound, far outside the exact range, so that an
// exponent of any length neither overflows nor wraps back into the range.
constexpr long long kExponentSaturation = 100000;

// w * 10^p in double, exactly rounded for w <= kMaxExactSignificand, |p| <= kMaxExactPower.
inline double exact_decimal(std::uint64_t w, long long p) {
  const double m = static_cast<double>(w);
  return p >= 0 ? m * kExactPowersOfTen[p] : m / kExactPowersOfTen[-p];
}

// True when exact_decimal(w, p) is the correctly rounded value of w * 10^p.
inline bool is_exact_decimal(std::uint64_t w, long long p) {
  return w <= kMaxExactSignificand && p >= -kMaxExactPower && p <= kMaxExactPower;
}

// ---- Digit runs, eight bytes at a time ----

// The eight bytes at p as one word, the first byte lowest (on little-endian targets only).
inline std::uint64_t load_eight(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The number of digits (0 .. 8) the word v of load_eight() starts with. A byte is a digit
// when neither v - 0x30.. nor v + 0x46.. sets its top bit (see ListRead::eight_digits);
// borrows and carries run only from a byte towards the later ones, so the first byte that
// is no digit is flagged whatever follows it.
inline int leading_digits(std::uint64_t v) {
  const std::uint64_t flags =
      ((v - 0x3030303030303030ULL) | (v + 0x4646464646464646ULL)) & 0x8080808080808080ULL;
  return flags == 0 ? 8 : std::countr_zero(flags) / 8;
}

// The value of the first n (1 .. 8) digits of the word v of load_eight(). The digit values
// are shifted into the top n bytes, the bytes below them being leading zeros, then combined:
// each byte with the next one into a two-digit value (in the even bytes), then the four
// two-digit values c01, c23, c45, c67 into c01 * 10^6 + c23 * 10^4 + c45 * 100 + c67 by two
// multiplications whose upper halves collect the terms. No partial sum leaves its field.
inline std::uint64_t leading_digits_value(std::uint64_t v, int n) {
  std::uint64_t d = (v - 0x3030303030303030ULL) << (8 * (8 - n));
  d = d * 10 + (d >> 8);
  constexpr std::uint64_t kPairs = 0x000000FF000000FFULL;    // bytes 0 and 4
  constexpr std::uint64_t kHigh = 100 + (1000000ULL << 32);  // c01 * 10^6 + c45 * 100
  constexpr std::uint64_t kLow = 1 + (10000ULL << 32);       // c23 * 10^4 + c67
  return ((d & kPairs) * kHigh + ((d >> 16) & kPairs) * kLow) >> 32;
}

constexpr std::uint64_t kPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                          100000, 1000000, 10000000, 100000000};

// Adds the digits of the run at p to w (w * 10^length + run) and returns the run's end; one
// byte at a time, for runs expected short. The sum wraps for runs past kMaxWholeDigits;
// callers count the digits.
inline const char* accumulate_digits(const char* p, const char* last, std::uint64_t& w) {
  for (; p < last; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    w = w * 10 + d;
  }
  return p;
}

// accumulate_digits() for runs expected long, such as the digits after a point: eight bytes
// at a time while eight remain in the input.
inline const char* accumulate_digits_by_eight(const char* p, const char* last, std::uint64_t& w) {
  if constexpr (std::endian::native == std::endian::little) {
    while (last - p >= 8) {
      const std::uint64_t v = load_eight(p);
      const int n = leading_digits(v);
      if (n == 0) return p;
      w = w * kPowersOfTen[n] + leading_digits_value(v, n);
      p += n;
      if (n < 8) return p;
    }
  }
  return accumulate_digits(p, last, w);
}

// The mantissa [m, end) (digits with at most one point) times 10^exponent as w * 10^p with
// leading and trailing zeros dropped from w, so that as few digits as possible count against
// the exact bounds. False when more than kMaxWholeDigits significant digits remain.
bool significant_digits(const char* m, const char* end, long long exponent, std::uint64_t& w,
                        long long& p) {
  const char* point = std::find(m, end, '.');
  auto is_zero = [](char c) { return c == '0' || c == '.'; };
  const char* first = std::find_if_not(m, end, is_zero);
  w = 0;
  p = 0;
  if (first == end) return true;  // zero
  const char* last = end - 1;
  while (is_zero(*last)) --last;
  std::ptrdiff_t digits = 0;
  for (const char* q = first; q <= last; ++q) {
    if (*q == '.') continue;
    if (++digits > kMaxWholeDigits) return false;
    w = w * 10 + static_cast<unsigned>(*q - '0');
  }
  // The place of the last significant digit: 10^0 just before the point.
  p = exponent + (last < point ? point - last - 1 : -(last - point));
  return true;
}

// The real in plain form [first, end) whose mantissa [m, m_end) of `digits` digits, summing
// to w (wrapped beyond kMaxWholeDigits), and exponent `exponent` (kExponentSaturation or
// beyond for a large one) give it the value w * 10^scale outside the bounds of
// exact_decimal(). Converts it exactly when its significant digits allow, trailing zeros of
// the mantissa moved into the scale and leading zeros dropped, with std::from_chars
// otherwise. Returns `end`.
[[gnu::noinline]] const char* convert_inexact_plain_real(const char* first, const char* end,
                                                         const char* last, const char* m,
                                                         const char* m_end, std::ptrdiff_t digits,
                                                         std::uint64_t w, long long scale,
                                                         long long exponent, double& v,
                                                         std::string& buf) {
  bool exact = false;
  if (digits <= kMaxWholeDigits) {
    // w holds the mantissa's digits without loss
    while (w != 0 && w % 10 == 0) {
      w /= 10;
      ++scale;
    }
    exact = is_exact_decimal(w, scale);
  } else if (exponent > -kExponentSaturation && exponent < kExponentSaturation) {
    exact = significant_digits(m, m_end, exponent, w, scale) && is_exact_decimal(w, scale);
  }
  if (!exact) return convert_plain_real_with_from_chars(first, last, v, buf);
  v = *first == '-' ? -exact_decimal(w, scale) : exact_decimal(w, scale);
  return end;
}

// Converts the real in plain form at `first` (see convert_plain_real_with_from_chars) and
// returns the end of its text, or returns nullptr when the text there is not in plain form.
// One pass reads the form and its digits; a number of at most kMaxWholeDigits digits whose
// value w * 10^p lies in the exact bounds is converted by exact_decimal(), every other
// number, and every text not in plain form, by convert_plain_real_with_from_chars().
inline const char* convert_plain_real(const char* first, const char* last, double& v,
                                      std::string& buf) {
  const bool negative = first < last && *first == '-';
  const char* const m = first + negative;
  std::uint64_t w = 0;
  const char* p = accumulate_digits(m, last, w);
  const bool point = p < last && *p == '.';
  std::ptrdiff_t fraction = 0;
  if (point) {
    const char* const after_point = p + 1;
    p = accumulate_digits_by_eight(after_point, last, w);
    fraction = p - after_point;
  }
  const char* const m_end = p;
  const std::ptrdiff_t digits = (m_end - m) - point;
  if (digits <= kMaxWholeDigits && w > kMaxExactSignificand && w % 10 != 0) {
    // too many significant digits for exact_decimal(), whatever the exponent
    return convert_plain_real_with_from_chars(first, last, v, buf);
  }
  long long exponent = 0;
  if (p < last && (kClass[static_cast<unsigned char>(*p)] & kExponent) != 0) {
    ++p;
    const bool negative_exponent = p < last && *p == '-';
    if (p < last && is_sign(*p)) ++p;
    const char* const exponent_digits = p;
    for (; p < last; ++p) {
      const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d > 9) break;
      if (exponent < kExponentSaturation) exponent = exponent * 10 + d;
    }
    if (p == exponent_digits) return convert_plain_real_with_from_chars(first, last, v, buf);
    if (negative_exponent) exponent = -exponent;
  }
  if (digits == 0 || (p != last && (kClass[static_cast<unsigned char>(*p)] & kSeparator) == 0)) {
    return convert_plain_real_with_from_chars(first, last, v, buf);
  }
  const long long scale = exponent - fraction;
  if (digits > kMaxWholeDigits || !is_exact_decimal(w, scale)) {
    return convert_inexact_plain_real(first, p, last, m, m_end, digits, w, scale, exponent, v, buf);
  }
  v = negative ? -exact_decimal(w, scale) : exact_decimal(w, scale);
  return p;
}

// Converts the integer in plain form at `first`: [-]digits of at most kMaxPlainIntegerDigits
// digits, within range, before a separator or the end of the input. Returns the end of its
// text, or nullptr for anything else (longer digit strings, even of leading zeros, too), which
// is left to the steps: they report what is wrong where.
inline const char* convert_plain_integer(const char* first, const char* last, std::int32_t& v) {
  const bool negative = first < last && *first == '-';
  const char* const digits = first + negative;
  std::uint64_t magnitude = 0;
  const char* const p = accumulate_digits(digits, last, magnitude);
  if (p == digits || p - digits > kMaxPlainIntegerDigits ||
      (p != last && (kClass[static_cast<unsigned char>(*p)] & kSeparator) == 0)) {
    return nullptr;
  }
  if (magnitude > (negative ? kMaxNegative : kMaxPositive)) return nullptr;
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  v = static_cast<std::int32_t>(value);
  return p;
}

// The first character at or after p that is not a blank (space or tab), or last.
inline const char* skip_blank_run(const char* p, const char* last) {
  while (p < last && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// Stores a text value into a text item: its first L characters, padded with blanks.
void store_text(const InputItem& item, std::string_view value) {
  char* dst = static_cast<char*>(item.target);
  const std::size_t n = std::min(item.length, value.size());
  if (n > 0) std::memcpy(dst, value.data(), n);
  if (item.length > n) std::memset(dst + n, ' ', item.length - n);
}

}  // namespace

std::string_view scan_error_template(ScanErrorKind kind) {
  for (const ReasonRow& row : kReasons) {
    if (row.kind == kind) return row.text;
  }
  return "Unknown input error in item %d";
}

std::string format_reason(const ScanError& error) {
  const std::string_view tmpl = scan_error_template(error.kind);
  const std::string_view strings[2] = {type_name(error.repeated_type),
                                       type_name(error.expected_type)};
  std::size_t next_string = 0;
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 'd') {
      char digits[16];
      const auto res = std::to_chars(digits, digits + sizeof digits, error.item);
      out.append(digits, res.ptr);
      ++i;
    } else if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's' && next_string < 2) {
      out += strings[next_string++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

std::size_t Scanner::line_at(std::size_t at) const {
  at = std::min(at, input_.size());
  return static_cast<std::size_t>(std::count(input_.data(), input_.data() + at, '\n')) + 1;
}

std::size_t Scanner::column_at(std::size_t at) const {
  at = std::min(at, input_.size());
  const std::size_t lf = input_.substr(0, at).rfind('\n');
  return lf == std::string_view::npos ? at + 1 : at - lf;
}

// One free-form read: the state of the read and its steps. Constructed fresh for every
// read, so that nothing of one read (pushback, flags, repeat factor) reaches the next.
// Failures are thrown as ScanError and returned by Scanner::read().
class ListRead {
 public:
  explicit ListRead(Scanner& s)
      : s_(s),
        data_(s.input_.data()),
        size_(s.input_.size()),
        pos_(s.pos_),
        fast_(s.mode_ == Scanner::Mode::Fast) {}

  void run(std::span<const InputItem> items);
  std::size_t position() const { return pos_; }
  // Items that received a value (not a null value) so far.
  std::size_t values() const { return values_; }

 private:
  // ---- basic steps ----

  // Returns the next character or the end-of-file mark; the line-end flag follows the
  // character taken. A pushed-back character is taken again from the buffer.
  int take() {
    pushed_ = false;
    if (pos_ < size_) {
      const int c = static_cast<unsigned char>(data_[pos_++]);
      line_end_ = (c == '\n' || c == '\r');
      return c;
    }
    line_end_ = true;
    return kEof;
  }
  // Takes back the character just taken (the end-of-file mark stays where it is).
  void push_back(int c) {
    if (c != kEof) {
      --pos_;
      pushed_ = true;
    }
  }
  // Skip blanks: takes characters while they are blanks and pushes the first other one back
  // (which leaves the flags as taking it did); returns it.
  int skip_blanks() {
    while (pos_ < size_ && (data_[pos_] == ' ' || data_[pos_] == '\t')) ++pos_;
    if (pos_ == size_) {
      line_end_ = true;
      pushed_ = false;
      return kEof;
    }
    const int c = static_cast<unsigned char>(data_[pos_]);
    line_end_ = (c == '\n' || c == '\r');
    pushed_ = true;
    return c;
  }
  // Runs of digits are passed over without take(): a digit never sets the line-end flag and
  // is never pushed back, so only the character after the run needs taking. Returns the
  // run's value added to r * 10^length, growing no further once above kSaturation.
  std::uint64_t take_digits(std::uint64_t r) {
    while (pos_ < size_) {
      const unsigned d = static_cast<unsigned char>(data_[pos_]) - unsigned{'0'};
      if (d > 9) break;
      if (r <= kSaturation) r = r * 10 + d;
      ++pos_;
    }
    return r;
  }
  // Passes over a run of digits, eight at a time while it lasts; true when there was at
  // least one.
  bool skip_digits() {
    const std::size_t begin = pos_;
    while (size_ - pos_ >= 8 && eight_digits(data_ + pos_)) pos_ += 8;
    while (pos_ < size_ && static_cast<unsigned char>(data_[pos_]) - unsigned{'0'} <= 9) ++pos_;
    return pos_ != begin;
  }
  // True when the 8 bytes at p are all digits: adding 0x46 to a byte sets its top bit
  // exactly when the byte is above '9', subtracting 0x30 exactly when it is below '0'
  // (bytes with the top bit set fail either way).
  static bool eight_digits(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return (((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL) ==
           0;
  }
  // Take separator (take_separator_in_full), with the separators of records written one
  // value after another decided here: a line feed, or one blank before the next value's
  // first character. Leaves the position and flags as the full step does.
  void take_separator() {
    if (pos_ < size_) {
      const char c = data_[pos_];
      if (c == '\n') {
        ++pos_;
        line_end_ = true;
        pushed_ = false;
        comma_ = false;
        return;
      }
      if (c == ' ' && size_ - pos_ > 1 &&
          (kClass[static_cast<unsigned char>(data_[pos_ + 1])] & kSeparator) == 0) {
        // the blank is passed over, the character after it taken and pushed back
        ++pos_;
        line_end_ = false;
        pushed_ = true;
        comma_ = false;
        return;
      }
    }
    take_separator_in_full();
  }
  void take_separator_in_full();
  void continue_on_next_line();
  void finish_line();

  // ---- items ----
  [[gnu::always_inline]] void start_first_item(const InputItem& item);
  [[gnu::always_inline]] bool start_later_item(const InputItem& item);
  void serve_repeated(const InputItem& item);
  [[gnu::always_inline]] void scan(const InputItem& item);
  [[gnu::always_inline]] bool scan_plain_integer(const InputItem& item);
  [[gnu::always_inline]] bool scan_plain_real(const InputItem& item);
  [[gnu::noinline]] void scan_integer(const InputItem& item);
  [[gnu::noinline]] void scan_real(const InputItem& item);
  // What scan_real() has found of a real's text so far.
  struct RealText {
    std::size_t begin = 0;                        // first character for the conversion
    std::size_t exp_at = std::string_view::npos;  // a D/Q letter or bare exponent sign
    bool point = false;                           // a decimal point has been seen
    bool digits = false;                          // the mantissa has at least one digit
    bool negative = false;                        // the number has a minus sign
    bool letter = false;  // the exponent has a letter (else: it starts with its sign)
  };
  // The part of a real that scan_real() scans next.
  enum class RealStep { Null, AfterSign, Mantissa, Exponent, End };
  // The steps of scan_real(), inlined into it: a real's state stays in registers.
  [[gnu::always_inline]] void take_real_sign(int c, RealText& t);
  [[gnu::always_inline]] RealStep scan_real_leading(int& c, RealText& t);
  [[gnu::always_inline]] RealStep scan_mantissa(int& c, RealText& t);
  [[gnu::always_inline]] RealStep after_mantissa_character(int c, RealText& t);
  [[gnu::always_inline]] void scan_exponent(int& c, RealText& t);
  [[gnu::always_inline]] double finish_real(int c, const RealText& t);
  void scan_text(const InputItem& item);
  double scan_special_real(int c, bool negative);
  int scan_quoted_text(int delimiter);
  void set_repeat_factor(std::uint64_t r, std::size_t at);

  // ---- values ----
  // Stores the value v (std::int32_t, double or std::string_view, as the item's type) and,
  // when it carries a repeat factor, keeps it for the items the factor serves next.
  template <class T>
  void store(const InputItem& item, T v);
  // Ends a null value: the character taken is pushed back and a separator taken.
  void end_null(int c) {
    push_back(c);
    take_separator();
  }

  // ---- failures ----
  // Offset of the character just taken (or of the end of the input for the mark).
  std::size_t offending(int c) const { return c == kEof ? pos_ : pos_ - 1; }
  [[noreturn, gnu::cold, gnu::noinline]] void fail(ScanErrorKind kind, std::size_t at);
  [[noreturn, gnu::cold]] void fail_at(ScanErrorKind kind, int c) { fail(kind, offending(c)); }

  Scanner& s_;
  const char* data_;
  std::size_t size_;
  std::size_t pos_;
  const bool fast_;  // plain numbers take the fast path of scan()

  bool line_end_ = false;       // the character just taken was a line end or the mark
  bool pushed_ = false;         // the character at pos_ has been taken and pushed back
  bool end_of_input_ = false;   // a slash has ended the input of this read
  bool comma_ = false;          // the last separator taken was comma-like
  long long repeat_count_ = 1;  // items, counting the current one, a repeat factor serves
  bool factor_seen_ = false;    // the value being scanned carries a repeat factor
  bool has_repeated_ = false;   // a repeated value (not a repeated null) is pending
  std::size_t values_ = 0;      // items that received a value
  InputItem::Type repeated_type_ = InputItem::Type::Integer;
  std::int32_t repeated_integer_ = 0;
  double repeated_real_ = 0.0;   // the repeated text is in s_.repeated_text_
  int item_ = 0;                 // 1-based number of the current item
  std::size_t value_begin_ = 0;  // where the current value's characters start
  std::size_t repeated_at_ = 0;  // where the value with the pending repeat factor starts
};

void ListRead::fail(ScanErrorKind kind, std::size_t at) {
  ScanError e{kind, item_, s_.line_at(at), s_.column_at(at), {}, {}, {}};
  const std::size_t begin = std::min(value_begin_, at);
  const std::size_t end = std::min(at < size_ ? at + 1 : at, size_);
  std::string_view text(data_ + begin, end - begin);
  if (text.size() > ScanError::kMaxText) text = text.substr(text.size() - ScanError::kMaxText);
  e.text = std::string(text);
  if (kind == ScanErrorKind::TypeMismatch) e.repeated_type = repeated_type_;
  throw e;
}

// Take separator: blanks, then at most one of comma/semicolon (with the blanks after it),
// slash, line feed, carriage return (with a line feed directly after it) or the end mark.
void ListRead::take_separator_in_full() {
  const int next = skip_blanks();
  comma_ = false;
  if (next != kEof && !is_separator(next)) return;  // taken and pushed back: flags as they are
  const int c = take();
  if (is_comma_like(c)) {
    comma_ = true;
    skip_blanks();
  } else if (c == '/') {
    end_of_input_ = true;
  } else if (c == '\n' || c == kEof) {
    // the line end (or the end of the input) is taken; the line-end flag is set
  } else if (c == '\r') {
    const int d = take();
    if (d != '\n' && d != kEof) push_back(d);
  } else {
    push_back(c);
  }
}

// Continue on the next line: passes over blank lines; a comma first on a line is consumed
// as a separator unless the comma flag is set (then it makes a null value); a slash ends the
// input of the read.
void ListRead::continue_on_next_line() {
  for (;;) {
    skip_blanks();
    const int c = take();
    if (is_line_end(c)) continue;
    if (c == ',') {
      if (comma_) {
        push_back(c);
        return;
      }
      if (is_line_end(skip_blanks())) continue;
      return;
    }
    if (c == '/') {
      end_of_input_ = true;
      return;
    }
    if (c != kEof) push_back(c);
    return;
  }
}

// End of a read: unless a line end was just taken, discards the rest of the line up to and
// including its line feed; the end of the input before that line feed is an error. A line
// end that was taken and pushed back is left behind: the next read starts after it.
void ListRead::finish_line() {
  if (line_end_) {
    if (pushed_) ++pos_;
    return;
  }
  const void* lf = std::memchr(data_ + pos_, '\n', size_ - pos_);
  if (lf == nullptr) {
    value_begin_ = size_;
    pos_ = size_;
    fail(ScanErrorKind::EndOfFile, size_);
  }
  pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
  line_end_ = true;
}

void ListRead::run(std::span<const InputItem> items) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    const InputItem& item = items[k];
    ++item_;
    if (k == 0) {
      start_first_item(item);
    } else if (!start_later_item(item)) {
      continue;
    }
    // After each item scanned or served by a repeat factor.
    --repeat_count_;
    if (repeat_count_ <= 0) has_repeated_ = false;
  }
  finish_line();
}

// Start of the first item: a separator first on the line gives a null value, unless the
// line held nothing but blanks, in which case the value is looked for on the next lines.
inline void ListRead::start_first_item(const InputItem& item) {
  repeat_count_ = 1;
  const int c = skip_blanks();
  if (c == kEof) {
    value_begin_ = pos_;
    fail_at(ScanErrorKind::EndOfFile, c);
  }
  if (is_separator(c)) {
    take_separator();
    repeat_count_ = 0;
    if (comma_ || !line_end_) return;  // null value
    continue_on_next_line();
  }
  scan(item);
}

// Start of a later item. Returns false for a null value after a slash (which does not count
// as an item scanned), true once the item has been served or scanned.
inline bool ListRead::start_later_item(const InputItem& item) {
  if (repeat_count_ > 0) {
    serve_repeated(item);
    return true;
  }
  if (end_of_input_) return false;
  if (line_end_) {
    continue_on_next_line();
  } else {
    skip_blanks();
    if (line_end_) continue_on_next_line();
  }
  repeat_count_ = 1;
  has_repeated_ = false;
  scan(item);
  return true;
}

// An item served by a pending repeat factor: a repeated null leaves it unchanged, a
// repeated value must have the item's type.
void ListRead::serve_repeated(const InputItem& item) {
  if (!has_repeated_) return;
  if (repeated_type_ != item.type) {
    ScanError e{ScanErrorKind::TypeMismatch,
                item_,
                s_.line_at(repeated_at_),
                s_.column_at(repeated_at_),
                {},
                repeated_type_,
                item.type};
    throw e;
  }
  ++values_;
  switch (item.type) {
    case InputItem::Type::Integer:
      *static_cast<std::int32_t*>(item.target) = repeated_integer_;
      break;
    case InputItem::Type::Real: *static_cast<double*>(item.target) = repeated_real_; break;
    case InputItem::Type::Text: store_text(item, s_.repeated_text_); break;
  }
}

// Scans the value of an item. In the fast mode the common forms of numbers take a fast path:
// an integer written as [-]digits, a real in the plain form of convert_plain_real() (such as
// 0.5, -.25, 1.5E-3, 1.0D-12), each ended by a separator or the end of the input. These are
// measured and converted in one pass (reals of few digits exactly, the others by
// std::from_chars); everything else (other forms, out-of-range integers, malformed values)
// goes through the full steps from the value's first character.
inline void ListRead::scan(const InputItem& item) {
  factor_seen_ = false;
  value_begin_ = pos_;
  switch (item.type) {
    case InputItem::Type::Integer:
      if (!fast_ || !scan_plain_integer(item)) scan_integer(item);
      break;
    case InputItem::Type::Real:
      if (!fast_ || !scan_plain_real(item)) scan_real(item);
      break;
    case InputItem::Type::Text: scan_text(item); break;
  }
}

inline bool ListRead::scan_plain_integer(const InputItem& item) {
  std::int32_t v;
  const char* const p = convert_plain_integer(data_ + pos_, data_ + size_, v);
  if (p == nullptr) return false;
  pos_ = static_cast<std::size_t>(p - data_);
  take_separator();
  store(item, v);
  return true;
}

inline bool ListRead::scan_plain_real(const InputItem& item) {
  double v;
  const char* end = convert_plain_real(data_ + pos_, data_ + size_, v, s_.real_buf_);
  if (end == nullptr) return false;
  pos_ = static_cast<std::size_t>(end - data_);
  take_separator();
  store(item, v);
  return true;
}

// A repeat factor r (1 .. 200000000) now serves the current item and the next r - 1 items.
void ListRead::set_repeat_factor(std::uint64_t r, std::size_t at) {
  if (r == 0) fail(ScanErrorKind::ZeroRepeatCount, at);
  if (r > kMaxRepeat) fail(ScanErrorKind::RepeatCountOverflow, at);
  repeat_count_ = static_cast<long long>(r);
  factor_seen_ = true;
  repeated_at_ = value_begin_;
}

template <class T>
void ListRead::store(const InputItem& item, T v) {
  ++values_;
  if constexpr (std::is_same_v<T, std::string_view>) {
    store_text(item, v);
  } else {
    *static_cast<T*>(item.target) = v;
  }
  if (!factor_seen_) return;
  has_repeated_ = true;
  if constexpr (std::is_same_v<T, std::int32_t>) {
    repeated_type_ = InputItem::Type::Integer;
    repeated_integer_ = v;
  } else if constexpr (std::is_same_v<T, double>) {
    repeated_type_ = InputItem::Type::Real;
    repeated_real_ = v;
  } else {
    repeated_type_ = InputItem::Type::Text;
    s_.repeated_text_.assign(v);
  }
}

// Integer: [r*][sign]digits, or r* alone (r null values), or a separator (null value).
void ListRead::scan_integer(const InputItem& item) {
  int c = take();
  bool negative = false;
  if (is_separator(c)) return end_null(c);
  if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
  if (is_sign(c)) {
    negative = c == '-';
    c = take();
  } else if (is_digit(c)) {
    const std::uint64_t r = take_digits(static_cast<unsigned>(c - '0'));
    c = take();
    if (c != '*') {
      if (!is_separator_or_eof(c)) fail_at(ScanErrorKind::BadInteger, c);
      if (r > kMaxPositive) fail(ScanErrorKind::IntegerOverflow, offending(c) - 1);
      push_back(c);
      take_separator();
      return store(item, static_cast<std::int32_t>(r));
    }
    set_repeat_factor(r, offending(c));
    c = take();
    if (is_separator(c)) return end_null(c);
    if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
    if (is_sign(c)) {
      negative = c == '-';
      c = take();
    }
  } else {
    fail_at(ScanErrorKind::BadInteger, c);
  }
  // Digits after a sign or a repeat factor.
  if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
  if (!is_digit(c)) fail_at(ScanErrorKind::BadInteger, c);
  const std::uint64_t magnitude = take_digits(static_cast<unsigned>(c - '0'));
  c = take();
  if (!is_separator_or_eof(c)) fail_at(ScanErrorKind::BadInteger, c);
  if (magnitude > (negative ? kMaxNegative : kMaxPositive)) {
    fail(ScanErrorKind::IntegerOverflow, offending(c) - 1);
  }
  push_back(c);
  take_separator();
  const std::int64_t v =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  store(item, static_cast<std::int32_t>(v));
}

// Real: [r*][sign]mantissa[exponent], inf/infinity/nan/nan(...) with optional sign, r* alone
// or a separator. The steps below pass the character just taken in c and the number's
// findings in t (RealText); the number's characters stay in the input.
void ListRead::scan_real(const InputItem& item) {
  int c = take();
  if (is_separator(c)) return end_null(c);
  if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
  RealText t;
  RealStep step = RealStep::AfterSign;
  if (is_digit(c) || c == '.') {
    t.begin = pos_ - 1;
    step = scan_real_leading(c, t);
    if (step == RealStep::Null) return end_null(c);
  } else if (is_sign(c)) {
    take_real_sign(c, t);
    c = take();
  } else if (is_special_real_start(c)) {
    return store(item, scan_special_real(c, false));
  } else {
    fail_at(ScanErrorKind::BadReal, c);
  }
  if (step == RealStep::AfterSign) {
    // The first character after a sign or a repeat factor.
    if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
    if (is_special_real_start(c)) return store(item, scan_special_real(c, t.negative));
    if (is_digit(c)) {
      t.digits = true;
    } else if (c == '.') {
      t.point = true;
    } else {
      fail_at(ScanErrorKind::BadReal, c);
    }
    step = scan_mantissa(c, t);
  } else if (step == RealStep::Mantissa) {
    step = scan_mantissa(c, t);
  }
  if (step == RealStep::Exponent) scan_exponent(c, t);
  store(item, finish_real(c, t));
}

// The sign c starts the number; a '+' is left out of the text handed to the conversion.
inline void ListRead::take_real_sign(int c, RealText& t) {
  t.negative = c == '-';
  t.begin = t.negative ? pos_ - 1 : pos_;
}

// A leading digit string, or a point and the digits after it, starting with c; it may turn
// out to be a repeat factor. Leaves in c the character after what it took and returns the
// next step: Null (a repeat factor before a separator c), AfterSign (c follows a repeat
// factor and its sign), Mantissa (c was the decimal point), Exponent (c starts one) or End.
inline ListRead::RealStep ListRead::scan_real_leading(int& c, RealText& t) {
  t.point = c == '.';
  std::uint64_t r = 0;
  if (!t.point) {
    t.digits = true;
    r = take_digits(static_cast<unsigned>(c - '0'));
  } else {
    t.digits = skip_digits();
  }
  c = take();
  if (c == '*') {
    if (t.point) {
      fail_at(t.digits ? ScanErrorKind::RepeatCountOverflow : ScanErrorKind::ZeroRepeatCount, c);
    }
    set_repeat_factor(r, offending(c));
    t.digits = false;
    c = take();
    if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
    if (is_separator(c)) return RealStep::Null;
    if (is_sign(c)) {
      take_real_sign(c, t);
      c = take();
    } else {
      t.begin = pos_ - 1;
    }
    return RealStep::AfterSign;
  }
  if (c == '.' && !t.point) {
    t.point = true;
    return RealStep::Mantissa;
  }
  return after_mantissa_character(c, t);
}

// The mantissa after its first digit or point: takes digits and at most one more point.
// Leaves in c the character after it and returns Exponent or End.
inline ListRead::RealStep ListRead::scan_mantissa(int& c, RealText& t) {
  for (;;) {
    if (skip_digits()) t.digits = true;
    c = take();
    if (c != '.' || t.point) return after_mantissa_character(c, t);
    t.point = true;
  }
}

// What the character c after a mantissa's digits starts: an exponent (a letter, or a sign
// without one) or the end of the number. Fails on anything else.
inline ListRead::RealStep ListRead::after_mantissa_character(int c, RealText& t) {
  if (is_exponent_letter(c)) {
    t.letter = true;
    return RealStep::Exponent;
  }
  if (is_sign(c)) return RealStep::Exponent;
  if (!is_separator_or_eof(c)) fail_at(ScanErrorKind::BadReal, c);
  return RealStep::End;
}

// The exponent: c is its letter or the sign that starts it without a letter. A D or Q letter
// and a bare sign are marked (t.exp_at) for the rewrite as 'e'. Leaves in c the separator or
// the mark after the exponent's digits.
inline void ListRead::scan_exponent(int& c, RealText& t) {
  if (!t.letter || (c != 'e' && c != 'E')) t.exp_at = pos_ - 1;
  if (t.letter) {
    c = take();
    if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
    if (is_sign(c)) c = take();
  } else {
    c = take();
  }
  // At least one digit must follow; the end of the input here is reported as such.
  if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
  if (!is_digit(c)) fail_at(ScanErrorKind::BadReal, c);
  skip_digits();
  c = take();
  if (!is_separator_or_eof(c)) fail_at(ScanErrorKind::BadReal, c);
}

// The end of the number: c is the separator or the mark after it. Takes the separator and
// returns the number's value.
inline double ListRead::finish_real(int c, const RealText& t) {
  const std::size_t end = offending(c);
  if (!t.digits) fail(ScanErrorKind::FloatingPointRead, end);
  std::string_view number(data_ + t.begin, end - t.begin);
  if (t.exp_at != std::string_view::npos) {
    number = with_e_exponent(number, t.exp_at - t.begin, t.letter, s_.real_buf_);
  }
  push_back(c);
  take_separator();
  return convert_real(number);
}

// inf, infinity or nan, nan(...), in any case, starting with the letter c already taken;
// the word must be followed by a separator or the end of the input.
double ListRead::scan_special_real(int c, bool negative) {
  auto expect = [this](std::string_view letters) {
    for (char want : letters) {
      const int d = take();
      if (d == kEof) fail_at(ScanErrorKind::EndOfFile, d);
      if (to_lower(d) != want) fail_at(ScanErrorKind::BadReal, d);
    }
  };
  double value;
  if (to_lower(c) == 'i') {
    expect("nf");
    c = take();
    if (to_lower(c) == 'i') {
      expect("nity");
      c = take();
    }
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
  } else {
    expect("an");
    c = take();
    if (c == '(') {
      // Any characters but separators, up to the closing parenthesis.
      for (;;) {
        c = take();
        if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
        if (is_separator(c)) fail_at(ScanErrorKind::BadReal, c);
        if (c == ')') break;
      }
      c = take();
    }
    value = std::bit_cast<double>(kQuietNanBits | (negative ? kSignBit : 0));
  }
  if (!is_separator_or_eof(c)) fail_at(ScanErrorKind::BadReal, c);
  push_back(c);
  take_separator();
  return value;
}

// Text: quoted ('...' or "..."), unquoted up to a separator, r* (r null values) or r* before
// a quoted or unquoted text, or a separator (null value). A digit string followed by
// anything but an asterisk is the beginning of an unquoted text.
void ListRead::scan_text(const InputItem& item) {
  int c = take();
  if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
  if (is_separator(c)) return end_null(c);
  std::size_t begin = pos_ - 1;
  bool may_quote = true;  // c may open a quoted text
  if (is_digit(c)) {
    const std::uint64_t r = take_digits(static_cast<unsigned>(c - '0'));
    c = take();
    may_quote = false;
    if (c == '*') {
      set_repeat_factor(r, offending(c));
      c = take();
      if (c == kEof) fail_at(ScanErrorKind::EndOfFile, c);
      if (is_separator(c)) return end_null(c);
      begin = pos_ - 1;
      may_quote = true;
    }
  }
  if (may_quote && (c == '\'' || c == '"')) {
    c = scan_quoted_text(c);
    push_back(c);
    take_separator();
    return store(item, std::string_view(s_.text_buf_));
  }
  // Unquoted text: everything up to the first separator or the end of the input.
  while (!is_separator_or_eof(c)) c = take();
  const std::size_t end = offending(c);
  push_back(c);
  take_separator();
  store(item, std::string_view(data_ + begin, end - begin));
}

// A quoted text after its opening delimiter: collects the characters into text_buf_ (a
// doubled delimiter is one delimiter, line ends are dropped) up to the closing delimiter or
// the end of the input. Returns the character taken after the closing delimiter, which must
// be a separator, '!' or the end-of-file mark, or the mark when the text is not closed.
int ListRead::scan_quoted_text(int delimiter) {
  std::string& buf = s_.text_buf_;
  buf.clear();
  for (;;) {
    int c = take();
    if (c == kEof) return c;
    if (c == delimiter) {
      c = take();
      if (c == delimiter) {
        buf += static_cast<char>(c);
        continue;
      }
      if (!is_separator_or_eof(c) && c != '!') fail_at(ScanErrorKind::InvalidString, c);
      return c;
    }
    if (is_line_end(c)) continue;
    buf += static_cast<char>(c);
  }
}

// The record fast path. A record that holds the read's numbers in plain form on one line,
// separated by blanks, is read here in one pass, and every other record by ListRead from its
// start; this path changes nothing until it has read the whole record, so that the two ways
// always give the same values, positions and errors. It takes, from the current position:
//   blanks, then for each item a plain number (convert_plain_integer(), convert_plain_real())
//   whose first character is no separator, the numbers separated by one or more blanks;
//   after the last one either blanks and the line feed, or blanks and a character that is no
//   separator, the rest of the line up to its line feed being discarded.
// ListRead reads such a record the same way: each separator is blanks only (no null value,
// no line end, no slash), and the rest of the last line goes up to the next line feed. Any
// other character where a separator or a value begins (a comma, a slash, a carriage return,
// a line end within the record, the end of the input) declines the record, as does a text
// item or a read of more than kMaxPlainRecordItems items.
bool Scanner::read_plain_record(std::span<const InputItem> items) {
  if (items.empty() || items.size() > kMaxPlainRecordItems) return false;
  union Value {
    std::int32_t integer;
    double real;
  };
  std::array<Value, kMaxPlainRecordItems> values;
  const char* const last = input_.data() + input_.size();
  const char* p = skip_blank_run(input_.data() + pos_, last);
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) {
      // p is at the separator after the previous number
      const char* const q = skip_blank_run(p, last);
      if (q == p) return false;
      p = q;
    }
    if (p == last || (kClass[static_cast<unsigned char>(*p)] & kSeparator) != 0) return false;
    switch (items[k].type) {
      case InputItem::Type::Integer: p = convert_plain_integer(p, last, values[k].integer); break;
      case InputItem::Type::Real: p = convert_plain_real(p, last, values[k].real, real_buf_); break;
      case InputItem::Type::Text: return false;
    }
    if (p == nullptr) return false;
  }
  p = skip_blank_run(p, last);
  if (p == last) return false;
  if (*p != '\n') {
    if ((kClass[static_cast<unsigned char>(*p)] & kSeparator) != 0) return false;
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(last - p)));
    if (p == nullptr) return false;
  }
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].type == InputItem::Type::Integer) {
      *static_cast<std::int32_t*>(items[k].target) = values[k].integer;
    } else {
      *static_cast<double*>(items[k].target) = values[k].real;
    }
  }
  pos_ = static_cast<std::size_t>(p + 1 - input_.data());
  values_ = items.size();
  return true;
}

std::optional<ScanError> Scanner::read(std::span<const InputItem> items) {
  if (mode_ == Mode::Fast && read_plain_record(items)) return std::nullopt;
  ListRead r(*this);
  try {
    r.run(items);
  } catch (ScanError& e) {
    pos_ = r.position();
    return std::move(e);
  }
  pos_ = r.position();
  values_ = r.values();
  return std::nullopt;
}

}  // namespace matdiag::textio
