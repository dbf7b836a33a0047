// Arithmetic in the x87 80-bit extended format: a 64-bit significand, every operation rounded
// to nearest with ties to the even significand. Done with integers, so the results are the
// same bits on every machine and compiler, whatever `long double` is there.
//
// Only positive finite values occur: the general real field's constants (powers of ten and
// their reciprocals) and the magnitudes of finite doubles. All of them, and every
// intermediate result, lie between 2^-1200 and 2^1200, far inside the x87 exponent range
// (normal numbers from 2^-16382 to below 2^16384), so the format's exponent limits never
// round or saturate anything and an unbounded `int` exponent gives the x87 results exactly.
// Not installed: used only inside the text-record layer (and by its tests).
#pragma once

#include <cstdint>

namespace matdiag::textio::detail {

// A positive extended value significand * 2^exponent, with bit 63 of the significand set.
struct Extended {
  std::uint64_t significand;
  int exponent;
};

// x > 0 finite, widened exactly (subnormals included).
Extended extended_from_double(double x);

// The product, quotient, sum and difference (a > b) of two values, each rounded once to
// the nearest extended value, ties to the even significand.
Extended multiply(Extended a, Extended b);
Extended divide(Extended a, Extended b);
Extended add(Extended a, Extended b);
Extended subtract(Extended a, Extended b);

// a rounded to the nearest double, ties to even; a must lie in the range of normal doubles.
double to_double(Extended a);

// Negative, zero or positive as a < b, a == b, a > b.
int compare(Extended a, Extended b);

}  // namespace matdiag::textio::detail
