// Writing a whole byte range to a file descriptor: the one retry loop of the program and its
// libraries (output files, console records, run-time reports, message records, the status
// line).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace matdiag::textio {

// The system call write_all() makes: ::write, or a stand-in of the same contract in tests.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t n);

// Writes the n bytes at data to fd, resuming after partial writes and after a write that a
// signal interrupted (EINTR). Stops at the first write that fails otherwise, or that writes
// nothing although bytes remain, and never calls write again after such a stop.
//
//   returns  0 when every byte was written; otherwise the error number of the failing write,
//            or EIO for a write that returned 0
//   done     out, may be null: the number of bytes written, also on failure
//   write    the system call (::write unless a test stands in for it)
int write_all(int fd, const void* data, std::size_t n, std::size_t* done = nullptr,
              WriteCall write = nullptr) noexcept;

}  // namespace matdiag::textio
