// Ends a fuzz run on a broken promise of the code under test, with a message that survives
// libFuzzer's -close_fd_mask=2 (which sends the target's standard error to /dev/null while
// libFuzzer and the sanitizers go on reporting on a duplicate of the original).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fuzz {

// The original standard error; set by keep_report_channel() before libFuzzer redirects it.
inline int g_report_fd = 2;

// Call from LLVMFuzzerInitialize, which runs before libFuzzer handles -close_fd_mask.
inline void keep_report_channel() {
  const int fd = ::dup(2);
  if (fd >= 0) g_report_fd = fd;
}

// Writes "<target>: broken promise: <what>" and aborts, which libFuzzer reports as a crash
// and saves the input as its reproducer.
[[noreturn]] inline void broken_promise(const char* target, const char* what) {
  const char* parts[] = {target, ": broken promise: ", what, "\n"};
  for (const char* p : parts) {
    if (::write(g_report_fd, p, std::strlen(p)) < 0) break;
  }
  std::abort();
}

}  // namespace fuzz
