// How many threads each phase of a run gets, chosen by the order once the header is read.
#pragma once

#include <cstdint>

namespace matdiag::driver {

// The order from which a run's phases share their work among threads. Below it a phase's
// work is a few milliseconds: starting threads, handing chunks over, the extra buffers'
// first-touch page faults and, on a machine with few processors, members that spin while
// waiting take more processor time from the working threads than the sharing saves. On two
// idle cores the default run was slower than the one-thread run from about order 150 to 250
// and took 0.65 of its time at order 1000; on two busy cores the threads cost 10 to 20% more
// processor time at orders 200 to 600 and saved no wall-clock time. bench/run_speed_table.sh
// measures the orders on both sides of it.
inline constexpr std::int32_t kThreadedOrder = 300;

// Threads of each phase; 1 means the calling thread alone. Files, reports and results are
// the same for every plan.
struct ThreadPlan {
  int read = 1;    // parse the element records ahead (textio::ReadAhead)
  int format = 1;  // format the records of the output files in chunks (Chunking)
  int solve = 1;   // the solver's team (eigch_parallel)
};

// The plan for order n with `threads` threads at hand (>= 1): every phase gets them from
// kThreadedOrder on, none below.
ThreadPlan plan_threads(std::int32_t n, int threads);

}  // namespace matdiag::driver
