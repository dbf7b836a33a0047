// The worker threads of one solver call (thread_team.h).
#include "thread_team.h"

#include <exception>
#include <new>

#if defined(__linux__)
#include <sched.h>
#endif

namespace matdiag::detail {

int available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int requested_threads(int requested) { return requested >= 1 ? requested : available_cores(); }

// Storage that cannot be had, or a thread that the system refuses, leaves fewer members (the
// calling thread alone at worst); no exception leaves the constructor.
ThreadTeam::ThreadTeam(int size) {
  if (size <= 1) return;
  stages_.reset(new (std::nothrow) PaddedCounter[2 * static_cast<std::size_t>(size)]);
  workers_.reset(new (std::nothrow) std::thread[static_cast<std::size_t>(size - 1)]);
  if (stages_ == nullptr || workers_ == nullptr) return;
  for (int t = 1; t < size; ++t) {
    // Starting a thread may throw (its start-up storage refused, or the system's refusal).
    try {
      workers_[static_cast<std::size_t>(t - 1)] = std::thread([this, t] { work(t); });
    } catch (const std::exception&) {
      break;  // the work is shared among the members that did start
    }
    ++workers_started_;
  }
}

ThreadTeam::~ThreadTeam() {
  if (workers_started_ == 0) return;
  stop_ = true;
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (int t = 0; t < workers_started_; ++t) workers_[static_cast<std::size_t>(t)].join();
}

void ThreadTeam::dispatch(void (*call)(void*, int), void* context) {
  call_ = call;
  context_ = context;
  running_.store(workers_started_, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  call(context, 0);
  for (int left = running_.load(std::memory_order_acquire); left != 0;
       left = running_.load(std::memory_order_acquire)) {
    running_.wait(left, std::memory_order_acquire);
  }
}

void ThreadTeam::barrier() {
  if (workers_started_ == 0) return;
  const unsigned round = rounds_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) == size() - 1) {
    arrived_.store(0, std::memory_order_relaxed);
    rounds_.fetch_add(1, std::memory_order_release);
    rounds_.notify_all();
    return;
  }
  for (int polls = 0; rounds_.load(std::memory_order_acquire) == round; ++polls) {
    if (polls < kSpinPolls) {
      spin_pause();
    } else {
      rounds_.wait(round, std::memory_order_acquire);
    }
  }
}

void ThreadTeam::work(int member) {
  unsigned seen = 0;
  for (;;) {
    generation_.wait(seen, std::memory_order_acquire);
    seen = generation_.load(std::memory_order_acquire);
    if (stop_) return;
    call_(context_, member);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
  }
}

}  // namespace matdiag::detail
