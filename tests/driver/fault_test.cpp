// Fault tests of the matdiag program, run end to end in temporary directories: output files
// the machine refuses to write, input files it cannot read, and hostile inputs (random bytes,
// huge claimed orders, non-finite and extreme values). Every run is bounded by a timeout that
// catches a hang (SIGALRM ends the program; this is not a speed check), must end with a
// report or a result, and must leave every file that the run may not change exactly as it was:
// each test snapshots the directory before the run and compares it entry by entry afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/program_runner.h"
#include "support/matrix_input.h"

namespace matdiag::testing {
namespace {

// Long enough for a sanitizer build on a loaded machine; only a run that never ends reaches it.
constexpr unsigned kTimeoutSeconds = 300;

// A small complete input: Hermitian A of order 3, B the identity.
const char* const kOrderThreeInput =
    "3 1.0D-12\n'A'\n"
    "1 1 2.0 0.0\n1 2 0.5 -0.5\n1 3 0.0 0.25\n"
    "2 1 0.5 0.5\n2 2 -1.0 0.0\n2 3 0.125 0.0\n"
    "3 1 0.0 -0.25\n3 2 0.125 0.0\n3 3 0.5 0.0\n'B'\n"
    "1 1 1 0\n1 2 0 0\n1 3 0 0\n2 1 0 0\n2 2 1 0\n2 3 0 0\n3 1 0 0\n3 2 0 0\n3 3 1 0\n";

// Contents of output files left by an earlier run.
const std::string kOldListing = " the listing of an earlier run\r\n";
const std::string kOldResult = " the result of an earlier run\r\n";

// One directory entry as the tests compare it: its kind, and the bytes of a regular file or
// the target of a symbolic link.
struct Entry {
  char kind;  // 'f' regular file, 'l' symbolic link, 'd' directory, '?' anything else
  std::string bytes;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// Every entry of `dir` except the runner's own files (names beginning with a point). Read
// as root, so entries the program itself may not read are compared too.
Snapshot snapshot(const fs::path& dir) {
  Snapshot s;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;
    Entry entry{'?', ""};
    if (e.is_symlink()) {
      entry = {'l', fs::read_symlink(e.path()).string()};
    } else if (e.is_directory()) {
      entry = {'d', ""};
    } else if (e.is_regular_file()) {
      entry = {'f', read_file(e.path())};
    }
    s.emplace(name, std::move(entry));
  }
  return s;
}

// Every entry of `before` not named in `changed` is still there, unchanged, and no entry
// appeared that is not named in `changed`.
void expect_unchanged_except(const Snapshot& before, const Snapshot& after,
                             const std::set<std::string>& changed) {
  for (const auto& [name, entry] : before) {
    if (changed.contains(name)) continue;
    const auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " disappeared";
    } else if (!(it->second == entry)) {
      ADD_FAILURE() << name << " changed (" << entry.bytes.size() << " bytes before, "
                    << it->second.bytes.size() << " after)";
    }
  }
  for (const auto& [name, entry] : after) {
    if (!before.contains(name) && !changed.contains(name)) ADD_FAILURE() << name << " appeared";
  }
}

// The listing of a run of kOrderThreeInput in an empty directory.
const std::string& clean_order_three_listing() {
  static const std::string listing = [] {
    TempDir dir;
    write_file(dir / "matrix.in", kOrderThreeInput);
    RunOptions opt;
    opt.timeout_seconds = kTimeoutSeconds;
    const RunResult r = run_matdiag(dir.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / "matrix.txt");
  }();
  return listing;
}

// A fault case: how the directory is prepared besides matrix.in, what the report says, and
// which output files the run writes completely (all others must stay exactly as they were).
struct FaultCase {
  std::string name;
  std::function<void(const TempDir&)> prepare;
  bool unprivileged;
  std::string unit_part;
  std::string reason;
  bool listing_written;  // matrix.txt holds the complete listing of kOrderThreeInput
};

void run_fault_case(const FaultCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  write_file(dir / "matrix.in", kOrderThreeInput);
  c.prepare(dir);
  const Snapshot before = snapshot(dir.path());
  RunOptions opt;
  opt.unprivileged = c.unprivileged;
  opt.timeout_seconds = kTimeoutSeconds;
  const RunResult r = run_matdiag(dir.path(), opt);
  expect_report(r, c.unit_part, "", c.reason);
  std::set<std::string> changed;
  if (c.listing_written) {
    changed.insert("matrix.txt");
    EXPECT_EQ(read_file(dir / "matrix.txt"), clean_order_three_listing());
  }
  expect_unchanged_except(before, snapshot(dir.path()), changed);
  if (fs::exists(dir / "locked")) {
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }
}

void link_to(const TempDir& dir, const char* name, const char* target) {
  fs::create_symlink(target, dir / name);
}

// A device that refuses every write (ENOSPC) in place of the result file: the listing,
// written before the result file is opened, is complete.
TEST(FaultOutputs, ResultOnDeviceRefusingWrites) {
  run_fault_case({"ResultOnFullDevice",
                  [](const TempDir& d) {
                    write_file(d / "matrix.txt", kOldListing);
                    link_to(d, "matrix.out", "/dev/full");
                  },
                  false, "(unit = 8, file = 'matrix.out')", std::strerror(ENOSPC), true});
}

// The same device in place of the listing: the write of the listing's first record fails, so
// the run ends before the result file is opened, which keeps its old contents.
TEST(FaultOutputs, ListingOnDeviceRefusingWrites) {
  run_fault_case({"ListingOnFullDevice",
                  [](const TempDir& d) {
                    link_to(d, "matrix.txt", "/dev/full");
                    write_file(d / "matrix.out", kOldResult);
                  },
                  false, "(unit = 15, file = 'matrix.txt')", std::strerror(ENOSPC), false});
}

// Standard output on a device that refuses every write, and an order the solver refuses: its
// message cannot be written, so the run ends with the report for unit 6 once the solver has
// returned, after the problem listing and before the result file is opened.
TEST(FaultOutputs, SolverMessageOnDeviceRefusingWrites) {
  TempDir dir;
  write_file(dir / "matrix.in", "1 0.5\n'A'\n1 1 2.0 0.0\n'B'\n1 1 1.0 0.0\n");
  write_file(dir / "matrix.out", kOldResult);
  const Snapshot before = snapshot(dir.path());
  RunOptions opt;
  opt.timeout_seconds = kTimeoutSeconds;
  opt.stdout_path = "/dev/full";
  const RunResult r = run_matdiag(dir.path(), opt);
  expect_report(r, "(unit = 6)", "", std::strerror(ENOSPC));
  EXPECT_EQ(records_of(read_file(dir / "matrix.txt")).size(), 2u);
  expect_unchanged_except(before, snapshot(dir.path()), {"matrix.txt"});
}

// Input files that cannot be read as text: the run ends in the reader, before any record is
// written, so the listing connected before it keeps its old contents.
TEST(FaultInputs, InputThatCannotBeRead) {
  auto old_outputs = [](const TempDir& d) {
    write_file(d / "matrix.txt", kOldListing);
    write_file(d / "matrix.out", kOldResult);
  };
  const FaultCase cases[] = {
      {"InputIsDirectory",
       [&](const TempDir& d) {
         old_outputs(d);
         fs::remove(d / "matrix.in");
         fs::create_directory(d / "matrix.in");
       },
       false, "(unit = 4)", "'matrix.in' is a directory", false},
      {"InputIsEmptyDevice",
       [&](const TempDir& d) {
         old_outputs(d);
         fs::remove(d / "matrix.in");
         link_to(d, "matrix.in", "/dev/null");
       },
       false, "(unit = 4, file = 'matrix.in')", "End of file", false},
  };
  for (const FaultCase& c : cases) run_fault_case(c);
}

// A device that never ends. Its first character already fails the order; an input that is
// copied into memory before it is read may instead be refused as too large once the copy
// reaches its limit. Either report ends the run, and the 60 s alarm catches a run that would
// read forever.
TEST(FaultInputs, InputIsEndlessDevice) {
  TempDir dir;
  write_file(dir / "matrix.txt", kOldListing);
  write_file(dir / "matrix.out", kOldResult);
  link_to(dir, "matrix.in", "/dev/zero");
  const Snapshot before = snapshot(dir.path());
  RunOptions opt;
  opt.timeout_seconds = 60;
  const RunResult r = run_matdiag(dir.path(), opt);
  const bool refused_as_too_large = r.err.find("(unit = 4)\n") != std::string::npos;
  if (refused_as_too_large) {
    expect_report(r, "(unit = 4)", "", std::strerror(EFBIG));
  } else {
    expect_report(r, "(unit = 4, file = 'matrix.in')", "", "Bad integer for item 1 in list input");
  }
  expect_unchanged_except(before, snapshot(dir.path()), {});
}

// Cases that need an unprivileged user (user and group 65534): permission bits do not stop
// root. Files that user must write are made writable to all.
using UnprivilegedFault = testing_support::UnprivilegedTest;

void writable_old_file(const TempDir& d, const char* name, const std::string& bytes) {
  write_file(d / name, bytes);
  fs::permissions(d / name, fs::perms(0666));
}

// An output name that leads into a directory the program may not write: a symbolic link to
// a file that would have to be created in the root-owned directory "locked" (0555).
void link_into_locked_directory(const TempDir& d, const char* name) {
  fs::create_directory(d / "locked");
  fs::permissions(d / "locked", fs::perms(0555));
  link_to(d, name, (std::string("locked/") + name).c_str());
}

TEST_F(UnprivilegedFault, FilesThatMayNotBeOpened) {
  const FaultCase cases[] = {
      {"InputUnreadable",
       [](const TempDir& d) {
         fs::permissions(d / "matrix.in", fs::perms::none);
         writable_old_file(d, "matrix.txt", kOldListing);
         writable_old_file(d, "matrix.out", kOldResult);
       },
       true, "(unit = 4)", "Permission denied trying to open file 'matrix.in'", false},
      {"ListingNotCreatable",
       [](const TempDir& d) {
         link_into_locked_directory(d, "matrix.txt");
         writable_old_file(d, "matrix.out", kOldResult);
       },
       true, "(unit = 15)", "Permission denied trying to open file 'matrix.txt'", false},
      {"ResultNotCreatable",
       [](const TempDir& d) {
         writable_old_file(d, "matrix.txt", kOldListing);
         link_into_locked_directory(d, "matrix.out");
       },
       true, "(unit = 8)", "Permission denied trying to open file 'matrix.out'", true},
  };
  for (const FaultCase& c : cases) {
    run_fault_case(c);
  }
}

// Inputs that must end quickly with their report, whatever their size, and allocate nothing
// that the file could not fill. The address space of these runs is limited (under
// AddressSanitizer: the largest single allocation), so storage set aside for a claimed order
// ends the run with an allocation failure instead of its report.
struct HostileCase {
  std::string name;
  std::function<std::string()> input;
  std::string reason;  // empty: any reason (the report's form is still checked)
};

void run_hostile_case(const HostileCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  write_file(dir / "matrix.in", c.input());
  write_file(dir / "matrix.txt", kOldListing);
  write_file(dir / "matrix.out", kOldResult);
  const Snapshot before = snapshot(dir.path());
  RunOptions opt;
  opt.timeout_seconds = kTimeoutSeconds;
  opt.address_space_limit = rlim_t{512} << 20;
  const RunResult r = run_matdiag(dir.path(), opt);
  expect_report(r, "(unit = 4, file = 'matrix.in')", "", c.reason);
  expect_unchanged_except(before, snapshot(dir.path()), {});
}

TEST(FaultHostileInputs, EndWithTheirReport) {
  const HostileCase cases[] = {
      {"HundredMegabytesOfRandomBytes",
       [] {
         std::mt19937_64 gen(20261217);
         std::string bytes(100u << 20, '\0');
         for (std::size_t k = 0; k < bytes.size(); k += 8) {
           const std::uint64_t word = gen();
           std::memcpy(&bytes[k], &word, 8);
         }
         return bytes;
       },
       ""},
      // The largest order, then a million well-formed element records of its first row.
      {"LargestOrderOverAMillionRecords",
       [] {
         std::string s = "2147483647 1.0D-14\n'A'\n";
         for (int j = 1; j <= 1'000'000; ++j) s += "1 " + std::to_string(j) + " 0.5 -0.5\n";
         return s;
       },
       "End of file"},
  };
  for (const HostileCase& c : cases) run_hostile_case(c);
}

// 72 million line feeds after the header: as many lines as order 6000 has element records,
// but not a single value to fill them with. Storage for order 6000 would exceed the limit.
TEST(FaultHostileInputs, ClaimedOrderOverBlankLinesAllocatesNothing) {
  run_hostile_case({"OrderSixThousandOverBlankLines",
                    [] { return "6000 0.0\n" + std::string(72'000'010, '\n'); }, "End of file"});
}

// Order 200 with values no matrix of physics holds: each run completes and writes every
// record of both files in its fixed width, not-a-number and infinities rendered in their
// fields. The element (i, j) of A is value(i, j); B is the identity.
struct ExtremeCase {
  std::string name;
  std::string eps;
  std::function<std::string(int, int)> value;  // "re im" of A(i, j)
};

std::string order_200_input(const ExtremeCase& c) {
  return testing_support::matrix_input(200, c.eps, c.name, c.value);
}

// Lengths of the records of a complete run of order n, from the layouts of the two files:
// listing header 52, element lines 65, "Eigen values" 13, eigenvalue lines 29, eigenvector
// lines 39; result file order 12, titles 13 and 14, eigenvalues 38, components 76.
std::vector<std::size_t> listing_lengths(std::size_t n) {
  std::vector<std::size_t> v{52};
  v.insert(v.end(), n * n, 65);
  v.push_back(13);
  v.insert(v.end(), n, 29);
  v.insert(v.end(), n * n, 39);
  return v;
}
std::vector<std::size_t> result_lengths(std::size_t n) {
  std::vector<std::size_t> v{12, 13};
  v.insert(v.end(), n, 38);
  v.push_back(14);
  v.insert(v.end(), n * n, 76);
  return v;
}
// "" when every record of `file` has the expected length, else the first difference.
std::string length_mismatch(const std::string& file, const std::vector<std::size_t>& expected) {
  const std::vector<std::string> records = records_of(file);
  for (std::size_t k = 0; k < std::max(records.size(), expected.size()); ++k) {
    if (k >= records.size()) return "only " + std::to_string(k) + " records";
    if (k >= expected.size()) return "more than " + std::to_string(k) + " records";
    if (records[k].size() != expected[k]) {
      return "record " + std::to_string(k + 1) + " |" + records[k] + "| is not " +
             std::to_string(expected[k]) + " characters";
    }
  }
  return "";
}

TEST(FaultHostileInputs, OrderTwoHundredExtremeValuesComplete) {
  const char* const kMixed[] = {"nan",
                                "inf",
                                "-inf",
                                "1e308",
                                "-1e308",
                                "4.9406564584124654E-324",
                                "-2.2250738585072014D-308",
                                "0"};
  const ExtremeCase cases[] = {
      {"NotANumber", "1.0D-12", [](int, int) { return std::string("nan nan"); }},
      {"Infinities", "1.0D-12",
       [](int i, int j) { return std::string(i >= j ? "inf -inf" : "-inf inf"); }},
      // Finite, but squares and sums of squares overflow.
      {"NearOverflow", "1.0D-12",
       [](int i, int j) { return std::string(i == j ? "1e308 0" : "-1e308 1e308"); }},
      {"Subnormal", "1.0D-12",
       [](int i, int j) {
         return std::string(i == j ? "4.9406564584124654E-324 0" : "-1e-320 1e-315");
       }},
      // Everything at once, and a tolerance that is not a number.
      {"MixedWithNotANumberTolerance", "NaN",
       [&kMixed](int i, int j) {
         return std::string(kMixed[(i * 7 + j * 3) % 8]) + " " + kMixed[(i + j * 5) % 8];
       }},
  };
  for (const ExtremeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = order_200_input(c);
    write_file(dir / "matrix.in", input);
    RunOptions opt;
    opt.timeout_seconds = kTimeoutSeconds;
    const RunResult r = run_matdiag(dir.path(), opt);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << "; stderr: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "matrix.in"), input);
    EXPECT_EQ(length_mismatch(read_file(dir / "matrix.txt"), listing_lengths(200)), "");
    EXPECT_EQ(length_mismatch(read_file(dir / "matrix.out"), result_lengths(200)), "");
  }
}

}  // namespace
}  // namespace matdiag::testing
