// The benchmarks' input: a full Hermitian matrix (both triangles), column-major, entries
// uniform in the unit square, from the tests' seeded sequence with a seed fixed by the order.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "support/random_matrix.h"

inline std::vector<std::complex<double>> random_hermitian(int n) {
  return matdiag::testing_support::random_hermitian_entries(
      n, 0x5EED0000u + static_cast<std::uint64_t>(n));
}
