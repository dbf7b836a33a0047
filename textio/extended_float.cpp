// x87 extended arithmetic on integers: every operation forms its exact result (or enough of
// it, with a sticky bit for the rest) in a 128-bit integer and rounds that once to 64 bits.
#include "extended_float.h"

#include <bit>
#include <cassert>
#include <cmath>

namespace matdiag::textio::detail {

namespace {

__extension__ typedef unsigned __int128 U128;  // GCC and Clang, x86-64 and ARM64 alike

// (std::bit_width returns the argument's unsigned type in some libraries, int in others.)
int bit_width(U128 v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  if (high != 0) return 64 + static_cast<int>(std::bit_width(high));
  return static_cast<int>(std::bit_width(static_cast<std::uint64_t>(v)));
}

// Rounds (v + f) * 2^exponent to a 64-bit significand, ties to even, where f is a fraction
// strictly between 0 and 1 when `sticky` is set and 0 otherwise. v != 0; with `sticky` set v
// must have more than 65 bits, so that f lies below the rounding position.
Extended round_to_extended(U128 v, int exponent, bool sticky) {
  assert(v != 0);
  const int width = bit_width(v);
  if (width <= 64) {
    assert(!sticky);
    const int shift = 64 - width;
    return {static_cast<std::uint64_t>(v) << shift, exponent - shift};
  }
  assert(!sticky || width > 65);
  const int drop = width - 64;
  U128 kept = v >> drop;
  const U128 rest = v & ((U128{1} << drop) - 1);
  const U128 half = U128{1} << (drop - 1);
  const bool up = rest > half || (rest == half && (sticky || (kept & 1) != 0));
  exponent += drop;
  if (up) {
    ++kept;
    if ((kept >> 64) != 0) {  // carried into a new leading bit: 2^64 becomes 2^63 * 2
      kept >>= 1;
      ++exponent;
    }
  }
  return {static_cast<std::uint64_t>(kept), exponent};
}

// The significands of a and b on a common scale for a sum or difference, a >= b: the
// larger one shifted up by 62 bits (to bit 125), the smaller one shifted by the exponent
// difference, with the bits shifted out gathered into `sticky`.
struct Aligned {
  U128 larger;
  U128 smaller;
  int exponent;
  bool sticky;
};

Aligned align(Extended a, Extended b) {
  constexpr int kGuard = 62;
  Aligned r{U128{a.significand} << kGuard, 0, a.exponent - kGuard, false};
  const U128 b_wide = U128{b.significand} << kGuard;
  const int shift = a.exponent - b.exponent;
  if (shift >= 126) {
    r.sticky = true;  // b lies wholly below the lowest bit of a's wide significand
  } else {
    r.smaller = b_wide >> shift;
    r.sticky = shift > 0 && (b_wide & ((U128{1} << shift) - 1)) != 0;
  }
  return r;
}

}  // namespace

Extended extended_from_double(double x) {
  assert(x > 0.0 && std::isfinite(x));
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // Normal: (2^52 + fraction) * 2^(biased - 1075); subnormal: fraction * 2^-1074.
  const std::uint64_t significand = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int exponent = biased == 0 ? -1074 : biased - 1075;
  const int shift = std::countl_zero(significand);
  return {significand << shift, exponent - shift};
}

Extended multiply(Extended a, Extended b) {
  return round_to_extended(U128{a.significand} * b.significand, a.exponent + b.exponent, false);
}

Extended divide(Extended a, Extended b) {
  // a / b = (a_sig * 2^64 / b_sig) * 2^(a_exp - b_exp - 64): a quotient of 64 or 65 bits,
  // extended by two more bits of long division; the remainder decides the sticky bit.
  const U128 numerator = U128{a.significand} << 64;
  U128 q = numerator / b.significand;
  U128 r = numerator % b.significand;
  for (int i = 0; i < 2; ++i) {
    r <<= 1;
    q <<= 1;
    if (r >= b.significand) {
      r -= b.significand;
      q |= 1;
    }
  }
  return round_to_extended(q, a.exponent - b.exponent - 66, r != 0);
}

Extended add(Extended a, Extended b) {
  if (compare(a, b) < 0) return add(b, a);
  const Aligned s = align(a, b);
  return round_to_extended(s.larger + s.smaller, s.exponent, s.sticky);
}

Extended subtract(Extended a, Extended b) {
  assert(compare(a, b) > 0);
  const Aligned s = align(a, b);
  // With a sticky part f of b, the exact difference is (larger - smaller - 1) + (1 - f).
  // Bits are shifted out only when b is more than 2^62 times smaller than a, so the
  // difference keeps more than 65 bits.
  U128 difference = s.larger - s.smaller;
  if (s.sticky) --difference;
  return round_to_extended(difference, s.exponent, s.sticky);
}

double to_double(Extended a) {
  constexpr int kDropped = 64 - 53;
  std::uint64_t kept = a.significand >> kDropped;
  const std::uint64_t rest = a.significand & ((std::uint64_t{1} << kDropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (kDropped - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;  // 2^53 stays exact
  // A power-of-two scaling of an integer below 2^54 into the normal range is exact.
  return std::ldexp(static_cast<double>(kept), a.exponent + kDropped);
}

int compare(Extended a, Extended b) {
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  if (a.significand != b.significand) return a.significand < b.significand ? -1 : 1;
  return 0;
}

}  // namespace matdiag::textio::detail
