// Free-form reads from an input file connected to a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How read_records() parses ahead: `threads` threads (<= 1: none), each taking the input in
// pieces of about `bytes` bytes that begin at line starts. The default keeps a piece and its
// values in a processor's cache until they are taken.
struct ReadAhead {
  int threads = 1;
  std::size_t bytes = std::size_t{128} << 10;
};

// `count` free-form reads of the same items on the unit, after_each(k) called after read k
// (k = 0 .. count-1) with the items holding its values: the same values, reports and position
// as count calls of read_list(u, items), each followed by after_each(k). With
// ahead.threads > 1, threads parse the rest of the input ahead in pieces, each piece with a
// scanner of its own from its first line; the reads they did are taken in order where they
// begin exactly where the read before ended and gave every item a value (so that nothing
// depends on what the items held before). Every other read (null values, a record that
// continues over the piece's end, a failure) is made by the calling thread in its turn,
// exactly as read_list makes it. after_each must not use the unit, nor may another thread
// while the reads last; an exception from after_each ends the reads there and propagates.
void read_records(UnitRef u, std::int64_t count, std::initializer_list<InputItem> items,
                  const ReadAhead& ahead, const std::function<void(std::int64_t)>& after_each);

}  // namespace matdiag::textio
