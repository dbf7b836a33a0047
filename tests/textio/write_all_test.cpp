// write_all: resuming after partial and interrupted writes, and stopping for good at a write
// that fails or writes nothing.
#include "matdiag/textio/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace matdiag::textio {
namespace {

// One answer of the scripted write: `result` > 0 takes that many bytes (at most those
// offered), 0 writes nothing, -1 fails with `error`.
struct Answer {
  ssize_t result;
  int error;
};

// The script the stand-in write answers from, and what it saw. A call beyond the script is
// a call write_all should not have made: it is counted and refused with EBADF, so that a
// loop that would spin ends.
struct Script {
  std::vector<Answer> answers;
  std::size_t calls = 0;
  std::size_t calls_beyond = 0;
  std::string sink;
};
Script script;

ssize_t scripted_write(int, const void* data, std::size_t n) {
  if (script.calls >= script.answers.size()) {
    ++script.calls_beyond;
    errno = EBADF;
    return -1;
  }
  const Answer a = script.answers[script.calls++];
  if (a.result < 0) {
    errno = a.error;
    return -1;
  }
  const std::size_t k = std::min(static_cast<std::size_t>(a.result), n);
  script.sink.append(static_cast<const char*>(data), k);
  return static_cast<ssize_t>(k);
}

struct WriteAllCase {
  const char* name;
  std::initializer_list<Answer> answers;
  int expected_error;
  std::size_t expected_done;  // also the number of bytes the stand-in received
};

constexpr std::string_view kText = "0123456789";  // ten bytes

const WriteAllCase kCases[] = {
    // complete writes
    {"one write", {{10, 0}}, 0, 10},
    {"partial writes resumed", {{3, 0}, {3, 0}, {3, 0}, {1, 0}}, 0, 10},
    {"interrupted writes retried", {{-1, EINTR}, {4, 0}, {-1, EINTR}, {-1, EINTR}, {6, 0}}, 0, 10},
    // a write that writes nothing ends the loop with EIO, at once and after progress
    {"nothing written", {{0, 0}}, EIO, 0},
    {"nothing written after a part", {{4, 0}, {0, 0}}, EIO, 4},
    {"nothing written after an interruption", {{-1, EINTR}, {0, 0}}, EIO, 0},
    // a failing write ends the loop with its error number
    {"device full", {{-1, ENOSPC}}, ENOSPC, 0},
    {"broken pipe after a part", {{7, 0}, {-1, EPIPE}}, EPIPE, 7},
    {"error without an error number", {{-1, 0}}, EIO, 0},
};

TEST(WriteAll, FollowsTheScriptAndNeverWritesAfterAStop) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    script = Script{c.answers, 0, 0, {}};
    std::size_t done = 12345;
    const int err = write_all(3, kText.data(), kText.size(), &done, &scripted_write);
    EXPECT_EQ(err, c.expected_error);
    EXPECT_EQ(done, c.expected_done);
    EXPECT_EQ(script.sink, kText.substr(0, c.expected_done));
    EXPECT_EQ(script.calls, c.answers.size()) << "answers left unused";
    EXPECT_EQ(script.calls_beyond, 0U) << "write called again after it stopped the loop";
  }
}

TEST(WriteAll, EmptyRangeMakesNoCall) {
  script = Script{};
  std::size_t done = 1;
  EXPECT_EQ(write_all(3, kText.data(), 0, &done, &scripted_write), 0);
  EXPECT_EQ(done, 0U);
  EXPECT_EQ(script.calls_beyond, 0U);
}

// The real system call: a pipe takes every byte, a full device refuses them.
TEST(WriteAll, SystemWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text(3000, 'x');
  std::size_t done = 0;
  EXPECT_EQ(write_all(fds[1], text.data(), text.size(), &done), 0);
  EXPECT_EQ(done, text.size());
  ::close(fds[1]);
  std::string back(text.size() + 1, '\0');
  std::size_t got = 0;
  while (true) {
    const ssize_t k = ::read(fds[0], back.data() + got, back.size() - got);
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  ::close(fds[0]);
  back.resize(got);
  EXPECT_EQ(back, text);

  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(write_all(full, text.data(), text.size(), &done), ENOSPC);
  EXPECT_EQ(done, 0U);
  ::close(full);
}

}  // namespace
}  // namespace matdiag::textio
