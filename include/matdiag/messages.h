// Where the message records of the library routines go.
//
// eigch, eigcab and mtxcnv report invalid arguments and the like by one message record each
// (its characters, without a line terminator) handed to a message sink. The sink in force for
// a call is the innermost ScopedMessageSink of the calling thread, or else the process
// default, which at start writes each record to standard output (write_message_to_stdout).
//
// Nothing a sink does reaches the caller of the routine: an exception thrown by a sink is
// dropped there, and the routine still sets ierr and returns. So a record that cannot be
// delivered (standard output closed, a full device) is lost, never an error of the call.
//
// Capturing the messages of one call:
//   std::string text;
//   {
//     matdiag::ScopedMessageSink capture([&](std::string_view r) { text += r; });
//     matdiag::eigch(...);
//   }
#pragma once

#include <functional>
#include <string_view>

namespace matdiag {

// Receives one message record: its characters, without the line terminator. An empty
// MessageSink discards the records.
using MessageSink = std::function<void(std::string_view record)>;

// The sink in force at start: writes the record and CR LF to standard output (file
// descriptor 1) with one write call, records of concurrent calls one after the other. A write
// the system refuses loses the record; nothing is reported.
void write_message_to_stdout(std::string_view record) noexcept;

// Makes `sink` the process default, in force on every thread without a ScopedMessageSink, and
// returns the default it replaces. The default may be replaced while other threads make
// library calls; a call in progress may still deliver to the previous one. The default is
// called from every thread that has no scoped sink, possibly at the same time.
MessageSink set_default_message_sink(MessageSink sink);

// Routes the messages of the library calls that the constructing thread makes to `sink`
// (an empty sink silences them) for the lifetime of the object; the sink is called on that
// thread only. Guards nest: the innermost one is in force, and destroying it restores the
// one before. Destroy them in the reverse order of construction, on the constructing thread.
class ScopedMessageSink {
 public:
  explicit ScopedMessageSink(MessageSink sink);
  ~ScopedMessageSink();
  ScopedMessageSink(const ScopedMessageSink&) = delete;
  ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

 private:
  MessageSink sink_;
  const MessageSink* enclosing_;  // the sink of the enclosing guard, or null
};

}  // namespace matdiag
