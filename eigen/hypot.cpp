// Correctly rounded hypotenuse.
//
// A first guess comes from double arithmetic on scaled copies of the arguments and is off by
// a few units in the last place at most. It is then moved to the correctly rounded result by
// exact comparisons: the result is r when the midpoints between r and its neighbours bracket
// sqrt(x^2 + y^2), that is, when their squares bracket x^2 + y^2, and those squares are
// compared as integers of up to 256 bits. Neither the guess's rounding nor the C library
// affects the result.
#include "hypot.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace matdiag::detail {

namespace {

__extension__ typedef unsigned __int128 U128;  // GCC and Clang, x86-64 and ARM64 alike

constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;

// Once the larger argument's binary exponent exceeds the smaller one's by more than this,
// the hypotenuse lies within a quarter unit in the last place of the larger argument a: with
// b / a < 2^-30, sqrt(a^2 + b^2) - a < a * (b / a)^2 / 2 < a * 2^-61.
constexpr int kNegligibleExponentGap = 30;

// A nonnegative dyadic number significand * 2^exponent.
struct Dyadic {
  std::uint64_t significand;
  int exponent;
};

// A finite x >= 0 in the grid of its own binade: significand below 2^53, exponent the
// position of its last bit (-1074 for subnormals and zero).
Dyadic split(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction = bits & (kHiddenBit - 1);
  if (biased == 0) return {fraction, -1074};
  return {fraction | kHiddenBit, biased - 1075};
}

// A finite x > 0 with bit 52 of the significand set (subnormals get exponents below -1074).
Dyadic normalized(double x) {
  const Dyadic d = split(x);
  const int shift = std::countl_zero(d.significand) - 11;
  return {d.significand << shift, d.exponent - shift};
}

// The midpoint between a finite r >= 0 and the next larger double: (2 s + 1) * 2^(e - 1)
// for r = s * 2^e in its binade's grid (the next double is r + 2^e, also across a binade).
Dyadic midpoint_above(double r) {
  const Dyadic d = split(r);
  return {2 * d.significand + 1, d.exponent - 1};
}

double next_up(double r) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(r) + 1); }
double next_down(double r) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(r) - 1); }
bool odd_significand(double r) { return (std::bit_cast<std::uint64_t>(r) & 1) != 0; }

// An unsigned 256-bit integer, least significant limb first.
struct Wide {
  std::uint64_t limb[4];
};

// v * 2^shift; shift >= 0 and the product below 2^256.
Wide shifted(U128 v, int shift) {
  Wide w{};
  const int word = shift / 64;
  const int bit = shift % 64;
  const auto lo = static_cast<std::uint64_t>(v);
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  const std::uint64_t parts[3] = {lo << bit, (hi << bit) | (bit == 0 ? 0 : lo >> (64 - bit)),
                                  bit == 0 ? 0 : hi >> (64 - bit)};
  for (int i = 0; i < 3; ++i) {
    if (word + i < 4) {
      w.limb[word + i] = parts[i];
    } else {
      assert(parts[i] == 0);
    }
  }
  return w;
}

Wide sum(const Wide& a, const Wide& b) {
  Wide s{};
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const U128 t = U128{a.limb[i]} + b.limb[i] + carry;
    s.limb[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  assert(carry == 0);
  return s;
}

int compare(const Wide& a, const Wide& b) {
  for (int i = 3; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

// The sign of a^2 + b^2 - m^2, exactly. All three are scaled to the smallest of their
// exponents. With the larger argument a's binary exponent at most 30 above b's and m within
// a factor of two of sqrt(a^2 + b^2), every scaled square stays below 2^172.
int compare_sum_of_squares(Dyadic a, Dyadic b, Dyadic m) {
  const int base = std::min({2 * a.exponent, 2 * b.exponent, 2 * m.exponent});
  const Wide lhs = sum(shifted(U128{a.significand} * a.significand, 2 * a.exponent - base),
                       shifted(U128{b.significand} * b.significand, 2 * b.exponent - base));
  const Wide rhs = shifted(U128{m.significand} * m.significand, 2 * m.exponent - base);
  return compare(lhs, rhs);
}

}  // namespace

double correctly_rounded_hypot(double x, double y) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr double kLargest = std::numeric_limits<double>::max();
  if (std::isinf(x) || std::isinf(y)) return kInfinity;
  if (std::isnan(x) || std::isnan(y)) return x + y;

  double a = std::fabs(x);
  double b = std::fabs(y);
  if (a < b) std::swap(a, b);
  if (b == 0.0) return a;  // +0 for two zeros
  const Dyadic na = normalized(a);
  const Dyadic nb = normalized(b);
  const int gap = na.exponent - nb.exponent;
  if (gap > kNegligibleExponentGap) return a;

  // First guess: a and b scaled by the same power of two so that a lies in [1, 2) (exact,
  // and b stays above 2^-31), then scaled back; overflow and subnormal results included.
  const double as = std::ldexp(static_cast<double>(na.significand), -52);
  const double bs = std::ldexp(static_cast<double>(nb.significand), -52 - gap);
  double r = std::ldexp(std::sqrt(as * as + bs * bs), na.exponent + 52);
  r = std::max(r, a);  // the hypotenuse is never below a
  if (r > kLargest) r = kLargest;

  // Up while a^2 + b^2 lies beyond the square of the midpoint above r (at the midpoint
  // itself, ties to even: up from an odd significand), then down likewise. Past the
  // midpoint above the largest double the result is infinity.
  while (true) {
    const int c = compare_sum_of_squares(na, nb, midpoint_above(r));
    if (c < 0 || (c == 0 && !odd_significand(r))) break;
    if (r == kLargest) return kInfinity;
    r = next_up(r);
  }
  while (true) {
    const int c = compare_sum_of_squares(na, nb, midpoint_above(next_down(r)));
    if (c > 0 || (c == 0 && !odd_significand(r))) break;
    r = next_down(r);
  }
  return r;
}

}  // namespace matdiag::detail
