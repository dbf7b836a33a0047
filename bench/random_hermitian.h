// The benchmarks' input: a full Hermitian matrix (both triangles), column-major, entries
// uniform in the unit square, from a fixed splitmix64 sequence seeded by the order.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::complex<double>> random_hermitian(int n) {
  std::uint64_t state = 0x5EED0000u + static_cast<std::uint64_t>(n);
  auto uniform = [&state]() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1p-52 - 1.0;
  };
  const std::size_t order = static_cast<std::size_t>(n);
  std::vector<std::complex<double>> a(order * order);
  for (std::size_t j = 0; j < order; ++j)
    for (std::size_t i = j; i < order; ++i) {
      const double re = uniform(), im = i == j ? 0.0 : uniform();
      a[i + j * order] = {re, im};
      a[j + i * order] = {re, -im};
    }
  return a;
}
