// How many threads each phase of a run gets, chosen by the order once the header is read.
#pragma once

#include <cstdint>

namespace matdiag::driver {

// The order from which a run's phases share their work among threads. Below it a phase's
// work is a few milliseconds: starting threads, handing chunks over, the extra buffers'
// first-touch page faults and, on a machine with few processors, members that spin while
// waiting take more processor time from the working threads than the sharing saves. So below
// it the whole run is the serial run (measured on two cores: at orders 150 to 250 every
// thread count above one was slower in processor time and no faster in wall time; at order
// 1000 two threads take 0.65 of one thread's time). bench/run_program_bench.sh measures both
// sides of it.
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
