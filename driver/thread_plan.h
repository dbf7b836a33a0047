// How many threads each phase of a run gets, chosen by the order once the header is read.
#pragma once

#include <algorithm>
#include <cstdint>

namespace matdiag::driver {

// The orders from which each phase shares its work among threads; below them a phase's work
// is too small to pay for starting threads and handing work over, and on a machine with few
// processors members that wait take processor time from those that work. Measured on two idle
// cores, whole runs, each phase threaded alone against the run on one thread:
//   formatting (chunks of Chunking::kDefaultRecords)  order 150: 1.01 fastest, 1.17 median;
//                                                     200: 0.99, 1.14 (15 runs each; with
//                                                     fields that cost twice as much, 150: 0.89,
//                                                     200: 0.88, 250: 0.80)
//   reading ahead                                     order 200: 0.98-1.01, 250: 0.93
//   solving (eigch_parallel)                          order 200: 1.02-1.05, 250: 0.90
// bench/run_speed_table.sh measures the default against one thread on both sides of them.
inline constexpr std::int32_t kThreadedFormatOrder = 250;
inline constexpr std::int32_t kThreadedReadOrder = 250;
inline constexpr std::int32_t kThreadedSolveOrder = 250;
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
