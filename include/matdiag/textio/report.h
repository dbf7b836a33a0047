// The run-time error report and the ends of a run.
//
// A run-time error report is two lines on standard error, each ended by a line feed:
//   At line <n> of file <source> (unit = <u>, file = '<name>')      (or "(unit = <u>)" when
//                                                                   no file is connected)
//   Runtime error: <reason>
// after which the run ends with exit status 2, every unit being closed as at any end.
// <n> and <source> locate the statement that used the unit (UnitRef::where).
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

#include "matdiag/textio/unit.h"

namespace matdiag::textio {

// Carries a run-time error report up to run_program(); thrown by the layer, never by callers.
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

// A stop of the program with an exit status (the reader's index mismatch stop).
struct ProgramStop {
  int status;
};

// Runs `body` as a whole program run and returns its exit status: 0 when it returns, the
// status of a ProgramStop, or 2 after writing a RunTimeError's report on standard error.
// Any other exception derived from std::exception (an allocation failure, say) gets the
// report too, its location line naming the caller of run_program without a unit:
// "At line <n> of file <source>", then "Runtime error: <reason>"; status 2. Every unit is closed afterwards as at any end of the
// program; a failure of that closing is reported (status 2) unless a report was already
// written. Afterwards no unit is connected, so a further run starts clean.
int run_program(void (*body)(),
                std::source_location where = std::source_location::current());

}  // namespace matdiag::textio
