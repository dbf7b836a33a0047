// Column-major storage as the tests and benchmarks address it: element (i, j), 1-based, with
// a leading dimension, and orders and counts (never negative) as container sizes.
#pragma once

#include <cstddef>

namespace matdiag::testing_support {

// The offset of element (i, j), 1-based, in column-major storage with leading dimension ld.
inline std::size_t offset(int i, int j, int ld) {
  return static_cast<std::size_t>(i - 1) +
         static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld);
}

// An order, a leading dimension or a count of elements as a size (the value is not negative).
inline std::size_t to_size(int n) { return static_cast<std::size_t>(n); }

}  // namespace matdiag::testing_support
