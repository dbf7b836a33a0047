// Exact decimal digits of doubles for the field renderers: m * 10^k split into its integer
// part and the class of its fraction, computed in integer arithmetic (no rounding anywhere),
// and the writer of decimal digits two at a time. All inline: each field calls them once.
//
// Not installed: used by field.cpp (and the text layer's tests).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace matdiag::textio::detail {

// Where the fraction of an exact value lies: 0, strictly between 0 and 1/2, exactly 1/2, or
// strictly between 1/2 and 1. That is all that rounding to an integer, ties to even, needs.
enum class Fraction : std::uint8_t { Zero, BelowHalf, Half, AboveHalf };

// An exact nonnegative value as its integer part and the class of its fraction.
struct ScaledValue {
  std::uint64_t integer;
  Fraction fraction;
};

// The powers of ten that fit in 64 bits, 10^0 .. 10^19.
inline constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// The range of k over which scale_by_power_of_ten() can succeed: 5^k fits in 128 bits
// (k <= 55), and 5^|k| in 64 bits for a divisor (|k| <= 27). Up to kMaxNarrowScaleUp the
// product f * 5^k fits in 128 bits (5^k < 2^75); beyond, it takes three 64-bit words.
inline constexpr int kMaxScaleUp = 55;
inline constexpr int kMaxNarrowScaleUp = 32;
inline constexpr int kMaxScaleDown = 27;

__extension__ typedef unsigned __int128 UInt128;  // GCC and Clang, x86-64 and ARM64 alike

// 5^0 .. 5^kMaxScaleUp.
inline constexpr std::array<UInt128, kMaxScaleUp + 1> kPowersOfFive = [] {
  std::array<UInt128, kMaxScaleUp + 1> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}();

static_assert(kPowersOfFive[kMaxNarrowScaleUp] >> 75 == 0, "f * 5^k must fit in 128 bits");
static_assert(kPowersOfFive[kMaxScaleUp - 1] <= ~UInt128{0} / 5, "5^k must fit in 128 bits");
static_assert(kPowersOfFive[kMaxScaleDown] >> 63 == 0, "2 * r must fit in 64 bits");

// The fraction class from the bits shifted out of an integer part: `half` their top bit,
// `below` whether anything under it is nonzero.
inline Fraction fraction_from_bits(bool half, bool below) {
  return half ? (below ? Fraction::AboveHalf : Fraction::Half)
              : (below ? Fraction::BelowHalf : Fraction::Zero);
}

// m * 10^k = f * 5^k * 2^(e + k) for kMaxNarrowScaleUp < k <= kMaxScaleUp, where f * 5^k
// takes up to 181 bits: hi * 2^128 + lo, from the two 64-bit halves of 5^k. An integer part
// below 2^64 then needs a right shift s >= 64: the product shifted right by 64 (mid) is
// shifted by t = s - 64 < 128 more, and the fraction is the bits of mid shifted out above the
// lowest 64 bits of the product, all of which are shifted out too. False when the shift or
// the integer part is out of range.
inline bool scale_by_wide_power_of_ten(std::uint64_t f, int e, int k, ScaledValue& out) {
  const UInt128 p = kPowersOfFive[static_cast<std::size_t>(k)];
  const UInt128 a = UInt128{f} * static_cast<std::uint64_t>(p);
  const UInt128 b = UInt128{f} * static_cast<std::uint64_t>(p >> 64);
  const UInt128 lo = a + (b << 64);
  const std::uint64_t hi = static_cast<std::uint64_t>(b >> 64) + (lo < a ? 1 : 0);
  const int s = -(e + k);
  if (s < 64 || s >= 192) return false;
  const int t = s - 64;
  const UInt128 mid = (UInt128{hi} << 64) | (lo >> 64);
  const auto lowest = static_cast<std::uint64_t>(lo);
  const UInt128 integer = mid >> t;
  if (integer >> 64 != 0) return false;
  out.integer = static_cast<std::uint64_t>(integer);
  if (t == 0) {
    out.fraction = fraction_from_bits((lowest >> 63) != 0, (lowest << 1) != 0);
  } else {
    const UInt128 dropped = mid << (128 - t);
    out.fraction = fraction_from_bits((dropped >> 127) != 0, (dropped << 1) != 0 || lowest != 0);
  }
  return true;
}

// Computes m * 10^k exactly for a finite double m >= 0 (sign bit clear) as its integer part
// and fraction class. Returns false, leaving `out` unspecified, when k lies outside
// [-kMaxScaleDown, kMaxScaleUp] or the integer part or an intermediate product would not fit
// (the caller then takes another way); it never returns an inexact result.
//
// m is f * 2^e with f an integer below 2^53, so m * 10^k = f * 5^k * 2^(e + k). For
// 0 <= k <= kMaxNarrowScaleUp the product f * 5^k is exact in 128 bits (beyond, see
// scale_by_wide_power_of_ten()); for k < 0 the value is f * 2^(e + k) divided by
// the odd 5^|k| < 2^63, with quotient and remainder r. The power of two is a shift: to the
// left only while nothing leaves the 64 bits the integer part has, to the right by
// 1 <= s < 128 bits. The bits shifted out, aligned at the top of 128 bits, are the fraction
// but for r / 5^|k| / 2^s, which is below one unit of the last of them: their top bit says
// whether the fraction reaches one half, and the fraction is exactly zero or one half only
// when the bits below it and r are all zero. Every step is an integer operation on values
// the checks keep in range, so the result is exact.
inline bool scale_by_power_of_ten(double m, int k, ScaledValue& out) {
  if (k > kMaxScaleUp || k < -kMaxScaleDown) return false;
  const auto bits = std::bit_cast<std::uint64_t>(m);
  const auto biased = static_cast<int>(bits >> 52);
  std::uint64_t f = bits & ((std::uint64_t{1} << 52) - 1);
  int e = -1074;  // subnormal: m = f * 2^-1074
  if (biased != 0) {
    f |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  if (f == 0) {
    out = {0, Fraction::Zero};
    return true;
  }
  if (k > kMaxNarrowScaleUp) return scale_by_wide_power_of_ten(f, e, k, out);

  UInt128 n = k > 0 ? f * kPowersOfFive[static_cast<std::size_t>(k)] : UInt128{f};
  const int shift = e + k;
  if (shift > 0) {
    if (shift >= 64 || (n >> (64 - shift)) != 0) return false;
    n <<= shift;
  }
  const int s = shift < 0 ? -shift : 0;
  if (s >= 128) return false;

  std::uint64_t r = 0;
  std::uint64_t divisor = 1;
  if (k < 0) {
    divisor = static_cast<std::uint64_t>(kPowersOfFive[static_cast<std::size_t>(-k)]);
    if (n >> 64 == 0) {
      const auto n64 = static_cast<std::uint64_t>(n);
      r = n64 % divisor;
      n = n64 / divisor;
    } else {
      r = static_cast<std::uint64_t>(n % divisor);
      n /= divisor;
    }
  }

  if (s == 0) {
    if (n >> 64 != 0) return false;
    out.integer = static_cast<std::uint64_t>(n);
    // The divisor is odd, so 2r never equals it: no exact half.
    out.fraction = r == 0            ? Fraction::Zero
                   : 2 * r < divisor ? Fraction::BelowHalf
                                     : Fraction::AboveHalf;
    return true;
  }
  const UInt128 integer = n >> s;
  if (integer >> 64 != 0) return false;
  out.integer = static_cast<std::uint64_t>(integer);
  const UInt128 dropped = n << (128 - s);
  out.fraction = fraction_from_bits((dropped >> 127) != 0, (dropped << 1) != 0 || r != 0);
  return true;
}

// The integer nearest v, ties to the even one (v.integer < 2^64 - 1: the fields' integers
// stay below 10^18).
inline std::uint64_t round_half_even(const ScaledValue& v) {
  const bool up =
      v.fraction == Fraction::AboveHalf || (v.fraction == Fraction::Half && (v.integer & 1) != 0);
  return v.integer + (up ? 1 : 0);
}

// v / 10, exactly: the integer part loses its last digit r, which joins the fraction.
// The new fraction (r + old fraction) / 10 is zero only when both are, half only when r = 5
// and the old fraction is zero, and otherwise on the side of one half that r says.
inline ScaledValue divide_by_ten(const ScaledValue& v) {
  const auto r = static_cast<unsigned>(v.integer % 10);
  const bool rest = v.fraction != Fraction::Zero;
  Fraction f;
  if (r < 5) {
    f = (r == 0 && !rest) ? Fraction::Zero : Fraction::BelowHalf;
  } else if (r == 5) {
    f = rest ? Fraction::AboveHalf : Fraction::Half;
  } else {
    f = Fraction::AboveHalf;
  }
  return {v.integer / 10, f};
}

// The number of decimal digits of v; 0 for v = 0. (bit_width * 1233) >> 12 is
// floor(log10(2^bit_width)), which is the digit count or one more.
inline int decimal_digit_count(std::uint64_t v) {
  const int t = (static_cast<int>(std::bit_width(v)) * 1233) >> 12;
  return t - (v < kPowersOfTen[static_cast<std::size_t>(t)] ? 1 : 0) + 1;
}

// "00" "01" .. "99".
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the last `count` decimal digits of v (leading zeros included) just before `end`,
// two at a time, and divides v by 10^count; returns where the digits begin. For a 32-bit
// or a 64-bit v.
template <class UInt>
char* put_digit_pairs(char* end, UInt& v, int count) {
  for (; count >= 2; count -= 2) {
    const auto pair = static_cast<std::size_t>(v % 100);
    v /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs.data() + 2 * pair, 2);
  }
  if (count == 1) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return end;
}

// Writes the last `count` decimal digits of v (with leading zeros where v has fewer) just
// before `end` and divides v by 10^count. Returns where the digits begin. Eight digits at a
// time come off as one 32-bit remainder, and a v below 2^32 is split in 32-bit arithmetic,
// cheaper than 64-bit; every divisor is a constant.
inline char* put_low_digits(char* end, std::uint64_t& v, int count) {
  for (; count >= 8; count -= 8) {
    auto chunk = static_cast<std::uint32_t>(v % 100000000);
    v /= 100000000;
    end = put_digit_pairs(end, chunk, 8);
  }
  if (v >> 32 != 0) return put_digit_pairs(end, v, count);
  auto v32 = static_cast<std::uint32_t>(v);
  end = put_digit_pairs(end, v32, count);
  v = v32;
  return end;
}

// v / 10^8 for every 64-bit v, as v times M = 2^90 / 10^8 rounded up, shifted right by 90: M
// exceeds 2^90 / 10^8 by e / 10^8 with e = M * 10^8 - 2^90 = 875776, and e * 2^64 <= 2^90 keeps
// the excess below the quotient's last unit for every v below 2^64. Written out so that it is
// a product and a shift whatever the compiler's heuristics for code it thinks rare.
inline std::uint64_t divide_by_10_to_8(std::uint64_t v) {
  return static_cast<std::uint64_t>((UInt128{v} * 0xabcc77118461cefd) >> 90);
}

// w / 100 for every 32-bit w, as the product with 2^37 / 100 rounded up and a shift (the same
// argument: e = 28, and 28 * 2^32 <= 2^37).
inline std::uint32_t divide_by_100(std::uint32_t w) {
  return static_cast<std::uint32_t>((std::uint64_t{w} * 1374389535) >> 37);
}

// Writes the Count decimal digits of v < 10^Count (leading zeros included) just before `end`,
// in straight-line code: eight digits at a time split off as one 32-bit remainder, then
// pairs. Returns where the digits begin.
template <int Count>
[[gnu::always_inline]] inline char* put_digits(char* end, std::uint64_t v) {
  static_assert(Count >= 0 && Count <= 19);
  if constexpr (Count > 8) {
    const std::uint64_t high = divide_by_10_to_8(v);
    end = put_digits<8>(end, v - high * 100000000);
    return put_digits<Count - 8>(end, high);
  } else if constexpr (Count >= 2) {
    const auto w = static_cast<std::uint32_t>(v);
    const std::uint32_t high = divide_by_100(w);
    end -= 2;
    std::memcpy(end, kDigitPairs.data() + 2 * (w - 100 * high), 2);
    return put_digits<Count - 2>(end, high);
  } else if constexpr (Count == 1) {
    *--end = static_cast<char>('0' + v % 10);
    return end;
  } else {
    return end;
  }
}

// Eight characters as one word with the first in the lowest byte, and back, on either byte
// order.
inline std::uint64_t load_text_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline void store_text_word(char* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(p, &word, 8);
}

// The Count <= 7 decimal digits of v < 10^Count as text in one word (load_text_word()'s
// order): the most significant digit in the lowest byte, zero bytes above the last.
template <int Count>
inline std::uint64_t digits_word(std::uint64_t v) {
  static_assert(Count >= 1 && Count <= 7);
  char text[8] = {};
  put_digits<Count>(text + Count, v);
  return load_text_word(text);
}

}  // namespace matdiag::textio::detail
