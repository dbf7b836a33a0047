// End-to-end runs of the matdiag program in temporary directories: the exact records of the
// listing file, the result file and standard output for small orders; the exit statuses; the
// run-time error reports; what happens to existing files; orders 200 and 201.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/eigen_files.h"
#include "driver/program_runner.h"
#include "support/matrix_input.h"
#include "thread_plan.h"

namespace matdiag::testing {
namespace {

// A file whose record count must match exactly and whose listed records (position, text)
// must appear at those positions. kAbsent: the file must not exist.
constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
struct ExpectedFile {
  std::size_t records;
  std::vector<std::pair<std::size_t, std::string>> at;
};

struct RecordCase {
  std::string name;
  std::string input;
  int status;
  std::string out;  // the whole of standard output
  ExpectedFile listing;
  ExpectedFile result;
};

// Order-two input with eigenvalues exactly 4 and 1 under the closed form of order two:
// diagonal 2.5, 2.5 and subdiagonal 1.5i give mean 2.5, determinant 4, roots 2.5 +- 1.5.
const char* const kOrderTwoExact =
    "2   0.001\n"
    "'Hamiltonian'\n"
    "1 1   2.5  0.0\n"
    "1 2   0.0  -1.5\n"
    "2 1   0.0  1.5\n"
    "2 2   2.5  0.0\n"
    "'Overlap matrix'\n"
    "1 1   1.0  0.0\n"
    "1 2   0.0  0.0\n"
    "2 1   0.0  0.0\n"
    "2 2   1.0  0.0\n";

const std::vector<RecordCase>& record_cases() {
  static const std::vector<RecordCase> cases = {
      // A complete run: header, element lines, eigenvalue title and lines; result file
      // order, titles and eigenvalue records. Eigenvector records: see OrderTwoEigenvectors.
      {"OrderTwoExactEigenvalues",
       kOrderTwoExact,
       0,
       "",
       {12,
        {{0, " nOrb=           2    eps=   1.0000000000000000E-003"},
         {1, "  1     1      2.50000      0.00000      1.00000      0.00000    "},
         {2, "  1     2      0.00000     -1.50000      0.00000      0.00000    "},
         {3, "  2     1      0.00000      1.50000      0.00000      0.00000    "},
         {4, "  2     2      2.50000      0.00000      1.00000      0.00000    "},
         {5, " Eigen values"},
         {6, " E=   4.0000000000000000     "},
         {7, " E=   1.0000000000000000     "}}},
       {9,
        {{0, "           2"},
         {1, " Eigen values"},
         {2, "           1   4.0000000000000000     "},
         {3, "           2   1.0000000000000000     "},
         {4, " Eigen vectors"}}}},
      // The element line of 1 - i beside a zero, and a tolerance listed as read.
      {"ElementLineAndTolerance",
       "2 0.001\nA\n1 1 2.0 0.0\n1 2 1.0 -1.0\n2 1 1.0 1.0\n2 2 3.0 0.0\n"
       "B\n1 1 1 0\n1 2 0 0\n2 1 0 0\n2 2 1 0\n",
       0,
       "",
       {12,
        {{0, " nOrb=           2    eps=   1.0000000000000000E-003"},
         {2, "  1     2      1.00000     -1.00000      0.00000      0.00000    "},
         {5, " Eigen values"}}},
       {9, {{0, "           2"}, {1, " Eigen values"}, {4, " Eigen vectors"}}}},
      // A negative tolerance is listed with its sign; the solver then uses its default.
      {"NegativeTolerance",
       "2 -1.0E-3\nA\n1 1 2.0 0.0\n1 2 1.0 -1.0\n2 1 1.0 1.0\n2 2 3.0 0.0\n"
       "B\n1 1 1 0\n1 2 0 0\n2 1 0 0\n2 2 1 0\n",
       0,
       "",
       {12, {{0, " nOrb=           2    eps=  -1.0000000000000000E-003"}}},
       {9, {{0, "           2"}}}},
      // Order one: eigch refuses it; every record is still written, the eigenvalue and the
      // eigenvector as the zeros of the storage, a negative zero element with its sign; then
      // exit status 1.
      {"OrderOneRefused",
       "1 0.5\n'A'\n1 1 2.0 -0.0\n'B'\n1 1 1.0 0.0\n",
       1,
       " (SUBR. EIGCH) INVALID ARGUMENT.           1           1\r\n",
       {5,
        {{0, " nOrb=           1    eps=  0.50000000000000000     "},
         {1, "  1     1      2.00000     -0.00000      1.00000      0.00000    "},
         {2, " Eigen values"},
         {3, " E=   0.0000000000000000     "},
         {4, "  1     1      0.00000      0.00000    "}}},
       {5,
        {{0, "           1"},
         {1, " Eigen values"},
         {2, "           1   0.0000000000000000     "},
         {3, " Eigen vectors"},
         {4, "           1           1   0.0000000000000000        0.0000000000000000     "}}}},
      // Order zero: header and title only; the file may end right after the second title.
      {"OrderZeroRefused",
       "0 1.0D-12\n'A'\n'B'",
       1,
       " (SUBR. EIGCH) INVALID ARGUMENT.           0           0\r\n",
       {2, {{0, " nOrb=           0    eps=   9.9999999999999998E-013"}, {1, " Eigen values"}}},
       {3, {{0, "           0"}, {1, " Eigen values"}, {2, " Eigen vectors"}}}},
      {"NegativeOrderRefused",
       "-3 1.0D-12\nA\nB\n",
       1,
       " (SUBR. EIGCH) INVALID ARGUMENT.          -3          -3\r\n",
       {2, {{0, " nOrb=          -3    eps=   9.9999999999999998E-013"}, {1, " Eigen values"}}},
       {3, {{0, "          -3"}, {1, " Eigen values"}, {2, " Eigen vectors"}}}},
      // Null values in the header leave the order 0 and the tolerance 0.0.
      {"NullHeaderValues",
       ", /\n'A'\n'B'\n",
       1,
       " (SUBR. EIGCH) INVALID ARGUMENT.           0           0\r\n",
       {2, {{0, " nOrb=           0    eps=   0.0000000000000000     "}, {1, " Eigen values"}}},
       {3, {{0, "           0"}, {1, " Eigen values"}, {2, " Eigen vectors"}}}},
      // Index mismatch stops: one record on standard output, status 1, the listing file
      // connected but never written (left empty), the result file never created.
      {"MismatchColumnOrder",
       "2 0.001\nA\n1 1 0.5 0.0\n2 1 0.0 0.25\n1 2 0.0 -0.25\n",
       1,
       " Error: Inconsistent (i,j):            1           2           2           1"
       "   0.0000000000000000       0.25000000000000000     \r\n",
       {0, {}},
       {kAbsent, {}}},
      {"MismatchFirstElementOfB",
       "1 0.001\nA\n1 1 0.5 0.0\n'Overlap'\n2 2 1.0 0.0\n",
       1,
       " Error: Inconsistent (i,j):            1           1           2           2"
       "   1.0000000000000000        0.0000000000000000     \r\n",
       {0, {}},
       {kAbsent, {}}},
      // A null row index in the first element record stays 0 and so never matches.
      {"NullIndexInFirstRecord",
       "2 1.0\nA\n,1 2.0 0.0\n",
       1,
       " Error: Inconsistent (i,j):            1           1           0           1"
       "   2.0000000000000000        0.0000000000000000     \r\n",
       {0, {}},
       {kAbsent, {}}},
      // An order too large for the file is read without storage and stops the same way.
      {"MismatchAtHugeOrder",
       "3000 1.0\nA\n1 2 0.5 0.0\n",
       1,
       " Error: Inconsistent (i,j):            1           1           1           2"
       "  0.50000000000000000        0.0000000000000000     \r\n",
       {0, {}},
       {kAbsent, {}}},
      // Lines enough for order 201, but blank: the matrices grow only with elements read.
      {"MismatchWhileGrowing",
       "201 1.0\nA\n1 2 0.5 0.0\n" + std::string(81000, '\n'),
       1,
       " Error: Inconsistent (i,j):            1           1           1           2"
       "  0.50000000000000000        0.0000000000000000     \r\n",
       {0, {}},
       {kAbsent, {}}},
  };
  return cases;
}

void expect_file(const fs::path& p, const ExpectedFile& want) {
  SCOPED_TRACE(p.filename().string());
  if (want.records == kAbsent) {
    EXPECT_FALSE(fs::exists(p));
    return;
  }
  ASSERT_TRUE(fs::exists(p));
  const std::string text = read_file(p);
  const auto rec = records_of(text);
  ASSERT_EQ(rec.size(), want.records) << text;
  for (const auto& [k, line] : want.at) EXPECT_EQ(rec[k], line) << "record " << k;
}

TEST(ProgramRecords, MatchTable) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "matrix.in", c.input);
    const RunResult r = run_matdiag(dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    expect_file(dir / "matrix.txt", c.listing);
    expect_file(dir / "matrix.out", c.result);
  }
}

// The eigenvectors of the order-two run: unit vectors of A for 4 and 1, orthogonal, the same
// in both files, every record laid out as its format says.
TEST(ProgramRecords, OrderTwoEigenvectors) {
  TempDir dir;
  write_file(dir / "matrix.in", kOrderTwoExact);
  ASSERT_EQ(run_matdiag(dir.path()).status, 0);
  const Problem p = parse_problem(kOrderTwoExact);
  std::vector<std::string> listed_fields, saved_fields;
  const Eigenpairs listed = parse_listing_file(read_file(dir / "matrix.txt"), p, &listed_fields);
  const Eigenpairs saved = parse_result_file(read_file(dir / "matrix.out"), 2, &saved_fields);
  expect_same_eigenpairs(listed, listed_fields, saved, saved_fields);
  const DecompositionErrors d = decomposition_errors(hermitian_from_lower(p.a), saved);
  EXPECT_LT(d.residual, 1e-15);
  EXPECT_LT(d.orthonormality, 1e-15);
}

// Run-time error reports: two lines on standard error, the location line naming the reader
// or writer statement and the unit, the reason line ending in the reason; exit status 2.
struct ReportCase {
  std::string name;
  std::string input;      // empty: no matrix.in at all
  std::string unit_part;  // "(unit = 4, file = 'matrix.in')" or the short form
  std::string source;     // the source file named by the location line
  std::string reason;
  bool listing_empty;  // matrix.txt left empty (not yet written)
};

const ReportCase kReportCases[] = {
    {"MissingInput", "", "(unit = 4)", "driver/rdmtx.cpp", "File 'matrix.in' does not exist", true},
    {"MalformedTolerance", "2 x\n", "(unit = 4, file = 'matrix.in')", "driver/rdmtx.cpp",
     "Bad real number in item 2 of list input", true},
    {"FileEndsBeforeB", "1 1.0\nA\n1 1 1 0\n", "(unit = 4, file = 'matrix.in')", "driver/rdmtx.cpp",
     "End of file", true},
    // Orders the file cannot fill: the reads run into the end of the file without the
    // matrices ever being allocated. These runs may not allocate 512 MiB (one matrix of
    // order 6000 takes 576 MB).
    {"OrderSixThousand", "6000 1.0\n'A'\n1 1 0 0\n", "(unit = 4, file = 'matrix.in')",
     "driver/rdmtx.cpp", "End of file", true},
    {"OrderAboveIndexRange", "46341 1.0\n'A'\n1 1 0 0\n", "(unit = 4, file = 'matrix.in')",
     "driver/rdmtx.cpp", "End of file", true},
    {"LargestOrder", "2147483647 1.0\n'A'\n1 1 0 0\n", "(unit = 4, file = 'matrix.in')",
     "driver/rdmtx.cpp", "End of file", true},
};

TEST(ProgramReports, MatchTable) {
  for (const ReportCase& c : kReportCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.input.empty()) write_file(dir / "matrix.in", c.input);
    RunOptions opt;
    opt.address_space_limit = rlim_t{512} << 20;
    const RunResult r = run_matdiag(dir.path(), opt);
    EXPECT_EQ(r.signal, 0);
    expect_report(r, c.unit_part, c.source, c.reason);
    if (c.listing_empty) {
      EXPECT_EQ(read_file(dir / "matrix.txt"), "");
    }
    EXPECT_FALSE(fs::exists(dir / "matrix.out"));
  }
}

// A small complete input used by the file tests below.
const char* const kOrderTwoInput =
    "2 1.0D-10\n'Matrix A'\n1 1 1.0 0.0\n1 2 0.5 -0.5\n2 1 0.5 0.5\n2 2 -1.0 0.0\n"
    "'Matrix B'\n1 1 1.0 0.0\n1 2 0.0 0.0\n2 1 0.0 0.0\n2 2 1.0 0.0\n";

struct CleanRun {
  std::string listing, result;
};

// The files of a run of `input` in an empty directory.
CleanRun clean_run(const std::string& input) {
  TempDir dir;
  write_file(dir / "matrix.in", input);
  const RunResult r = run_matdiag(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return {read_file(dir / "matrix.txt"), read_file(dir / "matrix.out")};
}

TEST(ProgramFiles, LongerExistingOutputsAreCutAndArgumentsIgnored) {
  const CleanRun clean = clean_run(kOrderTwoInput);
  ASSERT_EQ(records_of(clean.listing).size(), 12u);
  ASSERT_EQ(records_of(clean.result).size(), 9u);
  TempDir dir;
  write_file(dir / "matrix.in", kOrderTwoInput);
  std::string old_listing, old_result;
  for (int k = 0; k < 1000; ++k) old_listing += "an old line of the listing file\n";
  for (int k = 0; k < 300; ++k) old_result += "an old record of the result file\r\n";
  write_file(dir / "matrix.txt", old_listing);
  write_file(dir / "matrix.out", old_result);
  RunOptions opt;
  opt.arguments = {"-h", "matrix.other"};
  const RunResult r = run_matdiag(dir.path(), opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "matrix.txt"), clean.listing);
  EXPECT_EQ(read_file(dir / "matrix.out"), clean.result);
}

TEST(ProgramFiles, MismatchLeavesExistingOutputsUntouched) {
  TempDir dir;
  const std::string old_listing = "old listing\r\nwith two records\r\n";
  const std::string old_result(5000, 'x');
  write_file(dir / "matrix.txt", old_listing);
  write_file(dir / "matrix.out", old_result);
  // The second element record carries (2, 1) where (1, 2) is expected.
  write_file(dir / "matrix.in", "2 0.001\nA\n1 1 0.5 0.0\n2 1 0.0 0.25\n");
  const RunResult r = run_matdiag(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            " Error: Inconsistent (i,j):            1           2           2           1"
            "   0.0000000000000000       0.25000000000000000     \r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "matrix.txt"), old_listing);
  EXPECT_EQ(read_file(dir / "matrix.out"), old_result);
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --help and --version as the first argument: the text on standard output, status 0, and no
// file created, read or changed, whatever the directory holds (an empty one, or a complete
// input beside an old listing).
TEST(ProgramOptions, HelpAndVersionAnswerAndTouchNoFile) {
  const std::string version = std::string("matdiag ") + MATDIAG_VERSION + "\n";
  struct Case {
    const char* option;
    bool with_files;
  };
  for (const Case c : {Case{"--help", false}, Case{"--help", true}, Case{"--version", false},
                       Case{"--version", true}}) {
    SCOPED_TRACE(std::string(c.option) + (c.with_files ? " beside files" : ""));
    TempDir dir;
    if (c.with_files) {
      write_file(dir / "matrix.in", kOrderTwoInput);
      write_file(dir / "matrix.txt", "old listing\r\n");
    }
    const std::vector<std::string> before = names_in(dir.path());
    RunOptions opt;
    opt.arguments = {c.option, "ignored"};
    const RunResult r = run_matdiag(dir.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(dir.path()), before);
    if (c.with_files) {
      EXPECT_EQ(read_file(dir / "matrix.in"), kOrderTwoInput);
      EXPECT_EQ(read_file(dir / "matrix.txt"), "old listing\r\n");
    }
    if (std::string_view(c.option) == "--version") {
      EXPECT_EQ(r.out, version);
      continue;
    }
    // The usage names the files, the exit statuses, the thread count and the manual.
    EXPECT_EQ(r.out.rfind("Usage: matdiag [--help | --version]\n", 0), 0u) << r.out;
    for (const char* part :
         {"matrix.in", "matrix.txt", "matrix.out", "\n  0  complete run", "\n  1  input rejected",
          "\n  2  run-time error", "MATDIAG_THREADS=N", "man matdiag"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
  }
}

// The manual page's header carries the version that --version prints.
TEST(ProgramOptions, ManualPageNamesTheProgramVersion) {
  const std::string manual = read_file(source_dir() / "doc" / "matdiag.1");
  EXPECT_NE(manual.find(std::string("\"matdiag ") + MATDIAG_VERSION + "\""), std::string::npos);
}

TEST(ProgramFiles, DirectoryInPlaceOfResultFile) {
  const CleanRun clean = clean_run(kOrderTwoInput);
  TempDir dir;
  write_file(dir / "matrix.in", kOrderTwoInput);
  fs::create_directory(dir / "matrix.out");
  const RunResult r = run_matdiag(dir.path());
  expect_report(r, "(unit = 8)", "driver/saveeig.cpp", "'matrix.out' is a directory");
  // The listing holds all its records when the result file fails.
  EXPECT_EQ(read_file(dir / "matrix.txt"), clean.listing);
  EXPECT_TRUE(fs::is_directory(dir / "matrix.out"));
}

TEST(ProgramFiles, DirectoryInPlaceOfListingFile) {
  TempDir dir;
  write_file(dir / "matrix.in", kOrderTwoInput);
  fs::create_directory(dir / "matrix.txt");
  const RunResult r = run_matdiag(dir.path());
  expect_report(r, "(unit = 15)", "driver/listing.cpp", "'matrix.txt' is a directory");
  EXPECT_FALSE(fs::exists(dir / "matrix.out"));
}

// Cases that need an unprivileged user: permission bits do not stop root.
class UnprivilegedRun : public testing_support::UnprivilegedTest {
 protected:
  RunResult run(const TempDir& dir) {
    RunOptions opt;
    opt.unprivileged = true;
    return run_matdiag(dir.path(), opt);
  }

  // Runs the order-two input in dir with `file` holding the text of an earlier run and made
  // read-only (matrix.in too): the refused write is reported from `source` with `units`, and
  // the file keeps its text.
  void expect_read_only_file_kept(const TempDir& dir, const std::string& file,
                                  const std::string& units, const std::string& source) {
    write_file(dir / "matrix.in", kOrderTwoInput);
    const std::string old_text = "the " + file + " of an earlier run\r\n";
    write_file(dir / file, old_text);
    fs::permissions(dir / file, fs::perms(0444));
    fs::permissions(dir / "matrix.in", fs::perms(0444));
    expect_report(run(dir), units, source, "Cannot write to file opened for READ");
    EXPECT_EQ(read_file(dir / file), old_text);
  }
};

TEST_F(UnprivilegedRun, ReadOnlyListingFileKeepsItsContents) {
  TempDir dir;
  expect_read_only_file_kept(dir, "matrix.txt", "(unit = 15, file = 'matrix.txt')",
                             "driver/listing.cpp");
  EXPECT_FALSE(fs::exists(dir / "matrix.out"));
}

TEST_F(UnprivilegedRun, ReadOnlyResultFileKeepsItsContents) {
  const CleanRun clean = clean_run(kOrderTwoInput);
  TempDir dir;
  expect_read_only_file_kept(dir, "matrix.out", "(unit = 8, file = 'matrix.out')",
                             "driver/saveeig.cpp");
  EXPECT_EQ(read_file(dir / "matrix.txt"), clean.listing);
}

TEST_F(UnprivilegedRun, UnreadableInputFile) {
  TempDir dir;
  write_file(dir / "matrix.in", kOrderTwoInput);
  fs::permissions(dir / "matrix.in", fs::perms::none);
  const RunResult r = run(dir);
  expect_report(r, "(unit = 4)", "driver/rdmtx.cpp",
                "Permission denied trying to open file 'matrix.in'");
  EXPECT_EQ(read_file(dir / "matrix.txt"), "");
}

// A Hermitian input of order n with entries k/64 from a fixed linear congruential sequence,
// diagonal spread so that the eigenvalues are well apart, B the identity.
std::string generated_input(int n) {
  std::uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<int>((x >> 16) % 129) - 64;  // -64 .. 64
  };
  auto num = [](double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
  };
  std::vector<std::pair<double, double>> a(to_size(n) * to_size(n));
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const double re = (i == j) ? 0.25 * i + next() / 64.0 : next() / 64.0;
      const double im = (i == j) ? 0.0 : next() / 64.0;
      a[offset(i + 1, j + 1, n)] = {re, im};
      a[offset(j + 1, i + 1, n)] = {re, -im};
    }
  }
  return testing_support::matrix_input(n, "1.0D-13", "A of order " + std::to_string(n),
                                       [&](int i, int j) {
                                         const auto& [re, im] = a[offset(i, j, n)];
                                         return num(re) + " " + num(im);
                                       });
}

// Orders at and above the fixed storage order: every record laid out as its format says,
// indices up to 3 digits, both files agreeing, and the eigenpairs those of A.
TEST(ProgramLargeOrders, OrdersAroundTwoHundred) {
  for (const int n : {200, 201}) {
    SCOPED_TRACE(::testing::Message() << "n=" << n);
    const std::string input = generated_input(n);
    TempDir dir;
    write_file(dir / "matrix.in", input);
    const RunResult r = run_matdiag(dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const Problem p = parse_problem(input);
    ASSERT_EQ(p.n, n);
    std::vector<std::string> listed_fields, saved_fields;
    const Eigenpairs listed = parse_listing_file(read_file(dir / "matrix.txt"), p, &listed_fields);
    const Eigenpairs saved = parse_result_file(read_file(dir / "matrix.out"), n, &saved_fields);
    expect_same_eigenpairs(listed, listed_fields, saved, saved_fields);
    const Matrix h = hermitian_from_lower(p.a);
    const DecompositionErrors d = decomposition_errors(h, saved);
    EXPECT_TRUE(d.descending);
    EXPECT_LT(d.residual, eigenvalue_tolerance(h, p.eps));
    EXPECT_LT(d.orthonormality, 1e-12);
  }
}

// The solver's thread count (MATDIAG_THREADS, default every processor) changes no byte of
// either file or of standard output: a solved order below the orders from which the phases
// share their work among threads, one where only the formatting is shared, one above them
// all, and a refused order whose message the solver writes.
TEST(ProgramThreads, SameFilesForEveryThreadCount) {
  struct Setting {
    const char* value;  // nullptr: MATDIAG_THREADS unset
  };
  const Setting kSettings[] = {{nullptr}, {"1"}, {"2"}, {"3"}, {"0"}, {"many"}};
  for (const int n : {1, driver::kThreadedFormatOrder - 20, driver::kThreadedReadOrder - 20,
                      driver::kThreadedOrder + 30}) {
    SCOPED_TRACE(::testing::Message() << "n=" << n);
    const std::string input = generated_input(n);
    std::string listing, result, out;
    for (const Setting& setting : kSettings) {
      SCOPED_TRACE(setting.value == nullptr ? "unset" : setting.value);
      TempDir dir;
      write_file(dir / "matrix.in", input);
      RunOptions options;
      if (setting.value == nullptr) {
        options.unset = {"MATDIAG_THREADS"};
      } else {
        options.environment = {{"MATDIAG_THREADS", setting.value}};
      }
      const RunResult r = run_matdiag(dir.path(), options);
      ASSERT_EQ(r.status, n >= 2 ? 0 : 1) << r.err;
      if (setting.value == nullptr) {
        listing = read_file(dir / "matrix.txt");
        result = read_file(dir / "matrix.out");
        out = r.out;
        ASSERT_EQ(records_of(result).size(), result_records(n));
        continue;
      }
      EXPECT_TRUE(read_file(dir / "matrix.txt") == listing);
      EXPECT_TRUE(read_file(dir / "matrix.out") == result);
      EXPECT_EQ(r.out, out);
    }
  }
}

// Order 1000: storage of that order, index fields of width 3 full of asterisks from 1000 on,
// the 11-character integers of the result file still showing it. A is diagonal with the
// entries 1 .. 1000, so the eigenvalues are 1000 down to 1.
TEST(ProgramLargeOrders, OrderAboveTheIndexFieldWidth) {
  constexpr int n = 1000;
  const std::string input = testing_support::matrix_input(
      n, "1.0D-13", "diagonal",
      [](int i, int j) { return (i == j ? std::to_string(i) : "0") + " 0"; }, "identity");
  TempDir dir;
  write_file(dir / "matrix.in", input);
  const RunResult r = run_matdiag(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  const auto listing = records_of(read_file(dir / "matrix.txt"));
  ASSERT_EQ(listing.size(), listing_records(n));
  const std::size_t element = 1, title = 1 + n * n, vector = title + 1 + n;
  EXPECT_EQ(listing[0], " nOrb=        1000    eps=   1.0000000000000000E-013");
  EXPECT_EQ(listing[element + 998 * n + 999],  // (999, 1000)
            "999   ***      0.00000      0.00000      0.00000      0.00000    ");
  EXPECT_EQ(listing[element + 999 * n + 999],  // (1000, 1000)
            "***   ***      1000.00      0.00000      1.00000      0.00000    ");
  EXPECT_EQ(listing[title], " Eigen values");
  EXPECT_EQ(listing[vector - 1].substr(0, 4), " E= ");
  EXPECT_EQ(listing[vector + 999 * n + 998].substr(0, 14), "***   999     ");
  EXPECT_EQ(listing[vector + 999 * n + 999].substr(0, 14), "***   ***     ");

  const auto result = records_of(read_file(dir / "matrix.out"));
  ASSERT_EQ(result.size(), result_records(n));
  EXPECT_EQ(result[0], "        1000");
  EXPECT_EQ(result[1 + n].substr(0, 12), "        1000");
  EXPECT_EQ(result.back().substr(0, 24), "        1000        1000");
  // The eigenvalues 1000, 999, ..., 1 within the bisection's tolerance.
  for (int i = 1; i <= n; i += 111) {
    double e = 0;
    ASSERT_TRUE(parse_real(result[to_size(1 + i)].substr(13), e)) << result[to_size(1 + i)];
    EXPECT_NEAR(e, n + 1 - i, 1e-9) << "e(" << i << ")";
  }
}

// ---------------------------------------------------------------------------------------
// Runs that end early over the files of an earlier run of another, larger input: at every
// moment each output file holds either its old contents or a prefix of this run's file,
// never this run's records followed by the earlier run's.

using Outputs = CleanRun;

// A directory holding `input` as matrix.in and `old` as the output files.
void prepare(const TempDir& dir, const std::string& input, const Outputs& old) {
  write_file(dir / "matrix.in", input);
  write_file(dir / "matrix.txt", old.listing);
  write_file(dir / "matrix.out", old.result);
}

// `now` is `old` untouched or a prefix of `complete` (the empty file included).
::testing::AssertionResult old_or_prefix(const std::string& now, const std::string& old,
                                         const std::string& complete) {
  if (now == old || complete.starts_with(now)) return ::testing::AssertionSuccess();
  std::size_t same = 0;
  while (same < now.size() && same < complete.size() && now[same] == complete[same]) ++same;
  return ::testing::AssertionFailure()
         << now.size() << " bytes, neither the old file (" << old.size()
         << ") nor a prefix of this run's (" << complete.size() << "): they part at byte " << same;
}

// The program killed (SIGKILL) at many moments: after ever longer times, each 15 % longer
// than the one before (from 0.5 ms on) until a run completes, and as soon as an output file
// has grown to a given share of its complete size (so some kills surely land while the files
// are being written, however fast or loaded the machine is).
TEST(ProgramInterrupted, KilledRunLeavesOldFilesOrPrefixes) {
  const Outputs old = clean_run(generated_input(150));
  const std::string input = generated_input(120);
  const Outputs complete = clean_run(input);
  ASSERT_LT(complete.listing.size(), old.listing.size());
  ASSERT_LT(complete.result.size(), old.result.size());

  // One killed (or completed) run. Returns whether it left a file begun but unfinished.
  auto run_and_check = [&](const TempDir& dir, const RunOptions& opt, bool& completed) {
    prepare(dir, input, old);
    const RunResult r = run_matdiag(dir.path(), opt);
    const Outputs now{read_file(dir / "matrix.txt"), read_file(dir / "matrix.out")};
    EXPECT_TRUE(old_or_prefix(now.listing, old.listing, complete.listing)) << "matrix.txt";
    EXPECT_TRUE(old_or_prefix(now.result, old.result, complete.result)) << "matrix.out";
    completed = r.signal == 0;
    if (completed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(now.listing, complete.listing);
      EXPECT_EQ(now.result, complete.result);
    } else {
      EXPECT_EQ(r.signal, SIGKILL);
    }
    auto unfinished = [](const std::string& now_file, const std::string& old_file,
                         const std::string& complete_file) {
      return now_file != old_file && now_file.size() < complete_file.size();
    };
    return unfinished(now.listing, old.listing, complete.listing) ||
           unfinished(now.result, old.result, complete.result);
  };

  bool caught_writing = false;  // some kill left a file begun but unfinished
  for (double delay_us = 500;; delay_us *= 1.15) {
    ASSERT_LT(delay_us, 600e6) << "the run never completed";
    SCOPED_TRACE(::testing::Message() << "killed after " << delay_us << " us");
    TempDir dir;
    RunOptions opt;
    opt.kill_after = std::chrono::microseconds(static_cast<long long>(delay_us));
    bool completed = false;
    caught_writing = run_and_check(dir, opt, completed) || caught_writing;
    if (completed) break;
  }
  struct Watched {
    const char* name;
    std::size_t old_size, full_size;
  };
  for (const Watched& w : {Watched{"matrix.txt", old.listing.size(), complete.listing.size()},
                           Watched{"matrix.out", old.result.size(), complete.result.size()}}) {
    for (const double share : {0.0, 0.1, 0.5, 0.9}) {
      const double bytes = share * static_cast<double>(w.full_size);
      SCOPED_TRACE(::testing::Message()
                   << "killed when " << w.name << " is emptied and holds " << bytes << " bytes");
      TempDir dir;
      const fs::path file = dir / w.name;
      RunOptions opt;
      opt.kill_when = [&] {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        return !ec && size != w.old_size && static_cast<double>(size) >= bytes;
      };
      bool completed = false;
      caught_writing = run_and_check(dir, opt, completed) || caught_writing;
    }
  }
  EXPECT_TRUE(caught_writing);
}

// A file size limit (RLIMIT_FSIZE) in place of a full disk: the listing write that passes it
// fails part way; the report ends the run with status 2, the listing holds exactly the bytes
// below the limit, and the result file, not yet connected, keeps the earlier run's records.
TEST(ProgramInterrupted, FullDiskLeavesAPrefixAndTheOldResultFile) {
  const Outputs old = clean_run(generated_input(60));
  const std::string input = generated_input(40);
  const Outputs complete = clean_run(input);
  // (The limit holds for the captured standard error too, so it leaves room for the report.)
  for (const rlim_t limit : {rlim_t{1000}, rlim_t{100000}, rlim_t{complete.listing.size() - 1}}) {
    SCOPED_TRACE(::testing::Message() << "limit " << limit);
    ASSERT_LT(limit, complete.listing.size());
    ASSERT_LT(complete.listing.size(), old.listing.size());
    TempDir dir;
    prepare(dir, input, old);
    RunOptions opt;
    opt.file_size_limit = limit;
    const RunResult r = run_matdiag(dir.path(), opt);
    expect_report(r, "(unit = 15, file = 'matrix.txt')", "driver/listing.cpp", "File too large");
    EXPECT_EQ(read_file(dir / "matrix.txt"), complete.listing.substr(0, limit));
    EXPECT_EQ(read_file(dir / "matrix.out"), old.result);
  }
}

}  // namespace
}  // namespace matdiag::testing
