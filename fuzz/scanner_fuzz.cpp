// Fuzz target for the free-form scanner: arbitrary bytes are read as an input file with the
// reads the reader makes, in the reader's order:
//   (integer n, real eps)                 header
//   (text of 80)                          title of A
//   (integer, integer, real, real) x k^2  element records of A
//   (text of 80)                          title of B
//   (integer, integer, real, real) x k^2  element records of B
// where k is the order just read, limited to 0 .. kMaxOrder so that short inputs still reach
// the later reads; the sequence starts again from the header until a read fails. The reads
// are made twice, once by each mode of the scanner (fast, stepwise).
//
// The input lies in an exact-size heap block (libFuzzer's copy) and the title in an
// exact-size block of 80 characters, so a read past either is reported by AddressSanitizer.
// Besides the sanitizers, every read must keep these promises:
//   - a successful read consumes at least one character and leaves the position at the start
//     of a line (or after a lone carriage return, which finishes a read when it comes where
//     a separator is looked for after the last value) or at the end of the input;
//   - a failed read names an item of its own list, a line and column inside the input, and
//     a reason text whose placeholders are all filled in;
//   - an element record written in the plainest form ("i j re im" with decimal integers and
//     reals d.d, single blanks, a line feed) gives exactly the values that std::from_chars
//     gives for its four fields;
//   - both modes give the same values (bit for bit), stop at the same places and fail the
//     same read with the same error.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broken_promise.h"
#include "matdiag/textio/scanner.h"

namespace {

using matdiag::textio::InputItem;
using matdiag::textio::ScanError;
using matdiag::textio::Scanner;

constexpr std::int32_t kMaxOrder = 6;
constexpr std::size_t kTitleLength = 80;

[[noreturn]] void fail(const char* what) { fuzz::broken_promise("scanner_fuzz", what); }

// The values of one plain element line, if the line at `at` is one: four fields separated by
// single blanks, then a line feed; the integers are an optional minus sign and 1 to 9 digits,
// the reals an optional minus sign, digits, a point and digits.
struct PlainElement {
  std::int32_t i, j;
  double re, im;
};

bool plain_integer(std::string_view f, std::int32_t& v) {
  std::string_view digits = f.substr(!f.empty() && f[0] == '-' ? 1 : 0);
  if (digits.empty() || digits.size() > 9) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::from_chars(f.data(), f.data() + f.size(), v).ec == std::errc();
}

bool plain_real(std::string_view f, double& v) {
  std::string_view body = f.substr(!f.empty() && f[0] == '-' ? 1 : 0);
  const std::size_t point = body.find('.');
  if (point == std::string_view::npos || point == 0 || point + 1 == body.size()) return false;
  for (std::size_t p = 0; p < body.size(); ++p) {
    if (p != point && (body[p] < '0' || body[p] > '9')) return false;
  }
  const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  return ec == std::errc() && end == f.data() + f.size();
}

std::optional<PlainElement> plain_element(std::string_view input, std::size_t at) {
  const std::size_t lf = input.find('\n', at);
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view line = input.substr(at, lf - at);
  std::string_view field[4];
  for (int f = 0; f < 4; ++f) {
    const std::size_t blank = line.find(' ');
    if ((f < 3) != (blank != std::string_view::npos)) return std::nullopt;
    field[f] = line.substr(0, blank);
    if (f < 3) line.remove_prefix(blank + 1);
  }
  PlainElement e{};
  if (plain_integer(field[0], e.i) && plain_integer(field[1], e.j) && plain_real(field[2], e.re) &&
      plain_real(field[3], e.im)) {
    return e;
  }
  return std::nullopt;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_error(const ScanError& error, std::size_t list_size, std::size_t input_size) {
  if (error.item < 1 || static_cast<std::size_t>(error.item) > list_size) {
    fail("error names an item outside its read's list");
  }
  if (error.line < 1 || error.column < 1 || error.column > input_size + 1) {
    fail("error position outside the input");
  }
  if (error.text.size() > ScanError::kMaxText) fail("error text longer than its limit");
  const std::string reason = matdiag::textio::format_reason(error);
  if (reason.empty() || reason.find('%') != std::string::npos) {
    fail("reason text empty or with a placeholder left");
  }
}

// What a sequence of reads gave: the bytes of every value and the offset after every
// successful read, then the failing read's error.
struct Trace {
  std::string bytes;
  std::optional<ScanError> error;

  template <typename T>
  void add(const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
};

bool same_error(const ScanError& a, const ScanError& b) {
  return a.kind == b.kind && a.item == b.item && a.line == b.line && a.column == b.column &&
         a.text == b.text && a.repeated_type == b.repeated_type &&
         a.expected_type == b.expected_type;
}

// One read of `items` (n of them); false when it failed (the sequence stops there).
bool read_checked(Scanner& scanner, std::string_view input, const InputItem* items, std::size_t n,
                  Trace& trace) {
  const std::size_t before = scanner.offset();
  if (auto error = scanner.read(std::span<const InputItem>(items, n))) {
    check_error(*error, n, input.size());
    trace.error = std::move(error);
    return false;
  }
  const std::size_t after = scanner.offset();
  if (after <= before || after > input.size()) fail("a successful read did not move forward");
  if (after < input.size() && input[after - 1] != '\n' && input[after - 1] != '\r') {
    fail("a successful read stopped inside a line");
  }
  trace.add(after);
  return true;
}

bool read_element(Scanner& scanner, std::string_view input, Trace& trace) {
  const std::size_t at = scanner.offset();
  std::int32_t i = -7;
  std::int32_t j = -7;
  double re = -7.0;
  double im = -7.0;
  const InputItem items[] = {InputItem::integer(i), InputItem::integer(j), InputItem::real(re),
                             InputItem::real(im)};
  const bool ok = read_checked(scanner, input, items, 4, trace);
  trace.add(i);
  trace.add(j);
  trace.add(re);
  trace.add(im);
  if (!ok) return false;
  if (const auto plain = plain_element(input, at)) {
    if (i != plain->i || j != plain->j || !same_bits(re, plain->re) || !same_bits(im, plain->im)) {
      fail("a plain element record was read with other values");
    }
  }
  return true;
}

bool read_title(Scanner& scanner, std::string_view input, char* title, Trace& trace) {
  const InputItem items[] = {InputItem::text(title, kTitleLength)};
  const bool ok = read_checked(scanner, input, items, 1, trace);
  trace.bytes.append(title, kTitleLength);
  return ok;
}

bool read_matrix(Scanner& scanner, std::string_view input, std::int32_t k, Trace& trace) {
  for (std::int32_t r = 0; r < k * k; ++r) {
    if (!read_element(scanner, input, trace)) return false;
  }
  return true;
}

// The reader's sequence of reads on `input` in one mode, until a read fails.
Trace read_sequence(std::string_view input, Scanner::Mode mode, char* title) {
  Trace trace;
  Scanner scanner(input, mode);
  std::fill(title, title + kTitleLength, '#');
  std::int32_t n = 0;
  double eps = 0.0;
  for (;;) {
    const InputItem header[] = {InputItem::integer(n), InputItem::real(eps)};
    const bool ok = read_checked(scanner, input, header, 2, trace);
    trace.add(n);
    trace.add(eps);
    if (!ok) break;
    const std::int32_t k = std::clamp(n, 0, kMaxOrder);
    if (!read_title(scanner, input, title, trace)) break;
    if (!read_matrix(scanner, input, k, trace)) break;
    if (!read_title(scanner, input, title, trace)) break;
    if (!read_matrix(scanner, input, k, trace)) break;
  }
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::keep_report_channel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto title = std::make_unique<char[]>(kTitleLength);
  const Trace fast = read_sequence(input, Scanner::Mode::Fast, title.get());
  const Trace steps = read_sequence(input, Scanner::Mode::Stepwise, title.get());
  if (fast.bytes != steps.bytes) fail("the modes read other values or stop at other places");
  if (fast.error.has_value() != steps.error.has_value() ||
      (fast.error && !same_error(*fast.error, *steps.error))) {
    fail("the modes fail with other errors");
  }
  return 0;
}
