// Seeded random matrices for the tests and the benchmarks: a fixed, library-independent
// sequence (splitmix64), so the same seed gives the same matrix on every machine.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace matdiag::testing_support {

// splitmix64.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1), a multiple of 2^-52.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }

 private:
  std::uint64_t state_;
};

// An n-by-n Hermitian matrix held in full (both triangles), column-major, with entries
// uniform in the unit square and a real diagonal. The lower triangle is drawn column by
// column, the real part of each element before its imaginary part.
inline std::vector<std::complex<double>> random_hermitian_entries(int n, std::uint64_t seed) {
  SplitMix rng(seed);
  const std::size_t order = static_cast<std::size_t>(n);
  std::vector<std::complex<double>> a(order * order);
  for (std::size_t j = 0; j < order; ++j) {
    for (std::size_t i = j; i < order; ++i) {
      const double re = rng.uniform();
      const double im = i == j ? 0.0 : rng.uniform();
      a[i + j * order] = {re, im};
      a[j + i * order] = {re, -im};
    }
  }
  return a;
}

}  // namespace matdiag::testing_support
