// The correctly rounded hypotenuse against glibc's hypot on x86-64. glibc's is nearly
// correctly rounded (errors up to about 0.503 units in the last place), so the two agree on
// all but about one pair in a hundred of the kinds below; where they differ, they must be
// neighbours, and an exact check by a second method (error-free transformations in double
// arithmetic, not the integer arithmetic of the hypotenuse itself) must find ours the nearer
// one, ties to even.
// MATDIAG_HYPOT_PAIRS pairs (default 10^8), in equal shares of six kinds that together cover
// the whole exponent range:
//   any      both arguments' bits drawn uniformly over all finite doubles (mostly huge ratios)
//   near     exponents at most 40 binades apart, anywhere in the range
//   tiny     subnormals and the smallest normals, where the result's grid coarsens
//   huge     the top binades, where the result may round to infinity
//   short    significands of at most 27 bits with nearby exponents, whose squares are exact
//   triple   Pythagorean triples m^2 - n^2, 2mn, m^2 + n^2 at random scales: exact results,
//            and exact midpoints between two doubles (ties) where m^2 + n^2 needs 54 bits
// Elsewhere the C library's hypot is a different function, so the sweep is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "hypot.h"

namespace matdiag::detail {
namespace {

constexpr std::uint64_t kFiniteBits = 0x7ff0000000000000u;  // bit patterns below are finite

double with_sign(std::mt19937_64& gen, std::uint64_t magnitude_bits) {
  return std::bit_cast<double>(magnitude_bits | ((gen() & 1) << 63));
}

// A double with the given biased exponent field (0 .. 2046) and random fraction bits.
std::uint64_t with_exponent(std::mt19937_64& gen, std::uint64_t biased) {
  return (biased << 52) | (gen() & ((std::uint64_t{1} << 52) - 1));
}

// Error-free transformations; exact as long as nothing overflows or underflows. The build
// forbids contraction, so a * b - p is never fused.
void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bv = s - a;
  e = (a - (s - bv)) + (b - bv);
}

void two_product(double a, double b, double& p, double& e) {
  const auto split = [](double v, double& hi, double& lo) {
    const double c = 134217729.0 * v;  // 2^27 + 1
    hi = c - (c - v);
    lo = v - hi;
  };
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  p = a * b;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The sign of the exact sum of the terms, by growing a nonoverlapping expansion
// (Shewchuk): its largest component carries the sign of the sum.
int sign_of_exact_sum(const double* terms, int count) {
  double expansion[16];
  int length = 0;
  for (int t = 0; t < count; ++t) {
    double q = terms[t];
    int kept = 0;
    for (int i = 0; i < length; ++i) {
      double s, e;
      two_sum(q, expansion[i], s, e);
      if (e != 0.0) expansion[kept++] = e;
      q = s;
    }
    expansion[kept++] = q;
    length = kept;
  }
  for (int i = length - 1; i >= 0; --i) {
    if (expansion[i] != 0.0) return expansion[i] > 0.0 ? 1 : -1;
  }
  return 0;
}

// The correctly rounded hypot(x, y) is one of two neighbours low < next(low), low finite:
// checked here for the one the midpoint between them (against x^2 + y^2) selects. False when
// y is too small beside x for the check to stay exact.
bool correctly_rounded_neighbour(double x, double y, double low, double& result) {
  x = std::fabs(x);
  y = std::fabs(y);
  if (x < y) std::swap(x, y);
  const double high = std::bit_cast<double>(std::bit_cast<std::uint64_t>(low) + 1);
  const int k = std::ilogb(std::max(x, low));
  // half the gap above low: 2^(e - 1) for low's last-place unit 2^e
  const int low_unit = low < std::numeric_limits<double>::min() ? -1074 : std::ilogb(low) - 52;
  const double xs = std::ldexp(x, -k), ys = std::ldexp(y, -k), ls = std::ldexp(low, -k);
  const double hs = std::ldexp(1.0, low_unit - 1 - k);
  if (ys != 0.0 && ys < 0x1p-400) return false;
  // x^2 + y^2 - (low + h)^2 = x^2 + y^2 - low^2 - 2 low h - h^2, every term exact
  double terms[8];
  two_product(xs, xs, terms[0], terms[1]);
  two_product(ys, ys, terms[2], terms[3]);
  two_product(ls, ls, terms[4], terms[5]);
  terms[4] = -terms[4];
  terms[5] = -terms[5];
  terms[6] = -(2.0 * ls * hs);
  terms[7] = -(hs * hs);
  const int sign = sign_of_exact_sum(terms, 8);
  if (sign == 0) {
    result = (std::bit_cast<std::uint64_t>(low) & 1) == 0 ? low : high;
  } else {
    result = sign > 0 ? high : low;
  }
  return true;
}

long long pairs_to_compare() {
  const char* text = std::getenv("MATDIAG_HYPOT_PAIRS");
  return text != nullptr ? std::atoll(text) : 100'000'000;
}

TEST(HypotSweep, AgreesWithLibraryOrIsProvenNearer) {
#if !(defined(__GLIBC__) && defined(__x86_64__))
  GTEST_SKIP() << "the C library's hypot is not known to be correctly rounded here";
#endif
  const long long pairs = pairs_to_compare();
  std::mt19937_64 gen(0x9e3779b97f4a7c15u);
  long long differences = 0, failures = 0;
  for (long long i = 0; i < pairs; ++i) {
    std::uint64_t xb = 0, yb = 0;
    switch (i % 6) {
      case 0:  // any
        xb = gen() % kFiniteBits;
        yb = gen() % kFiniteBits;
        break;
      case 1: {  // near
        const std::uint64_t e = 41 + gen() % (2047 - 82);
        xb = with_exponent(gen, e);
        yb = with_exponent(gen, e + gen() % 81 - 40);
        break;
      }
      case 2:  // tiny
        xb = with_exponent(gen, gen() % 60);
        yb = with_exponent(gen, gen() % 60);
        break;
      case 3:  // huge
        xb = with_exponent(gen, 2046 - gen() % 50);
        yb = with_exponent(gen, 2046 - gen() % 50);
        break;
      case 4: {  // short
        const std::uint64_t e = 60 + gen() % (2047 - 120);
        const std::uint64_t keep = ~std::uint64_t{0} << (52 - 1 - gen() % 26);
        xb = with_exponent(gen, e) & keep;
        yb = with_exponent(gen, e + gen() % 11 - 5) & keep;
        break;
      }
      default: {  // triple, c = m^2 + n^2 below 2^54
        const std::uint64_t m = (std::uint64_t{1} << 25) + gen() % 60'000'000;
        const std::uint64_t n = 1 + gen() % (m - 1);
        const int scale = static_cast<int>(gen() % 1900) - 950;
        xb = std::bit_cast<std::uint64_t>(std::ldexp(static_cast<double>(m * m - n * n), scale));
        yb = std::bit_cast<std::uint64_t>(std::ldexp(static_cast<double>(2 * m * n), scale));
        break;
      }
    }
    const double x = with_sign(gen, xb), y = with_sign(gen, yb);
    const double got = correctly_rounded_hypot(x, y);
    const double library = std::hypot(x, y);
    const auto got_bits = std::bit_cast<std::uint64_t>(got);
    const auto library_bits = std::bit_cast<std::uint64_t>(library);
    if (got_bits == library_bits) continue;
    ++differences;
    double checked = 0.0;
    const bool neighbours = got_bits + 1 == library_bits || library_bits + 1 == got_bits;
    if (!neighbours || !correctly_rounded_neighbour(x, y, std::min(got, library), checked) ||
        std::bit_cast<std::uint64_t>(checked) != got_bits) {
      if (++failures <= 10) {
        ADD_FAILURE() << std::hexfloat << "hypot(" << x << ", " << y << "): got " << got
                      << ", glibc " << library << ", exact check " << checked;
      }
    }
  }
  EXPECT_EQ(failures, 0);
  std::printf("%lld pairs, glibc's hypot differs on %lld of them, ours verified nearer\n", pairs,
              differences - failures);
  RecordProperty("pairs", std::to_string(pairs));
  RecordProperty("glibc_differs", std::to_string(differences));
}

}  // namespace
}  // namespace matdiag::detail
