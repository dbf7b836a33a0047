/*
 * Turns the order into thread counts, with one threshold per phase.
 */
#include "thread_plan.h"

#include <algorithm>

namespace matdiag::driver {

ThreadPlan plan_threads(std::int32_t n, int threads) {
  const int t = std::max(threads, 1);
  // Order 250 with 4 threads gives {1, 4, 1}.
  return ThreadPlan{n >= kThreadedReadOrder ? t : 1, n >= kThreadedFormatOrder ? t : 1,
                    n >= kThreadedSolveOrder ? t : 1};
}

}  // namespace matdiag::driver
