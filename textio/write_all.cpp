/*
 * Writes a whole buffer to a descriptor, resuming after short or interrupted writes, and returns 0
 * or an errno value.
 */
#include "matdiag/textio/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace matdiag::textio {

int write_all(int fd, const void* data, std::size_t n, std::size_t* done,
              WriteCall write) noexcept {
  if (write == nullptr) write = &::write;
  const char* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  int err = 0;
  while (written < n) {
    const ssize_t k = write(fd, bytes + written, n - written);
    if (k > 0) {
      written += static_cast<std::size_t>(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else {
      // A zero return ends as EIO, since retrying it could loop forever.
      err = k < 0 && errno != 0 ? errno : EIO;
      break;
    }
  }
  // Set on failure too, counting the bytes already accepted.
  if (done != nullptr) *done = written;
  return err;
}

}  // namespace matdiag::textio
