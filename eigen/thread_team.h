// Worker threads for one call of the solver, and the static partitions of work among them.
//
// A team lives for one call: its threads are started by the constructor and joined by the
// destructor, so the library keeps no threads or state between calls. Work is handed out in
// fixed, contiguous ranges that depend only on the amount of work and the team's size, and no
// result is ever combined from partial results of several threads: every number is computed
// by one thread with the operations of the serial code, so results do not depend on the
// thread count.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>

namespace matdiag::detail {

// The processors this process may run on (its CPU affinity), at least 1.
int available_cores();

// The number of threads a request means: requested >= 1 as given, otherwise (0 or negative)
// available_cores().
int requested_threads(int requested);

// Member t's share [begin, end) of count items split into parts contiguous ranges whose sizes
// differ by at most one, in member order.
struct Range {
  int begin, end;
};
inline Range share(int count, int parts, int t) {
  const long long c = count;
  return Range{static_cast<int>(c * t / parts), static_cast<int>(c * (t + 1) / parts)};
}

// One moment of a busy wait: tells the processor that this thread spins.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls of a wait before the thread goes to sleep: waits inside one solver step are short
// (microseconds) while every member has a processor, so they are spun; a member that lost its
// processor to another process makes the others sleep soon.
constexpr int kSpinPolls = 2000;

// A count that one thread raises and others wait for, for work that flows through a fixed
// sequence of stages (a pipeline): the producer publishes "stages before this one are done",
// a consumer waits until the count reaches the stage it needs.
class StageCounter {
 public:
  void reset() { done_.store(0, std::memory_order_relaxed); }
  void publish(int stages_done) {
    done_.store(stages_done, std::memory_order_release);
    done_.notify_all();
  }
  // Returns once the count has reached `stages`; the number of polls that took (0: none,
  // the count was there), a measure of the time waited.
  int wait_for(int stages) const {
    int seen = done_.load(std::memory_order_acquire);
    int polls = 0;
    for (; seen < stages; ++polls) {
      if (polls < kSpinPolls) {
        spin_pause();
      } else {
        done_.wait(seen, std::memory_order_acquire);
      }
      seen = done_.load(std::memory_order_acquire);
    }
    return polls;
  }

 private:
  std::atomic<int> done_{0};
};

class ThreadTeam {
 public:
  // A team of size members: the calling thread and size - 1 workers (none when size <= 1).
  // Fewer workers when the system refuses to start one; size() tells.
  explicit ThreadTeam(int size);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int size() const { return workers_started_ + 1; }

  // Calls f(t) for every member t = 0 .. size()-1, member 0 on the calling thread, and returns
  // when all have returned; what the members wrote is then visible to the caller. f must not
  // throw.
  template <class F>
  void run(F&& f) {
    if (workers_started_ == 0) {
      f(0);
      return;
    }
    using Fn = std::remove_reference_t<F>;
    dispatch([](void* context, int t) { (*static_cast<Fn*>(context))(t); },
             const_cast<void*>(static_cast<const void*>(&f)));
  }

  // Inside run(), when every member calls it: returns once all members have arrived, and what
  // each member wrote before it is then visible to all.
  void barrier();

  // Member t's stage counter, for pipelines among the members inside run() of a team of more
  // than one member; all start at 0.
  StageCounter& stages(int t) { return stages_[static_cast<std::size_t>(t)].counter; }
  // Member t's second counter, for a pipeline whose members also hand work to each other
  // (all start at 0).
  StageCounter& handovers(int t) { return stages_[static_cast<std::size_t>(size() + t)].counter; }

 private:
  void dispatch(void (*call)(void*, int), void* context);
  void work(int member);

  std::unique_ptr<std::thread[]> workers_;  // size - 1 threads, the first workers_started_ running
  int workers_started_ = 0;
  void (*call_)(void*, int) = nullptr;
  void* context_ = nullptr;
  bool stop_ = false;
  std::atomic<unsigned> generation_{0};  // one more for every job (and for the stop)
  std::atomic<int> running_{0};          // workers still in the current job

  // barrier(): members arrived in the current round, and the rounds completed.
  alignas(64) std::atomic<int> arrived_{0};
  alignas(64) std::atomic<unsigned> rounds_{0};
  struct alignas(64) PaddedCounter {
    StageCounter counter;
  };
  std::unique_ptr<PaddedCounter[]> stages_;  // stages(t), then handovers(t)
};

}  // namespace matdiag::detail
