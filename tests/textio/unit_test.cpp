// Units and files: connecting output files, buffered records, emptying a file at its first
// record, console records, and the run-time error report of run_with_report().
#include "matdiag/textio/unit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <complex>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "matdiag/textio/report.h"
#include "support/report.h"
#include "support/unprivileged.h"

namespace matdiag::textio {
namespace {

namespace fs = std::filesystem;

// Unit numbers for the files of these tests, as a program would choose them.
constexpr int kInputUnit = 4;
constexpr int kResultUnit = 8;
constexpr int kListingUnit = 15;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

using testing_support::report_pattern;
using testing_support::unit_part;

// This file as the reports name it.
const std::string kThisFile = "tests/textio/unit_test.cpp";

// The location line for a unit used at `u.where`, with no file connected.
std::string location(const UnitRef& u) {
  return testing_support::report_location(u.where.line(), u.where.file_name(), unit_part(u.unit));
}

// The two report lines for a statement at `line` of this file; `units` from unit_part(), or
// empty for a failure outside any unit.
std::string report(unsigned line, const std::string& units, const std::string& reason) {
  return testing_support::report_text(line, kThisFile, units, reason);
}

// The record as it appears in a file: body and CR LF.
std::string rec(std::string_view body) { return std::string(body) + "\r\n"; }

// A temporary directory, open to everybody so that a child without privileges can use it.
class UnitTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "matdiag_unit_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    ::chmod(dir_.c_str(), 0777);
  }
  void TearDown() override {
    try {
      close_all_units();
    } catch (const RunTimeError&) {}
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  std::string dir_;
};

TEST_F(UnitTest, CreatesMissingFileAndWritesRecordsWithTerminators) {
  const std::string p = path("new.txt");
  open_output(kResultUnit, p + "   ");  // trailing blanks are not part of the name
  EXPECT_EQ(output_file_name(kResultUnit), p);
  write_list(kResultUnit, 2);
  write_list(kResultUnit, "Eigen values");
  write_edited(kResultUnit, EditFormat("(i3,3x,i3,5x,2(g12.6,x))"), 2, 1,
               std::complex<double>(0.5, -0.5));
  close_unit(kResultUnit);
  EXPECT_EQ(output_file_name(kResultUnit), std::nullopt);
  EXPECT_EQ(read_file(p), rec("           2") + rec(" Eigen values") +
                              rec("  2     1     0.500000     -.500000    "));
}

TEST_F(UnitTest, LongerFileEndsAfterLastRecordWritten) {
  const std::string p = path("old.txt");
  write_file(p, std::string(1000, 'x'));
  open_output(kListingUnit, p);
  write_list(kListingUnit, "a");
  close_unit(kListingUnit);
  EXPECT_EQ(read_file(p), rec(" a"));
}

// The first record empties the file at once, though it is still buffered; later records only
// append, so the file is a prefix of the connection's records at every moment.
TEST_F(UnitTest, FirstRecordEmptiesTheFileAndLaterOnesAppend) {
  const std::string p = path("old.txt");
  write_file(p, std::string(3 * kOutputBufferSize, 'x'));
  open_output(kListingUnit, p);
  EXPECT_EQ(read_file(p).size(), 3 * kOutputBufferSize);
  std::string expected;
  for (int i = 0; i < 8000; ++i) {  // records of 31 bytes: past the old end
    ListRecord r;
    r.add("E=");
    r.add(i * 0.25);
    write_record(kListingUnit, r.view());
    expected += rec(r.view());
    if (i % 100 == 0) {
      const std::string now = read_file(p);
      ASSERT_TRUE(expected.starts_with(now)) << "record " << i << ": " << now.size() << " bytes";
      if (i == 0) {
        EXPECT_EQ(now, "");
      }
    }
  }
  ASSERT_GT(expected.size(), 3 * kOutputBufferSize);
  close_unit(kListingUnit);
  EXPECT_EQ(read_file(p), expected);
}

TEST_F(UnitTest, FileConnectedButNeverWrittenKeepsItsContents) {
  const std::string p = path("kept.txt");
  write_file(p, "old contents\n");
  open_output(kListingUnit, p);
  close_unit(kListingUnit);
  EXPECT_EQ(read_file(p), "old contents\n");

  open_output(kListingUnit, p);
  close_all_units();
  EXPECT_EQ(read_file(p), "old contents\n");
}

TEST_F(UnitTest, RecordsBeyondTheBufferReachTheFileInOrder) {
  // Several buffers' worth of records and one record longer than the buffer, over a file
  // longer than all of them.
  const std::string p = path("big.txt");
  write_file(p, std::string(4 * kOutputBufferSize, 'x'));
  open_output(kResultUnit, p);
  std::string expected;
  const std::string long_body(kOutputBufferSize + 10, 'L');
  for (int i = 1; i <= 3000; ++i) {
    ListRecord r;
    r.add(i);
    r.add(i * 0.5);
    write_record(kResultUnit, r.view());
    expected += rec(r.view());
    if (i == 1500) {
      write_record(kResultUnit, long_body);
      expected += rec(long_body);
    }
  }
  close_unit(kResultUnit);
  EXPECT_EQ(read_file(p), expected);
}

// A block of records reaches the file as the same records written one by one: over several
// buffers, with a record longer than the buffer and an empty one, over an older longer file.
TEST_F(UnitTest, BlockOfRecordsWritesAsRecordByRecord) {
  RecordBlock block;
  for (int i = 1; i <= 3000; ++i) {
    block.add_list(i, i * 0.5);
    if (i == 1500) block.add(std::string(kOutputBufferSize + 10, 'L'));
    if (i == 2000) block.add("");
  }
  std::string contents[2];
  for (const bool as_block : {false, true}) {
    const std::string p = path(as_block ? "block.txt" : "records.txt");
    write_file(p, std::string(4 * kOutputBufferSize, 'x'));
    open_output(kResultUnit, p);
    write_list(kResultUnit, "head");
    if (as_block) {
      write_records(kResultUnit, block);
    } else {
      for (std::size_t k = 0; k < block.size(); ++k) write_record(kResultUnit, block[k]);
    }
    close_unit(kResultUnit);
    contents[as_block] = read_file(p);
  }
  // " head", 3000 records of 38 characters, the long one and the empty one, each with CR LF.
  EXPECT_EQ(contents[0].size(), 7 + 3000 * 40 + (kOutputBufferSize + 12) + 2);
  EXPECT_TRUE(contents[1] == contents[0]);
}

TEST_F(UnitTest, DeviceFileIsWrittenButNotCut) {
  const std::string p = path("null.txt");
  ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0);
  open_output(kResultUnit, p);
  write_list(kResultUnit, "x");
  EXPECT_NO_THROW(close_unit(kResultUnit));
  EXPECT_TRUE(fs::is_symlink(p));
}

TEST_F(UnitTest, OpeningAConnectedUnitEndsTheEarlierConnection) {
  const std::string first = path("first.txt");
  const std::string second = path("second.txt");
  open_output(kResultUnit, first);
  write_list(kResultUnit, "one");
  open_output(kResultUnit, second);
  write_list(kResultUnit, "two");
  close_unit(kResultUnit);
  close_unit(kResultUnit);  // no longer connected: nothing happens
  EXPECT_EQ(read_file(first), rec(" one"));
  EXPECT_EQ(read_file(second), rec(" two"));
}

TEST_F(UnitTest, FailedOpensReportTheirReason) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {path("sub"), "'" + path("sub") + "' is a directory"},
      {path("sub") + "/", "'" + path("sub") + "/' is a directory"},
      {path("missing/file.txt"), "File '" + path("missing/file.txt") + "' does not exist"},
      {"", "File '' does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UnitRef u(kListingUnit);
    try {
      open_output(u, c.name);
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.location_line(), location(u));
      EXPECT_EQ(e.reason(), c.reason);
    }
    EXPECT_EQ(output_file_name(kListingUnit), std::nullopt);
  }
}

TEST_F(UnitTest, WriteOnUnconnectedUnitIsAnError) {
  const UnitRef u(kListingUnit);
  try {
    write_list(u, "x");
    ADD_FAILURE() << "no error";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.location_line(), location(u));
    EXPECT_EQ(e.reason(), "Unit 15 is not connected");
  }
}

TEST_F(UnitTest, StandardOutputGetsEachRecordAtOnce) {
  testing::internal::CaptureStdout();
  write_list(kStdoutUnit, "E=", 4.0);
  write_edited(kStdoutUnit, EditFormat("(' (SUBR EIGAB) MATRIX B IS NOT POSITIVE DEFINITE.')"));
  close_unit(kStdoutUnit);  // stays connected
  write_list(kStdoutUnit, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            rec(" E=   4.0000000000000000     ") +
                rec(" (SUBR EIGAB) MATRIX B IS NOT POSITIVE DEFINITE.") + rec("           1"));
}

TEST_F(UnitTest, RecordsFromTwoThreadsDoNotMix) {
  constexpr int kRecords = 2000;
  const std::string a = rec(" (SUBR. EIGCH) INVALID ARGUMENT.           1           1");
  const std::string b = rec(" " + std::string(300, 'b'));  // longer than a pipe's atomic write
  testing::internal::CaptureStdout();
  std::thread t1([] {
    for (int i = 0; i < kRecords; ++i) {
      write_list(kStdoutUnit, "(SUBR. EIGCH) INVALID ARGUMENT.", 1, 1);
    }
  });
  std::thread t2([] {
    for (int i = 0; i < kRecords; ++i) write_list(kStdoutUnit, std::string(300, 'b'));
  });
  t1.join();
  t2.join();
  const std::string out = testing::internal::GetCapturedStdout();
  int count_a = 0;
  int count_b = 0;
  for (std::size_t pos = 0; pos < out.size();) {
    if (out.compare(pos, a.size(), a) == 0) {
      ++count_a;
      pos += a.size();
    } else if (out.compare(pos, b.size(), b) == 0) {
      ++count_b;
      pos += b.size();
    } else {
      ADD_FAILURE() << "broken record at offset " << pos;
      break;
    }
  }
  EXPECT_EQ(count_a, kRecords);
  EXPECT_EQ(count_b, kRecords);
}

// ---------------------------------------------------------------------------------------------
// run_with_report and the report

// What the bodies below use; set by each test before run_with_report().
std::string g_path;
std::string g_other;
unsigned g_line = 0;

TEST_F(UnitTest, RunWithReportReportsRunTimeErrorAndCompletesFiles) {
  g_path = path("listing.txt");
  write_file(g_path, std::string(500, 'x'));
  testing::internal::CaptureStderr();
  const bool reported = run_with_report([] {
    open_output(kListingUnit, g_path);
    write_list(kListingUnit, "nOrb=", 2);
    g_line = __LINE__ + 1;
    raise_runtime_error(kListingUnit, "Bad real number in item 2");
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reported);
  EXPECT_EQ(err, report(g_line, unit_part(kListingUnit, g_path), "Bad real number in item 2"));
  EXPECT_EQ(read_file(g_path), rec(" nOrb=           2"));
  // The table is clean for another run.
  EXPECT_EQ(output_file_name(kListingUnit), std::nullopt);
}

TEST_F(UnitTest, RunWithReportShortLocationWhenNoFileIsConnected) {
  testing::internal::CaptureStderr();
  const bool reported = run_with_report([] {
    g_line = __LINE__ + 1;
    raise_runtime_error(kInputUnit, "File 'matrix.in' does not exist");
  });
  EXPECT_TRUE(reported);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            report(g_line, unit_part(kInputUnit), "File 'matrix.in' does not exist"));
}

TEST_F(UnitTest, RunWithReportReportsAllocationFailureWithItsLocation) {
  g_path = path("listing.txt");
  write_file(g_path, "old\n");
  testing::internal::CaptureStderr();
  const unsigned line = __LINE__ + 1;
  const bool reported = run_with_report([] {
    open_output(kListingUnit, g_path);
    write_list(kListingUnit, "E=", 4.0);
    throw std::bad_alloc();
  });
  EXPECT_TRUE(reported);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), report(line, "", "Memory allocation failed"));
  EXPECT_EQ(read_file(g_path), rec(" E=   4.0000000000000000     "));
}

TEST_F(UnitTest, RunWithReportClosesFilesAfterNormalEnd) {
  g_path = path("result.txt");
  write_file(g_path, "old\nold\nold\n");
  struct Case {
    void (*body)();
    std::string file;
  };
  const Case cases[] = {
      {[] {
         open_output(kResultUnit, g_path);
         write_list(kResultUnit, 1);
       },
       rec("           1")},
      {[] { open_output(kResultUnit, g_path); },  // connected, never written
       rec("           1")},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_with_report(c.body));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(g_path), c.file);
    EXPECT_EQ(output_file_name(kResultUnit), std::nullopt);
  }
}

TEST_F(UnitTest, RunWithReportReportsOtherExceptionsWithItsLocation) {
  testing::internal::CaptureStderr();
  const unsigned line = __LINE__ + 1;
  EXPECT_TRUE(run_with_report([] { throw std::invalid_argument("edited record: more items"); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), report(line, "", "edited record: more items"));
}

// A device that refuses writes stops the run at the write request that meets the refusal: a
// single record, or the first record of a block; nothing after it runs.
TEST_F(UnitTest, DeviceRefusingWritesStopsTheRunAtThatWrite) {
  static bool as_block;
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block ? "block" : "record");
    as_block = block;
    g_path = path(block ? "full-block.txt" : "full.txt");
    ASSERT_EQ(::symlink("/dev/full", g_path.c_str()), 0);
    static bool reached;
    reached = false;
    testing::internal::CaptureStderr();
    const bool reported = run_with_report([] {
      open_output(kResultUnit, g_path);
      RecordBlock records;
      records.add("x");
      records.add("y");
      if (as_block) {
        g_line = __LINE__ + 1;
        write_records(kResultUnit, records);
      } else {
        g_line = __LINE__ + 1;
        write_list(kResultUnit, "x");
      }
      reached = true;
    });
    EXPECT_TRUE(reported);
    EXPECT_FALSE(reached);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              report(g_line, unit_part(kResultUnit, g_path), "No space left on device"));
    EXPECT_TRUE(fs::is_symlink(g_path));
  }
}

// Runs `body` (in a child process of a death test) with files limited to `limit` bytes, and
// exits with status 2 after a report, else 0.
void run_with_file_size_limit(rlim_t limit, void (*body)()) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) std::_Exit(99);
  std::_Exit(run_with_report(body) ? 2 : 0);
}

// A file size limit makes the write of a full buffer fail part way (EFBIG): the report names
// the write request that needed the room, and the file ends where the refused bytes begin.
TEST_F(UnitTest, RegularFileRefusingWritesIsReportedWhenTheBufferIsWritten) {
  g_path = path("limited.txt");
  constexpr rlim_t kLimit = kOutputBufferSize + 1000;
  EXPECT_EXIT(run_with_file_size_limit(kLimit,
                                       [] {
                                         open_output(kResultUnit, g_path);
                                         for (int i = 0;; ++i) write_list(kResultUnit, i);
                                       }),
              testing::ExitedWithCode(2),
              report_pattern(kThisFile, unit_part(kResultUnit, g_path), "File too large"));
  const std::string written = read_file(g_path);
  ASSERT_EQ(written.size(), kLimit);
  EXPECT_EQ(written.substr(0, 28), rec("           0") + rec("           1"));
}

// A block of records written at once gives the file what its records written one by one
// give, between records written singly before and after it: records of assorted lengths that
// cross the buffer's end, a block that fits in the room left, one record longer than the
// buffer. Under a file size limit both ways stop with the report and leave the same bytes.
RecordBlock g_block;
bool g_as_block;

void write_around_block() {
  open_output(kResultUnit, g_path);
  write_list(kResultUnit, "head");
  if (g_as_block) {
    write_records(kResultUnit, g_block);
  } else {
    for (std::size_t k = 0; k < g_block.size(); ++k) write_record(kResultUnit, g_block[k]);
  }
  write_list(kResultUnit, "tail");
  close_unit(kResultUnit);
}

TEST_F(UnitTest, BlockGivesTheFileWhatItsRecordsOneByOneGive) {
  struct BlockCase {
    const char* name;
    int records;
    std::size_t long_record;  // index of a record longer than the buffer, or records
  };
  const BlockCase kCases[] = {{"fits in the buffer", 20, 20},
                              {"crosses the buffer many times", 3000, 3000},
                              {"one record longer than the buffer", 3000, 1500}};
  const rlim_t kLimits[] = {RLIM_INFINITY, kOutputBufferSize + 1000, 3 * kOutputBufferSize + 7};
  for (const BlockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    g_block.clear();
    for (int i = 0; i < c.records; ++i) {
      const std::size_t length = static_cast<std::size_t>(i) == c.long_record
                                     ? kOutputBufferSize + 10
                                     : static_cast<std::size_t>(i * 37 % 300);
      g_block.add(std::string(length, static_cast<char>('a' + i % 26)));
    }
    for (const rlim_t limit : kLimits) {
      SCOPED_TRACE(limit == RLIM_INFINITY ? "no limit" : std::to_string(limit));
      std::string files[2];
      for (const bool as_block : {false, true}) {
        g_as_block = as_block;
        g_path = path(as_block ? "block.txt" : "single.txt");
        const std::string total =
            rec(" head") + std::string(g_block.bytes(0, g_block.size())) + rec(" tail");
        const bool refused = limit != RLIM_INFINITY && total.size() > limit;
        EXPECT_EXIT(
            run_with_file_size_limit(limit, write_around_block),
            testing::ExitedWithCode(refused ? 2 : 0),
            refused ? report_pattern(kThisFile, unit_part(kResultUnit, g_path), "File too large")
                    : std::string());
        files[as_block ? 1 : 0] = read_file(g_path);
        if (!refused) {
          EXPECT_TRUE(files[as_block ? 1 : 0] == total);
        }
      }
      EXPECT_TRUE(files[0] == files[1]);
    }
  }
}

// Records still buffered for one file are written out before another file is connected, so
// a refused write of the listing ends the run before the result file is touched.
TEST_F(UnitTest, PendingRefusalEndsTheRunBeforeAnotherFileIsConnected) {
  g_path = path("limited.txt");
  g_other = path("result.txt");
  write_file(g_other, "old\n");
  EXPECT_EXIT(run_with_file_size_limit(300,
                                       [] {
                                         open_output(kListingUnit, g_path);
                                         for (int i = 0; i < 20; ++i) {
                                           write_list(kListingUnit, "E=", 1.0);
                                         }
                                         open_output(kResultUnit, g_other);
                                         write_list(kResultUnit, 1);
                                       }),
              testing::ExitedWithCode(2),
              report_pattern(kThisFile, unit_part(kListingUnit, g_path), "File too large"));
  EXPECT_EQ(read_file(g_other), "old\n");
  EXPECT_EQ(read_file(g_path).size(), 300u);
}

// Runs `body` without privileges (in a child process of a death test), so that permission
// bits apply even when the tests run as root, and exits with status 2 after a report, else 0.
void run_unprivileged(void (*body)()) {
  if (!testing_support::drop_privileges()) std::_Exit(99);
  std::_Exit(run_with_report(body) ? 2 : 0);
}

TEST_F(UnitTest, ReadOnlyFileFailsAtFirstWrite) {
  g_path = path("readonly.txt");
  write_file(g_path, "old contents\n");
  ASSERT_EQ(::chmod(g_path.c_str(), 0444), 0);
  EXPECT_EXIT(run_unprivileged([] {
                open_output(kListingUnit, g_path);
                write_list(kListingUnit, "nOrb=", 2);
              }),
              testing::ExitedWithCode(2),
              report_pattern(kThisFile, unit_part(kListingUnit, g_path),
                             "Cannot write to file opened for READ"));
  EXPECT_EQ(read_file(g_path), "old contents\n");
}

TEST_F(UnitTest, UncreatableFileReportsPermissionDenied) {
  ASSERT_EQ(::mkdir(path("locked").c_str(), 0555), 0);
  g_path = path("locked/new.txt");
  EXPECT_EXIT(run_unprivileged([] { open_output(kListingUnit, g_path); }),
              testing::ExitedWithCode(2),
              report_pattern(kThisFile, unit_part(kListingUnit),
                             "Permission denied trying to open file '" + g_path + "'"));
  EXPECT_FALSE(fs::exists(g_path));
}

}  // namespace
}  // namespace matdiag::textio
