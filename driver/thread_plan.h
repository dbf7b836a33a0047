// How many threads each phase of a run gets, chosen by the order once the header is read.
#pragma once

#include <algorithm>
#include <cstdint>

namespace matdiag::driver {

// The orders from which each phase shares its work among threads; below them a phase's work
// is too small to pay for starting threads and handing work over, and on a machine with few
// processors members that wait take processor time from those that work. Measured on two
// cores of a virtual machine, whole runs, interleaved, 15-16 runs each, the fastest and the
// median against the run on one thread:
//   formatting alone    order 150: 1.01, 1.17; 200: 0.99, 1.14; 250: 0.92, 0.98; 300: 0.93, 0.88
//   reading ahead alone order 250: 1.19, 1.15; 300: 1.01, 1.03
//   solving alone       order 250: 1.03, 1.05; 300: 0.97, 0.95
//   every phase         order 300: 0.90, 0.94; 400: 0.84, 0.91 (reading ahead left out: 0.88,
//                       0.93); 1000: 0.82, 0.81 (reading ahead left out: 0.90, 0.88)
// With the processors on different dies of the host (a cache line's round trip about 450 ns
// against 100-190 ns on one die) a hand-over costs more; the fields were then about twice as
// cheap as when formatting first paid from order 150.
// bench/run_speed_table.sh measures the default against one thread on both sides of them.
inline constexpr std::int32_t kThreadedFormatOrder = 250;
inline constexpr std::int32_t kThreadedReadOrder = 300;
inline constexpr std::int32_t kThreadedSolveOrder = 300;
// From this order on every phase shares its work.
inline constexpr std::int32_t kThreadedOrder =
    std::max({kThreadedFormatOrder, kThreadedReadOrder, kThreadedSolveOrder});

// Threads of each phase; 1 means the calling thread alone. Files, reports and results are
// the same for every plan.
struct ThreadPlan {
  int read = 1;    // parse the element records ahead (textio::ReadAhead)
  int format = 1;  // format the records of the output files in chunks (Chunking)
  int solve = 1;   // the solver's team (eigch_parallel)
};

// The plan for order n with `threads` threads at hand (>= 1): each phase gets them from its
// own order above on, none below.
ThreadPlan plan_threads(std::int32_t n, int threads);

}  // namespace matdiag::driver
