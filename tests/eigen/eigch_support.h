// Shared helpers of the eigch tests: column-major storage for one call, seeded random
// Hermitian matrices and bit-level comparisons.
#pragma once

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matdiag/eigen.h"
#include "support/column_major.h"
#include "support/random_matrix.h"

namespace matdiag::testing_support {

// Everything one eigch call reads and writes, with a leading dimension and sentinel values
// in the storage eigch must not touch.
struct Call {
  int n = 0, lda = 0;
  std::vector<Complex> a, v;
  std::vector<double> w, e;
  std::vector<int> iw;
  static constexpr double kSentinel = -12345.5;

  Call(int n_, int lda_) : n(n_), lda(lda_) {
    const std::size_t ld = static_cast<std::size_t>(lda > 0 ? lda : 1);
    const std::size_t cols = static_cast<std::size_t>(n > 0 ? n : 1);
    a.assign(ld * cols, Complex(0.0, 0.0));
    v.assign(ld * cols, Complex(kSentinel, kSentinel));
    w.assign(ld * static_cast<std::size_t>(kWorkColumns), kSentinel);
    e.assign(cols + 1, kSentinel);
    iw.assign(cols + 1, -7);
  }
  Complex& A(int i, int j) { return a[offset(i, j, lda)]; }
  Complex& V(int i, int j) { return v[offset(i, j, lda)]; }
  double& W(int i, int c) { return w[offset(i, c, lda)]; }
  double& E(int j) { return e[static_cast<std::size_t>(j - 1)]; }

  void run(int m, int k, double& eps, int& ierr) {
    eigch(a.data(), n, lda, m, k, eps, w.data(), iw.data(), e.data(), v.data(), ierr);
  }
  // run for a call eigch accepts: ierr must stay 0. Returns the tolerance it used (eps, or
  // its default where eps is not positive).
  double solve(int m, int k, double eps) {
    int ierr = 0;
    run(m, k, eps, ierr);
    EXPECT_EQ(ierr, 0);
    return eps;
  }
};

// A dense Hermitian matrix held in full, for residuals and for LAPACK.
struct Hermitian {
  int n;
  std::vector<Complex> full;  // n-by-n, column-major
  Complex at(int i, int j) const { return full[offset(i, j, n)]; }
  Complex& entry(int i, int j) { return full[offset(i, j, n)]; }
};

// Random Hermitian matrix with entries uniform in the unit square (real diagonal).
inline Hermitian random_hermitian(int n, std::uint64_t seed) {
  return Hermitian{n, random_hermitian_entries(n, seed)};
}

// c I + x x^H with x uniform in the unit square: the eigenvalue c with multiplicity n - 1 and
// one more at c + |x|^2 (a cluster: pseudo-random starts, Gram-Schmidt).
// B = shift I + scale R with R the seeded random Hermitian matrix (diagonal real): positive
// definite while scale is small against shift.
inline Hermitian definite_b(int n, std::uint64_t seed, double scale = 0.01, double shift = 1.0) {
  Hermitian b = random_hermitian(n, seed);
  for (auto& z : b.full) z *= scale;
  for (int i = 1; i <= n; ++i) b.entry(i, i) = Complex(shift + b.at(i, i).real(), 0.0);
  return b;
}

inline Hermitian rank_one_update(int n, std::uint64_t seed, double c) {
  SplitMix rng(seed);
  const std::size_t order = static_cast<std::size_t>(n);
  std::vector<Complex> x(order);
  for (auto& z : x) z = Complex(rng.uniform(), rng.uniform());
  Hermitian h{n, std::vector<Complex>(order * order)};
  for (std::size_t j = 0; j < order; ++j)
    for (std::size_t i = 0; i < order; ++i) {
      Complex z(x[i].real() * x[j].real() + x[i].imag() * x[j].imag(),
                x[i].imag() * x[j].real() - x[i].real() * x[j].imag());
      if (i == j) z = Complex(z.real() + c, 0.0);
      h.full[i + j * order] = z;
    }
  return h;
}

// ||A v - lambda v||_2 for column j of the call's v, A given in full.
inline double residual(const Hermitian& h, Call& c, int j, double lambda) {
  double r2 = 0;
  for (int i = 1; i <= h.n; ++i) {
    Complex s(0, 0);
    for (int l = 1; l <= h.n; ++l) s += h.at(i, l) * c.V(l, j);
    r2 += std::norm(s - lambda * c.V(i, j));
  }
  return std::sqrt(r2);
}

// max |v(.,p)^H v(.,q) - delta(p,q)| over the first `count` columns of the call's v.
inline double orthonormality_error(Call& c, int count) {
  double worst = 0;
  for (int p = 1; p <= count; ++p)
    for (int q = 1; q <= count; ++q) {
      Complex dot(0, 0);
      for (int i = 1; i <= c.n; ++i) dot += std::conj(c.V(i, p)) * c.V(i, q);
      const double err = std::abs(dot - (p == q ? 1.0 : 0.0));
      worst = err > worst || std::isnan(err) ? err : worst;
    }
  return worst;
}

// Runs f with standard output captured; returns what reached it, records ending in CR LF.
template <class F>
std::string stdout_of(F&& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

// Copies the lower triangle and diagonal of h into the call's a.
inline void load_lower(Call& c, const Hermitian& h) {
  for (int j = 1; j <= h.n; ++j)
    for (int i = j; i <= h.n; ++i) c.A(i, j) = h.at(i, j);
}

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline bool same_bits(double x, double y) { return bits(x) == bits(y); }
inline bool same_bits(Complex x, Complex y) {
  return same_bits(x.real(), y.real()) && same_bits(x.imag(), y.imag());
}

// The position of the first element whose bits differ (integers compare by value), or -1.
inline bool same_bits(int x, int y) { return x == y; }
template <class T>
long first_difference(const std::vector<T>& x, const std::vector<T>& y) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!same_bits(x[i], y[i])) return static_cast<long>(i);
  return -1;
}

// FNV-1a over the bit patterns of a sequence of doubles.
inline std::uint64_t fnv1a(const double* x, std::size_t count, std::uint64_t h) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t b = bits(x[i]);
    for (int byte = 0; byte < 8; ++byte) {
      h ^= (b >> (8 * byte)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

}  // namespace matdiag::testing_support
