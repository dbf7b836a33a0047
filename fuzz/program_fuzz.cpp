// Fuzz target for the whole program: each input becomes matrix.in in a private temporary
// directory, and the run sequence runs on it in this process. The process works in that
// directory from start to end, so libFuzzer must be given absolute paths (corpus, artifacts).
//
// Besides the sanitizers (out-of-bounds access, leaks, undefined behaviour) and libFuzzer's
// own checks (a hang past -timeout, an allocation past -malloc_limit_mb, an uncaught
// exception, an exit of the process), every run must keep these promises:
//   - it returns one of the exit statuses 0 (complete), 1 (input rejected), 2 (run-time
//     error report);
//   - matrix.in is only read: its bytes are the same afterwards;
//   - the listing file matrix.txt and the result file matrix.out, both present with known
//     contents before the run, are either both kept byte for byte (the run ended in the
//     reader) or both rewritten completely for the order n that matrix.out records: the
//     listing holds 2n^2 + n + 2 records (2 for n <= 0), the result file n^2 + n + 3
//     (3 for n <= 0), every record ended by CR LF;
//   - a complete run (status 0) has an order of at least 2 and wrote both files.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "broken_promise.h"
#include "run.h"

namespace {

constexpr const char* kInput = "matrix.in";
constexpr const char* kListing = "matrix.txt";
constexpr const char* kResult = "matrix.out";

// Contents the output files hold before each run: a record each, of the kind a previous run
// could have left.
constexpr std::string_view kOldListing = " old listing record\r\n";
constexpr std::string_view kOldResult = " old result record\r\n";

std::string g_dir;

[[noreturn]] void fail(const char* what) { fuzz::broken_promise("program_fuzz", what); }

void write_file(const char* name, std::string_view bytes) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create a file in the temporary directory");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (r <= 0) fail("cannot write a file in the temporary directory");
    done += static_cast<std::size_t>(r);
  }
  ::close(fd);
}

std::string read_file(const char* name) {
  std::string bytes;
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) fail("an output file disappeared");
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) fail("cannot read back a file");
    if (r == 0) break;
    bytes.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return bytes;
}

// Number of records of a file all of whose records end with CR LF; -1 when some byte
// sequence is not such a record (a lone CR LF inside a record cannot occur: the program
// writes no line ends of its own inside a record).
long long count_records(std::string_view bytes) {
  if (bytes.empty()) return 0;
  if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n") return -1;
  long long records = 0;
  for (std::size_t pos = 0; (pos = bytes.find("\r\n", pos)) != std::string_view::npos; pos += 2) {
    ++records;
  }
  return records;
}

// The order written in the first record of the result file (" " and the integer in 11).
bool result_order(std::string_view result, long long& n) {
  if (result.size() < 12 || result[0] != ' ') return false;
  std::string_view field = result.substr(1, 11);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  return ec == std::errc() && end == field.data() + field.size() && result.substr(12, 2) == "\r\n";
}

void check_outputs(int status, std::string_view input) {
  if (status != 0 && status != 1 && status != 2) fail("exit status outside 0, 1, 2");
  if (read_file(kInput) != input) fail("matrix.in changed");

  const std::string listing = read_file(kListing);
  const std::string result = read_file(kResult);
  const bool listing_kept = listing == kOldListing;
  const bool result_kept = result == kOldResult;
  if (listing_kept && result_kept) {
    if (status == 0) fail("a complete run left both output files as they were");
    return;
  }
  if (listing_kept || result_kept) fail("one output file rewritten, the other kept");
  if (status == 2) fail("a run-time error report after both files were written");

  long long n = 0;
  if (!result_order(result, n)) fail("matrix.out does not begin with its order record");
  if (status == 0 && n < 2) fail("a complete run with an order below 2");
  const long long m = n > 0 ? n : 0;
  if (count_records(result) != m * m + m + 3) fail("matrix.out record count");
  if (count_records(listing) != 2 * m * m + m + 2) fail("matrix.txt record count");
  if (listing.compare(0, 6, " nOrb=") != 0) fail("matrix.txt does not begin with its header");
}

void remove_work_files() {
  ::unlink(kInput);
  ::unlink(kListing);
  ::unlink(kResult);
}

void remove_work_dir() {
  if (g_dir.empty()) return;
  remove_work_files();
  if (::chdir("/") == 0) ::rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::keep_report_channel();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/matdiag-program-fuzz-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) fail("cannot make a temporary directory");
  g_dir = templ;
  if (::chdir(g_dir.c_str()) != 0) fail("cannot enter the temporary directory");
  std::atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  write_file(kInput, input);
  write_file(kListing, kOldListing);
  write_file(kResult, kOldResult);
  const int status = matdiag::run_matdiag();
  check_outputs(status, input);
  return 0;
}
