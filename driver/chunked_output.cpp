#include "chunked_output.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace matdiag::driver {

namespace {

using FormatFn = std::function<void(std::int64_t, textio::RecordBlock&)>;
using WriteFn = std::function<void(std::int64_t, const textio::RecordBlock&)>;

// Chunks formatted ahead per formatting thread.
constexpr std::int64_t kSlotsPerThread = 2;

// The chunks in flight between the formatting threads and the writer. Chunk k lives in slot
// k % slots.size(); a thread takes chunk k only when chunk k - slots.size(), the slot's last
// occupant, has been written. One mutex guards the counters and the slots' states; a block is
// filled and written outside it, by one thread at a time.
class Pipeline {
 public:
  Pipeline(std::int64_t count, int threads, const FormatFn& format)
      : count_(count),
        format_(format),
        slots_(static_cast<std::size_t>(threads) * kSlotsPerThread) {}

  // Starts up to `threads` formatting threads; returns how many started.
  int start(int threads) {
    try {
      for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { format_chunks(); });
    } catch (const std::system_error&) {
      // The threads already started do the work.
    }
    return static_cast<int>(workers_.size());
  }

  // Stops the formatting threads after their current chunk and waits for them.
  ~Pipeline() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& w : workers_) w.join();
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Writes every chunk in order as it becomes ready; rethrows a formatting failure at its
  // chunk's turn.
  void write_all(const WriteFn& write) {
    for (std::int64_t k = 0; k < count_; ++k) {
      Slot& s = slot(k);
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return s.ready && s.chunk == k; });
      }
      if (s.error) std::rethrow_exception(s.error);
      write(k, s.block);
      {
        std::lock_guard lock(mutex_);
        s.ready = false;
        ++written_;
      }
      changed_.notify_all();
    }
  }

 private:
  struct Slot {
    textio::RecordBlock block;
    std::int64_t chunk = -1;
    bool ready = false;  // block holds chunk, formatted (or error says why not)
    std::exception_ptr error;
  };

  Slot& slot(std::int64_t k) {
    return slots_[static_cast<std::size_t>(k % static_cast<std::int64_t>(slots_.size()))];
  }

  void format_chunks() {
    const auto in_flight = static_cast<std::int64_t>(slots_.size());
    for (;;) {
      std::int64_t k;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return stop_ || next_ >= count_ || next_ < written_ + in_flight; });
        if (stop_ || next_ >= count_) return;
        k = next_++;
      }
      Slot& s = slot(k);
      std::exception_ptr error;
      s.block.clear();
      try {
        format_(k, s.block);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        s.chunk = k;
        s.error = error;
        s.ready = true;
      }
      changed_.notify_all();
    }
  }

  const std::int64_t count_;
  const FormatFn& format_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t next_ = 0;     // the next chunk to be formatted
  std::int64_t written_ = 0;  // chunks written
  bool stop_ = false;
};

void write_serially(std::int64_t count, const FormatFn& format, const WriteFn& write) {
  textio::RecordBlock block;
  for (std::int64_t k = 0; k < count; ++k) {
    block.clear();
    format(k, block);
    write(k, block);
  }
}

}  // namespace

std::int64_t Chunking::rows_per_chunk(std::int64_t row_length) const {
  if (row_length <= 0) return 1;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(records) / row_length);
}

void write_in_order(std::int64_t count, const Chunking& chunking, const FormatFn& format,
                    const WriteFn& write) {
  const int threads = static_cast<int>(std::min<std::int64_t>(chunking.threads, count));
  if (threads <= 1) return write_serially(count, format, write);
  Pipeline pipeline(count, threads, format);
  if (pipeline.start(threads) == 0) return write_serially(count, format, write);
  pipeline.write_all(write);
}

}  // namespace matdiag::driver
