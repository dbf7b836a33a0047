#include "thread_plan.h"

#include <algorithm>

namespace matdiag::driver {

ThreadPlan plan_threads(std::int32_t n, int threads) {
  const int t = n >= kThreadedOrder ? std::max(threads, 1) : 1;
  return ThreadPlan{t, t, t};
}

}  // namespace matdiag::driver
