// Free-form reads on in-memory inputs: separators and null values, the slash, repeat
// factors, continuation over lines, line ends, integers, reals, texts, the end of a read,
// and every error reason with its item number and position.
//
// Each input is copied into a heap buffer of exactly its size, so that a read past its end
// is caught by the address sanitizer. In the read tables a '$' marks where each read must
// stop (the '$' is removed before reading). Every table is read in both scanner modes: with
// the fast path for plain numeric records, and through the character steps alone.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "matdiag/textio/scanner.h"

namespace matdiag::textio {
namespace {

// Item lists are written as letters: I integer, R real, T text of 8, L text of 80; reads
// are separated by '|'. Items start as -99 (integer, real) or all '#' (text), which is what
// a null value leaves in them.
constexpr std::int32_t kUnsetInteger = -99;
constexpr double kUnsetReal = -99.0;

constexpr Scanner::Mode kModes[] = {Scanner::Mode::Fast, Scanner::Mode::Stepwise};

const char* mode_name(Scanner::Mode mode) {
  return mode == Scanner::Mode::Fast ? "fast" : "stepwise";
}

// An input copied into exactly its own size of heap storage.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view s) : size_(s.size()), data_(new char[s.size()]) {
    if (size_ > 0) std::memcpy(data_.get(), s.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

std::string render_real(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// The storage of one read's items.
struct ReadSlots {
  std::vector<InputItem::Type> types;
  std::vector<std::int32_t> integers;
  std::vector<double> reals;
  std::vector<std::string> texts;
  std::vector<InputItem> items;

  explicit ReadSlots(std::string_view letters) {
    const std::size_t n = letters.size();
    integers.assign(n, kUnsetInteger);
    reals.assign(n, kUnsetReal);
    texts.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      switch (letters[k]) {
        case 'I':
          types.push_back(InputItem::Type::Integer);
          items.push_back(InputItem::integer(integers[k]));
          break;
        case 'R':
          types.push_back(InputItem::Type::Real);
          items.push_back(InputItem::real(reals[k]));
          break;
        default:
          types.push_back(InputItem::Type::Text);
          texts[k].assign(letters[k] == 'L' ? 80 : 8, '#');
          items.push_back(InputItem::text(texts[k].data(), texts[k].size()));
          break;
      }
    }
  }

  // The values, blank-separated: integers and reals as numbers, texts in brackets without
  // their trailing blanks.
  std::string render() const {
    std::string out;
    for (std::size_t k = 0; k < types.size(); ++k) {
      if (k > 0) out += ' ';
      switch (types[k]) {
        case InputItem::Type::Integer: out += std::to_string(integers[k]); break;
        case InputItem::Type::Real: out += render_real(reals[k]); break;
        case InputItem::Type::Text: {
          const std::size_t last = texts[k].find_last_not_of(' ');
          out += '[' + texts[k].substr(0, last == std::string::npos ? 0 : last + 1) + ']';
          break;
        }
      }
    }
    return out;
  }
};

struct Outcome {
  std::string values;              // every successful read's values, reads joined by " | "
  std::vector<std::size_t> stops;  // the offset after each successful read
  std::optional<ScanError> error;  // the error of the read that failed
};

// Performs the reads on `input` one after another until one fails.
Outcome run_reads(std::string_view input, std::string_view reads,
                  Scanner::Mode mode = Scanner::Mode::Fast) {
  ExactBuffer buffer(input);
  Scanner scanner(buffer.view(), mode);
  Outcome out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = reads.find('|', start);
    const std::string_view letters =
        reads.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    ReadSlots slots(letters);
    out.error = scanner.read(slots.items);
    if (out.error) return out;
    if (!out.stops.empty()) out.values += " | ";
    out.values += slots.render();
    out.stops.push_back(scanner.offset());
    if (bar == std::string_view::npos) return out;
    start = bar + 1;
  }
}

// Splits a marked input into the input proper and the offsets of its '$' markers.
std::pair<std::string, std::vector<std::size_t>> strip_markers(std::string_view marked) {
  std::pair<std::string, std::vector<std::size_t>> r;
  for (char c : marked) {
    if (c == '$') {
      r.second.push_back(r.first.size());
    } else {
      r.first += c;
    }
  }
  return r;
}

struct ReadCase {
  std::string_view input;     // with a '$' where each read must stop
  std::string_view reads;     // item letters, reads separated by '|'
  std::string_view expected;  // rendered values after the reads
};

void check_reads(const ReadCase& c) {
  const auto [input, stops] = strip_markers(c.input);
  for (Scanner::Mode mode : kModes) {
    SCOPED_TRACE(testing::Message() << "input=" << testing::PrintToString(std::string(c.input))
                                    << " reads=" << c.reads << " mode=" << mode_name(mode));
    const Outcome out = run_reads(input, c.reads, mode);
    ASSERT_FALSE(out.error.has_value()) << format_reason(*out.error);
    EXPECT_EQ(out.values, c.expected);
    EXPECT_EQ(out.stops, stops);
  }
}

// ---------------------------------------------------------------------------------------
// Separators, null values, the slash, continuation over lines.

constexpr ReadCase kSeparatorCases[] = {
    // blanks, tabs, commas, semicolons
    {"3,1.5\n$", "IR", "3 1.5"},
    {"3;1.5\n$", "IR", "3 1.5"},
    {"3\t1.5\n$", "IR", "3 1.5"},
    {"   3  ,  1.5   \n$", "IR", "3 1.5"},
    // null values: two commas, a comma first, a slash
    {"3 , , 1.5\n$", "IR", "3 -99"},
    {",1.5\n$", "IR", "-99 1.5"},
    {";1.5\n$", "IR", "-99 1.5"},
    {", ,\n$", "IR", "-99 -99"},
    // a line end seen while looking for a separator ends the read's line: a comma first on
    // the next line is then a null value of the next read
    {"7,\n$,5 2.5\n$", "I|IR", "7 | -99 5"},
    {"3 / 1.5\n$", "IR", "3 -99"},
    {"/ 3 1.5\n$", "IR", "-99 -99"},
    {"1,,3,4\n$", "IIII", "1 -99 3 4"},
    {"1 2/\n$", "IIRR", "1 2 -99 -99"},
    // values missing on a line come from the next lines; blank lines are passed over
    {"3\n1.5\n$", "IR", "3 1.5"},
    {"3,\n1.5\n$", "IR", "3 1.5"},
    {"3\n\n  \n\t\n1.5\n$", "IR", "3 1.5"},
    {"\n\n   \n3 1.5\n$", "IR", "3 1.5"},
    {"3   \n1.5\n$", "IR", "3 1.5"},
    // a comma first on the continuation line: a separator, or a null value after a comma
    {"3\n,1.5\n$", "IR", "3 1.5"},
    {"3\n , \n1.5\n$", "IR", "3 1.5"},
    {"3,\n,1.5\n$", "IR", "3 -99"},
    // a slash met while looking for the value on the next lines: the characters after it
    // are still scanned as the value, the items after that one are null values
    {"3\n/\n$", "IR", "3 -99"},
    {"3\n/2.5\n$", "IR", "3 2.5"},
    {"\n/7 2.5\n$", "IR", "7 -99"},
    {"\n/ 7 2.5\n$", "IR", "-99 -99"},
};

TEST(ScannerRead, SeparatorsNullsAndContinuation) {
  for (const ReadCase& c : kSeparatorCases) check_reads(c);
}

// ---------------------------------------------------------------------------------------
// Line ends, and the end of a read discarding the rest of its line.

constexpr ReadCase kLineEndCases[] = {
    // CR LF is one line end, also around blank lines
    {"3 1.5\r\n$4 2.5\r\n$", "IR|IR", "3 1.5 | 4 2.5"},
    {"3\r\n\r\n1.5\r\n$", "IR", "3 1.5"},
    // a lone CR separates like a blank ...
    {"3\r1.5\n$", "IR", "3 1.5"},
    // ... except first on the line, where it makes the first item null
    {"\r3 1.5\n$", "IR", "-99 3"},
    // the rest of the line is discarded, whatever it holds
    {"3 1.5 junk 7\n$4 2.5\n$", "IR|IR", "3 1.5 | 4 2.5"},
    {"3 1.5 ! a comment\n$", "IR", "3 1.5"},
    {"3 1.5 \r junk\r\n$", "IR", "3 1.5"},
    // the last line without a line feed: the read succeeds when only blanks follow
    {"3 1.5$", "IR", "3 1.5"},
    {"3 1.5  \t $", "IR", "3 1.5"},
    {"3 1.5\r$", "IR", "3 1.5"},
    {"3 1.5\n$7 8.5$", "IR|IR", "3 1.5 | 7 8.5"},
    // a lone CR met where a separator is looked for after the last value is a line end
    // that finishes the read: the next read starts after it
    {"7,\r$8 5\n$", "I|I", "7 | 8"},
    {"1\r\r$1\r\r$", "I|I", "1 | 1"},
    // a read of no items only discards its line
    {"anything at all\n$3 1.5\n$", "|IR", " | 3 1.5"},
};

TEST(ScannerRead, LineEndsAndEndOfRead) {
  for (const ReadCase& c : kLineEndCases) check_reads(c);
}

// ---------------------------------------------------------------------------------------
// Repeat factors.

constexpr ReadCase kRepeatCases[] = {
    {"2*1 0.5 0.25\n$", "IIRR", "1 1 0.5 0.25"},
    {"1 1 2*0.5\n$", "IIRR", "1 1 0.5 0.5"},
    {"3*0.0\n$", "RRR", "0 0 0"},
    {"2*-3 1.5 2*\n$", "IIRR", "-3 -3 1.5 -99"},
    // a repeat factor that outlasts the list is dropped at the end of the read
    {"1 2 3*7.5\n$8 9 1 2\n$", "IIRR|IIRR", "1 2 7.5 7.5 | 8 9 1 2"},
    // repeated nulls: any item types
    {"4*\n$", "IIRR", "-99 -99 -99 -99"},
    {"3*\n$", "IRT", "-99 -99 [########]"},
    {"2*,3.5\n$", "IIR", "-99 -99 3.5"},
    {"2* 7\n$", "III", "-99 -99 7"},
    // repeated texts, reals with signs and special values
    {"2*xy\n$", "TT", "[xy] [xy]"},
    {"2*'x y'\n$", "TT", "[x y] [x y]"},
    {"2*-inf\n$", "RR", "-inf -inf"},
    {"2*+.5e1\n$", "RR", "5 5"},
    // limits and leading zeros of the factor
    {"200000000*5\n$", "II", "5 5"},
    {"0000000000000000000002*7 8\n$", "III", "7 7 8"},
};

TEST(ScannerRead, RepeatFactors) {
  for (const ReadCase& c : kRepeatCases) check_reads(c);
}

// ---------------------------------------------------------------------------------------
// Integers.

constexpr ReadCase kIntegerCases[] = {
    {"2147483647 -2147483648\n$", "II", "2147483647 -2147483648"},
    {"+5 -0 007\n$", "III", "5 0 7"},
    {"-0000000000000000000000000000002147483648\n$", "I", "-2147483648"},
};

TEST(ScannerRead, Integers) {
  for (const ReadCase& c : kIntegerCases) check_reads(c);
}

// ---------------------------------------------------------------------------------------
// Texts.

constexpr ReadCase kTextCases[] = {
    // unquoted: up to the first separator, quote characters included
    {"Matrix A of order 4\n$", "L", "[Matrix]"},
    {"abc'def ghi\n$", "T", "[abc'def]"},
    {"ab*c,d\n$", "TT", "[ab*c] [d]"},
    {"abcdefghijkl\n$", "T", "[abcdefgh]"},
    // quoted: separators and the other quote kept, doubled delimiters, line ends dropped
    {"'Matrix A'\n$", "L", "[Matrix A]"},
    {"'It''s'\n$", "T", "[It's]"},
    {"\"say \"\"hi\"\"\"\n$", "L", "[say \"hi\"]"},
    {"'a\"b' \"it's\"\n$", "TT", "[a\"b] [it's]"},
    {"'a, b;c/d'\n$", "L", "[a, b;c/d]"},
    {"'ab\ncd\r\nef'\n$", "T", "[abcdef]"},
    {"''\n$", "T", "[]"},
    {"''''\n$", "T", "[']"},
    {"'  lead'\n$", "T", "[  lead]"},
    {"'abc'!x\n$", "T", "[abc]"},
    {"'abc'$", "T", "[abc]"},
    // a quote that never closes takes the rest of the input
    {"'abc\ndef\n$", "L", "[abcdef]"},
    // digit strings: a value of their own, a repeat factor, or the start of a text
    {"12345 x\n$", "T", "[12345]"},
    {"12ab\n$", "T", "[12ab]"},
    {"12'ab'\n$", "T", "[12'ab']"},
    // null texts
    {",abc\n$", "TT", "[########] [abc]"},
    {"/ title\n$", "T", "[########]"},
    // a blank line in place of a title: the next line's first word is the title
    {"\n1 1 0.5 0.0\n$", "L", "[1]"},
};

TEST(ScannerRead, Texts) {
  for (const ReadCase& c : kTextCases) check_reads(c);
}

// ---------------------------------------------------------------------------------------
// The input layouts of the reader: (integer, real), (text of 80), (integer, integer, real,
// real), one read per line, and the variations it must accept.

TEST(ScannerRead, ReaderLayout) {
  constexpr ReadCase kLayout = {
      "2   1.0D-12\n$"
      "Hamiltonian\n$"
      "1 1   0.5  0.0\n$"
      "1 2   0.0  -0.25\n$"
      "2 1   0.0  0.25\n$"
      "2 2   -1.5  0.0\n$"
      "'Overlap matrix'\n$"
      "1 1   1.0  0.0\n$"
      "1 2   0.0  0.0\n$"
      "2 1   0.0  0.0\n$"
      "2 2   1.0  0.0\n$",
      "IR|L|IIRR|IIRR|IIRR|IIRR|L|IIRR|IIRR|IIRR|IIRR",
      "2 1e-12 | [Hamiltonian] | 1 1 0.5 0 | 1 2 0 -0.25 | 2 1 0 0.25 | 2 2 -1.5 0"
      " | [Overlap matrix] | 1 1 1 0 | 1 2 0 0 | 2 1 0 0 | 2 2 1 0"};
  check_reads(kLayout);

  constexpr ReadCase kVariations[] = {
      // header split over two lines, blank lines between reads, extra values ignored
      {"\n2\n1.0E-12\n$\nA\n$1 1 0.5 0.0 9 9\n$", "IR|L|IIRR", "2 1e-12 | [A] | 1 1 0.5 0"},
      // three values on an element line: the fourth comes from the next line
      {"1 1 0.5\n0.25 junk\n$1 2 3 4\n$", "IIRR|IIRR", "1 1 0.5 0.25 | 1 2 3 4"},
      // the last element line without a final line feed
      {"2 2 1.0 0.0$", "IIRR", "2 2 1 0"},
  };
  for (const ReadCase& c : kVariations) check_reads(c);
}

// ---------------------------------------------------------------------------------------
// Reals: every accepted form, D and Q exponents, exponents without a letter, overflow and
// underflow, special values.

struct RealCase {
  std::string_view input;  // one real item, read from this line
  double expected;
};

const RealCase kRealCases[] = {
    // plain forms
    {"2", 2.0},
    {"-7", -7.0},
    {"0.5", 0.5},
    {".5", 0.5},
    {"-.5", -0.5},
    {"+.5", 0.5},
    {"5.", 5.0},
    {"+4.25", 4.25},
    {"-0.0", -0.0},
    // exponent letters E, D, Q in either case, and exponents introduced by a sign
    {"1.5E-3", 1.5e-3},
    {"1.5e3", 1.5e3},
    {"1.0D-12", 1e-12},
    {"1.0d+2", 100.0},
    {"1.0E-12", 1e-12},
    {"1.0Q-12", 1e-12},
    {"1.0q-12", 1e-12},
    {"1.0-12", 1e-12},
    {"2.5Q0", 2.5},
    {"1.5-3", 1.5e-3},
    {"3+2", 300.0},
    {"-.5+1", -5.0},
    {"5.D1", 50.0},
    // correctly rounded: the two neighbours of 0.1 + 0.2 and a tie to even
    {"0.30000000000000004", 0.30000000000000004},
    {"9007199254740993", 9007199254740992.0},
    // the edges of the range: largest finite, smallest subnormal, rounding to it or to 0
    {"1.7976931348623157e308", std::numeric_limits<double>::max()},
    {"4.9e-324", std::numeric_limits<double>::denorm_min()},
    {"3e-324", std::numeric_limits<double>::denorm_min()},
    {"2e-324", 0.0},
    // beyond the range: infinity or zero of the number's sign, never an error
    {"1e400", std::numeric_limits<double>::infinity()},
    {"-1D400", -std::numeric_limits<double>::infinity()},
    {"1.8e308", std::numeric_limits<double>::infinity()},
    {"100000000000e300", std::numeric_limits<double>::infinity()},
    {"1e99999999999999999999999", std::numeric_limits<double>::infinity()},
    {"1e-400", 0.0},
    {"-1e-400", -0.0},
    {"0.0000000001e-320", 0.0},
    {"1e-99999999999999999999999", 0.0},
    {"0e99999999999", 0.0},
    // special values, letters in any case
    {"inf", std::numeric_limits<double>::infinity()},
    {"INF", std::numeric_limits<double>::infinity()},
    {"-Infinity", -std::numeric_limits<double>::infinity()},
    {"+iNfInItY", std::numeric_limits<double>::infinity()},
};

TEST(ScannerRead, RealValues) {
  for (const RealCase& c : kRealCases) {
    for (const auto& [end, mode] :
         {std::pair{"\n", Scanner::Mode::Fast}, std::pair{"", Scanner::Mode::Fast},
          std::pair{" x\n", Scanner::Mode::Fast}, std::pair{"\n", Scanner::Mode::Stepwise},
          std::pair{"", Scanner::Mode::Stepwise}}) {
      const std::string input = std::string(c.input) + end;
      SCOPED_TRACE(testing::Message()
                   << "input=" << testing::PrintToString(input) << " mode=" << mode_name(mode));
      ExactBuffer buffer(input);
      Scanner scanner(buffer.view(), mode);
      double v = kUnsetReal;
      const InputItem items[] = {InputItem::real(v)};
      const auto error = scanner.read(items);
      ASSERT_FALSE(error.has_value()) << format_reason(*error);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(c.expected))
          << std::hexfloat << v << " expected " << c.expected;
      EXPECT_EQ(scanner.offset(), input.size());
    }
  }
}

// Not-a-number: the quiet NaN pattern, with the sign bit for a minus sign.
TEST(ScannerRead, NotANumber) {
  struct NanCase {
    std::string_view input;
    std::uint64_t bits;
  };
  constexpr NanCase kCases[] = {
      {"NaN\n", 0x7FF8000000000000ULL},          {"nan\n", 0x7FF8000000000000ULL},
      {"-nan\n", 0xFFF8000000000000ULL},         {"+NAN\n", 0x7FF8000000000000ULL},
      {"nan(q)\n", 0x7FF8000000000000ULL},       {"nan()\n", 0x7FF8000000000000ULL},
      {"-NaN(0x1f(*)\n", 0xFFF8000000000000ULL}, {"nan", 0x7FF8000000000000ULL},
      {"nan(abc)", 0x7FF8000000000000ULL},
  };
  for (const NanCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "input=" << testing::PrintToString(std::string(c.input)));
    ExactBuffer buffer(c.input);
    Scanner scanner(buffer.view());
    double v = 0.0;
    const InputItem items[] = {InputItem::real(v)};
    const auto error = scanner.read(items);
    ASSERT_FALSE(error.has_value()) << format_reason(*error);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v), c.bits);
  }
}

// ---------------------------------------------------------------------------------------
// Values of any length.

TEST(ScannerRead, LongValues) {
  const std::string zeros(5000, '0');
  const std::string threes(5000, '3');
  const std::string letters(5000, 'x');
  const std::string input = zeros + "42 " + "-" + zeros + "2147483648 0." + threes + " " + zeros +
                            "1" + zeros + "e-5000\n" + letters + "\n'" + letters + "'\n" +
                            "1 1 0." + std::string(70, '0') + "1D+71 -" + std::string(70, '0') +
                            "25Q-2\n";
  ExactBuffer buffer(input);
  Scanner scanner(buffer.view());
  std::int32_t i = 0, j = 0;
  double third = 0.0, one = 0.0;
  ASSERT_FALSE(scanner
                   .read(std::vector<InputItem>{InputItem::integer(i), InputItem::integer(j),
                                                InputItem::real(third), InputItem::real(one)})
                   .has_value());
  EXPECT_EQ(i, 42);
  EXPECT_EQ(j, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(third, 1.0 / 3.0);  // the double nearest to 1/3
  EXPECT_EQ(one, 1.0);          // 10^5000 times 10^-5000
  char title[80];
  for (int k = 0; k < 2; ++k) {
    const InputItem items[] = {InputItem::text(title, sizeof title)};
    ASSERT_FALSE(scanner.read(items).has_value());
    EXPECT_EQ(std::string_view(title, sizeof title), std::string(80, 'x'));
  }
  // D and Q exponents on numbers of more than 64 characters
  ASSERT_FALSE(scanner
                   .read(std::vector<InputItem>{InputItem::integer(i), InputItem::integer(j),
                                                InputItem::real(third), InputItem::real(one)})
                   .has_value());
  EXPECT_EQ(third, 1.0);
  EXPECT_EQ(one, -0.25);
  EXPECT_EQ(scanner.offset(), input.size());
}

// ---------------------------------------------------------------------------------------
// Errors: the reason with its item number, and the line and column of the offending
// character (for the end of the input: the place just after its last character).

struct ErrorCase {
  std::string_view input;
  std::string_view reads;  // all but the last read must succeed
  std::string_view reason;
  std::size_t line;
  std::size_t column;
};

constexpr ErrorCase kErrorCases[] = {
    // End of file: no value at all, the mark inside a value, the rest of the line
    {"", "I", "End of file", 1, 1},
    {"  \n\n   ", "IR", "End of file", 3, 4},
    {"1 2\n", "IIRR", "End of file", 2, 1},
    {"3 1.5 x", "IR", "End of file", 1, 8},
    {"-", "I", "End of file", 1, 2},
    {"2*", "I", "End of file", 1, 3},
    {"2*-", "I", "End of file", 1, 4},
    {"+", "R", "End of file", 1, 2},
    {"2*", "R", "End of file", 1, 3},
    {"1e", "R", "End of file", 1, 3},
    {"1e+", "R", "End of file", 1, 4},
    {"1.5-", "R", "End of file", 1, 5},
    {"infin", "R", "End of file", 1, 6},
    {"nan(ab", "R", "End of file", 1, 7},
    {"2*", "T", "End of file", 1, 3},
    {"   \n", "T", "End of file", 2, 1},
    {"'abc\ndef\n", "L|I", "End of file", 3, 1},
    {"1 2 3 4\n", "IIRR|I", "End of file", 2, 1},
    // malformed integers
    {"12a\n", "I", "Bad integer for item 1 in list input", 1, 3},
    {"1 x\n", "II", "Bad integer for item 2 in list input", 1, 3},
    {"1.5\n", "I", "Bad integer for item 1 in list input", 1, 2},
    {"+ 5\n", "I", "Bad integer for item 1 in list input", 1, 2},
    {"1 1 2*3*\n", "IIII", "Bad integer for item 3 in list input", 1, 8},
    {"5*+x\n", "I", "Bad integer for item 1 in list input", 1, 4},
    // integers out of range (the column is that of the last digit)
    {"2147483648\n", "I", "Integer overflow while reading item 1", 1, 10},
    {"1 -2147483649\n", "II", "Integer overflow while reading item 2", 1, 13},
    {"99999999999999999999999\n", "I", "Integer overflow while reading item 1", 1, 23},
    {"2*2147483648\n", "II", "Integer overflow while reading item 1", 1, 12},
    // repeat factors (the column is that of the asterisk)
    {"200000001*5\n", "I", "Repeat count overflow in item 1 of list input", 1, 10},
    {"1 .5*2\n", "IR", "Repeat count overflow in item 2 of list input", 1, 5},
    {"0*5\n", "I", "Zero repeat count in item 1 of list input", 1, 2},
    {"1 .*2\n", "IR", "Zero repeat count in item 2 of list input", 1, 4},
    {"00*x\n", "T", "Zero repeat count in item 1 of list input", 1, 3},
    // malformed reals
    {"1.2.3\n", "R", "Bad real number in item 1 of list input", 1, 4},
    {"1 2 3 1.0E\n", "IIRR", "Bad real number in item 4 of list input", 1, 11},
    {"1e+ 5\n", "R", "Bad real number in item 1 of list input", 1, 4},
    {"0x10\n", "R", "Bad real number in item 1 of list input", 1, 2},
    {"1.5f\n", "R", "Bad real number in item 1 of list input", 1, 4},
    {"1.5*2\n", "R", "Bad real number in item 1 of list input", 1, 4},
    {"-e5\n", "R", "Bad real number in item 1 of list input", 1, 2},
    {"abc\n", "R", "Bad real number in item 1 of list input", 1, 1},
    {"infx\n", "R", "Bad real number in item 1 of list input", 1, 4},
    {"infinit \n", "R", "Bad real number in item 1 of list input", 1, 8},
    {"in\n", "R", "Bad real number in item 1 of list input", 1, 3},
    {"nanx\n", "R", "Bad real number in item 1 of list input", 1, 4},
    {"nan(a b)\n", "R", "Bad real number in item 1 of list input", 1, 6},
    {"nan(a)x\n", "R", "Bad real number in item 1 of list input", 1, 7},
    // reals without a mantissa digit
    {".\n", "R", "Error during floating point read", 1, 2},
    {"1 -.\n", "IR", "Error during floating point read", 1, 5},
    {".e5\n", "R", "Error during floating point read", 1, 4},
    {"2*.\n", "R", "Error during floating point read", 1, 4},
    // a closing quote followed by something else than a separator
    {"'abc'x\n", "T", "Invalid string input in item 1", 1, 6},
    {"1 'a''b'c\n", "IT", "Invalid string input in item 2", 1, 9},
    // repeated values of another type (the place is that of the repeat factor)
    {"4*1\n", "IIRR", "Read type INTEGER where REAL was expected for item 3", 1, 1},
    {"7 2*1.5\n", "IRI", "Read type REAL where INTEGER was expected for item 3", 1, 3},
    {"2*ab\n", "TI", "Read type CHARACTER where INTEGER was expected for item 2", 1, 1},
    {"2*7\n", "IT", "Read type INTEGER where CHARACTER was expected for item 2", 1, 1},
};

TEST(ScannerRead, ErrorReasonsAndPlaces) {
  for (const ErrorCase& c : kErrorCases) {
    for (Scanner::Mode mode : kModes) {
      SCOPED_TRACE(testing::Message() << "input=" << testing::PrintToString(std::string(c.input))
                                      << " reads=" << c.reads << " mode=" << mode_name(mode));
      const Outcome out = run_reads(c.input, c.reads, mode);
      ASSERT_TRUE(out.error.has_value()) << "values: " << out.values;
      EXPECT_EQ(format_reason(*out.error), c.reason);
      EXPECT_EQ(out.error->line, c.line);
      EXPECT_EQ(out.error->column, c.column);
      EXPECT_EQ(std::count(c.reads.begin(), c.reads.end(), '|'),
                static_cast<std::ptrdiff_t>(out.stops.size()))
          << "an earlier read failed";
    }
  }
}

// Both modes read `reads` from `input` with the same values, stopping places and errors.
void expect_modes_agree(std::string_view input, std::string_view reads) {
  const Outcome fast = run_reads(input, reads, Scanner::Mode::Fast);
  const Outcome steps = run_reads(input, reads, Scanner::Mode::Stepwise);
  ASSERT_EQ(fast.values, steps.values);
  ASSERT_EQ(fast.stops, steps.stops);
  ASSERT_EQ(fast.error.has_value(), steps.error.has_value());
  if (fast.error) {
    EXPECT_EQ(format_reason(*fast.error), format_reason(*steps.error));
    EXPECT_EQ(fast.error->line, steps.error->line);
    EXPECT_EQ(fast.error->column, steps.error->column);
  }
}

// The fast path agrees with the character steps on records built from plain numbers, other
// number forms, texts and every kind of separator and line end, mixed at random (fixed
// seed): same values, same stopping places, same errors at the same places.
TEST(ScannerRead, FastPathAgreesWithSteps) {
  // the first kPlainish values are numbers in or near their plain forms
  constexpr std::string_view kValues[] = {
      "0",       "7",       "-12",    "007",    "2147483647", "-2147483648", "2147483648",
      "0.5",     "-.25",    "5.",     "1e5",    "1.5E-3",     "-2.5e+300",   "1e400",
      "-1e-400", "1.0D-12", "2.5q+3", "-1D400", "1d",         "1.5-3",       "+4",
      "2*3",     "3*",      "inf",    "-nan",   "'x y'",      "abc",         "1.2.3",
      ".",       "-",       "1e",     "12a",    "0x1",        "1.0D-1x"};
  constexpr std::size_t kPlainish = 20;
  constexpr std::string_view kGaps[] = {" ", "  ", "\t",   ",",  " , ",    ";",
                                        "/", "\n", "\r\n", "\r", " ! c\n", "\n\n"};
  std::mt19937 gen(12345);
  auto pick = [&gen](auto& table) {
    return table[std::uniform_int_distribution<std::size_t>(0, std::size(table) - 1)(gen)];
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::string input;
    const int tokens = std::uniform_int_distribution<int>(1, 14)(gen);
    for (int t = 0; t < tokens; ++t) {
      // plain numbers and blanks most of the time, so that the fast path is taken often
      const bool plain = std::uniform_int_distribution<int>(0, 3)(gen) != 0;
      input += plain
                   ? std::string(
                         kValues[std::uniform_int_distribution<std::size_t>(0, kPlainish - 1)(gen)])
                   : std::string(pick(kValues));
      input += plain ? std::string(t % 4 == 3 ? "\n" : " ") : std::string(pick(kGaps));
    }
    if (std::uniform_int_distribution<int>(0, 3)(gen) == 0) input.pop_back();
    const std::string_view reads = trial % 2 == 0 ? "IIRR|IIRR|IIRR|IR" : "IR|IIRR|IIRR|IIRR";
    SCOPED_TRACE(testing::Message() << "input=" << testing::PrintToString(input));
    expect_modes_agree(input, reads);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// The record fast path (a record of plain numbers separated by blanks on one line) against
// the character steps, with each separator of a record in turn, and each value, replaced by
// something the fast path declines or must treat exactly as the steps do: the two modes give
// the same values, stopping places and errors. The record is read twice (the second read
// follows the first's stop), then as a longer read than the fast path takes.
TEST(ScannerRead, RecordFastPathAgreesWithSteps) {
  constexpr std::string_view kParts[] = {" ", "1", " ", "-22", " ", "0.5", " ", "-7.25e-3", "\n"};
  constexpr std::string_view kSeparators[] = {
      "",   " ",    "   ",   "\t",    " \t ",   ",",      " , ",    ";",       "/",
      " /", "\n",   "\r",    "\r\n",  " \n",    "\n\n",   " x\n",   "  ! c\n", " 9 9\n",
      " x", " ,\n", " \r\n", ",\r\n", " ;\r\n", "\r\r\n", " \r\r\n"};
  constexpr std::string_view kNumbers[] = {"",      "+4",  "2*3",   "3*", "1.5-3", "1.0D-2",
                                           "'x'",   "inf", "12a",   ".",  "007",   "2147483648",
                                           "1e400", "-.5", "1.2.3", "5."};
  for (std::size_t part = 0; part < std::size(kParts); ++part) {
    const bool separator = part % 2 == 0;
    const auto* table = separator ? kSeparators : kNumbers;
    const std::size_t count = separator ? std::size(kSeparators) : std::size(kNumbers);
    for (std::size_t r = 0; r < count; ++r) {
      std::string record;
      for (std::size_t k = 0; k < std::size(kParts); ++k) {
        record += k == part ? table[r] : kParts[k];
      }
      const std::string input = record + record;
      SCOPED_TRACE(testing::Message() << "input=" << testing::PrintToString(input));
      expect_modes_agree(input, "IIRR|IIRR");
      expect_modes_agree(input, "IIRR|IIRRIIIII");
      expect_modes_agree(input, "IIRT|IIRR");
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  // the plain record itself, its values and stop
  check_reads(
      {"1 -22 0.5 -7.25e-3\n$ 3\t4  5 6 ! rest\n$", "IIRR|IIRR", "1 -22 0.5 -0.00725 | 3 4 5 6"});
}

// Numbers with a second exponent letter after an exponent, exponents beyond the int range
// and D/Q exponents: both modes read the same values and stop at the same places.
TEST(ScannerRead, ExponentFormsAgreeInBothModes) {
  constexpr std::string_view kInputs[] = {
      "1e3085072014D-308 0\n", "1e3D-3 0\n",   "1D3e-3 0\n",   "1e3085072014 0\n",
      "1D3085072014 0\n",      "1.5D+3Q1 0\n", "2q-400e1 0\n", "1e-3085072014D1 0\n"};
  for (const std::string_view input : kInputs) {
    SCOPED_TRACE(testing::Message() << "input=" << testing::PrintToString(std::string(input)));
    expect_modes_agree(input, "RR");
  }
}

// ---------------------------------------------------------------------------------------
// Plain numbers: the fast path converts reals of few significant digits itself and must give
// exactly what std::from_chars gives, in every case and at every edge of that path.

// The double std::from_chars reads from a real in plain form, with its exponent letter made
// 'e' and a leading '+' left out; nullopt when std::from_chars finds it out of range.
std::optional<double> from_chars_value(std::string_view text) {
  std::string s(text.substr(!text.empty() && text[0] == '+' ? 1 : 0));
  for (char& c : s) {
    if (std::strchr("dDqQ", c) != nullptr) c = 'e';
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_EQ(end, s.data() + s.size()) << s;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  EXPECT_EQ(ec, std::errc()) << s;
  return v;
}

// Reads one real item from `input` in `mode`; the read must succeed and take the whole line.
double read_real(std::string_view input, Scanner::Mode mode) {
  ExactBuffer buffer(input);
  Scanner scanner(buffer.view(), mode);
  double v = kUnsetReal;
  const InputItem items[] = {InputItem::real(v)};
  const auto error = scanner.read(items);
  EXPECT_FALSE(error.has_value()) << testing::PrintToString(std::string(input)) << ": "
                                  << format_reason(*error);
  EXPECT_EQ(scanner.offset(), input.size()) << testing::PrintToString(std::string(input));
  return v;
}

// The fast mode reads `text` (followed by `end`) as std::from_chars does, or, out of the range
// of double, as the character steps do (infinity or zero of the number's sign).
void expect_real_as_from_chars(std::string_view text, std::string_view end = "\n") {
  const std::string input = std::string(text) + std::string(end);
  const double fast = read_real(input, Scanner::Mode::Fast);
  const std::optional<double> expected = from_chars_value(text);
  const double reference = expected ? *expected : read_real(input, Scanner::Mode::Stepwise);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(reference))
      << testing::PrintToString(input) << ": " << std::hexfloat << fast << " expected "
      << reference;
}

TEST(ScannerPlainNumbers, RealsAtTheEdgesOfExactConversion) {
  constexpr std::string_view kTexts[] = {
      // 2^53 is a significand of its own, 2^53 + 1 is not (it rounds to even)
      "9007199254740992", "9007199254740993", "-9007199254740993", "9007199254740992e1",
      "9007199254740993e-22", "900719925474099.3", "9007199254740991e-22",
      // 10^22 is the largest power of ten a double holds, 10^23 is not exact
      "1e22", "1e23", "1e-22", "1e-23", "1.0e22", "10e21", "0.1e23", "1e0000000000000000000022",
      "4.5e22", "4.5e-22", "123456789e22", "123456789e-22", "123456789e-31",
      // 19 and 20 significant digits, with and without zeros that the significand drops
      "1234567890123456789", "12345678901234567890", "1.234567890123456789", "9.999999999999999999",
      "1.000000000000000000", "1.0000000000000000000000000", "0.1000000000000000000000000",
      "100000000000000000000000", "1000000000000000000000", "0000000000000000000000001.5",
      "0.0000000000000000000000015", "123456789012345678e-5", "0.30000000000000004", "5e-324",
      // zeros and their signs
      "-0.0", "-0", "-.0", "0.", "-0e5", "0e400", "-0D-400", "0e99999999999", "-0.000e-500",
      // subnormal results, the smallest normal, overflow to infinity and underflow to zero
      "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "3e-320",
      "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
      "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "-1e309", "1e-400", "-1e-400",
      // D and Q exponents, either case, with and without a sign
      "1D22", "1d23", "1q-22", "1Q-23", "2.5Q+3", "-7.25d-2", "1.5D0", "3D-324", "1q309"};
  for (const std::string_view text : kTexts) {
    for (const std::string_view end : {"\n", "", " x\n", ",5\n"}) {
      SCOPED_TRACE(testing::Message() << "text=" << text);
      expect_real_as_from_chars(text, end);
    }
  }
}

// A random real in plain form: 1 to 25 digits, some of them leading or trailing zeros, a
// point anywhere or none, an exponent with any letter and sign or none; the exponent is near
// the range of exact conversion or anywhere in the range of double. `exact` says the number
// is certainly inside the range of exact conversion, `outside` that it has more digits than
// a significand holds or a power of ten too large (before its zeros are dropped).
std::string random_plain_real(std::mt19937_64& gen, bool& exact, bool& outside) {
  auto uniform = [&gen](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  std::string s;
  const int sign = uniform(0, 9);
  if (sign < 4) s += '-';
  if (sign == 9) s += '+';
  const int digits = uniform(1, 25);
  const int leading_zeros = uniform(0, 3) == 0 ? uniform(0, digits) : 0;
  const int trailing_zeros = uniform(0, 3) == 0 ? uniform(0, digits - leading_zeros) : 0;
  std::string mantissa;
  for (int k = 0; k < digits; ++k) {
    const bool zero = k < leading_zeros || k >= digits - trailing_zeros;
    mantissa += static_cast<char>('0' + (zero ? 0 : uniform(0, 9)));
  }
  int fraction = 0;
  if (uniform(0, 4) != 0) {
    const int point = uniform(0, digits);
    fraction = digits - point;
    mantissa.insert(static_cast<std::size_t>(point), 1, '.');
  }
  s += mantissa;
  int exponent = 0;
  if (uniform(0, 3) != 0) {
    s += "eEdDqQ"[uniform(0, 5)];
    exponent = uniform(0, 2) == 0 ? uniform(0, 330) : uniform(0, 30);
    const int exponent_sign = uniform(0, 2);
    if (exponent_sign == 1) s += '+';
    if (exponent_sign == 2) {
      s += '-';
      exponent = -exponent;
    }
    if (uniform(0, 9) == 0) s += "00";
    s += std::to_string(std::abs(exponent));
  }
  const int scale = exponent - fraction;
  exact = digits <= 15 && scale >= -22 && scale <= 22;
  outside = digits > 19 || scale < -22 || scale > 22;
  return s;
}

TEST(ScannerPlainNumbers, RandomRealsMatchFromChars) {
  constexpr int kCases = 1000000;
  constexpr std::string_view kEnds[] = {"\n", "", " ", ",", "\r\n", " 7\n", "/\n"};
  std::mt19937_64 gen(20261217);
  int exact = 0, outside = 0;
  for (int k = 0; k < kCases; ++k) {
    bool is_exact = false, is_outside = false;
    const std::string text = random_plain_real(gen, is_exact, is_outside);
    exact += is_exact;
    outside += is_outside;
    expect_real_as_from_chars(text, kEnds[static_cast<std::size_t>(k) % std::size(kEnds)]);
    if (testing::Test::HasFailure()) return;
  }
  // the cases cover both sides of the exact conversion's bounds
  EXPECT_GT(exact, kCases / 10);
  EXPECT_GT(outside, kCases / 10);
}

// Integers at the limits of the fast path: their values, or the error and its place, are
// those of the character steps.
TEST(ScannerPlainNumbers, IntegersAtTheEdgesOfTheFastPath) {
  struct IntegerCase {
    std::string_view input;
    std::string_view expected;  // the value, or the reason and column of the error
  };
  constexpr IntegerCase kCases[] = {
      {"2147483647\n", "2147483647"},
      {"-2147483648\n", "-2147483648"},
      {"0000000007\n", "7"},
      {"-0000000007\n", "-7"},
      {"00000000007\n", "7"},
      {"000000000002147483647\n", "2147483647"},
      {"-0\n", "0"},
      {"12345678", "12345678"},
      {"123456789,", "123456789"},
      {"2147483648\n", "Integer overflow while reading item 1 @10"},
      {"-2147483649\n", "Integer overflow while reading item 1 @11"},
      {"4294967296\n", "Integer overflow while reading item 1 @10"},
      {"9999999999\n", "Integer overflow while reading item 1 @10"},
      {"12345678901\n", "Integer overflow while reading item 1 @11"},
      {"18446744073709551617\n", "Integer overflow while reading item 1 @20"},
      {"12345678x\n", "Bad integer for item 1 in list input @9"},
      {"1234567890x\n", "Bad integer for item 1 in list input @11"},
      {"-\n", "Bad integer for item 1 in list input @2"},
      {"--1\n", "Bad integer for item 1 in list input @2"},
  };
  for (const IntegerCase& c : kCases) {
    for (Scanner::Mode mode : kModes) {
      SCOPED_TRACE(testing::Message() << "input=" << testing::PrintToString(std::string(c.input))
                                      << " mode=" << mode_name(mode));
      const Outcome out = run_reads(c.input, "I", mode);
      const std::string got =
          out.error ? format_reason(*out.error) + " @" + std::to_string(out.error->column)
                    : out.values;
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The error carries the characters of the failing value up to the offending one.
TEST(ScannerRead, ErrorText) {
  const Outcome bad_int = run_reads("1 12a3\n", "II");
  ASSERT_TRUE(bad_int.error.has_value());
  EXPECT_EQ(bad_int.error->kind, ScanErrorKind::BadInteger);
  EXPECT_EQ(bad_int.error->item, 2);
  EXPECT_EQ(bad_int.error->text, "12a");

  const Outcome overflow = run_reads("-2147483649\n", "I");
  ASSERT_TRUE(overflow.error.has_value());
  EXPECT_EQ(overflow.error->text, "-2147483649");

  const Outcome mismatch = run_reads("2*1.5\n", "RI");
  ASSERT_TRUE(mismatch.error.has_value());
  EXPECT_EQ(mismatch.error->repeated_type, InputItem::Type::Real);
  EXPECT_EQ(mismatch.error->expected_type, InputItem::Type::Integer);
}

// Items before the failing one keep what they received; the failing one is untouched.
TEST(ScannerRead, ItemsBeforeAnErrorAreFilled) {
  std::int32_t i = 0, j = 5;
  double x = 0.0, y = 7.0;
  ExactBuffer buffer("3 4 2.5 1.2.3\n");
  Scanner scanner(buffer.view());
  const InputItem items[] = {InputItem::integer(i), InputItem::integer(j), InputItem::real(x),
                             InputItem::real(y)};
  const auto error = scanner.read(items);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ScanErrorKind::BadReal);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(j, 4);
  EXPECT_EQ(x, 2.5);
  EXPECT_EQ(y, 7.0);
}

}  // namespace
}  // namespace matdiag::textio
