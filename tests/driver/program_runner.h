// Runs the built matdiag program in a temporary directory and reads back what it left:
// exit status, standard output, standard error and the files of the directory.
//
// The program is found through the environment variable MATDIAG_BINARY, else beside the test
// executable's build tree (<build>/tests/<test> -> <build>/driver/matdiag). The source tree
// (for examples/) through MATDIAG_SOURCE_DIR, else the CMake cache of that build tree.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/column_major.h"
#include "support/report.h"
#include "support/unprivileged.h"

namespace matdiag::testing {

namespace fs = std::filesystem;
using testing_support::offset;
using testing_support::to_size;

inline fs::path test_executable_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline fs::path matdiag_binary() {
  if (const char* env = std::getenv("MATDIAG_BINARY")) return env;
  return (test_executable_dir() / ".." / "driver" / "matdiag").lexically_normal();
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The project's source directory: MATDIAG_SOURCE_DIR, else matdiag_SOURCE_DIR from the CMake
// cache of the build tree that holds this test.
inline fs::path source_dir() {
  if (const char* env = std::getenv("MATDIAG_SOURCE_DIR")) return env;
  std::istringstream cache(read_file(test_executable_dir() / ".." / "CMakeCache.txt"));
  const std::string key = "matdiag_SOURCE_DIR:STATIC=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  throw std::runtime_error("matdiag_SOURCE_DIR not found in CMakeCache.txt");
}

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "matdiag-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the terminating signal otherwise
  std::string out;  // standard output
  std::string err;  // standard error
};

// The run ended with the two-line run-time error report (testing_support::expect_report_text:
// a statement of `source`, any when empty; the unit part; the reason, any when empty), status
// 2 and nothing on standard output.
inline void expect_report(const RunResult& r, const std::string& unit_part,
                          const std::string& source, const std::string& reason) {
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << "; stderr: " << r.err;
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  testing_support::expect_report_text(r.err, unit_part, source, reason);
}

struct RunOptions {
  bool unprivileged =
      false;  // run as user and group 65534 (see testing_support::can_drop_privileges)
  rlim_t address_space_limit = 0;  // RLIMIT_AS of the program when nonzero (under
                                   // AddressSanitizer: the largest single allocation)
  unsigned timeout_seconds = 0;    // when nonzero, SIGALRM ends a program still running
  rlim_t file_size_limit = 0;      // RLIMIT_FSIZE of the program when nonzero, with SIGXFSZ
                                   // ignored, so that a write beyond it fails (EFBIG)
  std::chrono::microseconds kill_after{0};  // when nonzero, SIGKILL after this long
  std::function<bool()> kill_when;          // when set, polled while the program runs:
                                            // SIGKILL as soon as it returns true
  std::vector<std::string> arguments;       // passed to the program, which ignores them
  std::string stdout_path;                  // standard output goes here when set (RunResult::out
                                            // then stays empty)
  std::vector<std::pair<std::string, std::string>> environment;  // variables set for the program
  std::vector<std::string> unset;  // variables removed from its environment
};

// Runs the program with `dir` as working directory. For an unprivileged run the binary is
// copied into the directory (so user 65534 can reach it) and the directory opened to all.
inline RunResult run_matdiag(const fs::path& dir, const RunOptions& opt = {}) {
  fs::path binary = matdiag_binary();
  if (!fs::exists(binary)) throw std::runtime_error("program not built: " + binary.string());
  std::vector<std::string> argv;
  if (opt.unprivileged) {
    const fs::path copy = dir / ".matdiag-under-test";
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    fs::permissions(dir, fs::perms(0777));
    argv = testing_support::unprivileged_command();
    argv.push_back(copy.string());
  } else {
    argv = {binary.string()};
  }
  argv.insert(argv.end(), opt.arguments.begin(), opt.arguments.end());

  const fs::path out_path = dir / ".stdout", err_path = dir / ".stderr";
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const char* out_name = opt.stdout_path.empty() ? out_path.c_str() : opt.stdout_path.c_str();
    const int out = ::open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : opt.environment) {
      if (::setenv(name.c_str(), value.c_str(), 1) != 0) ::_exit(126);
    }
    for (const auto& name : opt.unset) {
      if (::unsetenv(name.c_str()) != 0) ::_exit(126);
    }
    if (opt.address_space_limit != 0) {
#if defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer reserves terabytes of address space at start, so a sanitized program
      // cannot run under RLIMIT_AS; its allocator refuses (and reports) larger blocks instead.
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string options =
          std::string(asan != nullptr ? asan : "") +
          ":max_allocation_size_mb=" + std::to_string(opt.address_space_limit >> 20);
      if (::setenv("ASAN_OPTIONS", options.c_str(), 1) != 0) ::_exit(126);
#else
      const rlimit lim{opt.address_space_limit, opt.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
#endif
    }
    if (opt.file_size_limit != 0) {
      const rlimit lim{opt.file_size_limit, opt.file_size_limit};
      if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        ::_exit(126);
      }
    }
    // A pending alarm survives execv (and setpriv's own exec).
    if (opt.timeout_seconds != 0) ::alarm(opt.timeout_seconds);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int wstatus = 0;
  bool reaped = false;
  if (opt.kill_after.count() != 0 || opt.kill_when) {
    // Poll until the program ends, or its time is up or the condition holds: then kill it
    // where it stands.
    const auto deadline = std::chrono::steady_clock::now() + opt.kill_after;
    const auto due = [&] {
      return (opt.kill_after.count() != 0 && std::chrono::steady_clock::now() >= deadline) ||
             (opt.kill_when && opt.kill_when());
    };
    while (!reaped && !due()) {
      const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
      if (done == pid) {
        reaped = true;
      } else if (done < 0 && errno != EINTR) {
        throw std::runtime_error("waitpid failed");
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    if (!reaped) ::kill(pid, SIGKILL);
  }
  while (!reaped) {
    if (::waitpid(pid, &wstatus, 0) == pid) {
      reaped = true;
    } else if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  RunResult r;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  // A program killed early may not have got as far as creating them.
  if (opt.stdout_path.empty() && fs::exists(out_path)) r.out = read_file(out_path);
  if (fs::exists(err_path)) r.err = read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  fs::remove(dir / ".matdiag-under-test");
  return r;
}

// Splits a file into its records: every record must end with CR LF (the last one too);
// a violation is reported as a record "<missing CR LF>" so comparisons fail visibly.
inline std::vector<std::string> records_of(std::string_view text) {
  std::vector<std::string> records;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos) {
      records.emplace_back("<missing CR LF>" + std::string(text));
      break;
    }
    records.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return records;
}

// The number of records of the result file (matrix.out) and of the listing (matrix.txt) for
// order n.
inline std::size_t result_records(int n) { return to_size(n) * to_size(n) + to_size(n) + 3; }
inline std::size_t listing_records(int n) { return 2 * to_size(n) * to_size(n) + to_size(n) + 2; }

}  // namespace matdiag::testing
