// Fields: the characters of one rendered value, written into caller storage.
//
// Every function here writes exactly the field width and returns it; a value that does not
// fit its field fills it with asterisks. No allocation, no I/O, no locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matdiag::textio {

// Width of an integer list item: the characters of -2147483648.
inline constexpr int kListIntegerWidth = 11;

// Largest significant-digit count of a general real field (gw.d with d up to this).
inline constexpr int kMaxRealDigits = 40;

// Parameters of the general real field.
//
//   width            field width w >= 1
//   digits           significant digits d, 1 .. kMaxRealDigits
//   exponent_digits  e, 1 .. 5: the exponent is "E", its sign and e digits; an exponent of
//                    e + 1 digits drops the letter; a longer one does not fit
//   leading_digit    exponent-form mantissa D1.D2...Dd with exponent X (true), or
//                    0.D1...Dd with exponent X + 1 (false)
// The fixed form always ends in e + 2 blanks, the room an exponent takes.
struct RealFieldFormat {
  int width;
  int digits;
  int exponent_digits;
  bool leading_digit;
};

// The real list item: 25 characters, 17 significant digits, exponent E+ddd.
inline constexpr RealFieldFormat kFreeFormReal{25, 17, 3, true};

// The edit descriptor gw.d (g12.6 and the like): exponent E+dd, or +ddd beyond 99.
constexpr RealFieldFormat general_field(int w, int d) { return {w, d, 2, false}; }

// Writes `value` as an integer field of `width` (>= 1) characters at out[0 .. width):
// optional minus sign and decimal digits, right-justified; asterisks when they do not fit.
// Example: (1000, 3) -> "***", (-99, 3) -> "-99", (0, 3) -> "  0".
std::size_t write_integer_field(char* out, std::int64_t value, int width);

// Writes `x` as a general real field at out[0 .. field.width). NaN and infinities as the
// words NaN, Infinity (or Inf) right-justified; otherwise the fixed form (decimals chosen so
// that d significant digits show, then e + 2 blanks) or the exponent form, both correctly
// rounded from the exact binary value with ties to the even digit. A set sign bit gives a
// minus sign, also for zero. Examples for g12.6: 0.5 -> "0.500000    ",
// -0.25 -> "-.250000    ", 999999.5 -> "0.100000E+07", 1e100 -> "0.100000+101".
std::size_t write_real_field(char* out, double x, const RealFieldFormat& field);

// The general real field's choice of form for `x` with `digits` significant digits: true for
// the exponent form. Zero, NaN and infinities: false.
bool general_field_uses_exponent_form(double x, int digits);

}  // namespace matdiag::textio
