// The message sinks of the library routines (matdiag/messages.h).
#include "matdiag/messages.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "matdiag/textio/write_all.h"
#include "message_records.h"

namespace matdiag {

namespace {

using textio::write_all;

// The sink of the innermost ScopedMessageSink of this thread, or null.
thread_local const MessageSink* innermost_scoped_sink = nullptr;

// The process default. Null stands for write_message_to_stdout, so that no allocation is
// needed before a default is set. Held by shared_ptr so that a sink being called stays alive
// when another thread replaces the default meanwhile.
struct DefaultSink {
  std::mutex mutex;
  std::shared_ptr<const MessageSink> sink;
};

DefaultSink& default_sink() {
  static DefaultSink d;
  return d;
}

// Serializes the writes of write_message_to_stdout, so records never mix.
std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

void write_message_to_stdout(std::string_view record) noexcept {
  // Message records are short; a longer one is written in two parts.
  constexpr std::size_t kStackRecord = 512;
  std::lock_guard lock(stdout_mutex());
  if (record.size() + 2 <= kStackRecord) {
    char line[kStackRecord];
    std::memcpy(line, record.data(), record.size());
    line[record.size()] = '\r';
    line[record.size() + 1] = '\n';
    write_all(STDOUT_FILENO, line, record.size() + 2);
  } else {
    write_all(STDOUT_FILENO, record.data(), record.size());
    write_all(STDOUT_FILENO, "\r\n", 2);
  }
}

MessageSink set_default_message_sink(MessageSink sink) {
  auto replacement = std::make_shared<const MessageSink>(std::move(sink));
  DefaultSink& d = default_sink();
  std::shared_ptr<const MessageSink> previous;
  {
    std::lock_guard lock(d.mutex);
    previous = std::exchange(d.sink, std::move(replacement));
  }
  if (previous == nullptr) return MessageSink(&write_message_to_stdout);
  return *previous;
}

ScopedMessageSink::ScopedMessageSink(MessageSink sink)
    : sink_(std::move(sink)), enclosing_(innermost_scoped_sink) {
  innermost_scoped_sink = &sink_;
}

ScopedMessageSink::~ScopedMessageSink() { innermost_scoped_sink = enclosing_; }

void detail::deliver_message(std::string_view record) noexcept {
  try {
    if (const MessageSink* scoped = innermost_scoped_sink) {
      if (*scoped) (*scoped)(record);
      return;
    }
    DefaultSink& d = default_sink();
    std::shared_ptr<const MessageSink> sink;
    {
      std::lock_guard lock(d.mutex);
      sink = d.sink;
    }
    if (sink == nullptr) {
      write_message_to_stdout(record);
    } else if (*sink) {
      (*sink)(record);
    }
  } catch (...) {
    // A sink's failure loses the record; the library routine goes on and returns.
  }
}

}  // namespace matdiag
