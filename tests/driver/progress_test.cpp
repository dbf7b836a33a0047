// The status line on standard error: shown and erased when standard error is a terminal
// (the program run in a pseudo-terminal), never written otherwise, and without effect on the
// files, standard output, exit status or run-time error report.
#include "progress.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/program_runner.h"

namespace matdiag::testing {
namespace {

constexpr std::string_view kErase = "\r\033[K";

// What a terminal received: the program's standard output and standard error together, as
// the bytes were written (raw mode: no line-end translation).
struct TerminalRun {
  int status = -1;
  std::string screen;
};

// Runs the program in `dir` with a pseudo-terminal as its standard input, output and error.
TerminalRun run_in_terminal(const fs::path& dir) {
  const std::string binary = matdiag_binary().string();
  const std::string where = dir.string();
  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{24, 80, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TerminalRun r;
  char buffer[4096];
  for (;;) {  // until the program's side is closed (EIO)
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      r.screen.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(master);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  return r;
}

// The pieces between the erase sequences: status texts, and whatever else was written.
std::vector<std::string> pieces_of(std::string_view screen) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t next = screen.find(kErase, at);
    pieces.emplace_back(screen.substr(at, next - at));
    if (next == std::string_view::npos) break;
    at = next + kErase.size();
  }
  return pieces;
}

// The status texts drawn, in order ("matdiag: ..." pieces).
std::vector<std::string> status_texts(std::string_view screen) {
  std::vector<std::string> texts;
  for (auto& p : pieces_of(screen))
    if (p.rfind("matdiag: ", 0) == 0) texts.push_back(p);
  return texts;
}

// The order-200 example in a terminal: stages drawn as one short line each, the line erased
// at the end with nothing after it, and the files byte for byte the expected ones; in a run
// whose standard error is a file, nothing at all on standard error.
TEST(ProgressLine, TerminalRunShowsStagesAndLeavesNothing) {
  const fs::path example = source_dir() / "examples" / "order200";
  TempDir tty_dir, file_dir;
  for (const TempDir* d : {&tty_dir, &file_dir})
    fs::copy_file(example / "matrix.in", *d / "matrix.in");

  const TerminalRun t = run_in_terminal(tty_dir.path());
  const RunResult f = run_matdiag(file_dir.path());
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.out, "");

  ASSERT_GE(t.screen.size(), 2 * kErase.size());
  EXPECT_EQ(t.screen.substr(0, kErase.size()), kErase);
  EXPECT_EQ(t.screen.substr(t.screen.size() - kErase.size()), kErase) << "line not erased last";
  for (const auto& piece : pieces_of(t.screen)) {
    if (piece.empty()) continue;
    EXPECT_EQ(piece.rfind("matdiag: ", 0), 0u) << "not a status text: " << piece;
    EXPECT_LT(piece.size(), 60u) << piece;
    EXPECT_EQ(piece.find_first_of("\r\n"), std::string::npos) << piece;
  }
  const auto texts = status_texts(t.screen);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "matdiag: reading matrix.in");

  for (const char* name : {"matrix.txt", "matrix.out"}) {
    SCOPED_TRACE(name);
    const std::string expected = read_file(example / name);
    EXPECT_TRUE(read_file(tty_dir / name) == expected);
    EXPECT_TRUE(read_file(file_dir / name) == expected);
  }
}

// Whether `screen` is status texts only, each one erased: "\r\033[K" text ... "\r\033[K".
bool only_status_texts(std::string_view screen) {
  if (screen.size() < kErase.size() || screen.substr(screen.size() - kErase.size()) != kErase)
    return false;
  for (const auto& piece : pieces_of(screen))
    if (!piece.empty() && piece.rfind("matdiag: ", 0) != 0) return false;
  return true;
}

// Runs that end early or write on standard output: the line is erased before anything else
// reaches the terminal, so what follows the last status text is exactly what a run without
// a terminal writes (the report on standard error, or the message record on standard output).
TEST(ProgressLine, ErasedBeforeReportsAndMessages) {
  struct Case {
    const char* what;
    const char* input;  // nullptr: no matrix.in
    int status;
  };
  const Case cases[] = {
      {"missing input: run-time error report", nullptr, 2},
      {"malformed value: run-time error report", "2 1e-12\nA\n1 1 1 0\n1 2 x 0\n", 2},
      {"index mismatch: record on standard output", "2 1e-12\nA\n1 1 1 0\n2 1 0 0\n", 1},
      {"order one: the solver's message on standard output", "1 1e-12\nA\n1 1 2 0\nB\n1 1 1 0\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tty_dir, file_dir;
    if (c.input != nullptr) {
      write_file(tty_dir / "matrix.in", c.input);
      write_file(file_dir / "matrix.in", c.input);
    }
    const TerminalRun t = run_in_terminal(tty_dir.path());
    const RunResult f = run_matdiag(file_dir.path());
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(f.status, c.status);
    const std::string written = f.out + f.err;
    ASSERT_FALSE(written.empty());
    // The terminal shows status texts, an erase, the same bytes as the file run, and after
    // them nothing but status texts, each erased.
    const std::size_t at = t.screen.find(written);
    ASSERT_NE(at, std::string::npos) << t.screen;
    const std::string before = t.screen.substr(0, at), after = t.screen.substr(at + written.size());
    EXPECT_EQ(before.substr(0, kErase.size() + 9), std::string(kErase) + "matdiag: ");
    EXPECT_TRUE(only_status_texts(before)) << before;
    EXPECT_TRUE(after.empty() || only_status_texts(after)) << after;
    for (const char* name : {"matrix.txt", "matrix.out"}) {
      const bool in_tty = fs::exists(tty_dir / name), in_file = fs::exists(file_dir / name);
      EXPECT_EQ(in_tty, in_file) << name;
      if (in_tty && in_file) {
        EXPECT_TRUE(read_file(tty_dir / name) == read_file(file_dir / name));
      }
    }
  }
}

// A terminal pair for ProgressLine itself: the line writes to `slave`, the test reads `master`.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    ::close(master);
    ::close(slave);
  }
  std::string drain() const {
    std::string s;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
      s.append(buffer, static_cast<std::size_t>(n));
    return s;
  }
};

TEST(ProgressLine, RedrawsAtMostTenTimesASecond) {
  using Clock = std::chrono::steady_clock;
  Terminal term;
  const auto start = Clock::now();
  {
    driver::ProgressLine line(term.slave);
    ASSERT_TRUE(line.active());
    line.stage("counting", 1000);  // every advance looks at the clock (a step of one)
    for (std::uint64_t i = 1; Clock::now() - start < std::chrono::milliseconds(450); ++i)
      line.advance(i);
  }
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const std::string screen = term.drain();
  const auto draws = status_texts(screen).size();
  EXPECT_GE(draws, 2u) << screen;
  EXPECT_LE(draws, static_cast<std::size_t>(1 + elapsed_ms / 100)) << screen;
  EXPECT_EQ(screen.substr(screen.size() - kErase.size()), kErase);
}

TEST(ProgressLine, PercentOfTheStage) {
  Terminal term;
  driver::ProgressLine line(term.slave);
  line.stage("solving: eigenvalues", 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  line.advance(100);
  line.erase();
  EXPECT_EQ(status_texts(term.drain()),
            (std::vector<std::string>{"matdiag: solving: eigenvalues 0%",
                                      "matdiag: solving: eigenvalues 50%"}));
}

TEST(ProgressLine, SilentWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    driver::ProgressLine line(fds[1]);
    EXPECT_FALSE(line.active());
    line.stage("reading matrix.in", 10);
    line.advance(5);
    line.erase();
  }
  ::close(fds[1]);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
}

}  // namespace
}  // namespace matdiag::testing
