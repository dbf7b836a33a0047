// Exact scaling of a double by a power of ten (decimal_digits.h).
//
// A finite m >= 0 is f * 2^e with f an integer below 2^53, so
//   m * 10^k = f * 5^k * 2^(e + k).
// For k >= 0 the product f * 5^k is exact in 128 bits while 5^k < 2^75 (k <= 32); for k < 0
// the value is f * 2^(e + k) divided by the odd 5^|k|, which fits in 64 bits for |k| <= 27.
// The power of two is a shift: to the left only while nothing leaves the 64 bits the integer
// part has, to the right by s < 128 bits with the bits shifted out kept for the fraction.
// Every step is an integer operation on values the checks keep in range, so the integer part
// and the fraction class are exact; outside those ranges the function declines.
#include "decimal_digits.h"

namespace matdiag::textio::detail {

namespace {

__extension__ typedef unsigned __int128 U128;  // GCC and Clang, x86-64 and ARM64 alike

constexpr std::array<U128, kMaxScaleUp + 1> kPowersOfFive = [] {
  std::array<U128, kMaxScaleUp + 1> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}();

static_assert(kPowersOfFive[kMaxScaleUp] >> 75 == 0, "f * 5^k must fit in 128 bits");
static_assert(kPowersOfFive[kMaxScaleDown] >> 63 == 0, "2 * r must fit in 64 bits");

constexpr int kSignificandBits = 52;
constexpr int kExponentBias = 1075;  // m = f * 2^(biased - 1075) for normal m
constexpr int kSubnormalExponent = -1074;

// The fraction class of (low + r / divisor) / 2^s for 0 <= low < 2^s, s >= 1, and
// 0 <= r < divisor (r = 0 when nothing was divided). r / divisor < 1 cannot carry low past
// an integer, so low alone decides against half = 2^(s - 1) unless low equals it, where the
// remainder decides between exactly half and above.
Fraction fraction_class(U128 low, int s, std::uint64_t r) {
  const U128 half = U128{1} << (s - 1);
  if (low < half) return (low == 0 && r == 0) ? Fraction::Zero : Fraction::BelowHalf;
  if (low == half) return r == 0 ? Fraction::Half : Fraction::AboveHalf;
  return Fraction::AboveHalf;
}

}  // namespace

bool scale_by_power_of_ten(double m, int k, ScaledValue& out) {
  if (k > kMaxScaleUp || k < -kMaxScaleDown) return false;
  const auto bits = std::bit_cast<std::uint64_t>(m);
  const auto biased = static_cast<int>(bits >> kSignificandBits);
  std::uint64_t f = bits & ((std::uint64_t{1} << kSignificandBits) - 1);
  int e = kSubnormalExponent;
  if (biased != 0) {
    f |= std::uint64_t{1} << kSignificandBits;
    e = biased - kExponentBias;
  }
  if (f == 0) {
    out = {0, Fraction::Zero};
    return true;
  }

  // f * 5^k (k >= 0), or f alone before the division by 5^|k|.
  U128 n = k > 0 ? f * kPowersOfFive[static_cast<std::size_t>(k)] : U128{f};
  const int shift = e + k;
  if (shift > 0) {
    // Only a value below 2^64 can be the integer part: shift within 64 bits or decline.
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

  const U128 integer = n >> s;
  if (integer >> 64 != 0) return false;
  out.integer = static_cast<std::uint64_t>(integer);
  if (s > 0) {
    out.fraction = fraction_class(n & ((U128{1} << s) - 1), s, r);
  } else if (r == 0) {
    out.fraction = Fraction::Zero;
  } else {
    // The divisor is odd, so 2r never equals it: no exact half.
    out.fraction = 2 * r < divisor ? Fraction::BelowHalf : Fraction::AboveHalf;
  }
  return true;
}

}  // namespace matdiag::textio::detail
