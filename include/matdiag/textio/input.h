// Free-form reads from an input file connected to a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "matdiag/textio/scanner.h"
#include "matdiag/textio/unit.h"

namespace matdiag::textio {

// Connects the existing file `name` (trailing blanks ignored) to the unit for reading.
// A missing, unreadable or otherwise unopenable file ends the run with the run-time error
// report for a failed open ("File '%s' does not exist", ...).
void open_input(UnitRef u, std::string_view name);

// One free-form read: fills the items in order from the unit's next record(s). Items that
// get a null value keep their contents. A malformed value or the end of the file ends the
// run with the run-time error report naming the item number. Closing: close_unit().
void read_list(UnitRef u, std::initializer_list<InputItem> items);

// An upper bound on the number of further free-form reads that can still succeed on the
// input unit: every successful read ends its line (consuming a line feed) or meets the end
// of the file, after which no read succeeds. So: line feeds left after the current position + 1.
// (A carriage return not followed by a line feed can also finish a read's line, so such
// carriage returns count as line feeds here; files without them get exactly the number above.)
// 0 when no file is connected to the unit for input.
std::size_t remaining_reads_bound(UnitRef u);

}  // namespace matdiag::textio
