// The run-time error report and the end of a run.
//
// A run-time error report is two lines on standard error, each ended by a line feed:
//   At line <n> of file <source> (unit = <u>, file = '<name>')      (or "(unit = <u>)" when
//                                                                   no file is connected)
//   Runtime error: <reason>
// after which the run ends, every unit being closed as at any end (run_with_report).
// <n> and <source> locate the statement that used the unit (UnitRef::where).
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "matdiag/textio/unit.h"

namespace matdiag::textio {

// Carries a run-time error report up to run_with_report(); thrown by the layer, never by
// callers.
class RunTimeError : public std::exception {
 public:
  RunTimeError(std::string location_line, std::string reason);
  const std::string& location_line() const { return location_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string location_;
  std::string reason_;
};

// Raises the run-time error report with the reason text for the operation at `u`: the
// location line names u.where and, when a file is connected to u.unit (for output or for
// input), its name.
[[noreturn]] void raise_runtime_error(UnitRef u, std::string reason);

// As raise_runtime_error(), naming `file_name` as the unit's file, or using the short
// location form when it is null. For the layer's own use where the unit table must not be
// consulted (while it is locked) or the connection has just ended.
[[noreturn]] void raise_runtime_error_for_file(UnitRef u, const std::string* file_name,
                                               std::string reason);

// The reason of a failed open of `name` with the error number `err` (errno):
// ENOENT "File '<name>' does not exist", EACCES "Permission denied trying to open file
// '<name>'", EISDIR "'<name>' is a directory", otherwise the operating system's text.
std::string open_failure_reason(int err, std::string_view name);

// The operating system's text for the error number `err` (thread-safe strerror).
std::string system_error_text(int err);

// Runs `body` as one run and ends it as every run ends. A RunTimeError that escapes the body
// gets its report on standard error. So does any other exception derived from
// std::exception, its location line naming the caller of run_with_report without a unit:
// "At line <n> of file <source>", then "Runtime error: <reason>", the reason "Memory
// allocation failed" for an allocation failure and what() otherwise. Every unit is closed
// afterwards; a failure of that closing is reported unless a report was already written.
// Other exceptions pass through, the units left as they are. Returns true when a report was
// written. Afterwards no unit is connected, so a further run starts clean.
bool run_with_report(const std::function<void()>& body,
                     std::source_location where = std::source_location::current());

}  // namespace matdiag::textio
