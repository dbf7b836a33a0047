// Free-form reads from an input file connected to a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "matdiag/textio/scanner.h"
#include "matdiag/textio/unit.h"

namespace matdiag::textio {

// Connects the existing file `name` (trailing blanks ignored) to the unit for reading; a
// previous input connection of the unit ends first. The file's contents are taken once, at
// the open (mapped when it is a regular file, read to its end otherwise; a read error counts
// as the end of the file), and the file is never written. A missing, unreadable or otherwise
// unopenable file ends the run with the run-time error report for a failed open ("File '%s'
// does not exist", "Permission denied trying to open file '%s'", "'%s' is a directory", or
// the system's text), whose location line has the short form (no file connected).
void open_input(UnitRef u, std::string_view name);

// One free-form read (see scanner.h): fills the items in order from the unit's next
// record(s). Items that get a null value keep their contents. A malformed value or the end
// of the file ends the run with the run-time error report naming the item number, its
// location line naming the unit's file; so does a read on a unit with no file connected for
// reading ("Unit %d is not connected for reading"). Closing: close_unit().
void read_list(UnitRef u, std::initializer_list<InputItem> items);

}  // namespace matdiag::textio
