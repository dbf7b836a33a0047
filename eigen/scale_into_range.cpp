// Matrices far outside the range the phases are built for: the reduction squares entries,
// the order-two case forms p*p - q, the eigenvector solves leave their vectors unnormalized
// and the zero-pivot replacement 1e-30 is an absolute size. eigch runs such a matrix scaled
// by a power of two, which changes no bit of an entry that stays a normal number, and
// scales the eigenvalues back.
#include <cmath>

#include "phases.h"

namespace matdiag::detail {

namespace {

constexpr double kLargest = 0x1p256;   // largest M left as it is
constexpr double kSmallest = 0x1p-40;  // smallest nonzero M left as it is

}  // namespace

int range_exponent(Matrix<const Complex> a, int n) {
  double largest = 0.0;
  auto take = [&largest](double x) {
    const double m = std::fabs(x);
    if (!std::isfinite(m)) return false;
    if (m > largest) largest = m;
    return true;
  };
  for (int j = 1; j <= n; ++j) {
    if (!take(a(j, j).real())) return 0;
    for (int i = j + 1; i <= n; ++i) {
      if (!take(a(i, j).real()) || !take(a(i, j).imag())) return 0;
    }
  }
  if (largest <= kLargest && !(largest > 0.0 && largest < kSmallest)) return 0;
  int t = 0;
  std::frexp(largest, &t);
  return t;
}

double times_power_of_two(double x, int p) {
  // 2^p is a double for -1074 <= p <= 1023; beyond, the first factor 2^1023 only moves x's
  // exponent (x is small enough or the result overflows anyway), so the product is still
  // rounded once.
  if (p > 1023) return (x * 0x1p1023) * std::ldexp(1.0, p - 1023);
  return x * std::ldexp(1.0, p);
}

void scale_lower(Matrix<Complex> a, int n, int p) {
  for (int j = 1; j <= n; ++j) {
    a(j, j).real(times_power_of_two(a(j, j).real(), p));
    for (int i = j + 1; i <= n; ++i) {
      a(i, j) =
          Complex(times_power_of_two(a(i, j).real(), p), times_power_of_two(a(i, j).imag(), p));
    }
  }
}

}  // namespace matdiag::detail
