/*
 * Turns the way a run ends into its exit status.
 */
#include "program.h"

#include "matdiag/textio/report.h"

namespace matdiag::driver {

int run_program(const std::function<void()>& body, std::source_location where) {
  int status = 0;
  const bool reported = textio::run_with_report(
      [&] {
        // Caught inside the reported body, so a ProgramStop ends the run without an error report.
        try {
          body();
        } catch (const ProgramStop& stop) {
          status = stop.status;
        }
      },
      where);
  return reported ? 2 : status;
}

}  // namespace matdiag::driver
