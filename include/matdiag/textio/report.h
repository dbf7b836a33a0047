// The run-time error report and the ends of a run.
//
// A run-time error report is two lines on standard error, each ended by a line feed:
//   At line <n> of file <source> (unit = <u>, file = '<name>')      (or "(unit = <u>)" when
//                                                                   no file is connected)
//   Runtime error: <reason>
// after which the run ends with exit status 2, every unit being closed as at any end.
#pragma once

#include <exception>
#include <string>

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
// location line names u.where and, when a file is connected to u.unit, its name.
[[noreturn]] void raise_runtime_error(UnitRef u, std::string reason);

// A stop of the program with an exit status (the reader's index mismatch stop).
struct ProgramStop {
  int status;
};

// Runs `body` as a whole program run and returns its exit status: 0 when it returns,
// the status of a ProgramStop, or 2 after writing a RunTimeError's report on standard error.
// Every unit is closed afterwards as at any end of the program.
int run_program(void (*body)());

}  // namespace matdiag::textio
