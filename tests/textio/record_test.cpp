// Free-form records, edit-format compilation and edited records.
#include "matdiag/textio/record.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace matdiag::textio {
namespace {

using Item = std::variant<std::string_view, std::int32_t, double, std::complex<double>>;

template <class Record>
void add_items(Record& r, const std::vector<Item>& items) {
  for (const Item& item : items) {
    std::visit(
        [&r](const auto& v) {
          if constexpr (requires { r.add(v); }) {
            r.add(v);
          } else {
            ADD_FAILURE() << "item type not taken by this record";
          }
        },
        item);
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct ListCase {
  std::string_view name;
  std::vector<Item> items;
  std::string expected;
};

const ListCase kListCases[] = {
    {"text and real", {"E=", 4.0}, " E=   4.0000000000000000     "},
    {"text and integers",
     {"(SUBR. EIGCH) INVALID ARGUMENT.", 1, 1},
     " (SUBR. EIGCH) INVALID ARGUMENT.           1           1"},
    {"text, integers, reals",
     {"Error: Inconsistent (i,j): ", 1, 2, 2, 1, 0.0, 0.25},
     " Error: Inconsistent (i,j):            1           2           2           1"
     "   0.0000000000000000       0.25000000000000000     "},
    {"header record",
     {"nOrb=", 2, "   eps=", 0.001},
     " nOrb=           2    eps=   1.0000000000000000E-003"},
    {"header record, negative eps",
     {"nOrb=", 2, "   eps=", -0.001},
     " nOrb=           2    eps=  -1.0000000000000000E-003"},
    {"only text", {"Eigen values"}, " Eigen values"},
    {"negative zero", {-0.0}, "  -0.0000000000000000     "},
    {"most negative integer", {std::numeric_limits<std::int32_t>::min()}, " -2147483648"},
    {"two texts in a row", {"ab", "cd "}, " abcd "},
    {"text after a number", {7, "x"}, "           7 x"},
    {"empty text", {""}, " "},
    {"complex",
     {std::complex<double>(1.0, -2.0)},
     " (  1.0000000000000000     , -2.0000000000000000     )"},
    {"record longer than the inline buffer",
     {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
     repeat("   1.0000000000000000     ", 12)},
    {"no items", {}, ""},
};

TEST(ListRecord, BuildsTable) {
  for (const auto& c : kListCases) {
    SCOPED_TRACE(c.name);
    ListRecord r;
    add_items(r, c.items);
    EXPECT_EQ(r.view(), c.expected);
  }
}

// A block writes a record of integers and reals in one piece: the same characters as
// ListRecord, after a record already in the block.
TEST(ListRecord, BlockWritesNumbersInOnePiece) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  RecordBlock block;
  block.add("first");
  block.add_list(std::int32_t{1}, std::int32_t{-20}, 0.25, -0.0);
  block.add_list(kMin, 1e300, std::int32_t{1000});
  block.add_list();
  ListRecord numbers;
  for (const Item& item : std::vector<Item>{1, -20, 0.25, -0.0}) add_items(numbers, {item});
  ListRecord extremes;
  add_items(extremes, {kMin, 1e300, 1000});
  const std::string expected = "first\r\n" + std::string(numbers.view()) + "\r\n" +
                               std::string(extremes.view()) + "\r\n\r\n";
  EXPECT_EQ(block.bytes(0, block.size()), expected);
  EXPECT_EQ(block[1],
            "           1         -20  0.25000000000000000       -0.0000000000000000     ");
}

TEST(ListRecord, CopyKeepsItsOwnCharacters) {
  for (const int reals : {1, 12}) {  // inline and heap storage
    SCOPED_TRACE(reals);
    ListRecord a;
    for (int i = 0; i < reals; ++i) a.add(1.0);
    ListRecord b = a;
    a.add(2);
    b.add("z");
    EXPECT_EQ(a.view(), repeat("   1.0000000000000000     ", reals) + "           2");
    EXPECT_EQ(b.view(), repeat("   1.0000000000000000     ", reals) + " z");
  }
}

// A store that ends hands its memory on to the next store that grows, which keeps what it
// had written; a store moved from is empty and takes records again.
TEST(RecordChars, LaterStoresGrowIntoTheMemoryOfEndedOnes) {
  // Larger than any store the other tests leave behind, so that it is the one taken.
  constexpr std::size_t kLarge = std::size_t{400} << 10;
  const char* given = nullptr;
  {
    RecordChars ended;
    given = ended.extend(kLarge);
  }
  RecordChars next;
  std::memcpy(next.extend(5), "abcde", 5);
  EXPECT_EQ(next.data(), given);
  EXPECT_EQ(std::string_view(next.data(), next.size()), "abcde");

  RecordChars grown;
  std::memcpy(grown.extend(3), "xyz", 3);
  grown.extend(kLarge + 1)[kLarge] = '!';  // past every store kept: new memory
  EXPECT_EQ(std::string_view(grown.data(), 3), "xyz");
  EXPECT_EQ(grown.data()[3 + kLarge], '!');

  RecordChars moved(std::move(next));
  EXPECT_EQ(std::string_view(moved.data(), moved.size()), "abcde");
  EXPECT_EQ(next.size(), 0u);  // a store moved from is empty
  std::memcpy(next.extend(2), "ok", 2);
  EXPECT_EQ(std::string_view(next.data(), next.size()), "ok");
}

using Kind = EditFormat::Step::Kind;

struct StepView {
  Kind kind;
  int width;
  int digits;
  std::string text;
  bool operator==(const StepView&) const = default;
};

std::vector<StepView> steps_of(std::string_view format) {
  std::vector<StepView> out;
  const EditFormat compiled(format);
  for (const auto& s : compiled.steps()) out.push_back({s.kind, s.width, s.digits, s.text});
  return out;
}

const StepView I3{Kind::Integer, 3, 0, ""};
const StepView G126{Kind::Real, 12, 6, ""};
StepView blanks(int n) { return {Kind::Blanks, n, 0, ""}; }
StepView text(std::string s) { return {Kind::Text, 0, 0, std::move(s)}; }

struct FormatCase {
  std::string_view format;
  std::vector<StepView> steps;
};

const FormatCase kFormatCases[] = {
    {"(i3,3x,i3,5x,2(g12.6,x))", {I3, blanks(3), I3, blanks(5), G126, blanks(1), G126, blanks(1)}},
    // case, blanks between and inside descriptors
    {" ( I3 , 3 X , G 12 . 6 ) ", {I3, blanks(3), G126}},
    // repeated descriptors, nested groups
    {"(2i3)", {I3, I3}},
    {"(2(x,2(i3)))", {blanks(1), I3, I3, blanks(1), I3, I3}},
    {"(3('a'))", {text("a"), text("a"), text("a")}},
    // texts keep their blanks and case; a doubled apostrophe is one
    {"(' A b ',i3)", {text(" A b "), I3}},
    {"('it''s','''')", {text("it's"), text("'")}},
    {"('')", {text("")}},
    {"()", {}},
};

TEST(EditFormat, CompilesTable) {
  for (const auto& c : kFormatCases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(steps_of(c.format), c.steps);
  }
}

struct BadFormatCase {
  std::string_view format;
  std::string_view message;
};

constexpr BadFormatCase kBadFormats[] = {
    {"", "edit format \"\": expected '(' at position 1"},
    {"i3", "edit format \"i3\": expected '(' at position 1"},
    {"(i3", "edit format \"(i3\": expected ')' at position 4"},
    {"(i3,)", "edit format \"(i3,)\": unknown descriptor ')' at position 5"},
    {"(i3 i3)", "edit format \"(i3 i3)\": expected ')' at position 5"},
    {"(i3)x", "edit format \"(i3)x\": text after the closing parenthesis at position 5"},
    {"(i)", "edit format \"(i)\": field width missing or out of range at position 3"},
    {"(i0)", "edit format \"(i0)\": field width missing or out of range at position 4"},
    {"(g12)", "edit format \"(g12)\": expected '.' at position 5"},
    {"(g12.0)",
     "edit format \"(g12.0)\": significant digits missing or out of range at position 7"},
    {"(f8.2)", "edit format \"(f8.2)\": unknown descriptor 'f' at position 2"},
    {"(0i3)", "edit format \"(0i3)\": zero count at position 3"},
    {"('abc)", "edit format \"('abc)\": apostrophe text not closed at position 7"},
    {"(2(i3)", "edit format \"(2(i3)\": expected ')' at position 7"},
    {"(2(100000(i1)))", "edit format \"(2(100000(i1)))\": format too long at position 15"},
};

TEST(EditFormat, RejectsTextsOutsideTheNotation) {
  for (const auto& c : kBadFormats) {
    SCOPED_TRACE(c.format);
    try {
      EditFormat f(c.format);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string_view(e.what()), c.message);
    }
  }
}

struct EditedCase {
  std::string_view format;
  std::vector<Item> items;
  std::string_view expected;
};

const std::complex<double> kOneMinusI(1.0, -1.0);

const EditedCase kEditedCases[] = {
    // element and eigenvector lines of the listing; the last blank skip is not written
    {"(i3,3x,i3,5x,4(g12.6,x))",
     {1, 2, kOneMinusI, std::complex<double>(0.0, 0.0)},
     "  1     2      1.00000     -1.00000      0.00000      0.00000    "},
    {"(i3,3x,i3,5x,2(g12.6,x))",
     {2, 1, std::complex<double>(0.5, -0.5)},
     "  2     1     0.500000     -.500000    "},
    {"(i3,3x,i3,5x,2(g12.6,x))",
     {1, 1, std::complex<double>(0.0, 0.0)},
     "  1     1      0.00000      0.00000    "},
    {"(i3,3x,i3,5x,2(g12.6,x))",
     {200, 200, std::complex<double>(-0.0, 1e100)},
     "200   200     -0.00000     0.100000+101"},
    // fewer items than data descriptors: the record ends at the first one without an item
    {"(' (SUBR EIGAB) INVALID ARGUMENT.  N, N1 =',                 4I5)",
     {3, 2},
     " (SUBR EIGAB) INVALID ARGUMENT.  N, N1 =    3    2"},
    {"(' (SUBR EIGAB) INVALID ARGUMENT.  N, N1 =',                 4I5)",
     {0, 1},
     " (SUBR EIGAB) INVALID ARGUMENT.  N, N1 =    0    1"},
    {"(i3,'|',i3,'|')", {1}, "  1|"},
    {"(i3,2x,'|',i3)", {1}, "  1  |"},
    // no items: what precedes the first data descriptor
    {"( ' (SUBR EIGAB) MATRIX B IS NOT POSITIVE DEFINITE.')",
     {},
     " (SUBR EIGAB) MATRIX B IS NOT POSITIVE DEFINITE."},
    {"(2x,'a',3x,i3,'b')", {}, "  a"},
    {"(i3)", {}, ""},
    // blank skips are written before a later text or field, dropped at the end
    {"(i2,3x,'ab',2x)", {5}, " 5   ab"},
    {"(x,x,i2,4x)", {5}, "   5"},
    {"('it''s',i2)", {7}, "it's 7"},
    {"(i3)", {1000}, "***"},
};

TEST(EditedRecord, BuildsTable) {
  for (const auto& c : kEditedCases) {
    SCOPED_TRACE(c.format);
    const EditFormat format(c.format);
    EditedRecord r(format);
    add_items(r, c.items);
    EXPECT_EQ(r.finish(), c.expected);
  }
}

// The items of a table row as the list RecordBlock::add_edited_items() takes.
std::vector<EditedItem> edited_items(const std::vector<Item>& items) {
  std::vector<EditedItem> list;
  for (const Item& item : items) {
    if (const auto* i = std::get_if<std::int32_t>(&item)) list.push_back({false, *i, 0.0});
    if (const auto* x = std::get_if<double>(&item)) list.push_back({true, 0, *x});
    if (const auto* z = std::get_if<std::complex<double>>(&item)) {
      list.push_back({true, 0, z->real()});
      list.push_back({true, 0, z->imag()});
    }
  }
  return list;
}

// A block lays its edited records out from the format in one piece: the same characters as
// EditedRecord, for every row of the table, after a record already in the block.
TEST(EditedRecord, BlockLaysOutTheSameRecords) {
  for (const auto& c : kEditedCases) {
    SCOPED_TRACE(c.format);
    const EditFormat format(c.format);
    RecordBlock block;
    block.add("first");
    block.add_edited_items(format, edited_items(c.items));
    ASSERT_EQ(block.size(), 2u);
    EXPECT_EQ(block[1], c.expected);
    EXPECT_EQ(block.bytes(0, 2), "first\r\n" + std::string(c.expected) + "\r\n");
  }
  const EditFormat vector_format("(i3,3x,i3,5x,2(g12.6,x))");
  RecordBlock block;
  block.add_edited(vector_format, std::int32_t{2}, std::int32_t{1},
                   std::complex<double>(0.5, -0.5));
  block.add_edited(vector_format);
  EXPECT_EQ(block[0], "  2     1     0.500000     -.500000    ");
  EXPECT_EQ(block[1], "");
}

// Items that do not fit the format's data descriptors: the block throws as EditedRecord
// does and keeps only the records it had.
TEST(EditedRecord, BlockRejectsItemsTheFormatHasNoDescriptorFor) {
  const EditFormat format("(i3,g12.6)");
  const std::vector<std::vector<EditedItem>> kMisfits = {
      {{true, 0, 1.5}},                                    // real for iw
      {{false, 1, 0.0}, {false, 2, 0.0}},                  // integer for gw.d
      {{false, 1, 0.0}, {true, 0, 2.0}, {false, 3, 0.0}},  // beyond the last descriptor
  };
  for (const auto& items : kMisfits) {
    RecordBlock block;
    block.add("kept");
    EXPECT_THROW(block.add_edited_items(format, items), std::invalid_argument);
    EXPECT_EQ(block.size(), 1u);
    EXPECT_EQ(block.bytes(0, 1), "kept\r\n");
  }
}

TEST(EditedRecord, RejectsItemsTheFormatHasNoDescriptorFor) {
  const EditFormat format("(i3,g12.6)");
  {
    EditedRecord r(format);
    EXPECT_THROW(r.add(1.5), std::invalid_argument);  // real for iw
  }
  {
    EditedRecord r(format);
    r.add(1);
    EXPECT_THROW(r.add(2), std::invalid_argument);  // integer for gw.d
  }
  {
    EditedRecord r(format);
    r.add(1);
    r.add(2.0);
    EXPECT_THROW(r.add(3), std::invalid_argument);  // beyond the last descriptor
  }
}

}  // namespace
}  // namespace matdiag::textio
