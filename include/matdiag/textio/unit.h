// Units: the small numbers by which the text-record layer knows its files and console
// streams, and the write requests made on them.
//
// Output files are connected for reading and writing: created when missing (mode 0666 less
// the umask), never emptied or positioned at their end on connect, so writing starts at the
// beginning of the file. If the file exists but may not be written it is connected for
// reading only, and the first write request fails with the run-time error "Cannot write to
// file opened for READ".
//
// The first write request on a regular file empties it; records for a regular file are
// buffered per unit (kOutputBufferSize bytes) and reach the file when the buffer is full and
// when the unit is closed (every end of a run closes every unit: run_with_report() in
// report.h); a device or pipe gets each record at once and is never emptied. So at every
// moment a regular file holds either its old contents, when no record has been written
// through this connection, or a prefix of this connection's records, even when the program
// is killed or a write is refused part way (a full disk); after a close, all of them.
//
// Standard output (unit 6) and standard error (unit 0) are always connected: each record is
// written straight away with one write(2) call, under a lock, so records written from two
// threads never mix. They are never closed.
//
// Every failure ends the run with a run-time error report (see report.h); a call that
// returns has succeeded.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "matdiag/textio/record.h"

namespace matdiag::textio {

inline constexpr int kStderrUnit = 0;  // standard error, always connected
inline constexpr int kStdoutUnit = 6;  // standard output, always connected

// A unit number together with the source location of the statement that uses it. Built
// implicitly from an int at the call site, so run-time error reports name the caller's line.
struct UnitRef {
  int unit;
  std::source_location where;
  UnitRef(int u, std::source_location w = std::source_location::current()) : unit(u), where(w) {}
};

// Bytes of records an output unit collects before they are written to its file.
inline constexpr std::size_t kOutputBufferSize = 64 * 1024;

// Connects the output file `name` (trailing blanks ignored) to the unit, after ending any
// connection the unit had. A file that cannot be opened ends the run with the report for a
// failed open: "File '%s' does not exist", "Permission denied trying to open file '%s'",
// "'%s' is a directory" or the operating system's text.
void open_output(UnitRef u, std::string_view name);

// Ends the connection of a unit: the buffered records reach the file and the unit becomes
// free; an input unit is closed too. Units 0 and 6 write every record at once and stay
// connected. Closing a unit that is not connected does nothing.
void close_unit(UnitRef u);

// Writes one finished record body (the CR LF terminator is added here) as one write request.
// A unit without a connection other than 0 and 6 is a run-time error ("Unit %d is not
// connected"), and so is a write the operating system refuses (its own text, e.g. "No space
// left on device"), reported when the buffered records are written out.
void write_record(UnitRef u, std::string_view body);

// The records of `block` in order, each written as write_record() writes it, under one lock:
// the same bytes, and a failure stops at the record that meets it, reported as that record's
// write request would be (at `u`), with the records before it written.
void write_records(UnitRef u, const RecordBlock& block);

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

// Flushes and closes every connected unit, as at any end of a run, input units
// included; afterwards no unit is connected but 0 and 6. Every unit is closed even when one
// fails; the first failure is then reported, located at the last write request on that unit
// (or at the call when there was none). Run by run_with_report() (report.h); tests that drive
// units directly may call it too.
void close_all_units(std::source_location where = std::source_location::current());

// The name of the file connected for output to the unit (as opened, trailing blanks
// removed), or nothing when the unit has no output file.
std::optional<std::string> output_file_name(int unit);

}  // namespace matdiag::textio
