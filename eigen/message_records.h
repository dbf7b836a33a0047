// Rendering of the library routines' message records, handed to the message sink
// (matdiag/messages.h). Nothing here lets an exception out: a record that cannot be built is
// lost like one that cannot be written, and the routine goes on.
#pragma once

#include <string_view>

#include "matdiag/messages.h"
#include "matdiag/textio/record.h"

namespace matdiag::detail {

// Hands one record to the sink in force on this thread (the innermost ScopedMessageSink, else
// the process default); what the sink throws is dropped. Every message record of the library
// routines goes through here.
void deliver_message(std::string_view record) noexcept;

// One free-form record of the items (texts, 32-bit integers) to the sink in force.
template <class... Items>
void send_list_message(const Items&... items) noexcept {
  try {
    textio::ListRecord record;
    (record.add(items), ...);
    deliver_message(record.view());
  } catch (...) {}
}

// One edited record of the items under the edit format `format` to the sink in force. The
// format is compiled at each message; messages are rare.
template <class... Items>
void send_edited_message(const char* format, const Items&... items) noexcept {
  try {
    const textio::EditFormat compiled(format);
    textio::EditedRecord record(compiled);
    (record.add(items), ...);
    deliver_message(record.finish());
  } catch (...) {}
}

}  // namespace matdiag::detail
