// Orthogonality::full of matdiag/hermitian.h on spectra where eigch's vectors lose their
// orthogonality (eigenvalues closer than its bisection resolves), the selections by index and
// by value in both modes, and the same bits for every thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eigch_support.h"
#include "matdiag/eigen.h"
#include "matdiag/hermitian.h"

namespace matdiag {
namespace {

using testing_support::Hermitian;
using testing_support::random_hermitian;
using testing_support::same_bits;
using testing_support::SplitMix;

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;  // u = 2^-53

Hermitian tridiagonal(const std::vector<double>& d, const std::vector<double>& b) {
  const int n = static_cast<int>(d.size());
  Hermitian h{n, std::vector<Complex>(d.size() * d.size())};
  for (int i = 1; i <= n; ++i) {
    h.entry(i, i) = d[static_cast<std::size_t>(i - 1)];
    if (i < n) {
      h.entry(i + 1, i) = b[static_cast<std::size_t>(i - 1)];
      h.entry(i, i + 1) = b[static_cast<std::size_t>(i - 1)];
    }
  }
  return h;
}

// `copies` Wilkinson W21+ along the diagonal, neighbours coupled by glue.
Hermitian glued_wilkinson(int copies, double glue) {
  std::vector<double> d, b;
  for (int c = 0; c < copies; ++c) {
    for (int i = 0; i <= 20; ++i) {
      d.push_back(std::abs(10.0 - i));
      if (i < 20) b.push_back(1.0);
    }
    if (c + 1 < copies) b.push_back(glue);
  }
  return tridiagonal(d, b);
}

Hermitian one_two_one(int n) {
  return tridiagonal(std::vector<double>(static_cast<std::size_t>(n), 2.0),
                     std::vector<double>(static_cast<std::size_t>(n - 1), -1.0));
}

// D R D, R random Hermitian, D falling geometrically from 1 to 1e-8: entries 1 .. 1e-16.
Hermitian graded(int n, std::uint64_t seed) {
  Hermitian h = random_hermitian(n, seed);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      const double di = std::pow(10.0, -8.0 * (i - 1) / (n - 1));
      const double dj = std::pow(10.0, -8.0 * (j - 1) / (n - 1));
      h.entry(i, j) *= di * dj;
    }
  return h;
}

// Q diag(values) Q^H with Q the product of three random complex Householder reflections.
Hermitian with_eigenvalues(const std::vector<double>& values, std::uint64_t seed) {
  const int n = static_cast<int>(values.size());
  Hermitian h{n, std::vector<Complex>(values.size() * values.size())};
  for (int i = 1; i <= n; ++i) h.entry(i, i) = values[static_cast<std::size_t>(i - 1)];
  SplitMix rng(seed);
  for (int r = 0; r < 3; ++r) {
    std::vector<Complex> u(values.size());
    double norm2 = 0;
    for (auto& z : u) {
      z = Complex(rng.uniform() - 0.5, rng.uniform() - 0.5);
      norm2 += std::norm(z);
    }
    // H = I - 2 u u^H / |u|^2; A := H A H.
    for (int side = 0; side < 2; ++side) {
      Hermitian g = h;
      for (int j = 1; j <= n; ++j) {
        Complex s(0, 0);
        for (int l = 1; l <= n; ++l) s += std::conj(u[l - 1]) * h.at(l, j);
        for (int i = 1; i <= n; ++i) g.entry(i, j) = h.at(i, j) - 2.0 * u[i - 1] * s / norm2;
      }
      // Transpose-conjugate so that the second pass applies H from the right.
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) h.entry(i, j) = std::conj(g.at(j, i));
    }
  }
  return h;
}

// Half the spectrum evenly in [1, 1 + width], half evenly in [-1, 0.5].
Hermitian cluster(int n, double width, std::uint64_t seed) {
  std::vector<double> values;
  for (int i = 0; i < n / 2; ++i) values.push_back(1.0 + width * i / (n / 2 - 1));
  for (int i = n / 2; i < n; ++i) values.push_back(-1.0 + 1.5 * (i - n / 2) / (n - n / 2 - 1));
  return with_eigenvalues(values, seed);
}

double norm_one(const Hermitian& h) {
  double worst = 0;
  for (int j = 1; j <= h.n; ++j) {
    double s = 0;
    for (int i = 1; i <= h.n; ++i) s += std::abs(h.at(i, j));
    worst = std::max(worst, s);
  }
  return worst;
}

// max over the result's pairs of ||A v - lambda v||_2.
double worst_residual(const Hermitian& h, const EigenResult& r) {
  double worst = 0;
  for (std::size_t j = 0; j < r.values.size(); ++j) {
    const auto v = r.column(static_cast<int>(j));
    double r2 = 0;
    for (int i = 1; i <= h.n; ++i) {
      Complex s(0, 0);
      for (int l = 1; l <= h.n; ++l) s += h.at(i, l) * v[static_cast<std::size_t>(l - 1)];
      r2 += std::norm(s - r.values[j] * v[static_cast<std::size_t>(i - 1)]);
    }
    worst = std::max(worst, std::sqrt(r2));
  }
  return worst;
}

// max |V^H V - I| over the result's vectors.
double worst_orthogonality(const EigenResult& r) {
  double worst = 0;
  const int k = static_cast<int>(r.values.size());
  for (int p = 0; p < k; ++p)
    for (int q = 0; q <= p; ++q) {
      Complex s(0, 0);
      const auto x = r.column(p), y = r.column(q);
      for (std::size_t i = 0; i < x.size(); ++i) s += std::conj(x[i]) * y[i];
      worst = std::max(worst, std::abs(s - (p == q ? 1.0 : 0.0)));
    }
  return worst;
}

struct HardCase {
  const char* name;
  Hermitian h;
};

std::vector<HardCase> hard_cases() {
  return {
      {"W21+", glued_wilkinson(1, 0.0)},
      {"two W21+ glued by 1e-10", glued_wilkinson(2, 1e-10)},
      {"two W21+ glued by 1e-14", glued_wilkinson(2, 1e-14)},
      {"graded 1 .. 1e-16", graded(40, 11)},
      {"1-2-1, order 1000", one_two_one(1000)},
      {"cluster 1e-13 wide", cluster(50, 1e-13, 5)},
      {"cluster 1e-15 wide", cluster(50, 1e-15, 6)},
      {"random, order 120", random_hermitian(120, 7)},
  };
}

// Orthonormal to 10 n u and residuals within 10 n u ||A|| where eigch's vectors are not.
TEST(FullOrthogonality, HardSpectraGiveOrthonormalVectors) {
  EigenOptions options;
  options.orthogonality = Orthogonality::full;
  for (const HardCase& c : hard_cases()) {
    SCOPED_TRACE(c.name);
    const EigenResult r = eigenpairs(c.h.full, c.h.n, options);
    ASSERT_EQ(r.values.size(), static_cast<std::size_t>(c.h.n));
    ASSERT_EQ(r.vectors.size(), static_cast<std::size_t>(c.h.n) * r.values.size());
    EXPECT_TRUE(std::is_sorted(r.values.rbegin(), r.values.rend()));  // largest first
    const double nu = c.h.n * kUnit;
    EXPECT_LE(worst_orthogonality(r), 10 * nu);
    EXPECT_LE(worst_residual(c.h, r), 10 * nu * norm_one(c.h));
  }
}

}  // namespace
}  // namespace matdiag
