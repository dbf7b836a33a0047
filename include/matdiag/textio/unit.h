// Units: the small numbers by which the text-record layer knows its files and console
// streams, and the write requests made on them.
//
// Output files are connected for reading and writing: created when missing, never emptied
// or positioned at their end on connect. If the file exists but may not be written it is
// connected for reading only, and the first write request fails with the run-time error
// "Cannot write to file opened for READ". Records are buffered; whenever the program ends
// (close, normal end, run-time error report, stop) a file that received at least one record
// holds exactly the records written through this connection, and a file that was connected
// but never written keeps its old contents.
//
// Every failure ends the run with a run-time error report (see report.h); a call that
// returns has succeeded.
#pragma once

#include <complex>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "matdiag/textio/record.h"

namespace matdiag::textio {

inline constexpr int kInputUnit = 4;     // the input file matrix.in
inline constexpr int kStdoutUnit = 6;    // standard output, connected before the program starts
inline constexpr int kResultUnit = 8;    // the result file matrix.out
inline constexpr int kListingUnit = 15;  // the listing file matrix.txt

// A unit number together with the source location of the statement that uses it. Built
// implicitly from an int at the call site, so run-time error reports name the caller's line.
struct UnitRef {
  int unit;
  std::source_location where;
  UnitRef(int u, std::source_location w = std::source_location::current()) : unit(u), where(w) {}
};

// Connects the output file `name` (trailing blanks ignored) to the unit.
void open_output(UnitRef u, std::string_view name);

// Ends the connection of a unit: the records reach the file, which is cut after the last
// record written (if any was written), and the unit becomes free. The standard output unit
// is only flushed. Closing a unit that is not connected does nothing.
void close_unit(UnitRef u);

// Writes one finished record body (the CR LF terminator is added here) as one write request.
void write_record(UnitRef u, std::string_view body);

// One free-form write request: the items rendered as list items into one record.
// Items: text (std::string_view, const char*), std::int32_t/int, double, std::complex<double>.
template <class... Items>
void write_list(UnitRef u, const Items&... items) {
  ListRecord r;
  (r.add(items), ...);
  write_record(u, r.view());
}

// One edited write request under a compiled edit format.
template <class... Items>
void write_edited(UnitRef u, const EditFormat& format, const Items&... items) {
  EditedRecord r(format);
  (r.add(items), ...);
  write_record(u, r.finish());
}

// Flushes and closes every connected unit, as at any end of the program. Run by
// run_program() (report.h); tests that drive units directly may call it too.
void close_all_units();

}  // namespace matdiag::textio
