// The C++ interface's time per call, the peer of the Python package's in python_bench.py:
//   interface_time ORDER REPEATS   prints the least seconds of one eigenpairs() call (all
//                                  pairs, one thread) over REPEATS calls: wall clock, then
//                                  processor time of the process (steadier on a busy machine)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "matdiag/hermitian.h"
#include "random_hermitian.h"

namespace {

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: interface_time ORDER REPEATS\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int repeats = std::atoi(argv[2]);
  const auto a = random_hermitian(n);
  double best = 1e300, best_cpu = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_seconds();
    const matdiag::EigenResult result = matdiag::eigenpairs(a, n);
    const double cpu = process_seconds() - cpu_start;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.values.empty()) return 3;
    best = std::min(best, seconds);
    best_cpu = std::min(best_cpu, cpu);
  }
  std::printf("%.9f %.9f\n", best, best_cpu);
  return 0;
}
