// Work in chunks that several threads produce ahead and the calling thread consumes in order:
// the records of a file formatted by threads and written in order, or an input parsed ahead
// by threads and taken in order. What the consumer sees is what a serial run would give.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace matdiag::textio {

// Produces chunks 0 .. count-1 and consumes them in order:
//   produce(k, chunk)  fills chunk k (a Chunk that held an earlier chunk, or a new one);
//                      called on one of `threads` threads (the calling thread, while it
//                      waits for the chunk it consumes next, and threads - 1 started here),
//                      several chunks at a time, at most two chunks per thread ahead of the
//                      consumer (on the calling thread alone when threads <= 1 or
//                      count <= 1, or no thread can be started);
//   consume(k, chunk)  called on the calling thread for k = 0, 1, ... in order, each once
//                      chunk k is produced; returning false ends the work there.
// An exception from consume(k) ends the call: production stops, every thread started here has
// ended, and the exception propagates; no later chunk is consumed. An exception from
// produce(k) propagates the same way when chunk k's turn to be consumed comes, so every chunk
// before it is consumed first, as in a serial run.
template <class Chunk>
void produce_in_order(std::int64_t count, int threads,
                      const std::function<void(std::int64_t, Chunk&)>& produce,
                      const std::function<bool(std::int64_t, Chunk&)>& consume);

namespace detail {

// The chunks in flight between the producing threads and the consumer. Chunk k lives in slot
// k % slots; a thread takes chunk k only when chunk k - slots, the slot's last occupant, has
// been consumed. One mutex guards the counters and the slots' states; a chunk is filled and
// consumed outside it, by one thread at a time.
template <class Chunk>
class ChunkPipeline {
 public:
  using Produce = std::function<void(std::int64_t, Chunk&)>;
  using Consume = std::function<bool(std::int64_t, Chunk&)>;

  // Chunks in flight for a team of `threads` threads, the calling thread among them.
  ChunkPipeline(std::int64_t count, int threads, const Produce& produce)
      : count_(count), produce_(produce), slots_(static_cast<std::size_t>(threads) * 2) {}

  // Starts up to `threads` producing threads besides the calling one; returns how many
  // started.
  int start(int threads) {
    try {
      for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { produce_chunks(); });
    } catch (const std::system_error&) {
      // The threads already started do the work.
    }
    return static_cast<int>(workers_.size());
  }

  // Stops the producing threads after their current chunk and waits for them.
  ~ChunkPipeline() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& w : workers_) w.join();
  }

  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  // Consumes every chunk in order as it becomes ready, producing chunks itself while the
  // next one is not; rethrows a production failure at its chunk's turn.
  void consume_all(const Consume& consume) {
    for (std::int64_t k = 0; k < count_; ++k) {
      Slot& s = slot(k);
      for (;;) {
        std::int64_t c;
        {
          std::unique_lock lock(mutex_);
          if (s.ready && s.chunk == k) break;
          if (!may_take()) {
            changed_.wait(lock, [&] { return (s.ready && s.chunk == k) || may_take(); });
            if (s.ready && s.chunk == k) break;
          }
          c = next_++;
        }
        produce_one(c);
      }
      if (s.error) std::rethrow_exception(s.error);
      if (!consume(k, s.value)) return;
      {
        std::lock_guard lock(mutex_);
        s.ready = false;
        ++consumed_;
      }
      changed_.notify_all();
    }
  }

 private:
  // Each slot on cache lines of its own: a thread filling one slot's chunk updates its
  // members (sizes, ends) record by record, and must not share a line with another's.
  struct alignas(128) Slot {
    Chunk value;
    std::int64_t chunk = -1;
    bool ready = false;  // value holds chunk, produced (or error says why not)
    std::exception_ptr error;
  };

  Slot& slot(std::int64_t k) {
    return slots_[static_cast<std::size_t>(k % static_cast<std::int64_t>(slots_.size()))];
  }

  // Whether a chunk is left to produce and its slot is free. Called with the mutex held.
  bool may_take() const {
    return next_ < count_ && next_ < consumed_ + static_cast<std::int64_t>(slots_.size());
  }

  // Produces chunk k into its slot and marks it ready (with the failure, if any).
  void produce_one(std::int64_t k) {
    Slot& s = slot(k);
    std::exception_ptr error;
    try {
      produce_(k, s.value);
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

  void produce_chunks() {
    for (;;) {
      std::int64_t k;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= count_ || may_take(); });
        if (stop_ || next_ >= count_) return;
        k = next_++;
      }
      produce_one(k);
    }
  }

  const std::int64_t count_;
  const Produce& produce_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t next_ = 0;      // the next chunk to be produced
  std::int64_t consumed_ = 0;  // chunks consumed
  bool stop_ = false;
};

}  // namespace detail

template <class Chunk>
void produce_in_order(std::int64_t count, int threads,
                      const std::function<void(std::int64_t, Chunk&)>& produce,
                      const std::function<bool(std::int64_t, Chunk&)>& consume) {
  const int team = static_cast<int>(std::min<std::int64_t>(threads, count));
  if (team > 1) {
    detail::ChunkPipeline<Chunk> pipeline(count, team, produce);
    if (pipeline.start(team - 1) > 0) return pipeline.consume_all(consume);
  }
  Chunk chunk;
  for (std::int64_t k = 0; k < count; ++k) {
    produce(k, chunk);
    if (!consume(k, chunk)) return;
  }
}

}  // namespace matdiag::textio
