// The free-form scanner: reads item lists from an in-memory buffer.
//
// The input is a sequence of lines, each ended by a line feed (a carriage return directly
// before it belongs to the line end; the last line may lack its line feed). One free-form
// read fills a list of items from the lines at the current position:
//
//   - values are separated by blanks (space, tab), a comma or semicolon (with blanks around
//     it), or a line end; two commas in a row, or a comma first on the line, give a null
//     value, which leaves its item unchanged;
//   - a slash ends the input of the read: the remaining items are null values;
//   - r*value hands the value to r items, r* alone gives r null values (1 <= r <= 200000000);
//   - integers: optional sign and digits; reals: optional sign, digits with at most one
//     point, an optional exponent introduced by E, D or Q (any case) or by a sign directly
//     after the mantissa (1.5-3), or inf, infinity, nan, nan(...) in any case;
//   - texts: quoted with ' or " (a doubled delimiter is one delimiter, line ends inside are
//     dropped), or unquoted up to the next separator;
//   - items missing on a line are taken from the following lines, blank lines are passed over;
//   - after the last item the rest of its line is discarded, so that every read begins at the
//     start of a line.
//
// Malformed values and the end of the input where more is needed come back as a ScanError;
// format_reason() gives the reason text for the run-time error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace matdiag::textio {

// A destination of a free-form read.
struct InputItem {
  enum class Type { Integer, Real, Text };
  Type type;
  void* target;
  std::size_t length;  // Text: the fixed length L of the destination

  static InputItem integer(std::int32_t& v) { return {Type::Integer, &v, 0}; }
  static InputItem real(double& v) { return {Type::Real, &v, 0}; }
  static InputItem text(char* dst, std::size_t len) { return {Type::Text, dst, len}; }
};

// The ways a free-form read can fail. The reason text of each kind is in
// scan_error_template().
enum class ScanErrorKind {
  // The input ended where a value, a character of a value, or the end of the current line
  // was still needed (also after a sign or an exponent sign that no digit follows).
  EndOfFile,
  // An integer with a character that is neither a digit, a leading sign, a separator nor
  // the asterisk of a repeat factor.
  BadInteger,
  // An integer outside -2147483648 .. 2147483647.
  IntegerOverflow,
  // A repeat factor above 200000000; also a point with digits before an asterisk (.5*).
  RepeatCountOverflow,
  // A repeat factor of 0; also a lone point before an asterisk (.*).
  ZeroRepeatCount,
  // A malformed real: a second point, a stray character, an exponent without digits, an
  // incomplete or misspelled inf/infinity/nan, a separator inside nan(...).
  BadReal,
  // A real whose mantissa has no digit at all (., -., .e5).
  FloatingPointRead,
  // A closing quote followed by something other than a separator, '!' or the end of input.
  InvalidString,
  // An item served by a repeat factor whose value has a different type.
  TypeMismatch,
};

// The reason text of a kind: %d stands for the item number; TypeMismatch has two %s (the
// repeated value's type, then the item's type, as INTEGER, REAL or CHARACTER) before its %d.
std::string_view scan_error_template(ScanErrorKind kind);

// A failed free-form read: what went wrong, in which item, and where.
struct ScanError {
  ScanErrorKind kind;
  int item;            // 1-based position of the failing item in the read's list
  std::size_t line;    // 1-based line of the offending character (or of the end of input)
  std::size_t column;  // 1-based column of the offending character (or of the end of input)
  std::string text;    // the value's characters up to and including the offending one;
                       // at most kMaxText characters, the last ones kept
  InputItem::Type repeated_type = InputItem::Type::Integer;  // TypeMismatch: the value's type
  InputItem::Type expected_type = InputItem::Type::Integer;  // TypeMismatch: the item's type

  static constexpr std::size_t kMaxText = 64;
};

// The reason line text of the run-time error report, e.g. "Bad integer for item 2 in list
// input" or "Read type INTEGER where REAL was expected for item 3".
std::string format_reason(const ScanError& error);

// Performs free-form reads one after another on an in-memory input, which must outlive the
// scanner. Nothing is copied out of the input on the common path: integers are accumulated
// digit by digit and reals converted straight from the input; only reals with a D or Q
// exponent or an exponent without a letter, and quoted texts, pass through a reusable buffer.
class Scanner {
 public:
  // How values are read. Fast: a record of plain numbers separated by blanks on one line is
  // read in one pass, and in other records an integer or real in its plain form (see
  // scanner.cpp) is converted in one pass; every other value, and every value that fails,
  // goes through the character steps. Stepwise: every value goes through the character
  // steps; the reference against which tests check the fast paths.
  enum class Mode { Fast, Stepwise };

  explicit Scanner(std::string_view input, Mode mode = Mode::Fast) noexcept
      : input_(input), mode_(mode) {}

  // One free-form read: fills `items` in order from the lines at the current position, then
  // discards the rest of the last line taken. On success returns nothing and leaves the
  // position at the start of the next line (or at the end of the input). On failure returns
  // the error; items before the failing one have been filled, and the position is
  // unspecified (the input is not meant to be read further).
  std::optional<ScanError> read(std::span<const InputItem> items);

  // Offset of the next character to be read.
  std::size_t offset() const noexcept { return pos_; }
  // Continues at `at`, an offset where a read of this input ended (or 0).
  void seek(std::size_t at) noexcept { pos_ = at; }
  // The number of items the last successful read gave a value; the others received null
  // values and kept what they held. When it is the number of items, the values read depend
  // only on the input from where the read began, not on what the items held before.
  std::size_t values() const noexcept { return values_; }
  // 1-based line and column of input offset `at` (at <= input size).
  std::size_t line_at(std::size_t at) const;
  std::size_t column_at(std::size_t at) const;

 private:
  friend class ListRead;

  // The most items a read may have for the record fast path (scanner.cpp).
  static constexpr std::size_t kMaxPlainRecordItems = 8;
  // Reads a record of plain numbers in one pass and returns true, or returns false, having
  // changed nothing, for any other record (scanner.cpp states the form).
  bool read_plain_record(std::span<const InputItem> items);

  std::string_view input_;
  Mode mode_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
  // Reused storage: collected text values, rewritten reals, the text of a repeated value.
  std::string text_buf_;
  std::string real_buf_;
  std::string repeated_text_;
};

}  // namespace matdiag::textio
