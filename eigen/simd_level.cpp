// The SIMD level the phases of eigch use on this processor.
#include "phases.h"

namespace matdiag::detail {

SimdLevel best_simd_level() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) {
    return __builtin_cpu_supports("avx512f") ? SimdLevel::kAvx512 : SimdLevel::kAvx2;
  }
#endif
  return SimdLevel::kSse2;
}

}  // namespace matdiag::detail
