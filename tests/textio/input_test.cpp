// The input unit: opening files by name (and the reports of failed opens), reads through the
// unit with their reports naming the file, closing, and the whole report of a run that fails
// on its input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "matdiag/textio/input.h"
#include "matdiag/textio/report.h"
#include "matdiag/textio/unit.h"
#include "support/report.h"
#include "support/unprivileged.h"

namespace matdiag::textio {
namespace {

namespace fs = std::filesystem;

// The unit the input files of these tests are connected to, as a program would choose it.
constexpr int kInputUnit = 4;

// Each test runs in a fresh temporary directory, which is also the working directory, so
// that files are opened by their bare names as the program does.
class InputUnitTest : public testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "matdiag-input-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    close_all_units();
    fs::current_path(old_dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void write_file(const std::string& name, std::string_view contents) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(contents.data(), 1, contents.size(), f), contents.size());
    std::fclose(f);
  }

  fs::path old_dir_;
  fs::path dir_;
};

using testing_support::unit_part;

// The location line of a report made for a call at `where`; `units` from unit_part().
std::string location(const std::source_location& where, const std::string& units) {
  return testing_support::report_location(where.line(), where.file_name(), units);
}

// The 80-character name of the input file, as the reader passes it.
std::string padded(std::string_view name) {
  std::string s(name);
  s.resize(80, ' ');
  return s;
}

// A read on unit 4 fails because no file is connected to it.
void expect_not_connected() {
  std::int32_t n = 0;
  try {
    read_list(kInputUnit, {InputItem::integer(n)});
    ADD_FAILURE() << "read_list returned";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.reason(), "Unit 4 is not connected for reading");
  }
}

// ---------------------------------------------------------------------------------------
// Failed opens: short location form (no file connected), reason naming the file.

TEST_F(InputUnitTest, MissingFileIsReportedInShortForm) {
  const auto where = std::source_location::current();
  try {
    open_input(UnitRef(kInputUnit, where), padded("matrix.in"));
    FAIL() << "open_input returned";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.location_line(), location(where, unit_part(kInputUnit)));
    EXPECT_EQ(e.reason(), "File 'matrix.in' does not exist");
  }
  expect_not_connected();
}

TEST_F(InputUnitTest, DirectoryIsReported) {
  fs::create_directory("data");
  const auto where = std::source_location::current();
  try {
    open_input(UnitRef(kInputUnit, where), "data   ");
    FAIL() << "open_input returned";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.location_line(), location(where, unit_part(kInputUnit)));
    EXPECT_EQ(e.reason(), "'data' is a directory");
  }
  expect_not_connected();
}

// A device that never ends is not read forever: its copy stops at a fixed limit and the open
// fails with the system's text for a file that is too large.
TEST_F(InputUnitTest, EndlessDeviceIsReportedAsTooLarge) {
  ASSERT_EQ(::symlink("/dev/zero", "matrix.in"), 0);
  const auto where = std::source_location::current();
  try {
    open_input(UnitRef(kInputUnit, where), "matrix.in");
    FAIL() << "open_input returned";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.location_line(), location(where, unit_part(kInputUnit)));
    EXPECT_EQ(e.reason(), "File too large");
  }
  expect_not_connected();
}

// Opens "secret.in" without privileges (in a child process of a death test, so that
// permission bits apply even when the tests run as root) and exits with status 2 after
// writing the reason of the error to standard error, else 0.
void open_secret_unprivileged() {
  if (!testing_support::drop_privileges()) std::_Exit(99);
  try {
    open_input(kInputUnit, "secret.in");
  } catch (const RunTimeError& e) {
    std::fputs((std::string(e.reason()) + "\n").c_str(), stderr);
    std::_Exit(2);
  }
  std::_Exit(0);
}

TEST_F(InputUnitTest, UnreadableFileIsReported) {
  write_file("secret.in", "1 2.0\n");
  fs::permissions("secret.in", fs::perms::none);
  fs::permissions(dir_, fs::perms::all);  // the directory itself stays open to the child
  std::string reason =
      testing_support::regex_quote("Permission denied trying to open file 'secret.in'");
  EXPECT_EXIT(open_secret_unprivileged(), testing::ExitedWithCode(2),
              reason.insert(0, 1, '^') + "\n$");
}

// ---------------------------------------------------------------------------------------
// Reads through the unit.

// The layout of an input file of order 2, read as the reader reads it.
TEST_F(InputUnitTest, ReadsSmallFileEndToEnd) {
  write_file("matrix.in",
             "2   1.0D-12\n"
             "Hamiltonian\n"
             "1 1   0.5  0.0\n"
             "1 2   0.0  -0.25\n"
             "2 1   0.0  0.25\n"
             "2 2   -1.5  0.0\n"
             "'Overlap matrix'\n"
             "1 1   1.0  0.0\n"
             "1 2   0.0  0.0\n"
             "2 1   0.0  0.0\n"
             "2 2   1.0  0.0");  // no final line feed
  open_input(kInputUnit, padded("matrix.in"));

  std::int32_t n = 0;
  double eps = 0.0;
  read_list(kInputUnit, {InputItem::integer(n), InputItem::real(eps)});
  EXPECT_EQ(n, 2);
  EXPECT_EQ(eps, 1e-12);

  char title[80];
  struct Element {
    std::int32_t i, j;
    double re, im;
  };
  constexpr Element kA[] = {
      {1, 1, 0.5, 0.0}, {1, 2, 0.0, -0.25}, {2, 1, 0.0, 0.25}, {2, 2, -1.5, 0.0}};
  constexpr Element kB[] = {{1, 1, 1.0, 0.0}, {1, 2, 0.0, 0.0}, {2, 1, 0.0, 0.0}, {2, 2, 1.0, 0.0}};
  const std::string_view kTitles[] = {"Hamiltonian", "Overlap matrix"};
  for (int m = 0; m < 2; ++m) {
    read_list(kInputUnit, {InputItem::text(title, sizeof title)});
    std::string expected_title(kTitles[m]);
    expected_title.resize(80, ' ');
    EXPECT_EQ(std::string_view(title, sizeof title), expected_title);
    for (const Element& e : (m == 0 ? kA : kB)) {
      Element got{0, 0, -1.0, -1.0};
      read_list(kInputUnit, {InputItem::integer(got.i), InputItem::integer(got.j),
                             InputItem::real(got.re), InputItem::real(got.im)});
      EXPECT_EQ(got.i, e.i);
      EXPECT_EQ(got.j, e.j);
      EXPECT_EQ(got.re, e.re);
      EXPECT_EQ(got.im, e.im);
    }
  }

  close_unit(kInputUnit);
  expect_not_connected();
}

// Read failures: the long location form naming the file without its trailing blanks, and
// the reason with the item number.
TEST_F(InputUnitTest, ReadFailuresNameTheFile) {
  struct Case {
    std::string_view contents;
    std::string_view reason;
  };
  constexpr Case kCases[] = {
      {"", "End of file"},
      {"\n  \n\n", "End of file"},
      {"3 1.5 x", "End of file"},
      {"3 x\n", "Bad real number in item 2 of list input"},
      {"2147483648 1.0\n", "Integer overflow while reading item 1"},
      {"2*5\n", "Read type INTEGER where REAL was expected for item 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "contents=" << testing::PrintToString(std::string(c.contents)));
    write_file("matrix.in", c.contents);
    open_input(kInputUnit, padded("matrix.in"));
    std::int32_t n = 0;
    double eps = 0.0;
    const auto where = std::source_location::current();
    try {
      read_list(UnitRef(kInputUnit, where), {InputItem::integer(n), InputItem::real(eps)});
      ADD_FAILURE() << "read_list returned";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.location_line(), location(where, unit_part(kInputUnit, "matrix.in")));
      EXPECT_EQ(e.reason(), c.reason);
    }
    close_unit(kInputUnit);
  }
}

// What a sequence of reads of (i, j, re, im) gave: each read's values after it, then the
// values of one more read_list after the sequence (or the report that ended it).
struct ReadTrace {
  std::vector<std::string> values;
  std::string report;
};

// `count` reads of the records of matrix.in with read_records under `ahead` (or, for
// ahead.threads == 0, with read_list one by one), after a first read_list of the header.
ReadTrace trace_reads(std::int64_t count, const ReadAhead& ahead) {
  ReadTrace t;
  open_input(kInputUnit, "matrix.in");
  std::int32_t i = 0, j = 0;
  double re = 0.0, im = 0.0;
  const auto record = [&] {
    t.values.push_back(std::to_string(i) + " " + std::to_string(j) + " " +
                       testing::PrintToString(re) + " " + testing::PrintToString(im));
  };
  const auto where = std::source_location::current();
  try {
    read_list(UnitRef(kInputUnit, where), {InputItem::integer(i)});
    if (ahead.threads == 0) {
      for (std::int64_t k = 0; k < count; ++k) {
        read_list(UnitRef(kInputUnit, where), {InputItem::integer(i), InputItem::integer(j),
                                               InputItem::real(re), InputItem::real(im)});
        record();
      }
    } else {
      read_records(
          UnitRef(kInputUnit, where), count,
          {InputItem::integer(i), InputItem::integer(j), InputItem::real(re), InputItem::real(im)},
          ahead, [&](std::int64_t) { record(); });
    }
    read_list(UnitRef(kInputUnit, where), {InputItem::integer(i), InputItem::integer(j),
                                           InputItem::real(re), InputItem::real(im)});
    record();
  } catch (const RunTimeError& e) {
    t.report = e.location_line() + "\n" + e.reason();
  }
  close_unit(kInputUnit);
  return t;
}

// Reads parsed ahead by threads in small pieces give what reads one by one give: the same
// values, the same position after them and the same report, over records that the threads
// cannot take (null values, a slash, repeat factors, a record over two lines, blank lines,
// CR LF ends, a long line) and failures at several places.
TEST_F(InputUnitTest, ReadsAheadGiveWhatReadsOneByOneGive) {
  // Records first .. last of a plain sequence of 120.
  const auto records = [](int first, int last) {
    std::string s;
    for (int k = first; k <= last; ++k) {
      s += std::to_string(k) + " " + std::to_string(k % 9) + " " + std::to_string(k) + ".5e-3 -" +
           std::to_string(k % 4) + ".25\n";
    }
    return s;
  };
  const std::string plain = records(1, 120);
  const std::string mixed = records(1, 10) + "7 8 ,, 2.5\n" + records(11, 20) + "1,2 / \n\n   \n" +
                            records(21, 30) + "2*4 3*1.5\n" + "5 6\n 7.5 8.5\n" + records(31, 40) +
                            "1 2 3 4\r\n" + "9 9 " + std::string(300, '1') + ".0 1 ! trailing\n" +
                            records(41, 100) + ",3 4 5\n" + records(101, 120);
  struct Case {
    const char* name;
    std::string body;  // after the header line "7"
    std::int64_t count;
  };
  const Case cases[] = {
      {"plain, all of it and more", plain, 125},
      {"plain, part of it", plain, 77},
      {"mixed", mixed, 135},
      {"bad real in the middle", records(1, 30) + "1 2 x 4\n" + records(31, 120), 130},
      {"bad integer", records(1, 50) + "1.5 2 3 4\n" + plain, 200},
      {"file ends inside a record", plain + "1 2 3", 200},
  };
  for (const Case& c : cases) {
    write_file("matrix.in", "7\n" + c.body);
    const ReadTrace want = trace_reads(c.count, ReadAhead{0});
    ASSERT_GT(want.values.size(), 20u) << c.name;
    for (const int threads : {2, 3, 7}) {
      for (const std::size_t bytes : {1u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", threads " << threads << ", pieces of " << bytes);
        const ReadTrace got = trace_reads(c.count, ReadAhead{threads, bytes});
        EXPECT_EQ(got.values, want.values);
        EXPECT_EQ(got.report, want.report);
      }
    }
  }
}

// A file of some 24 MB, whose pages already read are given back to the system while later ones
// are read: every record still gives its values, and the bad record at the end its report.
TEST_F(InputUnitTest, LargeFileReadsEveryRecordAndTheErrorAtItsEnd) {
  constexpr std::int32_t kRecords = 2'000'000;
  std::string contents;
  contents.reserve(static_cast<std::size_t>(kRecords) * 13 + 16);
  for (std::int32_t k = 1; k <= kRecords; ++k) {
    contents += std::to_string(k) + " " + std::to_string(k % 7) + ".25\n";
  }
  contents += "1 x\n";
  write_file("matrix.in", contents);
  open_input(kInputUnit, "matrix.in");
  std::int32_t n = 0;
  double x = 0.0;
  for (std::int32_t k = 1; k <= kRecords; ++k) {
    read_list(kInputUnit, {InputItem::integer(n), InputItem::real(x)});
    if (n != k || x != k % 7 + 0.25) FAIL() << "record " << k << ": " << n << " " << x;
  }
  try {
    read_list(kInputUnit, {InputItem::integer(n), InputItem::real(x)});
    FAIL() << "read_list returned";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.reason(), "Bad real number in item 2 of list input");
  }
}

// After the end of the file has been met, further reads fail; before it, a file without a
// final line feed still gives its last record.
TEST_F(InputUnitTest, ReadAfterLastRecordFails) {
  write_file("matrix.in", "1 2.5\n3 4.5");
  open_input(kInputUnit, "matrix.in");
  std::int32_t n = 0;
  double x = 0.0;
  read_list(kInputUnit, {InputItem::integer(n), InputItem::real(x)});
  read_list(kInputUnit, {InputItem::integer(n), InputItem::real(x)});
  EXPECT_EQ(n, 3);
  EXPECT_EQ(x, 4.5);
  try {
    read_list(kInputUnit, {InputItem::integer(n)});
    FAIL() << "read_list returned";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.reason(), "End of file");
  }
}

TEST_F(InputUnitTest, ReadOnUnconnectedUnitFails) { expect_not_connected(); }

// Opening a unit again connects the new file in place of the old one.
TEST_F(InputUnitTest, ReopenReplacesConnection) {
  write_file("first.in", "1\n2\n");
  write_file("second.in", "7\n");
  open_input(kInputUnit, "first.in");
  std::int32_t v = 0;
  read_list(kInputUnit, {InputItem::integer(v)});
  EXPECT_EQ(v, 1);
  open_input(kInputUnit, "second.in");
  read_list(kInputUnit, {InputItem::integer(v)});
  EXPECT_EQ(v, 7);
}

// A pipe cannot be mapped: its contents are read in full, in pieces larger than one read
// of the system.
TEST_F(InputUnitTest, ReadsFromPipe) {
  ASSERT_EQ(::mkfifo("pipe.in", 0600), 0);
  std::string contents;
  for (int k = 1; k <= 20000; ++k) contents += std::to_string(k) + " 0.5\n";
  std::thread writer([&contents] {
    std::FILE* f = std::fopen("pipe.in", "wb");
    if (f == nullptr) return;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  });
  open_input(kInputUnit, "pipe.in");
  writer.join();
  std::int32_t k = 0;
  double x = 0.0;
  for (int expected = 1; expected <= 20000; ++expected) {
    read_list(kInputUnit, {InputItem::integer(k), InputItem::real(x)});
    ASSERT_EQ(k, expected);
  }
}

// ---------------------------------------------------------------------------------------
// A whole run failing on its input: two lines on standard error, every unit closed.

void open_missing_input() { open_input(kInputUnit, padded("matrix.in")); }

void read_from_short_file() {
  open_input(kInputUnit, padded("matrix.in"));
  std::int32_t n = 0;
  double eps = 0.0;
  read_list(kInputUnit, {InputItem::integer(n), InputItem::real(eps)});
  read_list(kInputUnit, {InputItem::integer(n), InputItem::real(eps)});
}

TEST_F(InputUnitTest, RunEndsWithReport) {
  struct Case {
    void (*body)();
    std::string_view contents;  // of matrix.in; none when empty
    std::string units;
    std::string reason;
  };
  const Case kCases[] = {
      {open_missing_input, "", unit_part(kInputUnit), "File 'matrix.in' does not exist"},
      {read_from_short_file, "2 1.0\n", unit_part(kInputUnit, "matrix.in"), "End of file"},
  };
  for (const Case& c : kCases) {
    if (!c.contents.empty()) write_file("matrix.in", c.contents);
    testing::internal::CaptureStderr();
    const bool reported = run_with_report(c.body);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reported);
    testing_support::expect_report_text(err, c.units, "tests/textio/input_test.cpp", c.reason);
    expect_not_connected();  // closed at the end of the run
  }
}

}  // namespace
}  // namespace matdiag::textio
